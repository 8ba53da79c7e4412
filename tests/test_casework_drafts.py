"""CaseworkClient work-item drafts against the fake casework service: saving, reading and
deleting a draft, the order of the argument checks, and the resending of a change whose answer
was lost."""

import json

import pytest

from support.fake_casework import (CALLER, PROFILE, SOURCE_PROFILE, TOKEN, make_traceparent,
                                   problem_respond, success_respond, unregistered_problem_respond)
from tabulon_casework_client import CaseworkClient, CaseworkClientError

ITEM = "6ba7b810-9dad-11d1-80b4-00c04fd43000"  # item 0: open, revision 10
ROUTE = f"/v1/work-items/{ITEM}/draft"
BINDING = {"sourceRevision": "rev-0", "version": "3", "generation": "1"}
DRAFT = {"binding": BINDING, "reason": "r", "flaggedFields": ["x"]}
ARGUMENTS_INVALID = "Duvorozi client arguments are invalid"


@pytest.fixture
def client(fake_casework):
    return CaseworkClient(fake_casework.base_url, request_timeout_seconds=5)


def save(client, draft=DRAFT, revision=10, key="k1", token=TOKEN, item=ITEM):
    return client.save_draft(token, PROFILE, SOURCE_PROFILE, item, revision, key, draft)


def delete(client, revision=10, key="k2", token=TOKEN, item=ITEM):
    return client.delete_draft(token, PROFILE, SOURCE_PROFILE, item, revision, key)


def get(client, token=TOKEN, item=ITEM):
    return client.get_draft(token, PROFILE, SOURCE_PROFILE, item)


def test_save_get_and_delete(client, fake_casework):
    saved = save(client)
    assert list(saved) == ["kind", "value", "trace_id"] and saved["kind"] == "complete"
    assert list(saved["value"]) == ["draft"]
    draft = saved["value"]["draft"]
    assert list(draft) == ["author", "binding", "flaggedFields", "itemId", "reason", "revision",
                           "updatedAt"]
    assert draft == {"author": CALLER, "binding": BINDING, "flaggedFields": ["x"], "itemId": ITEM,
                     "reason": "r", "revision": 1, "updatedAt": draft["updatedAt"]}
    assert draft["updatedAt"].endswith("Z")
    assert get(client)["value"] == {"draft": draft}

    deleted = delete(client)
    assert deleted == {"kind": "complete", "value": None, "trace_id": deleted["trace_id"]}
    assert len(deleted["trace_id"]) == 32

    put, read, gone = fake_casework.requests
    assert (put.method, put.target, read.method, read.target, gone.method, gone.target) == \
        ("PUT", ROUTE, "GET", ROUTE, "DELETE", ROUTE)
    assert put.body == b'{"binding":{"sourceRevision":"rev-0","version":"3","generation":"1"},' \
                      b'"reason":"r","flaggedFields":["x"]}'
    assert put.header("content-type") == "application/json"
    assert (put.header("if-match"), put.header("idempotency-key")) == ('"10"', "k1")
    assert (gone.header("if-match"), gone.header("idempotency-key")) == ('"10"', "k2")
    assert gone.body == b"" and gone.header("content-type") is None
    assert read.header("if-match") is None and read.header("idempotency-key") is None
    for request in (put, read, gone):
        assert request.header("authorization") == f"Bearer {TOKEN}"
        assert request.header("tabulon-casework-profile") == PROFILE
        assert request.header("tabulon-source-profile") == SOURCE_PROFILE
    assert fake_casework.changes.applied == [("save-draft", ITEM), ("delete-draft", ITEM)]


def test_answer_written_for_python(client, fake_casework):
    answer = {"draft": {"updatedAt": "2026-03-02T12:30:00.500+02:00", "revision": -3,
                        "reason": "", "itemId": ITEM.upper(), "author": CALLER,
                        "binding": BINDING | {"integrity": "i"}}}
    fake_casework.override(ROUTE[1:], success_respond(200, json.dumps(answer)))
    draft = get(client)["value"]["draft"]
    assert draft == {"author": CALLER, "binding": BINDING | {"integrity": "i"},
                     "flaggedFields": [], "itemId": ITEM, "reason": "", "revision": -3,
                     "updatedAt": "2026-03-02T10:30:00.500Z"}
    assert list(draft["binding"]) == ["generation", "integrity", "sourceRevision", "version"]


@pytest.mark.parametrize("draft, body", [
    ([BINDING, "r"], b'"reason":"r","flaggedFields":[]}'),
    ((BINDING, "r", ("a", "b")), b'"reason":"r","flaggedFields":["a","b"]}'),
    ({"reason": "", "binding": BINDING}, b'"reason":"","flaggedFields":[]}'),
    ({"binding": BINDING | {"integrity": "sha256:x"}, "reason": "r", "flaggedFields": []},
     b'"reason":"r","flaggedFields":[]}'),
])
def test_draft_arguments_accepted(client, fake_casework, draft, body):
    save(client, draft)
    assert fake_casework.requests[0].body.endswith(body)
    binding = json.loads(fake_casework.requests[0].body)["binding"]
    assert list(binding) == [m for m in ("sourceRevision", "version", "integrity", "generation")
                             if m in binding]


@pytest.mark.parametrize("draft", [
    None, [BINDING, "r", [], "extra"], [BINDING], [], DRAFT | {"reason": None},
    DRAFT | {"flaggedFields": [1]}, DRAFT | {"flaggedFields": None}, DRAFT | {"note": "n"},
    {"reason": "r"}, DRAFT | {"binding": None}, DRAFT | {"binding": BINDING | {"x": "y"}},
    DRAFT | {"binding": {"sourceRevision": "rev-0", "version": "3"}}, "draft", 5,
    DRAFT | {"reason": float("nan")},
])
def test_draft_arguments_refused(client, fake_casework, draft):
    with pytest.raises(CaseworkClientError) as excinfo:
        save(client, draft)
    error = excinfo.value
    assert (error.args[0], error.kind, error.outcome_unknown) == \
        (ARGUMENTS_INVALID, "invalid-request", False)
    assert fake_casework.requests == []


BAD_TOKEN = "a b"
SECRET = "secret-\ud800"  # a lone surrogate: no UTF-8 form


@pytest.mark.parametrize("call, message", [
    (lambda c: get(c, token=BAD_TOKEN, item="x"), "the UUID is invalid"),
    (lambda c: get(c, token=BAD_TOKEN), "the bearer token is invalid"),
    (lambda c: save(c, None, -1, "", token=BAD_TOKEN, item="x"), "the UUID is invalid"),
    (lambda c: save(c, None, -1, "", token=BAD_TOKEN), ARGUMENTS_INVALID),  # draft first
    (lambda c: save(c, DRAFT, -1, "", token=BAD_TOKEN), "the bearer token is invalid"),
    (lambda c: save(c, DRAFT, -1, ""), ARGUMENTS_INVALID),
    (lambda c: save(c, DRAFT, 10, "a b"), ARGUMENTS_INVALID),
    (lambda c: delete(c, -1, "", token=BAD_TOKEN, item="x"), "the UUID is invalid"),
    (lambda c: delete(c, -1, "", token=BAD_TOKEN), "the bearer token is invalid"),
    (lambda c: delete(c, -1, "k"), ARGUMENTS_INVALID),
    (lambda c: delete(c, 10, "k" * 129), ARGUMENTS_INVALID),
    (lambda c: delete(c, 10, ""), ARGUMENTS_INVALID),
    (lambda c: delete(c, 10, "k\u00e9"), ARGUMENTS_INVALID),
    (lambda c: c.delete_draft(TOKEN, "a/b", SOURCE_PROFILE, ITEM, 10, "k"), ARGUMENTS_INVALID),
    (lambda c: c.get_draft(TOKEN, PROFILE, "", ITEM), ARGUMENTS_INVALID),
    # A token or key without a UTF-8 form is refused as that argument, in its turn.
    (lambda c: get(c, token=SECRET, item="x"), "the UUID is invalid"),
    (lambda c: get(c, token=SECRET), "the bearer token is invalid"),
    (lambda c: save(c, DRAFT, 10, SECRET), ARGUMENTS_INVALID),
    (lambda c: delete(c, 10, SECRET, token=SECRET), "the bearer token is invalid"),
])
def test_checks_in_order_send_nothing(client, fake_casework, call, message):
    with pytest.raises(CaseworkClientError) as excinfo:
        call(client)
    error = excinfo.value
    assert (error.args, error.kind, error.outcome_unknown, error.status) == \
        ((message,), "invalid-request", False, None)
    assert error.__context__ is None and error.__cause__ is None
    assert fake_casework.requests == []


def test_revision_and_key_arguments(client, fake_casework):
    # True is the revision 1, sent as such (and stale here).
    with pytest.raises(CaseworkClientError) as excinfo:
        save(client, revision=True)
    assert (excinfo.value.code, excinfo.value.status) == ("precondition.failed", 412)
    assert fake_casework.requests[0].header("if-match") == '"1"'
    fake_casework.clear_requests()
    for revision in (2 ** 63, -(2 ** 63) - 1):
        with pytest.raises(OverflowError):
            save(client, revision=revision)
        with pytest.raises(OverflowError):
            delete(client, revision=revision)
    with pytest.raises(OverflowError):  # the binding comes before every check
        save(client, None, 2 ** 63, "", token=BAD_TOKEN, item="x")
    for revision, key, parameter in ((10.0, "k", "expected_revision"),
                                     ("10", "k", "expected_revision"),
                                     (None, "k", "expected_revision"),
                                     (10, b"k", "idempotency_key")):
        with pytest.raises(TypeError, match=f"^argument '{parameter}': "):
            delete(client, revision=revision, key=key)
    with pytest.raises(TypeError):
        client.get_draft(TOKEN, PROFILE, None, ITEM)
    assert fake_casework.requests == []
    assert save(client, key="~" * 128)["value"]["draft"]["revision"] == 1
    assert fake_casework.requests[0].header("idempotency-key") == "~" * 128


def test_signatures(client):
    assert client.get_draft.__text_signature__ == "($self, token, profile, source_profile, item_id)"
    assert client.save_draft.__text_signature__ == (
        "($self, token, profile, source_profile, item_id, expected_revision, idempotency_key, "
        "draft)")
    assert client.delete_draft.__text_signature__ == (
        "($self, token, profile, source_profile, item_id, expected_revision, idempotency_key)")
    saved = client.save_draft(token=TOKEN, profile=PROFILE, source_profile=SOURCE_PROFILE,
                              item_id=ITEM, expected_revision=10, idempotency_key="k",
                              draft=DRAFT)
    assert saved["value"]["draft"]["reason"] == "r"


def test_service_refusals(client, fake_casework):
    with pytest.raises(CaseworkClientError) as excinfo:
        get(client)
    error = excinfo.value
    assert (error.kind, error.code, error.status, error.outcome_unknown) == \
        ("problem", "request.not-found", 404, False)
    with pytest.raises(CaseworkClientError) as excinfo:
        delete(client)
    assert excinfo.value.code == "request.not-found"
    with pytest.raises(CaseworkClientError) as excinfo:
        save(client, revision=9)
    assert (excinfo.value.code, excinfo.value.status) == ("precondition.failed", 412)
    save(client, key="k1")
    with pytest.raises(CaseworkClientError) as excinfo:
        save(client, DRAFT | {"reason": "other"}, key="k1")
    assert excinfo.value.code == "idempotency.key-reused"
    # A deletion answered 200 is not taken as done.
    fake_casework.override(ROUTE[1:], success_respond(200, "{}"))
    with pytest.raises(CaseworkClientError) as excinfo:
        delete(client)
    assert (excinfo.value.kind, excinfo.value.protocol_failure, excinfo.value.status) == \
        ("protocol", "status", 200)


@pytest.mark.parametrize("change, method, status", [
    (delete, "DELETE", 200),
    (delete, "DELETE", 302),
    (save, "PUT", 201),
])
def test_problem_under_a_success_or_redirect_status_leaves_the_outcome_unknown(
        client, fake_casework, change, method, status):
    # The service may have applied the change it answered so: not "not applied", not resent.
    trace_id, traceparent = make_traceparent()
    code = "draft.kept-elsewhere"
    fake_casework.override(ROUTE[1:], unregistered_problem_respond(code, status,
                                                                   (trace_id, traceparent)))
    with pytest.raises(CaseworkClientError) as excinfo:
        change(client)
    error = excinfo.value
    assert (error.args[0], error.kind, error.code, error.detail, error.status, error.trace_id,
            error.outcome_unknown) == ("Tabulon Duvorozi refused the request", "problem", code,
                                       None, status, trace_id, True)
    (sent,) = fake_casework.requests
    assert (sent.method, sent.target, sent.header("if-match")) == (method, ROUTE, '"10"')


@pytest.mark.parametrize("operation, change", [
    ("save-draft", lambda c: save(c)["value"]["draft"]["revision"]),
    ("delete-draft", lambda c: delete(c)["value"]),
])
def test_unavailable_change_is_resent_once(client, fake_casework, operation, change):
    if operation == "delete-draft":
        save(client, key="k0")
        fake_casework.clear_requests()
        fake_casework.changes.applied.clear()
    fake_casework.changes.unavailable_after_applying(times=1, operation=operation)
    assert change(client) == (1 if operation == "save-draft" else None)
    first, again = fake_casework.requests
    assert (again.method, again.target, again.headers, again.body) == \
        (first.method, first.target, first.headers, first.body)
    assert fake_casework.changes.applied == [(operation, ITEM)]


def test_lost_answer_is_resent_and_replayed(fake_casework):
    client = CaseworkClient(fake_casework.base_url, request_timeout_seconds=0.5)
    fake_casework.changes.stall_after_applying(times=1, operation="save-draft")
    assert save(client)["value"]["draft"]["revision"] == 1
    first, again = fake_casework.requests
    assert again.body == first.body and again.header("idempotency-key") == "k1"
    assert fake_casework.changes.applied == [("save-draft", ITEM)]


def test_read_is_never_resent(client, fake_casework):
    fake_casework.override(ROUTE[1:], problem_respond("service.unavailable"))
    with pytest.raises(CaseworkClientError) as excinfo:
        get(client)
    assert (excinfo.value.code, excinfo.value.outcome_unknown) == ("service.unavailable", True)
    assert len(fake_casework.requests) == 1


def test_tls(fake_tls_casework):
    client = CaseworkClient(fake_tls_casework.base_url,
                            trusted_root_certificates=fake_tls_casework.ca_pem)
    assert client.save_draft(TOKEN, PROFILE, SOURCE_PROFILE, ITEM, 10, "k1", DRAFT)["value"][
        "draft"]["revision"] == 1
    assert client.get_draft(TOKEN, PROFILE, SOURCE_PROFILE, ITEM)["value"]["draft"]["reason"] == "r"
    assert client.delete_draft(TOKEN, PROFILE, SOURCE_PROFILE, ITEM, 10, "k2")["value"] is None
    assert all(r.tls for r in fake_tls_casework.requests)
