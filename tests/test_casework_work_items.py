"""CaseworkClient work-item reads against the fake casework service."""

import threading

import pytest

from support.fake_casework import (PROFILE, SOURCE_PROFILE, TOKEN, make_traceparent,
                                   make_work_item, problem_respond, unregistered_problem_respond)
from tabulon_casework_client import CaseworkClient, CaseworkClientError

ITEM = "6ba7b810-9dad-11d1-80b4-00c04fd43000"


@pytest.fixture
def client(fake_casework):
    return CaseworkClient(fake_casework.base_url, request_timeout_seconds=5)


def call(client, method, *args, **kwargs):
    return getattr(client, method)(TOKEN, PROFILE, SOURCE_PROFILE, *args, **kwargs)


def error_of(excinfo):
    error = excinfo.value
    return (error.args[0], error.kind, error.outcome_unknown)


def test_list_page_by_page(client, fake_casework):
    first = call(client, "list_work_items", {"view": "mine"})
    assert list(first) == ["kind", "value", "trace_id"]
    assert first["kind"] == "complete" and len(first["trace_id"]) == 32
    page = first["value"]
    assert list(page) == ["items", "nextCursor", "servedQueues", "status"]
    assert [i["subject"]["id"] for i in page["items"]] == ["APP-0000", "APP-0001"]
    second = call(client, "list_work_items", {"view": "mine", "cursor": page["nextCursor"]})
    assert [i["subject"]["id"] for i in second["value"]["items"]] == ["APP-0002"]
    assert "nextCursor" not in second["value"]
    first_request, second_request = fake_casework.requests
    assert first_request.target == "/v1/work-items?view=mine&sort=due"
    assert second_request.target == "/v1/work-items?view=mine&sort=due&cursor=c2"
    assert first_request.header("authorization") == f"Bearer {TOKEN}"
    assert first_request.header("tabulon-casework-profile") == PROFILE
    assert first_request.header("tabulon-source-profile") == SOURCE_PROFILE
    assert first_request.header("accept") == "application/json"


def test_work_item_written_for_python(client):
    item = call(client, "get_work_item", ITEM.upper())["value"]
    assert list(item) == sorted(item)
    assert item["itemId"] == ITEM
    assert item["firstObservedAt"] == "2026-03-01T07:00:00Z"   # +02:00 moved to UTC
    assert item["updatedAt"] == "2026-03-02T10:30:00.500Z"
    assert item["actions"] == [{"href": f"/v1/work-items/{ITEM}/claim", "ifMatch": '"10"',
                                "operation": "claim"}]
    assert "clockOccurrences" not in item and "holder" not in item
    assert item["binding"] == {"generation": "1", "sourceRevision": "rev-0", "version": "3"}


@pytest.mark.parametrize("query, target", [
    ({"view": "overdue"}, "view=overdue&sort=due"),
    (["mine", "age"], "view=mine&sort=age"),
    ({"view": "mine", "queue": "team a/b", "limit": 25},
     "view=mine&sort=due&queue=team+a%2Fb&limit=25"),
    ({"view": "mine", "sourceId": "s", "subjectKind": "k", "subjectId": "i"},
     "view=mine&sort=due&sourceId=s&subjectKind=k&subjectId=i"),
    ({"view": "mine", "queue": None, "reference": "é" * 512},
     "view=mine&sort=due&reference=" + "%C3%A9" * 512),
])
def test_list_queries(client, fake_casework, query, target):
    call(client, "list_work_items", query)
    assert fake_casework.requests[-1].target == "/v1/work-items?" + target


@pytest.mark.parametrize("query", [
    None, {}, {"view": None}, {"view": "mine", "sort": None}, {"view": "Mine"},
    {"view": "mine", "extra": 1}, ["mine"] * 10, [], {"view": "mine", "limit": 0},
    {"view": "mine", "limit": 101}, {"view": "mine", "limit": -1}, {"view": "mine", "limit": 10.0},
    {"view": "mine", "limit": True}, {"view": "mine", "cursor": ""},
    {"view": "mine", "cursor": "c" * 4097}, {"view": "mine", "sourceId": "s"},
    {"view": "mine", "sourceId": "s", "subjectKind": "k", "subjectId": ""},
    {"view": "mine", "reference": "r", "sourceId": "s", "subjectKind": "k", "subjectId": "i"},
    {"view": "mine", "reference": "é" * 513}, {"view": "mine", "reference": "a\nb"},
    {"view": "mine", "reference": ""}, {"view": "mine", "reference": "a\u0085"},
    {"view": {1, 2}},
])
def test_list_refusals_send_nothing(client, fake_casework, query):
    with pytest.raises(CaseworkClientError) as excinfo:
        call(client, "list_work_items", query)
    assert error_of(excinfo) == ("Duvorozi client arguments are invalid", "invalid-request", False)
    assert fake_casework.requests == []


def test_argument_order_and_types(client, fake_casework):
    with pytest.raises(CaseworkClientError, match="arguments are invalid"):
        client.list_work_items("bad token", PROFILE, SOURCE_PROFILE, {"view": "x"})
    with pytest.raises(CaseworkClientError, match="the UUID is invalid"):
        client.get_work_item("bad token", PROFILE, SOURCE_PROFILE, "x")
    with pytest.raises(CaseworkClientError, match="the UUID is invalid"):
        client.work_item_history("bad token", PROFILE, SOURCE_PROFILE, "x")
    with pytest.raises(CaseworkClientError, match="the bearer token is invalid"):
        client.work_item_clocks("bad token", PROFILE, SOURCE_PROFILE, "x")
    for token in ("", "a" * 8193, "a b"):
        with pytest.raises(CaseworkClientError, match="the bearer token is invalid"):
            client.get_work_item(token, PROFILE, SOURCE_PROFILE, ITEM)
    with pytest.raises(TypeError):
        client.get_work_item(TOKEN, PROFILE, SOURCE_PROFILE, 5)
    with pytest.raises(TypeError):
        client.get_work_item(TOKEN, PROFILE, None, ITEM)
    with pytest.raises(TypeError, match="item_id"):
        client.get_work_item(TOKEN, PROFILE, SOURCE_PROFILE)
    with pytest.raises(TypeError, match="unexpected keyword argument 'extra'"):
        client.get_work_item(TOKEN, PROFILE, SOURCE_PROFILE, ITEM, extra=1)
    with pytest.raises(TypeError):
        client.holdings(TOKEN, 5, SOURCE_PROFILE)
    for profile in ("", "a/b"):
        with pytest.raises(CaseworkClientError, match="arguments are invalid"):
            client.get_work_item(TOKEN, profile, SOURCE_PROFILE, ITEM)
    assert fake_casework.requests == []
    assert client.get_work_item.__text_signature__ == \
        "($self, token, profile, source_profile, item_id)"
    assert client.next_work_item.__text_signature__ == \
        "($self, token, profile, source_profile, query=None)"


def test_next_work_item(client, fake_casework):
    page = call(client, "next_work_item")["value"]
    assert len(page["items"]) == 1
    call(client, "next_work_item", None)
    call(client, "next_work_item", {"queue": "intake", "cursor": "c 1"})
    targets = [r.target for r in fake_casework.requests]
    assert targets == ["/v1/work-items/next", "/v1/work-items/next",
                       "/v1/work-items/next?queue=intake&cursor=c+1"]
    for query in ({"queue": "a b"}, {"queue": "q" * 129}, {"cursor": ""}, {"other": 1}):
        with pytest.raises(CaseworkClientError, match="arguments are invalid"):
            call(client, "next_work_item", query)
    assert len(fake_casework.requests) == 3
    two = make_traceparent()
    fake_casework.override("v1/work-items/next", {
        "status": 200, "headers": [["traceparent", two[1]], ["Content-Type", "application/json"]],
        "body": '{"items": [%s, %s], "status": "complete", "servedQueues": []}' % (
            _json(make_work_item(7)), _json(make_work_item(8)))})
    with pytest.raises(CaseworkClientError) as excinfo:
        call(client, "next_work_item")
    error = excinfo.value
    assert (error.kind, error.protocol_failure, error.status, error.trace_id) == \
        ("protocol", "body", 200, two[0])


def _json(value):
    import json
    return json.dumps(value)


def test_history_and_clocks(client, fake_casework):
    history = call(client, "work_item_history", ITEM, {"limit": 2})["value"]
    assert [e["kind"] for e in history["items"]] == ["observed", "opened"]
    assert "actor" not in history["items"][0] and history["items"][0]["detail"] is None
    assert history["nextCursor"] == "c2"
    rest = call(client, "work_item_history", ITEM, [history["nextCursor"], None])["value"]
    assert [e["kind"] for e in rest["items"]] == ["claimed"] and "nextCursor" not in rest
    call(client, "work_item_history", ITEM, {"cursor": None, "limit": None})
    clocks = call(client, "work_item_clocks", ITEM)["value"]
    assert clocks[0]["nextEffect"] == {"at": "2026-03-14T09:00:00Z", "id": "r1",
                                       "kind": "reminder"}
    assert "upcomingEffects" not in clocks[0] and "anchorAt" not in clocks[0]
    targets = [r.target for r in fake_casework.requests]
    assert targets == [f"/v1/work-items/{ITEM}/history?limit=2",
                       f"/v1/work-items/{ITEM}/history?cursor=c2",
                       f"/v1/work-items/{ITEM}/history",
                       f"/v1/work-items/{ITEM}/clocks"]
    for query in ({"limit": 0}, {"limit": 101}, {"limit": 10.0}, {"cursor": 5}, {"page": 2},
                  [None]):
        with pytest.raises(CaseworkClientError, match="arguments are invalid"):
            call(client, "work_item_history", ITEM, query)
    assert len(fake_casework.requests) == 4


def test_holdings(client, fake_casework):
    page = call(client, "holdings")["value"]
    assert page["items"][0] == {"activeItems": 3, "overdueItems": 1, "queueId": "intake",
                                "principal": {"issuer": "https://login.example",
                                              "subject": "u-1"}}
    assert fake_casework.requests[0].target == "/v1/holdings"


@pytest.mark.parametrize("respond, expected", [
    (problem_respond("work-item.not-visible"),
     ("problem", "work-item.not-visible", 404, None, False)),
    (problem_respond("service.unavailable"), ("problem", "service.unavailable", 503, None, True)),
    ({"status": 200, "headers": [["Content-Type", "application/json"]], "body": "{}"},
     ("protocol", None, 200, "trace-context", True)),
    ({"status": 200, "headers": [["traceparent", make_traceparent()[1]],
                                 ["Content-Type", "application/json; charset=utf-8"]],
      "body": "{}"}, ("protocol", None, 200, "media-type", True)),
    ({"status": 200, "headers": [["traceparent", make_traceparent()[1]],
                                 ["Content-Type", "application/json"]],
      "body": '{"items": [], "status": "complete"}'}, ("protocol", None, 200, "body", True)),
    ({"status": 502, "body": "bad gateway"}, ("protocol", None, 502, "status", True)),
    ({"status": 200, "stall": True}, ("transport", None, None, None, True)),
    # A code that would carry control bytes or an unbounded text into logs is refused; any other
    # text outside the catalogue is taken as it came.
    (unregistered_problem_respond("a\nb", 418), ("protocol", None, 418, "problem", True)),
    (unregistered_problem_respond("\x1b[2J\x1b[31mok", 418),
     ("protocol", None, 418, "problem", True)),
    (unregistered_problem_respond("a\x7f", 418), ("protocol", None, 418, "problem", True)),
    (unregistered_problem_respond("x" * 129, 418), ("protocol", None, 418, "problem", True)),
    (unregistered_problem_respond("x" * 128, 418), ("problem", "x" * 128, 418, None, False)),
    (unregistered_problem_respond("Work-item.superseded", 409),
     ("problem", "Work-item.superseded", 409, None, False)),
    (unregistered_problem_respond("work_item.x ", 418),
     ("problem", "work_item.x ", 418, None, False)),
    (unregistered_problem_respond("", 418), ("problem", "", 418, None, False)),
])
def test_answer_failures(fake_casework, respond, expected):
    client = CaseworkClient(fake_casework.base_url, request_timeout_seconds=0.3)
    fake_casework.override("v1/work-items", respond)
    with pytest.raises(CaseworkClientError) as excinfo:
        call(client, "list_work_items", {"view": "mine"})
    error = excinfo.value
    assert (error.kind, error.code, error.status, error.protocol_failure,
            error.outcome_unknown) == expected
    for name in ("kind", "code", "detail", "status", "trace_id", "original_attempt_id",
                 "validation", "transport_kind", "protocol_failure", "outcome_unknown"):
        assert hasattr(error, name)


def test_validation_and_attempt_details(fake_casework, client):
    fake_casework.override("v1/holdings", problem_respond("request.invalid", headers=[
        ["tabulon-casework-validation-path", "/limit"],
        ["tabulon-casework-validation-reason", "constraint-violated"]]))
    with pytest.raises(CaseworkClientError) as excinfo:
        call(client, "holdings")
    error = excinfo.value
    assert error.validation == {"path": "/limit", "reason": "constraint-violated"}
    assert list(error.validation) == ["path", "reason"]
    assert error.detail == "The Duvorozi request is invalid." == error.args[0]
    attempt = "6ba7b810-9dad-11d1-80b4-00c04fd430c8"
    fake_casework.override(None, problem_respond("work-item.recovery-pending", headers=[
        ["tabulon-casework-attempt", attempt]]))
    with pytest.raises(CaseworkClientError) as excinfo:
        call(client, "get_work_item", ITEM)
    assert excinfo.value.original_attempt_id == attempt
    assert excinfo.value.code == "work-item.recovery-pending"


def test_service_refusals(fake_casework, client):
    with pytest.raises(CaseworkClientError) as excinfo:
        client.get_work_item("other-token", PROFILE, SOURCE_PROFILE, ITEM)
    assert (excinfo.value.code, excinfo.value.status) == ("authentication.refused", 401)
    with pytest.raises(CaseworkClientError) as excinfo:
        call(client, "get_work_item", "00000000-0000-0000-0000-000000000000")
    assert excinfo.value.code == "work-item.not-visible"


def test_refused_connection():
    from support.fake_server import FakeServer
    with FakeServer() as server:
        url = server.base_url + "/"
    client = CaseworkClient(url)
    with pytest.raises(CaseworkClientError) as excinfo:
        call(client, "holdings")
    assert (excinfo.value.kind, excinfo.value.transport_kind, excinfo.value.outcome_unknown) == \
        ("transport", "connect", False)


def test_tls(fake_tls_casework):
    client = CaseworkClient(fake_tls_casework.base_url,
                            trusted_root_certificates=fake_tls_casework.ca_pem)
    assert call(client, "get_work_item", ITEM)["value"]["itemId"] == ITEM
    assert fake_tls_casework.requests[0].tls


def test_two_threads_share_one_client(client, fake_casework):
    results, errors = [], []

    def work():
        try:
            for _ in range(10):
                results.append(call(client, "get_work_item", ITEM)["value"]["itemId"])
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=work) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == [] and results == [ITEM] * 20


def test_every_read_on_a_kept_connection_closed_is_resent(client, fake_casework):
    # One thread, so every call takes the same pooled lane; the service closes each kept
    # connection at its second request, before answering: libcurl sends the read again on a new
    # connection each time, however many resends the lane's requests made before.
    call(client, "get_work_item", ITEM)
    for number in range(1, 21):
        before = len(fake_casework.requests)
        fake_casework.override(None, {"status": 200, "close_after_bytes": 0}, times=1)
        assert call(client, "get_work_item", ITEM)["value"]["itemId"] == ITEM, number
        first, again = fake_casework.requests[before:]
        assert first.connection == fake_casework.requests[before - 1].connection
        assert again.connection > first.connection
        assert (again.method, again.target, again.headers, again.body) == \
            (first.method, first.target, first.headers, first.body)


def _answer(body):
    return {"status": 200, "headers": [["traceparent", make_traceparent()[1]],
                                       ["Content-Type", "application/json"]], "body": body}


def test_repeated_member_names(client, fake_casework):
    item = _json(make_work_item(0))
    # A member of a declared document given twice, at the top or nested: the answer's body fails.
    for body in ('{"items": [], "status": "complete", "servedQueues": [], "items": []}',
                 '{"items": [%s], "status": "complete", "servedQueues": []}'
                 % item.replace('"subject": {', '"subject": {"kind": "k", ', 1)):
        fake_casework.override("v1/work-items", _answer(body), times=1)
        with pytest.raises(CaseworkClientError) as excinfo:
            call(client, "list_work_items", {"view": "mine"})
        assert (excinfo.value.kind, excinfo.value.protocol_failure) == ("protocol", "body")
    # A history entry's detail is taken whole: a name given twice in it keeps the later value.
    entry = ('{"eventId": "%s", "itemId": "%s", "itemRevision": 1, "kind": "opened", '
             '"occurredAt": "2026-01-01T00:00:00Z", "profileId": "p", '
             '"detail": {"n": 1, "m": {"k": 1, "k": [2]}, "n": "later"}}' % (ITEM, ITEM))
    fake_casework.override(f"v1/work-items/{ITEM}/history",
                           _answer('{"items": [%s], "status": "complete"}' % entry))
    detail = call(client, "work_item_history", ITEM)["value"]["items"][0]["detail"]
    assert detail == {"m": {"k": [2]}, "n": "later"}
    assert list(detail) == ["m", "n"]


def _padded(respond, size, chunked):
    body = respond["body"]
    return dict(respond, body=body + " " * (size - len(body)), chunked=chunked)


@pytest.mark.parametrize("max_response_bytes", [100, 2 ** 24])
@pytest.mark.parametrize("chunked", [False, True], ids=["declared length", "chunked"])
def test_problem_body_has_its_own_bound(fake_casework, max_response_bytes, chunked):
    # A problem document is read within 8192 bytes, whatever bounds a success body.
    client = CaseworkClient(fake_casework.base_url, request_timeout_seconds=5,
                            max_response_bytes=max_response_bytes)
    problem = problem_respond("work-item.not-visible")
    for size, expected in ((8192, ("problem", "work-item.not-visible", None)),
                           (8193, ("transport", None, "response-too-large"))):
        fake_casework.override(None, _padded(problem, size, chunked), times=1)
        with pytest.raises(CaseworkClientError) as excinfo:
            call(client, "get_work_item", ITEM)
        error = excinfo.value
        assert (error.kind, error.code, error.transport_kind) == expected, size


@pytest.mark.parametrize("chunked", [False, True], ids=["declared length", "chunked"])
def test_success_body_keeps_the_client_bound(fake_casework, chunked):
    trace_id, traceparent = make_traceparent()
    body = '{"items": [], "status": "complete"}'
    answer = {"status": 200, "headers": [["traceparent", traceparent],
                                         ["Content-Type", "application/json"]]}
    client = CaseworkClient(fake_casework.base_url, request_timeout_seconds=5,
                            max_response_bytes=100)
    fake_casework.override(None, _padded(dict(answer, body=body), 100, chunked), times=1)
    assert call(client, "holdings")["trace_id"] == trace_id
    fake_casework.override(None, _padded(dict(answer, body=body), 101, chunked), times=1)
    with pytest.raises(CaseworkClientError) as excinfo:
        call(client, "holdings")
    assert (excinfo.value.kind, excinfo.value.transport_kind) == \
        ("transport", "response-too-large")
