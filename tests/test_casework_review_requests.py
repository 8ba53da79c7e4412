"""CaseworkClient review requests against the fake casework service: create or recover, the
request's view, its result, the result feed and cancellation."""

import json
import uuid

import pytest

from support.fake_casework import PROFILE, TOKEN, answer_respond, success_respond
from support.fake_casework_review_requests import (NIL, make_review_request, make_subject,
                                                   submission_digest)
from tabulon_casework_client import CaseworkClient, CaseworkClientError

ARGUMENTS_INVALID = ("Duvorozi client arguments are invalid", "invalid-request")
TOKEN_INVALID = ("the bearer token is invalid", "invalid-request")
DIGEST_INVALID = ("the submission digest is invalid", "invalid-request")
UUID_INVALID = ("the UUID is invalid", "invalid-request")
REQUEST = make_review_request()
DIGEST = submission_digest(REQUEST)
RESULT_KEYS = ["availableUntil", "completedAt", "policy", "requestId", "resultId", "status",
               "subject", "submissionDigest"]


@pytest.fixture
def client(fake_casework):
    return CaseworkClient(fake_casework.base_url, request_timeout_seconds=5)


@pytest.fixture
def desk(fake_casework):
    return fake_casework.review_requests


def refusal(excinfo):
    return excinfo.value.args[0], excinfo.value.kind


def create(client, request=REQUEST, key="create-1", digest=None):
    return client.create_or_recover_review_request(
        TOKEN, PROFILE, key, request, submission_digest(request) if digest is None else digest)


def refused_unsent(fake_casework, call, expected=ARGUMENTS_INVALID):
    fake_casework.clear_requests()
    with pytest.raises(CaseworkClientError) as excinfo:
        call()
    assert refusal(excinfo) == expected and excinfo.value.outcome_unknown is False
    assert fake_casework.requests == []


# ---- the cycle ---------------------------------------------------------------------------

def test_review_cycle(client, fake_casework, desk):
    created = create(client)
    assert list(created) == ["kind", "value", "trace_id"] and created["kind"] == "complete"
    accepted = created["value"]
    assert list(accepted) == ["policy", "requestId", "subject", "submissionDigest"]
    assert list(accepted["subject"]) == ["digest", "id", "source", "type", "version"]
    assert accepted["subject"] == REQUEST["subject"] and accepted["submissionDigest"] == DIGEST
    assert accepted["policy"]["id"] == "permit.approval"
    sent = fake_casework.requests[0]
    assert (sent.method, sent.target) == ("POST", "/v1/review-requests")
    assert sent.header("idempotency-key") == "create-1"
    assert sent.header("tabulon-casework-profile") == PROFILE
    assert sent.header("tabulon-source-profile") is None
    # The body in the request's member order, the snapshot's 1.0 as 1.0.
    assert list(json.loads(sent.body)) == ["kind", "subject", "requesterReference", "context"]
    assert b'"ratio":1.0' in sent.body

    view = client.review_request(TOKEN, PROFILE, accepted["requestId"])["value"]
    assert list(view) == ["activeStage", "createdAt", "lifecycle", "policy", "requestId",
                          "requesterReference", "subject", "submissionDigest", "updatedAt"]
    assert (view["lifecycle"], view["requestId"]) == ("reviewing", accepted["requestId"])

    pending = client.review_result(TOKEN, PROFILE, accepted)
    assert list(pending) == ["kind", "value", "trace_id"]
    assert (pending["kind"], pending["value"], len(pending["trace_id"])) == ("pending", None, 32)

    desk.complete(accepted["requestId"], "changes-requested", outcome="needs-more",
                  result={"score": 1.0, "notes": ["a"]})
    available = client.review_result(TOKEN, PROFILE, accepted)
    assert available["kind"] == "available"
    result = available["value"]
    assert list(result) == RESULT_KEYS[:2] + ["outcome"] + RESULT_KEYS[2:4] + ["result"] + \
        RESULT_KEYS[4:]
    assert (result["status"], result["outcome"], result["completedAt"]) == \
        ("changes-requested", "needs-more", "2026-03-03T10:30:00.250Z")
    assert result["result"] == {"notes": ["a"], "score": 1.0}
    assert isinstance(result["result"]["score"], float)
    view = client.review_request(TOKEN, PROFILE, accepted["requestId"].upper())["value"]
    assert "activeStage" not in view and view["lifecycle"] == "changes-requested"

    page = client.review_results(TOKEN, PROFILE, {"limit": 100})["value"]
    assert page == {"items": [{"completedAt": result["completedAt"], "eventId": page["items"][0]
                               ["eventId"], "requestId": accepted["requestId"],
                               "resultId": result["resultId"]}]}
    assert list(page["items"][0]) == ["completedAt", "eventId", "requestId", "resultId"]

    # Cancelling an ended request answers the result that ended it.
    cancel = {"subject": accepted["subject"], "reason": "withdrawn"}
    ended = client.cancel_review_request(TOKEN, PROFILE, accepted, "cancel-1", cancel)["value"]
    assert ended == {"outcome": "already-terminal", "result": result}


def test_cancel_a_reviewing_request(client, fake_casework, desk):
    accepted = create(client)["value"]
    cancel = {"subject": accepted["subject"], "reason": "withdrawn"}
    answer = client.cancel_review_request(TOKEN, PROFILE, accepted, "cancel-1", cancel)
    assert answer["kind"] == "complete" and list(answer["value"]) == ["outcome", "result"]
    assert answer["value"]["outcome"] == "cancelled"
    assert answer["value"]["result"]["status"] == "cancelled"
    assert list(answer["value"]["result"]) == RESULT_KEYS
    sent = fake_casework.requests[-1]
    assert sent.target == f"/v1/review-requests/{accepted['requestId']}/cancel"
    assert sent.header("idempotency-key") == "cancel-1"
    assert json.loads(sent.body) == cancel and list(json.loads(sent.body)) == ["subject", "reason"]
    # The same cancellation again is answered as it was.
    again = client.cancel_review_request(TOKEN, PROFILE, accepted, "cancel-1", cancel)
    assert again["value"] == answer["value"]


def test_a_repeated_create_recovers_the_binding(client, fake_casework, desk):
    first = create(client)["value"]
    again = create(client)["value"]
    assert again == first and len(desk.requests) == 1
    with pytest.raises(CaseworkClientError) as excinfo:
        create(client, make_review_request(requesterReference="another"))
    assert excinfo.value.code == "idempotency.key-reused" and excinfo.value.status == 409


def test_optional_members_of_a_create(client, fake_casework, desk):
    initiator = {"issuer": "https://login.example", "subject": "u-1"}
    source = {"strategy": "source", "binding": {"reference": "permits/APP-0001"}}
    request = make_review_request(index=1, initiator=None, context=source,
                                  resultConstraints={"max": 2.5})
    create(client, request, digest=submission_digest(without(request, "initiator")))
    sent = json.loads(fake_casework.requests[-1].body)
    assert "initiator" not in sent and sent["resultConstraints"] == {"max": 2.5}
    assert list(sent["context"]) == ["strategy", "binding"]
    create(client, make_review_request(index=2, initiator=initiator), key="create-2")
    assert json.loads(fake_casework.requests[-1].body)["initiator"] == initiator


# ---- argument checks ---------------------------------------------------------------------

def without(document, member):
    return {k: v for k, v in document.items() if k != member}


@pytest.mark.parametrize("request_, digest, expected", [
    (REQUEST | {"extra": 1}, DIGEST, ARGUMENTS_INVALID),
    (without(REQUEST, "context"), DIGEST, ARGUMENTS_INVALID),
    (REQUEST | {"kind": 7}, DIGEST, ARGUMENTS_INVALID),
    (REQUEST | {"resultConstraints": None}, DIGEST, ARGUMENTS_INVALID),
    (REQUEST | {"resultConstraints": [1]}, DIGEST, ARGUMENTS_INVALID),
    (REQUEST | {"context": {"strategy": "submitted", "snapshot": "text"}}, DIGEST,
     ARGUMENTS_INVALID),
    (REQUEST | {"kind": "k" * 129}, DIGEST, ARGUMENTS_INVALID),
    (["permit.approval"], DIGEST, ARGUMENTS_INVALID),
    (REQUEST | {"extra": 1}, "sha256:x", ARGUMENTS_INVALID),  # the request before the digest
    (REQUEST, DIGEST[:70], DIGEST_INVALID),
    (REQUEST, DIGEST + "0", DIGEST_INVALID),
    (REQUEST, DIGEST.upper(), DIGEST_INVALID),
    (REQUEST, "sha256:" + DIGEST[7:].upper(), DIGEST_INVALID),
    (REQUEST, "SHA256:" + DIGEST[7:], DIGEST_INVALID),
], ids=["extra member", "no context", "kind a number", "constraints None", "constraints a list",
        "snapshot a text", "kind of 129", "a list", "request first", "digest of 70",
        "digest of 72", "upper case", "upper-case digits", "upper-case prefix"])
def test_create_refusals_send_nothing(client, fake_casework, request_, digest, expected):
    refused_unsent(fake_casework, lambda: create(client, request_, digest=digest), expected)


@pytest.mark.parametrize("key", ["k" * 129, "a key", ""])
def test_create_key_refusals_send_nothing(client, fake_casework, key):
    refused_unsent(fake_casework, lambda: create(client, key=key))


def test_the_token_is_checked_first(client, fake_casework):
    accepted = create(client)["value"]
    calls = [
        lambda: client.create_or_recover_review_request("bad token", PROFILE, "k k", {"x": 1},
                                                        "sha256:X"),
        lambda: client.review_request("bad token", PROFILE, "no uuid"),
        lambda: client.review_result("bad token", PROFILE, {}),
        lambda: client.review_results("bad token", PROFILE, {"limit": 0}),
        lambda: client.cancel_review_request("bad token", PROFILE, {}, "k", {}),
        lambda: client.cancel_review_request("bad token", PROFILE, accepted, "k", {}),
    ]
    for call in calls:
        refused_unsent(fake_casework, call, TOKEN_INVALID)


def test_a_bad_profile_is_refused_unsent(client, fake_casework):
    refused_unsent(fake_casework, lambda: client.create_or_recover_review_request(
        TOKEN, "bad profile", "k", REQUEST, DIGEST))


@pytest.mark.parametrize("request_id, expected", [
    ("not-a-uuid", UUID_INVALID), ("", UUID_INVALID),
])
def test_review_request_id_refusals(client, fake_casework, request_id, expected):
    refused_unsent(fake_casework, lambda: client.review_request(TOKEN, PROFILE, request_id),
                   expected)


def test_review_request_id_forms(client, fake_casework):
    request_id = create(client)["value"]["requestId"]
    for form in (request_id.upper(), "{" + request_id + "}", uuid.UUID(request_id).hex,
                 uuid.UUID(request_id).urn):
        view = client.review_request(TOKEN, PROFILE, form)["value"]
        assert view["requestId"] == request_id
        assert fake_casework.requests[-1].target == f"/v1/review-requests/{request_id}"
    with pytest.raises(CaseworkClientError) as excinfo:
        client.review_request(TOKEN, PROFILE, str(uuid.uuid4()))
    assert excinfo.value.code == "request.not-found"


@pytest.mark.parametrize("change", [
    lambda a: without(a, "submissionDigest"),
    lambda a: a | {"submissionDigest": a["submissionDigest"].upper()},
    lambda a: a | {"requestId": "not-a-uuid"},
    lambda a: a | {"extra": 1},
    lambda a: None,
    lambda a: accepted_values(a)[:3],
    lambda a: accepted_values(a) + [None],
    lambda a: [a["requestId"], a["subject"], list(a["policy"].values())[:2],
               a["submissionDigest"]],
], ids=["no digest", "upper-case digest", "bad requestId", "extra member", "None",
        "three values", "five values", "policy of two values"])
def test_accepted_binding_refusals(client, fake_casework, change):
    accepted = change(create(client)["value"])
    refused_unsent(fake_casework, lambda: client.review_result(TOKEN, PROFILE, accepted))
    cancel = {"subject": make_subject(), "reason": "withdrawn"}
    refused_unsent(fake_casework, lambda: client.cancel_review_request(
        TOKEN, PROFILE, accepted, "k", cancel))


def accepted_values(accepted, nested=lambda binding: binding):
    """The binding's four values in member order, its nested bindings through `nested`."""
    return [accepted["requestId"], nested(accepted["subject"]), nested(accepted["policy"]),
            accepted["submissionDigest"]]


def binding_values(binding):
    order = ("source", "type", "id", "version", "digest") if "source" in binding else \
        ("id", "version", "digest")
    return [binding[k] for k in order]


# The binding as an array of its four values is read like the object: the lookup and the
# cancellation send the same bytes.
@pytest.mark.parametrize("form", [
    lambda a: accepted_values(a),
    lambda a: accepted_values(a, binding_values),
    lambda a: tuple(accepted_values(a, lambda b: tuple(binding_values(b)))),
    lambda a: accepted_values(a | {"requestId": a["requestId"].upper()}, binding_values),
], ids=["array", "arrays nested", "tuples", "upper-case request id"])
def test_accepted_binding_as_an_array(client, fake_casework, desk, form):
    accepted = create(client)["value"]
    cancel = {"subject": accepted["subject"], "reason": "withdrawn"}
    for call in (lambda binding: client.review_result(TOKEN, PROFILE, binding),
                 lambda binding: client.cancel_review_request(TOKEN, PROFILE, binding,
                                                              "cancel-1", cancel)):
        answers, sent = [], []
        for binding in (accepted, form(accepted)):
            fake_casework.clear_requests()
            answers.append(call(binding)["value"])
            sent += [(r.method, r.target, r.headers, r.body) for r in fake_casework.requests]
        assert len(sent) == 2 and sent[1] == sent[0] and answers[1] == answers[0]


def test_accepted_binding_in_the_positional_form(client, fake_casework, desk):
    accepted = create(client)["value"]
    desk.complete(accepted["requestId"])
    subject = [accepted["subject"][k] for k in ("source", "type", "id", "version", "digest")]
    policy = [accepted["policy"][k] for k in ("id", "version", "digest")]
    positional = accepted | {"subject": subject, "policy": policy}
    assert client.review_result(TOKEN, PROFILE, positional)["kind"] == "available"


# A cancellation checks the binding's texts too: they are echoed by the result it is answered.
@pytest.mark.parametrize("change", [
    lambda a: a | {"subject": a["subject"] | {"id": ""}},
    lambda a: a | {"policy": a["policy"] | {"id": " "}},
], ids=["empty subject id", "blank policy id"])
def test_cancel_binding_text_refusals(client, fake_casework, change):
    accepted = change(create(client)["value"])
    cancel = {"subject": accepted["subject"], "reason": "withdrawn"}
    refused_unsent(fake_casework, lambda: client.cancel_review_request(
        TOKEN, PROFILE, accepted, "k", cancel))


@pytest.mark.parametrize("cancel, key", [
    ({"subject": make_subject(version="4"), "reason": "withdrawn"}, "k"),
    ({"subject": make_subject(), "reason": ""}, "k"),
    ({"subject": make_subject()}, "k"),
    ({"subject": make_subject(), "reason": "withdrawn", "extra": 1}, "k"),
    ({"subject": make_subject(), "reason": "withdrawn"}, "k" * 129),
], ids=["another version", "empty reason", "no reason", "extra member", "key of 129"])
def test_cancel_refusals_send_nothing(client, fake_casework, cancel, key):
    accepted = create(client)["value"]
    refused_unsent(fake_casework, lambda: client.cancel_review_request(
        TOKEN, PROFILE, accepted, key, cancel))


# ---- the result --------------------------------------------------------------------------

@pytest.mark.parametrize("status, kind", [(202, "pending"), (404, "concealed_or_unknown"),
                                          (410, "expired")])
def test_results_without_a_value(client, fake_casework, desk, status, kind):
    accepted = create(client)["value"]
    if status == 410:
        desk.expire(accepted["requestId"])
    if status == 404:
        accepted = accepted | {"requestId": str(uuid.uuid4())}
    answer = client.review_result(TOKEN, PROFILE, accepted)
    assert (answer["kind"], answer["value"], len(answer["trace_id"])) == (kind, None, 32)
    sent = fake_casework.requests[-1]
    assert (sent.method, sent.target) == ("GET",
                                          f"/v1/review-requests/{accepted['requestId']}/result")


def test_a_result_of_another_subject_is_refused(client, fake_casework, desk):
    accepted = create(client)["value"]
    result = desk.complete(accepted["requestId"])
    result["subject"] = make_subject(version="9")
    with pytest.raises(CaseworkClientError) as excinfo:
        client.review_result(TOKEN, PROFILE, accepted)
    error = excinfo.value
    assert (error.kind, error.protocol_failure, error.status, error.outcome_unknown) == \
        ("protocol", "body", 200, True)


def test_an_instant_an_offset_moves_out_of_range_is_the_local_failure(client, fake_casework,
                                                                      desk):
    accepted = create(client)["value"]
    desk.complete(accepted["requestId"], completed_at="0001-01-01T00:30:00+01:00")
    with pytest.raises(CaseworkClientError) as excinfo:
        client.review_result(TOKEN, PROFILE, accepted)
    error = excinfo.value
    assert (error.args[0], error.kind, error.outcome_unknown) == \
        ("Tabulon Duvorozi client failed", "protocol", True)
    assert len(error.trace_id) == 32


# ---- the feed ----------------------------------------------------------------------------

def test_result_feed_in_pages(client, fake_casework, desk):
    ids = [create(client, make_review_request(index=n), key=f"k{n}")["value"]["requestId"]
           for n in range(3)]
    for request_id in ids:
        desk.complete(request_id)
    first = client.review_results(TOKEN, PROFILE)["value"]
    assert [e["requestId"] for e in first["items"]] == ids[:2]
    assert first["nextCursor"] == first["items"][-1]["eventId"]
    rest = client.review_results(TOKEN, PROFILE, {"cursor": first["nextCursor"]})["value"]
    assert [e["requestId"] for e in rest["items"]] == ids[2:] and "nextCursor" not in rest
    assert fake_casework.requests[-1].target == \
        f"/v1/review-results?cursor={first['nextCursor']}"
    empty = client.review_results(TOKEN, PROFILE, {"cursor": rest["items"][-1]["eventId"]})
    assert empty["value"] == {"items": []}


def test_result_feed_queries(client, fake_casework):
    fake_casework.clear_requests()
    client.review_results(TOKEN, PROFILE)
    client.review_results(TOKEN, PROFILE, None)
    client.review_results(TOKEN, PROFILE, {})
    client.review_results(TOKEN, PROFILE, {"cursor": None, "limit": None})
    assert {r.target for r in fake_casework.requests} == {"/v1/review-results"}
    cursor = str(uuid.uuid4())
    client.review_results(TOKEN, PROFILE, {"limit": 100, "cursor": cursor.upper()})
    assert fake_casework.requests[-1].target == f"/v1/review-results?cursor={cursor}&limit=100"
    assert client.review_results.__text_signature__ == "($self, token, profile, query=None)"


@pytest.mark.parametrize("query", [{"limit": 0}, {"limit": 101}, {"limit": -1}, {"limit": 1.5},
                                   {"cursor": "not-a-uuid"}, {"other": 1}, [1, 2, 3], "q"])
def test_result_feed_query_refusals(client, fake_casework, query):
    refused_unsent(fake_casework, lambda: client.review_results(TOKEN, PROFILE, query))


# ---- answers that break the contract ------------------------------------------------------

@pytest.mark.parametrize("misbehave", ["other-kind", "other-subject", "other-digest",
                                       "nil-request-id"])
def test_create_echo_faults(client, fake_casework, desk, misbehave):
    desk.misbehave = misbehave
    with pytest.raises(CaseworkClientError) as excinfo:
        create(client)
    error = excinfo.value
    assert (error.args[0], error.kind, error.protocol_failure, error.status,
            error.outcome_unknown) == ("Tabulon Duvorozi returned an invalid response",
                                       "protocol", "body", 201, True)
    assert len(error.trace_id) == 32


def test_bodiless_result_with_a_content_type_is_refused(client, fake_casework):
    accepted = create(client)["value"]
    fake_casework.override(f"v1/review-requests/{accepted['requestId']}/result",
                           answer_respond("", status=202))
    with pytest.raises(CaseworkClientError) as excinfo:
        client.review_result(TOKEN, PROFILE, accepted)
    assert excinfo.value.kind == "protocol" and excinfo.value.status == 202


def test_a_view_of_another_request_is_refused(client, fake_casework, desk):
    accepted = create(client)["value"]
    other = dict(desk.requests[accepted["requestId"]], requestId=str(uuid.uuid4()))
    fake_casework.override(f"v1/review-requests/{accepted['requestId']}",
                           success_respond(200, json.dumps(other)))
    with pytest.raises(CaseworkClientError) as excinfo:
        client.review_request(TOKEN, PROFILE, accepted["requestId"])
    assert (excinfo.value.kind, excinfo.value.protocol_failure) == ("protocol", "body")
    assert NIL not in accepted["requestId"]


FEED_ENTRY = {"eventId": "6BA7B810-9DAD-11D1-80B4-00C04FD43000",
              "requestId": "{6ba7b810-9dad-11d1-80b4-00c04fd43001}",
              "resultId": "6ba7b8109dad11d180b400c04fd43002",
              "completedAt": "2026-03-01T10:00:00.250+01:00"}


def test_feed_answers_in_their_written_forms(client, fake_casework):
    page = {"nextCursor": FEED_ENTRY["eventId"].lower(), "items": [FEED_ENTRY]}
    fake_casework.override("v1/review-results", success_respond(200, json.dumps(page)))
    value = client.review_results(TOKEN, PROFILE)["value"]
    assert value == {"items": [{"completedAt": "2026-03-01T09:00:00.250Z",
                                "eventId": "6ba7b810-9dad-11d1-80b4-00c04fd43000",
                                "requestId": "6ba7b810-9dad-11d1-80b4-00c04fd43001",
                                "resultId": "6ba7b810-9dad-11d1-80b4-00c04fd43002"}],
                     "nextCursor": "6ba7b810-9dad-11d1-80b4-00c04fd43000"}
    assert list(value) == ["items", "nextCursor"]


@pytest.mark.parametrize("page", [
    {"items": [FEED_ENTRY] * 101},
    {"items": [FEED_ENTRY | {"eventId": NIL}]},
    {"items": [FEED_ENTRY], "nextCursor": str(uuid.uuid4())},
    {"items": [], "nextCursor": str(uuid.uuid4())},
    {"items": [FEED_ENTRY | {"completedAt": "2026-03-01T10:00:00"}]},
    {"items": [FEED_ENTRY], "extra": 1},
], ids=["101 entries", "nil eventId", "another cursor", "cursor without entries",
        "instant without offset", "extra member"])
def test_feed_answers_refused(client, fake_casework, page):
    fake_casework.override("v1/review-results", success_respond(200, json.dumps(page)))
    with pytest.raises(CaseworkClientError) as excinfo:
        client.review_results(TOKEN, PROFILE, {"limit": 100})
    error = excinfo.value
    assert (error.kind, error.protocol_failure, error.status, error.outcome_unknown) == \
        ("protocol", "body", 200, True)
    assert len(error.trace_id) == 32


@pytest.mark.parametrize("method, signature", [
    ("create_or_recover_review_request",
     "($self, token, profile, idempotency_key, request, expected_submission_digest)"),
    ("review_request", "($self, token, profile, request_id)"),
    ("review_result", "($self, token, profile, accepted)"),
    ("review_results", "($self, token, profile, query=None)"),
    ("cancel_review_request", "($self, token, profile, accepted, idempotency_key, request)"),
])
def test_signatures(method, signature):
    assert getattr(CaseworkClient, method).__text_signature__ == signature
