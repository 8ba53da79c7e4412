"""CaseworkClient task grants of a review task against the fake casework service: the four
methods over v1/review-tasks/<task id>/..., their signatures and argument checks, and the
answers the client refuses."""

import json

import pytest

from support.fake_casework import PROFILE, SOURCE_PROFILE, TOKEN, problem_respond
from support.fake_casework_grants import TEMPLATES
from tabulon_casework_client import CaseworkClient, CaseworkClientError
from test_casework_grants import (ARGUMENTS_INVALID, BAD_TOKEN, GRANT, READER, SCHEDULER,
                                  TOKEN_INVALID, UUID_INVALID)


@pytest.fixture
def client(fake_casework):
    return CaseworkClient(fake_casework.base_url, request_timeout_seconds=5)


@pytest.fixture
def task(fake_casework):
    return fake_casework.grants.add_review_task(revision=4)


def approve(client, task, approval=READER, revision=4, key="k1", token=TOKEN):
    return client.approve_review_task_grant(token, PROFILE, SOURCE_PROFILE, task, revision, key,
                                            approval)


def refused(call) -> CaseworkClientError:
    with pytest.raises(CaseworkClientError) as excinfo:
        call()
    return excinfo.value


def test_preview_approve_list_revoke(client, fake_casework, task):
    previews = client.preview_review_task_templates(TOKEN, PROFILE, SOURCE_PROFILE, task)
    assert list(previews) == ["kind", "value", "trace_id"] and previews["kind"] == "complete"
    assert previews["value"] == {"itemRevision": 4, "templates": list(TEMPLATES)}
    assert client.list_review_task_grants(TOKEN, PROFILE, SOURCE_PROFILE, task)["value"] == \
        {"grants": []}

    reader = approve(client, task)["value"]
    assert (reader["templateId"], reader["templateVersion"], reader["invalidated"]) == \
        ("case-reader", "3", False)
    assert "authorizationMode" not in reader and "evidenceContext" not in reader
    assert reader["bounds"] == TEMPLATES[0]["bounds"]  # one bound dict with its "type"
    scheduler = approve(client, task, SCHEDULER, key="k2")["value"]
    assert scheduler["authorizationMode"] == "deferred" and list(scheduler) == sorted(scheduler)
    assert client.list_review_task_grants(TOKEN, PROFILE, SOURCE_PROFILE, task)["value"] == \
        {"grants": [reader, scheduler]}

    # The revocation names the grant lowercase hyphenated, whatever form it was given in.
    revoked = client.revoke_review_task_grant(TOKEN, PROFILE, task, reader["id"].upper())
    assert revoked["value"] == {"id": reader["id"], "invalidated": True}
    assert len(revoked["trace_id"]) == 32

    requests = fake_casework.requests
    assert [(r.method, r.target) for r in requests] == [
        ("GET", f"/v1/review-tasks/{task}/task-templates"),
        ("GET", f"/v1/review-tasks/{task}/task-grants"),
        ("POST", f"/v1/review-tasks/{task}/task-grants"),
        ("POST", f"/v1/review-tasks/{task}/task-grants"),
        ("GET", f"/v1/review-tasks/{task}/task-grants"),
        ("POST", f"/v1/review-tasks/{task}/task-grants/{reader['id']}/revoke")]
    for request in requests[:-1]:
        assert request.header("tabulon-source-profile") == SOURCE_PROFILE
    approval = requests[2]
    assert (approval.header("if-match"), approval.header("idempotency-key"), approval.body) == \
        ('"4"', "k1", b'{"templateId":"case-reader","templateVersion":"3"}')
    revocation = requests[-1]
    assert revocation.header("tabulon-source-profile") is None
    assert revocation.header("idempotency-key") is None and revocation.header("if-match") is None
    assert revocation.body == b""


def test_signatures(client):
    signatures = {
        "preview_review_task_templates": "($self, token, profile, source_profile, task_id)",
        "list_review_task_grants": "($self, token, profile, source_profile, task_id)",
        "approve_review_task_grant": "($self, token, profile, source_profile, task_id, "
                                     "expected_revision, idempotency_key, approval)",
        "revoke_review_task_grant": "($self, token, profile, task_id, grant_id)",
    }
    for name, parameters in signatures.items():
        assert getattr(client, name).__text_signature__ == parameters, name


@pytest.mark.parametrize("call, parameter", [
    (lambda c, t: c.list_review_task_grants(TOKEN, PROFILE, None, t), "source_profile"),
    (lambda c, t: c.preview_review_task_templates(TOKEN, PROFILE, None, t), "source_profile"),
    (lambda c, t: c.approve_review_task_grant(TOKEN, PROFILE, None, t, 4, "k", READER),
     "source_profile"),
    (lambda c, t: c.revoke_review_task_grant(TOKEN, PROFILE, t, GRANT,
                                             source_profile=SOURCE_PROFILE), "source_profile"),
    (lambda c, t: c.revoke_review_task_grant(TOKEN, PROFILE, SOURCE_PROFILE, t, GRANT), ""),
    (lambda c, t: c.approve_review_task_grant(TOKEN, PROFILE, SOURCE_PROFILE, t, "4", "k",
                                              READER), "expected_revision"),
    (lambda c, t: c.approve_review_task_grant(TOKEN, PROFILE, SOURCE_PROFILE, t, 4, None,
                                              READER), "idempotency_key"),
    (lambda c, t: c.revoke_review_task_grant(TOKEN, PROFILE, t, 7), "grant_id"),
])
def test_binding_refusals(client, fake_casework, task, call, parameter):
    with pytest.raises(TypeError) as excinfo:
        call(client, task)
    assert parameter in str(excinfo.value)
    assert fake_casework.requests == []


@pytest.mark.parametrize("call, message", [
    # The token first, then the task, then the grant or the approval.
    (lambda c, t: c.list_review_task_grants(BAD_TOKEN, PROFILE, SOURCE_PROFILE, "x"),
     TOKEN_INVALID),
    (lambda c, t: c.revoke_review_task_grant(BAD_TOKEN, PROFILE, "x", "y"), TOKEN_INVALID),
    (lambda c, t: c.revoke_review_task_grant(TOKEN, PROFILE, "x", "y"), UUID_INVALID),
    (lambda c, t: c.revoke_review_task_grant(TOKEN, PROFILE, t, "y"), UUID_INVALID),
    (lambda c, t: c.approve_review_task_grant(TOKEN, PROFILE, SOURCE_PROFILE, "x", 4, "k", 1),
     UUID_INVALID),
    (lambda c, t: approve(c, t, token=BAD_TOKEN, approval=None), TOKEN_INVALID),
    # Inside the operation: the profiles, the revision, the key.
    (lambda c, t: c.list_review_task_grants(TOKEN, PROFILE, "", t), ARGUMENTS_INVALID),
    (lambda c, t: c.preview_review_task_templates(TOKEN, "", SOURCE_PROFILE, t),
     ARGUMENTS_INVALID),
    (lambda c, t: c.revoke_review_task_grant(TOKEN, "", t, GRANT), ARGUMENTS_INVALID),
    (lambda c, t: approve(c, t, revision=-1), ARGUMENTS_INVALID),
    (lambda c, t: approve(c, t, key="a b"), ARGUMENTS_INVALID),
    (lambda c, t: approve(c, t, key="k" * 129), ARGUMENTS_INVALID),
    # The approval's shape.
    (lambda c, t: approve(c, t, {**READER, "extra": "x"}), ARGUMENTS_INVALID),
    (lambda c, t: approve(c, t, {"templateId": "case-reader"}), ARGUMENTS_INVALID),
    (lambda c, t: approve(c, t, {**READER, "templateVersion": 3}), ARGUMENTS_INVALID),
    (lambda c, t: approve(c, t, {**READER, "templateVersion": None}), ARGUMENTS_INVALID),
    (lambda c, t: approve(c, t, None), ARGUMENTS_INVALID),
    (lambda c, t: approve(c, t, ["case-reader"]), ARGUMENTS_INVALID),
])
def test_checks_in_order_send_nothing(client, fake_casework, task, call, message):
    error = refused(lambda: call(client, task))
    assert (str(error), error.kind, error.outcome_unknown) == (message, "invalid-request", False)
    assert fake_casework.requests == []


def test_approval_list_form(client, fake_casework, task):
    grant = approve(client, task, ["case-reader", "3"])["value"]
    assert (grant["templateId"], grant["templateVersion"]) == ("case-reader", "3")
    assert json.loads(fake_casework.requests[0].body) == READER


def test_answer_checks(client, fake_casework, task):
    # The review-task approval must name the requested template and version, not invalidated.
    for members in ({"templateVersion": "9"}, {"templateId": "visit-scheduler"},
                    {"invalidated": True}):
        fake_casework.grants.misanswer("approve-grant", **members)
        error = refused(lambda: approve(client, task, key=json.dumps(members).replace(" ", "")))
        assert (error.kind, error.protocol_failure, error.status, error.outcome_unknown) == \
            ("protocol", "body", 200, True)
        assert len(error.trace_id) == 32
    grant = approve(client, task, key="k-last")["value"]["id"]
    # The revocation must name the grant and say it is invalidated.
    for members in ({"invalidated": False}, {"id": GRANT}):
        fake_casework.grants.misanswer("revoke-grant", **members)
        error = refused(lambda: client.revoke_review_task_grant(TOKEN, PROFILE, task, grant))
        assert (error.protocol_failure, error.status) == ("body", 200)
    assert client.revoke_review_task_grant(TOKEN, PROFILE, task, grant)["value"] == \
        {"id": grant, "invalidated": True}


def test_approval_resent_under_its_key(client, fake_casework, task):
    fake_casework.changes.unavailable_after_applying(times=1, operation="approve-grant")
    grant = approve(client, task)["value"]
    first, again = fake_casework.requests
    assert (again.method, again.target, again.headers, again.body) == \
        (first.method, first.target, first.headers, first.body)
    assert list(fake_casework.grants.grants) == [grant["id"]]


def test_revocation_sent_once(client, fake_casework, task):
    fake_casework.override(f"v1/review-tasks/{task}/task-grants/{GRANT}/revoke",
                           problem_respond("service.unavailable", headers=[["Retry-After", "0"]]))
    error = refused(lambda: client.revoke_review_task_grant(TOKEN, PROFILE, task, GRANT))
    assert (error.kind, error.code, error.outcome_unknown) == \
        ("problem", "service.unavailable", True)
    assert len(fake_casework.requests) == 1


def test_service_refusals(client, fake_casework, task):
    error = refused(lambda: client.list_review_task_grants(TOKEN, PROFILE, SOURCE_PROFILE, GRANT))
    assert (error.kind, error.code, error.status) == ("problem", "request.not-found", 404)
    error = refused(lambda: approve(client, task, revision=3))
    assert (error.kind, error.code) == ("problem", "precondition.failed")
