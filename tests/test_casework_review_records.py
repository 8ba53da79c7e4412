"""CaseworkClient review request records against the fake casework service: the clocks of a
request, its history page by page, notes added under an idempotency key, and the
accountability record of an event; the argument checks and the answers that do not belong to
what was asked."""

import pytest

from support.fake_casework import PROFILE, SOURCE_PROFILE, TOKEN
from tabulon_casework_client import CaseworkClient, CaseworkClientError
from test_casework_grants import ARGUMENTS_INVALID, BAD_TOKEN, TOKEN_INVALID, UUID_INVALID

OTHER = "6ba7b810-9dad-11d1-80b4-00c04fd430c8"
OCCURRENCE_KEYS = ["anchorAt", "atRiskAt", "clockId", "clockOccurrenceId", "completedAt",
                   "correlation", "dueAt", "policyDigest", "requestId", "state"]


@pytest.fixture
def client(fake_casework):
    return CaseworkClient(fake_casework.base_url, request_timeout_seconds=5)


@pytest.fixture
def request_id(fake_casework):
    return fake_casework.review_records.add_request()


def refused(call) -> CaseworkClientError:
    with pytest.raises(CaseworkClientError) as excinfo:
        call()
    return excinfo.value


def assert_body_refusal(error: CaseworkClientError) -> None:
    assert (error.kind, error.protocol_failure, error.status, error.outcome_unknown) == \
        ("protocol", "body", 200, True)
    assert str(error) == "Tabulon Duvorozi returned an invalid response"
    assert len(error.trace_id) == 32


# ---- clocks ------------------------------------------------------------------------------------

def test_review_clocks(client, fake_casework, request_id):
    result = client.review_clocks(TOKEN, PROFILE, request_id.upper())
    assert list(result) == ["kind", "value", "trace_id"] and result["kind"] == "complete"
    subject, activity = result["value"]
    assert list(subject) == [k for k in OCCURRENCE_KEYS if k in subject]
    assert "atRiskAt" not in subject and "completedAt" not in subject
    assert subject["anchorAt"] == "2026-03-01T07:00:00Z"  # +02:00 given back in UTC
    assert subject["correlation"] == {"id": "APP-1", "scope": "subject", "source": "permits",
                                      "subjectType": "application"}
    assert list(activity["correlation"]) == ["scope", "stageId", "taskId"]
    assert (activity["state"], activity["completedAt"]) == \
        ("completed", "2026-03-02T10:00:00.500Z")
    assert "atRiskAt" not in activity and "dueAt" not in activity  # null is absent
    sent = fake_casework.requests[0]
    assert (sent.method, sent.target) == ("GET", f"/v1/review-requests/{request_id}/clocks")
    assert sent.header("tabulon-source-profile") is None


def test_review_clocks_source_profile_and_empty_list(client, fake_casework, request_id):
    fake_casework.review_records.requests[request_id]["clocks"] = []
    assert client.review_clocks(TOKEN, PROFILE, request_id, SOURCE_PROFILE)["value"] == []
    assert client.review_clocks(TOKEN, PROFILE, request_id, source_profile=None)["value"] == []
    with_source, without = fake_casework.requests
    assert with_source.header("tabulon-source-profile") == SOURCE_PROFILE
    assert without.header("tabulon-source-profile") is None


def test_review_clocks_of_another_request_refused_whole(client, fake_casework, request_id):
    fake_casework.review_records.misanswer("review-clocks", requestId=OTHER)
    assert_body_refusal(refused(lambda: client.review_clocks(TOKEN, PROFILE, request_id)))
    fake_casework.review_records.misanswer("review-clocks", correlation={"scope": "subject"})
    assert_body_refusal(refused(lambda: client.review_clocks(TOKEN, PROFILE, request_id)))
    # Second 60 only at 23:59:60 in UTC.
    for at in ("2016-12-31T12:00:60Z", "2016-12-31T23:59:60+01:00"):
        fake_casework.review_records.misanswer("review-clocks", anchorAt=at)
        assert_body_refusal(refused(lambda: client.review_clocks(TOKEN, PROFILE, request_id)))


def test_review_clocks_leap_second(client, fake_casework, request_id):
    fake_casework.review_records.misanswer("review-clocks", anchorAt="2016-12-31T23:59:60Z",
                                           dueAt="2017-01-01T00:59:60.5+01:00")
    subject = client.review_clocks(TOKEN, PROFILE, request_id)["value"][0]
    assert (subject["anchorAt"], subject["dueAt"]) == \
        ("2016-12-31T23:59:60Z", "2016-12-31T23:59:60.500Z")
    (sent,) = fake_casework.requests
    assert (sent.method, sent.target) == ("GET", f"/v1/review-requests/{request_id}/clocks")


@pytest.mark.parametrize("call, message", [
    (lambda c, r: c.review_clocks(BAD_TOKEN, PROFILE, "x"), TOKEN_INVALID),
    (lambda c, r: c.review_clocks(TOKEN, PROFILE, "x"), UUID_INVALID),
    (lambda c, r: c.review_clocks(TOKEN, PROFILE, r, ""), ARGUMENTS_INVALID),
    (lambda c, r: c.review_clocks(TOKEN, "", r), ARGUMENTS_INVALID),
])
def test_review_clocks_checks_send_nothing(client, fake_casework, request_id, call, message):
    error = refused(lambda: call(client, request_id))
    assert (str(error), error.kind, error.outcome_unknown) == (message, "invalid-request", False)
    assert fake_casework.requests == []


def test_review_clocks_signature(client, request_id):
    assert client.review_clocks.__text_signature__ == \
        "($self, token, profile, request_id, source_profile=None)"
    with pytest.raises(TypeError):
        client.review_clocks(TOKEN, PROFILE, request_id, None, None)


# ---- history -----------------------------------------------------------------------------------

ENTRY_KEYS = ["actorRef", "detail", "eventId", "kind", "occurredAt", "requestId", "taskId"]


def test_review_history_paged(client, fake_casework, request_id):
    first = client.review_history(TOKEN, PROFILE, request_id, {"limit": 2})
    assert list(first) == ["kind", "value", "trace_id"]
    page = first["value"]
    assert list(page) == ["items", "nextCursor"]
    submitted, claimed = page["items"]
    assert list(submitted) == [k for k in ENTRY_KEYS if k != "taskId"]
    assert submitted["occurredAt"] == "2026-03-01T07:00:00Z"
    assert submitted["detail"] == {"kind": "permit", "pages": [1, 2]}
    assert list(claimed) == ENTRY_KEYS  # detail written as None
    assert claimed["detail"] is None and claimed["occurredAt"] == "2026-03-01T10:00:00.250Z"
    assert page["nextCursor"] == claimed["eventId"]
    last = client.review_history(TOKEN, PROFILE, request_id, {"cursor": page["nextCursor"]},
                                 SOURCE_PROFILE)["value"]
    assert list(last) == ["items"] and [e["kind"] for e in last["items"]] == ["decided"]

    without, with_cursor = fake_casework.requests
    assert without.target == f"/v1/review-requests/{request_id}/history?limit=2"
    assert without.header("tabulon-source-profile") is None
    assert with_cursor.target == \
        f"/v1/review-requests/{request_id}/history?cursor={page['nextCursor']}"
    assert with_cursor.header("tabulon-source-profile") == SOURCE_PROFILE


def test_review_history_query_forms(client, fake_casework, request_id):
    cursor = fake_casework.review_records.requests[request_id]["history"][0]["eventId"]
    for query in (None, {}, {"cursor": None, "limit": None}):
        client.review_history(TOKEN, PROFILE, request_id, query)
    client.review_history(TOKEN, PROFILE, request_id)
    client.review_history(TOKEN, PROFILE, request_id, None, None)
    client.review_history(TOKEN, PROFILE, request_id, {"cursor": cursor.upper(), "limit": 100})
    client.review_history(TOKEN, PROFILE, request_id, ["urn:uuid:" + cursor, 1])
    targets = [r.target for r in fake_casework.requests]
    base = f"/v1/review-requests/{request_id}/history"
    assert targets == [base] * 5 + [f"{base}?cursor={cursor}&limit=100",
                                    f"{base}?cursor={cursor}&limit=1"]


@pytest.mark.parametrize("call, message", [
    (lambda c, r: c.review_history(BAD_TOKEN, PROFILE, "x", {"limit": 0}), TOKEN_INVALID),
    (lambda c, r: c.review_history(TOKEN, PROFILE, "x", {"limit": -1}), UUID_INVALID),
    (lambda c, r: c.review_history(TOKEN, PROFILE, r, {"limit": -1}), ARGUMENTS_INVALID),
    (lambda c, r: c.review_history(TOKEN, PROFILE, r, {"limit": 5.0}), ARGUMENTS_INVALID),
    (lambda c, r: c.review_history(TOKEN, PROFILE, r, {"limit": True}), ARGUMENTS_INVALID),
    (lambda c, r: c.review_history(TOKEN, PROFILE, r, {"cursor": "c2"}), ARGUMENTS_INVALID),
    (lambda c, r: c.review_history(TOKEN, PROFILE, r, {"status": "complete"}),
     ARGUMENTS_INVALID),
    (lambda c, r: c.review_history(TOKEN, PROFILE, r, [None]), ARGUMENTS_INVALID),
    (lambda c, r: c.review_history(TOKEN, PROFILE, r, {"limit": 0}), ARGUMENTS_INVALID),
    (lambda c, r: c.review_history(TOKEN, PROFILE, r, {"limit": 101}), ARGUMENTS_INVALID),
    (lambda c, r: c.review_history(TOKEN, PROFILE, r, None, ""), ARGUMENTS_INVALID),
])
def test_review_history_checks_send_nothing(client, fake_casework, request_id, call, message):
    error = refused(lambda: call(client, request_id))
    assert (str(error), error.kind, error.outcome_unknown) == (message, "invalid-request", False)
    assert fake_casework.requests == []


def test_review_history_answers_that_do_not_belong(client, fake_casework, request_id):
    desk = fake_casework.review_records
    history = desk.requests[request_id]["history"]
    for operation, members in (
            ("review-history", {"requestId": OTHER}),
            ("review-history", {"occurredAt": "2026-03-01 09:00:00Z"}),  # not the strict form
            ("page", {"status": "complete"}),
            ("page", {"nextCursor": history[0]["eventId"]}),  # the first item, not the last
            ("page", {"items": [], "nextCursor": history[0]["eventId"]}),
            ("page", {"items": [history[0]] * 101}),
    ):
        desk.misanswer(operation, **members)
        assert_body_refusal(refused(lambda: client.review_history(TOKEN, PROFILE, request_id)))
    desk.misanswer("page", items=[], nextCursor=None)
    assert client.review_history(TOKEN, PROFILE, request_id)["value"] == {"items": []}


def test_review_history_unwritable_date_time(client, fake_casework, request_id):
    fake_casework.review_records.misanswer("review-history",
                                           occurredAt="0001-01-01T00:30:00+01:00")
    error = refused(lambda: client.review_history(TOKEN, PROFILE, request_id))
    assert (str(error), error.kind, error.outcome_unknown, error.protocol_failure) == \
        ("Tabulon Duvorozi client failed", "protocol", True, None)
    assert len(error.trace_id) == 32


# ---- notes -------------------------------------------------------------------------------------

def test_add_review_note(client, fake_casework, request_id):
    result = client.add_review_note(TOKEN, PROFILE, request_id, "k1",
                                    {"audience": "reviewers", "note": "ok"})
    entry = result["value"]
    assert list(entry) == ["actorRef", "detail", "eventId", "kind", "occurredAt", "requestId"]
    assert (entry["kind"], entry["detail"], entry["occurredAt"]) == \
        ("note", {"audience": "reviewers", "note": "ok"}, "2026-03-03T08:00:00Z")
    sent = fake_casework.requests[0]
    assert (sent.method, sent.target) == ("POST", f"/v1/review-requests/{request_id}/notes")
    assert sent.body == b'{"audience":"reviewers","note":"ok"}'
    assert (sent.header("idempotency-key"), sent.header("if-match"),
            sent.header("content-type"), sent.header("tabulon-source-profile")) == \
        ("k1", None, "application/json", None)
    # An empty note, the object form of the audience, and a source profile.
    empty = client.add_review_note(TOKEN, PROFILE, request_id, "k2",
                                   {"audience": {"requester": None}, "note": ""},
                                   SOURCE_PROFILE)["value"]
    assert empty["detail"] == {"audience": "requester", "note": ""}
    assert fake_casework.requests[1].body == b'{"audience":"requester","note":""}'
    assert fake_casework.requests[1].header("tabulon-source-profile") == SOURCE_PROFILE
    history = client.review_history(TOKEN, PROFILE, request_id, {"limit": 100})["value"]
    assert history["items"][-2:] == [entry, empty]


def test_add_review_note_resent_after_a_timeout(fake_casework, request_id):
    client = CaseworkClient(fake_casework.base_url, request_timeout_seconds=0.5)
    fake_casework.changes.stall_after_applying(times=1, operation="add-note", stall_ms=2000)
    note = {"audience": "requester", "note": "caf\u00e9 \"plans\""}
    entry = client.add_review_note(TOKEN, PROFILE, request_id, "k1", note)["value"]
    assert entry["detail"] == note
    first, again = fake_casework.requests
    assert (again.target, again.headers, again.body) == (first.target, first.headers, first.body)
    assert fake_casework.changes.applied == [("add-note", request_id)]  # replayed, not added twice


@pytest.mark.parametrize("call, message", [
    (lambda c, r: c.add_review_note(BAD_TOKEN, PROFILE, "x", "k", None), TOKEN_INVALID),
    (lambda c, r: c.add_review_note(TOKEN, PROFILE, "x", "k", None), UUID_INVALID),
    (lambda c, r: c.add_review_note(TOKEN, PROFILE, r, "k", None), ARGUMENTS_INVALID),
    (lambda c, r: c.add_review_note(TOKEN, PROFILE, r, "k", {"audience": "everyone",
                                                             "note": ""}), ARGUMENTS_INVALID),
    (lambda c, r: c.add_review_note(TOKEN, PROFILE, r, "k", {"note": ""}), ARGUMENTS_INVALID),
    (lambda c, r: c.add_review_note(TOKEN, PROFILE, r, "k", {"audience": "reviewers",
                                                             "note": "", "x": 1}),
     ARGUMENTS_INVALID),
    (lambda c, r: c.add_review_note(TOKEN, PROFILE, r, "k", ["reviewers", "ok"]),
     ARGUMENTS_INVALID),
    (lambda c, r: c.add_review_note(TOKEN, PROFILE, r, "a b", {"audience": "reviewers",
                                                               "note": ""}), ARGUMENTS_INVALID),
    (lambda c, r: c.add_review_note(TOKEN, PROFILE, r, "k" * 129, {"audience": "reviewers",
                                                                   "note": ""}),
     ARGUMENTS_INVALID),
    (lambda c, r: c.add_review_note(TOKEN, "", r, "k", {"audience": "reviewers", "note": ""}),
     ARGUMENTS_INVALID),
])
def test_add_review_note_checks_send_nothing(client, fake_casework, request_id, call, message):
    error = refused(lambda: call(client, request_id))
    assert (str(error), error.kind, error.outcome_unknown) == (message, "invalid-request", False)
    assert fake_casework.requests == []


def test_add_review_note_answers_that_do_not_belong(client, fake_casework, request_id):
    desk = fake_casework.review_records
    note = {"audience": "reviewers", "note": "ok"}
    for n, members in enumerate((
            {"requestId": OTHER},
            {"kind": "comment"},
            {"taskId": OTHER},
            {"detail": {"audience": "requester", "note": "ok"}},
            {"detail": {"audience": "reviewers", "note": "ok", "at": 1}},
            {"detail": None},
    )):
        desk.misanswer("note", **members)
        error = refused(lambda: client.add_review_note(TOKEN, PROFILE, request_id, f"k{n}",
                                                       note))
        assert_body_refusal(error)
    assert len(fake_casework.requests) == 6  # never resent


def test_history_and_note_signatures(client):
    assert client.review_history.__text_signature__ == \
        "($self, token, profile, request_id, query=None, source_profile=None)"
    assert client.add_review_note.__text_signature__ == \
        "($self, token, profile, request_id, idempotency_key, note, source_profile=None)"


# ---- accountability ----------------------------------------------------------------------------

RECORD_KEYS = ["actor", "actorRef", "decision", "decisionReceipt", "eventId", "occurredAt",
               "privateReason", "profileId", "requestId", "resultDigest", "retainedUntil",
               "taskId"]


def events(fake_casework, request_id):
    return [e["eventId"] for e in fake_casework.review_records.requests[request_id]["history"]]


def test_review_accountability(client, fake_casework, request_id):
    submitted, _, decided = events(fake_casework, request_id)
    result = client.review_accountability(TOKEN, PROFILE, decided.upper())
    assert list(result) == ["kind", "value", "trace_id"]
    record = result["value"]
    assert list(record) == RECORD_KEYS
    assert (record["decision"], record["occurredAt"], record["resultDigest"]) == \
        ("reject", "2026-03-02T10:00:00.500Z", "opaque-1")
    assert record["decisionReceipt"]["decidedAt"] == "2026-03-02T10:00:00.500Z"
    assert record["actor"] == {"issuer": "https://login.example", "subject": "u-1"}
    plain = client.review_accountability(TOKEN, PROFILE, submitted)["value"]
    assert list(plain) == [k for k in RECORD_KEYS
                           if k not in ("decisionReceipt", "privateReason", "resultDigest")]
    assert plain["decision"] == "submitted"  # any text without a receipt
    sent = fake_casework.requests[0]
    assert (sent.method, sent.target) == ("GET", f"/v1/review-accountability/{decided}")
    assert sent.header("tabulon-source-profile") is None


def test_review_accountability_answers_that_do_not_belong(client, fake_casework, request_id):
    decided = events(fake_casework, request_id)[2]
    desk = fake_casework.review_records
    receipt = desk.records[decided]["decisionReceipt"]
    for members in ({"eventId": OTHER},
                    {"decision": "approve"},
                    {"occurredAt": "2026-03-02T10:00:00.501Z"},
                    {"decisionReceipt": {**receipt, "outcome": None}},
                    {"actor": ["https://login.example", "u-1"]}):
        desk.misanswer("accountability", **members)
        assert_body_refusal(refused(lambda: client.review_accountability(TOKEN, PROFILE,
                                                                         decided)))
    desk.misanswer("accountability", occurredAt="2026-03-02T12:00:00.500+02:00",
                   resultDigest="not a digest")
    assert client.review_accountability(TOKEN, PROFILE, decided)["value"]["resultDigest"] == \
        "not a digest"


@pytest.mark.parametrize("call, message", [
    (lambda c, e: c.review_accountability(BAD_TOKEN, PROFILE, "x"), TOKEN_INVALID),
    (lambda c, e: c.review_accountability(TOKEN, PROFILE, "x"), UUID_INVALID),
    (lambda c, e: c.review_accountability(TOKEN, "", e), ARGUMENTS_INVALID),
])
def test_review_accountability_checks_send_nothing(client, fake_casework, request_id, call,
                                                   message):
    error = refused(lambda: call(client, events(fake_casework, request_id)[0]))
    assert (str(error), error.kind, error.outcome_unknown) == (message, "invalid-request", False)
    assert fake_casework.requests == []


def test_review_accountability_takes_no_source_profile(client, fake_casework, request_id):
    assert client.review_accountability.__text_signature__ == \
        "($self, token, profile, event_id)"
    event = events(fake_casework, request_id)[0]
    for call in (lambda: client.review_accountability(TOKEN, PROFILE, event, SOURCE_PROFILE),
                 lambda: client.review_accountability(TOKEN, PROFILE, event,
                                                      source_profile=SOURCE_PROFILE)):
        with pytest.raises(TypeError):
            call()
    assert fake_casework.requests == []
