"""CaseworkClient review-task changes against the fake casework service: claim, release,
assignment, delegation, drafts and decisions."""

import json

import pytest

from support.fake_casework import CALLER, PROFILE, SOURCE_PROFILE, TOKEN, success_respond
from support.fake_casework_review_tasks import task_id
from tabulon_casework_client import CaseworkClient, CaseworkClientError

ARGUMENTS_INVALID = ("Duvorozi client arguments are invalid", "invalid-request")
REVIEWER = {"issuer": "https://login.example", "subject": "u-7"}


@pytest.fixture
def client(fake_casework):
    return CaseworkClient(fake_casework.base_url, request_timeout_seconds=5)


@pytest.fixture
def tid(fake_casework):
    """An open task at revision 4."""
    return fake_casework.review_desk.add_tasks(1)[0]


def refusal(excinfo):
    return excinfo.value.args[0], excinfo.value.kind


def change_requests(fake_casework):
    return [r for r in fake_casework.requests if r.method != "GET"]


def test_claim_draft_and_decide(client, fake_casework, tid):
    claimed = client.claim_review_task(TOKEN, PROFILE, tid, 4, "k1")
    task = claimed["value"]
    assert list(claimed) == ["kind", "value", "trace_id"]
    assert (task["state"], task["revision"]) == ({"held": {"holder": CALLER}}, 5)
    assert "decidedByCaller" not in task and "decisionReceipt" not in task
    assert client.review_task_draft(TOKEN, PROFILE, tid)["value"] is None
    saved = client.save_review_task_draft(TOKEN, PROFILE, tid, 0, "k2",
                                          {"body": {"b": [True, None], "a": 1.0}})["value"]
    assert list(saved) == ["author", "body", "revision", "taskId", "updatedAt"]
    assert list(saved["body"]) == ["a", "b"] and saved["body"]["a"] == 1.0
    assert isinstance(saved["body"]["a"], float)
    assert client.review_task_draft(TOKEN, PROFILE, tid.upper())["value"] == saved
    decided = client.decide_review_task(TOKEN, PROFILE, tid, task["revision"], "k3",
                                        {"decision": {"type": "reject", "outcome": "x",
                                                      "reason": None}})
    assert decided["value"] is None and len(decided["trace_id"]) == 32
    claim, save, decide = change_requests(fake_casework)
    assert (claim.method, claim.target, claim.body) == \
        ("POST", f"/v1/review-tasks/{tid}/claim", b"")
    assert (claim.header("if-match"), claim.header("idempotency-key")) == ('"4"', "k1")
    assert claim.header("content-type") is None
    assert (save.method, save.body) == ("PUT", b'{"body":{"a":1.0,"b":[true,null]}}')
    assert decide.body == b'{"decision":{"type":"reject","outcome":"x"}}'
    assert decide.header("if-match") == '"5"'
    assert fake_casework.review_desk.tasks[0]["state"] == "decided"


def test_release_assign_delegate_and_delete(client, fake_casework, tid):
    client.claim_review_task(TOKEN, PROFILE, tid, 4, "k1")
    released = client.release_review_task(TOKEN, PROFILE, tid, 5, "k2")["value"]
    assert (released["state"], released["revision"]) == ("open", 6)
    assigned = client.assign_review_task(TOKEN, PROFILE, tid, 6, "k3",
                                         {"assignee": REVIEWER, "reason": None},
                                         source_profile=SOURCE_PROFILE)["value"]
    assert assigned["state"] == {"held": {"holder": REVIEWER}}
    delegated = client.delegate_review_task(TOKEN, PROFILE, tid, 7, "k4",
                                            [REVIEWER, "away"])["value"]
    assert delegated["revision"] == 8
    client.save_review_task_draft(TOKEN, PROFILE, tid, 0, "k5", {"body": None})
    deleted = client.delete_review_task_draft(TOKEN, PROFILE, tid, 1, "k6")
    assert deleted["value"] is None
    assert client.review_task_draft(TOKEN, PROFILE, tid)["value"] is None
    requests = change_requests(fake_casework)
    assert requests[2].body == json.dumps({"assignee": REVIEWER},
                                          separators=(",", ":")).encode()
    assert requests[2].header("tabulon-source-profile") == SOURCE_PROFILE
    assert requests[3].body.endswith(b',"reason":"away"}')
    assert (requests[5].method, requests[5].body) == ("DELETE", b"")


def test_release_takes_no_source_profile(client, fake_casework, tid):
    with pytest.raises(TypeError):
        client.release_review_task(TOKEN, PROFILE, tid, 4, "k", source_profile=SOURCE_PROFILE)
    assert fake_casework.requests == []


@pytest.mark.parametrize("call, expected", [
    (lambda c, t: c.claim_review_task(TOKEN, PROFILE, t, -1, ""), ARGUMENTS_INVALID),
    (lambda c, t: c.claim_review_task(TOKEN, PROFILE, t, 4, ""), ARGUMENTS_INVALID),
    (lambda c, t: c.claim_review_task("bad token", PROFILE, "x", 4, "k"),
     ("the bearer token is invalid", "invalid-request")),
    (lambda c, t: c.assign_review_task(TOKEN, PROFILE, "x", 4, "k", None),
     ("the UUID is invalid", "invalid-request")),
    (lambda c, t: c.assign_review_task(TOKEN, PROFILE, t, 4, "k", {"assignee": REVIEWER,
                                                                     "x": 1}),
     ARGUMENTS_INVALID),
    (lambda c, t: c.delegate_review_task(TOKEN, PROFILE, t, 4, "k", {"assignee": REVIEWER}),
     ARGUMENTS_INVALID),
    (lambda c, t: c.save_review_task_draft(TOKEN, PROFILE, t, 0, "k", {}), ARGUMENTS_INVALID),
    (lambda c, t: c.save_review_task_draft(TOKEN, PROFILE, t, 0, "k", {"body": 1, "x": 2}),
     ARGUMENTS_INVALID),
    (lambda c, t: c.decide_review_task(TOKEN, PROFILE, t, 4, "k", {"type": "approve"}),
     ARGUMENTS_INVALID),
    (lambda c, t: c.decide_review_task(TOKEN, PROFILE, t, 4, "k",
                                       {"decision": {"type": "reject"}}), ARGUMENTS_INVALID),
    (lambda c, t: c.decide_review_task(TOKEN, PROFILE, t, -1, "k",
                                       {"decision": {"type": "approve"}}), ARGUMENTS_INVALID),
    (lambda c, t: c.decide_review_task(TOKEN, PROFILE, t, 4, "k", answer(2 ** 64)),
     ARGUMENTS_INVALID),
    (lambda c, t: c.decide_review_task(TOKEN, PROFILE, t, 4, "k", answer([-(2 ** 63) - 1])),
     ARGUMENTS_INVALID),
])
def test_refusals_send_nothing(client, fake_casework, tid, call, expected):
    with pytest.raises(CaseworkClientError) as excinfo:
        call(client, tid)
    assert refusal(excinfo) == expected
    assert excinfo.value.outcome_unknown is False
    assert fake_casework.requests == []


def answer(result):
    return {"decision": {"type": "answer", "outcome": "o", "result": result}}


# A result holds any integer the conversion takes, -2^63 to 2^64-1, sent as given.
@pytest.mark.parametrize("result, sent", [
    (2 ** 63, b"9223372036854775808"),
    (2 ** 64 - 1, b"18446744073709551615"),
    (-(2 ** 63), b"-9223372036854775808"),
    ({"n": [2 ** 64 - 1, {"m": 2 ** 63}]},
     b'{"n":[18446744073709551615,{"m":9223372036854775808}]}'),
], ids=["2^63", "2^64-1", "-2^63", "nested"])
def test_decision_result_integers(client, fake_casework, tid, result, sent):
    client.claim_review_task(TOKEN, PROFILE, tid, 4, "k1")
    decided = client.decide_review_task(TOKEN, PROFILE, tid, 5, "k2", answer(result))
    assert decided["value"] is None
    decide = change_requests(fake_casework)[-1]
    assert decide.body == b'{"decision":{"type":"answer","outcome":"o","result":' + sent + b'}}'


def nested(depth):
    body = []
    for _ in range(depth - 1):
        body = [body]
    return body


def test_draft_depth(client, fake_casework, tid):
    with pytest.raises(CaseworkClientError) as excinfo:
        client.save_review_task_draft(TOKEN, PROFILE, tid, 0, "k", {"body": nested(127)})
    assert refusal(excinfo) == ARGUMENTS_INVALID
    assert fake_casework.requests == []
    saved = client.save_review_task_draft(TOKEN, PROFILE, tid, 0, "k", {"body": nested(126)})
    assert saved["value"]["body"] == nested(126)


def test_timeout_then_success_sends_identical_requests(fake_casework, tid):
    client = CaseworkClient(fake_casework.base_url, request_timeout_seconds=0.5)
    fake_casework.review_changes.attempts = ["stall", None]
    task = client.claim_review_task(TOKEN, PROFILE, tid, 4, "k1")["value"]
    assert task["revision"] == 5
    first, again = change_requests(fake_casework)
    assert (again.target, again.headers, again.body) == (first.target, first.headers, first.body)

    fake_casework.review_changes.attempts = ["unavailable", None]
    client.save_review_task_draft(TOKEN, PROFILE, tid, 0, "k2", {"body": {"a": 1.0}})
    first, again = change_requests(fake_casework)[2:]
    assert (again.headers, again.body) == (first.headers, first.body)


@pytest.mark.parametrize("misbehave", ["other-task", "revision", "state"])
def test_disagreeing_task_is_protocol_body_not_resent(client, fake_casework, tid, misbehave):
    fake_casework.review_changes.attempts = [misbehave]
    with pytest.raises(CaseworkClientError) as excinfo:
        client.claim_review_task(TOKEN, PROFILE, tid, 4, "k1")
    error = excinfo.value
    assert (error.kind, error.status, error.protocol_failure, error.outcome_unknown) == \
        ("protocol", 200, "body", True)
    assert len(change_requests(fake_casework)) == 1


def test_draft_echo_mismatch_is_protocol_body(client, fake_casework, tid):
    fake_casework.review_changes.attempts = ["echo"]
    with pytest.raises(CaseworkClientError) as excinfo:
        client.save_review_task_draft(TOKEN, PROFILE, tid, 0, "k1", {"body": {"a": 1}})
    assert (excinfo.value.protocol_failure, excinfo.value.outcome_unknown) == ("body", True)
    assert len(change_requests(fake_casework)) == 1


@pytest.mark.parametrize("updated_at, written", [
    ("2016-12-31T23:59:60Z", "2016-12-31T23:59:60Z"),
    ("2017-01-01T00:59:60.5+01:00", "2016-12-31T23:59:60.500Z"),
    ("2016-12-31T12:00:60Z", None),  # a second 60 that is not 23:59:60 in UTC
    ("2016-12-31T23:59:60+01:00", None),
])
def test_saved_draft_updated_at_leap_second(client, fake_casework, tid, updated_at, written):
    draft = {"taskId": tid, "author": CALLER, "body": {"a": 1}, "revision": 1,
             "updatedAt": updated_at}
    fake_casework.override(f"v1/review-tasks/{tid}/draft", success_respond(200, json.dumps(draft)))
    save = lambda: client.save_review_task_draft(TOKEN, PROFILE, tid, 0, "k1", {"body": {"a": 1}})
    if written is None:
        with pytest.raises(CaseworkClientError) as excinfo:
            save()
        error = excinfo.value
        assert (error.kind, error.protocol_failure, error.status, error.outcome_unknown) == \
            ("protocol", "body", 200, True)
    else:
        assert save()["value"]["updatedAt"] == written
    (sent,) = fake_casework.requests
    assert (sent.method, sent.target, sent.body) == \
        ("PUT", f"/v1/review-tasks/{tid}/draft", b'{"body":{"a":1}}')
    assert (sent.header("if-match"), sent.header("idempotency-key")) == ('"0"', "k1")


@pytest.mark.parametrize("attempts, kind, unknown", [
    (["stall"] * 3, "transport", True),
    (["close"] * 3, "transport", True),
    (["unavailable"] * 3, "problem", True),
])
def test_outcome_unknown_per_kind(fake_casework, tid, attempts, kind, unknown):
    client = CaseworkClient(fake_casework.base_url, request_timeout_seconds=0.5)
    fake_casework.review_changes.attempts = list(attempts)
    with pytest.raises(CaseworkClientError) as excinfo:
        client.decide_review_task(TOKEN, PROFILE, tid, 4, "k1",
                                  {"decision": {"type": "approve"}})
    assert (excinfo.value.kind, excinfo.value.outcome_unknown) == (kind, unknown)
    assert len(change_requests(fake_casework)) == 3


def test_timeout_then_refused_connection_reports_the_timeout(fake_casework, tid):
    client = CaseworkClient(fake_casework.base_url, request_timeout_seconds=0.5)
    fake_casework.review_changes.attempts = ["stall-refuse"]
    with pytest.raises(CaseworkClientError) as excinfo:
        client.release_review_task(TOKEN, PROFILE, tid, 4, "k1")
    error = excinfo.value
    assert (error.kind, error.transport_kind, error.outcome_unknown) == \
        ("transport", "timeout", True)
    assert len(change_requests(fake_casework)) == 1


def test_precondition_failure_is_known(client, fake_casework, tid):
    with pytest.raises(CaseworkClientError) as excinfo:
        client.claim_review_task(TOKEN, PROFILE, tid, 3, "k1")
    assert (excinfo.value.kind, excinfo.value.code, excinfo.value.outcome_unknown) == \
        ("problem", "precondition.failed", False)


def test_signatures(client):
    assert client.release_review_task.__text_signature__ == \
        "($self, token, profile, task_id, expected_revision, idempotency_key)"
    assert client.decide_review_task.__text_signature__ == \
        ("($self, token, profile, task_id, expected_revision, idempotency_key, decision, "
         "source_profile=None)")


def test_review_example(fake_casework):
    import os
    import subprocess
    import sys
    fake_casework.review_desk.add_tasks(3)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    run = subprocess.run([sys.executable, os.path.join(root, "examples", "casework_review.py"),
                          fake_casework.base_url, TOKEN], capture_output=True, text=True,
                         timeout=60, env=env)
    assert run.returncode == 0, run.stderr
    assert "first page: 2 unclaimed review tasks" in run.stdout
    assert "read back: {'notes': 'boundary unclear', 'score': 1.0}" in run.stdout
    assert f"decided {task_id(0)}" in run.stdout
    assert "task decided, my receipt: changes-requested" in run.stdout
