"""Immediate actions from Python against the fake engine: action_target_conditions,
invoke_action and VornActionTargetConditions, their argument checks, the wire and the answer
checks."""

import json

import pytest

import tabulon_vorn_client as vorn
from support import fake_engine as fe
from support.client_errors import REQUEST, expect_error, expect_invalid
from support.fake_engine_actions import LOG_NOTE_BOUND, actions_contract, record_tag
from support.fake_engine_records import json_edit

UNKNOWN = "the Base Tabulon Engine action input object contains an unknown field"
TYPE_OR_BOUNDS = "a Base Tabulon Engine action input does not match its declared type and bounds"
NO_EXCHANGE = "the Base Tabulon Engine action has no target-condition exchange"
TARGETS_MISMATCH = "the Base Tabulon Engine action target inputs do not match its declared conditions"
FOREIGN = "the Base Tabulon Engine action target conditions belong to another selected action"
OVER_BOUND = "the Base Tabulon Engine action body exceeds its declared byte bound"
KEY_INVALID = "Base Tabulon Engine idempotency key is invalid"
NOT_MAPPING = "inputs must be a mapping"
OTHER_ID = "0190c0de-7d4e-7abc-8def-0123456789ac"


def expect_protocol(call, engine):
    """A protocol failure of the body with status 200, the answer's trace id, outcome unknown."""
    return expect_error(call, kind="protocol", code="body", status=200,
                        trace_id=lambda: engine.last_trace_id, outcome_unknown=True)


@pytest.fixture(params=["/", "/engine/"], ids=["root", "engine"])
def engine(request):
    with fe.FakeEngine(base_path=request.param) as engine:
        engine.set_contract(actions_contract())
        yield engine


@pytest.fixture
def client(engine):
    return vorn.BaseTabulonClient(engine.base_url, request_timeout_seconds=5)


@pytest.fixture
def contract(client):
    return client.tabulon_contract()


@pytest.fixture
def approve(contract):
    return contract.select_immediate_action("approve-claim", "clerk")


@pytest.fixture
def log_note(contract):
    return contract.select_immediate_action("log-note", "clerk")


@pytest.fixture
def close_case(contract):
    return contract.select_immediate_action("close-case", "clerk")


@pytest.fixture
def claim(engine):
    return engine.records.add("person", {"name": "Ada"})


def sent(engine, action, suffix=""):
    """The requests sent to an action route."""
    path = engine.path(f"v1/actions/{action}{suffix}")
    return [r for r in engine.requests if r.path == path]


def test_conditions_then_invoke(engine, client, approve, claim):
    t = client.action_target_conditions(approve, {"claim": claim})
    assert isinstance(t, vorn.VornActionTargetConditions)
    assert t.document == {"preconditions": {"claim": {"ifMatch": record_tag(claim, 1)}}}
    assert t.document is not t.document
    assert t.trace_id == engine.last_trace_id
    assert repr(t) == "VornActionTargetConditions(<redacted>)"

    result = client.invoke_action(approve, {"claim": claim, "amount": "12.50"}, "k-1", t)
    assert list(result) == ["kind", "value", "trace_id", "etag", "location"]
    assert result["kind"] == "complete"
    assert result["trace_id"] == engine.last_trace_id
    assert result["etag"] is None and result["location"] is None
    value = result["value"]
    assert list(value) == ["action", "applicationId", "results"]
    assert value["action"] == "approve-claim"
    assert list(value["results"]) == ["approved", "receipt"]
    assert value["results"]["approved"] == {"entity": "person", "recordId": claim, "revision": 2}
    assert engine.actions.applications == 1

    (conditions,) = sent(engine, "approve-claim", "/target-conditions")
    assert conditions.method == "POST"
    assert conditions.query == "accessProfile=clerk"
    assert conditions.body == json.dumps({"input": {"claim": claim}}, separators=(",", ":")).encode()
    assert conditions.header_values("idempotency-key") == []
    assert conditions.header("content-type") == "application/json"
    (invoke,) = sent(engine, "approve-claim")
    assert invoke.header_values("idempotency-key") == ["k-1"]
    tag = json.dumps(record_tag(claim, 1))
    assert invoke.body == (
        f'{{"input":{{"amount":"12.50","claim":"{claim}"}},'
        f'"preconditions":{{"claim":{{"ifMatch":{tag}}}}}}}').encode()


def test_a_moved_target_fails_its_precondition(engine, client, approve, claim):
    t = client.action_target_conditions(approve, {"claim": claim})
    client.invoke_action(approve, {"claim": claim, "amount": "1.00"}, "k-1", t)
    with pytest.raises(vorn.BaseTabulonClientError) as caught:
        client.invoke_action(approve, {"claim": claim, "amount": "1.00"}, "k-2", t)
    assert (caught.value.kind, caught.value.code, caught.value.status) == (
        "problem", "precondition.failed", 412)
    assert engine.actions.applications == 1


def test_an_action_without_conditions(engine, client, log_note):
    result = client.invoke_action(log_note, {"note": "hello"}, "k-1")
    assert list(result["value"]["results"]) == ["logged"]
    (request,) = sent(engine, "log-note")
    assert request.body == b'{"input":{"note":"hello"}}'
    expect_invalid(lambda: client.action_target_conditions(log_note, {}), NO_EXCHANGE)
    assert len(engine.requests) == 2  # the contract read and the action


def test_handler_mode_accepts_null_and_fewer_effects(engine, client, close_case, claim):
    t = client.action_target_conditions(close_case, {"target": claim})
    engine.misbehave("v1/actions/close-case", json_edit(lambda d: d.update(results={})), times=1)
    result = client.invoke_action(close_case, {"target": claim, "reason": None}, "k-1", t)
    assert result["value"]["results"] == {}
    assert sent(engine, "close-case")[0].body.startswith(
        f'{{"input":{{"reason":null,"target":"{claim}"}}'.encode())


def test_invoke_is_resent_under_one_key(engine, approve, claim):
    client = vorn.BaseTabulonClient(engine.base_url, request_timeout_seconds=0.3)
    t = client.action_target_conditions(approve, {"claim": claim})
    engine.misbehave("v1/actions/approve-claim", fe.stall(1000), times=1)
    result = client.invoke_action(approve, {"claim": claim, "amount": "3.00"}, "k-9", t)
    first, second = sent(engine, "approve-claim")
    assert first.body == second.body
    assert first.header_values("idempotency-key") == second.header_values("idempotency-key") == ["k-9"]
    assert engine.actions.applications == 1
    assert result["value"]["results"]["approved"]["revision"] == 2


def test_conditions_are_read_again_after_a_503_without_key(engine, client, approve, claim):
    engine.misbehave("v1/actions/approve-claim/target-conditions",
                     fe.problem("service.unavailable"), times=1)
    t = client.action_target_conditions(approve, {"claim": claim})
    requests = sent(engine, "approve-claim", "/target-conditions")
    assert len(requests) == 2
    assert requests[0].body == requests[1].body
    assert all(r.header_values("idempotency-key") == [] for r in requests)
    assert t.document["preconditions"]["claim"]["ifMatch"] == record_tag(claim, 1)


# ---- argument checks: nothing is sent on any refusal

def test_argument_refusals_send_nothing(engine, client, approve, close_case, claim):
    t = client.action_target_conditions(approve, {"claim": claim})
    other = client.action_target_conditions(close_case, {"target": claim})
    before = len(engine.requests)
    good = {"claim": claim, "amount": "1.00"}
    for call, message in [
        (lambda: client.action_target_conditions(approve, [claim]), NOT_MAPPING),
        (lambda: client.action_target_conditions(approve, "claim"), NOT_MAPPING),
        (lambda: client.invoke_action(approve, ["x"], "k"), NOT_MAPPING),
        (lambda: client.invoke_action(approve, None, "k"), NOT_MAPPING),
        (lambda: client.action_target_conditions(approve, {"claim": claim, "amount": "1.00"}), UNKNOWN),
        (lambda: client.action_target_conditions(approve, {"claim": claim.upper()}), TYPE_OR_BOUNDS),
        (lambda: client.invoke_action(approve, good, "k"), FOREIGN),
        (lambda: client.invoke_action(approve, good, "k", None), FOREIGN),
        (lambda: client.invoke_action(approve, good, "k", other), FOREIGN),
        (lambda: client.invoke_action(approve, {**good, "claim": OTHER_ID}, "k", t), TARGETS_MISMATCH),
        (lambda: client.invoke_action(approve, {**good, "zzz": 1}, "bad key", t), UNKNOWN),
        (lambda: client.invoke_action(approve, good, "bad key", t), KEY_INVALID),
        (lambda: client.invoke_action(approve, good, "", t), KEY_INVALID),
        (lambda: client.invoke_action(approve, good, "a,b", t), KEY_INVALID),
        (lambda: client.invoke_action(approve, good, "é", t), KEY_INVALID),
        (lambda: client.invoke_action(approve, {**good, "amount": 12.5}, "k", t), TYPE_OR_BOUNDS),
        (lambda: client.invoke_action(approve, {**good, "amount": "1.5"}, "k", t), TYPE_OR_BOUNDS),
        (lambda: client.invoke_action(approve, {**good, "note": None}, "k", t), TYPE_OR_BOUNDS),
        (lambda: client.invoke_action(approve, {"claim": claim}, "k", t),
         "the Base Tabulon Engine action input object is missing a required field"),
    ]:
        expect_invalid(call, message)
    # A conversion refusal keeps the converter's own message.
    cyclic = {}
    cyclic["a"] = cyclic
    expect_invalid(lambda: client.invoke_action(approve, cyclic, "k"),
                   "a cyclic Python object graph cannot be converted")
    assert len(engine.requests) == before


def test_class_checks_are_type_errors(engine, client, approve, claim):
    t = client.action_target_conditions(approve, {"claim": claim})
    before = len(engine.requests)
    good = {"claim": claim, "amount": "1.00"}
    for call in [
        lambda: client.invoke_action(approve, good, "k", t.document),
        lambda: client.invoke_action(approve, good, "k", {}),
        lambda: client.invoke_action(approve, good, 5, t),
        lambda: client.invoke_action(None, good, "k", t),
        lambda: client.action_target_conditions("approve-claim", {"claim": claim}),
        lambda: client.invoke_action(approve, good),
        lambda: vorn.VornActionTargetConditions(),
    ]:
        with pytest.raises(TypeError):
            call()
    assert len(engine.requests) == before


def test_body_byte_bound(engine, client, log_note):
    frame = len(b'{"input":{"note":""}}')
    client.invoke_action(log_note, {"note": "x" * (LOG_NOTE_BOUND - frame)}, "k-1")
    assert len(sent(engine, "log-note")[0].body) == LOG_NOTE_BOUND
    before = len(engine.requests)
    expect_invalid(lambda: client.invoke_action(
        log_note, {"note": "x" * (LOG_NOTE_BOUND - frame + 1)}, "k-2"), OVER_BOUND)
    assert len(engine.requests) == before


def test_bindings_of_another_client(engine, client, approve, claim):
    """A binding selected through another engine's contract runs nowhere but there."""
    with fe.FakeEngine(base_path=engine.base_path) as other:
        other.set_contract(actions_contract())
        stranger = vorn.BaseTabulonClient(other.base_url)
        foreign = stranger.tabulon_contract().select_immediate_action("approve-claim", "clerk")
        before = len(other.requests)
        message = REQUEST + "the Base Tabulon Engine action request belongs to another selected action"
        expect_invalid(lambda: stranger.action_target_conditions(approve, {"claim": claim}), message)
        expect_invalid(lambda: client.action_target_conditions(foreign, {"claim": claim}), message)
        t = client.action_target_conditions(approve, {"claim": claim})
        # Conditions carry the identity they were read for, the other engine's source included.
        expect_invalid(lambda: stranger.invoke_action(
            foreign, {"claim": claim, "amount": "1.00"}, "k", t), FOREIGN)
        assert len(other.requests) == before
        assert len(sent(engine, "approve-claim", "/target-conditions")) == 1


# ---- answer checks: each rule broken once

def _tag_edit(tag):
    return json_edit(lambda d: d["preconditions"]["claim"].update(ifMatch=tag))


@pytest.mark.parametrize("edit", [
    json_edit(lambda d: d.update(extra=1)),
    json_edit(lambda d: d["preconditions"].pop("claim")),
    json_edit(lambda d: d["preconditions"].update(other={"ifMatch": '"x"'})),
    _tag_edit("vorn-r1"),
    _tag_edit('W/"vorn-r1"'),
    _tag_edit('""'),
    _tag_edit('"' + "a" * 255 + '"'),
    json_edit(lambda d: d["preconditions"]["claim"].update(extra=1)),
    fe.body(b"[]"),
], ids=["extra member", "missing key", "extra key", "unquoted", "weak", "empty", "257 bytes",
        "extra tag member", "array"])
def test_broken_condition_answers(engine, client, approve, claim, edit):
    engine.misbehave("v1/actions/approve-claim/target-conditions", edit)
    expect_protocol(lambda: client.action_target_conditions(approve, {"claim": claim}), engine)


def test_a_three_byte_tag_is_accepted(engine, client, approve, claim):
    engine.misbehave("v1/actions/approve-claim/target-conditions", _tag_edit('"a"'))
    t = client.action_target_conditions(approve, {"claim": claim})
    assert t.document["preconditions"]["claim"]["ifMatch"] == '"a"'


def _result_edit(change):
    return json_edit(lambda d: change(d["results"]))


@pytest.mark.parametrize("edit", [
    json_edit(lambda d: d.update(results=[])),
    _result_edit(lambda r: r.pop("receipt")),
    _result_edit(lambda r: r["approved"].update(revision=0)),
    _result_edit(lambda r: r["approved"].update(revision=1.0)),
    _result_edit(lambda r: r["approved"].update(recordId=r["approved"]["recordId"].upper())),
    _result_edit(lambda r: r["approved"].update(entity="team")),
    json_edit(lambda d: d.update(action="log-note")),
    json_edit(lambda d: d.update(applicationId=d["applicationId"].upper())),
    json_edit(lambda d: d.update(extra=None)),
], ids=["results array", "fewer effects", "revision 0", "revision 1.0", "upper-case record id",
        "other entity", "other action", "upper-case application id", "extra member"])
def test_broken_action_answers(engine, client, approve, claim, edit):
    t = client.action_target_conditions(approve, {"claim": claim})
    engine.misbehave("v1/actions/approve-claim", edit)
    expect_protocol(lambda: client.invoke_action(approve, {"claim": claim, "amount": "1.00"}, "k", t),
              engine)
    assert len(sent(engine, "approve-claim")) == 1  # a protocol failure below 500: not resent


def test_an_entity_tag_on_an_action_answer_is_a_protocol_failure(engine, client, log_note):
    engine.misbehave("v1/actions/log-note", fe.etag(), times=1)
    with pytest.raises(vorn.BaseTabulonClientError) as caught:
        client.invoke_action(log_note, {"note": "n"}, "k")
    assert (caught.value.kind, caught.value.status, caught.value.outcome_unknown) == (
        "protocol", 200, True)


def test_int64_rule_from_python(engine, client, log_note):
    client.invoke_action(log_note, {"note": "n", "count": 9007199254740992}, "k-1")
    for count in (5.0, 9007199254740993, True):
        expect_invalid(lambda: client.invoke_action(log_note, {"note": "n", "count": count}, "k"),
                       TYPE_OR_BOUNDS)
