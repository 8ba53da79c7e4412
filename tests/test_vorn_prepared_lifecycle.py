"""Kept lifecycle actions against the fake engine: the prepared document's round trip and
tampering, recovery against the authority and client of now, and posting one recovered action
again with the identical body, key and If-Match."""

import copy
import json

import pytest

import tabulon_vorn_client as vorn
from support import fake_engine as fe
from support.client_errors import REQUEST, expect_error, expect_invalid
from support.fake_engine_contract import records_contract
from support.kept_documents import (check_document_bound, encoded,
                                     sweep_prefixes_and_changed_bytes, tampered)

PREPARED = REQUEST + ("the Base Tabulon Engine prepared operation is invalid or does not match "
                      "current authority")
KEY = "Base Tabulon Engine idempotency key is invalid"
MEMBERS = ["version", "source", "authority", "action", "body", "idempotency_key"]


@pytest.fixture(params=["/", "/engine/"], ids=["root", "engine"])
def engine(request):
    with fe.FakeEngine(base_path=request.param) as engine:
        yield engine


@pytest.fixture
def authority(client):
    return client.tabulon_contract().select_lifecycle("person", "clerk")


@pytest.fixture
def rid(engine):
    """A submitted record offering revise, cancel and apply."""
    return engine.lifecycle.add("person", {"name": "Ada"}, state="submitted", proposal_version=2)


def record(client, rid):
    return client.get_record("person", rid)["value"]


def offered(client, authority, rec):
    return {a.operation: a for a in client.lifecycle_actions(authority, rec)}


@pytest.fixture
def blob(client, authority, rid):
    """The kept apply action of `rid`, with a reason, under key "k-1"."""
    rec = record(client, rid)
    apply = offered(client, authority, rec)["apply-request"].with_reason("checked")
    return client.prepare_lifecycle_action(authority, rec, apply, "k-1").to_bytes()


def action_posts(engine):
    return [r for r in engine.requests if r.method == "POST" and "/actions/" in r.path]


def recover(client, authority, data):
    return client.recover_lifecycle_action(authority, vorn.VornPreparedLifecycle.from_bytes(data))


def test_prepared_document_round_trip(engine, client, authority, rid, blob):
    members = json.loads(blob)
    assert list(members) == MEMBERS
    assert members["version"] == 2 and members["source"] == engine.base_url
    assert members["authority"] == {"dataset": "people", "entity": "person", "profile": "clerk",
                                    "revision": members["authority"]["revision"],
                                    "tabulon": "records"}
    digest = engine.lifecycle.states[rid]["digest"]
    assert members["action"] == {
        "effectDigest": digest, "href": engine.lifecycle.href(rid, "apply"),
        "ifMatch": engine.lifecycle.tag(rid, 1, "apply"), "operation": "apply-request",
        "proposalVersion": 2, "recordIdentifier": rid, "recordRevision": 1}
    # The reason travels only in the body, byte for byte as it is posted.
    assert members["body"] == (
        '{"effectDigest":"%s","proposalVersion":2,"reason":"checked"}' % digest)
    assert members["idempotency_key"] == "k-1"
    assert blob.startswith(b'{"version":2,"source":') and b" " not in blob
    for kept in (blob, bytearray(blob), list(blob)):
        assert vorn.VornPreparedLifecycle.from_bytes(kept).to_bytes() == blob
    # The same record read as JSON-LD keeps the same document.
    ld = client.get_record("person", rid, format="json-ld")["value"]
    apply = offered(client, authority, record(client, rid))["apply-request"].with_reason("checked")
    assert client.prepare_lifecycle_action(authority, ld, apply, "k-1",
                                           format="json-ld").to_bytes() == blob
    expect_invalid(lambda: client.prepare_lifecycle_action(authority, ld, apply, "k-1"),
                   "record must be one Tabulon Record response")
    assert action_posts(engine) == []


def test_every_operation_kept_and_recovered(engine, client, authority):
    draft = engine.lifecycle.add("person", {"name": "Ada"})
    submitted = engine.lifecycle.add("person", {"name": "Bob"}, state="submitted")
    for rid in (draft, submitted):
        rec = record(client, rid)
        for action in client.lifecycle_actions(authority, rec):
            kept = client.prepare_lifecycle_action(authority, rec, action, "k").to_bytes()
            assert json.loads(json.loads(kept)["body"]) == action.body
            assert ("rebase" in json.loads(kept)["action"]) == (action.operation ==
                                                                "revise-request")
            recover(client, authority, kept)


def test_recovered_action_executed_twice(engine, client, authority, rid, blob):
    recovered = recover(client, authority, blob)
    engine.clear()
    first = client.execute_recovered_lifecycle_action(recovered)
    second = client.execute_recovered_lifecycle_action(recovered)
    posts = action_posts(engine)
    assert len(posts) == 2
    assert posts[0].body == posts[1].body == json.loads(blob)["body"].encode()
    for name in ("idempotency-key", "if-match", "content-type"):
        assert posts[0].header(name) == posts[1].header(name)
    assert posts[0].header("idempotency-key") == "k-1"
    assert posts[0].header("if-match") == engine.lifecycle.tag(rid, 1, "apply")
    # The engine answers the key's first outcome: applied once, the same answer twice.
    assert len(engine.lifecycle.executions) == 1
    assert first["value"] == second["value"]
    assert first["value"]["request"]["vorn_state"] == "applied"
    assert list(first) == ["kind", "value", "trace_id", "etag", "location"]
    assert first["etag"] is None and first["location"] is None
    # A fresh recovery of the same document posts the same action once more.
    third = client.execute_recovered_lifecycle_action(recover(client, authority, blob))
    assert third["value"] == first["value"]
    assert len(engine.lifecycle.executions) == 1


def test_the_flow_of_a_kept_submit(engine, client, authority):
    rid = engine.lifecycle.add("person", {"name": "Ada"})
    rec = record(client, rid)
    acts = client.lifecycle_actions(authority, rec)
    kept = client.prepare_lifecycle_action(authority, rec, acts[0], "k-2").to_bytes()
    result = client.execute_recovered_lifecycle_action(
        client.recover_lifecycle_action(authority, vorn.VornPreparedLifecycle.from_bytes(kept)))
    assert result["value"]["id"] == rid and result["value"]["revision"] == 2
    assert result["value"]["request"]["vorn_state"] == "submitted"
    # No record is consulted at recovery: the engine judges the tag of a stale action.
    again = encoded(dict(json.loads(kept), idempotency_key="k-3"))
    expect_error(lambda: client.execute_recovered_lifecycle_action(
        recover(client, authority, again)), kind="problem", code="precondition.failed",
        status=412, trace_id=lambda: engine.last_trace_id)


def test_recovered_action_of_another_client_sends_nothing(engine, client, authority, blob):
    recovered = recover(client, authority, blob)
    other = vorn.BaseTabulonClient(engine.base_url.replace("127.0.0.1", "localhost"))
    engine.clear()
    expect_invalid(lambda: other.execute_recovered_lifecycle_action(recovered),
                   REQUEST + "the Base Tabulon Engine lifecycle action belongs to another "
                             "client source")
    assert action_posts(engine) == []


TAMPERS = {
    "member added": lambda m: m.update(extra=1),
    "member removed": lambda m: m.pop("idempotency_key"),
    "version missing": lambda m: m.pop("version"),
    "version 1": lambda m: m.update(version=1),
    "version 2.0": lambda m: m.update(version=2.0),
    "version text": lambda m: m.update(version="2"),
    "body an object": lambda m: m.update(body=json.loads(m["body"])),
    "key a number": lambda m: m.update(idempotency_key=1),
    "source null": lambda m: m.update(source=None),
    "array of the values": lambda m: list(m.values()),
}


@pytest.mark.parametrize("change", TAMPERS.values(), ids=TAMPERS.keys())
def test_from_bytes_refuses_tampered_forms(blob, change):
    expect_invalid(lambda: vorn.VornPreparedLifecycle.from_bytes(tampered(blob, change)), PREPARED)


@pytest.mark.parametrize("text", [
    lambda b: b + b"x", lambda b: b + b, lambda b: b.replace(b'{"version":2,', b'{"version":2,"version":2,', 1),
    lambda b: b[:-1], lambda b: b"",
], ids=["trailing text", "two documents", "repeated member", "truncated", "empty"])
def test_from_bytes_refuses_unreadable_text(blob, text):
    expect_invalid(lambda: vorn.VornPreparedLifecycle.from_bytes(text(blob)), PREPARED)


def with_action(**members):
    return lambda m: m["action"].update(members)


RECOVERY_TAMPERS = {
    "action with a reason": with_action(reason="checked"),
    "action member removed": lambda m: m["action"].pop("ifMatch"),
    "record revision 0": with_action(recordRevision=0),
    "record revision 2^64-1": with_action(recordRevision=2**64 - 1),
    "record identifier upper case": lambda m: m["action"].update(
        recordIdentifier=m["action"]["recordIdentifier"].upper()),
    "href profile spelled apart": lambda m: m["action"].update(
        href=m["action"]["href"].replace("=clerk", "=%63lerk")),
    "href of another route": lambda m: m["action"].update(
        href=m["action"]["href"].replace("/apply?", "/cancel?")),
    "another operation": with_action(operation="cancel-request"),
    "proposal version null": with_action(proposalVersion=None),
    "proposal version 2^32": with_action(proposalVersion=2**32),
    "apply without digest": lambda m: m["action"].pop("effectDigest"),
    "apply with rebase": with_action(rebase=False),
    "body spaced": lambda m: m.update(body=m["body"].replace(":", ": ", 1)),
    "body reordered": lambda m: m.update(body=encoded(dict(
        reversed(list(json.loads(m["body"]).items())))).decode()),
    "body of another version": lambda m: m.update(body=m["body"].replace(
        '"proposalVersion":2', '"proposalVersion":3')),
    "body reason with NUL": lambda m: m.update(body=m["body"].replace("checked", "a\\u0000b")),
    "another source": lambda m: m.update(source="http://127.0.0.1:1/"),
    "authority profile": lambda m: m["authority"].update(profile="auditor"),
    "authority member added": lambda m: m["authority"].update(routes=[]),
    "key refused": lambda m: m.update(idempotency_key="a b"),
    "key empty": lambda m: m.update(idempotency_key=""),
}


@pytest.mark.parametrize("change", RECOVERY_TAMPERS.values(), ids=RECOVERY_TAMPERS.keys())
def test_recover_refuses_documents_that_do_not_match(engine, client, authority, blob, change):
    data = tampered(blob, change)
    vorn.VornPreparedLifecycle.from_bytes(data)  # the form reads; recovery judges the content
    engine.clear()
    expect_invalid(lambda: recover(client, authority, data), PREPARED)
    assert engine.requests == []


def test_revise_and_submit_rebase_rules(engine, client, authority, rid):
    rec = record(client, rid)
    revise = offered(client, authority, rec)["revise-request"]
    kept = client.prepare_lifecycle_action(authority, rec, revise, "k").to_bytes()
    expect_invalid(lambda: recover(client, authority, tampered(
        kept, lambda m: m["action"].pop("rebase"))), PREPARED)

    def rebase_true(members):
        members["action"]["rebase"] = True
        members["body"] = '{"rebase":true}'

    assert recover(client, authority, tampered(kept, rebase_true)) is not None
    draft = engine.lifecycle.add("person", {"name": "Bob"})
    rec = record(client, draft)
    submit = offered(client, authority, rec)["submit-request"]
    kept = client.prepare_lifecycle_action(authority, rec, submit, "k").to_bytes()
    expect_invalid(lambda: recover(client, authority, tampered(
        kept, with_action(rebase=False))), PREPARED)


def test_recover_accepts_reordered_and_spaced_members(client, authority, blob):
    members = json.loads(blob)
    reordered = dict(reversed(list(members.items())))
    reordered["action"] = dict(reversed(list(members["action"].items())))
    for data in (encoded(reordered), json.dumps(members, indent=2).encode(),
                 b"\r\n\t " + blob + b" \n"):
        assert repr(recover(client, authority, data)) == "VornRecoveredLifecycle(<redacted>)"


def test_recovered_action_keeps_the_reason(engine, client, authority, rid, blob):
    recovered = recover(client, authority, blob)
    engine.clear()
    client.execute_recovered_lifecycle_action(recovered)
    assert json.loads(action_posts(engine)[0].body)["reason"] == "checked"


def auditor_contract():
    """The served contract with the lifecycle operations under the profile "auditor"."""
    document = records_contract()
    for operation in document["operations"] + document["entities"][0]["operations"]:
        if operation["operation"].endswith("-request"):
            operation["accessProfile"] = "auditor"
    return document


def team_lifecycle_contract():
    """The served contract with the person lifecycle routes offered for "team" too."""
    document = records_contract()
    operations = document["operations"]
    team_get = next(op for op in operations if op["id"] == "records.team.get")
    for operation in [op for op in operations if op["operation"].endswith("-request")]:
        team = copy.deepcopy(operation)
        team.update(id=team["id"].replace("person", "team"),
                    path=team["path"].replace("/person/", "/team/"),
                    sourceEntity="team", responseEntity="team")
        for member in ("fields", "readableFields", "entityLabel"):
            team[member] = copy.deepcopy(team_get[member])
        operations.append(team)
        document["entities"][1]["operations"].append(
            {"operation": team["operation"], "accessProfile": team["accessProfile"]})
    return document


def test_recover_through_another_revision_profile_entity_or_base_url(engine, client, authority, blob):
    engine.set_contract(records_contract(version="2025.4"))
    renewed = client.tabulon_contract().select_lifecycle("person", "clerk")
    expect_invalid(lambda: recover(client, renewed, blob), PREPARED)
    engine.set_contract(auditor_contract())
    auditor = client.tabulon_contract().select_lifecycle("person", "auditor")
    expect_invalid(lambda: recover(client, auditor, blob), PREPARED)
    engine.set_contract(team_lifecycle_contract())
    team = client.tabulon_contract().select_lifecycle("team", "clerk")
    expect_invalid(lambda: recover(client, team, blob), PREPARED)
    # The authority selected before still recovers it.
    assert repr(recover(client, authority, blob)) == "VornRecoveredLifecycle(<redacted>)"
    with fe.FakeEngine() as other:
        other_client = vorn.BaseTabulonClient(other.base_url)
        other_authority = other_client.tabulon_contract().select_lifecycle("person", "clerk")
        expect_invalid(lambda: recover(other_client, other_authority, blob), PREPARED)
        expect_invalid(lambda: recover(other_client, authority, blob), PREPARED)
        expect_invalid(lambda: recover(client, other_authority, blob), PREPARED)


def test_prepare_refusals(engine, client, authority, rid):
    rec = record(client, rid)
    acts = offered(client, authority, rec)
    apply = acts["apply-request"]
    engine.clear()
    expect_invalid(lambda: client.prepare_lifecycle_action(authority, rec, apply, "a b"), KEY)
    expect_invalid(lambda: client.prepare_lifecycle_action(authority, rec, apply, "k",
                                                           format="xml"),
                   "format must be json or json-ld")
    expect_invalid(lambda: client.prepare_lifecycle_action(authority, {"data": rec["data"]},
                                                           apply, "k"),
                   "record must be one Tabulon Record response")
    # An action of another record, a record without a lifecycle section, an authority of
    # another client: all refused with the one prepared-operation message.
    other = engine.lifecycle.add("person", {"name": "Bob"}, state="submitted")
    other_apply = offered(client, authority, record(client, other))["apply-request"]
    expect_invalid(lambda: client.prepare_lifecycle_action(authority, rec, other_apply, "k"),
                   PREPARED)
    plain = copy.deepcopy(rec)
    del plain["data"]["request"]
    expect_invalid(lambda: client.prepare_lifecycle_action(authority, plain, apply, "k"),
                   PREPARED)
    foreign = vorn.BaseTabulonClient(engine.base_url.replace("127.0.0.1", "localhost"))
    foreign_authority = foreign.tabulon_contract().select_lifecycle("person", "clerk")
    expect_invalid(lambda: client.prepare_lifecycle_action(foreign_authority, rec, apply, "k"),
                   PREPARED)
    assert action_posts(engine) == []
    # An action of an older revision of the record, once the record has moved on.
    client.execute_lifecycle_action(acts["revise-request"], "k-revise")
    newer = record(client, rid)
    expect_invalid(lambda: client.prepare_lifecycle_action(authority, newer, apply, "k"),
                   PREPARED)
    submit = offered(client, authority, newer)["submit-request"]
    assert client.prepare_lifecycle_action(authority, newer, submit, "k") is not None


def test_document_bound(blob):
    check_document_bound(vorn.VornPreparedLifecycle.from_bytes, blob, PREPARED)


def test_type_refusals_signatures_and_reprs(client, authority, rid, blob):
    prepared = vorn.VornPreparedLifecycle.from_bytes(blob)
    recovered = client.recover_lifecycle_action(authority, prepared)
    rec = record(client, rid)
    action = client.lifecycle_actions(authority, rec)[0]
    with pytest.raises(TypeError, match="bytes"):
        vorn.VornPreparedLifecycle.from_bytes(blob.decode())
    with pytest.raises(TypeError, match="prepared"):
        client.recover_lifecycle_action(authority, recovered)
    with pytest.raises(TypeError, match="prepared"):
        client.recover_lifecycle_action(authority, vorn.VornPreparedCreate)
    with pytest.raises(TypeError, match="authority"):
        client.recover_lifecycle_action(prepared, prepared)
    with pytest.raises(TypeError, match="recovered"):
        client.execute_recovered_lifecycle_action(prepared)
    with pytest.raises(TypeError, match="action"):
        client.prepare_lifecycle_action(authority, rec, recovered, "k")
    with pytest.raises(TypeError, match="idempotency_key"):
        client.prepare_lifecycle_action(authority, rec, action, b"k")
    for cls in (vorn.VornPreparedLifecycle, vorn.VornRecoveredLifecycle):
        with pytest.raises(TypeError):
            cls()
    assert repr(prepared) == "VornPreparedLifecycle(<redacted>)"
    assert repr(recovered) == "VornRecoveredLifecycle(<redacted>)"
    assert "k-1" not in repr(prepared) + str(prepared) + repr(recovered) + str(recovered)
    assert client.prepare_lifecycle_action.__text_signature__ == (
        '($self, authority, record, action, idempotency_key, *, format="json")')
    assert client.recover_lifecycle_action.__text_signature__ == "($self, authority, prepared)"
    assert client.execute_recovered_lifecycle_action.__text_signature__ == (
        "($self, recovered)")
    assert vorn.VornPreparedLifecycle.from_bytes.__text_signature__ == "(bytes)"
    assert prepared.to_bytes.__text_signature__ == "($self)"


def recovers(client, authority, data):
    """False when the bytes are refused as a kept lifecycle action, True when they recover."""
    try:
        recover(client, authority, data)
        return True
    except vorn.BaseTabulonClientError as error:
        assert error.kind == "invalid-request" and str(error) == PREPARED, error
        return False


def test_every_prefix_and_every_changed_byte(engine, client, authority, blob):
    engine.clear()
    # A changed letter of the reason, of the tag after its revision or of the key is another
    # valid kept action, which the caller could have prepared directly (the engine judges the
    # tag); every other change is refused.
    sweep_prefixes_and_changed_bytes(blob, lambda data: recovers(client, authority, data),
                                     (b'\\"checked\\"', b'-apply\\""', b'"k-1"'))
    assert engine.requests == []
