"""CaseworkClient holiday-set revisions, clock recomputes and caseload moves against the fake
casework service: what is sent, the order of the checks, the answers as read, and the resending
of a change whose outcome is unknown."""

import json

import pytest

from support.fake_casework import PROFILE, SOURCE_PROFILE, TOKEN, make_traceparent, \
    problem_respond
from support.fake_casework import answer_respond as answer
from tabulon_casework_client import CaseworkClient, CaseworkClientError

ARGUMENTS_INVALID = "Duvorozi client arguments are invalid"
BAD_TOKEN = "a b"
DOCUMENT = {"holidaySet": "se", "revision": 8, "dates": ["2026-12-26", "2026-01-01", "2026-01-01"]}
HOLIDAY_BODY = (b'{"document":{"holidaySet":"se","revision":8,'
                b'"dates":["2026-12-26","2026-01-01","2026-01-01"]}}')
RECOMPUTE = {"clockId": "decision-due", "holidaySet": "se", "holidayRevision": 8}
PERSON = {"issuer": "https://login.example", "subject": "u-1"}
OTHER = {"issuer": "https://login.example", "subject": "u-2"}
MOVEMENT = {"from": PERSON, "to": OTHER, "reason": "leave"}
UNAVAILABLE = problem_respond("service.unavailable", headers=[["Retry-After", "0"]])
ITEM = "6ba7b810-9dad-11d1-80b4-00c04fd43000"


@pytest.fixture
def client(fake_casework):
    return CaseworkClient(fake_casework.base_url, request_timeout_seconds=5)


def create(client, request=None, key="k1", token=TOKEN):
    return client.create_holiday_revision(token, PROFILE, key,
                                          {"document": DOCUMENT} if request is None else request)


def invalid(excinfo, message=ARGUMENTS_INVALID):
    error = excinfo.value
    return (error.args[0], error.kind, error.outcome_unknown, error.status) == \
        (message, "invalid-request", False, None)


# ---- holiday sets -------------------------------------------------------------------------

def test_create_and_read_a_revision(client, fake_casework):
    created = create(client)
    assert list(created) == ["kind", "value", "trace_id"] and created["kind"] == "complete"
    assert created["value"] == DOCUMENT and list(created["value"]) == ["dates", "holidaySet",
                                                                       "revision"]
    assert client.holiday_revision(TOKEN, PROFILE, "se", 8)["value"] == DOCUMENT
    post, get = fake_casework.requests
    assert (post.method, post.target, post.body) == ("POST", "/v1/directory/holidays",
                                                     HOLIDAY_BODY)
    assert post.header("idempotency-key") == "k1" and post.header("if-match") is None
    assert (get.method, get.target) == ("GET", "/v1/directory/holidays/se/revisions/8")
    assert get.header("idempotency-key") is None
    for request in (post, get):
        assert request.header("tabulon-source-profile") is None


@pytest.mark.parametrize("holiday_set, revision, target", [
    ("se", 0, "/v1/directory/holidays/se/revisions/0"),
    ("se", 2 ** 64 - 1, "/v1/directory/holidays/se/revisions/18446744073709551615"),
    ("a/b", True, "/v1/directory/holidays/a%2Fb/revisions/1"),
])
def test_read_targets(client, fake_casework, holiday_set, revision, target):
    fake_casework.holiday_desk.holidays[(holiday_set, int(revision))] = DOCUMENT
    assert client.holiday_revision(TOKEN, PROFILE, holiday_set, revision)["value"] == DOCUMENT
    assert fake_casework.requests[0].target == target


def test_read_refusals(client, fake_casework):
    for revision in (-1, 2 ** 64):
        with pytest.raises(OverflowError):
            client.holiday_revision(BAD_TOKEN, PROFILE, "se", revision)
    for revision in (1.0, None, "1"):
        with pytest.raises(TypeError, match="^argument 'revision': "):
            client.holiday_revision(TOKEN, PROFILE, "se", revision)
    for holiday_set in ("", ".", "..", "a\tb", "a\nb"):
        with pytest.raises(CaseworkClientError) as excinfo:
            client.holiday_revision(TOKEN, PROFILE, holiday_set, 1)
        assert invalid(excinfo)
    with pytest.raises(CaseworkClientError) as excinfo:
        client.holiday_revision(BAD_TOKEN, PROFILE, ".", 1)
    assert invalid(excinfo, "the bearer token is invalid")
    assert fake_casework.requests == []


@pytest.mark.parametrize("request_", [
    None, DOCUMENT, {"document": DOCUMENT, "note": 1}, {"document": DOCUMENT | {"x": 1}},
    {"document": DOCUMENT | {"revision": 2.0}}, {"document": DOCUMENT | {"revision": -1}},
    {"document": DOCUMENT | {"revision": True}}, {"document": DOCUMENT | {"revision": 2 ** 63}},
    {"document": DOCUMENT | {"dates": [1]}}, {"document": ["se", 8, []]}, [DOCUMENT],
])
def test_holiday_documents_refused(client, fake_casework, request_):
    with pytest.raises(CaseworkClientError) as excinfo:
        create(client, request_ or {"document": None}, key="k" * 129, token=BAD_TOKEN)
    assert invalid(excinfo)
    assert fake_casework.requests == []


def test_holiday_checks_in_order(client, fake_casework):
    with pytest.raises(CaseworkClientError) as excinfo:
        create(client, key="k" * 129, token=BAD_TOKEN)
    assert invalid(excinfo, "the bearer token is invalid")
    for key in ("k" * 129, "", "a b"):
        with pytest.raises(CaseworkClientError) as excinfo:
            create(client, key=key)
        assert invalid(excinfo)
    assert fake_casework.requests == []
    create(client, {"document": DOCUMENT | {"dates": []}}, key="~" * 128)
    assert fake_casework.requests[0].header("idempotency-key") == "~" * 128


def test_holiday_resend_and_replay(client, fake_casework):
    fake_casework.override("v1/directory/holidays", UNAVAILABLE, times=1)
    assert create(client)["value"] == DOCUMENT
    first, again = fake_casework.requests
    assert (again.headers, again.body) == (first.headers, first.body)
    assert create(client)["value"] == DOCUMENT  # the same key replays the kept answer
    with pytest.raises(CaseworkClientError) as excinfo:
        create(client, key="k2")
    assert excinfo.value.code == "idempotency.key-reused"


@pytest.mark.parametrize("call, respond, expected", [
    ("create", answer(json.dumps(DOCUMENT), status=200), ("protocol", 200, "status")),
    ("read", answer(json.dumps(DOCUMENT), status=201), ("protocol", 201, "status")),
    ("read", answer(json.dumps(DOCUMENT), media_type="application/json; charset=utf-8"),
     ("protocol", 200, "media-type")),
    ("read", answer(json.dumps(DOCUMENT | {"revision": -1})), ("protocol", 200, "body")),
    ("read", answer(json.dumps(DOCUMENT | {"revision": 1.5})), ("protocol", 200, "body")),
    ("read", answer(json.dumps(DOCUMENT) + "x"), ("protocol", 200, "body")),
])
def test_holiday_answer_failures(client, fake_casework, call, respond, expected):
    fake_casework.override(None, respond)
    with pytest.raises(CaseworkClientError) as excinfo:
        create(client) if call == "create" else client.holiday_revision(TOKEN, PROFILE, "se", 8)
    error = excinfo.value
    assert (error.kind, error.status, error.protocol_failure) == expected


# ---- clock recomputes ----------------------------------------------------------------------

@pytest.fixture
def holidays(fake_casework):  # three items, one running clock each
    fake_casework.holiday_desk.holidays[("se", 8)] = DOCUMENT
    return fake_casework


def test_preview_and_apply(client, holidays):
    preview = client.preview_clock_recompute(TOKEN, PROFILE, RECOMPUTE)["value"]
    assert list(preview) == ["changes", "clockId", "expiresAt", "holidayRevision", "holidaySet",
                             "previewId"]
    assert len(preview["changes"]) == 3 and preview["expiresAt"].endswith("Z")
    assert list(preview["changes"][0]) == ["clockOccurrenceId", "expectedCalculationGeneration",
                                           "itemId", "oldDueAt", "proposedDueAt"]
    braced = "{" + preview["previewId"].upper() + "}"
    applied = client.apply_clock_recompute(TOKEN, PROFILE, "k1", {"previewId": braced})["value"]
    assert applied == {"appliedOccurrences": [c["clockOccurrenceId"] for c in preview["changes"]],
                       "previewId": preview["previewId"]}
    post, apply = holidays.requests
    assert (post.target, post.body) == ("/v1/directory/clocks/recompute/preview",
                                        b'{"clockId":"decision-due","holidaySet":"se",'
                                        b'"holidayRevision":8}')
    assert post.header("idempotency-key") is None
    assert (apply.target, apply.body) == ("/v1/directory/clocks/recompute/apply",
                                          b'{"previewId":"%s"}' % preview["previewId"].encode())
    assert apply.header("idempotency-key") == "k1" and apply.header("if-match") is None


def test_expired_preview_is_sent_once(client, holidays):
    preview = client.preview_clock_recompute(TOKEN, PROFILE, RECOMPUTE)["value"]
    holidays.holiday_desk.expire_previews()
    holidays.clear_requests()
    with pytest.raises(CaseworkClientError) as excinfo:
        client.apply_clock_recompute(TOKEN, PROFILE, "k1", {"previewId": preview["previewId"]})
    error = excinfo.value
    assert (error.kind, error.code, error.status, error.outcome_unknown) == \
        ("problem", "clock.recompute-preview-expired", 410, False)
    assert error.args[0] == "Create a new recompute preview and review it before applying."
    assert len(holidays.requests) == 1


@pytest.mark.parametrize("request_", [
    RECOMPUTE | {"note": 1}, RECOMPUTE | {"holidayRevision": True},
    RECOMPUTE | {"holidayRevision": -1}, RECOMPUTE | {"holidayRevision": 3.0},
    RECOMPUTE | {"holidayRevision": 2 ** 63}, {"clockId": "c", "holidaySet": "se"}, None,
])
def test_recompute_requests_refused(client, fake_casework, request_):
    with pytest.raises(CaseworkClientError) as excinfo:
        client.preview_clock_recompute(BAD_TOKEN, PROFILE, request_)
    assert invalid(excinfo)
    for apply_request in ({"previewId": "x"}, {"previewId": ITEM, "x": 1}, {}):
        with pytest.raises(CaseworkClientError) as excinfo:
            client.apply_clock_recompute(BAD_TOKEN, PROFILE, "k" * 129, apply_request)
        assert invalid(excinfo)
    with pytest.raises(CaseworkClientError) as excinfo:
        client.apply_clock_recompute(TOKEN, PROFILE, "a b", {"previewId": ITEM})
    assert invalid(excinfo)
    assert fake_casework.requests == []


def test_recompute_answers_as_read(client, fake_casework):
    fake_casework.override("v1/directory/clocks/recompute/preview", answer(json.dumps({
        "previewId": "urn:uuid:" + ITEM.upper(), "clockId": "", "holidaySet": "\"",
        "holidayRevision": 18446744073709551615, "expiresAt": "2026-03-01T12:00:00.5+02:00",
        "changes": [{"clockOccurrenceId": ITEM, "itemId": ITEM,
                     "expectedCalculationGeneration": -3, "oldDueAt": "2026-03-01 10:00:00Z",
                     "proposedDueAt": "2026-03-02T10:00:00.000001Z"}]})))
    preview = client.preview_clock_recompute(
        TOKEN, PROFILE, {"clockId": "", "holidaySet": "\"", "holidayRevision": 0})["value"]
    assert preview == {"changes": [{"clockOccurrenceId": ITEM, "itemId": ITEM,
                                    "expectedCalculationGeneration": -3,
                                    "oldDueAt": "2026-03-01T10:00:00Z",
                                    "proposedDueAt": "2026-03-02T10:00:00.000001Z"}],
                       "clockId": "", "expiresAt": "2026-03-01T10:00:00.500Z",
                       "holidayRevision": 18446744073709551615, "holidaySet": "\"",
                       "previewId": ITEM}
    assert fake_casework.requests[0].body == \
        b'{"clockId":"","holidaySet":"\\"","holidayRevision":0}'
    other = "00000000-0000-0000-0000-000000000001"
    fake_casework.override("v1/directory/clocks/recompute/apply", answer(json.dumps(
        {"previewId": other, "appliedOccurrences": []})))
    assert client.apply_clock_recompute(TOKEN, PROFILE, "k", {"previewId": ITEM})["value"] == \
        {"appliedOccurrences": [], "previewId": other}


@pytest.mark.parametrize("respond, expected", [
    (answer("{}", status=201), ("protocol", 201, "status")),
    (answer(json.dumps({"previewId": ITEM, "clockId": "c", "holidaySet": "s",
                        "holidayRevision": -1, "expiresAt": "2026-03-01T00:00:00Z",
                        "changes": []})), ("protocol", 200, "body")),
    (answer(json.dumps({"previewId": ITEM, "clockId": "c", "holidaySet": "s",
                        "holidayRevision": 1, "expiresAt": "0001-01-01T00:30:00+01:00",
                        "changes": []})), ("protocol", None, None)),  # the local failure
])
def test_recompute_preview_answer_failures(client, fake_casework, respond, expected):
    fake_casework.override(None, respond)
    with pytest.raises(CaseworkClientError) as excinfo:
        client.preview_clock_recompute(TOKEN, PROFILE, RECOMPUTE)
    error = excinfo.value
    assert (error.kind, error.status, error.protocol_failure) == expected
    if expected[1] is None:
        assert error.args[0] == "Tabulon Duvorozi client failed" and error.outcome_unknown
    assert len(fake_casework.requests) == 1


# ---- caseload moves ------------------------------------------------------------------------

@pytest.fixture
def held(fake_casework):  # the three items (revisions 10, 11, 12), held by PERSON
    for item in fake_casework.items:
        item["holder"] = PERSON
    return [item["itemId"] for item in fake_casework.items]


def test_preview_pages_and_apply(client, fake_casework, held):
    first = client.preview_caseload_move(TOKEN, PROFILE, MOVEMENT)["value"]
    assert list(first) == ["items", "nextCursor", "status"] and len(first["items"]) == 2
    last = client.preview_caseload_move(TOKEN, PROFILE, MOVEMENT | {"queueId": None},
                                        {"cursor": first["nextCursor"], "limit": 100},
                                        SOURCE_PROFILE)["value"]
    assert list(last) == ["items", "status"] and len(last["items"]) == 1
    items = [{"itemId": held[0].upper(), "expectedRevision": 10},
             {"itemId": "{" + held[1] + "}", "expectedRevision": 5},
             {"itemId": "00000000-0000-0000-0000-000000000009", "expectedRevision": 1}]
    results = client.apply_caseload_move(TOKEN, PROFILE, "k1",
                                         {"movement": MOVEMENT, "items": items})["value"]
    assert results == [{"itemId": held[0], "result": "moved", "revision": 11},
                       {"itemId": held[1], "result": "conflict", "revision": 11},
                       {"itemId": "00000000-0000-0000-0000-000000000009",
                        "result": "not-visible"}]
    one, two, apply = fake_casework.requests
    body = (b'{"from":{"issuer":"https://login.example","subject":"u-1"},'
            b'"to":{"issuer":"https://login.example","subject":"u-2"},"reason":"leave"}')
    assert (one.target, one.body) == ("/v1/directory/caseload/preview", body)
    assert (two.target, two.body) == ("/v1/directory/caseload/preview?cursor=m2&limit=100", body)
    assert one.header("tabulon-source-profile") is None
    assert two.header("tabulon-source-profile") == SOURCE_PROFILE
    assert apply.body == b'{"movement":' + body + (
        b',"items":[{"itemId":"%s","expectedRevision":10},'
        b'{"itemId":"%s","expectedRevision":5},'
        b'{"itemId":"00000000-0000-0000-0000-000000000009","expectedRevision":1}]}'
        % (held[0].encode(), held[1].encode()))
    assert apply.header("idempotency-key") == "k1"


def test_queue_is_sent_between_to_and_reason(client, fake_casework, held):
    client.preview_caseload_move(TOKEN, PROFILE, MOVEMENT | {"queueId": "intake"}, {})
    assert fake_casework.requests[0].body.endswith(b'"queueId":"intake","reason":"leave"}')
    assert fake_casework.requests[0].target == "/v1/directory/caseload/preview"


def selection(count, revision=1):
    return [{"itemId": f"00000000-0000-0000-0000-{n:012x}", "expectedRevision": revision}
            for n in range(count)]


@pytest.mark.parametrize("call", [
    lambda c: c.preview_caseload_move(BAD_TOKEN, PROFILE, MOVEMENT | {"x": 1}),
    lambda c: c.preview_caseload_move(BAD_TOKEN, PROFILE, {"from": PERSON, "to": OTHER}),
    lambda c: c.preview_caseload_move(BAD_TOKEN, PROFILE, MOVEMENT | {"from": {"issuer": "i"}}),
    lambda c: c.preview_caseload_move(BAD_TOKEN, PROFILE, MOVEMENT, {"limit": -1}),
    lambda c: c.preview_caseload_move(BAD_TOKEN, PROFILE, MOVEMENT, {"limit": 2.0}),
    lambda c: c.preview_caseload_move(BAD_TOKEN, PROFILE, MOVEMENT, {"page": 1}),
    lambda c: c.preview_caseload_move(TOKEN, PROFILE, MOVEMENT, {"limit": 0}),
    lambda c: c.preview_caseload_move(TOKEN, PROFILE, MOVEMENT, {"limit": 101}),
    lambda c: c.preview_caseload_move(TOKEN, PROFILE, MOVEMENT, {"cursor": ""}),
    lambda c: c.preview_caseload_move(TOKEN, PROFILE, MOVEMENT, None, ""),
    lambda c: c.apply_caseload_move(BAD_TOKEN, PROFILE, "", {"movement": MOVEMENT}),
    lambda c: c.apply_caseload_move(
        BAD_TOKEN, PROFILE, "", {"movement": MOVEMENT, "items": [
            {"itemId": ITEM, "expectedRevision": 3.0}]}),
    lambda c: c.apply_caseload_move(
        BAD_TOKEN, PROFILE, "", {"movement": MOVEMENT, "items": [
            {"itemId": "x", "expectedRevision": 3}]}),
    lambda c: c.apply_caseload_move(TOKEN, PROFILE, "a b",
                                    {"movement": MOVEMENT, "items": []}),
    lambda c: c.apply_caseload_move(TOKEN, PROFILE, "k", {"movement": MOVEMENT, "items": []}),
    lambda c: c.apply_caseload_move(TOKEN, PROFILE, "k",
                                    {"movement": MOVEMENT, "items": selection(101)}),
    lambda c: c.apply_caseload_move(TOKEN, PROFILE, "k",
                                    {"movement": MOVEMENT, "items": selection(1, 0)}),
    lambda c: c.apply_caseload_move(TOKEN, PROFILE, "k",
                                    {"movement": MOVEMENT, "items": selection(1, -5)}),
    lambda c: c.apply_caseload_move(TOKEN, PROFILE, "k", {"movement": MOVEMENT, "items": [
        {"itemId": ITEM, "expectedRevision": 1},
        {"itemId": ITEM.replace("-", "").upper(), "expectedRevision": 2}]}),
])
def test_caseload_refusals_send_nothing(client, fake_casework, call):
    with pytest.raises(CaseworkClientError) as excinfo:
        call(client)
    assert invalid(excinfo)
    assert fake_casework.requests == []


def test_caseload_token_and_bounds(client, fake_casework, held):
    with pytest.raises(CaseworkClientError) as excinfo:
        client.preview_caseload_move(BAD_TOKEN, PROFILE, MOVEMENT, {"limit": 0})
    assert invalid(excinfo, "the bearer token is invalid")
    client.apply_caseload_move(TOKEN, PROFILE, "k", {"movement": MOVEMENT,
                                                      "items": selection(100)})
    assert len(json.loads(fake_casework.requests[0].body)["items"]) == 100


def test_caseload_apply_resent_with_the_same_bytes(client, fake_casework, held):
    fake_casework.override("v1/directory/caseload/apply", UNAVAILABLE, times=1)
    request = {"movement": MOVEMENT, "items": [{"itemId": held[2], "expectedRevision": 12}]}
    assert client.apply_caseload_move(TOKEN, PROFILE, "k", request)["value"][0]["result"] == \
        "moved"
    first, again = fake_casework.requests
    assert (again.headers, again.body) == (first.headers, first.body)


@pytest.mark.parametrize("route, respond, expected", [
    ("apply", answer('{"itemId": "x"}'), ("protocol", 200, "body")),
    ("apply", answer(json.dumps([{"itemId": ITEM, "result": "lost"}])), ("protocol", 200, "body")),
    ("apply", answer("[]", status=201), ("protocol", 201, "status")),
    ("preview", answer('{"items": []}'), ("protocol", 200, "body")),
    ("preview", answer('{"items": [], "status": "complete"}', status=201),
     ("protocol", 201, "status")),
])
def test_caseload_answer_failures(client, fake_casework, route, respond, expected):
    fake_casework.override(f"v1/directory/caseload/{route}", respond)
    with pytest.raises(CaseworkClientError) as excinfo:
        if route == "apply":
            client.apply_caseload_move(TOKEN, PROFILE, "k", {"movement": MOVEMENT,
                                                              "items": selection(1)})
        else:
            client.preview_caseload_move(TOKEN, PROFILE, MOVEMENT)
    error = excinfo.value
    assert (error.kind, error.status, error.protocol_failure) == expected
    assert len(fake_casework.requests) == 1


def test_caseload_results_as_read(client, fake_casework):
    fake_casework.override("v1/directory/caseload/apply", answer(json.dumps([
        {"itemId": ITEM.upper(), "result": "not-eligible", "revision": None},
        {"result": "attempt-in-progress", "itemId": ITEM, "revision": -1}])))
    results = client.apply_caseload_move(TOKEN, PROFILE, "k", {"movement": MOVEMENT,
                                                                "items": selection(1)})["value"]
    assert results == [{"itemId": ITEM, "result": "not-eligible"},
                       {"itemId": ITEM, "result": "attempt-in-progress", "revision": -1}]


def test_stalled_preview_body_is_a_timeout(fake_casework):
    client = CaseworkClient(fake_casework.base_url, request_timeout_seconds=0.5)
    fake_casework.override("v1/directory/caseload/preview",
                           {"status": 200, "headers": [["traceparent", make_traceparent()[1]],
                                                       ["Content-Type", "application/json"]],
                            "body": '{"items": [], "status": "complete"}', "stall_after_headers": True})
    with pytest.raises(CaseworkClientError) as excinfo:
        client.preview_caseload_move(TOKEN, PROFILE, MOVEMENT)
    assert (excinfo.value.kind, excinfo.value.transport_kind) == ("transport", "timeout")


@pytest.mark.parametrize("path, preview, body", [
    ("v1/directory/caseload/preview", lambda c: c.preview_caseload_move(TOKEN, PROFILE, MOVEMENT),
     b'{"from":{"issuer":"https://login.example","subject":"u-1"},'
     b'"to":{"issuer":"https://login.example","subject":"u-2"},"reason":"leave"}'),
    ("v1/directory/clocks/recompute/preview",
     lambda c: c.preview_clock_recompute(TOKEN, PROFILE, RECOMPUTE),
     b'{"clockId":"decision-due","holidaySet":"se","holidayRevision":8}'),
])
def test_preview_is_not_resent_when_a_kept_connection_closes(client, holidays, path, preview,
                                                             body):
    # A preview goes out once: a kept connection closed after the service read it leaves the
    # outcome unknown, and no copy follows on a new connection.
    preview(client)
    holidays.override(path, {"status": 200, "close_after_bytes": 0}, times=1)
    with pytest.raises(CaseworkClientError) as excinfo:
        preview(client)
    error = excinfo.value
    assert (error.kind, error.transport_kind, error.outcome_unknown) == \
        ("transport", "exchange", True)
    kept, closed = holidays.requests
    assert (closed.method, closed.target, closed.body) == ("POST", "/" + path, body)
    assert closed.connection == kept.connection


def test_signatures(client):
    assert client.holiday_revision.__text_signature__ == \
        "($self, token, profile, holiday_set, revision)"
    assert client.create_holiday_revision.__text_signature__ == \
        "($self, token, profile, idempotency_key, request)"
    assert client.preview_caseload_move.__text_signature__ == \
        "($self, token, profile, movement, query=None, source_profile=None)"
    assert client.apply_caseload_move.__text_signature__ == \
        "($self, token, profile, idempotency_key, request, source_profile=None)"
    assert client.preview_clock_recompute.__text_signature__ == \
        "($self, token, profile, request)"
    assert client.apply_clock_recompute.__text_signature__ == \
        "($self, token, profile, idempotency_key, request)"
