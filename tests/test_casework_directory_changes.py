"""CaseworkClient directory changes against the fake casework service: the bootstrap of a team
and the update of one, their bodies, the order of their checks, and the resending of a change
whose outcome is unknown."""

import json

import pytest

from support.fake_casework import PROFILE, TOKEN, problem_respond
from support.fake_casework import answer_respond as answer
from tabulon_casework_client import CaseworkClient, CaseworkClientError

ARGUMENTS_INVALID = "Duvorozi client arguments are invalid"
BAD_TOKEN = "a b"
PERSON = {"issuer": "https://login.example", "subject": "u-9"}
BOOTSTRAP = {"teamId": "team-x", "staff": [], "supervisors": [], "queueId": "intake"}
UPDATE = {"staff": [PERSON | {"displayName": None}, PERSON | {"displayName": "Nine"}],
          "supervisors": [], "servedQueues": ["q1"]}
UNAVAILABLE = problem_respond("service.unavailable", headers=[["Retry-After", "0"]])


@pytest.fixture
def client(fake_casework):
    return CaseworkClient(fake_casework.base_url, request_timeout_seconds=5)


def bootstrap(client, request=BOOTSTRAP, revision=7, key="k1", token=TOKEN):
    return client.bootstrap_directory(token, PROFILE, revision, key, request)


def update(client, team="team-0", request=UPDATE, revision=7, key="k1", token=TOKEN):
    return client.update_directory_team(token, PROFILE, team, revision, key, request)


def test_bootstrap_on_an_empty_directory(client, fake_casework):
    fake_casework.directory_desk.directory = {"revision": 0, "teams": []}
    result = bootstrap(client, revision=0)
    assert list(result) == ["kind", "value", "trace_id"] and result["kind"] == "complete"
    assert len(result["trace_id"]) == 32
    assert result["value"] == {"revision": 1, "teams": [
        {"id": "team-x", "members": [], "supervisors": [], "servedQueues": ["intake"],
         "revision": 1}]}
    assert list(result["value"]["teams"][0]) == ["id", "members", "revision", "servedQueues",
                                                 "supervisors"]
    (sent,) = fake_casework.requests
    assert (sent.method, sent.target) == ("POST", "/v1/directory/bootstrap")
    assert sent.body == b'{"teamId":"team-x","staff":[],"supervisors":[],"queueId":"intake"}'
    assert (sent.header("if-match"), sent.header("idempotency-key")) == ('"0"', "k1")
    assert sent.header("content-type") == "application/json"
    assert sent.header("tabulon-casework-profile") == PROFILE
    assert sent.header("tabulon-source-profile") is None


def test_bootstrap_people_in_both_forms(client, fake_casework):
    request = BOOTSTRAP | {"staff": [["i", "a"], {"subject": "b", "issuer": "i"}],
                           "supervisors": (("i", "s"),)}
    bootstrap(client, request)
    assert fake_casework.requests[0].body == (
        b'{"teamId":"team-x","staff":[{"issuer":"i","subject":"a"},{"issuer":"i","subject":"b"}],'
        b'"supervisors":[{"issuer":"i","subject":"s"}],"queueId":"intake"}')


def test_update_team(client, fake_casework):
    result = update(client)
    team = next(t for t in result["value"]["teams"] if t["id"] == "team-0")
    assert result["value"]["revision"] == 8
    assert team["members"] == [PERSON, PERSON | {"displayName": "Nine"}]
    assert list(team["members"][1]) == ["displayName", "issuer", "subject"]
    (sent,) = fake_casework.requests
    assert (sent.method, sent.target) == ("PUT", "/v1/directory/teams/team-0")
    assert sent.body == (
        b'{"staff":[{"issuer":"https://login.example","subject":"u-9"},'
        b'{"issuer":"https://login.example","subject":"u-9","displayName":"Nine"}],'
        b'"supervisors":[],"servedQueues":["q1"]}')
    assert (sent.header("if-match"), sent.header("idempotency-key")) == ('"7"', "k1")
    assert fake_casework.absence_desk.applied == [("update-team", "team-0")]


@pytest.mark.parametrize("team, target", [
    ("a/b", "/v1/directory/teams/a%2Fb"),
    ("%2e%2e", "/v1/directory/teams/%252e%252e"),
    ("caf\u00e9 1", "/v1/directory/teams/caf%C3%A9%201"),
])
def test_team_identifier_is_one_segment(client, fake_casework, team, target):
    fake_casework.directory_desk.directory["teams"][0]["id"] = team
    update(client, team)
    assert fake_casework.requests[0].target == target
    assert fake_casework.absence_desk.applied == [("update-team", team)]


@pytest.mark.parametrize("request_", [
    None, [], ["team-x", [], [], "intake"], BOOTSTRAP | {"extra": 1},
    {k: v for k, v in BOOTSTRAP.items() if k != "queueId"}, BOOTSTRAP | {"queueId": None},
    BOOTSTRAP | {"staff": [PERSON | {"displayName": "N"}]}, BOOTSTRAP | {"staff": [["i"]]},
    BOOTSTRAP | {"staff": None}, BOOTSTRAP | {"teamId": 5},
])
def test_bootstrap_documents_refused(client, fake_casework, request_):
    with pytest.raises(CaseworkClientError) as excinfo:
        bootstrap(client, request_, token=BAD_TOKEN)  # the document is judged first
    assert (excinfo.value.args[0], excinfo.value.kind, excinfo.value.outcome_unknown) == \
        (ARGUMENTS_INVALID, "invalid-request", False)
    assert fake_casework.requests == []


@pytest.mark.parametrize("request_", [
    None, [[], [], []], UPDATE | {"teamId": "t"}, {"staff": [], "supervisors": []},
    UPDATE | {"staff": [["i", "s"]]}, UPDATE | {"staff": [PERSON | {"x": 1}]},
    UPDATE | {"staff": [PERSON | {"displayName": 1}]}, UPDATE | {"servedQueues": "q1"},
    UPDATE | {"servedQueues": [None]},
])
def test_update_documents_refused(client, fake_casework, request_):
    with pytest.raises(CaseworkClientError) as excinfo:
        update(client, request=request_, token=BAD_TOKEN)
    assert excinfo.value.args[0] == ARGUMENTS_INVALID
    assert fake_casework.requests == []


@pytest.mark.parametrize("call, message", [
    (lambda c: bootstrap(c, revision=-1, key="", token=BAD_TOKEN), "the bearer token is invalid"),
    (lambda c: bootstrap(c, revision=-1, key=""), ARGUMENTS_INVALID),
    (lambda c: bootstrap(c, key="k" * 129), ARGUMENTS_INVALID),
    (lambda c: bootstrap(c, key="a b"), ARGUMENTS_INVALID),
    (lambda c: bootstrap(c, key="a\tb"), ARGUMENTS_INVALID),
    (lambda c: bootstrap(c, key=""), ARGUMENTS_INVALID),
    (lambda c: update(c, "..", revision=-1, token=BAD_TOKEN), "the bearer token is invalid"),
    (lambda c: update(c, "", revision=-1), ARGUMENTS_INVALID),
    (lambda c: update(c, ""), ARGUMENTS_INVALID),
    (lambda c: update(c, "."), ARGUMENTS_INVALID),
    (lambda c: update(c, ".."), ARGUMENTS_INVALID),
    (lambda c: update(c, "a\tb"), ARGUMENTS_INVALID),
    (lambda c: update(c, "a\nb"), ARGUMENTS_INVALID),
    (lambda c: update(c, "team-0\r"), ARGUMENTS_INVALID),
    (lambda c: c.update_directory_team(TOKEN, "a b", "team-0", 7, "k", UPDATE),
     ARGUMENTS_INVALID),
])
def test_checks_in_order_send_nothing(client, fake_casework, call, message):
    with pytest.raises(CaseworkClientError) as excinfo:
        call(client)
    error = excinfo.value
    assert (error.args[0], error.kind, error.outcome_unknown, error.status) == \
        (message, "invalid-request", False, None)
    assert fake_casework.requests == []


def test_binding_and_key_bounds(client, fake_casework):
    for revision in (2 ** 63, -(2 ** 63) - 1):
        with pytest.raises(OverflowError):
            bootstrap(client, None, revision, "", token=BAD_TOKEN)
    with pytest.raises(TypeError, match="^argument 'team_id': "):
        update(client, None)
    with pytest.raises(TypeError, match="^argument 'expected_directory_revision': "):
        update(client, revision=7.0)
    assert fake_casework.requests == []
    update(client, key="~" * 128)
    assert fake_casework.requests[0].header("idempotency-key") == "~" * 128


def test_signatures(client):
    assert client.bootstrap_directory.__text_signature__ == \
        "($self, token, profile, expected_revision, idempotency_key, request)"
    assert client.update_directory_team.__text_signature__ == \
        "($self, token, profile, team_id, expected_directory_revision, idempotency_key, request)"
    result = client.update_directory_team(token=TOKEN, profile=PROFILE, team_id="team-1",
                                          expected_directory_revision=7, idempotency_key="k",
                                          request=UPDATE)
    assert result["value"]["revision"] == 8


def test_service_refusals(client, fake_casework):
    with pytest.raises(CaseworkClientError) as excinfo:
        update(client, revision=6)
    error = excinfo.value
    assert (error.kind, error.code, error.status, error.outcome_unknown) == \
        ("problem", "precondition.failed", 412, False)
    with pytest.raises(CaseworkClientError) as excinfo:
        update(client, "team-9")
    assert excinfo.value.code == "request.not-found"
    update(client, key="k1")
    with pytest.raises(CaseworkClientError) as excinfo:
        update(client, "team-1", revision=8, key="k1")
    assert excinfo.value.code == "idempotency.key-reused"


def test_unknown_outcome_is_resent_with_the_same_bytes(client, fake_casework):
    fake_casework.override("v1/directory/teams/team-0", UNAVAILABLE, times=1)
    assert update(client)["value"]["revision"] == 8
    first, again = fake_casework.requests
    assert (again.method, again.target, again.headers, again.body) == \
        (first.method, first.target, first.headers, first.body)
    assert again.header("if-match") == '"7"' and again.header("idempotency-key") == "k1"


def test_known_refusal_after_a_resend_reports_the_unknown_outcome(client, fake_casework):
    fake_casework.override("v1/directory/teams/team-0", UNAVAILABLE, times=1)
    with pytest.raises(CaseworkClientError) as excinfo:
        update(client, revision=6)  # the resend is refused as stale
    error = excinfo.value
    assert (error.code, error.status, error.outcome_unknown) == ("service.unavailable", 503, True)
    assert len(fake_casework.requests) == 2


def test_sent_once_without_resends(fake_casework):
    client = CaseworkClient(fake_casework.base_url, max_mutation_retries=0)
    fake_casework.override("v1/directory/bootstrap", UNAVAILABLE, times=1)
    with pytest.raises(CaseworkClientError) as excinfo:
        bootstrap(client)
    assert excinfo.value.outcome_unknown is True
    assert len(fake_casework.requests) == 1


DIRECTORY = json.dumps({"revision": 8, "teams": []})


@pytest.mark.parametrize("respond, expected", [
    (answer(DIRECTORY, status=201), ("protocol", 201, "status")),
    (answer(DIRECTORY, status=204), ("protocol", 204, "status")),
    (answer(DIRECTORY, media_type="application/json; charset=utf-8"),
     ("protocol", 200, "media-type")),
    (answer(DIRECTORY, trace=False), ("protocol", 200, "trace-context")),
    (answer('{"revision": 8}'), ("protocol", 200, "body")),
    (answer(DIRECTORY + "x"), ("protocol", 200, "body")),
])
def test_answer_failures(client, fake_casework, respond, expected):
    fake_casework.override("v1/directory/teams/team-0", respond)
    with pytest.raises(CaseworkClientError) as excinfo:
        update(client)
    error = excinfo.value
    assert (error.kind, error.status, error.protocol_failure) == expected
    assert (error.trace_id is None) == (expected[2] == "trace-context")


def test_oversized_answer(fake_casework):
    client = CaseworkClient(fake_casework.base_url, max_response_bytes=64)
    fake_casework.override("v1/directory/teams/team-0",
                           answer(json.dumps({"revision": 8, "teams": [], "x": "y" * 100})))
    with pytest.raises(CaseworkClientError) as excinfo:
        update(client)
    assert (excinfo.value.kind, excinfo.value.transport_kind) == \
        ("transport", "response-too-large")


def test_tls(fake_tls_casework):
    client = CaseworkClient(fake_tls_casework.base_url,
                            trusted_root_certificates=fake_tls_casework.ca_pem)
    assert client.update_directory_team(TOKEN, PROFILE, "team-0", 7, "k", UPDATE)["value"][
        "revision"] == 8
    assert all(r.tls for r in fake_tls_casework.requests)
