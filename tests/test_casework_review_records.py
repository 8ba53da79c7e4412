"""CaseworkClient review request records against the fake casework service: the clocks of a
request, its history page by page, notes added under an idempotency key, and the
accountability record of an event; the argument checks and the answers that do not belong to
what was asked."""

import pytest

from support.fake_casework import PROFILE, SOURCE_PROFILE, TOKEN
from tabulon_casework_client import CaseworkClient, CaseworkClientError

OTHER = "6ba7b810-9dad-11d1-80b4-00c04fd430c8"
ARGUMENTS_INVALID = "Duvorozi client arguments are invalid"
UUID_INVALID = "the UUID is invalid"
TOKEN_INVALID = "the bearer token is invalid"
BAD_TOKEN = "a b"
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
