"""CaseworkClient.review_task_context against the fake casework service: the request, the checked
context written for Python, and every departure of the answer refused whole."""

import json

import pytest

from support.fake_casework import PROFILE, SOURCE_PROFILE, TOKEN
from tabulon_casework_client import CaseworkClient, CaseworkClientError

TASK = "6ba7b810-9dad-11d1-80b4-00c04fd43000"
OTHER = "6ba7b810-9dad-11d1-80b4-00c04fd43001"


@pytest.fixture
def client(fake_casework):
    return CaseworkClient(fake_casework.base_url, request_timeout_seconds=5)


@pytest.fixture
def desk(fake_casework):
    return fake_casework.review_contexts


def test_submitted_context(client, fake_casework, desk):
    desk.add("submitted", TASK)
    result = client.review_task_context(TOKEN, PROFILE, TASK.upper().replace("-", ""))
    assert list(result) == ["kind", "value", "trace_id"]
    assert result["kind"] == "complete" and len(result["trace_id"]) == 32
    value = result["value"]
    sent = desk.contexts[TASK]
    assert list(value) == ["context", "policy", "policySnapshot", "requestId",
                           "requesterReference", "subject", "taskId"]
    assert value["taskId"] == TASK and value["requestId"] == sent["requestId"]
    assert value["context"] == {"snapshot": {"title": "Permit 7"}, "strategy": "submitted"}
    assert list(value["subject"]) == ["digest", "id", "source", "type", "version"]
    assert value["policy"] == sent["policy"]
    assert value["policySnapshot"]["identity"] == sent["policySnapshot"]["identity"]
    assert list(value["policySnapshot"]) == sorted(value["policySnapshot"])
    request, = fake_casework.requests
    assert request.method == "GET"
    assert request.target == f"/v1/review-tasks/{TASK}/context"
    assert request.header("authorization") == f"Bearer {TOKEN}"
    assert request.header("tabulon-casework-profile") == PROFILE
    assert request.header("tabulon-source-profile") is None
    assert client.review_task_context.__text_signature__ == (
        "($self, token, profile, task_id, source_profile=None)")


def test_source_context(client, fake_casework, desk):
    desk.add("source", TASK)
    desk.contexts[TASK]["resultConstraints"] = {"b": [1, 2.5], "a": None}
    value = client.review_task_context(TOKEN, PROFILE, TASK, SOURCE_PROFILE)["value"]
    assert fake_casework.requests[0].header("tabulon-source-profile") == SOURCE_PROFILE
    assert list(value) == ["context", "policy", "policySnapshot", "requestId",
                           "requesterReference", "resultConstraints", "subject", "taskId"]
    assert list(value["resultConstraints"]) == ["a", "b"]
    assert value["resultConstraints"] == {"a": None, "b": [1, 2.5]}
    context = value["context"]
    assert list(context) == ["bindingStatus", "projection", "reference", "strategy"]
    assert list(context["projection"]) == ["binding", "display", "displayReference"]
    assert context["projection"]["binding"] == {
        "generation": "g1", "integrity": "sha256:" + "a" * 64, "sourceRevision": "r9",
        "version": "v3"}
    assert value["policySnapshot"]["contextStrategy"] == "source"

    # Null constraints and reference are absent; no display is an empty one.
    desk.contexts[TASK]["resultConstraints"] = None
    projection = desk.contexts[TASK]["context"]["projection"]
    projection["displayReference"] = None
    del projection["display"]
    value = client.review_task_context(TOKEN, PROFILE, TASK, source_profile=None)["value"]
    assert "resultConstraints" not in value
    assert value["context"]["projection"]["display"] == {}
    assert list(value["context"]["projection"]) == ["binding", "display"]
    assert fake_casework.requests[1].header("tabulon-source-profile") is None

    # Without a projection, once the binding has changed.
    del desk.contexts[TASK]["context"]["projection"]
    desk.contexts[TASK]["context"]["bindingStatus"] = "binding-changed"
    context = client.review_task_context(
        token=TOKEN, profile=PROFILE, task_id=TASK)["value"]["context"]
    assert context == {"bindingStatus": "binding-changed", "reference": "cases/7",
                       "strategy": "source"}


def test_arguments_checked_before_sending(client, fake_casework, desk):
    desk.add("submitted", TASK)
    for token, task, message in (
            ("", "not-a-uuid", "the bearer token is invalid"),
            (TOKEN, "not-a-uuid", "the UUID is invalid"),
            (TOKEN, "6ba7b810-9dad-11d1-80b4-00c04fd4300", "the UUID is invalid")):
        with pytest.raises(CaseworkClientError) as excinfo:
            client.review_task_context(token, PROFILE, task)
        assert excinfo.value.args[0] == message
        assert excinfo.value.kind == "invalid-request" and excinfo.value.outcome_unknown is False
    for profile, source in (("a/b", None), (PROFILE, "a b")):
        with pytest.raises(CaseworkClientError) as excinfo:
            client.review_task_context(TOKEN, profile, TASK, source)
        assert excinfo.value.args[0] == "Duvorozi client arguments are invalid"
    with pytest.raises(TypeError):
        client.review_task_context(TOKEN, PROFILE, 7)
    assert fake_casework.requests == []


def _set(path, value):
    def change(context):
        *outer, last = path
        for name in outer:
            context = context[name]
        if value is _DELETE:
            del context[last]
        else:
            context[last] = value
    return change


_DELETE = object()
_DIGEST_B = "sha256:" + "b" * 64

# One departure per check (and per kind of unreadable answer), each refused as a whole.
DEPARTURES = [
    ("snapshot not verified", "submitted", [
        _set(("policySnapshot", "identity", "digest"), _DIGEST_B),
        _set(("policy", "digest"), _DIGEST_B)]),
    ("another task", "submitted", [_set(("taskId",), OTHER)]),
    ("policy version", "submitted", [_set(("policy", "version"), "2")]),
    ("submitted under a source kind", "source", [
        _set(("context",), {"strategy": "submitted", "snapshot": {"title": "T"}})]),
    ("source under a submitted kind", "submitted", [
        _set(("context",), {"strategy": "source", "reference": "r",
                            "bindingStatus": "binding-changed"})]),
    ("submitted display refused", "submitted", [_set(("context", "snapshot"), ["T"])]),
    ("current without projection", "source", [_set(("context", "projection"), _DELETE)]),
    ("projection after a binding change", "source", [
        _set(("context", "bindingStatus"), "binding-changed")]),
    ("projection of another version", "source", [
        _set(("context", "projection", "binding", "version"), "v4")]),
    ("projection without integrity", "source", [
        _set(("context", "projection", "binding", "integrity"), _DELETE)]),
    ("projection display refused", "source", [
        _set(("context", "projection", "display"), {"title": 7})]),
    ("extra member", "submitted", [_set(("other",), 1)]),
    ("extra member in the context", "submitted", [_set(("context", "other"), 1)]),
    ("extra member in the projection", "source", [
        _set(("context", "projection", "other"), 1)]),
    ("no strategy", "submitted", [_set(("context", "strategy"), _DELETE)]),
    ("unknown binding status", "source", [_set(("context", "bindingStatus"), "stale")]),
]


@pytest.mark.parametrize("name, strategy, changes", DEPARTURES, ids=[d[0] for d in DEPARTURES])
def test_departure_refused(client, fake_casework, desk, name, strategy, changes):
    desk.add(strategy, TASK)
    for change in changes:
        change(desk.contexts[TASK])
    with pytest.raises(CaseworkClientError) as excinfo:
        client.review_task_context(TOKEN, PROFILE, TASK)
    error = excinfo.value
    assert (error.kind, error.protocol_failure, error.status) == ("protocol", "body", 200)
    assert len(error.trace_id) == 32 and error.outcome_unknown is True
    assert len(fake_casework.requests) == 1


def test_strategy_given_twice_refused(client, desk):
    desk.add("submitted", TASK)
    text = json.dumps(desk.contexts[TASK])
    desk.raw[TASK] = text.replace('"strategy": "submitted"',
                                  '"strategy": "submitted", "strategy": "submitted"')
    with pytest.raises(CaseworkClientError) as excinfo:
        client.review_task_context(TOKEN, PROFILE, TASK)
    assert excinfo.value.protocol_failure == "body"
    # The tag may come first.
    desk.raw[TASK] = text.replace('{"strategy": "submitted", "snapshot": {"title": "Permit 7"}}',
                                  '{"snapshot": {"title": "Permit 7"}, "strategy": "submitted"}')
    assert desk.raw[TASK] != text
    assert client.review_task_context(TOKEN, PROFILE, TASK)["value"]["context"]["strategy"] == (
        "submitted")


def test_unknown_task(client):
    with pytest.raises(CaseworkClientError) as excinfo:
        client.review_task_context(TOKEN, PROFILE, TASK)
    error = excinfo.value
    assert (error.kind, error.code, error.status) == ("problem", "request.not-found", 404)
