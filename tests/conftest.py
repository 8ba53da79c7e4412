"""Shared fixtures of the module tests."""

import pytest

from support.certs import make_cert_set
from support.fake_engine import FakeEngine
from support.fake_server import FakeServer


@pytest.fixture(scope="session")
def test_certs(tmp_path_factory):
    """A CA, a server certificate for 127.0.0.1/localhost, and an unrelated foreign CA."""
    return make_cert_set(tmp_path_factory.mktemp("certs"))


@pytest.fixture
def fake_server():
    with FakeServer() as server:
        yield server


@pytest.fixture
def fake_tls_server(test_certs):
    with FakeServer(tls=True, certs=test_certs) as server:
        yield server


@pytest.fixture
def fake_engine():
    """A healthy fake Base Tabulon Engine over plain HTTP at the root path."""
    with FakeEngine() as engine:
        yield engine


@pytest.fixture
def fake_tls_engine(test_certs):
    """The same engine over TLS; trust `fake_tls_engine.ca_pem` (or `ca_path`)."""
    with FakeEngine(tls=True, certs=test_certs) as engine:
        yield engine


@pytest.fixture
def fake_casework():
    """A healthy fake casework service over plain HTTP, with three work items."""
    from support.fake_casework import FakeCasework
    with FakeCasework() as service:
        service.add_items(3)
        yield service


@pytest.fixture
def fake_tls_casework(test_certs):
    """The same service over TLS; trust `fake_tls_casework.ca_pem`."""
    from support.fake_casework import FakeCasework
    with FakeCasework(tls=True, certs=test_certs) as service:
        service.add_items(3)
        yield service


@pytest.fixture
def client(engine):
    """A client of the test module's own `engine` fixture, with every option at its default."""
    import tabulon_vorn_client

    return tabulon_vorn_client.BaseTabulonClient(engine.base_url)
