"""Ingestion from Python: VornIngestionPrefixDigest, encode_ingestion_chunk, and the run,
chunk and receipt methods of BaseTabulonClient against the fake engine."""

import hashlib
import json
import os
import subprocess
import sys
import threading

import pytest
import rfc8785
from hypothesis import given, settings, strategies as st

import tabulon_vorn_client as vorn
from support import fake_engine as fe
from support.client_errors import REQUEST, expect_error, expect_invalid
from support.fake_engine_ingestion import CHUNK_ALGORITHM, EMPTY_DIGEST, chunk_digest
from support.fake_engine_records import json_edit

RUN_BINDING = "the Base Tabulon Engine ingestion run binding is invalid"
DIGEST_TEXT = "a Base Tabulon Engine ingestion digest is not a lowercase SHA-256 value"
ITEM_TEXT = "a Base Tabulon Engine ingestion chunk item is not a valid batch item"
EMPTY_TEXT = "the Base Tabulon Engine ingestion chunk must contain at least one batch item object"
CEILING_TEXT = "the Base Tabulon Engine ingestion chunk exceeds its item ceiling"
BYTES_TEXT = "the Base Tabulon Engine ingestion request body exceeds its encoded-byte ceiling"
ALGORITHM_TEXT = "the Base Tabulon Engine ingestion run announces an unsupported chunk algorithm"
LIMIT_TEXT = "the Base Tabulon Engine ingestion page limit is invalid"
CURSOR_TEXT = "the Base Tabulon Engine ingestion page cursor is invalid"
ROUTE_TEXT = REQUEST + "the Base Tabulon Engine entity route is invalid"
PROFILE_TEXT = REQUEST + "the Base Tabulon Engine access profile identifier is invalid"
RUN_ID = "0190c0de-7d4e-7abc-8def-0123456789ab"
PREFIX = "c" * 64
RUN_KEYS = [
    "blockedReason", "chunkAlgorithmVersion", "chunkCount", "committedItems",
    "committedPrefixDigest", "complete", "createdAt", "entityId", "inputDigest", "inputLength",
    "itemCount", "lastAttempt", "maximumBytes", "maximumItems", "nextChunkIndex", "operation",
    "packageRevision", "profileId", "runId", "schemaFingerprint", "status", "updatedAt",
]
RESULT_KEYS = ["kind", "value", "trace_id", "etag", "location"]


def run_request(**changes):
    request = {"operation": "create", "profile_id": "clerk", "package_revision": "pkg-1",
               "schema_fingerprint": "fp-1", "input_digest": "a" * 64, "input_length": 100,
               "item_count": 3, "chunk_count": 2, "chunk_algorithm_version": CHUNK_ALGORITHM}
    request.update(changes)
    return {k: v for k, v in request.items() if v is not ...}


def create_item(**data):
    return {"operation": "create", "data": data or {"name": "Ada"}}


@pytest.fixture
def engine():
    with fe.FakeEngine(base_path="/engine/") as engine:
        yield engine


# ---- VornIngestionPrefixDigest ------------------------------------------------------------


def test_prefix_digest_accumulates():
    d = vorn.VornIngestionPrefixDigest()
    assert d.digest() == EMPTY_DIGEST
    d.update(b"")
    assert d.digest() == EMPTY_DIGEST
    d.update(b"a")
    d.update(bytearray(b"b"))
    d.update([ord("c")])
    abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
    assert d.digest() == abc == d.digest()
    d.update(b"def")
    assert d.digest() == hashlib.sha256(b"abcdef").hexdigest()
    assert repr(d) == "VornIngestionPrefixDigest(<redacted>)"
    with pytest.raises(TypeError):
        d.update("text")
    with pytest.raises(OverflowError):
        d.update([256])
    with pytest.raises(TypeError):
        vorn.VornIngestionPrefixDigest(b"x")
    with pytest.raises(TypeError):
        d.digest(1)
    assert d.digest() == hashlib.sha256(b"abcdef").hexdigest()
    assert vorn.VornIngestionPrefixDigest.update.__text_signature__ == "($self, data)"
    assert vorn.VornIngestionPrefixDigest.update.__doc__ == (
        "Absorb the next raw source bytes, typically one chunk's source extent.")
    assert vorn.VornIngestionPrefixDigest.digest.__text_signature__ == "($self)"


@settings(max_examples=200, deadline=None)
@given(st.binary(max_size=600), st.lists(st.integers(0, 600), max_size=8), st.data())
def test_prefix_digest_matches_hashlib_over_random_splits(data, cuts, draw):
    d = vorn.VornIngestionPrefixDigest()
    at = 0
    for cut in sorted(cuts):
        d.update(data[at:cut])
        at = max(at, cut)
        if draw.draw(st.booleans()):
            assert d.digest() == hashlib.sha256(data[:at]).hexdigest()
    d.update(data[at:])
    assert d.digest() == hashlib.sha256(data).hexdigest()


def test_prefix_digest_refuses_reentrant_use_from_its_own_update():
    d = vorn.VornIngestionPrefixDigest()
    seen = []

    class Sneaky:
        def __len__(self):
            return 2

        def __getitem__(self, index):
            if index >= 2:
                raise IndexError
            for call in (d.digest, lambda: d.update(b"z"), lambda: repr(d)):
                try:
                    call()
                except RuntimeError as error:
                    seen.append(str(error))
            return 65 + index

    d.update(Sneaky())
    assert seen == ["Already mutably borrowed", "Already borrowed",
                    "Already mutably borrowed"] * 2
    assert d.digest() == hashlib.sha256(b"AB").hexdigest()


# ---- encode_ingestion_chunk ---------------------------------------------------------------


def test_chunk_object():
    items = [create_item(), {"operation": "patch", "recordId": RUN_ID, "ifMatch": '"vorn-1a"',
                             "patch": [{"op": "add", "path": "/x", "value": None}]}]
    chunk = vorn.encode_ingestion_chunk(7, items, PREFIX)
    assert type(chunk) is vorn.VornIngestionChunk
    assert (chunk.chunk_index, chunk.item_count, chunk.prefix_digest) == (7, 2, PREFIX)
    assert chunk.digest == chunk_digest(items)
    assert repr(chunk) == "VornIngestionChunk(<redacted>)"
    with pytest.raises(AttributeError):
        chunk.digest = "x"
    with pytest.raises(TypeError):
        vorn.VornIngestionChunk()
    assert vorn.encode_ingestion_chunk(0, tuple(items), PREFIX).digest == chunk.digest
    assert vorn.encode_ingestion_chunk(chunk_index=2**64 - 1, items=items,
                                       prefix_digest=PREFIX).chunk_index == 2**64 - 1
    assert vorn.encode_ingestion_chunk.__text_signature__ == "(chunk_index, items, prefix_digest)"
    assert vorn.encode_ingestion_chunk.__module__ == "tabulon_vorn_client"
    assert len(vorn.encode_ingestion_chunk.__doc__.split("\n")) == 5
    assert vorn.VornIngestionChunk.__doc__ == (
        "One bounded, digest-bound chunk of an ingestion run. The chunk digest is\n"
        "derived from the exact canonical batch body the items hash to.")
    assert "encode_ingestion_chunk" in vorn.__all__


def deep(level):
    """A create item whose data holds an empty list at `level` (items 1, item 2, data 3)."""
    value = []
    for _ in range(level - 4):
        value = [value]
    return {"operation": "create", "data": {"v": value}}


def sized_item(total):
    """One create item whose chunk body is exactly `total` bytes long."""
    frame = len('{"chunkIndex":0,"items":[{"data":{"s":""},"operation":"create"}],'
                '"digest":"","prefixDigest":""}') + 128
    return {"operation": "create", "data": {"s": "x" * (total - frame)}}


ENCODE_REFUSALS = [
    pytest.param([], PREFIX, EMPTY_TEXT, id="no-item"),
    pytest.param([create_item()] * 101, PREFIX, CEILING_TEXT, id="101-items"),
    pytest.param({"items": []}, PREFIX, "items must be a sequence", id="mapping"),
    pytest.param("abc", PREFIX, "items must be a sequence", id="str"),
    pytest.param([create_item(n=2**53 + 1)], PREFIX, ITEM_TEXT, id="inexact-integer"),
    pytest.param([create_item(n=-(2**53) - 1)], PREFIX, ITEM_TEXT, id="inexact-negative"),
    pytest.param([{"operation": "create", "data": {}, "x": 1}], PREFIX, ITEM_TEXT, id="third"),
    pytest.param([{"operation": "create", "data": []}], PREFIX, ITEM_TEXT, id="array-data"),
    pytest.param([{"operation": "patch", "recordId": RUN_ID.upper(), "ifMatch": '"vorn-1"',
                   "patch": [{"op": "remove", "path": "/a"}]}], PREFIX, ITEM_TEXT, id="upper-id"),
    pytest.param([{"operation": "patch", "recordId": RUN_ID, "ifMatch": '"vorn-1"',
                   "patch": [{"op": "remove", "path": "/a"}] * 129}], PREFIX, ITEM_TEXT,
                 id="129-operations"),
    pytest.param([deep(125)], PREFIX, ITEM_TEXT, id="container-at-125"),
    pytest.param([create_item()], PREFIX.upper(), DIGEST_TEXT, id="prefix-uppercase"),
    pytest.param([create_item()], "c" * 63, DIGEST_TEXT, id="prefix-63"),
    pytest.param([create_item()], "c" * 65, DIGEST_TEXT, id="prefix-65"),
    pytest.param([create_item(n=2**53 + 1)], "X", ITEM_TEXT, id="item-before-prefix"),
    pytest.param([sized_item(2_098_177)], PREFIX, BYTES_TEXT, id="body-one-byte-over"),
    pytest.param([create_item(s={1, 2})], PREFIX, "a value of this Python type cannot be converted",
                 id="conversion"),
]


@pytest.mark.parametrize("items, prefix, message", ENCODE_REFUSALS)
def test_encode_refusals(items, prefix, message):
    expect_invalid(lambda: vorn.encode_ingestion_chunk(0, items, prefix), message)


def test_encode_edges_that_pass():
    assert vorn.encode_ingestion_chunk(0, [create_item()] * 100, PREFIX).item_count == 100
    for n in (2**53, 2**53 + 2, 2**60, -(2**53)):
        vorn.encode_ingestion_chunk(0, [create_item(n=n)], PREFIX)
    vorn.encode_ingestion_chunk(0, [deep(124)], PREFIX)
    vorn.encode_ingestion_chunk(0, [sized_item(2_098_176)], PREFIX)
    with pytest.raises(OverflowError):
        vorn.encode_ingestion_chunk(-1, [create_item()], PREFIX)
    with pytest.raises(TypeError):
        vorn.encode_ingestion_chunk("0", [create_item()], PREFIX)
    with pytest.raises(TypeError):
        vorn.encode_ingestion_chunk(0, [create_item()], b"c" * 64)
    # Key order of the caller's mappings does not change the digest; item order does.
    a = {"operation": "create", "data": {"b": 1, "a": [1.5, "x"]}}
    b = {"data": {"a": [1.5, "x"], "b": 1}, "operation": "create"}
    first = vorn.encode_ingestion_chunk(0, [a, create_item()], PREFIX)
    assert vorn.encode_ingestion_chunk(9, [b, create_item()], "d" * 64).digest == first.digest
    assert vorn.encode_ingestion_chunk(0, [create_item(), a], PREFIX).digest != first.digest


keys = st.text(alphabet=st.characters(blacklist_categories=("Cs",)), max_size=6)
scalars = (st.none() | st.booleans() | st.integers(-(2**53) + 1, 2**53 - 1)
           | st.floats(allow_nan=False, allow_infinity=False) | st.text(max_size=8))
values = st.recursive(scalars, lambda inner: st.lists(inner, max_size=4)
                      | st.dictionaries(keys, inner, max_size=4), max_leaves=12)
items_strategy = st.lists(st.dictionaries(keys, values, max_size=5).map(
    lambda data: {"operation": "create", "data": data}), min_size=1, max_size=5)


@settings(max_examples=300, deadline=None)
@given(items_strategy, st.sampled_from(["\U0001F600", "\uFFFF", "a", "\u00e9"]))
def test_chunk_digest_is_sha256_of_rfc8785_items(items, extra_key):
    items[0]["data"][extra_key + "k"] = 1  # a non-BMP key next to BMP ones
    chunk = vorn.encode_ingestion_chunk(0, items, PREFIX)
    assert chunk.digest == hashlib.sha256(rfc8785.dumps({"items": items})).hexdigest()


# ---- run methods --------------------------------------------------------------------------


def test_run_life_through_the_fake_engine(engine, client):
    created = client.create_ingestion_run("person", run_request())
    assert list(created) == RESULT_KEYS
    assert created["kind"] == "complete"
    assert created["etag"] is None and created["location"] is None
    assert created["trace_id"] == engine.last_trace_id
    run = created["value"]
    assert list(run) == RUN_KEYS
    assert run["status"] == "open" and run["committedPrefixDigest"] == EMPTY_DIGEST
    sent = engine.requests[-1]
    assert sent.target == "/engine/v1/records/person/ingestion-runs?accessProfile=clerk"
    assert json.loads(sent.body) == {
        "operation": "create", "profileId": "clerk", "packageRevision": "pkg-1",
        "schemaFingerprint": "fp-1", "inputDigest": "a" * 64, "inputLength": 100,
        "itemCount": 3, "chunkCount": 2, "chunkAlgorithmVersion": CHUNK_ALGORITHM}
    assert b" " not in sent.body

    source = b'{"name":"Ada"}\n{"name":"Bob"}\n{"name":"Cy"}\n'
    digest = vorn.VornIngestionPrefixDigest()
    digest.update(source[:30])
    first = vorn.encode_ingestion_chunk(0, [create_item(name="Ada"), create_item(name="Bob")],
                                        digest.digest())
    submitted = client.submit_ingestion_chunk("person", run["runId"], first, run["profileId"])
    assert list(submitted) == RESULT_KEYS and list(submitted["value"]) == ["receipt", "run"]
    receipt = submitted["value"]["receipt"]
    assert list(receipt) == ["batch", "chunkIndex", "digest", "erased", "replayed"]
    assert receipt["digest"] == first.digest and receipt["erased"] is False
    assert receipt["replayed"] is False
    assert list(receipt["batch"]) == ["results", "snapshot"]
    assert receipt["batch"]["results"][0]["data"] == {"name": "Ada"}
    assert engine.ingestion.submissions[-1] == engine.requests[-1].body
    assert submitted["value"]["run"]["committedPrefixDigest"] == digest.digest()

    # The same chunk again: the retained receipt, replayed.
    again = client.submit_ingestion_chunk("person", run["runId"].upper(), first, "clerk")
    assert again["value"]["receipt"]["replayed"] is True
    assert again["value"]["receipt"]["digest"] == first.digest
    assert engine.ingestion.submissions[-1] == engine.ingestion.submissions[-2]

    digest.update(source[30:])
    second = vorn.encode_ingestion_chunk(1, [create_item(name="Cy")], digest.digest())
    done = client.submit_ingestion_chunk("person", run["runId"], second, "clerk")
    assert done["value"]["run"]["status"] == "complete"
    assert done["value"]["run"]["committedPrefixDigest"] == hashlib.sha256(source).hexdigest()

    read = client.ingestion_chunk_receipt("person", "{" + run["runId"] + "}", 1, "clerk")
    assert read["value"] == done["value"]["receipt"]
    assert engine.requests[-1].target == (
        f"/engine/v1/records/person/ingestion-runs/{run['runId']}/chunks/1/receipt"
        "?accessProfile=clerk")
    state = client.read_ingestion_run("person", "urn:uuid:" + run["runId"])
    assert state["value"] == done["value"]["run"]
    assert engine.requests[-1].target == f"/engine/v1/records/person/ingestion-runs/{run['runId']}"
    with pytest.raises(vorn.BaseTabulonClientError) as caught:
        client.cancel_ingestion_run("person", run["runId"], "clerk")
    assert (caught.value.kind, caught.value.code, caught.value.status) == (
        "problem", "ingestion.run_not_open", 409)


def test_list_runs_and_pages(engine, client):
    ids = [client.create_ingestion_run("person", run_request())["value"]["runId"]
           for _ in range(3)]
    page = client.list_ingestion_runs("person", limit=2)
    assert list(page["value"]) == ["hasMore", "nextAfter", "runs"]
    assert [r["runId"] for r in page["value"]["runs"]] == ids[:2]
    assert page["value"]["nextAfter"] == ids[1]
    rest = client.list_ingestion_runs("person", after=page["value"]["nextAfter"], status="open",
                                      input_digest="a" * 64, access_profile="clerk", limit=100)
    assert [r["runId"] for r in rest["value"]["runs"]] == ids[2:]
    assert rest["value"]["hasMore"] is False and rest["value"]["nextAfter"] is None
    assert engine.requests[-1].query == (f"accessProfile=clerk&limit=100&after={ids[1]}"
                                         f"&status=open&inputDigest={'a' * 64}")
    client.list_ingestion_runs("person")
    assert engine.requests[-1].query is None


RUN_REQUEST_REFUSALS = [
    pytest.param([], "run request must be a mapping", id="not-a-mapping"),
    pytest.param(run_request(extra=1, operation=...), "run request contains an unsupported field",
                 id="unknown-key-first"),
    pytest.param(run_request(operation="Create"), "run request operation must be create or patch",
                 id="operation-case"),
    pytest.param(run_request(profile_id=...), "run request requires profile_id", id="no-profile"),
    pytest.param(run_request(profile_id=5), "run request requires profile_id", id="int-profile"),
    pytest.param(run_request(profile_id="p" * 257), RUN_BINDING, id="profile-257"),
    pytest.param(run_request(package_revision="a\tb"), RUN_BINDING, id="tab"),
    pytest.param(run_request(schema_fingerprint="a\u0085"), RUN_BINDING, id="nel"),
    pytest.param(run_request(input_digest="A" * 64), DIGEST_TEXT, id="digest-uppercase"),
    pytest.param(run_request(input_digest="a" * 63), DIGEST_TEXT, id="digest-63"),
    pytest.param(run_request(input_length=-1),
                 "run request input_length must be a non-negative integer", id="length-negative"),
    pytest.param(run_request(input_length=0), RUN_BINDING, id="length-zero"),
    pytest.param(run_request(item_count=2.0), "run request item_count must be a positive integer",
                 id="count-float"),
    pytest.param(run_request(item_count=True),
                 "run request item_count must be a positive integer", id="count-bool"),
    pytest.param(run_request(item_count=-1),
                 "run request item_count must be a positive integer", id="count-negative"),
    pytest.param(run_request(item_count=0), RUN_BINDING, id="count-zero"),
    pytest.param(run_request(chunk_count=0), RUN_BINDING, id="chunks-zero"),
    pytest.param(run_request(chunk_count=...),
                 "run request chunk_count must be a positive integer", id="chunks-missing"),
    pytest.param(run_request(chunk_algorithm_version="greedy-canonical-http-batch-V1"),
                 ALGORITHM_TEXT, id="algorithm-case"),
    pytest.param(run_request(input_length=2**64),
                 "an integer value must fit in signed or unsigned 64 bits", id="conversion"),
]


@pytest.mark.parametrize("request_mapping, message", RUN_REQUEST_REFUSALS)
def test_create_argument_refusals(engine, client, request_mapping, message):
    # A bad route too: the request is reported first.
    expect_invalid(lambda: client.create_ingestion_run("Person", request_mapping), message)
    assert engine.requests == []


def test_list_argument_refusals(engine, client):
    rows = [
        ({"access_profile": ""}, RUN_BINDING),
        ({"access_profile": "", "limit": 0}, RUN_BINDING),
        ({"limit": 0}, LIMIT_TEXT),
        ({"limit": 101}, LIMIT_TEXT),
        ({"after": RUN_ID.upper()}, CURSOR_TEXT),
        ({"after": "{" + RUN_ID + "}"}, CURSOR_TEXT),
        ({"status": "Open"}, "run list query status is unsupported"),
        ({"input_digest": "a" * 63}, DIGEST_TEXT),
    ]
    for arguments, message in rows:
        expect_invalid(lambda: client.list_ingestion_runs("person", **arguments), message)
    with pytest.raises(OverflowError):
        client.list_ingestion_runs("person", limit=-1)
    with pytest.raises(OverflowError):
        client.list_ingestion_runs("person", limit=2**32)
    with pytest.raises(TypeError):
        client.list_ingestion_runs("person", 5)
    assert engine.requests == []
    # A 200-byte profile with capitals passes the list's own rule and is sent as given.
    client.list_ingestion_runs("person", access_profile="Q" * 200, limit=100)
    assert engine.requests[-1].query == "accessProfile=" + "Q" * 200 + "&limit=100"


def test_route_profile_and_run_id_checks(engine, client):
    chunk = vorn.encode_ingestion_chunk(0, [create_item()], PREFIX)
    calls = [
        lambda route: client.create_ingestion_run(route, run_request()),
        lambda route: client.list_ingestion_runs(route),
        lambda route: client.read_ingestion_run(route, RUN_ID),
        lambda route: client.cancel_ingestion_run(route, RUN_ID),
        lambda route: client.submit_ingestion_chunk(route, RUN_ID, chunk, "clerk"),
        lambda route: client.ingestion_chunk_receipt(route, RUN_ID, 0, "clerk"),
    ]
    for call in calls:
        for route in ("a" * 65, "1person", "_person", "per.son", "Person"):
            expect_invalid(lambda: call(route), ROUTE_TEXT)
    for call in (lambda: client.create_ingestion_run("person", run_request(profile_id="Clerk")),
                 lambda: client.read_ingestion_run("person", RUN_ID, ""),
                 lambda: client.cancel_ingestion_run("person", RUN_ID, "9clerk"),
                 lambda: client.submit_ingestion_chunk("person", RUN_ID, chunk, "c" * 129),
                 lambda: client.ingestion_chunk_receipt("person", RUN_ID, 0, "Clerk")):
        expect_invalid(call, PROFILE_TEXT)
    for call in (lambda: client.read_ingestion_run("person", "not-a-uuid"),
                 lambda: client.cancel_ingestion_run("Person", "x"),
                 lambda: client.submit_ingestion_chunk("person", "", chunk, "clerk"),
                 lambda: client.ingestion_chunk_receipt("person", RUN_ID[:-1], 0, "clerk")):
        expect_invalid(call, "run_id must be a UUID")
    with pytest.raises(TypeError, match="chunk"):
        client.submit_ingestion_chunk("person", RUN_ID, {"chunk": 1}, "clerk")
    with pytest.raises(OverflowError):
        client.ingestion_chunk_receipt("person", RUN_ID, -1, "clerk")
    assert engine.requests == []
    client.create_ingestion_run("a" * 64, run_request())


def test_engine_refusals_and_broken_answers(engine, client):
    run = client.create_ingestion_run("person", run_request())["value"]
    run_id = run["runId"]
    chunk = vorn.encode_ingestion_chunk(0, [create_item()], PREFIX)
    late = vorn.encode_ingestion_chunk(5, [create_item()], PREFIX)

    def problem(call, code, status):
        with pytest.raises(vorn.BaseTabulonClientError) as caught:
            call()
        assert (caught.value.kind, caught.value.code, caught.value.status) == ("problem", code,
                                                                               status)
        assert caught.value.trace_id == engine.last_trace_id
        assert caught.value.outcome_unknown is False

    problem(lambda: client.submit_ingestion_chunk("person", run_id, late, "clerk"),
            "ingestion.chunk_mismatch", 409)
    problem(lambda: client.submit_ingestion_chunk("person", run_id, chunk, "other"),
            "ingestion.profile_mismatch", 403)
    client.submit_ingestion_chunk("person", run_id, chunk, "clerk")
    engine.ingestion.erase_receipt(run_id, 0)
    problem(lambda: client.ingestion_chunk_receipt("person", run_id, 0, "clerk"),
            "ingestion.receipt_erased", 410)
    engine.ingestion.block(run_id)
    blocked = client.read_ingestion_run("person", run_id)["value"]
    assert (blocked["status"], blocked["blockedReason"]) == ("blocked", "importAuthorityClosed")
    second = vorn.encode_ingestion_chunk(1, [create_item()], PREFIX)
    problem(lambda: client.submit_ingestion_chunk("person", run_id, second, "clerk"),
            "ingestion.run_blocked", 409)

    # Answers that break the contract: protocol failures, the outcome unknown.
    other = client.create_ingestion_run("person", run_request())["value"]["runId"]
    path = f"v1/records/person/ingestion-runs/{other}/chunks"
    engine.misbehave(path, json_edit(lambda doc: doc["receipt"].update(digest="f" * 64)),
                     times=1)
    with pytest.raises(vorn.BaseTabulonClientError) as caught:
        client.submit_ingestion_chunk("person", other, chunk, "clerk")
    error = caught.value
    assert (error.kind, error.code, error.status) == ("protocol", "body", 200)
    assert error.trace_id == engine.last_trace_id and error.outcome_unknown is True
    # It was committed all the same: the same chunk again replays the retained receipt.
    replay = client.submit_ingestion_chunk("person", other, chunk, "clerk")
    assert replay["value"]["receipt"]["replayed"] is True
    engine.misbehave(f"v1/records/person/ingestion-runs/{other}",
                     json_edit(lambda doc: doc["run"].update(runId=RUN_ID)), times=1)
    with pytest.raises(vorn.BaseTabulonClientError) as caught:
        client.read_ingestion_run("person", other)
    assert (caught.value.kind, caught.value.code, caught.value.status) == ("protocol", "body", 200)
    engine.misbehave("v1/records/person/ingestion-runs", status=200, times=1)
    with pytest.raises(vorn.BaseTabulonClientError) as caught:
        client.create_ingestion_run("person", run_request())
    assert (caught.value.kind, caught.value.code, caught.value.status) == ("protocol", "status",
                                                                           200)


def test_create_and_cancel_each_open_a_connection(engine, client):
    run_id = client.create_ingestion_run("person", run_request())["value"]["runId"]
    client.read_ingestion_run("person", run_id)
    client.read_ingestion_run("person", run_id)
    client.cancel_ingestion_run("person", run_id, "clerk")
    client.create_ingestion_run("person", run_request())
    create, read, read_again, cancel, create_again = engine.requests
    assert read_again.connection == read.connection  # reads keep their connection
    assert cancel.method == "POST" and cancel.body == b""
    assert cancel.header("content-type") is None
    # Create and cancel never take a connection that was open before them; afterwards their
    # connection serves others (the reads after the create use it).
    assert cancel.connection not in (create.connection, read.connection)
    assert create_again.connection not in (create.connection, read.connection, cancel.connection)


def test_two_threads_submitting(engine, client):
    runs = [client.create_ingestion_run("person", run_request(chunk_count=20))["value"]["runId"]
            for _ in range(2)]
    errors = []

    def feed(run_id, tag):
        try:
            for index in range(20):
                chunk = vorn.encode_ingestion_chunk(
                    index, [create_item(name=f"{tag}-{index}")], PREFIX)
                result = client.submit_ingestion_chunk("person", run_id, chunk, "clerk")
                assert result["value"]["receipt"]["chunkIndex"] == index
        except Exception as error:  # reported below
            errors.append(error)

    threads = [threading.Thread(target=feed, args=(r, t)) for r, t in zip(runs, "ab")]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    for run_id in runs:
        assert client.read_ingestion_run("person", run_id)["value"]["status"] == "complete"


def test_ingestion_example(fake_engine):
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    run = subprocess.run([sys.executable, os.path.join(root, "examples", "ingestion.py"),
                          fake_engine.base_url], capture_output=True, text=True, timeout=60,
                         env=env)
    assert run.returncode == 0, run.stderr
    assert "chunk 2: 6 items" in run.stdout and "replayed=True" in run.stdout
    assert "run complete" in run.stdout and "ingestion.run_not_open" in run.stdout
    assert len(fake_engine.records.collections["person"].records) == 26
