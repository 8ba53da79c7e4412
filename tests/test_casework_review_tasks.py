"""CaseworkClient review-task reads against the fake casework service: the queue listing, one
task, the caller's own decisions and the supervisory listing."""

import json

import pytest

from support.fake_casework import CALLER, PROFILE, SOURCE_PROFILE, TOKEN, make_traceparent
from support.fake_casework_review_tasks import (QUEUE, REQUEST_ID, cursor_of, held,
                                                make_receipt, make_review_task, task_id)
from tabulon_casework_client import CaseworkClient, CaseworkClientError

ARGUMENTS_INVALID = ("Duvorozi client arguments are invalid", "invalid-request")
TOKEN_INVALID = ("the bearer token is invalid", "invalid-request")
BASE = "/v1/review-tasks"
UPPER_ID = "{" + task_id(0).upper() + "}"


@pytest.fixture
def client(fake_casework):
    return CaseworkClient(fake_casework.base_url, request_timeout_seconds=5)


@pytest.fixture
def desk(fake_casework):
    return fake_casework.review_desk


def refusal(excinfo):
    return excinfo.value.args[0], excinfo.value.kind


def answer(body, status=200, media_type="application/json"):
    return {"status": status, "body": body,
            "headers": [["traceparent", make_traceparent()[1]], ["Content-Type", media_type]]}


def body_refused(call):
    with pytest.raises(CaseworkClientError) as excinfo:
        call()
    error = excinfo.value
    assert (error.kind, error.status, error.protocol_failure) == ("protocol", 200, "body")
    assert len(error.trace_id) == 32
    return error


# ---- the queue listing and the task read ---------------------------------------------------

def test_review_tasks_page_by_page(client, fake_casework, desk):
    ids = desk.add_tasks(3)
    first = client.review_tasks(TOKEN, PROFILE)
    assert list(first) == ["kind", "value", "trace_id"] and len(first["trace_id"]) == 32
    page = first["value"]
    assert list(page) == ["items", "nextCursor", "status"]
    assert [t["taskId"] for t in page["items"]] == ids[:2]
    assert page["items"][0] == {
        "eligibleProfiles": [PROFILE, "supervisor"], "queue": QUEUE, "requestId": REQUEST_ID,
        "revision": 4, "stageId": "stage-0", "stageIndex": 0, "state": "open",
        "taskId": ids[0]}
    assert list(page["items"][1]) == ["eligibleProfiles", "queue", "requestId", "revision",
                                      "stageId", "stageIndex", "state", "taskId"]
    rest = client.review_tasks(TOKEN, PROFILE, {"cursor": page["nextCursor"]})["value"]
    assert [t["taskId"] for t in rest["items"]] == ids[2:] and list(rest) == ["items", "status"]
    first_request, second_request = fake_casework.requests
    assert first_request.target == BASE
    assert second_request.target == f"{BASE}?cursor={cursor_of(2)}"
    for request in fake_casework.requests:
        assert request.method == "GET"
        assert request.header("authorization") == f"Bearer {TOKEN}"
        assert request.header("tabulon-casework-profile") == PROFILE
        assert request.header("accept") == "application/json"
        assert request.header("tabulon-source-profile") is None
    assert client.review_tasks.__text_signature__ == \
        "($self, token, profile, query=None, source_profile=None)"


@pytest.mark.parametrize("query, target", [
    (None, BASE),
    ({}, BASE),
    ({"queue": None, "limit": None}, BASE),
    ({"limit": 5, "ownership": "unclaimed"}, f"{BASE}?ownership=unclaimed&limit=5"),
    ({"limit": 100, "cursor": UPPER_ID, "ownership": "assigned-to-me", "queue": QUEUE},
     f"{BASE}?queue=intake%3Amain&ownership=assigned-to-me&cursor={task_id(0)}&limit=100"),
    ({"queue": "Q" * 128}, f"{BASE}?queue={'Q' * 128}"),
])
def test_review_tasks_queries(client, fake_casework, query, target):
    client.review_tasks(TOKEN, PROFILE, query, source_profile=SOURCE_PROFILE)
    (request,) = fake_casework.requests
    assert request.target == target
    assert request.header("tabulon-source-profile") == SOURCE_PROFILE


def test_review_tasks_filters(client, desk):
    other = {"issuer": "https://login.example", "subject": "u-9"}
    desk.add_tasks(1)
    desk.add_task(make_review_task(1, state=held(CALLER)))
    desk.add_task(make_review_task(2, state=held(other), queue="appeals"))
    listing = lambda query: [t["taskId"] for t in
                             client.review_tasks(TOKEN, PROFILE, query)["value"]["items"]]
    assert listing({"ownership": "unclaimed"}) == [task_id(0)]
    assert listing({"ownership": "assigned-to-me"}) == [task_id(1)]
    assert listing({"queue": "appeals", "limit": 5}) == [task_id(2)]
    held_task = client.review_tasks(TOKEN, PROFILE, {"ownership": "assigned-to-me"})
    assert held_task["value"]["items"][0]["state"] == {"held": {"holder": CALLER}}


@pytest.mark.parametrize("query, expected", [
    ({"queue": ""}, ARGUMENTS_INVALID),
    ({"queue": "Q" * 129}, ARGUMENTS_INVALID),
    ({"queue": "a b"}, ARGUMENTS_INVALID),
    ({"queue": "a/b"}, ARGUMENTS_INVALID),
    ({"queue": "a/b", "limit": 0}, ARGUMENTS_INVALID),  # the queue before the limit
    ({"limit": 0}, ARGUMENTS_INVALID),
    ({"limit": 101}, ARGUMENTS_INVALID),
    ({"limit": True}, ARGUMENTS_INVALID),
    ({"limit": 1.0}, ARGUMENTS_INVALID),
    ({"limit": -1}, ARGUMENTS_INVALID),
    ({"limit": "10"}, ARGUMENTS_INVALID),
    ({"Queue": "q"}, ARGUMENTS_INVALID),
    ({"ownership": "Unclaimed"}, ARGUMENTS_INVALID),
    ({"cursor": "c1"}, ARGUMENTS_INVALID),
    ("queue", ARGUMENTS_INVALID),
    (5, ARGUMENTS_INVALID),
    (["q", 1], ARGUMENTS_INVALID),
])
def test_review_tasks_refusals_send_nothing(client, fake_casework, query, expected):
    with pytest.raises(CaseworkClientError) as excinfo:
        client.review_tasks(TOKEN, PROFILE, query)
    assert refusal(excinfo) == expected
    assert excinfo.value.outcome_unknown is False
    assert fake_casework.requests == []


def test_argument_order_and_types(client, fake_casework):
    # The token is checked before the query and the task identifier.
    with pytest.raises(CaseworkClientError) as excinfo:
        client.review_tasks("bad token", PROFILE, {"limit": True})
    assert refusal(excinfo) == TOKEN_INVALID
    with pytest.raises(CaseworkClientError) as excinfo:
        client.review_task("bad token", PROFILE, "no uuid")
    assert refusal(excinfo) == TOKEN_INVALID
    with pytest.raises(CaseworkClientError) as excinfo:
        client.review_task(TOKEN, PROFILE, "no uuid")
    assert refusal(excinfo) == ("the UUID is invalid", "invalid-request")
    for call in (lambda: client.review_tasks(TOKEN, "bad profile"),
                 lambda: client.review_task(TOKEN, PROFILE, task_id(0), source_profile="a b")):
        with pytest.raises(CaseworkClientError) as excinfo:
            call()
        assert refusal(excinfo) == ARGUMENTS_INVALID
    for call in (lambda: client.review_tasks(TOKEN, 1),
                 lambda: client.review_task(TOKEN, PROFILE, 1),
                 lambda: client.own_review_decisions(TOKEN, PROFILE, None, 1),
                 lambda: client.supervisory_review_tasks(TOKEN)):
        with pytest.raises(TypeError):
            call()
    assert fake_casework.requests == []


def test_review_task(client, fake_casework, desk):
    (open_id,) = desk.add_tasks(1)
    task = client.review_task(TOKEN, PROFILE, open_id.upper().replace("-", ""))
    assert task["value"]["taskId"] == open_id and task["value"]["state"] == "open"
    assert fake_casework.requests[0].target == f"{BASE}/{open_id}"
    assert client.review_task.__text_signature__ == \
        "($self, token, profile, task_id, source_profile=None)"
    # Decided by the caller: the receipt, its date-time written in UTC.
    decided = desk.add_task(make_review_task(1))
    desk.decide(decided, CALLER, make_receipt("reject", "2026-03-02T12:00:00.000500+02:00"))
    value = client.review_task(TOKEN, PROFILE, decided["taskId"])["value"]
    assert list(value) == ["decidedByCaller", "decisionReceipt", "eligibleProfiles", "queue",
                           "requestId", "revision", "stageId", "stageIndex", "state", "taskId"]
    assert value["decidedByCaller"] is True and value["state"] == "decided"
    assert value["decisionReceipt"] == {
        "decidedAt": "2026-03-02T10:00:00.000500Z", "decision": "reject",
        "outcome": "needs-more", "outcomeLabel": "Needs more information",
        "policy": {"digest": "sha256:" + "ab" * 32, "id": "intake-review",
                   "version": "2026.3"}}
    # Decided by someone else: no receipt.
    other = desk.add_task(make_review_task(2))
    desk.decide(other, {"issuer": "https://login.example", "subject": "u-9"}, make_receipt())
    value = client.review_task(TOKEN, PROFILE, other["taskId"])["value"]
    assert value["decidedByCaller"] is False and "decisionReceipt" not in value
    with pytest.raises(CaseworkClientError) as excinfo:
        client.review_task(TOKEN, PROFILE, task_id(50))
    assert (excinfo.value.kind, excinfo.value.status) == ("problem", 404)


def test_leap_second_is_held(client, desk):
    task = desk.add_task(make_review_task(0))
    desk.decide(task, CALLER, make_receipt("approve", "2016-12-31T23:59:60.5Z"))
    value = client.review_task(TOKEN, PROFILE, task["taskId"])["value"]
    assert value["decisionReceipt"]["decidedAt"] == "2016-12-31T23:59:60.500Z"


# ---- own decisions and the supervisory listing ---------------------------------------------

def test_own_review_decisions(client, fake_casework, desk):
    decisions = desk.add_decisions(3)
    page = client.own_review_decisions(TOKEN, PROFILE, {"limit": 2})["value"]
    assert list(page) == ["items", "nextCursor", "status"]
    first = page["items"][0]
    assert list(first) == ["decisionReceipt", "queue", "requestId", "requesterReference",
                           "taskId"]
    assert first["decisionReceipt"]["decidedAt"] == "2026-03-10T23:59:59Z"
    assert [d["taskId"] for d in page["items"]] == [d["taskId"] for d in decisions[:2]]
    rest = client.own_review_decisions(TOKEN, PROFILE, {"cursor": page["nextCursor"],
                                                        "queue": QUEUE})["value"]
    assert len(rest["items"]) == 1 and "nextCursor" not in rest
    assert [r.target for r in fake_casework.requests] == [
        f"{BASE}/own-decisions?limit=2",
        f"{BASE}/own-decisions?queue=intake%3Amain&cursor={cursor_of(2)}"]
    assert client.own_review_decisions.__text_signature__ == \
        "($self, token, profile, query=None, source_profile=None)"
    for query in ({"requestId": REQUEST_ID}, {"limit": 0}, {"queue": "a b"}):
        with pytest.raises(CaseworkClientError) as excinfo:
            client.own_review_decisions(TOKEN, PROFILE, query)
        assert refusal(excinfo) == ARGUMENTS_INVALID
    assert len(fake_casework.requests) == 2


def test_supervisory_review_tasks(client, fake_casework, desk):
    desk.add_tasks(1)
    desk.add_task(make_review_task(1, state=held(CALLER)))
    page = client.supervisory_review_tasks(
        TOKEN, PROFILE, {"queue": QUEUE, "requestId": REQUEST_ID.upper(), "cursor": UPPER_ID,
                         "limit": 100}, SOURCE_PROFILE)
    request = fake_casework.requests[0]
    assert request.target == (f"{BASE}/supervision?queue=intake%3Amain&requestId={REQUEST_ID}"
                              f"&cursor={task_id(0)}&limit=100")
    assert request.header("tabulon-source-profile") == SOURCE_PROFILE
    fake_casework.clear_requests()
    value = client.supervisory_review_tasks(TOKEN, PROFILE)["value"]
    assert fake_casework.requests[0].target == f"{BASE}/supervision"
    assert value["items"][1] == {"queue": QUEUE, "requestId": REQUEST_ID, "revision": 5,
                                 "state": "held", "taskId": task_id(1)}
    assert page["value"]["items"] == []  # the cursor's offset is past both tasks
    fake_casework.override(f"v1/review-tasks/supervision", answer(json.dumps({
        "items": [{"taskId": task_id(0), "requestId": REQUEST_ID, "queue": "elsewhere",
                   "revision": -1, "state": "decided", "accountabilityEventId": task_id(7)}],
        "nextCursor": None, "status": "budget-exhausted"})))
    assert client.supervisory_review_tasks(TOKEN, PROFILE, {"requestId": REQUEST_ID})["value"] \
        == {"items": [{"accountabilityEventId": task_id(7), "queue": "elsewhere",
                       "requestId": REQUEST_ID, "revision": -1, "state": "decided",
                       "taskId": task_id(0)}], "status": "budget-exhausted"}
    for query in ({"request_id": REQUEST_ID}, {"requestId": "r1"}, {"limit": 101}):
        with pytest.raises(CaseworkClientError) as excinfo:
            client.supervisory_review_tasks(TOKEN, PROFILE, query)
        assert refusal(excinfo) == ARGUMENTS_INVALID


@pytest.mark.parametrize("method, extra, target", [
    ("review_tasks", (), BASE),
    ("review_task", (task_id(0),), f"{BASE}/{task_id(0)}"),
    ("own_review_decisions", (), f"{BASE}/own-decisions"),
    ("supervisory_review_tasks", (), f"{BASE}/supervision"),
])
@pytest.mark.parametrize("source_profile", [None, SOURCE_PROFILE])
def test_request_line_and_headers(client, fake_casework, desk, method, extra, target,
                                  source_profile):
    desk.add_tasks(1)
    getattr(client, method)(TOKEN, PROFILE, *extra, source_profile=source_profile)
    (request,) = fake_casework.requests
    assert (request.method, request.target) == ("GET", target)
    assert request.header("authorization") == f"Bearer {TOKEN}"
    assert request.header("tabulon-casework-profile") == PROFILE
    assert request.header("accept") == "application/json"
    assert request.header("tabulon-source-profile") == source_profile
    assert request.header("idempotency-key") is None and request.header("if-match") is None
    assert not request.body


# ---- answers that disagree with the request ------------------------------------------------

@pytest.mark.parametrize("misbehave, method, query", [
    ("decided", "review_tasks", None),
    ("not-eligible", "review_tasks", None),
    ("other-queue", "review_tasks", {"queue": QUEUE}),
    ("too-many", "review_tasks", {"limit": 2}),
    ("other-task", "review_task", None),
    ("unordered", "own_review_decisions", None),
    ("other-queue", "own_review_decisions", {"queue": QUEUE}),
    ("too-many", "own_review_decisions", {"limit": 1}),
    ("other-queue", "supervisory_review_tasks", {"queue": QUEUE}),
    ("other-request", "supervisory_review_tasks", {"requestId": REQUEST_ID}),
    ("too-many", "supervisory_review_tasks", {"limit": 2}),
])
def test_disagreeing_answers_are_refused(client, fake_casework, desk, misbehave, method, query):
    ids = desk.add_tasks(3)
    desk.add_decisions(3)
    call = getattr(client, method)
    args = (ids[0],) if method == "review_task" else (query,)
    call(TOKEN, PROFILE, *args)  # the same request agrees while the fake behaves
    desk.misbehave = misbehave
    body_refused(lambda: call(TOKEN, PROFILE, *args))
    assert len(fake_casework.requests) == 2


def test_listing_ownership_agreement(client, fake_casework, desk):
    held_task = make_review_task(0, state=held(CALLER))
    open_page = {"items": [make_review_task(1)], "status": "complete"}
    held_page = {"items": [held_task], "status": "complete"}
    fake_casework.override(BASE[1:], answer(json.dumps(held_page)), times=1)
    body_refused(lambda: client.review_tasks(TOKEN, PROFILE, {"ownership": "unclaimed"}))
    fake_casework.override(BASE[1:], answer(json.dumps(open_page)), times=1)
    body_refused(lambda: client.review_tasks(TOKEN, PROFILE, {"ownership": "assigned-to-me"}))
    both = {"items": open_page["items"] + held_page["items"], "status": "complete"}
    fake_casework.override(BASE[1:], answer(json.dumps(both)), times=1)
    assert len(client.review_tasks(TOKEN, PROFILE)["value"]["items"]) == 2


def test_hundred_and_one_items_without_a_limit(client, fake_casework):
    page = {"items": [make_review_task(i) for i in range(100)], "status": "complete"}
    fake_casework.override(BASE[1:], answer(json.dumps(page)), times=1)
    assert len(client.review_tasks(TOKEN, PROFILE)["value"]["items"]) == 100
    page["items"].append(make_review_task(100))
    fake_casework.override(BASE[1:], answer(json.dumps(page)), times=1)
    body_refused(lambda: client.review_tasks(TOKEN, PROFILE))


def test_single_task_decision_members(client, fake_casework, desk):
    task = make_review_task(0)
    path = f"v1/review-tasks/{task['taskId']}"
    for extra in ({"state": "open", "decidedByCaller": False},
                  {"state": "decided"},
                  {"state": "decided", "decidedByCaller": True},
                  {"state": "decided", "decidedByCaller": False,
                   "decisionReceipt": make_receipt()},
                  {"state": "decided", "decidedByCaller": True,
                   "decisionReceipt": dict(make_receipt(), outcome="x")}):
        fake_casework.override(path, answer(json.dumps(dict(task, **extra))), times=1)
        body_refused(lambda: client.review_task(TOKEN, PROFILE, task["taskId"]))


# ---- the answer rule, once on one read -----------------------------------------------------

VALID_TASK = json.dumps(make_review_task(0))


@pytest.mark.parametrize("respond, expected", [
    (answer(VALID_TASK, status=201), ("protocol", 201, "status")),
    (answer(VALID_TASK, media_type="application/json; charset=utf-8"),
     ("protocol", 200, "media-type")),
    ({"status": 200, "headers": [["Content-Type", "application/json"]], "body": VALID_TASK},
     ("protocol", 200, "trace-context")),
    (answer(VALID_TASK + " x"), ("protocol", 200, "body")),
    (answer(VALID_TASK[:-1] + ', "taskId": "' + task_id(0) + '"}'), ("protocol", 200, "body")),
    (answer(VALID_TASK[:-1] + ', "extra": 1}'), ("protocol", 200, "body")),
    (answer(VALID_TASK.replace('"open"', '"held"')), ("protocol", 200, "body")),
    (answer(VALID_TASK.replace('"stageIndex": 0', '"stageIndex": 65536')),
     ("protocol", 200, "body")),
    (answer(json.dumps([task_id(0)])), ("protocol", 200, "body")),
])
def test_answer_failures(client, fake_casework, respond, expected):
    fake_casework.override(f"v1/review-tasks/{task_id(0)}", respond)
    with pytest.raises(CaseworkClientError) as excinfo:
        client.review_task(TOKEN, PROFILE, task_id(0))
    error = excinfo.value
    assert (error.kind, error.status, error.protocol_failure) == expected
    assert (error.trace_id is None) == (expected[2] == "trace-context")
    assert len(fake_casework.requests) == 1


def test_answers_as_received(client, fake_casework):
    fake_casework.override(f"v1/review-tasks/{task_id(0)}", answer(
        VALID_TASK.replace('"open"', '{"held": {"since": 1, "holder": {"subject": "s",'
                                     ' "issuer": "i"}}}') + " \n"))
    value = client.review_task(TOKEN, PROFILE, task_id(0))["value"]
    assert value["state"] == {"held": {"holder": {"issuer": "i", "subject": "s"}}}


def test_unwritable_decided_at_is_the_local_failure(client, desk):
    task = desk.add_task(make_review_task(0))
    desk.decide(task, CALLER, make_receipt("approve", "9999-12-31T23:30:00-01:00"))
    with pytest.raises(CaseworkClientError) as excinfo:
        client.review_task(TOKEN, PROFILE, task["taskId"])
    error = excinfo.value
    assert (error.args[0], error.kind, error.outcome_unknown, error.protocol_failure) == \
        ("Tabulon Duvorozi client failed", "protocol", True, None)
    assert len(error.trace_id) == 32
