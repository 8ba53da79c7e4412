"""CaseworkClient absences against the fake casework service: the paged listing, the create,
replace and delete of an absence under the directory's revision, the order of their checks, the
service's judgements, and the resending of a change whose outcome is unknown."""

import json

import pytest

from support.fake_casework import PROFILE, SOURCE_PROFILE, TOKEN, problem_respond, \
    success_respond
from support.fake_casework import answer_respond as answer
from tabulon_casework_client import CaseworkClient, CaseworkClientError

ARGUMENTS_INVALID = "Duvorozi client arguments are invalid"
BAD_TOKEN = "a b"
ROUTE = "/v1/directory/absences"
PERSON = {"issuer": "https://login.example", "subject": "u-1"}
COVER = {"issuer": "https://login.example", "subject": "u-2"}
ABSENCE = {"person": PERSON, "from": "2024-03-01T10:00:00+02:00",
           "until": "2024-03-02T17:00:00Z", "cover": COVER}
BODY = (b'{"person":{"issuer":"https://login.example","subject":"u-1"},'
        b'"from":"2024-03-01T08:00:00Z","until":"2024-03-02T17:00:00Z",'
        b'"cover":{"issuer":"https://login.example","subject":"u-2"}}')
UNAVAILABLE = problem_respond("service.unavailable", headers=[["Retry-After", "0"]])


@pytest.fixture
def client(fake_casework):
    return CaseworkClient(fake_casework.base_url, request_timeout_seconds=5)


def listing(client, query=None, source_profile=None, token=TOKEN):
    return client.absences(token, PROFILE, source_profile, query)


def create(client, absence=ABSENCE, revision=7, key="k1", token=TOKEN, source_profile=None):
    return client.create_absence(token, PROFILE, revision, key, absence, source_profile)


def update(client, absence_id, absence=ABSENCE, revision=8, key="k2", token=TOKEN):
    return client.update_absence(token, PROFILE, absence_id, revision, key, absence)


def delete(client, absence_id, revision=8, key="k3", token=TOKEN):
    return client.delete_absence(token, PROFILE, absence_id, revision, key)


def test_create_list_update_delete(client, fake_casework):
    created = create(client)
    assert list(created) == ["kind", "value", "trace_id"] and created["kind"] == "complete"
    absence = created["value"]
    assert list(absence) == ["absenceId", "cover", "from", "person", "revision", "until"]
    assert absence == {"absenceId": absence["absenceId"], "cover": COVER,
                       "from": "2024-03-01T08:00:00Z", "person": PERSON, "revision": 1,
                       "until": "2024-03-02T17:00:00Z"}
    page = listing(client)["value"]
    assert page == {"directoryRevision": 8, "items": [absence]}
    replaced = update(client, absence["absenceId"].upper(),
                      ABSENCE | {"until": "2024-03-03 12:00:00.5+01:00"})["value"]
    assert (replaced["revision"], replaced["until"]) == (2, "2024-03-03T11:00:00.500Z")
    deleted = delete(client, "urn:uuid:" + absence["absenceId"], revision=9)
    assert deleted == {"kind": "complete", "value": None, "trace_id": deleted["trace_id"]}
    assert listing(client)["value"] == {"directoryRevision": 10, "items": []}

    post, read, put, gone, _ = fake_casework.requests
    path = f"{ROUTE}/{absence['absenceId']}"
    assert [(r.method, r.target) for r in (post, read, put, gone)] == \
        [("POST", ROUTE), ("GET", ROUTE), ("PUT", path), ("DELETE", path)]
    assert post.body == BODY and post.header("content-type") == "application/json"
    assert (post.header("if-match"), post.header("idempotency-key")) == ('"7"', "k1")
    assert (put.header("if-match"), put.header("idempotency-key")) == ('"8"', "k2")
    assert (gone.header("if-match"), gone.header("idempotency-key")) == ('"9"', "k3")
    assert gone.body == b"" and gone.header("content-type") is None
    assert read.header("if-match") is None and read.header("idempotency-key") is None
    for request in (post, read, put, gone):
        assert request.header("tabulon-casework-profile") == PROFILE
        assert request.header("tabulon-source-profile") is None


def test_absence_identifier_forms(client, fake_casework):
    absence_id = create(client)["value"]["absenceId"]
    digits = absence_id.replace("-", "")
    for revision, given in enumerate([absence_id.upper(), "{" + absence_id + "}",
                                      "URN:UUID:" + absence_id.upper(), digits], start=8):
        assert update(client, given, revision=revision, key=f"k{revision}")["value"][
            "absenceId"] == absence_id
        assert fake_casework.requests[-1].target == f"{ROUTE}/{absence_id}"


def test_paging_and_queries(client, fake_casework):
    for n in range(3):
        fake_casework.absence_desk.add_absence(PERSON, f"2024-0{n + 1}-01T00:00:00Z",
                                               f"2024-0{n + 1}-02T00:00:00Z", COVER)
    first = listing(client)["value"]
    assert (len(first["items"]), first["nextCursor"]) == (2, "a2")
    last = listing(client, {"cursor": first["nextCursor"]})["value"]
    assert list(last) == ["directoryRevision", "items"] and len(last["items"]) == 1
    for query in (None, {}, {"cursor": None, "limit": None}):
        listing(client, query)
    for query in ({"cursor": "a 1&limit=5", "limit": 1}, {"cursor": "c" * 4096}):
        with pytest.raises(CaseworkClientError) as excinfo:  # not a cursor the fake gave
            listing(client, query)
        assert excinfo.value.code == "cursor.invalid"
    listing(client, {"limit": 1000})
    targets = [r.target for r in fake_casework.requests[2:]]
    assert targets == [ROUTE] * 3 + [ROUTE + "?cursor=a+1%26limit%3D5&limit=1",
                                     ROUTE + "?cursor=" + "c" * 4096, ROUTE + "?limit=1000"]


@pytest.mark.parametrize("query, message", [
    ({"limit": 0}, ARGUMENTS_INVALID), ({"limit": 1001}, ARGUMENTS_INVALID),
    ({"cursor": ""}, ARGUMENTS_INVALID), ({"cursor": "c" * 4097}, ARGUMENTS_INVALID),
    ({"limit": -1}, ARGUMENTS_INVALID), ({"limit": 5.0}, ARGUMENTS_INVALID),
    ({"limit": True}, ARGUMENTS_INVALID), ({"cursor": 5}, ARGUMENTS_INVALID),
    ({"page": 1}, ARGUMENTS_INVALID), (["c", 5], ARGUMENTS_INVALID), ("c", ARGUMENTS_INVALID),
])
def test_list_queries_refused(client, fake_casework, query, message):
    with pytest.raises(CaseworkClientError) as excinfo:
        listing(client, query)
    assert (excinfo.value.args[0], excinfo.value.kind) == (message, "invalid-request")
    assert fake_casework.requests == []


@pytest.mark.parametrize("absence", [
    None, ABSENCE | {"cover": None}, {k: v for k, v in ABSENCE.items() if k != "cover"},
    ABSENCE | {"note": "n"}, ABSENCE | {"person": PERSON | {"x": "y"}},
    ABSENCE | {"from": "2024-03-01T10:00:00"}, ABSENCE | {"from": "2024-03-01T10:00:00+0200"},
    ABSENCE | {"from": "2024-03-01  10:00:00Z"}, ABSENCE | {"until": 5},
    ABSENCE | {"until": "2024-03-02T12:00:60Z"},  # second 60 not at 23:59:60 in UTC
    [PERSON, ABSENCE["from"], ABSENCE["until"]], "absence",
    # Read, but an offset moves it past the year 9999: the body cannot be written.
    ABSENCE | {"until": "9999-12-31T23:30:00-01:00"},
])
def test_absence_documents_refused(client, fake_casework, absence):
    with pytest.raises(CaseworkClientError) as excinfo:
        create(client, absence)
    assert (excinfo.value.args[0], excinfo.value.kind, excinfo.value.outcome_unknown) == \
        (ARGUMENTS_INVALID, "invalid-request", False)
    assert fake_casework.requests == []


def test_absence_document_forms(client, fake_casework):
    create(client, [["https://login.example", "u-1"], "2024-03-01t08:00:00z",
                    "2024-03-02 17:00:00UTC", ("https://login.example", "u-2")])
    assert fake_casework.requests[0].body == BODY



ID = "6ba7b810-9dad-11d1-80b4-00c04fd43000"


@pytest.mark.parametrize("call, message", [
    (lambda c: create(c, None, -1, "", token=BAD_TOKEN), ARGUMENTS_INVALID),  # document first
    (lambda c: create(c, revision=-1, key="", token=BAD_TOKEN), "the bearer token is invalid"),
    (lambda c: create(c, revision=-1, key=""), ARGUMENTS_INVALID),
    (lambda c: create(c, key="k" * 129), ARGUMENTS_INVALID),
    (lambda c: create(c, key="a b"), ARGUMENTS_INVALID),
    (lambda c: create(c, key="a\tb"), ARGUMENTS_INVALID),
    (lambda c: create(c, source_profile=""), ARGUMENTS_INVALID),
    (lambda c: update(c, "x", None, token=BAD_TOKEN), "the UUID is invalid"),
    (lambda c: update(c, ID, None, token=BAD_TOKEN), ARGUMENTS_INVALID),
    (lambda c: update(c, ID, revision=-1, token=BAD_TOKEN), "the bearer token is invalid"),
    (lambda c: update(c, ID, revision=-1), ARGUMENTS_INVALID),
    (lambda c: delete(c, ID + "0", token=BAD_TOKEN), "the UUID is invalid"),
    (lambda c: delete(c, ID, revision=-1, token=BAD_TOKEN), "the bearer token is invalid"),
    (lambda c: delete(c, ID, key=""), ARGUMENTS_INVALID),
    (lambda c: listing(c, {"limit": 0}, token=BAD_TOKEN), "the bearer token is invalid"),
    (lambda c: listing(c, {"limit": -1}, token=BAD_TOKEN), ARGUMENTS_INVALID),
    (lambda c: listing(c, source_profile=""), ARGUMENTS_INVALID),
])
def test_checks_in_order_send_nothing(client, fake_casework, call, message):
    with pytest.raises(CaseworkClientError) as excinfo:
        call(client)
    error = excinfo.value
    assert (error.args[0], error.kind, error.outcome_unknown, error.status) == \
        (message, "invalid-request", False, None)
    assert fake_casework.requests == []


def test_binding_and_key_bounds(client, fake_casework):
    with pytest.raises(OverflowError):
        create(client, None, 2 ** 63, "", token=BAD_TOKEN)
    with pytest.raises(TypeError, match="^argument 'absence_id': "):
        delete(client, None)
    with pytest.raises(TypeError, match="^argument 'source_profile': "):
        listing(client, source_profile=5)
    assert fake_casework.requests == []
    create(client, key="~" * 128, revision=7, source_profile=SOURCE_PROFILE)
    sent = fake_casework.requests[0]
    assert sent.header("idempotency-key") == "~" * 128
    assert sent.header("tabulon-source-profile") == SOURCE_PROFILE


def test_revision_zero_is_sent(client, fake_casework):
    fake_casework.directory_desk.directory["revision"] = 0
    create(client, revision=0)
    assert fake_casework.requests[0].header("if-match") == '"0"'


def test_signatures(client):
    assert client.absences.__text_signature__ == \
        "($self, token, profile, source_profile=None, query=None)"
    assert client.create_absence.__text_signature__ == (
        "($self, token, profile, expected_directory_revision, idempotency_key, absence, "
        "source_profile=None)")
    assert client.update_absence.__text_signature__ == (
        "($self, token, profile, absence_id, expected_directory_revision, idempotency_key, "
        "absence, source_profile=None)")
    assert client.delete_absence.__text_signature__ == (
        "($self, token, profile, absence_id, expected_directory_revision, idempotency_key, "
        "source_profile=None)")
    page = client.absences(token=TOKEN, profile=PROFILE, query={"limit": 5})
    assert page["value"]["items"] == []


@pytest.mark.parametrize("absence, code", [
    (ABSENCE | {"until": ABSENCE["from"]}, "absence.invalid-period"),
    (ABSENCE | {"cover": PERSON}, "absence.self-cover"),
    (ABSENCE | {"from": "2024-03-02T00:00:00Z"}, "absence.overlap"),
    ({"person": COVER, "from": "2024-03-02T00:00:00Z", "until": "2024-03-04T00:00:00Z",
      "cover": PERSON}, "absence.cover-cycle"),
])
def test_absence_problems(client, fake_casework, absence, code):
    create(client)
    with pytest.raises(CaseworkClientError) as excinfo:
        create(client, absence, revision=8, key="k9")
    error = excinfo.value
    assert (error.kind, error.code, error.status, error.outcome_unknown) == \
        ("problem", code, 422, False)


def test_stale_revision(client, fake_casework):
    with pytest.raises(CaseworkClientError) as excinfo:
        create(client, revision=6)
    assert (excinfo.value.code, excinfo.value.status) == ("precondition.failed", 412)
    with pytest.raises(CaseworkClientError) as excinfo:
        delete(client, ID, revision=7)
    assert excinfo.value.code == "request.not-found"


@pytest.mark.parametrize("change", [
    lambda c, fake: create(c),
    lambda c, fake: delete(c, fake.absence_desk.add_absence(
        PERSON, "2024-01-01T00:00:00Z", "2024-01-02T00:00:00Z", COVER)["absenceId"], 7),
])
def test_unknown_outcome_is_resent_with_the_same_bytes(client, fake_casework, change):
    fake_casework.override(None, UNAVAILABLE, times=1)
    change(client, fake_casework)
    first, again = fake_casework.requests
    assert (again.method, again.target, again.headers, again.body) == \
        (first.method, first.target, first.headers, first.body)
    assert len(fake_casework.absence_desk.applied) == 1


def test_known_refusal_after_a_resend_reports_the_unknown_outcome(client, fake_casework):
    fake_casework.override(ROUTE[1:], UNAVAILABLE, times=1)
    with pytest.raises(CaseworkClientError) as excinfo:
        create(client, revision=6)
    error = excinfo.value
    assert (error.code, error.status, error.outcome_unknown) == ("service.unavailable", 503, True)
    assert len(fake_casework.requests) == 2


RECORD = {"absenceId": ID, "person": PERSON, "from": "2024-03-01 10:00:00+02:00",
          "until": "2024-03-02T17:00:00.000001Z", "cover": COVER, "revision": -1}


@pytest.mark.parametrize("respond, expected", [
    (answer(json.dumps(RECORD), status=200), ("protocol", 200, "status")),  # a create is 201
    (answer(json.dumps(RECORD), status=201, media_type="application/json; charset=utf-8"),
     ("protocol", 201, "media-type")),
    (answer(json.dumps(RECORD), status=201, trace=False), ("protocol", 201, "trace-context")),
    (answer(json.dumps(RECORD | {"cover": None}), status=201), ("protocol", 201, "body")),
    (answer(json.dumps(RECORD | {"x": 1}), status=201), ("protocol", 201, "body")),
])
def test_create_answer_failures(client, fake_casework, respond, expected):
    fake_casework.override(ROUTE[1:], respond)
    with pytest.raises(CaseworkClientError) as excinfo:
        create(client)
    error = excinfo.value
    assert (error.kind, error.status, error.protocol_failure) == expected
    assert (error.trace_id is None) == (expected[2] == "trace-context")
    assert len(fake_casework.requests) == 1


# (A body after a 204 head is never read by libcurl; the C++ tests show the body rule.)
@pytest.mark.parametrize("respond, expected", [
    (success_respond(200, "{}"), ("protocol", 200, "status")),
    ({"status": 204, "headers": []}, ("protocol", 204, "trace-context")),
])
def test_delete_answer_failures(client, fake_casework, respond, expected):
    fake_casework.override(f"{ROUTE[1:]}/{ID}", respond)
    with pytest.raises(CaseworkClientError) as excinfo:
        delete(client, ID)
    assert (excinfo.value.kind, excinfo.value.status, excinfo.value.protocol_failure) == expected


@pytest.mark.parametrize("body", [
    '{"items": []}', '{"directoryRevision": 1}', '{"items": {}, "directoryRevision": 1}',
    '{"items": [], "directoryRevision": 1, "status": "complete"}',
])
def test_list_answer_failures(client, fake_casework, body):
    fake_casework.override(ROUTE[1:], answer(body))
    with pytest.raises(CaseworkClientError) as excinfo:
        listing(client)
    assert (excinfo.value.kind, excinfo.value.protocol_failure) == ("protocol", "body")


def test_answers_as_received(client, fake_casework):
    fake_casework.override(ROUTE[1:], answer(json.dumps(
        {"items": [RECORD], "directoryRevision": -5, "nextCursor": None})))
    assert listing(client)["value"] == {"directoryRevision": -5, "items": [
        RECORD | {"from": "2024-03-01T08:00:00Z", "until": "2024-03-02T17:00:00.000001Z"}]}


def test_absence_leap_second_sent_as_60(client, fake_casework):
    fake_casework.override(ROUTE[1:], answer(json.dumps(
        RECORD | {"from": "2016-12-31T23:59:59Z", "until": "2017-01-01T00:59:60.5+01:00"}),
        status=201))
    created = create(client, ABSENCE | {"from": "2016-12-31T23:59:59Z",
                                        "until": "2017-01-01T00:59:60.5+01:00"})["value"]
    assert created["until"] == "2016-12-31T23:59:60.500Z"
    assert fake_casework.requests[0].body == BODY.replace(
        b'"from":"2024-03-01T08:00:00Z","until":"2024-03-02T17:00:00Z"',
        b'"from":"2016-12-31T23:59:59Z","until":"2016-12-31T23:59:60.500Z"')


def test_unwritable_date_time_is_the_local_failure(client, fake_casework):
    record = RECORD | {"from": "0001-01-01T00:30:00+01:00"}  # before the year 1 in UTC
    fake_casework.override(ROUTE[1:], answer(json.dumps(record), status=201))
    with pytest.raises(CaseworkClientError) as excinfo:
        create(client)
    error = excinfo.value
    assert (error.args[0], error.kind, error.outcome_unknown, error.protocol_failure) == \
        ("Tabulon Duvorozi client failed", "protocol", True, None)
    assert len(error.trace_id) == 32


def test_tls(fake_tls_casework):
    client = CaseworkClient(fake_tls_casework.base_url,
                            trusted_root_certificates=fake_tls_casework.ca_pem)
    absence = client.create_absence(TOKEN, PROFILE, 7, "k", ABSENCE)["value"]
    assert client.absences(TOKEN, PROFILE)["value"]["items"] == [absence]
    assert all(r.tls for r in fake_tls_casework.requests)
