"""CaseworkClient task grants against the fake casework service: previewing templates, approving,
listing and revoking grants, a grant's status, task assertions and their endpoint; the order of
the argument checks, the identifier forms, and which calls are resent."""

import json
from urllib.parse import urlsplit

import pytest

from support.fake_casework import (PROFILE, SOURCE_PROFILE, TOKEN, problem_respond,
                                   success_respond)
from support.fake_casework_grants import TEMPLATES
from tabulon_casework_client import CaseworkClient, CaseworkClientError

ITEM = "6ba7b810-9dad-11d1-80b4-00c04fd43000"  # item 0: revision 10
ITEM_FORMS = (ITEM.upper(), "{" + ITEM + "}", ITEM.replace("-", ""), "urn:uuid:" + ITEM)
GRANT_KEYS = ["agent", "authorizationMode", "bounds", "client", "evidenceContext", "expiresAt",
              "id", "invalidated", "purpose", "resource", "scopes", "templateId",
              "templateVersion"]
ARGUMENTS_INVALID = "Duvorozi client arguments are invalid"
UUID_INVALID = "the UUID is invalid"
TOKEN_INVALID = "the bearer token is invalid"
BAD_TOKEN = "a b"
READER = {"templateId": "case-reader", "templateVersion": "3"}
SCHEDULER = {"templateId": "visit-scheduler", "templateVersion": "1"}


@pytest.fixture
def client(fake_casework):
    return CaseworkClient(fake_casework.base_url, request_timeout_seconds=5)


def approve(client, approval=READER, revision=10, key="k1", item=ITEM, token=TOKEN):
    return client.approve_task_grant(token, PROFILE, SOURCE_PROFILE, item, revision, key,
                                     approval)


def revoke(client, grant_id, item=ITEM, token=TOKEN):
    return client.revoke_task_grant(token, PROFILE, SOURCE_PROFILE, item, grant_id)


def expected_keys(template_or_grant: dict, keys: list) -> list:
    """`keys` without the optional members the document leaves out."""
    return [k for k in keys if k not in ("authorizationMode", "evidenceContext")
            or k in template_or_grant]


def test_preview_approve_list_status_assert_revoke(client, fake_casework):
    previews = client.preview_task_templates(TOKEN, PROFILE, SOURCE_PROFILE, ITEM)
    assert list(previews) == ["kind", "value", "trace_id"] and previews["kind"] == "complete"
    assert list(previews["value"]) == ["itemRevision", "templates"]
    assert previews["value"]["itemRevision"] == 10
    templates = previews["value"]["templates"]
    assert [t["id"] for t in templates] == [t["id"] for t in TEMPLATES]
    for got, sent in zip(templates, TEMPLATES):
        assert got == sent and list(got) == sorted(got)
        assert [b for b in got["bounds"]] == sorted(got["bounds"])  # one dict with "type"
    assert "authorizationMode" not in templates[0] and "evidenceContext" not in templates[0]
    assert templates[1]["authorizationMode"] == "deferred"
    assert templates[1]["evidenceContext"] == {"audience": "https://calendar.example",
                                               "requesterTags": ["inspector"]}

    reader = approve(client)["value"]
    assert list(reader) == expected_keys(reader, GRANT_KEYS)
    assert (reader["templateId"], reader["templateVersion"], reader["invalidated"]) == \
        ("case-reader", "3", False)
    assert reader["bounds"] == TEMPLATES[0]["bounds"]
    scheduler = approve(client, SCHEDULER, key="k2")["value"]
    assert list(scheduler) == GRANT_KEYS and scheduler["authorizationMode"] == "deferred"
    listed = client.list_task_grants(TOKEN, PROFILE, SOURCE_PROFILE, ITEM)["value"]
    assert listed == {"grants": [reader, scheduler]}

    status = client.task_grant_status(TOKEN, reader["id"])
    assert list(status) == ["kind", "value", "trace_id"]
    assert list(status["value"]) == ["active", "grant"] and status["value"]["active"] is True
    details = status["value"]["grant"]
    assert list(details) == ["bounds", "client", "expiresAt", "grantId", "principal", "purpose",
                             "resource", "sourceIssuer", "subjects"]
    assert (details["grantId"], details["bounds"], details["expiresAt"]) == \
        (reader["id"], reader["bounds"], reader["expiresAt"])

    assertion = client.task_assertion(TOKEN, reader["id"])
    assert list(assertion["value"]) == ["assertion", "expiresAt", "grantExpiresAt"]
    assert assertion["value"]["assertion"] == fake_casework.grants.assertions[-1]
    assert assertion["value"]["grantExpiresAt"] == reader["expiresAt"]
    endpoint = client.task_assertion_endpoint(reader["id"])
    assert endpoint == f"{fake_casework.base_url}v1/task-grants/{reader['id']}/assertion"

    revoked = revoke(client, reader["id"])
    assert revoked["value"] == {"id": reader["id"], "invalidated": True}
    assert client.task_grant_status(TOKEN, reader["id"])["value"]["active"] is False

    requests = fake_casework.requests
    route = f"/v1/work-items/{ITEM}"
    assert [(r.method, r.target) for r in requests] == [
        ("GET", f"{route}/task-templates"), ("POST", f"{route}/task-grants"),
        ("POST", f"{route}/task-grants"), ("GET", f"{route}/task-grants"),
        ("GET", f"/v1/task-grants/{reader['id']}/status"),
        ("POST", f"/v1/task-grants/{reader['id']}/assertion"),
        ("POST", f"{route}/task-grants/{reader['id']}/revoke"),
        ("GET", f"/v1/task-grants/{reader['id']}/status")]
    first_approval = requests[1]
    assert first_approval.body == b'{"templateId":"case-reader","templateVersion":"3"}'
    assert first_approval.header("content-type") == "application/json"
    assert (first_approval.header("if-match"), first_approval.header("idempotency-key")) == \
        ('"10"', "k1")
    for n, request in enumerate(requests):
        assert request.header("authorization") == f"Bearer {TOKEN}"
        assert request.header("accept") == "application/json"
        profiled = request.path.startswith("/v1/work-items/")
        assert request.header("tabulon-casework-profile") == (PROFILE if profiled else None)
        assert request.header("tabulon-source-profile") == (SOURCE_PROFILE if profiled else None)
        if n not in (1, 2):  # all but the approvals: no body, precondition or key
            assert request.body == b"" and request.header("content-type") is None
            assert request.header("if-match") is None
            assert request.header("idempotency-key") is None
    assert fake_casework.changes.applied == [("approve-grant", ITEM)] * 2


def test_answers_written_for_python(client, fake_casework):
    grant_id = "6ba7b810-9dad-11d1-80b4-00c04fd430c8"
    answer = {"invalidated": True, "expiresAt": 2 ** 64 - 1, "authorizationMode": "immediate",
              "evidenceContext": None, "bounds": {"requirement": "r", "type": "evidence"},
              "purpose": "", "scopes": [], "resource": "", "client": "",
              "agent": {"subject": "s", "issuer": "i"}, "templateVersion": "",
              "templateId": "", "id": "{" + grant_id.upper() + "}"}
    fake_casework.override(f"v1/work-items/{ITEM}/task-grants",
                           success_respond(200, json.dumps({"grants": [answer]})))
    grant = client.list_task_grants(TOKEN, PROFILE, SOURCE_PROFILE, ITEM)["value"]["grants"][0]
    assert list(grant) == expected_keys({}, GRANT_KEYS)
    assert (grant["id"], grant["expiresAt"], grant["agent"]) == \
        (grant_id, 2 ** 64 - 1, {"issuer": "i", "subject": "s"})
    fake_casework.override(f"v1/task-grants/{grant_id}/status",
                           success_respond(200, '{"active":false,"grant":null}'))
    assert client.task_grant_status(TOKEN, grant_id)["value"] == {"active": False}
    fake_casework.override(f"v1/work-items/{ITEM}/task-templates",
                           success_respond(200, '[-1,[]]'))
    assert client.preview_task_templates(TOKEN, PROFILE, SOURCE_PROFILE, ITEM)["value"] == \
        {"itemRevision": -1, "templates": []}


@pytest.mark.parametrize("approval, sent", [
    (["case-reader", "3"], READER),
    (("visit-scheduler", "1"), SCHEDULER),
    ({"templateVersion": "3", "templateId": "case-reader"}, READER),
])
def test_approval_forms_accepted(client, fake_casework, approval, sent):
    grant = approve(client, approval)["value"]
    assert (grant["templateId"], grant["templateVersion"]) == \
        (sent["templateId"], sent["templateVersion"])
    assert json.loads(fake_casework.requests[0].body) == sent


@pytest.mark.parametrize("approval", [
    None, READER | {"templateVersion": 3}, {"templateId": "case-reader"}, READER | {"x": "y"},
    ["case-reader"], ["case-reader", "3", "x"], "case-reader", 3, [], {},
    {"templateId": None, "templateVersion": "3"},
])
def test_approval_forms_refused(client, fake_casework, approval):
    with pytest.raises(CaseworkClientError) as excinfo:
        approve(client, approval)
    error = excinfo.value
    assert (error.args[0], error.kind, error.outcome_unknown) == \
        (ARGUMENTS_INVALID, "invalid-request", False)
    assert fake_casework.requests == []


def test_empty_template_texts_are_sent_as_they_are(client, fake_casework):
    with pytest.raises(CaseworkClientError) as excinfo:
        approve(client, ["", ""])
    assert excinfo.value.code == "request.unprocessable"
    assert fake_casework.requests[0].body == b'{"templateId":"","templateVersion":""}'


GRANT = "6ba7b810-9dad-11d1-80b4-00c04fd430c8"


@pytest.mark.parametrize("call, message", [
    # preview_task_templates and list_task_grants: the item, then the token, then the profiles.
    (lambda c: c.preview_task_templates(BAD_TOKEN, PROFILE, SOURCE_PROFILE, "x"), UUID_INVALID),
    (lambda c: c.preview_task_templates(BAD_TOKEN, "", "", ITEM), TOKEN_INVALID),
    (lambda c: c.list_task_grants(TOKEN, "", SOURCE_PROFILE, ITEM), ARGUMENTS_INVALID),
    (lambda c: c.list_task_grants(TOKEN, PROFILE, "", ITEM), ARGUMENTS_INVALID),
    # approve_task_grant: the item, the approval, the token, then revision, key and profiles.
    (lambda c: approve(c, None, -1, "", item="x", token=BAD_TOKEN), UUID_INVALID),
    (lambda c: approve(c, None, -1, "", token=BAD_TOKEN), ARGUMENTS_INVALID),
    (lambda c: approve(c, READER, -1, "", token=BAD_TOKEN), TOKEN_INVALID),
    (lambda c: approve(c, READER, -1, ""), ARGUMENTS_INVALID),
    (lambda c: approve(c, READER, 10, "k" * 129), ARGUMENTS_INVALID),
    (lambda c: approve(c, READER, 10, ""), ARGUMENTS_INVALID),
    (lambda c: approve(c, READER, 10, "a b"), ARGUMENTS_INVALID),
    # revoke_task_grant: the item, the grant, then the token.
    (lambda c: revoke(c, "y", item="x", token=BAD_TOKEN), UUID_INVALID),
    (lambda c: revoke(c, "y", token=BAD_TOKEN), UUID_INVALID),
    (lambda c: revoke(c, GRANT, token=BAD_TOKEN), TOKEN_INVALID),
    (lambda c: c.revoke_task_grant(TOKEN, "a/b", SOURCE_PROFILE, ITEM, GRANT), ARGUMENTS_INVALID),
    # task_grant_status and task_assertion: the grant, then the token.
    (lambda c: c.task_grant_status(BAD_TOKEN, "y"), UUID_INVALID),
    (lambda c: c.task_grant_status("", GRANT), TOKEN_INVALID),
    (lambda c: c.task_assertion(BAD_TOKEN, "y"), UUID_INVALID),
    (lambda c: c.task_assertion("", GRANT), TOKEN_INVALID),
    (lambda c: c.task_assertion("t" * 8193, GRANT), TOKEN_INVALID),
    (lambda c: c.task_assertion(BAD_TOKEN, GRANT), TOKEN_INVALID),
    (lambda c: c.task_assertion_endpoint("y"), UUID_INVALID),
])
def test_checks_in_order_send_nothing(client, fake_casework, call, message):
    with pytest.raises(CaseworkClientError) as excinfo:
        call(client)
    error = excinfo.value
    assert (error.args[0], error.kind, error.outcome_unknown, error.status) == \
        (message, "invalid-request", False, None)
    assert fake_casework.requests == []


def test_binding_and_signatures(client, fake_casework):
    signatures = {
        "preview_task_templates": "($self, token, profile, source_profile, item_id)",
        "list_task_grants": "($self, token, profile, source_profile, item_id)",
        "approve_task_grant": "($self, token, profile, source_profile, item_id, "
                              "expected_revision, idempotency_key, approval)",
        "revoke_task_grant": "($self, token, profile, source_profile, item_id, grant_id)",
        "task_assertion": "($self, token, grant_id)",
        "task_assertion_endpoint": "($self, grant_id)",
        "task_grant_status": "($self, token, grant_id)",
    }
    for name, signature in signatures.items():
        assert getattr(client, name).__text_signature__ == signature, name
    with pytest.raises(TypeError):
        client.list_task_grants(TOKEN, PROFILE, None, ITEM)
    with pytest.raises(TypeError):
        client.task_grant_status(TOKEN, GRANT, profile=PROFILE)
    with pytest.raises(TypeError):
        client.task_assertion_endpoint(TOKEN, GRANT)
    with pytest.raises(TypeError):
        client.task_assertion_endpoint(grant_id=GRANT, token=TOKEN)
    for revision in (2 ** 63, -(2 ** 63) - 1):
        with pytest.raises(OverflowError):
            approve(client, revision=revision)
    with pytest.raises(TypeError, match="^argument 'expected_revision': "):
        approve(client, revision="10")
    assert fake_casework.requests == []
    # True is revision 1 (stale here); keyword arguments bind like positional ones.
    with pytest.raises(CaseworkClientError) as excinfo:
        approve(client, revision=True)
    assert (excinfo.value.code, fake_casework.requests[0].header("if-match")) == \
        ("precondition.failed", '"1"')
    grant = client.approve_task_grant(token=TOKEN, profile=PROFILE, source_profile=SOURCE_PROFILE,
                                      item_id=ITEM, expected_revision=10,
                                      idempotency_key="~" * 128, approval=READER)["value"]
    assert client.task_assertion_endpoint(grant_id=grant["id"]).endswith("/assertion")


def test_identifier_forms_reach_the_path_lowercase_hyphenated(client, fake_casework):
    for n, form in enumerate(ITEM_FORMS):
        client.preview_task_templates(TOKEN, PROFILE, SOURCE_PROFILE, form)
        client.list_task_grants(TOKEN, PROFILE, SOURCE_PROFILE, form)
        grant = approve(client, item=form, key=f"k{n}")["value"]["id"]
        grant_forms = (grant.upper(), "{" + grant + "}", grant.replace("-", ""),
                       "urn:uuid:" + grant)
        form_of_grant = grant_forms[n]
        client.task_grant_status(TOKEN, form_of_grant)
        client.task_assertion(TOKEN, form_of_grant)
        assert client.task_assertion_endpoint(form_of_grant).endswith(
            f"/v1/task-grants/{grant}/assertion")
        revoke(client, form_of_grant, item=form)
    for request in fake_casework.requests:
        assert ITEM in request.path or "/v1/task-grants/" in request.path
        assert request.path == request.path.lower()
        assert all(len(segment) == 36 for segment in request.path.split("/")
                   if len(segment.replace("-", "")) == 32)
    assert len(fake_casework.requests) == 6 * len(ITEM_FORMS)  # the endpoint sends nothing


@pytest.mark.parametrize("base_path", ["/", "/a", "/a/"])
def test_assertion_endpoint_is_where_task_assertion_posts(fake_casework, base_path):
    base = fake_casework.base_url.rstrip("/") + base_path
    client = CaseworkClient(base)
    endpoint = client.task_assertion_endpoint(GRANT)
    prefix = "" if base_path == "/" else "/a"
    assert urlsplit(endpoint).path == f"{prefix}/v1/task-grants/{GRANT}/assertion"
    assert isinstance(endpoint, str)
    fake_casework.override(None, success_respond(
        200, '{"assertion":"opaque","expiresAt":1,"grantExpiresAt":2}'))
    result = client.task_assertion(TOKEN, GRANT)
    assert result["value"] == {"assertion": "opaque", "expiresAt": 1, "grantExpiresAt": 2}
    assert fake_casework.requests[0].target == urlsplit(endpoint).path


def test_answer_checks(client, fake_casework):
    # The work-item approval returns the grant as answered, another version included.
    fake_casework.grants.misanswer("approve-grant", templateVersion="9")
    assert approve(client)["value"]["templateVersion"] == "9"
    grant = approve(client, key="k2")["value"]["id"]
    # A revocation answered for another grant, or not invalidated, is not taken as done.
    for members in ({"invalidated": False}, {"id": "6ba7b810-9dad-11d1-80b4-00c04fd430c8"}):
        fake_casework.grants.misanswer("revoke-grant", **members)
        with pytest.raises(CaseworkClientError) as excinfo:
            revoke(client, grant)
        error = excinfo.value
        assert (error.kind, error.protocol_failure, error.status, error.outcome_unknown) == \
            ("protocol", "body", 200, True)
        assert len(error.trace_id) == 32
    assert revoke(client, grant)["value"] == {"id": grant, "invalidated": True}


def test_assertion_text_is_returned_exactly(client, fake_casework):
    for text in ("", "a.b.c", "\u00e9\"\\\u2028\U0001f600"):
        fake_casework.override(f"v1/task-grants/{GRANT}/assertion", success_respond(
            200, json.dumps({"assertion": text, "expiresAt": 0, "grantExpiresAt": 2 ** 64 - 1})),
            times=1)
        value = client.task_assertion(TOKEN, GRANT)["value"]
        assert value == {"assertion": text, "expiresAt": 0, "grantExpiresAt": 2 ** 64 - 1}
    fake_casework.override(f"v1/task-grants/{GRANT}/assertion", success_respond(
        200, '{"assertion":"a","expiresAt":-1,"grantExpiresAt":2}'))
    with pytest.raises(CaseworkClientError) as excinfo:
        client.task_assertion(TOKEN, GRANT)
    assert (excinfo.value.protocol_failure, excinfo.value.status) == ("body", 200)
    assert "a" not in (excinfo.value.detail or "")


def test_approval_resent_under_its_key(client, fake_casework):
    fake_casework.changes.unavailable_after_applying(times=1, operation="approve-grant")
    grant = approve(client)["value"]
    first, again = fake_casework.requests
    assert (again.method, again.target, again.headers, again.body) == \
        (first.method, first.target, first.headers, first.body)
    assert list(fake_casework.grants.grants) == [grant["id"]]  # replayed, not approved again
    assert fake_casework.changes.applied == [("approve-grant", ITEM)]


@pytest.mark.parametrize("call, path", [
    (lambda c: c.preview_task_templates(TOKEN, PROFILE, SOURCE_PROFILE, ITEM),
     f"v1/work-items/{ITEM}/task-templates"),
    (lambda c: c.list_task_grants(TOKEN, PROFILE, SOURCE_PROFILE, ITEM),
     f"v1/work-items/{ITEM}/task-grants"),
    (lambda c: revoke(c, GRANT), f"v1/work-items/{ITEM}/task-grants/{GRANT}/revoke"),
    (lambda c: c.task_grant_status(TOKEN, GRANT), f"v1/task-grants/{GRANT}/status"),
    (lambda c: c.task_assertion(TOKEN, GRANT), f"v1/task-grants/{GRANT}/assertion"),
])
def test_others_are_sent_once(client, fake_casework, call, path):
    fake_casework.override(path, problem_respond("service.unavailable",
                                                 headers=[["Retry-After", "0"]]))
    with pytest.raises(CaseworkClientError) as excinfo:
        call(client)
    assert (excinfo.value.code, excinfo.value.status) == ("service.unavailable", 503)
    assert len(fake_casework.requests) == 1


def test_service_refusals(client, fake_casework):
    with pytest.raises(CaseworkClientError) as excinfo:
        approve(client, revision=9)
    assert (excinfo.value.code, excinfo.value.status) == ("precondition.failed", 412)
    with pytest.raises(CaseworkClientError) as excinfo:
        client.task_grant_status(TOKEN, GRANT)
    assert (excinfo.value.code, excinfo.value.outcome_unknown) == ("request.not-found", False)
    with pytest.raises(CaseworkClientError) as excinfo:
        client.preview_task_templates(TOKEN, PROFILE, SOURCE_PROFILE,
                                      "00000000-0000-0000-0000-000000000000")
    assert excinfo.value.code == "work-item.not-visible"
    grant = approve(client)["value"]["id"]
    revoke(client, grant)
    with pytest.raises(CaseworkClientError) as excinfo:
        client.task_assertion(TOKEN, grant)
    assert excinfo.value.code == "operation.not-authorized"


def test_tls(fake_tls_casework):
    client = CaseworkClient(fake_tls_casework.base_url,
                            trusted_root_certificates=fake_tls_casework.ca_pem)
    grant = client.approve_task_grant(TOKEN, PROFILE, SOURCE_PROFILE, ITEM, 10, "k1",
                                      READER)["value"]
    assert client.task_grant_status(TOKEN, grant["id"])["value"]["active"] is True
    assert client.task_assertion(TOKEN, grant["id"])["value"]["assertion"] == \
        fake_tls_casework.grants.assertions[-1]
    assert client.revoke_task_grant(TOKEN, PROFILE, SOURCE_PROFILE, ITEM, grant["id"])[
        "value"]["invalidated"] is True


def test_fake_review_task_routes(fake_casework):
    """The fake's review-task twins, over raw HTTP (their Python methods come later)."""
    from test_fake_casework import answer, problem, send

    task = fake_casework.grants.add_review_task(revision=4)
    base = f"v1/review-tasks/{task}"
    assert answer(send(fake_casework, "GET", f"{base}/task-templates"))["itemRevision"] == 4
    grant = answer(send(fake_casework, "POST", f"{base}/task-grants", SCHEDULER, key="k",
                        if_match='"4"'))
    assert (grant["templateId"], grant["authorizationMode"]) == ("visit-scheduler", "deferred")
    assert answer(send(fake_casework, "GET", f"{base}/task-grants")) == {"grants": [grant]}
    revoke_path = f"{base}/task-grants/{grant['id']}/revoke"
    assert problem(send(fake_casework, "POST", revoke_path)) == "source-profile.not-applicable"
    assert problem(send(fake_casework, "POST", revoke_path, {}, source=None)) == \
        "request.invalid"  # a bodiless POST with a body
    assert problem(send(fake_casework, "POST", f"{base}/task-grants", READER, key="k2",
                        if_match='"3"')) == "precondition.failed"
    assert problem(send(fake_casework, "GET", f"v1/review-tasks/{GRANT}/task-grants")) == \
        "request.not-found"
    assert answer(send(fake_casework, "POST", revoke_path, source=None)) == \
        {"id": grant["id"], "invalidated": True}
    # The client reads what the fake writes for every bound kind.
    client = CaseworkClient(fake_casework.base_url)
    for template in (READER, SCHEDULER, {"templateId": "identity-check", "templateVersion": "2"}):
        made = approve(client, template, key=template["templateId"])["value"]
        status = client.task_grant_status(TOKEN, made["id"])["value"]
        assert status["grant"]["bounds"]["type"] == made["bounds"]["type"]
