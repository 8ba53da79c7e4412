"""Tests of the fake casework service's changes, over raw HTTP: routes and the source-profile
rule, drafts, idempotent replay, offered actions, decisions and their recovery, assignment and
delegation, and the knobs that lose or refuse answers. Items it changes are read back through
the built client, so that every document the fake writes meets the client's readers."""

import http.client
import json
import socket
from urllib.parse import urlsplit

import pytest

from support.fake_casework import (CALLER, PROBLEM_CATALOGUE, PROFILE, SOURCE_PROFILE, TOKEN,
                                   FakeCasework, problem_type_uri)
from tabulon_casework_client import CaseworkClient

ITEM = "6ba7b810-9dad-11d1-80b4-00c04fd43000"   # item 0: open, revision 10
OTHER = "6ba7b810-9dad-11d1-80b4-00c04fd43001"  # item 1: open, revision 11
BINDING = {"sourceRevision": "rev-0", "version": "3", "generation": "1"}
DRAFT = {"binding": BINDING, "reason": "r", "flaggedFields": ["x"]}
OTHER_TOKEN = "token-2"


@pytest.fixture
def service():
    with FakeCasework() as service:
        service.add_items(2)
        service.add_caller(OTHER_TOKEN, "u-2")
        yield service


class Reply:
    def __init__(self, response: http.client.HTTPResponse):
        self.status = response.status
        self.headers = response.getheaders()
        self.body = response.read()

    def header(self, name):
        values = [v for n, v in self.headers if n.lower() == name.lower()]
        assert len(values) <= 1
        return values[0] if values else None

    def json(self):
        return json.loads(self.body)

    @property
    def trace_id(self):
        return self.header("traceparent").split("-")[1]


def send(service, method, path, body=None, *, token=TOKEN, source=SOURCE_PROFILE, key=None,
         if_match=None, content_type="application/json", timeout=5.0):
    """One request to `<base>path`; `body` a document, or str/bytes sent as they are."""
    url = urlsplit(service.base_url)
    headers = {"Authorization": f"Bearer {token}", "tabulon-casework-profile": PROFILE,
               "Accept": "application/json"}
    for name, value in (("tabulon-source-profile", source), ("If-Match", if_match),
                        ("idempotency-key", key)):
        if value is not None:
            headers[name] = value
    if body is not None:
        if not isinstance(body, str | bytes):
            body = json.dumps(body, separators=(",", ":"))
        if content_type is not None:
            headers["Content-Type"] = content_type
    conn = http.client.HTTPConnection(url.hostname, url.port, timeout=timeout)
    try:
        conn.request(method, url.path + path, body=body, headers=headers)
        return Reply(conn.getresponse())
    finally:
        conn.close()


def problem(reply):
    """The code of a problem answer that meets the client's problem rules."""
    document = reply.json()
    code = document["code"]
    status, title, detail = PROBLEM_CATALOGUE[code]
    assert reply.header("content-type") == "application/problem+json"
    assert document == {"type": problem_type_uri(code), "title": title, "status": status,
                        "detail": detail, "code": code, "traceId": reply.trace_id}
    assert reply.status == status
    return code


def answer(reply):
    """The document of a 200 answer."""
    assert reply.status == 200, reply.body
    assert reply.header("content-type") == "application/json" and len(reply.trace_id) == 32
    return reply.json()


def offered(service, item_id, token=TOKEN):
    item = answer(send(service, "GET", f"v1/work-items/{item_id}", token=token))
    return {a["operation"]: a for a in item["actions"]}


def follow(service, action, key, body=None, **kwargs):
    """Posts to an offered action as the client does."""
    return send(service, "POST", action["href"][1:], {} if body is None else body, key=key,
                if_match=action["ifMatch"], **kwargs)


def read_item(service, item_id, token=TOKEN):
    """The item as the built client reads it (its reader refuses any misshapen member)."""
    client = CaseworkClient(service.base_url, request_timeout_seconds=5)
    return client.get_work_item(token, PROFILE, SOURCE_PROFILE, item_id)["value"]


# ---- routes ----------------------------------------------------------------------------------

ASSIGN = {"assignee": {"issuer": "https://login.example", "subject": "u-2"}}


@pytest.mark.parametrize("method, path, kwargs, expected", [
    ("GET", f"v1/work-items/{ITEM}/draft", {"source": None}, "source-profile.required"),
    ("PUT", f"v1/work-items/{ITEM}/draft", {"source": None, "body": DRAFT},
     "source-profile.required"),
    ("POST", f"v1/work-items/{ITEM}/claim", {"source": None, "body": {}},
     "source-profile.required"),
    ("POST", f"v1/work-items/{ITEM}/attempts/recover", {"source": None, "body": {}},
     "source-profile.required"),
    ("POST", f"v1/work-items/{ITEM}/assign", {"source": None, "body": ASSIGN}, 200),
    ("POST", f"v1/work-items/{ITEM}/delegate", {"body": ASSIGN | {"x": 1}},
     "request.unprocessable"),
    ("PUT", f"v1/work-items/{ITEM}", {"body": {}}, "request.method-not-allowed"),
    ("GET", f"v1/work-items/{ITEM}/claim", {}, "request.method-not-allowed"),
    ("POST", "v1/work-items/next", {"body": {}}, "request.method-not-allowed"),
    ("DELETE", "v1/holdings", {}, "request.method-not-allowed"),
    ("POST", f"v1/work-items/{ITEM}/approve", {"body": {}}, "request.not-found"),
    ("POST", f"v1/work-items/{ITEM}/claim/", {"body": {}}, "request.not-found"),
    ("POST", f"v1/work-items/{ITEM.upper()}/claim", {"body": {}}, "work-item.not-visible"),
    ("POST", f"v1/work-items/{ITEM}/claim", {"token": "stranger", "body": {}},
     "authentication.refused"),
    ("GET", "v1/casework", {}, "source-profile.not-applicable"),
    ("GET", "v1/directory/targets", {}, "source-profile.not-applicable"),
    ("POST", "v1/directory", {"source": None, "body": {}}, "request.method-not-allowed"),
])
def test_routes_and_the_source_profile_rule(service, method, path, kwargs, expected):
    kwargs = {"key": "k1", "if_match": '"10"'} | kwargs
    reply = send(service, method, path, kwargs.pop("body", None), **kwargs)
    if expected == 200:
        assert answer(reply)["item"]["holder"] == ASSIGN["assignee"]
    else:
        assert problem(reply) == expected


# ---- drafts ----------------------------------------------------------------------------------

def test_draft_per_item_and_caller(service):
    path = f"v1/work-items/{ITEM}/draft"
    assert problem(send(service, "GET", path)) == "request.not-found"
    saved = answer(send(service, "PUT", path, {"binding": BINDING, "reason": "r"}, key="k1",
                        if_match='"10"'))["draft"]
    assert saved == {"itemId": ITEM, "author": CALLER, "binding": BINDING, "reason": "r",
                     "flaggedFields": [], "revision": 1, "updatedAt": saved["updatedAt"]}
    assert saved["updatedAt"].endswith("Z")
    again = answer(send(service, "PUT", path, DRAFT, key="k2", if_match='"10"'))["draft"]
    assert (again["revision"], again["flaggedFields"]) == (2, ["x"])
    assert answer(send(service, "GET", path)) == {"draft": again}
    assert problem(send(service, "GET", path, token=OTHER_TOKEN)) == "request.not-found"
    assert problem(send(service, "GET", f"v1/work-items/{OTHER}/draft")) == "request.not-found"
    assert read_item(service, ITEM)["revision"] == 10  # a draft leaves the item as it is

    deleted = send(service, "DELETE", path, key="k3", if_match='"10"')
    assert (deleted.status, deleted.body, deleted.header("content-type")) == (204, b"", None)
    assert len(deleted.trace_id) == 32
    assert problem(send(service, "GET", path)) == "request.not-found"
    assert problem(send(service, "DELETE", path, key="k4", if_match='"10"')) == \
        "request.not-found"
    assert service.changes.applied == [("save-draft", ITEM)] * 2 + [("delete-draft", ITEM)]
    kinds = [e["kind"] for e in service.history[ITEM]]
    assert kinds[-2:] == ["draft-saved", "draft-saved"]


@pytest.mark.parametrize("kwargs, expected", [
    ({"key": None}, "request.invalid"),
    ({"key": ""}, "request.invalid"),
    ({"key": "k" * 129}, "request.invalid"),
    ({"if_match": None}, "precondition.required"),
    ({"if_match": '"9"'}, "precondition.failed"),
    ({"if_match": "10"}, "precondition.failed"),
    ({"content_type": "text/plain"}, "request.unsupported-media-type"),
    ({"content_type": "application/json; charset=utf-8"}, "request.unsupported-media-type"),
    ({"content_type": None}, "request.unsupported-media-type"),
    ({"body": "{"}, "request.invalid"),
    ({"body": '{"binding": {}, "reason": "a", "reason": "b"}'}, "request.invalid"),
    ({"body": b'{"reason": "\xff"}'}, "request.invalid"),
    ({"body": "x" * (1 << 20 | 1)}, "request.body-too-large"),
    ({"body": DRAFT | {"note": "n"}}, "request.unprocessable"),
    ({"body": DRAFT | {"reason": None}}, "request.unprocessable"),
    ({"body": DRAFT | {"flaggedFields": [1]}}, "request.unprocessable"),
    ({"body": DRAFT | {"flaggedFields": None}}, "request.unprocessable"),
    ({"body": DRAFT | {"binding": BINDING | {"extra": "e"}}}, "request.unprocessable"),
    ({"body": [BINDING, "r"]}, "request.unprocessable"),
    ({"method": "DELETE", "body": "{}"}, "request.invalid"),
    ({"method": "DELETE", "if_match": '"11"'}, "precondition.failed"),
])
def test_change_refusals(service, kwargs, expected):
    method = kwargs.pop("method", "PUT")
    kwargs = {"body": DRAFT if method == "PUT" else None, "key": "k1", "if_match": '"10"'} | kwargs
    body = kwargs.pop("body")
    assert problem(send(service, method, f"v1/work-items/{ITEM}/draft", body, **kwargs)) == \
        expected
    assert service.changes.applied == [] and service.changes.drafts == {}


# ---- idempotent replay -----------------------------------------------------------------------

def test_same_key_same_request_replays_the_answer(service):
    path = f"v1/work-items/{ITEM}/draft"
    first = send(service, "PUT", path, DRAFT, key="k1", if_match='"10"')
    again = send(service, "PUT", path, DRAFT, key="k1", if_match='"10"')
    assert (again.status, again.body) == (first.status, first.body)
    assert again.trace_id != first.trace_id
    assert answer(send(service, "GET", path))["draft"]["revision"] == 1
    # The same key on another request: another body, If-Match, route or method.
    for method, route, body, if_match in [("PUT", path, DRAFT | {"reason": "s"}, '"10"'),
                                          ("PUT", path, DRAFT, '"11"'),
                                          ("POST", f"v1/work-items/{ITEM}/claim", {}, '"10"'),
                                          ("DELETE", path, None, '"10"')]:
        reply = send(service, method, route, body, key="k1", if_match=if_match)
        assert problem(reply) == "idempotency.key-reused"
    # Keys belong to their caller.
    assert answer(send(service, "PUT", path, DRAFT, key="k1", if_match='"10"',
                       token=OTHER_TOKEN))["draft"]["author"]["subject"] == "u-2"
    # A replayed change is answered as kept even after the item moved on.
    claim = offered(service, ITEM)["claim"]
    claimed = follow(service, claim, "k2")
    assert follow(service, claim, "k2").body == claimed.body
    assert problem(follow(service, claim, "k3")) == "work-item.not-offered"
    assert service.changes.applied == [("save-draft", ITEM)] * 2 + [("claim", ITEM)]


def test_unavailable_after_applying(service):
    path = f"v1/work-items/{ITEM}/draft"
    service.changes.unavailable_after_applying(times=2, operation="save-draft", retry_after="2")
    for _ in range(2):
        reply = send(service, "PUT", path, DRAFT, key="k1", if_match='"10"')
        assert problem(reply) == "service.unavailable"
        assert reply.header("retry-after") == "2"
    assert answer(send(service, "PUT", path, DRAFT, key="k1",
                       if_match='"10"'))["draft"]["revision"] == 1
    service.changes.unavailable_after_applying(retry_after=None)
    reply = send(service, "DELETE", path, key="k2", if_match='"10"')
    assert problem(reply) == "service.unavailable" and reply.header("retry-after") is None
    assert send(service, "DELETE", path, key="k2", if_match='"10"').status == 204
    assert service.changes.applied == [("save-draft", ITEM), ("delete-draft", ITEM)]


def test_stall_after_applying(service):
    service.changes.stall_after_applying(operation="claim")
    claim = offered(service, ITEM)["claim"]
    with pytest.raises(socket.timeout):
        follow(service, claim, "k1", timeout=0.3)
    assert service.item(ITEM)["state"] == "claimed"  # applied, though never answered
    assert answer(follow(service, claim, "k1"))["item"]["state"] == "claimed"
    assert service.changes.applied == [("claim", ITEM)]


# ---- offered actions -------------------------------------------------------------------------

def test_claim_release_and_decide_through_offered_actions(service):
    assert offered(service, ITEM) == {"claim": {
        "operation": "claim", "href": f"/v1/work-items/{ITEM}/claim", "ifMatch": '"10"'}}
    item = answer(follow(service, offered(service, ITEM)["claim"], "k1"))["item"]
    assert (item["state"], item["holder"], item["revision"]) == ("claimed", CALLER, 11)
    assert [(a["operation"], a["href"].rsplit("/", 1)[1], a["ifMatch"]) for a in
            item["actions"]] == [("release", "release", '"11"'), ("approve", "decisions", '"11"'),
                                 ("reject", "decisions", '"11"')]
    read = read_item(service, ITEM)
    assert read["holder"] == CALLER and read["heldSince"].endswith("Z")
    # Another caller is offered nothing, and refused.
    assert offered(service, ITEM, OTHER_TOKEN) == {}
    assert problem(follow(service, item["actions"][0], "k2", token=OTHER_TOKEN)) == \
        "work-item.not-holder"
    assert problem(send(service, "POST", f"v1/work-items/{ITEM}/claim", {}, key="k2",
                        if_match='"11"', token=OTHER_TOKEN)) == "work-item.already-claimed"

    released = answer(follow(service, offered(service, ITEM)["release"], "k3"))["item"]
    assert (released["state"], released["revision"], "holder" in released) == ("open", 12, False)
    follow(service, offered(service, ITEM)["claim"], "k4")
    actions = offered(service, ITEM)
    decide = {"displayedBinding": BINDING, "operation": "approve", "flaggedFields": []}
    for body, expected in [(decide | {"operation": "escalate"}, "work-item.not-offered"),
                           (decide | {"displayedBinding": BINDING | {"version": "4"}},
                            "work-item.proposal-changed"),
                           (decide | {"flaggedFields": "x"}, "request.unprocessable"),
                           ({"operation": "approve"}, "request.unprocessable")]:
        assert problem(follow(service, actions["approve"], "k5", body)) == expected
    decided = answer(follow(service, actions["approve"], "k5", decide | {"reason": "ok"}))
    attempt, item = decided["attempt"], decided["item"]
    assert {k: attempt[k] for k in ("itemId", "state", "itemRevision", "operation")} == {
        "itemId": ITEM, "state": "completed", "itemRevision": 13, "operation": "approve"}
    assert attempt["receipt"] == {"sourceRevision": "rev-0+1", "resultingState": "approved",
                                  "binding": BINDING, "metadata": {}}
    assert (item["state"], item["revision"], item["actions"]) == ("completed", 14, [])
    assert read_item(service, ITEM)["state"] == "completed"
    client = CaseworkClient(service.base_url, request_timeout_seconds=5)
    history = client.work_item_history(TOKEN, PROFILE, SOURCE_PROFILE, ITEM, {"limit": 100})
    assert [e["kind"] for e in history["value"]["items"]][3:] == [
        "claimed", "released", "claimed", "action-completed"]
    assert [e["itemRevision"] for e in history["value"]["items"]][3:] == [11, 12, 13, 14]


def test_assign_and_delegate(service):
    u2 = service.callers[OTHER_TOKEN]
    u3 = {"issuer": "https://login.example", "subject": "u-3"}
    item = answer(send(service, "POST", f"v1/work-items/{ITEM}/assign",
                       {"assignee": u2, "reason": "cover"}, key="k1", if_match='"10"',
                       source=None))["item"]
    assert (item["holder"], item["state"], item["revision"]) == (u2, "claimed", 11)
    assert item["assignment"] == {"assignedBy": CALLER, "absenceIds": [], "owner": u2}
    assert set(offered(service, ITEM, OTHER_TOKEN)) == {"release", "approve", "reject"}
    item = answer(send(service, "POST", f"v1/work-items/{ITEM}/delegate", {"delegate": u3},
                       key="k2", if_match='"11"', token=OTHER_TOKEN))["item"]
    assert (item["holder"], item["assignment"]["owner"], item["assignment"]["assignedBy"]) == \
        (u3, u2, u2)
    read = read_item(service, ITEM)
    assert read["assignment"] == {"absenceIds": [], "assignedBy": u2, "owner": u2}
    for path, body, if_match, expected in [
            ("assign", {"assignee": u2}, '"11"', "precondition.failed"),
            ("assign", {"delegate": u2}, '"12"', "request.unprocessable"),
            ("delegate", {"delegate": {"issuer": "i"}}, '"12"', "request.unprocessable")]:
        assert problem(send(service, "POST", f"v1/work-items/{ITEM}/{path}", body, key="k3",
                            if_match=if_match)) == expected


# ---- decision recovery -----------------------------------------------------------------------

def claimed_decision(service):
    """Claims item 0 and gives its offered approve action and a fitting decision body."""
    follow(service, offered(service, ITEM)["claim"], "claim-key")
    return offered(service, ITEM)["approve"], {"displayedBinding": BINDING,
                                               "operation": "approve", "flaggedFields": []}


def test_recovery_pending_names_the_attempt_and_recovers_by_identifier(service):
    action, decision = claimed_decision(service)
    service.changes.leave_decisions_uncertain()
    refused = follow(service, action, "d1", decision)
    assert problem(refused) == "work-item.recovery-pending"
    attempt_id = refused.header("tabulon-casework-attempt")
    live = read_item(service, ITEM)["liveAttempt"]
    assert (live["attemptId"], live["state"], live["operation"]) == \
        (attempt_id, "uncertain", "approve")
    assert set(offered(service, ITEM)) == {"release"}
    # Deciding again, under any key, is refused the same way until the attempt is recovered.
    for key in ("d1", "d2"):
        again = follow(service, action, key, decision)
        assert problem(again) == "work-item.recovery-pending"
        assert again.header("tabulon-casework-attempt") == attempt_id
    path = f"v1/work-items/{ITEM}/attempts/{attempt_id}/recover"
    recovered = answer(send(service, "POST", path, {}))
    assert (recovered["attempt"]["attemptId"], recovered["attempt"]["state"]) == \
        (attempt_id, "completed")
    assert "liveAttempt" not in recovered["item"] and recovered["item"]["state"] == "completed"
    assert answer(send(service, "POST", path, {}))["attempt"] == recovered["attempt"]
    assert service.changes.applied == [("claim", ITEM), ("recover", ITEM)]
    for path, kwargs, expected in [
            (f"v1/work-items/{OTHER}/attempts/{attempt_id}/recover", {}, "request.not-found"),
            (f"v1/work-items/{ITEM}/attempts/{OTHER}/recover", {}, "request.not-found"),
            (f"v1/work-items/{ITEM}/attempts/recover", {"key": "other"}, "request.not-found"),
            (f"v1/work-items/{ITEM}/attempts/recover", {}, "request.invalid"),
            (path, {"body": {"x": 1}}, "request.unprocessable")]:
        body = kwargs.pop("body", {})
        assert problem(send(service, "POST", path, body, **kwargs)) == expected


def test_recovery_pending_without_the_header_recovers_by_key(service):
    action, decision = claimed_decision(service)
    service.changes.leave_decisions_uncertain(attempt_header=False)
    refused = follow(service, action, "d1", decision)
    assert problem(refused) == "work-item.recovery-pending"
    assert refused.header("tabulon-casework-attempt") is None
    path = f"v1/work-items/{ITEM}/attempts/recover"
    assert problem(send(service, "POST", path, {}, key="d1", token=OTHER_TOKEN)) == \
        "request.not-found"
    recovered = answer(send(service, "POST", path, {}, key="d1"))
    assert (recovered["attempt"]["state"], recovered["attempt"]["operation"]) == \
        ("completed", "approve")
    assert answer(send(service, "POST", path, {}, key="d1")) == recovered


def test_decision_applied_then_answered_too_late(service):
    action, decision = claimed_decision(service)
    service.changes.stall_after_applying(times=None, operation="decide")
    for _ in range(2):  # the first attempt and its resend are both lost
        with pytest.raises(socket.timeout):
            follow(service, action, "d1", decision, timeout=0.3)
    recovered = answer(send(service, "POST", f"v1/work-items/{ITEM}/attempts/recover", {},
                            key="d1"))
    assert (recovered["attempt"]["state"], recovered["item"]["state"]) == \
        ("completed", "completed")
    assert service.changes.applied == [("claim", ITEM), ("decide", ITEM)]
    service.reset()
    assert answer(follow(service, action, "d1", decision))["attempt"] == recovered["attempt"]
    assert problem(follow(service, action, "d2", decision)) == "work-item.not-offered"
