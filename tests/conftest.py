"""Shared fixtures of the module tests."""

import pytest

from support.certs import make_cert_set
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
