#!/usr/bin/env python3
"""Records the seed corpora of the fuzz targets that read what a service or the module's caller
hands over, from the fake services in tests/support.

    python3 fuzz/record_seeds.py [TARGET ...]     # every target it knows by default
    PYTHONPATH=build/python python3 fuzz/record_seeds.py prepared_create   # needs the module

Each answer is asked of a fake service over loopback, as the clients ask, and written as the
head-and-body targets read it (fuzz/support/fuzz_support.h, AnswerInput): the status line with
the target's own words, the header lines as received, an empty line, the body. The exchange
configurations are the module tests' configurations as JSON; the kept create documents are the
engine module's own, prepared for the fake engine's create binding. Files go to
fuzz/corpus/<target>/seed-<what>; an earlier seed of the same name is replaced, any other file
(a reproducer) is kept. The fakes' identifiers and traceparents are fresh on every run.
"""

from __future__ import annotations

import http.client
import json
import os
import sys
from pathlib import Path
from urllib.parse import urlsplit

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))

from support import fake_casework, fake_engine, fake_token  # noqa: E402
from support.fake_engine_actions import actions_contract  # noqa: E402

# The Ed25519 key of RFC 8037, appendix A, as the token fakes' registered client key.
CLIENT_KEY = {"kty": "OKP", "crv": "Ed25519", "kid": "rfc8037",
              "d": "nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A",
              "x": "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo"}
# The grant deadline the remote assertion target expects by default, and a time before it
# (the exchange configuration target's fixed clock reads 1800000000).
DEADLINE = 1900000000


def ask(base_url: str, method: str, path: str, headers: dict | None = None,
        body: bytes | None = None) -> tuple[int, list[tuple[str, str]], bytes]:
    """One request to a loopback fake: the answer's status, headers as received and body."""
    url = urlsplit(base_url)
    conn = http.client.HTTPConnection(url.hostname, url.port, timeout=10)
    try:
        conn.request(method, url.path.rstrip("/") + "/" + path.lstrip("/"), body=body,
                     headers=headers or {})
        answer = conn.getresponse()
        return answer.status, answer.getheaders(), answer.read()
    finally:
        conn.close()


def spell(status: int, words: str, headers: list[tuple[str, str]], body: bytes) -> bytes:
    line = f"{status} {words}".rstrip()
    head = "".join(f"{name}:{value}\n" for name, value in headers)
    return (line + "\n" + head + "\n").encode("latin-1") + body


class Corpus:
    def __init__(self, target: str):
        self.directory = ROOT / "fuzz" / "corpus" / target
        self.directory.mkdir(parents=True, exist_ok=True)
        self.written = 0

    def add(self, what: str, data: bytes) -> None:
        (self.directory / f"seed-{what}").write_bytes(data)
        self.written += 1


def casework_changes(service, ids: list[str], auth: dict) -> dict:
    """The fake's change answers: drafts (a 204 delete among them), claims, releases,
    decisions, assignment, recovery, and their refusals."""
    answers = {}
    keys = iter(f"key-{n}" for n in range(1000))

    def item(item_id):
        return json.loads(ask(service.base_url, "GET", f"v1/work-items/{item_id}", auth)[2])

    def change(what, method, item_id, route, body=None, if_match=None, key=True, **headers):
        revision = if_match if if_match is not None else f'"{item(item_id)["revision"]}"'
        sent = dict(auth, **headers)
        if revision:
            sent["If-Match"] = revision
        if key:
            sent["idempotency-key"] = next(keys)
        if body is not None:
            sent.setdefault("Content-Type", "application/json")
        answers[what] = ask(service.base_url, method, f"v1/work-items/{item_id}/{route}", sent,
                            json.dumps(body).encode() if body is not None else None)

    first, second = ids[0], ids[1]
    binding = item(first)["binding"]
    change("draft-save", "PUT", first, "draft", {"binding": binding, "reason": "checked"})
    change("draft-save-flagged", "PUT", first, "draft",
           {"binding": binding, "reason": "again", "flaggedFields": ["stage"]})
    answers["draft-read"] = ask(service.base_url, "GET", f"v1/work-items/{first}/draft", auth)
    change("draft-delete", "DELETE", first, "draft")
    change("draft-delete-missing", "DELETE", first, "draft")
    change("claim", "POST", first, "claim", {})
    change("claim-again", "POST", first, "claim", {})
    change("decide", "POST", first, "decisions",
           {"displayedBinding": binding, "operation": "approve", "reason": "fine"})
    change("decide-completed", "POST", first, "decisions",
           {"displayedBinding": binding, "operation": "approve"})
    change("claim-second", "POST", second, "claim", {})
    change("release", "POST", second, "release", {})
    change("assign", "POST", second, "assign",
           {"assignee": {"issuer": "https://login.example", "subject": "u-9"}, "reason": "cover"})
    change("stale-revision", "POST", second, "release", {}, if_match='"1"')
    change("no-revision", "POST", second, "release", {}, if_match="")
    change("no-key", "POST", second, "release", {}, key=False)
    change("not-json", "POST", second, "release", {}, **{"Content-Type": "text/plain"})
    change("recover-unknown", "POST", second, "attempts/recover", {}, key=True)
    return answers


def casework_answer() -> Corpus:
    """Work-item reads and their problems (expected 200), and 204 answers (expected 204)."""
    corpus = Corpus("casework_answer")
    auth = {"Authorization": f"Bearer {fake_casework.TOKEN}",
            "tabulon-source-profile": fake_casework.SOURCE_PROFILE}
    with fake_casework.FakeCasework() as service:
        ids = service.add_items(4)
        reads = {
            "list": "v1/work-items", "list-limit": "v1/work-items?limit=3",
            "list-cursor": "v1/work-items?cursor=c2", "list-queue": "v1/work-items?queue=appeals",
            "next": "v1/work-items/next", "next-empty": "v1/work-items/next?queue=none",
            "item": f"v1/work-items/{ids[0]}", "item-last": f"v1/work-items/{ids[3]}",
            "history": f"v1/work-items/{ids[1]}/history",
            "history-page": f"v1/work-items/{ids[1]}/history?cursor=c2",
            "clocks": f"v1/work-items/{ids[2]}/clocks", "holdings": "v1/holdings",
            "holdings-page": "v1/holdings?limit=1",
            "not-visible": "v1/work-items/6ba7b810-9dad-11d1-80b4-00c04fd4ffff",
            "not-found": "v1/nothing",
        }
        answers = {what: ask(service.base_url, "GET", path, auth) for what, path in reads.items()}
        answers["refused"] = ask(service.base_url, "GET", "v1/holdings")
        answers["no-profile"] = ask(service.base_url, "GET", "v1/holdings",
                                    {"Authorization": auth["Authorization"]})
        answers["method"] = ask(service.base_url, "DELETE", "v1/holdings", auth)
        for code in ("precondition.failed", "idempotency.key-reused", "request.invalid",
                     "work-item.recovery-pending", "service.unavailable"):
            if code in fake_casework.PROBLEM_CATALOGUE:
                service.override("v1/holdings", fake_casework.problem_respond(code), times=1)
                answers["problem-" + code] = ask(service.base_url, "GET", "v1/holdings", auth)
        answers.update(casework_changes(service, ids, auth))
        _, traceparent = fake_casework.make_traceparent()
        no_content = {"status": 204, "headers": [["traceparent", traceparent]]}
        service.override("v1/holdings", no_content, times=2)
        answers["no-content"] = ask(service.base_url, "GET", "v1/holdings", auth)
        answers["no-content-tls"] = ask(service.base_url, "GET", "v1/holdings", auth)
    for what, (status, headers, body) in answers.items():
        expected = "204" if what.startswith(("no-content", "draft-delete")) else "200"
        corpus.add(what, spell(status, expected, headers, body))
    # The same answers under the other words: a small bound, a body the transport cut short,
    # a status other than the expected, a 204 answer read as JSON and the other way round.
    status, headers, body = answers["list"]
    corpus.add("list-bound", spell(status, f"200 {len(body) - 1}", headers, body))
    corpus.add("list-bound-exact", spell(status, f"200 {len(body)}", headers, body))
    for failure in ("timeout", "broken", "too-large"):
        corpus.add("item-" + failure, spell(*answers["item"][:1], f"200 65536 {failure}",
                                            *answers["item"][1:]))
    corpus.add("item-expect-201", spell(*answers["item"][:1], "201", *answers["item"][1:]))
    corpus.add("item-as-no-content", spell(*answers["item"][:1], "204", *answers["item"][1:]))
    status, headers, body = answers["no-content"]
    corpus.add("no-content-as-json", spell(status, "200", headers, body))
    corpus.add("no-content-one-byte", spell(status, "204", headers, b" "))
    corpus.add("no-content-two-bytes", spell(status, "204", headers, b"{}"))
    return corpus


def client_assertion(client_id: str, audience: str) -> str:
    """A private_key_jwt client assertion the token fake accepts."""
    import secrets
    import time

    import jwt
    now = int(time.time())
    claims = {"iss": client_id, "sub": client_id, "aud": audience, "iat": now, "exp": now + 60,
              "jti": secrets.token_hex(13)}
    key = jwt.PyJWK(CLIENT_KEY).key
    return jwt.encode(claims, key, algorithm="EdDSA", headers={"kid": CLIENT_KEY["kid"],
                                                               "typ": "JWT"})


def token_endpoint_answer() -> Corpus:
    """Issued and declined token answers; the words name the grant and the requested scopes."""
    from urllib.parse import urlencode
    corpus = Corpus("token_endpoint_answer")
    public = {k: v for k, v in CLIENT_KEY.items() if k != "d"}
    with fake_token.FakeTokenEndpoint("client-1", public) as idp:
        def token(words: str, scope: str | None = "records:read", exchange: bool = False,
                  assertion: str | None = None):
            form = {"grant_type": "client_credentials", "client_id": "client-1",
                    "client_assertion_type": fake_token.JWT_BEARER,
                    "client_assertion": assertion or client_assertion("client-1", idp.token_url)}
            if exchange:
                form.update(grant_type=fake_token.TOKEN_EXCHANGE, subject_token="subject.jwt.x",
                            subject_token_type=fake_token.JWT_TOKEN_TYPE,
                            requested_token_type=fake_token.ACCESS_TOKEN_TYPE)
            if scope is not None:
                form["scope"] = scope
            answer = ask(idp.server.base_url, "POST", "/token",
                         {"Content-Type": "application/x-www-form-urlencoded",
                          "Accept": "application/json"}, urlencode(form).encode())
            return words, answer

        answers = {
            "issued": token("records:read"),
            "issued-two-scopes": token("records:read records:write",
                                       "records:read records:write"),
            "issued-no-scope": token("", None),
            "narrowed": token("records:read records:write"),
            "exchange": token("exchange records:read", exchange=True),
            "exchange-as-grant": token("records:read", exchange=True),
            "grant-as-exchange": token("exchange records:read"),
            "invalid-client": token("records:read", assertion="not.a.jwt"),
        }
        for what, expires_in in (("no-expiry", None), ("zero-expiry", 0),
                                 ("long-expiry", 172800)):
            idp.expires_in = expires_in
            answers[what] = token("records:read")
        idp.expires_in = 3600
        scripted = {
            "invalid-grant": (400, {"error": "invalid_grant", "error_description": "expired"}),
            "invalid-scope": (400, {"error": "invalid_scope"}),
            "unregistered-error": (401, {"error": "temporarily_unavailable"}),
            "error-not-text": (400, {"error": 7}),
            "server-error": (503, "upstream down"),
            "created": (201, {"access_token": "tok", "token_type": "Bearer"}),
            "mac-token": (200, {"access_token": "tok", "token_type": "mac"}),
            "bearer-any-case": (200, {"access_token": "tok", "token_type": "bEaReR"}),
            "no-access-token": (200, {"token_type": "Bearer"}),
            "unusable-token": (200, {"access_token": "tok en\u0001", "token_type": "Bearer"}),
            "fraction-expiry": (200, {"access_token": "tok", "token_type": "Bearer",
                                      "expires_in": 1.5}),
            "negative-expiry": (200, {"access_token": "tok", "token_type": "Bearer",
                                      "expires_in": -5}),
            "null-members": (200, {"access_token": "tok", "token_type": "Bearer",
                                   "expires_in": None, "scope": None, "id_token": None}),
            "bad-scope": (200, {"access_token": "tok", "token_type": "Bearer",
                                "scope": "records:read  x"}),
            "duplicate-member": (200, '{"access_token":"a","access_token":"b",'
                                      '"token_type":"Bearer"}'),
        }
        for what, (status, body) in scripted.items():
            idp.answer(status, body, content_type="text/plain" if status == 503
                       else "application/json")
            answers[what] = token("records:read")
        idp.answer(200, {"access_token": "tok", "token_type": "Bearer"},
                   content_type="application/json; charset=utf-8")
        answers["json-parameter"] = token("records:read")
        idp.answer(200, {"access_token": "tok", "token_type": "Bearer"}, content_type=None)
        answers["no-content-type"] = token("records:read")
    for what, (words, (status, headers, body)) in answers.items():
        corpus.add(what, spell(status, words, headers, body))
    words, (status, headers, body) = answers["issued"]
    for failure in ("timeout", "broken", "too-large", "bounds"):
        corpus.add("issued-" + failure, spell(status, f"{failure} {words}", headers, body))
    words, (status, headers, body) = answers["invalid-grant"]
    corpus.add("invalid-grant-timeout", spell(status, f"timeout {words}", headers, body))
    return corpus


def remote_assertion_answer() -> Corpus:
    """The remote authority's assertions and refusals; the word is the grant deadline."""
    corpus = Corpus("remote_assertion_answer")
    context = {"issuer": "https://issuer.example", "subject": "agent-7",
               "audience": "https://engine.example/", "grant_id": "grant-1",
               "deadline": DEADLINE}
    with fake_token.FakeAssertionEndpoint(context, "client-1", "urn:tabulon:engine",
                                          "records:read", ["boot"]) as authority:
        def asking(token: str = "boot", method: str = "POST", path: str = "/assert"):
            return ask(authority.server.base_url, method, path,
                       {"Authorization": f"Bearer {token}", "Accept": "application/json"})

        answers = {f"assertion-{n}": asking() for n in range(4)}
        answers["refused"] = asking("other")
        answers["not-found"] = asking(path="/other")
        answers["method"] = asking(method="GET")
        # Other contexts: another grant deadline, issuer and subject.
        for n, deadline in enumerate((DEADLINE - 30, 2**40, 1)):
            authority.context = dict(context, deadline=deadline, subject=f"agent-{n}")
            answers[f"deadline-{n}"] = asking()
    for what, (status, headers, body) in answers.items():
        deadline = json.loads(body).get("grantExpiresAt", DEADLINE) if status == 200 else DEADLINE
        corpus.add(what, spell(status, str(deadline), headers, body))
    status, headers, body = answers["assertion-0"]
    for what, changed in {
        "status-201": (201, headers),
        "status-500": (500, headers),
        "charset": (status, [(n, v + "; charset=utf-8" if n.lower() == "content-type" else v)
                             for n, v in headers]),
        "no-content-type": (status, [(n, v) for n, v in headers if n.lower() != "content-type"]),
        "two-content-types": (status, headers + [("Content-Type", "application/json")]),
    }.items():
        corpus.add(what, spell(changed[0], str(DEADLINE), changed[1], body))
    corpus.add("other-deadline", spell(status, str(DEADLINE + 1), headers, body))
    for failure in ("timeout", "broken", "too-large", "bounds"):
        corpus.add("assertion-" + failure, spell(status, f"{DEADLINE} {failure}", headers, body))
    document = json.loads(body)
    variants = {
        "extra-member": dict(document, extra=1),
        "missing-member": {k: v for k, v in document.items() if k != "expiresAt"},
        "string-expiry": dict(document, expiresAt=str(document["expiresAt"])),
        "unbounded-assertion": dict(document, assertion="a b"),
        "empty-assertion": dict(document, assertion=""),
        "negative-expiry": dict(document, expiresAt=-1),
    }
    for what, changed in variants.items():
        corpus.add(what, spell(status, str(DEADLINE), headers, json.dumps(changed).encode()))
    return corpus


def exchange_config() -> Corpus:
    """Exchange configurations as the module's tests give them (first-party and remote)."""
    import jwt
    from cryptography.hazmat.primitives.asymmetric import ec, ed25519
    corpus = Corpus("exchange_config")

    def key(kind: str, kid: str) -> dict:
        if kind == "EdDSA":
            jwk = jwt.algorithms.OKPAlgorithm.to_jwk(ed25519.Ed25519PrivateKey.generate(),
                                                     as_dict=True)
        else:
            jwk = jwt.algorithms.ECAlgorithm.to_jwk(ec.generate_private_key(ec.SECP256R1()),
                                                    as_dict=True)
            jwk["alg"] = "ES256"
        jwk = {k: v for k, v in jwk.items() if k in ("kty", "crv", "d", "x", "y", "alg")}
        jwk["kid"] = kid
        return jwk

    def key_client(resource="urn:tabulon:engine", scopes=("records:read",), **extra):
        return {"tokenEndpoint": "https://idp.example/token", "clientId": "exchanger",
                "clientKey": CLIENT_KEY, "resource": resource, "scopes": list(scopes), **extra}

    context = {"issuer": "https://issuer.example", "subject": "user-1", "audience": "https://as",
               "generation": "g-1", "deadlineSeconds": DEADLINE}
    first_party = {"key": key("ES256", "fp"),
                   "attributes": {"tabulon_actor_kind": "human", "team": "intake"}}
    remote = {"endpoint": "https://authority.example/assert",
              "bootstrap": key_client("urn:boot", ["assert"]),
              "bootstrapResource": "urn:boot", "bootstrapScope": "assert",
              "requestTimeoutMilliseconds": 5000}
    configs = {
        "first-party": {"client": key_client(scopes=["records:read", "records:write"]),
                        "context": context, "first_party": first_party},
        "first-party-eddsa": {"client": key_client(), "context": context,
                              "firstParty": {"key": key("EdDSA", "fp-ed"),
                                             "attributes": {"tabulon_actor_kind": "human"}}},
        "remote": {"client": key_client(), "context": dict(context, grantId="grant-9"),
                   "remote": remote},
        "remote-snake": {"client": {"token_endpoint": "https://idp.example/token",
                                    "client_id": "exchanger", "client_key": CLIENT_KEY,
                                    "resource": "urn:tabulon:engine", "scopes": ["records:read"],
                                    "assertion_lifetime_seconds": 120,
                                    "request_timeout_seconds": 2.5,
                                    "connect_timeout_milliseconds": 800,
                                    "user_agent": "demo/1"},
                         "context": {"issuer": "https://issuer.example", "subject": "agent-1",
                                     "audience": "https://as", "generation": "g-2",
                                     "deadline_seconds": DEADLINE, "grant_id": "grant-2"},
                         "remote": {"endpoint": "https://authority.example/assert",
                                    "bootstrap": key_client("urn:boot", ["assert"]),
                                    "bootstrap_resource": "urn:boot", "bootstrap_scope": "assert",
                                    "connect_timeout_seconds": 1, "user_agent": "demo/1"}},
        "empty": {},
        "remote-empty": {"client": key_client(), "context": context, "first_party": first_party,
                         "remote": {}},
        "expired": {"client": key_client(), "context": dict(context, deadlineSeconds=1),
                    "first_party": first_party},
        "first-party-grant": {"client": key_client(), "context": dict(context, grantId="g"),
                              "first_party": first_party},
        "agent-attributes": {"client": key_client(), "context": context,
                             "firstParty": dict(first_party,
                                                attributes={"tabulon_actor_kind": "agent"})},
        "both-spellings": {"client": key_client(), "context": dict(context, deadline_seconds=2),
                           "first_party": first_party},
        "remote-mismatch": {"client": key_client(), "context": dict(context, grantId="grant-9"),
                            "remote": dict(remote, bootstrapScope="other")},
        "remote-two-timeouts": {"client": key_client(),
                                "context": dict(context, grantId="grant-9"),
                                "remote": dict(remote, requestTimeoutSeconds=3)},
        "plain-http-endpoint": {"client": key_client(tokenEndpoint="http://idp.example/token"),
                                "context": context, "first_party": first_party},
        "loopback-endpoint": {"client": key_client(tokenEndpoint="http://127.0.0.1:9/token"),
                              "context": context, "first_party": first_party},
        "es256-client": {"client": key_client(clientKey=key("ES256", "client-es")),
                         "context": context, "first_party": first_party},
        "client-options": {"client": key_client(audience="https://idp.example/",
                                                assertionLifetimeSeconds=300,
                                                refreshMarginSeconds=30,
                                                requestTimeoutMilliseconds=2500,
                                                connectTimeoutSeconds=0.5, userAgent="demo/2"),
                           "context": context, "first_party": first_party},
        "client-two-timeouts": {"client": key_client(requestTimeoutMilliseconds=1,
                                                     requestTimeoutSeconds=1),
                                "context": context, "first_party": first_party},
        "negative-lifetime": {"client": key_client(assertionLifetimeSeconds=-1),
                              "context": context, "first_party": first_party},
        "public-key-only": {"client": key_client(clientKey={k: v for k, v in CLIENT_KEY.items()
                                                            if k != "d"}),
                            "context": context, "first_party": first_party},
        "no-scopes": {"client": key_client(scopes=[]), "context": context,
                      "first_party": first_party},
        "unknown-member": {"client": key_client(), "context": dict(context, extra=1),
                           "first_party": first_party},
        "attributes-reserved": {"client": key_client(), "context": context,
                                "firstParty": dict(first_party, attributes={
                                    "tabulon_actor_kind": "human", "iss": "x"})},
        "remote-http-endpoint": {"client": key_client(),
                                 "context": dict(context, grantId="grant-9"),
                                 "remote": dict(remote, endpoint="http://authority.example/a")},
        "null-optionals": {"client": key_client(audience=None, userAgent=None),
                           "context": dict(context, grantId=None), "first_party": first_party,
                           "remote": None},
        "not-an-object": ["client", "context"],
    }
    for what, config in configs.items():
        corpus.add(what, json.dumps(config, indent=1).encode())
    return corpus


def engine_answer_head() -> Corpus:
    """Record reads, probes, record writes and actions of the fake engine, with its problems;
    the words pick the reader (and for a write, the record written to)."""
    corpus = Corpus("engine_answer_head")
    json_type, ld_type = "application/json", "application/ld+json"
    with fake_engine.FakeEngine() as engine:
        engine.set_contract(actions_contract())
        base = engine.base_url
        ada = engine.records.add("person", {"name": "Ada", "code": "A-1"})
        engine.records.add_revision("person", ada, {"name": "Ada L.", "code": "A-1"})
        bob = engine.records.add("person", {"name": "Bob"})
        keys = iter(f"key-{n}" for n in range(100))

        def get(path, accept=json_type):
            return ask(base, "GET", path, {"Accept": accept})

        def send(method, path, body, accept=json_type, content_type=json_type, **headers):
            return ask(base, method, path,
                       {"Accept": accept, "Content-Type": content_type,
                        "idempotency-key": next(keys), **headers},
                       json.dumps(body).encode() if body is not None else None)

        def tag_of(record):
            return dict((k.lower(), v) for k, v in get(f"v1/records/person/{record}")[1])["etag"]

        profile = "?accessProfile=clerk"
        answers = {
            "read-record": ("read-tagged", get(f"v1/records/person/{ada}")),
            "read-record-ld": ("read-tagged ld", get(f"v1/records/person/{ada}", ld_type)),
            "read-record-as-untagged": ("read", get(f"v1/records/person/{bob}")),
            "read-revision": ("read", get(f"v1/records/person/{ada}/revisions/1")),
            "read-revisions": ("read", get(f"v1/records/person/{ada}/revisions")),
            "read-page": ("read", get("v1/records/person?$top=1")),
            "read-page-ld": ("read ld", get("v1/records/person", ld_type)),
            "read-missing": ("read", get("v1/records/person/00000000-0000-4000-8000-000000000000")),
            "read-openapi": ("read", get("openapi.json")),
            "probe-ready": ("probe", get("ready")),
            "probe-health": ("probe", get("health")),
            "create": ("create", send("POST", "v1/records/person" + profile,
                                      {"data": {"name": "Cy"}})),
            "create-ld": ("create ld", send("POST", "v1/records/person" + profile,
                                            {"data": {"name": "Di"}}, ld_type)),
            "create-unkeyed": ("create", ask(base, "POST", "v1/records/person" + profile,
                                             {"Accept": json_type,
                                              "Content-Type": json_type},
                                             b'{"data":{"name":"Ed"}}')),
        }
        patch = [{"op": "replace", "path": "/data/name", "value": "Bob B."}]
        answers["write-patch"] = (f"write {bob}", send(
            "PATCH", f"v1/records/person/{bob}" + profile, patch,
            content_type="application/json-patch+json", **{"If-Match": tag_of(bob)}))
        answers["write-patch-ld"] = (f"write ld {bob}", send(
            "PATCH", f"v1/records/person/{bob}" + profile, patch, ld_type,
            content_type="application/json-patch+json", **{"If-Match": tag_of(bob)}))
        answers["write-stale-tag"] = (f"write {bob}", send(
            "PATCH", f"v1/records/person/{bob}" + profile, patch,
            content_type="application/json-patch+json", **{"If-Match": '"vorn-r1-0"'}))
        answers["write-other-record"] = (f"write {bob}", send(
            "PATCH", f"v1/records/person/{ada}" + profile, patch,
            content_type="application/json-patch+json", **{"If-Match": tag_of(ada)}))
        answers["write-tombstone"] = (f"write {bob}", send(
            "DELETE", f"v1/records/person/{bob}" + profile, None, **{"If-Match": tag_of(bob)}))
        answers["write-after-tombstone"] = (f"write {bob}", send(
            "DELETE", f"v1/records/person/{bob}" + profile, None, **{"If-Match": tag_of(bob)}))
        answers["action"] = ("action", send("POST", "v1/actions/close-case" + profile,
                                            {"input": {"target": ada}}))
        answers["action-conditions"] = ("action", send(
            "POST", "v1/actions/approve-claim/target-conditions" + profile,
            {"input": {"claim": ada}}))
        answers["action-unknown"] = ("action", send("POST", "v1/actions/none" + profile,
                                                    {"input": {}}))
        # The engine misbehaving: each answer breaks one rule of the head.
        fe = fake_engine
        record = f"v1/records/person/{ada}"
        misbehaving = {
            "no-traceparent": (fe.no_traceparent(),),
            "two-traceparents": (fe.duplicate_traceparent(same=False),),
            "uppercase-traceparent": (fe.uppercase_traceparent(),),
            "media-type": (fe.media_type("application/json; charset=utf-8"),),
            "weak-etag": (fe.etag('W/"vorn-r2-x"'),),
            "location-on-read": (fe.location(),),
            "odd-engine-version": (fe.engine_version("2.3 beta"),),
            "two-links": (fe.add_header("link", "</v1/schemas/person>; rel=\"describedby\""),),
        }
        for what, edits in misbehaving.items():
            engine.misbehave(record, *edits, times=1)
            answers["read-" + what] = ("read-tagged", get(record))
        engine.misbehave(None, fe.drop_header("cache-control"), times=1)
        answers["create-no-cache-control"] = ("create", send(
            "POST", "v1/records/person" + profile, {"data": {"name": "Fy"}}))
        engine.misbehave(None, fe.location("/v1/records/person/../other"), times=1)
        answers["create-odd-location"] = ("create", send(
            "POST", "v1/records/person" + profile, {"data": {"name": "Gi"}}))
        engine.misbehave(None, fe.etag('"vorn-r1-abc"'), status=202, times=1)
        answers["create-accepted"] = ("create", send(
            "POST", "v1/records/person" + profile, {"data": {"name": "Hu"}}))
        engine.misbehave(None, fe.etag(), times=1)
        answers["action-tagged"] = ("action", send("POST", "v1/actions/close-case" + profile,
                                                   {"input": {"target": ada}}))
        answers["action-as-create"] = ("create", answers["action"][1])
        answers["create-as-action"] = ("action", answers["create"][1])
        answers["create-as-write"] = ("write", answers["create"][1])
    for what, (words, (status, headers, body)) in answers.items():
        corpus.add(what, spell(status, words, headers, body))
    return corpus


def prepared_create() -> Corpus:
    """Create documents as the engine module keeps them for the fake engine's create binding,
    their source set to the fuzz client's ("http://127.0.0.1:9/") so that recovery gets past
    its source check. Needs the module built: PYTHONPATH=<build>/python."""
    import tabulon_vorn_client as vorn
    corpus = Corpus("prepared_create")
    with fake_engine.FakeEngine() as engine:
        client = vorn.BaseTabulonClient(engine.base_url)
        binding = client.tabulon_contract().select_create("records.person.create", "clerk")
        data = {
            "ada": {"name": "Ada", "status": "active", "team": 1.0},
            "bob": {"name": "Bob", "status": "inactive"},
            "escapes": {"name": "A \"q\"\n\u00e9\U0001F600", "status": "inactive"},
            "numbers": {"name": "Cy", "status": "active", "team": 12345678901234},
            "negative": {"name": "Cy", "status": "active", "team": -0.5e-3},
            "dates": {"name": "Di", "status": "active", "email": "di@example.org",
                      "birthDate": "1990-01-02"},
            "nulls": {"name": "Ed", "status": "active", "team": None, "email": None},
            "long-name": {"name": "N" * 300, "status": "active"},
        }
        documents = {}
        for what, values in data.items():
            for form in ("json", "json-ld"):
                try:
                    kept = client.prepare_create(binding, values, f"key-{what}", format=form)
                except vorn.BaseTabulonClientError:
                    continue
                documents[f"{what}-{form}"] = kept.to_bytes()
    for what, blob in documents.items():
        document = json.loads(blob)
        document["source"] = "http://127.0.0.1:9/"
        corpus.add(what, json.dumps(document, separators=(",", ":"),
                                    ensure_ascii=False).encode())
    document = json.loads(documents["ada-json"])
    document["source"] = "http://127.0.0.1:9/"
    variants = {
        "pretty": json.dumps(document, indent=2).encode(),
        "version-2": json.dumps(dict(document, version=2)).encode(),
        "other-source": json.dumps(dict(document, source="https://engine.example/")).encode(),
        "bad-key": json.dumps(dict(document, idempotency_key="a b")).encode(),
        "body-spaced": json.dumps(dict(document,
                                       body=document["body"].replace(":", ": "))).encode(),
        "required-missing": json.dumps(dict(document,
                                            body='{"data":{"status":"active"}}')).encode(),
    }
    for what, blob in variants.items():
        corpus.add(what, blob)
    return corpus


RECORDERS = {
    "casework_answer": casework_answer,
    "engine_answer_head": engine_answer_head,
    "prepared_create": prepared_create,
    "token_endpoint_answer": token_endpoint_answer,
    "remote_assertion_answer": remote_assertion_answer,
    "exchange_config": exchange_config,
}


def main(argv: list[str]) -> int:
    targets = argv or list(RECORDERS)
    for target in targets:
        if target not in RECORDERS:
            print(f"record_seeds: no recorder for {target}", file=sys.stderr)
            return 2
        corpus = RECORDERS[target]()
        print(f"{target}: {corpus.written} seeds in {os.path.relpath(corpus.directory)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
