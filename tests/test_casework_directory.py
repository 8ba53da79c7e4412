"""CaseworkClient description, directory and directory-target reads against the fake casework
service."""

import json

import pytest

from support.fake_casework import PROFILE, SOURCE_PROFILE, TOKEN
from support.fake_casework import answer_respond as answer
from support.fake_casework_directory import make_description, make_directory
from tabulon_casework_client import CaseworkClient, CaseworkClientError

ARGUMENTS_INVALID = ("Duvorozi client arguments are invalid", "invalid-request")
ITEM = "6ba7b810-9dad-11d1-80b4-00c04fd43000"


@pytest.fixture
def client(fake_casework):
    return CaseworkClient(fake_casework.base_url, request_timeout_seconds=5)


def targets(client, query, token=TOKEN):
    return client.directory_targets(token, PROFILE, query)


def refusal(excinfo):
    return excinfo.value.args[0], excinfo.value.kind


def test_description(client, fake_casework):
    result = client.description(TOKEN, PROFILE)
    assert list(result) == ["kind", "value", "trace_id"]
    assert result["kind"] == "complete" and len(result["trace_id"]) == 32
    value = result["value"]
    assert list(value) == ["calendars", "clocks", "policyVersion", "projectId", "queues",
                           "sources"]
    assert value["queues"] == make_description()["queues"]
    subject, activity = value["clocks"]
    assert list(subject) == ["after", "anchor", "completeOn", "id", "pauseWhile", "type"]
    assert list(activity) == ["after", "anchor", "atRisk", "calendar", "dueTime", "id",
                              "reminders", "steps", "type"]
    assert activity["steps"] == [{"action": {"reassign": {"queue": "appeals"}}, "at": "due",
                                  "because": "intake overdue", "id": "escalate"}]
    request = fake_casework.requests[0]
    assert request.target == "/v1/casework"
    assert request.header("tabulon-source-profile") is None
    assert request.header("tabulon-casework-profile") == PROFILE
    assert request.header("authorization") == f"Bearer {TOKEN}"
    # By keyword alike; two calls, two requests, two independent values.
    again = client.description(token=TOKEN, profile=PROFILE)["value"]
    assert again == value and again is not value
    assert len(fake_casework.requests) == 2
    with pytest.raises(TypeError):
        client.description(TOKEN)
    assert client.description.__text_signature__ == "($self, token, profile)"


def test_description_optional_members(client, fake_casework):
    description = make_description()
    del description["calendars"], description["clocks"]
    fake_casework.directory_desk.description = description
    value = client.description(TOKEN, PROFILE)["value"]
    assert value["calendars"] == [] and value["clocks"] == []
    description["clocks"] = [{"type": "activity", "id": "c", "anchor": "stage-entered-at",
                              "calendar": "unlisted", "after": {"workingDays": 3650},
                              "dueTime": "x", "atRisk": None, "reminders": [], "steps": []}]
    clock = client.description(TOKEN, PROFILE)["value"]["clocks"][0]
    assert clock == {"after": {"workingDays": 3650}, "anchor": "stage-entered-at",
                     "calendar": "unlisted", "dueTime": "x", "id": "c", "type": "activity"}
    calendar = make_description()["calendars"][0]
    for member, value in (
            ("clocks", [{"type": "Subject"}]),
            ("clocks", [dict(description["clocks"][0], reminders=None)]),
            ("clocks", [dict(description["clocks"][0], after={"workingDays": 3651})]),
            ("calendars", [dict(calendar, workingWeekdays=["monday", "friday", "monday"])])):
        fake_casework.directory_desk.description = dict(description, **{member: value})
        with pytest.raises(CaseworkClientError) as excinfo:
            client.description(TOKEN, PROFILE)
        assert (excinfo.value.kind, excinfo.value.protocol_failure) == ("protocol", "body")
        assert fake_casework.requests[-1].target == "/v1/casework"


def test_directory(client, fake_casework):
    result = client.directory(TOKEN, PROFILE)
    assert list(result) == ["kind", "value", "trace_id"]
    value = result["value"]
    assert list(value) == ["revision", "teams"]
    team = value["teams"][0]
    assert list(team) == ["id", "members", "revision", "servedQueues", "supervisors"]
    named, unnamed = team["members"][:2]
    assert list(named) == ["displayName", "issuer", "subject"]
    assert list(unnamed) == ["issuer", "subject"]
    assert value == make_directory()
    assert fake_casework.requests[0].target == "/v1/directory"
    assert fake_casework.requests[0].header("tabulon-source-profile") is None


def test_directory_refusals_send_nothing(client, fake_casework):
    for token in ("", "a" * 8193, "a b"):
        with pytest.raises(CaseworkClientError) as excinfo:
            client.directory(token, PROFILE)
        assert refusal(excinfo) == ("the bearer token is invalid", "invalid-request")
    for profile in ("p" * 129, "", "a/b"):
        with pytest.raises(CaseworkClientError) as excinfo:
            client.directory(TOKEN, profile)
        assert refusal(excinfo) == ARGUMENTS_INVALID
    with pytest.raises(TypeError):
        client.directory(TOKEN, PROFILE, SOURCE_PROFILE)
    with pytest.raises(TypeError):
        client.directory(TOKEN, 5)
    assert fake_casework.requests == []


def test_targets_page_by_page(client, fake_casework):
    first = targets(client, {"purpose": "absence-cover", "personIssuer": "https://login.example",
                             "personSubject": "u-0-1", "limit": 4})
    assert list(first) == ["kind", "value", "trace_id"]
    page = first["value"]
    assert list(page) == ["items", "nextCursor", "status"]
    assert len(page["items"]) == 4 and page["status"] == "complete"
    rest = targets(client, {"purpose": "absence-cover", "personIssuer": "https://login.example",
                            "personSubject": "u-0-1", "cursor": page["nextCursor"]})["value"]
    assert list(rest) == ["items", "status"]
    assert [m["subject"] for m in page["items"] + rest["items"]] == \
        ["u-0-0", "u-0-1", "u-0-2", "u-1-0", "u-1-1", "u-1-2"]
    assert list(rest["items"][0]) == ["issuer", "subject"]   # no display name
    assert [r.target for r in fake_casework.requests] == [
        "/v1/directory/targets?purpose=absence-cover&personIssuer=https%3A%2F%2Flogin.example"
        "&personSubject=u-0-1&limit=4",
        "/v1/directory/targets?purpose=absence-cover&personIssuer=https%3A%2F%2Flogin.example"
        "&personSubject=u-0-1&cursor=t4"]
    assert fake_casework.requests[0].header("tabulon-source-profile") is None
    assert client.directory_targets.__text_signature__ == "($self, token, profile, query)"


@pytest.mark.parametrize("query, target", [
    ({"purpose": "assignment", "queue": "a b&c", "limit": 25},
     "purpose=assignment&queue=a+b%26c&limit=25"),
    ({"purpose": "absence-person", "queue": None, "cursor": "t" + "0" * 4095, "limit": 1},
     "purpose=absence-person&cursor=t" + "0" * 4095 + "&limit=1"),
    ({"purpose": "assignment", "queue": "q", "limit": 100}, "purpose=assignment&queue=q&limit=100"),
    ({"purpose": "absence-cover", "personSubject": "s", "personIssuer": "i",
      "limit": None}, "purpose=absence-cover&personIssuer=i&personSubject=s"),
], ids=["assignment", "longest-cursor", "largest-limit", "absence-cover"])
def test_targets_queries(client, fake_casework, query, target):
    targets(client, query)
    assert fake_casework.requests[-1].target == "/v1/directory/targets?" + target


@pytest.mark.parametrize("query", [
    None, {}, [], ["assignment", "q"], {"purpose": None}, {"purpose": "Assignment"},
    {"purpose": "assignment", "Queue": "q"}, {"purpose": "assignment", "queue": "q", "source": 1},
    {"purpose": "absence-person", "queue": ""}, {"purpose": "assignment", "queue": ""},
    {"purpose": "assignment"}, {"purpose": "assignment", "queue": "q", "personIssuer": "i"},
    {"purpose": "absence-cover", "personIssuer": "i"},
    {"purpose": "absence-cover", "personIssuer": "i", "personSubject": "a\u0085"},
    {"purpose": "absence-cover", "personIssuer": "i\t", "personSubject": "s"},
    {"purpose": "absence-cover", "personIssuer": "i" * 2049, "personSubject": "s"},
    {"purpose": "absence-cover", "personIssuer": "i", "personSubject": "s", "queue": "q"},
    {"purpose": "absence-person", "cursor": ""}, {"purpose": "absence-person", "cursor": "c" * 4097},
    {"purpose": "absence-person", "limit": 0}, {"purpose": "absence-person", "limit": 101},
    {"purpose": "absence-person", "limit": True}, {"purpose": "absence-person", "limit": 10.0},
    {"purpose": "absence-person", "limit": -1}, {"purpose": "absence-person", "limit": 2 ** 64},
    {"purpose": "absence-person", "queue": 5}, {1: "assignment"},
])
def test_targets_refusals_send_nothing(client, fake_casework, query):
    with pytest.raises(CaseworkClientError) as excinfo:
        targets(client, query)
    assert refusal(excinfo) == ARGUMENTS_INVALID
    assert excinfo.value.outcome_unknown is False
    assert fake_casework.requests == []


def test_targets_check_order(client, fake_casework):
    # The query is judged before the token, and the selectors before the cursor.
    with pytest.raises(CaseworkClientError) as excinfo:
        targets(client, {"purpose": "assignment", "Queue": "q"}, token="")
    assert refusal(excinfo) == ARGUMENTS_INVALID
    with pytest.raises(CaseworkClientError) as excinfo:
        targets(client, {"purpose": "assignment", "queue": "q"}, token="")
    assert refusal(excinfo) == ("the bearer token is invalid", "invalid-request")
    with pytest.raises(CaseworkClientError) as excinfo:
        targets(client, {"purpose": "absence-person", "limit": 0}, token="")
    assert refusal(excinfo) == ("the bearer token is invalid", "invalid-request")
    with pytest.raises(TypeError):
        client.directory_targets(TOKEN, PROFILE)
    assert fake_casework.requests == []


VALID_DIRECTORY = json.dumps(make_directory())


@pytest.mark.parametrize("route, respond, expected", [
    ("v1/directory", answer(VALID_DIRECTORY, status=201), ("protocol", 201, "status")),
    ("v1/directory", answer(VALID_DIRECTORY, media_type="application/json; charset=utf-8"),
     ("protocol", 200, "media-type")),
    ("v1/directory", answer(VALID_DIRECTORY, media_type="text/plain", trace=False),
     ("protocol", 200, "trace-context")),
    ("v1/directory", answer(VALID_DIRECTORY + " x"), ("protocol", 200, "body")),
    ("v1/directory", answer('{"revision": 9223372036854775808, "teams": []}'),
     ("protocol", 200, "body")),
    ("v1/casework", answer(json.dumps(make_description()), status=204),
     ("protocol", 204, "status")),
    ("v1/casework", answer(json.dumps(dict(make_description(), calendars=None))),
     ("protocol", 200, "body")),
    ("v1/directory/targets", answer('{"items": [{"issuer": "i"}], "status": "complete"}'),
     ("protocol", 200, "body")),
    ("v1/directory/targets", answer('{"items": [], "status": "complete", "extra": 1}'),
     ("protocol", 200, "body")),
])
def test_answer_failures(client, fake_casework, route, respond, expected):
    fake_casework.override(route, respond)
    method = {"v1/directory": lambda: client.directory(TOKEN, PROFILE),
              "v1/casework": lambda: client.description(TOKEN, PROFILE),
              "v1/directory/targets": lambda: targets(client, {"purpose": "absence-person"})}
    with pytest.raises(CaseworkClientError) as excinfo:
        method[route]()
    error = excinfo.value
    assert (error.kind, error.status, error.protocol_failure) == expected
    assert (error.trace_id is None) == (expected[2] == "trace-context")
    assert len(fake_casework.requests) == 1


def test_answers_as_received(client, fake_casework):
    fake_casework.override("v1/directory", answer(
        ' {"teams": [], "revision": -1}\n\t'))
    assert client.directory(TOKEN, PROFILE)["value"] == {"revision": -1, "teams": []}
    fake_casework.override("v1/directory/targets", answer(
        '{"items": [{"issuer": "i", "subject": "s", "displayName": null}], "nextCursor": null,'
        ' "status": "budget-exhausted"}'))
    assert targets(client, {"purpose": "absence-person"})["value"] == \
        {"items": [{"issuer": "i", "subject": "s"}], "status": "budget-exhausted"}


def test_unwritable_date_time_is_the_local_failure(fake_casework, client):
    # An offset can move a readable date-time before the year 1: read, but never written.
    (item_id,) = fake_casework.add_items(1)
    fake_casework.clocks[item_id][0]["dueAt"] = "0001-01-01T00:30:00+01:00"
    with pytest.raises(CaseworkClientError) as excinfo:
        client.work_item_clocks(TOKEN, PROFILE, SOURCE_PROFILE, item_id)
    error = excinfo.value
    assert (error.args[0], error.kind, error.outcome_unknown, error.protocol_failure) == \
        ("Tabulon Duvorozi client failed", "protocol", True, None)
    assert len(error.trace_id) == 32


def test_tls(fake_tls_casework):
    client = CaseworkClient(fake_tls_casework.base_url,
                            trusted_root_certificates=fake_tls_casework.ca_pem)
    assert client.description(TOKEN, PROFILE)["value"]["projectId"] == "permits-office"
    assert client.directory(TOKEN, PROFILE)["value"]["revision"] == 7
    page = client.directory_targets(TOKEN, PROFILE, {"purpose": "assignment",
                                                     "queue": "intake"})["value"]
    assert [m["subject"] for m in page["items"]] == ["u-0-0", "u-0-1"]
    assert all(r.tls for r in fake_tls_casework.requests)
