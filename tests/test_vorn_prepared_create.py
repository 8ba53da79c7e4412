"""Prepared and recovered creates against the fake engine: the kept document's round trip and
tampering, recovery against the binding and client of now, and resending one recovered create
with the identical body, key and Accept."""

import json

import pytest

import tabulon_vorn_client as vorn
from support import fake_engine as fe
from support.client_errors import REQUEST, expect_invalid
from support.fake_engine_contract import records_contract
from support.kept_documents import (check_document_bound, encoded,
                                     sweep_prefixes_and_changed_bytes, tampered)

PREPARED = REQUEST + ("the Base Tabulon Engine prepared operation is invalid or does not match "
                      "current authority")
BINDING_MISMATCH = REQUEST + ("the Base Tabulon Engine Create operation does not match its client "
                              "or recovered request binding")
REQUEST_MISMATCH = REQUEST + ("the Base Tabulon Engine Create request does not match the selected "
                              "operation")
ADA = {"name": "Ada", "status": "active", "team": 1.0}


@pytest.fixture
def engine():
    with fe.FakeEngine() as engine:
        yield engine


@pytest.fixture
def binding(client):
    return client.tabulon_contract().select_create("records.person.create", "clerk")


@pytest.fixture
def blob(client, binding):
    return client.prepare_create(binding, ADA, "k-1", format="json-ld").to_bytes()


def document(blob):
    return json.loads(blob)


def recover(client, binding, data):
    return client.recover_create(binding, vorn.VornPreparedCreate.from_bytes(data))


def test_prepared_document_round_trip(engine, client, binding, blob):
    members = document(blob)
    assert list(members) == ["version", "source", "binding", "body", "idempotency_key", "format"]
    assert members["version"] == 1 and members["source"] == engine.base_url
    assert members["body"] == '{"data":{"name":"Ada","status":"active","team":1.0}}'
    assert members["idempotency_key"] == "k-1" and members["format"] == "json-ld"
    assert blob.startswith(b'{"version":1,"source":') and b" " not in blob
    for kept in (blob, bytearray(blob), list(blob)):
        assert vorn.VornPreparedCreate.from_bytes(kept).to_bytes() == blob
    assert engine.requests == [] or all(r.method == "GET" for r in engine.requests)


def test_recovered_create_sends_identical_requests(engine, client, binding, blob):
    recovered = recover(client, binding, blob)
    engine.clear()
    first = client.execute_recovered_create(binding, recovered)
    second = client.execute_recovered_create(binding, recovered)
    sent = [r for r in engine.requests if r.method == "POST"]
    assert len(sent) == 2
    for name in ("idempotency-key", "accept"):
        assert sent[0].header(name) == sent[1].header(name)
    assert sent[0].header("idempotency-key") == "k-1"
    assert sent[0].header("accept") == "application/ld+json"
    assert sent[0].body == sent[1].body == document(blob)["body"].encode()
    assert first["value"] == second["value"]  # the engine answers the key's first outcome
    # A fresh recovery of the same document resends the same create once more.
    third = client.execute_recovered_create(binding, recover(client, binding, blob))
    assert third["value"] == first["value"]


def test_execute_with_another_binding_sends_nothing(engine, client, binding, blob):
    recovered = recover(client, binding, blob)
    with fe.FakeEngine() as other:
        other_binding = vorn.BaseTabulonClient(other.base_url).tabulon_contract().select_create(
            "records.person.create", "clerk")
    engine.clear()
    expect_invalid(lambda: client.execute_recovered_create(other_binding, recovered),
                   BINDING_MISMATCH)
    assert engine.requests == []


def with_body(text):
    return lambda m: m.update(body=text)


TAMPERS = {
    "member added": lambda m: m.update(extra=1),
    "member removed": lambda m: m.pop("format"),
    "format JSON": lambda m: m.update(format="JSON"),
    "version 1.0": lambda m: m.update(version=1.0),
    "version 256": lambda m: m.update(version=256),
    "key a number": lambda m: m.update(idempotency_key=1),
    "source a list": lambda m: m.update(source=[m["source"]]),
}


@pytest.mark.parametrize("change", TAMPERS.values(), ids=TAMPERS.keys())
def test_from_bytes_refuses_tampered_forms(blob, change):
    expect_invalid(lambda: vorn.VornPreparedCreate.from_bytes(tampered(blob, change)), PREPARED)


@pytest.mark.parametrize("text", [
    lambda b: b + b"x", lambda b: b + b, lambda b: b.replace(b'{"version":1,', b'{"version":1,"version":1,', 1),
    lambda b: b[:-1], lambda b: b"",
], ids=["trailing text", "two documents", "repeated member", "truncated", "empty"])
def test_from_bytes_refuses_unreadable_text(blob, text):
    expect_invalid(lambda: vorn.VornPreparedCreate.from_bytes(text(blob)), PREPARED)


RECOVERY_TAMPERS = {
    "version 2": lambda m: m.update(version=2),
    "body spaced": lambda m: m.update(body=m["body"].replace(":", ": ", 1)),
    "body reordered": lambda m: m.update(
        body='{"data":{"status":"active","name":"Ada","team":1.0}}'),
    "body extra member": lambda m: m.update(body=m["body"][:-1] + ',"extra":1}'),
    "body data not an object": lambda m: m.update(body='{"data":[]}'),
    "another source": lambda m: m.update(source="http://127.0.0.1:1/"),
    "binding member changed": lambda m: m["binding"].update(profile="admin"),
    "binding writable widened": lambda m: m["binding"]["writable"].append("zzz"),
    "key refused": lambda m: m.update(idempotency_key="a b"),
    "key empty": lambda m: m.update(idempotency_key=""),
}


@pytest.mark.parametrize("change", RECOVERY_TAMPERS.values(), ids=RECOVERY_TAMPERS.keys())
def test_recover_refuses_documents_that_do_not_match(engine, client, binding, blob, change):
    data = tampered(blob, change)
    vorn.VornPreparedCreate.from_bytes(data)  # the form reads; recovery judges the content
    engine.clear()
    expect_invalid(lambda: recover(client, binding, data), PREPARED)
    assert engine.requests == []


def test_recover_accepts_reordered_and_spaced_members(client, binding, blob):
    members = document(blob)
    reordered = dict(reversed(list(members.items())))
    for data in (encoded(reordered), json.dumps(members, indent=2).encode(),
                 encoded(list(members.values()))):
        recovered = recover(client, binding, data)
        assert repr(recovered) == "VornRecoveredCreate(<redacted>)"


def test_recover_data_outside_the_binding(client, binding, blob):
    data = tampered(blob, with_body('{"data":{"name":"Ada","unknown":1}}'))
    expect_invalid(lambda: recover(client, binding, data), REQUEST_MISMATCH)


def test_recover_after_a_newer_contract_revision(engine, client, binding, blob):
    newer = records_contract(version="2025.4")
    engine.set_contract(newer)
    renewed = client.tabulon_contract().select_create("records.person.create", "clerk")
    expect_invalid(lambda: recover(client, renewed, blob), PREPARED)
    assert repr(recover(client, binding, blob)) == "VornRecoveredCreate(<redacted>)"


def test_recover_on_a_client_of_another_base_url(binding, blob):
    with fe.FakeEngine() as other:
        other_client = vorn.BaseTabulonClient(other.base_url)
        other_binding = other_client.tabulon_contract().select_create(
            "records.person.create", "clerk")
        expect_invalid(lambda: recover(other_client, other_binding, blob), PREPARED)


def test_prepare_checks_as_create_record_does(engine, client, binding):
    engine.clear()
    expect_invalid(lambda: client.prepare_create(binding, [], "k"), "data must be a mapping")
    expect_invalid(lambda: client.prepare_create(binding, ADA, "a b"),
                   "Base Tabulon Engine idempotency key is invalid")
    expect_invalid(lambda: client.prepare_create(binding, ADA, "k", format="xml"),
                   "format must be json or json-ld")
    expect_invalid(lambda: client.prepare_create(binding, {"unknown": 1}, "k"), REQUEST_MISMATCH)
    assert engine.requests == []


def test_document_bound(blob):
    check_document_bound(vorn.VornPreparedCreate.from_bytes, blob, PREPARED)


def test_type_refusals_and_reprs(client, binding, blob):
    prepared = vorn.VornPreparedCreate.from_bytes(blob)
    recovered = client.recover_create(binding, prepared)
    with pytest.raises(TypeError):
        vorn.VornPreparedCreate.from_bytes(blob.decode())
    with pytest.raises(TypeError):
        client.recover_create(binding, recovered)
    with pytest.raises(TypeError):
        client.execute_recovered_create(binding, prepared)
    with pytest.raises(TypeError):
        client.recover_create(prepared, prepared)
    for cls in (vorn.VornPreparedCreate, vorn.VornRecoveredCreate):
        with pytest.raises(TypeError):
            cls()
    assert repr(prepared) == "VornPreparedCreate(<redacted>)"
    assert repr(recovered) == "VornRecoveredCreate(<redacted>)"
    assert "k-1" not in repr(prepared) + str(prepared) + repr(recovered)


def test_kept_create_example(engine):
    import os
    import subprocess
    import sys
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    run = subprocess.run([sys.executable, os.path.join(root, "examples", "kept_create.py"),
                          engine.base_url], capture_output=True, text=True, timeout=60, env=env)
    assert run.returncode == 0, run.stderr
    assert "VornPreparedCreate(<redacted>)" in run.stdout
    assert "sent again: the same record True" in run.stdout
    assert "kept-1" not in run.stdout
    assert len([r for r in engine.requests if r.method == "POST"]) == 2


def recovers(client, binding, data):
    """False when the bytes are refused as a prepared create, True when they recover."""
    try:
        client.recover_create(binding, vorn.VornPreparedCreate.from_bytes(data))
        return True
    except vorn.BaseTabulonClientError as error:
        assert error.kind == "invalid-request", error
        assert str(error) in (PREPARED, REQUEST_MISMATCH), error
        return False


def test_every_prefix_and_every_changed_byte(engine, client, binding, blob):
    engine.clear()
    # A changed letter inside a data value or the key is another valid create, which the
    # caller could have sent directly; every other change is refused.
    sweep_prefixes_and_changed_bytes(blob, lambda data: recovers(client, binding, data),
                                     (b'\\"Ada\\"', b'\\"active\\"', b'"k-1"'))
    assert engine.requests == []
