"""batch_records against the fake engine: the exact wire, the result dictionary, every
argument check in order with its message (nothing sent), the answer checks, resends and the
engine's idempotency and precondition answers."""

import json

import pytest

import tabulon_vorn_client as vorn
from support import fake_engine as fe
from support.fake_engine_records import json_edit
from support.client_errors import expect_error

MISMATCH = "the Base Tabulon Engine batch item does not match the selected operation"
NO_ITEMS = "the Base Tabulon Engine batch must contain at least one item"
KEY_INVALID = "Base Tabulon Engine idempotency key is invalid"


@pytest.fixture(params=["/", "/Engine/"], ids=["root", "Engine"])
def engine(request):
    with fe.FakeEngine(base_path=request.param) as engine:
        yield engine


@pytest.fixture
def binding(engine, client):
    selected = client.tabulon_contract().select_batch("person", "clerk")
    engine.clear()  # the contract read is not part of any test
    return selected


@pytest.fixture
def ada(engine):
    """A stored person at revision 3, and its entity tag."""
    store = engine.records
    rid = store.add("person", {"name": "Ada", "status": "active", "email": "ada@example.org"})
    store.add_revision("person", rid, {"name": "Ada", "status": "active",
                                       "email": "ada@example.org"})
    store.add_revision("person", rid, {"name": "Ada", "status": "active",
                                       "email": "ada@example.org"})
    return rid, f'"vorn-r3-{rid[:8]}"'


def create(**data):
    return {"operation": "create", "data": data or {"name": "Ada", "status": "active"}}


def patch(rid, etag, *operations):
    return {"operation": "patch", "record_identifier": rid, "etag": etag,
            "operations": list(operations) or [{"op": "replace", "field": "name", "value": "B"}]}


# ---- the happy path --------------------------------------------------------------------------


def test_a_batch_of_a_create_and_a_patch(engine, client, binding, ada):
    rid, etag = ada
    items = [create(name="Grace", status="active", birthDate="1906-12-09"),
             patch(rid.upper(), etag, {"op": "replace", "field": "name", "value": "Ada L"},
                   {"op": "remove", "field": "email"},
                   {"op": "test", "field": "status", "value": "active"})]
    result = client.batch_records(binding, items, "k-4",
                                  change_context={"kind": "correction", "reason_code": "typo",
                                                  "reason_text": "a fix", "source_references":
                                                  ["ticket-1", "ticket-2"]})
    [request] = engine.requests
    assert request.method == "POST"
    assert request.path == engine.path("v1/records/person:batch")
    assert request.query == "accessProfile=clerk"
    assert request.header("content-type") == "application/json"
    assert request.header("accept") == "application/json"
    assert request.header("idempotency-key") == "k-4"
    assert request.body == (
        b'{"items":[{"operation":"create","data":{"birthDate":"1906-12-09","name":"Grace",'
        b'"status":"active"}},{"operation":"patch","recordId":"' + rid.encode() +
        b'","ifMatch":"\\"vorn-r3-' + rid[:8].encode() + b'\\"","patch":[{"op":"replace",'
        b'"path":"/data/name","value":"Ada L"},{"op":"remove","path":"/data/email"},'
        b'{"op":"test","path":"/data/status","value":"active"}]}],"changeContext":'
        b'{"kind":"correction","reasonCode":"typo","reasonText":"a fix",'
        b'"sourceReferences":["ticket-1","ticket-2"]}}')

    assert list(result) == ["kind", "value", "trace_id", "etag", "location"]
    assert result["kind"] == "complete"
    assert result["trace_id"] == engine.last_trace_id
    assert result["etag"] is None and result["location"] is None
    value = result["value"]
    assert list(value) == ["results", "snapshot"]
    assert value["snapshot"].startswith("vorn1_")
    created, patched = value["results"]
    assert list(created) == ["data", "etag", "id", "operation", "revision"]
    assert created["operation"] == "create" and created["revision"] == 1
    assert list(created["data"]) == ["birthDate", "name", "status"]
    assert patched == {"data": {"email": None, "name": "Ada L", "status": "active"},
                       "etag": f'"vorn-r4-{rid[:8]}"', "id": rid, "operation": "patch",
                       "revision": 4}
    # The engine holds what the batch wrote.
    assert client.get_record("person", created["id"])["etag"] == created["etag"]


def test_change_contexts_on_the_wire(engine, client, binding):
    for context, written in [
            (None, b"]}"),
            ({"kind": "change"}, b'],"changeContext":{"kind":"change"}}'),
            ({"kind": "change", "source_references": []}, b'],"changeContext":{"kind":"change"}}'),
            ({"kind": "change", "reason_text": "r" * 4096, "source_references": ("s",) * 16},
             b'"sourceReferences":[' + b",".join([b'"s"'] * 16) + b"]}}")]:
        engine.clear()
        client.batch_records(binding, [create()], f"k-{len(engine.batches.received)}",
                             change_context=context)
        assert engine.requests[0].body.endswith(written)


# ---- argument checks -------------------------------------------------------------------------


def test_items_and_item_faults(engine, client, binding):
    rid = "0190c0de-7d4e-7abc-8def-0123456789ac"
    etag = '"vorn-r1-0190c0de"'
    cycle = {"name": "x"}
    cycle["self"] = cycle
    cases = [
        ({"operation": "create"}, "items must be a sequence"),
        ("create", "items must be a sequence"),
        (None, "items must be a sequence"),
        ([], NO_ITEMS),
        ([cycle], "a cyclic Python object graph cannot be converted"),
        ([["create"]], "every batch item must be a mapping"),
        ([{"data": {}}], "every batch item operation must be a string"),
        ([{"operation": 1, "data": {}}], "every batch item operation must be a string"),
        ([{"operation": "CREATE", "data": {}}], "batch item operation is unsupported"),
        ([{"operation": "Patch"}], "batch item operation is unsupported"),
        ([{"operation": "delete"}], "batch item operation is unsupported"),
        ([dict(create(), etag=etag)], "create batch item contains an unsupported field"),
        ([{"operation": "create"}], "create batch item data must be a mapping"),
        ([{"operation": "create", "data": [1]}], "create batch item data must be a mapping"),
        ([create(Name="x")], "a Base Tabulon Engine mutation field name is invalid"),
        ([create(name=2**53 + 1, status="active")],
         "a Base Tabulon Engine mutation value is outside the supported I-JSON domain"),
        ([create(name="Ada")], MISMATCH),  # the required status left out
        ([create(name="Ada", status="active", photo=None)], MISMATCH),  # not writable
        ([dict(patch(rid, etag), data={})], "patch batch item contains an unsupported field"),
        ([{"operation": "patch", "etag": etag, "operations": []}],
         "batch record_identifier must be a UUID"),
        ([patch(rid[:-1], etag)], "batch record_identifier must be a UUID"),
        ([patch(7, etag)], "batch record_identifier must be a UUID"),
        ([{"operation": "patch", "record_identifier": rid, "operations": []}],
         "batch etag must be a string"),
        ([patch(rid, 1)], "batch etag must be a string"),
        ([patch(rid, 'W/"vorn-r1"')], "batch etag must be a strong Base Tabulon Engine entity tag"),
        ([patch(rid, '"vorn-"')], "batch etag must be a strong Base Tabulon Engine entity tag"),
        ([{"operation": "patch", "record_identifier": rid, "etag": etag}],
         "patch batch item requires operations"),
        ([dict(patch(rid, etag), operations={})], "patch must be a sequence"),
        ([patch(rid, etag, {"op": "test", "field": "name", "value": 1})],
         "a Base Tabulon Engine patch must contain at least one mutating operation"),
        ([patch(rid, etag, {"op": "add", "field": "name"})], "add requires value"),
        ([patch(rid, etag, {"op": "remove", "field": "name"})], MISMATCH),  # not removable
        ([patch(rid, etag, {"op": "replace", "field": "birthDate", "value": "x"})], MISMATCH),
        # The third item fails though the first two are valid.
        ([create(), patch(rid, etag), {"operation": "create", "data": None}],
         "create batch item data must be a mapping"),
        ([create()] * 101, "the Base Tabulon Engine batch has too many items"),
        ([create(name="x" * 1048576, status="active")],
         "the Base Tabulon Engine batch body exceeds the selected operation bound"),
    ]
    for items, message in cases:
        expect_error(lambda: client.batch_records(binding, items, "k"), message=message,
                     kind="invalid-request")
    assert engine.requests == []


def test_change_context_faults(engine, client, binding):
    cases = [
        ("change", "change_context must be a mapping"),
        ([], "change_context must be a mapping"),
        ({"foo": 1}, "change_context contains an unsupported field"),
        ({"kind": "change", "reasonCode": "x"}, "change_context contains an unsupported field"),
        ({}, "change_context kind must be a string"),
        ({"kind": None}, "change_context kind must be a string"),
        ({"kind": "correction"}, "a correction requires reason_code"),
        ({"kind": "correction", "reason_code": 1}, "a correction requires reason_code"),
        ({"kind": "change", "reason_code": None}, "an ordinary change must not have reason_code"),
        ({"kind": "Change"}, "change_context kind is unsupported"),
        ({"kind": "correction", "reason_code": "c" * 65},
         "the Base Tabulon Engine correction reason code is invalid"),
        ({"kind": "correction", "reason_code": ""},
         "the Base Tabulon Engine correction reason code is invalid"),
        ({"kind": "change", "reason_text": None}, "change_context reason_text must be a string"),
        ({"kind": "change", "reason_text": ""},
         "the Base Tabulon Engine change reason text is invalid"),
        ({"kind": "change", "reason_text": "r" * 4097},
         "the Base Tabulon Engine change reason text is invalid"),
        ({"kind": "change", "source_references": "ab"},
         "change_context source_references must be a sequence"),
        ({"kind": "change", "source_references": ["a", 1]},
         "every change_context source reference must be a string"),
        ({"kind": "change", "source_references": ["s"] * 16 + [""]},
         "the Base Tabulon Engine change context has too many source references"),
        ({"kind": "change", "source_references": ["s", ""]},
         "the Base Tabulon Engine change source reference is invalid"),
        ({"kind": "change", "source_references": ["s" * 257]},
         "the Base Tabulon Engine change source reference is invalid"),
        ({"kind": "change", "reason_text": "\x01" * 4096},
         "the Base Tabulon Engine batch body exceeds the selected operation bound"),
    ]
    for context, message in cases:
        expect_error(lambda: client.batch_records(binding, [create()], "k",
                                                  change_context=context),
                     message=message, kind="invalid-request")
    # An item fault comes before a change-context fault.
    expect_error(lambda: client.batch_records(binding, [create(name="Ada")], "k",
                                              change_context="x"),
                 message=MISMATCH, kind="invalid-request")
    assert engine.requests == []
    client.batch_records(binding, [create()], "k",
                         change_context={"kind": "correction", "reason_code": "c" * 64})
    assert len(engine.requests) == 1


def test_key_and_binding_faults(engine, client, binding):
    for key in ["", "k" * 257, "a b", "a,b", "a;b", "caf\u00e9"]:
        expect_error(lambda: client.batch_records(binding, [create()], key),
                     message=KEY_INVALID, kind="invalid-request")
    # The key is checked after the whole body: the empty batch is reported first.
    expect_error(lambda: client.batch_records(binding, [], ""), message=NO_ITEMS,
                 kind="invalid-request")
    patch_binding = client.tabulon_contract().select_patch("records.person.patch", "clerk")
    engine.clear()
    with pytest.raises(TypeError, match="binding"):
        client.batch_records(patch_binding, [create()], "k")
    with pytest.raises(TypeError, match="idempotency_key"):
        client.batch_records(binding, "not even items", None)
    with pytest.raises(TypeError):
        client.batch_records(binding, [create()], "k", None)
    assert engine.requests == []
    client.batch_records(binding, [create()], "k" * 256)
    assert vorn.BaseTabulonClient.batch_records.__text_signature__ == (
        "($self, binding, items, idempotency_key, *, change_context=None)")


def test_a_binding_of_another_engine_sends_nothing(engine, binding):
    with fe.FakeEngine() as other:
        client = vorn.BaseTabulonClient(other.base_url)
        expect_error(lambda: client.batch_records(binding, [create()], "k"),
                     message="the Base Tabulon Engine request is invalid: the Base Tabulon "
                             "Engine batch request belongs to another selected operation",
                     kind="invalid-request")
        assert other.requests == []


# ---- the answer ------------------------------------------------------------------------------


def _result(document, change):
    change(document["results"][0])


@pytest.mark.parametrize("edit", [
    lambda d: d["results"].pop(),
    lambda d: _result(d, lambda r: r.update(operation="patch")),
    lambda d: d.update(snapshot=d["snapshot"].upper().replace("VORN1_", "vorn1_")),
    lambda d: _result(d, lambda r: r["data"].update(photo=None, secret=1)),
    lambda d: d.update(count=2),
    lambda d: _result(d, lambda r: r.update(revision=0)),
    lambda d: _result(d, lambda r: r.update(revision=1.0)),
    lambda d: _result(d, lambda r: r.pop("data")),
    lambda d: _result(d, lambda r: r.update(id=r["id"].upper())),
], ids=["result-short", "operation-swapped", "snapshot-upper-case", "unreadable-data",
        "third-member", "revision-0", "revision-1.0", "no-data", "id-upper-case"])
def test_each_broken_answer_rule_is_a_protocol_failure(engine, client, binding, edit):
    engine.misbehave("v1/records/person:batch", json_edit(edit))
    expect_error(lambda: client.batch_records(binding, [create(), create()], "k"),
                 kind="protocol", code="body", status=200,
                 trace_id=lambda: engine.last_trace_id, outcome_unknown=True)
    assert len(engine.requests) == 1


def test_unavailable_then_success_resends_the_same_request(engine, client, binding):
    engine.misbehave("v1/records/person:batch", fe.problem("service.unavailable"), times=1)
    result = client.batch_records(binding, [create()], "k-503")
    first, second = engine.requests
    assert second.body == first.body
    assert first.header("idempotency-key") == second.header("idempotency-key") == "k-503"
    assert second.target == first.target
    assert result["value"]["results"][0]["revision"] == 1
    assert engine.batches.applied == 1


def test_engine_idempotency_and_preconditions(engine, client, binding, ada):
    rid, etag = ada
    first = client.batch_records(binding, [create()], "k-1")
    again = client.batch_records(binding, [create()], "k-1")
    assert again["value"] == first["value"]
    assert engine.batches.applied == 1
    expect_error(lambda: client.batch_records(binding, [create(name="B", status="active")], "k-1"),
                 kind="problem", code="idempotency.conflict", status=409,
                 trace_id=lambda: engine.last_trace_id)
    expect_error(lambda: client.batch_records(binding, [patch(rid, '"vorn-r1-stale"')], "k-2"),
                 kind="problem", code="precondition.failed", status=412,
                 trace_id=lambda: engine.last_trace_id)
    # Nothing of a refused batch is written, even items before the failing one.
    before = len(engine.records.collections["person"].records)
    expect_error(lambda: client.batch_records(binding, [create(), patch(rid, '"vorn-r9-x"')],
                                              "k-3"),
                 kind="problem", code="precondition.failed", status=412,
                 trace_id=lambda: engine.last_trace_id)
    assert len(engine.records.collections["person"].records) == before
    assert json.loads(engine.requests[-1].body)["items"][1]["ifMatch"] == '"vorn-r9-x"'
