"""A fake OAuth 2.0 token endpoint on top of the test kit's loopback server.

It serves `POST <base>/token` for the client credentials grant and the RFC 8693 token exchange,
authenticated by a JWT client assertion (private_key_jwt). Every assertion is checked with PyJWT
and cryptography against the public half of the registered client key: signature, header
(`alg`, `kid`, `typ`) and claims (`iss` = `sub` = client id, `aud`, `exp` - `iat` = lifetime,
a 26-character `jti` never seen before). A request that fails a check gets 401 invalid_client
and the reason lands in `failures`.

Python use:
    with FakeTokenEndpoint(client_id="c", jwk=public_jwk, audience=None) as idp:   # or tls=True
        idp.token_url                      # <base>/token; the expected audience by default
        idp.expires_in = 3600              # of the issued tokens (None: no expires_in member)
        idp.answer(400, {"error": "invalid_grant"})   # the next answer, then back to issuing
        idp.answer(200, body_text, content_type="text/plain", delay_ms=300)
        idp.token_requests                 # how many token requests arrived
        idp.assertions[-1].header, .claims, .signing_input, .signature, .form
        idp.issued                         # the tokens issued, in order ("tok-1", ...)

Tokens are "tok-<n>"; a token exchange issues "ex-<n>" with the access-token issued type.
"""

from __future__ import annotations

import base64
import json
import threading
from dataclasses import dataclass, field
from urllib.parse import parse_qsl

import jwt

try:
    from . import certs as certs_mod
    from .fake_server import FakeServer
    from .fake_wire import RecordedRequest
except ImportError:  # run as a script
    import os
    import sys
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    from support import certs as certs_mod
    from support.fake_server import FakeServer
    from support.fake_wire import RecordedRequest

__all__ = ["FakeTokenEndpoint", "FakeAssertionEndpoint", "Assertion", "b64url_decode"]

JWT_BEARER = "urn:ietf:params:oauth:client-assertion-type:jwt-bearer"
TOKEN_EXCHANGE = "urn:ietf:params:oauth:grant-type:token-exchange"
ACCESS_TOKEN_TYPE = "urn:ietf:params:oauth:token-type:access_token"
JWT_TOKEN_TYPE = "urn:ietf:params:oauth:token-type:jwt"


def b64url_decode(text: str) -> bytes:
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


@dataclass
class Assertion:
    text: str
    header: dict
    claims: dict
    signing_input: bytes
    signature: bytes
    form: list[tuple[str, str]] = field(default_factory=list)


class _TokenServer(FakeServer):
    def __init__(self, endpoint: FakeTokenEndpoint, **kwargs):
        super().__init__(**kwargs)
        self._endpoint = endpoint

    def _choose(self, request: RecordedRequest) -> dict:  # runs under the kit's lock
        return self._endpoint._respond(request)


class FakeTokenEndpoint:
    def __init__(self, client_id: str, jwk: dict, *, audience: str | None = None,
                 lifetime: int = 60, tls: bool = False, certs: certs_mod.CertSet | None = None):
        """`jwk`: the client's key (its public members are used); `audience`: the expected
        `aud` (None: the token URL); `lifetime`: the expected `exp` - `iat`."""
        self.client_id = client_id
        self.public_key = _public(jwk)
        self.kid = jwk.get("kid")
        self.expected_audience = audience
        self.lifetime = lifetime
        self.expires_in: int | None = 3600
        self.assertions: list[Assertion] = []
        self.failures: list[str] = []
        self.issued: list[str] = []
        self.token_requests = 0
        # Token exchanges: the public JWK that signs subject tokens (None: not verified) and
        # the verified subject claims, in order.
        self.subject_key: dict | None = None
        self.subjects: list[dict] = []
        self._answers: list[dict] = []
        self._seen_jti: set[str] = set()
        self.server = _TokenServer(self, tls=tls, certs=certs)
        self._lock = self.server._lock

    # -- life cycle --------------------------------------------------------------------------

    def start(self) -> FakeTokenEndpoint:
        self.server.start()
        return self

    def stop(self) -> None:
        self.server.stop()

    def __enter__(self) -> FakeTokenEndpoint:
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()

    @property
    def token_url(self) -> str:
        return self.server.url("/token")

    @property
    def ca_pem(self) -> bytes | None:
        return self.server.ca_pem

    @property
    def requests(self) -> list[RecordedRequest]:
        return self.server.requests

    # -- scripting ---------------------------------------------------------------------------

    def answer(self, status: int, body, *, content_type: str | None = "application/json",
               delay_ms: int = 0, times: int = 1) -> None:
        """The next `times` token requests get this answer (after the assertion checks)."""
        text = body if isinstance(body, str) else json.dumps(body)
        respond = {"status": status, "body": text}
        if content_type is not None:
            respond["headers"] = [["Content-Type", content_type]]
        if delay_ms:
            respond["delay_ms"] = delay_ms
        with self._lock:
            self._answers.extend([respond] * times)

    # -- answering ---------------------------------------------------------------------------

    def _respond(self, request: RecordedRequest) -> dict:
        if request.method != "POST" or request.path != "/token":
            return {"status": 404, "body": "{}", "headers": [["Content-Type", "application/json"]]}
        self.token_requests += 1
        form = parse_qsl(request.body.decode("ascii"), keep_blank_values=True)
        reason = self._check(form)
        if reason is not None:
            self.failures.append(reason)
            return _json(401, {"error": "invalid_client"})
        if self._answers:
            return self._answers.pop(0)
        values = dict(form)
        exchange = values.get("grant_type") == TOKEN_EXCHANGE
        token = f"{'ex' if exchange else 'tok'}-{len(self.issued) + 1}"
        self.issued.append(token)
        body = {"access_token": token, "token_type": "Bearer"}
        if self.expires_in is not None:
            body["expires_in"] = self.expires_in
        if exchange:
            body["issued_token_type"] = ACCESS_TOKEN_TYPE
        if "scope" in values:
            body["scope"] = values["scope"]
        return _json(200, body)

    def _check(self, form: list[tuple[str, str]]) -> str | None:
        values = dict(form)
        if len(values) != len(form):
            return "a form member is repeated"
        if values.get("client_id") != self.client_id:
            return "client_id"
        if values.get("client_assertion_type") != JWT_BEARER:
            return "client_assertion_type"
        grant = values.get("grant_type")
        if grant == TOKEN_EXCHANGE:
            if (values.get("subject_token_type") != JWT_TOKEN_TYPE
                    or values.get("requested_token_type") != ACCESS_TOKEN_TYPE
                    or not values.get("subject_token")):
                return "token exchange members"
            if self.subject_key is not None:
                subject = values["subject_token"]
                try:
                    header = jwt.get_unverified_header(subject)
                    self.subjects.append(jwt.decode(
                        subject, _public(self.subject_key), algorithms=[header["alg"]],
                        options={"verify_aud": False}))
                except (jwt.PyJWTError, KeyError) as e:
                    return f"subject token: {type(e).__name__}: {e}"
        elif grant != "client_credentials":
            return "grant_type"
        text = values.get("client_assertion", "")
        audience = self.expected_audience or self.token_url
        try:
            header = jwt.get_unverified_header(text)
            claims = jwt.decode(text, self.public_key, algorithms=[header.get("alg", "none")],
                                audience=audience, issuer=self.client_id,
                                options={"require": ["exp", "iat", "iss", "sub", "aud", "jti"]})
        except jwt.PyJWTError as e:
            return f"assertion: {type(e).__name__}: {e}"
        head, payload, signature = text.split(".")
        if set(header) != {"alg", "kid", "typ"} or header["typ"] != "JWT" or header["kid"] != self.kid:
            return f"assertion header {header}"
        if set(claims) != {"aud", "exp", "iat", "iss", "jti", "sub"}:
            return f"assertion claims {sorted(claims)}"
        if claims["sub"] != self.client_id or claims["exp"] - claims["iat"] != self.lifetime:
            return "assertion sub or lifetime"
        if len(claims["jti"]) != 26 or claims["jti"] in self._seen_jti:
            return "assertion jti"
        self._seen_jti.add(claims["jti"])
        self.assertions.append(Assertion(text, header, claims, f"{head}.{payload}".encode(),
                                         b64url_decode(signature), form))
        return None


def _public(jwk: dict):
    return jwt.PyJWK({k: v for k, v in jwk.items()
                      if k not in ("d", "p", "q", "dp", "dq", "qi")}).key


class _AssertionServer(FakeServer):
    def __init__(self, endpoint: FakeAssertionEndpoint, **kwargs):
        super().__init__(**kwargs)
        self._endpoint = endpoint

    def _choose(self, request: RecordedRequest) -> dict:  # runs under the kit's lock
        return self._endpoint._respond(request)


class FakeAssertionEndpoint:
    """A remote assertion authority: `POST <base>/assert` with `Authorization: Bearer <t>`,
    where `t` must be one of `accepted_tokens` (a callable or a collection), answers
    {"assertion", "expiresAt", "grantExpiresAt"} with an ES256 assertion for the agent context
    given here (`context`: issuer, subject, audience, grant_id, deadline; `client_id`,
    `resource`, `scope`), valid for 60 seconds from now. `requests` counts the calls."""

    def __init__(self, context: dict, client_id: str, resource: str, scope: str,
                 accepted_tokens, *, tls: bool = False, certs=None):
        from cryptography.hazmat.primitives.asymmetric import ec
        self.context = context
        self.client_id = client_id
        self.resource = resource
        self.scope = scope
        self.accepted_tokens = accepted_tokens
        self.key = ec.generate_private_key(ec.SECP256R1())
        self.calls = 0
        self.server = _AssertionServer(self, tls=tls, certs=certs)

    def start(self) -> FakeAssertionEndpoint:
        self.server.start()
        return self

    def stop(self) -> None:
        self.server.stop()

    def __enter__(self) -> FakeAssertionEndpoint:
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()

    @property
    def url(self) -> str:
        return self.server.url("/assert")

    def _respond(self, request: RecordedRequest) -> dict:
        import time
        if request.method != "POST" or request.path != "/assert":
            return _json(404, {})
        self.calls += 1
        accepted = self.accepted_tokens() if callable(self.accepted_tokens) else self.accepted_tokens
        auth = request.header("authorization") or ""
        if not auth.startswith("Bearer ") or auth[7:] not in accepted:
            return _json(401, {"error": "bootstrap token refused"})
        now = int(time.time())
        c = self.context
        expires = min(now + 60, c["deadline"])
        claims = {"iss": c["issuer"], "sub": c["subject"], "aud": c["audience"], "exp": expires,
                  "iat": now, "jti": f"remote-{self.calls}", "scope": self.scope,
                  "tabulon_actor_kind": "agent", "tabulon_grant_id": c["grant_id"],
                  "tabulon_grant_client": self.client_id,
                  "tabulon_grant_resource": self.resource, "tabulon_grant_exp": c["deadline"]}
        assertion = jwt.encode(claims, self.key, algorithm="ES256",
                               headers={"kid": "authority", "typ": "JWT"})
        return _json(200, {"assertion": assertion, "expiresAt": expires,
                           "grantExpiresAt": c["deadline"]})


def _json(status: int, body: dict) -> dict:
    return {"status": status, "body": json.dumps(body),
            "headers": [["Content-Type", "application/json"]]}
