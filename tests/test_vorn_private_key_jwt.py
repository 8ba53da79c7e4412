"""The private_key_jwt authorization of BaseTabulonClient against the fake token endpoint:
assertions checked by PyJWT, tokens obtained, cached, refreshed and sent to the engine."""

import threading

import jwt
import pytest
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, padding, rsa

import tabulon_vorn_client as vorn
from support.fake_engine import FakeEngine
from support.fake_token import FakeTokenEndpoint
from test_vorn_client import expect_client_error

TOKEN = "the authorization server declined to issue a token: "
PROTOCOL = "the token response does not satisfy the OAuth 2.0 contract: status "
CONFIGURATION = "the token provider cannot be used as configured: "

RFC8037_KEY = {"kty": "OKP", "crv": "Ed25519", "kid": "rfc8037",
               "d": "nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A",
               "x": "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo"}


def make_key(alg):
    """A fresh private key of the algorithm, and its JWK (with kid and alg)."""
    if alg == "EdDSA":
        key = ed25519.Ed25519PrivateKey.generate()
        jwk = jwt.algorithms.OKPAlgorithm.to_jwk(key, as_dict=True)
    elif alg in ("ES256", "ES384"):
        key = ec.generate_private_key(ec.SECP256R1() if alg == "ES256" else ec.SECP384R1())
        jwk = jwt.algorithms.ECAlgorithm.to_jwk(key, as_dict=True)
    else:
        key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        jwk = jwt.algorithms.RSAAlgorithm.to_jwk(key, as_dict=True)
    jwk = {k: v for k, v in jwk.items() if k in (
        "kty", "crv", "d", "x", "y", "n", "e", "p", "q", "dp", "dq", "qi")}
    jwk["kid"] = f"{alg.lower()}-key"
    if alg != "EdDSA":
        jwk["alg"] = alg
    return key, jwk


def settings(idp, jwk, **extra):
    config = {"token_endpoint": idp.token_url, "client_id": idp.client_id, "client_key": jwk}
    if idp.ca_pem is not None:
        config["trusted_root_certificates"] = idp.ca_pem
    config.update(extra)
    return config


@pytest.fixture
def idp():
    with FakeTokenEndpoint("records-sync", RFC8037_KEY) as endpoint:
        yield endpoint


def bearer_values(engine):
    return [r.header("authorization") for r in engine.requests if r.path != "/ready"]


@pytest.mark.parametrize("alg", ["EdDSA", "ES256", "ES384", "RS256", "RS384"])
def test_every_algorithm_is_verified_by_an_independent_library(alg):
    key, jwk = make_key(alg)
    with FakeTokenEndpoint("records-sync", jwk) as idp, FakeEngine(required_token="tok-1") as engine:
        client = vorn.BaseTabulonClient(engine.base_url,
                                        authorization={"private_key_jwt": settings(idp, jwk)})
        client.openapi()
        assert idp.failures == []
        [assertion] = idp.assertions
        assert assertion.header == {"alg": alg, "kid": jwk["kid"], "typ": "JWT"}
        # Ed25519 and RSASSA-PKCS1-v1_5 are deterministic: the signature is the one the
        # independent library makes over the same input.
        if alg == "EdDSA":
            assert key.sign(assertion.signing_input) == assertion.signature
        elif alg.startswith("RS"):
            digest = hashes.SHA256() if alg == "RS256" else hashes.SHA384()
            assert key.sign(assertion.signing_input, padding.PKCS1v15(), digest) == \
                assertion.signature
        else:
            assert len(assertion.signature) == (64 if alg == "ES256" else 96)


def test_client_obtains_caches_and_sends_the_token(idp):
    with FakeEngine(required_token="tok-1") as engine:
        client = vorn.BaseTabulonClient(
            engine.base_url, authorization={"private_key_jwt": settings(
                idp, RFC8037_KEY, scopes=["records:read", "records:write"],
                resource="urn:tabulon:engine")})
        client.openapi()
        client.entity_schema("person")
        assert idp.token_requests == 1
        assert bearer_values(engine) == ["Bearer tok-1", "Bearer tok-1"]
        names = [name for name, _ in idp.assertions[0].form]
        assert names == ["grant_type", "client_id", "client_assertion_type", "client_assertion",
                         "scope", "resource"]
        assert dict(idp.assertions[0].form)["scope"] == "records:read records:write"
        claims = idp.assertions[0].claims
        assert claims["aud"] == idp.token_url and claims["exp"] - claims["iat"] == 60


def test_token_within_the_refresh_margin_is_refreshed_on_every_call(idp):
    idp.expires_in = 20  # below the default margin of 30 s: stored, never fresh
    with FakeEngine() as engine:
        client = vorn.BaseTabulonClient(engine.base_url,
                                        authorization={"private_key_jwt": settings(idp, RFC8037_KEY)})
        client.openapi()
        client.openapi()
        assert idp.token_requests == 2
        assert bearer_values(engine) == ["Bearer tok-1", "Bearer tok-2"]
        assert len({a.claims["jti"] for a in idp.assertions}) == 2


def test_over_tls_with_pinned_roots_and_audience(test_certs):
    with FakeTokenEndpoint("c", RFC8037_KEY, tls=True, certs=test_certs, audience="https://as/",
                           lifetime=300) as idp, FakeEngine() as engine:
        client = vorn.BaseTabulonClient(engine.base_url, authorization={"private_key_jwt": settings(
            idp, RFC8037_KEY, audience="https://as/", assertion_lifetime_seconds=300)})
        client.openapi()
        assert idp.failures == [] and idp.requests[0].tls
        assert bearer_values(engine) == ["Bearer tok-1"]


def test_two_threads_on_an_empty_cache_cause_one_request(idp):
    idp.answer(200, {"access_token": "slow-1", "token_type": "Bearer", "expires_in": 3600},
               delay_ms=300)
    with FakeEngine(required_token="slow-1") as engine:
        client = vorn.BaseTabulonClient(engine.base_url,
                                        authorization={"private_key_jwt": settings(idp, RFC8037_KEY)})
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
        assert errors == []
        assert idp.token_requests == 1


@pytest.mark.parametrize("status, body, content_type, expected", [
    (400, {"error": "invalid_grant", "error_description": "no"}, "application/json",
     {"token_kind": "refused", "code": "invalid_grant", "message": TOKEN + "invalid_grant"}),
    (401, {"error": "Invalid_Client"}, "application/json",
     {"token_kind": "refused", "code": "unregistered-error-code",
      "message": TOKEN + "unregistered-error-code"}),
    (503, {"error": "invalid_grant"}, "application/json",
     {"token_kind": "protocol", "status": 503, "message": PROTOCOL + "503"}),
    (200, {"access_token": "t", "token_type": "mac"}, "application/json",
     {"token_kind": "protocol", "status": 200, "message": PROTOCOL + "200"}),
    (200, {"access_token": "t", "token_type": "Bearer"}, "text/plain",
     {"token_kind": "protocol", "status": 200, "message": PROTOCOL + "200"}),
    (200, {"access_token": "t t", "token_type": "Bearer"}, "application/json",
     {"token_kind": "invalid-credential"}),
])
def test_token_endpoint_refusals_reach_python(idp, status, body, content_type, expected):
    idp.answer(status, body, content_type=content_type)
    with FakeEngine() as engine:
        client = vorn.BaseTabulonClient(engine.base_url,
                                        authorization={"private_key_jwt": settings(idp, RFC8037_KEY)})
        expect_client_error(client.openapi, kind="token", **expected)
        # A failure is not cached: the next call asks again and succeeds.
        client.openapi()
        assert idp.token_requests == 2


def test_unreachable_token_endpoint_is_a_transport_token_error():
    with FakeTokenEndpoint("c", RFC8037_KEY) as idp:
        url = idp.token_url
    with FakeEngine() as engine:
        client = vorn.BaseTabulonClient(engine.base_url, authorization={"private_key_jwt": {
            "token_endpoint": url, "client_id": "c", "client_key": RFC8037_KEY}})
        expect_client_error(client.openapi, kind="token", token_kind="transport",
                            transport_kind="connect",
                            message="the token request did not complete: connection setup failed")


@pytest.mark.parametrize("extra, message", [
    ({"assertion_lifetime_seconds": -5}, "the assertion lifetime must be within 1..=300 seconds"),
    ({"assertion_lifetime_seconds": 301}, "the assertion lifetime must be within 1..=300 seconds"),
    ({"refresh_margin_seconds": -1}, "the refresh margin must not be negative"),
    ({"request_timeout_seconds": 0}, "the timeouts must be greater than zero"),
    ({"scopes": []}, "the requested scopes must state at least one scope"),
    ({"resource": "https://api.example/#x"},
     "the resource must be one absolute URI without a fragment or userinfo"),
    ({"token_endpoint": "http://login.example/token"},
     "the token endpoint must use HTTPS, or HTTP with a loopback host"),
    ({"client_key": {k: v for k, v in RFC8037_KEY.items() if k != "kid"}},
     "the client key must carry a key identifier"),
    ({"client_key": dict(RFC8037_KEY, x=make_key("EdDSA")[1]["x"])},
     "the client key's halves belong to different key pairs"),
])
def test_provider_refusals_are_token_configuration_errors(extra, message):
    config = {"token_endpoint": "https://login.example/token", "client_id": "c",
              "client_key": RFC8037_KEY}
    config.update(extra)
    expect_client_error(
        lambda: vorn.BaseTabulonClient("https://engine.example/",
                                       authorization={"private_key_jwt": config}),
        kind="token", token_kind="configuration", message=CONFIGURATION + message)


# ---- PrivateKeyJwt ---------------------------------------------------------------------------


def test_private_key_jwt_bearer_token_is_cached(idp):
    provider = vorn.PrivateKeyJwt(settings(idp, RFC8037_KEY))
    first = provider.bearer_token()
    assert first == "tok-1" and not first.startswith("Bearer")
    assert provider.bearer_token() == "tok-1"
    assert idp.token_requests == 1
    # Another object with the same settings has its own cache.
    assert vorn.PrivateKeyJwt(config=settings(idp, RFC8037_KEY)).bearer_token() == "tok-2"


def test_private_key_jwt_exchange(idp):
    provider = vorn.PrivateKeyJwt(settings(idp, RFC8037_KEY, resource="urn:tabulon:engine",
                                           scopes=["records:read"]))
    assert provider.exchange("a.subject.jwt") == "ex-1"
    assert provider.exchange(subject_token="x" * 32768) == "ex-2"
    form = dict(idp.assertions[0].form)
    assert form["subject_token"] == "a.subject.jwt"
    assert form["grant_type"] == "urn:ietf:params:oauth:grant-type:token-exchange"
    # The exchange neither reads nor fills the cache.
    assert provider.bearer_token() == "tok-3"
    invalid = "the bearer credential is not usable: the subject assertion must be bounded " \
              "non-empty visible ASCII"
    for subject in ["", "x" * 32769, "a b", "a.subject\ud800"]:
        expect_client_error(lambda: provider.exchange(subject), kind="token",
                            token_kind="invalid-credential", message=invalid)
    assert idp.token_requests == 3
    with pytest.raises(TypeError):
        provider.exchange(b"bytes")
    unscoped = vorn.PrivateKeyJwt(settings(idp, RFC8037_KEY))
    expect_client_error(lambda: unscoped.exchange("s"), kind="token", token_kind="configuration",
                        message=CONFIGURATION +
                        "token exchange requires a configured resource and scopes")
    assert idp.token_requests == 3


def test_private_key_jwt_failures_leave_the_object_usable(idp):
    provider = vorn.PrivateKeyJwt(settings(idp, RFC8037_KEY))
    idp.answer(400, {"error": "invalid_client"})
    expect_client_error(provider.bearer_token, kind="token", token_kind="refused",
                        code="invalid_client", message=TOKEN + "invalid_client")
    assert provider.bearer_token() == "tok-1"


@pytest.mark.parametrize("config, kind, message", [
    ([], "configuration", "private_key_jwt must be a mapping"),
    (None, "configuration", "private_key_jwt must be a mapping"),
    ({"token_endpoint": "https://as/t", "client_id": "c", "client_key": RFC8037_KEY, "x": 1},
     "configuration", 'authorization["private_key_jwt"] carries an unsupported field'),
    ({"token_endpoint": "https://as/t", "client_id": "c"}, "configuration",
     "the private-key JWT client key is required"),
    ({"token_endpoint": "https://as/t", "client_id": "c", "client_key": {"kty": "RSA"}},
     "configuration", "the private-key JWT client key is invalid"),
    ({"token_endpoint": "https://as/t", "client_id": "c", "client_key": RFC8037_KEY,
      "assertion_lifetime_seconds": 301}, "token",
     CONFIGURATION + "the assertion lifetime must be within 1..=300 seconds"),
])
def test_private_key_jwt_construction_refusals(config, kind, message):
    extra = {"token_kind": "configuration"} if kind == "token" else {}
    expect_client_error(lambda: vorn.PrivateKeyJwt(config), kind=kind, message=message, **extra)


def test_private_key_jwt_binding():
    with pytest.raises(TypeError):
        vorn.PrivateKeyJwt()
    with pytest.raises(TypeError):
        vorn.PrivateKeyJwt({}, {})
    provider = vorn.PrivateKeyJwt({"token_endpoint": "https://as/t", "client_id": "c",
                                   "client_key": RFC8037_KEY})
    with pytest.raises(TypeError):
        provider.bearer_token(1)
    assert "tok" not in repr(provider)


def test_private_key_jwt_threads_share_one_refresh(idp):
    idp.answer(200, {"access_token": "shared", "token_type": "Bearer", "expires_in": 3600},
               delay_ms=300)
    provider = vorn.PrivateKeyJwt(settings(idp, RFC8037_KEY))
    results = []
    threads = [threading.Thread(target=lambda: results.append(provider.bearer_token()))
               for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == ["shared"] * 4
    assert idp.token_requests == 1
