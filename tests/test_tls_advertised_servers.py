"""An answer over TLS cannot send the client's later connections elsewhere. Every answer of the
configured server carries an Alt-Svc header naming another server for its origin: one that
listens and is trusted as the configured one is, or a port where nothing listens. Each client of
both modules, the token clients among them, keeps its one kept connection to the server it was
configured with, and every call behaves as without the header."""

import pytest

import tabulon_casework_client as casework
import tabulon_vorn_client as vorn
from support.fake_casework import PROFILE, SOURCE_PROFILE, TOKEN
from support.fake_engine import FakeEngine
from support.fake_server import FakeServer
from support.fake_token import FakeAssertionEndpoint, FakeTokenEndpoint
from test_vorn_client import closed_port
from test_vorn_exchange import context, key_client
from test_vorn_private_key_jwt import RFC8037_KEY, settings

CALLS = 4

# The Alt-Svc value of every answer of the configured server; `port` is the other server's.
ADVERTISED = {
    "h1 to a listening server": lambda port: f'h1="localhost:{port}"; ma=3600',
    "h2 to a listening server": lambda port: f'h2="localhost:{port}"; ma=31536000; persist=1',
    "h1 to the same host": lambda port: f'h1=":{port}"',
    "h1 to a closed port": lambda port: f'h1="localhost:{closed_port()}"; ma=3600',
}


@pytest.fixture(params=list(ADVERTISED))
def alt_svc(request, test_certs):
    """The row's Alt-Svc value, and the other server: one the client trusts as it trusts the
    configured one."""
    with FakeServer(tls=True, certs=test_certs) as other:
        yield ADVERTISED[request.param](other.port), other


def test_engine_client(alt_svc, fake_tls_engine):
    value, other = alt_svc
    fake_tls_engine.server.add_answer_header("Alt-Svc", value)
    client = vorn.BaseTabulonClient(fake_tls_engine.base_url,
                                    trusted_root_certificates=fake_tls_engine.ca_pem)
    for _ in range(CALLS):
        assert client.ready()["value"] == {"status": "ready"}
    assert len(fake_tls_engine.requests) == CALLS
    assert (fake_tls_engine.server.connection_count, other.connection_count) == (1, 0)


def test_casework_client(alt_svc, fake_tls_casework):
    value, other = alt_svc
    fake_tls_casework.server.add_answer_header("Alt-Svc", value)
    item = fake_tls_casework.items[0]["itemId"]
    client = casework.CaseworkClient(fake_tls_casework.base_url,
                                     trusted_root_certificates=fake_tls_casework.ca_pem)
    for _ in range(CALLS):
        answer = client.get_work_item(TOKEN, PROFILE, SOURCE_PROFILE, item)
        assert answer["value"]["itemId"] == item
    assert len(fake_tls_casework.requests) == CALLS
    assert (fake_tls_casework.server.connection_count, other.connection_count) == (1, 0)


def test_private_key_jwt_token_client(alt_svc, test_certs):
    value, other = alt_svc
    with FakeTokenEndpoint("records-sync", RFC8037_KEY, tls=True, certs=test_certs) as idp, \
            FakeEngine() as engine:
        idp.expires_in = 20  # within the refresh margin: a token request before every call
        idp.server.add_answer_header("Alt-Svc", value)
        config = settings(idp, RFC8037_KEY)
        client = vorn.BaseTabulonClient(engine.base_url, authorization={"private_key_jwt": config})
        for _ in range(CALLS):
            client.openapi()
        assert idp.failures == [] and idp.token_requests == CALLS
        assert (idp.server.connection_count, other.connection_count) == (1, 0)
        assert [r.header("authorization") for r in engine.requests] == [
            f"Bearer tok-{n}" for n in range(1, CALLS + 1)]


def test_remote_assertion_source_client(alt_svc, test_certs):
    value, other = alt_svc
    ctx = context(grant="grant-9")
    with FakeTokenEndpoint("exchanger", RFC8037_KEY) as idp, FakeAssertionEndpoint(
            {"issuer": ctx["issuer"], "subject": ctx["subject"], "audience": ctx["audience"],
             "grant_id": "grant-9", "deadline": ctx["deadlineSeconds"]},
            client_id="exchanger", resource="urn:tabulon:engine", scope="records:read",
            accepted_tokens=lambda: idp.issued, tls=True, certs=test_certs) as authority, \
            FakeEngine() as engine:
        idp.expires_in = 5  # within the refresh margin: an exchange, and an assertion, per call
        authority.server.add_answer_header("Alt-Svc", value)
        config = {"client": key_client(idp), "context": ctx,
                  "remote": {"endpoint": authority.url,
                             "bootstrap": key_client(idp, "urn:boot", ["assert"]),
                             "bootstrapResource": "urn:boot", "bootstrapScope": "assert",
                             "trustedRootCertificates": authority.server.ca_pem.decode()}}
        client = vorn.BaseTabulonClient(engine.base_url, authorization={"exchange": config})
        for _ in range(CALLS):
            client.openapi()
        assert idp.failures == [] and authority.calls == CALLS
        assert (authority.server.connection_count, other.connection_count) == (1, 0)
        assert len(set(r.header("authorization") for r in engine.requests)) == CALLS
