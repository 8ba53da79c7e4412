"""The exchange authorization of BaseTabulonClient end to end: a first-party source whose
subject assertions PyJWT verifies at the fake token endpoint, and a remote authority with its
bootstrap client, against the fake engine."""

import threading
import time

import pytest

import tabulon_vorn_client as vorn
from support.fake_engine import FakeEngine
from support.fake_token import FakeAssertionEndpoint, FakeTokenEndpoint
from test_vorn_client import expect_client_error
from test_vorn_private_key_jwt import RFC8037_KEY, make_key

CONFIGURATION = "the token provider cannot be used as configured: "
MALFORMED = CONFIGURATION + "the exchange authorization configuration is malformed"
UNUSABLE = "the bearer credential is not usable: "


def context(grant=None, deadline=None):
    c = {"issuer": "https://issuer.example", "subject": "user-1", "audience": "https://as",
         "generation": "g-1", "deadlineSeconds": deadline or int(time.time()) + 3600}
    if grant:
        c["grantId"] = grant
    return c


def key_client(idp, resource="urn:tabulon:engine", scopes=("records:read",)):
    return {"tokenEndpoint": idp.token_url, "clientId": idp.client_id, "clientKey": RFC8037_KEY,
            "resource": resource, "scopes": list(scopes)}


@pytest.fixture
def idp():
    with FakeTokenEndpoint("exchanger", RFC8037_KEY) as endpoint:
        yield endpoint


def test_first_party_exchange_end_to_end(idp):
    _, fp_key = make_key("ES256")
    idp.subject_key = fp_key
    config = {"client": key_client(idp, scopes=["records:read", "records:write"]),
              "context": context(),
              "first_party": {"key": fp_key,
                              "attributes": {"tabulon_actor_kind": "human", "team": "intake"}}}
    with FakeEngine(required_token="ex-1") as engine:
        client = vorn.BaseTabulonClient(engine.base_url, authorization={"exchange": config})
        client.openapi()
        client.openapi()
        assert idp.failures == []
        assert idp.token_requests == 1
        [subject] = idp.subjects
        assert subject["iss"] == "https://issuer.example" and subject["sub"] == "user-1"
        assert subject["aud"] == "https://as" and subject["team"] == "intake"
        assert subject["scope"] == "records:read records:write"
        assert subject["tabulon_actor_kind"] == "human"
        assert subject["exp"] - subject["iat"] == 60 and subject["nbf"] == subject["iat"]
        assert len(subject["jti"]) == 36 and subject["jti"][14] == "4"
        form = dict(idp.assertions[0].form)
        assert form["grant_type"] == "urn:ietf:params:oauth:grant-type:token-exchange"
        assert form["resource"] == "urn:tabulon:engine"


def test_remote_authority_end_to_end(idp):
    ctx = context(grant="grant-9")
    with FakeAssertionEndpoint(
            {"issuer": ctx["issuer"], "subject": ctx["subject"], "audience": ctx["audience"],
             "grant_id": "grant-9", "deadline": ctx["deadlineSeconds"]},
            client_id="exchanger", resource="urn:tabulon:engine", scope="records:read",
            accepted_tokens=lambda: [t for t in idp.issued if t.startswith("tok-")]) as authority, \
            FakeEngine() as engine:
        config = {"client": key_client(idp), "context": ctx,
                  "remote": {"endpoint": authority.url,
                             "bootstrap": key_client(idp, "urn:boot", ["assert"]),
                             "bootstrapResource": "urn:boot", "bootstrapScope": "assert",
                             "requestTimeoutMilliseconds": 5000}}
        client = vorn.BaseTabulonClient(engine.base_url, authorization={"exchange": config})
        client.openapi()
        client.openapi()
        assert idp.failures == []
        assert authority.calls == 1
        assert idp.issued == ["tok-1", "ex-2"]  # one bootstrap token, one exchange
        assert [r.header("authorization") for r in engine.requests] == ["Bearer ex-2"] * 2


def test_two_threads_on_an_empty_cache_cause_one_exchange(idp):
    _, fp_key = make_key("EdDSA")
    idp.answer(200, {"access_token": "slow", "token_type": "Bearer", "expires_in": 3600,
                     "issued_token_type": "urn:ietf:params:oauth:token-type:access_token"},
               delay_ms=300)
    config = {"client": key_client(idp), "context": context(),
              "firstParty": {"key": fp_key, "attributes": {"tabulon_actor_kind": "human"}}}
    with FakeEngine(required_token="slow") as engine:
        client = vorn.BaseTabulonClient(engine.base_url, authorization={"exchange": config})
        errors = []

        def call():
            try:
                client.openapi()
            except Exception as e:  # noqa: BLE001 - reported below
                errors.append(e)

        threads = [threading.Thread(target=call) for _ in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert errors == [] and idp.token_requests == 1


def test_exchange_refusals_reach_python(idp):
    _, fp_key = make_key("EdDSA")
    good = {"client": key_client(idp), "context": context(),
            "firstParty": {"key": fp_key, "attributes": {"tabulon_actor_kind": "human"}}}

    def refused(config, **expected):
        expect_client_error(
            lambda: vorn.BaseTabulonClient("https://engine.example/",
                                           authorization={"exchange": config}), **expected)

    refused({}, kind="token", token_kind="configuration", message=MALFORMED)
    refused(dict(good, remote={}), kind="token", token_kind="configuration", message=MALFORMED)
    refused(dict(good, context=context(deadline=int(time.time()) - 1)), kind="token",
            token_kind="invalid-credential",
            message=UNUSABLE + "the verified exchange context is incomplete or expired")
    refused(dict(good, context=context(grant="g")), kind="token", token_kind="configuration",
            message=CONFIGURATION + "a first-party context cannot contain a grant")
    refused(dict(good, firstParty={"key": fp_key, "attributes": {"tabulon_actor_kind": "agent"}}),
            kind="token", token_kind="configuration", message=CONFIGURATION +
            "the first-party assertion attributes are not a bounded human context")
    refused(dict(good, client=dict(key_client(idp), trustedRootCertificates=b"pem")),
            kind="configuration", message="a value of this Python type cannot be converted")


def test_first_party_provider_exchanges_once(idp):
    _, fp_key = make_key("EdDSA")
    idp.expires_in = 0  # not cached: the one exchange of a first-party provider is spent
    config = {"client": key_client(idp), "context": context(),
              "firstParty": {"key": fp_key, "attributes": {"tabulon_actor_kind": "human"}}}
    with FakeEngine() as engine:
        client = vorn.BaseTabulonClient(engine.base_url, authorization={"exchange": config})
        client.openapi()
        expect_client_error(client.openapi, kind="token", token_kind="unavailable",
                            message="the token provider could not supply a bearer credential")
        assert idp.token_requests == 1
