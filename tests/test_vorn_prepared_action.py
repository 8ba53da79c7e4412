"""Prepared and recovered actions against the fake engine: the kept document's round trip and
tampering, recovery against the binding, inputs and key of now, and resending one recovered
action with the identical body, key and Accept."""

import hashlib
import json

import pytest

import tabulon_vorn_client as vorn
from support import fake_engine as fe
from support.client_errors import REQUEST, expect_invalid
from support.fake_engine_actions import action_descriptor, actions_contract
from support.kept_documents import (check_document_bound, encoded,
                                     sweep_prefixes_and_changed_bytes, tampered)

MISMATCH = REQUEST + ("the prepared action does not match the original input, key, or current "
                      "authority")
FOREIGN = REQUEST + "the Base Tabulon Engine action request belongs to another selected action"
KEY_INVALID = "Base Tabulon Engine idempotency key is invalid"
NOT_MAPPING = "inputs must be a mapping"
UNKNOWN = "the Base Tabulon Engine action input object contains an unknown field"
FOREIGN_CONDITIONS = ("the Base Tabulon Engine action target conditions belong to another selected "
                      "action")
OTHER_ID = "0190c0de-7d4e-7abc-8def-0123456789ac"


def kept_contract(version=None):
    """The actions contract, plus "score-note": a structured input {"v": number} (so 1 and 1.0
    are both accepted) and a note, without conditions."""
    contract = actions_contract()
    if version is not None:
        contract["version"] = version
        contract["revision"] = "sha256:" + hashlib.sha256(f"records/{version}".encode()).hexdigest()
    contract["actions"].append(action_descriptor(
        "score-note",
        inputs=[{"id": "score", "apiName": "score", "required": True, "nullable": False,
                 "classification": "internal",
                 "fieldType": {"type": "structured", "maximumBytes": 64,
                               "schema": {"type": "object", "additionalProperties": False,
                                          "properties": {"v": {"type": "number"}}}}},
                {"id": "note", "apiName": "note", "required": False, "nullable": False,
                 "classification": "internal",
                 "fieldType": {"type": "text", "maximumLength": 100}}],
        effects=[{"effect": "logged", "entity": "team", "operation": "create"}],
        ))
    return contract


@pytest.fixture
def engine():
    with fe.FakeEngine() as engine:
        engine.set_contract(kept_contract())
        yield engine


@pytest.fixture
def client(engine):
    return vorn.BaseTabulonClient(engine.base_url, request_timeout_seconds=5)


@pytest.fixture
def approve(client):
    return client.tabulon_contract().select_immediate_action("approve-claim", "clerk")


@pytest.fixture
def claim(engine):
    return engine.records.add("person", {"name": "Ada"})


@pytest.fixture
def inputs(claim):
    return {"claim": claim, "amount": "12.50", "note": 'say "hi"'}


@pytest.fixture
def blob(client, approve, claim, inputs):
    conditions = client.action_target_conditions(approve, {"claim": claim})
    return client.prepare_action(approve, inputs, "k-1", conditions).to_bytes()


def posts(engine, action="approve-claim"):
    path = engine.path(f"v1/actions/{action}")
    return [r for r in engine.requests if r.path == path]


def recover(client, binding, data, inputs, key="k-1"):
    return client.recover_action(binding, vorn.VornPreparedAction.from_bytes(data), inputs, key)


def test_prepared_document_round_trip(engine, client, approve, inputs, blob):
    members = json.loads(blob)
    assert list(members) == ["version", "binding", "body", "idempotency_key"]
    assert members["version"] == 1 and members["idempotency_key"] == "k-1"
    assert list(members["binding"]) == ["source_binding", "tabulon_revision", "action_identifier",
                                        "access_profile", "contract_fingerprint"]
    assert members["binding"]["source_binding"] == engine.base_url
    assert members["binding"]["action_identifier"] == "approve-claim"
    assert json.loads(members["body"])["input"] == inputs
    assert blob.startswith(b'{"version":1,"binding":{"source_binding":')
    assert blob.count(b" ") == 1  # compact: the note's own space alone
    assert posts(engine) == []  # preparing sends nothing
    for kept in (blob, bytearray(blob), list(blob)):
        assert vorn.VornPreparedAction.from_bytes(kept).to_bytes() == blob


def test_recovered_action_sends_identical_requests(engine, client, approve, inputs, blob):
    recovered = recover(client, approve, blob, inputs)
    first = client.execute_recovered_action(approve, recovered)
    second = client.execute_recovered_action(approve, recovered)
    one, two = posts(engine)
    assert one.body == two.body == json.loads(blob)["body"].encode()
    for name in ("idempotency-key", "accept"):
        assert one.header_values(name) == two.header_values(name)
    assert one.header_values("idempotency-key") == ["k-1"]
    assert first["value"] == second["value"]  # the engine answers the key's first outcome
    assert engine.actions.applications == 1
    # A fresh recovery of the same document, in the caller's key order, resends it once more.
    third = client.execute_recovered_action(
        approve, recover(client, approve, blob, dict(reversed(list(inputs.items())))))
    assert third["value"] == first["value"] and posts(engine)[2].body == one.body


def test_execute_with_another_binding_sends_nothing(engine, client, approve, inputs, blob):
    recovered = recover(client, approve, blob, inputs)
    log_note = client.tabulon_contract().select_immediate_action("log-note", "clerk")
    with fe.FakeEngine() as other:
        other.set_contract(kept_contract())
        stranger = vorn.BaseTabulonClient(other.base_url).tabulon_contract(
        ).select_immediate_action("approve-claim", "clerk")
    before = len(engine.requests)
    for binding in (log_note, stranger):
        expect_invalid(lambda: client.execute_recovered_action(binding, recovered), FOREIGN)
    assert len(engine.requests) == before


FORM_TAMPERS = {
    "member added": lambda m: m.update(extra=1),
    "format added": lambda m: m.update(format="JSON"),
    "key removed": lambda m: m.pop("idempotency_key"),
    "version removed": lambda m: m.pop("version"),
    "binding member added": lambda m: m["binding"].update(extra="x"),
    "binding member removed": lambda m: m["binding"].pop("access_profile"),
    "binding member a number": lambda m: m["binding"].update(access_profile=1),
    "binding a list": lambda m: m.update(binding=list(m["binding"].values())),
    "version 2": lambda m: m.update(version=2),
    "version 1.0": lambda m: m.update(version=1.0),
    "version text": lambda m: m.update(version="1"),
    "key a number": lambda m: m.update(idempotency_key=1),
    "body an object": lambda m: m.update(body=json.loads(m["body"])),
    "array form": lambda m: list(m.values()),
}


@pytest.mark.parametrize("change", FORM_TAMPERS.values(), ids=FORM_TAMPERS.keys())
def test_from_bytes_refuses_tampered_forms(blob, change):
    expect_invalid(lambda: vorn.VornPreparedAction.from_bytes(tampered(blob, change)), MISMATCH)


@pytest.mark.parametrize("text", [
    lambda b: b + b"x", lambda b: b + b,
    lambda b: b.replace(b'{"version":1,', b'{"version":1,"version":1,', 1),
    lambda b: b[:-1], lambda b: b"",
], ids=["trailing text", "two documents", "repeated member", "truncated", "empty"])
def test_from_bytes_refuses_unreadable_text(blob, text):
    expect_invalid(lambda: vorn.VornPreparedAction.from_bytes(text(blob)), MISMATCH)


def test_reordered_and_spaced_documents_are_kept_and_recovered(client, approve, inputs, blob):
    members = json.loads(blob)
    members["binding"] = dict(reversed(list(members["binding"].items())))
    for data in (encoded(dict(reversed(list(members.items())))),
                 json.dumps(members, indent=2).encode() + b"\n"):
        prepared = vorn.VornPreparedAction.from_bytes(data)
        assert prepared.to_bytes() == data
        assert repr(client.recover_action(approve, prepared, inputs, "k-1")) == (
            "VornRecoveredAction(<redacted>)")


def body_edit(change):
    def edit(members):
        members["body"] = change(members["body"])
    return edit


RECOVERY_TAMPERS = {
    "body spaced": (body_edit(lambda b: b.replace(":", ": ", 1)), MISMATCH),
    "body members reordered": (body_edit(lambda b: json.dumps(
        dict(reversed(list(json.loads(b).items()))), separators=(",", ":"))), MISMATCH),
    "body inputs reordered": (body_edit(lambda b: b.replace(
        '"amount":"12.50",', "", 1).replace('"note"', '"amount":"12.50","note"', 1)), MISMATCH),
    "body extra member": (body_edit(lambda b: b[:-1] + ',"extra":1}'), MISMATCH),
    "preconditions removed": (body_edit(lambda b: json.dumps(
        {"input": json.loads(b)["input"]}, separators=(",", ":"))), MISMATCH),
    "body an array": (body_edit(lambda b: f"[{b}]"), MISMATCH),
    "another key kept": (lambda m: m.update(idempotency_key="k-2"), MISMATCH),
    "another revision": (lambda m: m["binding"].update(tabulon_revision="sha256:00"), FOREIGN),
    "another profile": (lambda m: m["binding"].update(access_profile="admin"), FOREIGN),
    "another action": (lambda m: m["binding"].update(action_identifier="log-note"), FOREIGN),
    "another fingerprint": (lambda m: m["binding"].update(contract_fingerprint="sha256:00"),
                            FOREIGN),
    "another base URL": (lambda m: m["binding"].update(source_binding="http://127.0.0.1:1/"),
                         FOREIGN),
}


@pytest.mark.parametrize("change,message", RECOVERY_TAMPERS.values(), ids=RECOVERY_TAMPERS.keys())
def test_recover_refuses_documents_that_do_not_match(engine, client, approve, inputs, blob,
                                                     change, message):
    data = tampered(blob, change)
    prepared = vorn.VornPreparedAction.from_bytes(data)  # the form reads; recovery judges it
    before = len(engine.requests)
    expect_invalid(lambda: client.recover_action(approve, prepared, inputs, "k-1"), message)
    assert prepared.to_bytes() == data
    assert len(engine.requests) == before


def test_recover_refuses_other_inputs_and_keys(engine, client, approve, claim, inputs, blob):
    prepared = vorn.VornPreparedAction.from_bytes(blob)
    before = len(engine.requests)
    for given, key, message in [
        (inputs, "k-2", MISMATCH),
        ({**inputs, "amount": "12.51"}, "k-1", MISMATCH),
        ({**inputs, "note": "say hi"}, "k-1", MISMATCH),
        ({k: v for k, v in inputs.items() if k != "note"}, "k-1", MISMATCH),
        ({**inputs, "claim": OTHER_ID}, "k-1", MISMATCH),
        ({**inputs, "zzz": 1}, "k-1", MISMATCH),
        (inputs, "bad key", KEY_INVALID),
        ({**inputs, "zzz": 1}, "", KEY_INVALID),  # the key is judged before the document
        ([claim], "bad key", NOT_MAPPING),
    ]:
        expect_invalid(lambda: client.recover_action(approve, prepared, given, key), message)
    assert len(engine.requests) == before
    # A failed recovery leaves the prepared object usable.
    assert repr(client.recover_action(approve, prepared, inputs, "k-1")) == (
        "VornRecoveredAction(<redacted>)")


@pytest.mark.parametrize("prepared,recovered", [(1, 1.0), (1.0, 1), (2.5, 2.50000001)],
                         ids=["1 then 1.0", "1.0 then 1", "another float"])
def test_recover_compares_numbers_in_their_representation(client, prepared, recovered):
    score = client.tabulon_contract().select_immediate_action("score-note", "clerk")
    data = client.prepare_action(score, {"score": {"v": prepared}}, "k-1").to_bytes()
    assert repr(recover(client, score, data, {"score": {"v": prepared}})) == (
        "VornRecoveredAction(<redacted>)")
    expect_invalid(lambda: recover(client, score, data, {"score": {"v": recovered}}), MISMATCH)


def test_recover_after_a_newer_contract_revision(engine, client, approve, inputs, blob):
    engine.set_contract(kept_contract(version="2025.4"))
    renewed = client.tabulon_contract().select_immediate_action("approve-claim", "clerk")
    expect_invalid(lambda: recover(client, renewed, blob, inputs), FOREIGN)
    assert repr(recover(client, approve, blob, inputs)) == "VornRecoveredAction(<redacted>)"


def test_recover_on_a_client_of_another_base_url(blob, inputs):
    with fe.FakeEngine() as other:
        other.set_contract(kept_contract())
        other_client = vorn.BaseTabulonClient(other.base_url)
        other_binding = other_client.tabulon_contract().select_immediate_action(
            "approve-claim", "clerk")
        expect_invalid(lambda: recover(other_client, other_binding, blob, inputs), FOREIGN)


def test_prepare_checks_as_invoke_action(engine, client, approve, claim, inputs):
    conditions = client.action_target_conditions(approve, {"claim": claim})
    with fe.FakeEngine() as other:
        other.set_contract(kept_contract())
        stranger = vorn.BaseTabulonClient(other.base_url).tabulon_contract(
        ).select_immediate_action("approve-claim", "clerk")
        elsewhere = vorn.BaseTabulonClient(other.base_url).tabulon_contract(
        ).select_immediate_action("log-note", "clerk")
    log_note = client.tabulon_contract().select_immediate_action("log-note", "clerk")
    before = len(engine.requests)
    for call, message in [
        (lambda: client.prepare_action(approve, [claim], "k", conditions), NOT_MAPPING),
        (lambda: client.prepare_action(approve, {**inputs, "zzz": 1}, "bad key", conditions),
         UNKNOWN),
        (lambda: client.prepare_action(approve, inputs, "k"), FOREIGN_CONDITIONS),
        (lambda: client.prepare_action(approve, inputs, "bad key", conditions), KEY_INVALID),
        (lambda: client.prepare_action(stranger, inputs, "k", conditions), FOREIGN_CONDITIONS),
    ]:
        expect_invalid(call, message)
    # A binding of another engine (needing no conditions) is refused by the identity check.
    expect_invalid(lambda: client.prepare_action(elsewhere, {"note": "n"}, "k"), FOREIGN)
    assert repr(client.prepare_action(log_note, {"note": "n"}, "k")) == (
        "VornPreparedAction(<redacted>)")
    assert len(engine.requests) == before


def test_document_bound(blob):
    check_document_bound(vorn.VornPreparedAction.from_bytes, blob, MISMATCH)


def test_type_refusals_and_reprs(engine, client, approve, inputs, blob):
    prepared = vorn.VornPreparedAction.from_bytes(blob)
    recovered = client.recover_action(approve, prepared, inputs, "k-1")
    create_binding = client.tabulon_contract().select_create("records.person.create", "clerk")
    kept_create = client.prepare_create(create_binding, {"name": "Ada", "status": "active"}, "k")
    before = len(engine.requests)
    for call in [
        lambda: vorn.VornPreparedAction.from_bytes(blob.decode()),
        lambda: client.recover_action(approve, recovered, inputs, "k-1"),
        lambda: client.recover_action(approve, kept_create, inputs, "k-1"),
        lambda: client.recover_action(approve, blob, inputs, "k-1"),
        lambda: client.recover_action(approve, prepared, inputs, b"k-1"),
        lambda: client.recover_action(create_binding, prepared, inputs, "k-1"),
        lambda: client.execute_recovered_action(approve, prepared),
        lambda: client.execute_recovered_action(approve, None),
        lambda: client.prepare_action(approve, inputs, "k-1", {"preconditions": {}}),
        lambda: vorn.VornPreparedAction(),
        lambda: vorn.VornRecoveredAction(),
    ]:
        with pytest.raises(TypeError):
            call()
    assert len(engine.requests) == before
    assert repr(prepared) == "VornPreparedAction(<redacted>)"
    assert repr(recovered) == "VornRecoveredAction(<redacted>)"
    shown = repr(prepared) + str(prepared) + repr(recovered) + str(recovered)
    for secret in ("k-1", "12.50", engine.base_url, "input"):
        assert secret not in shown


def recovers(client, binding, data, inputs):
    """False when the bytes are refused as a prepared action, True when they recover."""
    try:
        recover(client, binding, data, inputs)
        return True
    except vorn.BaseTabulonClientError as error:
        assert error.kind == "invalid-request", error
        assert str(error) in (MISMATCH, FOREIGN), error
        return False


def test_every_prefix_and_every_changed_byte(engine, client, approve, inputs, blob):
    before = len(engine.requests)
    # A changed letter of the kept precondition tag is another valid request (the engine
    # judges the tag); every other change is refused.
    start = blob.index(b"vorn-r1-")
    sweep_prefixes_and_changed_bytes(blob, lambda data: recovers(client, approve, data, inputs),
                                     (blob[start:blob.index(b"\\", start)],))
    assert len(engine.requests) == before
