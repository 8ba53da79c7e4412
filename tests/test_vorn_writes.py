"""Record writes of BaseTabulonClient against the fake engine: create_record, patch_record and
tombstone_record, their argument checks in order (nothing sent on a failure), the exact wire,
and the engine's idempotency and preconditions."""

import json

import pytest

import tabulon_vorn_client as vorn
from support import fake_engine as fe
from support.client_errors import REQUEST, expect_error, expect_invalid
from support.fake_engine_records import RECORD_CONTEXT, json_edit

KEY_INVALID = "Base Tabulon Engine idempotency key is invalid"
FORMAT_INVALID = "format must be json or json-ld"
NOT_UUID = "record_identifier must be a UUID"
NOT_STRONG = "etag must be a strong Base Tabulon Engine entity tag"
FIELD_NAME = "a Base Tabulon Engine mutation field name is invalid"
NO_MUTATING = "a Base Tabulon Engine patch must contain at least one mutating operation"
TOO_MANY = "a Base Tabulon Engine patch has more than 128 operations"
OUTSIDE = "a Base Tabulon Engine mutation value is outside the supported I-JSON domain"
ADA = {"name": "Ada", "status": "active"}
RID = "0190c0de-7d4e-7abc-8def-0123456789ab"
ETAG = '"vorn-r1-0190c0de"'


@pytest.fixture(params=["/", "/Engine/"], ids=["root", "Engine"])
def engine(request):
    """The fake engine at the root path and under a base path outside the route grammar."""
    with fe.FakeEngine(base_path=request.param) as engine:
        yield engine


@pytest.fixture
def metadata(client):
    return client.tabulon_contract()


@pytest.fixture
def bindings(metadata):
    return (metadata.select_create("records.person.create", "clerk"),
            metadata.select_patch("records.person.patch", "clerk"),
            metadata.select_tombstone("person", "clerk"))


def sent_writes(engine):
    return [r for r in engine.requests if r.method != "GET"]


def created(engine, client, bindings, data=ADA, key="k-1", **options):
    result = client.create_record(bindings[0], data, key, **options)
    return result, result["value"]["data"]["recordIdentifier"]


# ---- happy paths and the wire --------------------------------------------------------------


def test_create_patch_and_tombstone_round_trip(engine, client, bindings):
    create, patch, tombstone = bindings
    result, rid = created(engine, client, bindings, {"name": "Ada", "status": "active",
                                                       "team": 1.0, "email": None})
    base = engine.base_path.rstrip("/")
    assert list(result) == ["kind", "value", "trace_id", "etag", "location"]
    assert result["kind"] == "complete"
    assert result["location"] == f"{base}/v1/records/person/{rid}"
    assert result["trace_id"] == engine.last_trace_id
    record = result["value"]["data"]
    assert record["domainData"] == {"email": None, "name": "Ada", "status": "active", "team": 1.0}
    assert record["revisionIdentifier"] == "1" and record["snapshot"].startswith("vorn1_")
    assert list(result["value"]) == ["data", "meta"]

    post = sent_writes(engine)[0]
    assert post.method == "POST"
    assert post.target == f"{base}/v1/records/person?accessProfile=clerk"
    assert post.body == b'{"data":{"email":null,"name":"Ada","status":"active","team":1.0}}'
    names = [n.lower() for n, _ in post.headers if n.lower() not in ("host", "content-length")]
    assert names == ["accept", "content-type", "idempotency-key"]
    assert post.header("accept") == "application/json"
    assert post.header("content-type") == "application/json"
    assert post.header("idempotency-key") == "k-1"

    patched = client.patch_record(patch, rid.upper(), result["etag"],
                                  [{"op": "replace", "field": "name", "value": "Ada L"},
                                   {"op": "test", "field": "status", "value": "active"},
                                   {"op": "remove", "field": "email"}], "k-2")
    assert patched["location"] is None and patched["etag"] != result["etag"]
    assert patched["value"]["data"]["domainData"]["name"] == "Ada L"
    request = sent_writes(engine)[1]
    assert request.method == "PATCH"
    assert request.target == f"{base}/v1/records/person/{rid}?accessProfile=clerk"
    assert request.body == (b'[{"op":"replace","path":"/data/name","value":"Ada L"},'
                            b'{"op":"test","path":"/data/status","value":"active"},'
                            b'{"op":"remove","path":"/data/email"}]')
    assert request.header("content-type") == "application/json-patch+json"
    assert request.header("if-match") == result["etag"]

    gone = client.tombstone_record(tombstone, "{" + rid + "}", patched["etag"], "k-3",
                                   format="json-ld")
    assert gone["value"]["@context"] == RECORD_CONTEXT and gone["location"] is None
    delete = sent_writes(engine)[2]
    assert delete.method == "DELETE" and delete.body == b""
    assert delete.header("content-type") is None
    assert delete.header("accept") == "application/ld+json"
    assert [n.lower() for n, _ in delete.headers if n.lower() != "host"] == [
        "accept", "idempotency-key", "if-match"]
    # The record reads back as written.
    assert client.get_record("person", rid)["etag"] == gone["etag"]


def test_json_ld_create(engine, client, bindings):
    result, _ = created(engine, client, bindings, format="json-ld")
    assert result["value"]["@context"] == RECORD_CONTEXT
    assert sent_writes(engine)[0].header("accept") == "application/ld+json"


def test_tombstone_of_an_entity_whose_route_differs(engine, client):
    document = json.loads(client.tabulon_metadata()["body"])
    entity = document["entities"][0]
    entity["route"] = "people-v2"
    for operation in document["operations"]:
        operation["path"] = operation["path"].replace("/v1/records/person", "/v1/records/people-v2")
    engine.set_contract(document)
    tombstone = client.tabulon_contract().select_tombstone("person", "clerk")
    engine.records.collection("people-v2", dataset="people", entity="person")
    rid = engine.records.add("people-v2", {"name": "Ada"}, record_id=RID)
    result = client.tombstone_record(tombstone, RID, ETAG, "k-1")
    assert result["value"]["meta"]["entityTypeIdentifier"] == "person"
    delete = sent_writes(engine)[0]
    assert delete.path == f"{engine.base_path.rstrip('/')}/v1/records/people-v2/{rid}"


@pytest.mark.parametrize("form", [RID, RID.upper(), RID.replace("-", ""), "{" + RID + "}",
                                  "urn:uuid:" + RID, "URN:UUID:" + RID.upper()])
def test_record_identifier_forms(engine, client, bindings, form):
    engine.records.collection("person", dataset="people")
    engine.records.add("person", {"name": "Ada"}, record_id=RID)
    result = client.tombstone_record(bindings[2], form, ETAG, "k-1")
    assert result["value"]["data"]["recordIdentifier"] == RID
    assert sent_writes(engine)[0].path.endswith("/person/" + RID)


# ---- argument faults, in order; nothing is sent ---------------------------------------------


def cyclic():
    d = {}
    d["self"] = d
    return d


CREATE_FAULTS = [
    # (data, key, format, message)
    ([1], "k", "json", "data must be a mapping"),
    ("text", "k", "json", "data must be a mapping"),
    (None, "k", "json", "data must be a mapping"),
    (cyclic(), "k", "json", "a cyclic Python object graph cannot be converted"),
    ({"Name": "x"}, "k", "json", FIELD_NAME),
    ({"name_x": "x"}, "k", "json", FIELD_NAME),
    ({"n": 2 ** 53 + 1}, "k", "json", OUTSIDE),
    ({"n": 2 ** 64 - 1}, "k", "json", OUTSIDE),
    ({"n": [[[[]]]]}, "", "json", KEY_INVALID),
    ([1], "bad key", "JSON", "data must be a mapping"),
    (ADA, "a" * 257, "json", KEY_INVALID),
    (ADA, "k,1", "json", KEY_INVALID),
    (ADA, "k;1", "json", KEY_INVALID),
    (ADA, "k\t1", "json", KEY_INVALID),
    (ADA, "k\u00e91", "json", KEY_INVALID),
    (ADA, "k\ud800", "json", KEY_INVALID),  # no UTF-8 form: refused as the key, unechoed
    (ADA, "bad key", "jsonld", KEY_INVALID),
    (ADA, "k", "JSON", FORMAT_INVALID),
    (ADA, "k", "jsonld", FORMAT_INVALID),
    ({"n": "x" * 2_097_152}, "k", "json", "a Base Tabulon Engine mutation body exceeds 2097152 "
                                          "encoded bytes"),
]


@pytest.mark.parametrize("data,key,fmt,message", CREATE_FAULTS)
def test_create_argument_faults(engine, client, bindings, data, key, fmt, message):
    expect_invalid(lambda: client.create_record(bindings[0], data, key, format=fmt), message)
    assert sent_writes(engine) == []


def nest(depth, inner=1):
    for _ in range(depth):
        inner = [inner]
    return inner


def test_create_depth_bound(engine, client, bindings):
    # Arrays up to level 124 and scalars at 125 (the data object is level 1).
    expect_invalid(lambda: client.create_record(bindings[0], {**ADA, "x": nest(124)}, "k"),
                   OUTSIDE)
    assert sent_writes(engine) == []
    # Accepted here; the binding then refuses the member (nothing sent either way).
    expect_invalid(lambda: client.create_record(bindings[0], {**ADA, "x": nest(123)}, "k"),
                   REQUEST + "the Base Tabulon Engine Create request does not match the "
                             "selected operation")
    assert sent_writes(engine) == []


def test_create_binding_layer(engine, client, bindings):
    with pytest.raises(TypeError):
        client.create_record(bindings[1], cyclic(), "k")  # the binding before the data
    with pytest.raises(TypeError):
        client.create_record(bindings[0], ADA, "k", "json")  # format is keyword-only
    with pytest.raises(TypeError):
        client.create_record(bindings[0], ADA, "k", format=None)
    with pytest.raises(TypeError):
        client.create_record(bindings[0], ADA, b"k")
    with pytest.raises(TypeError):
        client.create_record(bindings[0], ADA)
    assert type(client).create_record.__text_signature__ == (
        '($self, binding, data, idempotency_key, *, format="json")')
    assert sent_writes(engine) == []


def test_create_key_of_256_bytes(engine, client, bindings):
    key = "".join(chr(0x21 + i % 94) for i in range(256)).replace(",", "a").replace(";", "b")
    created(engine, client, bindings, key=key)
    assert sent_writes(engine)[0].header("idempotency-key") == key


def test_create_binding_checks(engine, client, bindings):
    missing = REQUEST + "the Base Tabulon Engine Create request does not match the selected operation"
    expect_invalid(lambda: client.create_record(bindings[0], {"name": "Ada"}, "k"), missing)
    expect_invalid(lambda: client.create_record(bindings[0], {**ADA, "photo": None}, "k"),
                   missing)
    other = vorn.BaseTabulonClient(engine.url("other/"))
    expect_invalid(lambda: other.create_record(bindings[0], ADA, "k"),
                   REQUEST + "the Base Tabulon Engine Create operation does not match its client "
                             "or recovered request binding")
    expect_invalid(lambda: other.patch_record(bindings[1], RID, ETAG,
                                              [{"op": "remove", "field": "email"}], "k"),
                   REQUEST + "the Base Tabulon Engine PATCH operation belongs to another client "
                             "source")
    expect_invalid(lambda: other.tombstone_record(bindings[2], RID, ETAG, "k"),
                   REQUEST + "the Base Tabulon Engine tombstone operation belongs to another "
                             "client source")
    # "birthDate" is readable but not writable by a patch; "name" is not removable.
    for operations in ([{"op": "replace", "field": "birthDate", "value": "x"}],
                       [{"op": "remove", "field": "name"}],
                       [{"op": "test", "field": "nothing", "value": 1},
                        {"op": "remove", "field": "email"}]):
        expect_invalid(lambda: client.patch_record(bindings[1], RID, ETAG, operations, "k"),
                       REQUEST + "the Base Tabulon Engine PATCH request does not match the "
                                 "selected operation")
    assert sent_writes(engine) == []


REMOVE_EMAIL = [{"op": "remove", "field": "email"}]

PATCH_FAULTS = [
    # (record_identifier, etag, operations, key, format, message)
    (RID[:-1], "not a tag", {}, "", "x", NOT_UUID),
    ("g" + RID[1:], ETAG, REMOVE_EMAIL, "k", "json", NOT_UUID),
    ("{" + RID, ETAG, REMOVE_EMAIL, "k", "json", NOT_UUID),
    (RID, "vorn-r1", REMOVE_EMAIL, "k", "json", NOT_STRONG),
    (RID, 'W/"vorn-r1"', REMOVE_EMAIL, "k", "json", NOT_STRONG),
    (RID, '"etag-r1"', REMOVE_EMAIL, "k", "json", NOT_STRONG),
    (RID, '"vorn-"', REMOVE_EMAIL, "k", "json", NOT_STRONG),
    (RID, '"vorn-a b"', REMOVE_EMAIL, "k", "json", NOT_STRONG),
    (RID, ETAG, [cyclic()], "", "x", "a cyclic Python object graph cannot be converted"),
    (RID, ETAG, {"op": "remove"}, "", "x", "patch must be a sequence"),
    (RID, ETAG, "ops", "", "x", "patch must be a sequence"),
    (RID, ETAG, [], "k", "json", NO_MUTATING),
    (RID, ETAG, [{"op": "test", "field": "name", "value": 1}], "k", "json", NO_MUTATING),
    (RID, ETAG, [["op"]], "", "x", "every patch operation must be a mapping"),
    (RID, ETAG, [{"field": 1}], "", "x", "patch op must be a string"),
    (RID, ETAG, [{"op": 1, "field": "name"}], "", "x", "patch op must be a string"),
    (RID, ETAG, [{"op": "add"}], "", "x", "patch field must be a string"),
    (RID, ETAG, [{"op": "remove", "field": "email", "value": 1}], "", "x",
     "patch operation contains an unsupported field"),
    (RID, ETAG, [{"op": "move", "field": "email"}], "", "x", "patch op is unsupported"),
    (RID, ETAG, [{"op": "ADD", "field": "email", "value": 1}], "", "x",
     "patch op is unsupported"),
    (RID, ETAG, [{"op": "move", "field": "email", "from": "/data/name"}], "", "x",
     "patch operation contains an unsupported field"),
    (RID, ETAG, [{"op": "add", "field": "email"}], "", "x", "add requires value"),
    (RID, ETAG, [{"op": "replace", "field": "email"}], "", "x", "replace requires value"),
    (RID, ETAG, [{"op": "test", "field": "email"}], "", "x", "test requires value"),
    (RID, ETAG, [{"op": "add", "field": "Email", "value": 1}], "", "x", FIELD_NAME),
    (RID, ETAG, [{"op": "remove", "field": "e_mail"}], "", "x", FIELD_NAME),
    (RID, ETAG, [{"op": "remove", "field": "a" * 65}], "", "x", FIELD_NAME),
    (RID, ETAG, [{"op": "add", "field": "email", "value": nest(124)}], "", "x", OUTSIDE),
    (RID, ETAG, [{"op": "add", "field": "email", "value": float("inf")}], "", "x",
     "a floating-point value must be finite"),
    (RID, ETAG, REMOVE_EMAIL * 129, "", "x", TOO_MANY),
    (RID, ETAG, REMOVE_EMAIL, "", "x", KEY_INVALID),
    (RID, ETAG, REMOVE_EMAIL, "k", "json-LD", FORMAT_INVALID),
]


@pytest.mark.parametrize("rid,etag,operations,key,fmt,message", PATCH_FAULTS)
def test_patch_argument_faults(engine, client, bindings, rid, etag, operations, key, fmt,
                               message):
    expect_invalid(lambda: client.patch_record(bindings[1], rid, etag, operations, key,
                                               format=fmt), message)
    assert sent_writes(engine) == []


def test_patch_accepts_128_operations_and_a_null_value(engine, client, bindings):
    result, rid = created(engine, client, bindings)
    operations = [{"op": "add", "field": "email", "value": None}] * 128
    patched = client.patch_record(bindings[1], rid, result["etag"], operations, "k-2")
    assert patched["value"]["data"]["domainData"]["email"] is None


@pytest.mark.parametrize("rid,etag,key,fmt,message", [
    ("x", "x", "", "x", NOT_UUID),
    (RID, "x", "", "x", NOT_STRONG),
    (RID, ETAG, "", "x", KEY_INVALID),
    (RID, ETAG, "k", "json_ld", FORMAT_INVALID),
])
def test_tombstone_argument_faults(engine, client, bindings, rid, etag, key, fmt, message):
    expect_invalid(lambda: client.tombstone_record(bindings[2], rid, etag, key, format=fmt),
                   message)
    with pytest.raises(TypeError):
        client.tombstone_record(bindings[1], rid, etag, key)
    assert sent_writes(engine) == []


# ---- the engine's side: preconditions, idempotency, failures -------------------------------


def test_preconditions(engine, client, bindings):
    result, rid = created(engine, client, bindings)
    expect_error(lambda: client.tombstone_record(bindings[2], rid, '"vorn-r9-00000000"', "k-2"),
                 kind="problem", code="precondition.failed", status=412,
                 trace_id=lambda: engine.last_trace_id)
    # The refusal is known: nothing was applied, and the record is as created.
    assert client.get_record("person", rid)["etag"] == result["etag"]


def test_a_repeated_key_gets_its_first_outcome(engine, client, bindings):
    first, rid = created(engine, client, bindings, key="k-1")
    again, _ = created(engine, client, bindings, key="k-1")
    assert again["value"]["data"]["recordIdentifier"] == rid
    assert again["etag"] == first["etag"] and again["location"] == first["location"]
    assert engine.writes.applied == 1
    expect_error(lambda: client.create_record(bindings[0], {**ADA, "name": "Bob"}, "k-1"),
                 kind="problem", code="idempotency.conflict", status=409,
                 trace_id=lambda: engine.last_trace_id)


def test_a_lost_answer_is_resent_under_the_same_key(engine, client, bindings):
    # The first answer is a 503 after the write took effect; the resend gets the held outcome.
    engine.misbehave(None, fe.problem("service.unavailable"), times=1)
    result, rid = created(engine, client, bindings, key="k-7")
    posts = sent_writes(engine)
    assert len(posts) == 2 and posts[0].body == posts[1].body
    assert {p.header("idempotency-key") for p in posts} == {"k-7"}
    assert engine.writes.applied == 1
    assert result["location"].endswith(rid)


@pytest.mark.parametrize("edit,kind", [
    (fe.drop_header("location"), "location"),
    (fe.location("/v1/records/person/0190c0de-7d4e-7abc-8def-0123456789ac"), "location"),
    (fe.drop_header("etag"), "entity-tag"),
    (fe.header("vary", "accept"), "cache-policy"),
])
def test_broken_create_answers(engine, client, bindings, edit, kind):
    engine.misbehave(None, edit)
    expect_error(lambda: client.create_record(bindings[0], ADA, "k"), kind="protocol",
                 code=kind, status=201, trace_id=lambda: engine.last_trace_id,
                 outcome_unknown=True)
    assert len(sent_writes(engine)) == 1  # a protocol failure on a 201 is not resent


def test_patch_answer_about_another_record(engine, client, bindings):
    result, rid = created(engine, client, bindings)

    def swap(document):
        document["data"]["recordIdentifier"] = RID

    engine.misbehave(None, json_edit(swap))
    expect_error(lambda: client.patch_record(bindings[1], rid, result["etag"], REMOVE_EMAIL, "k-2"),
                 kind="protocol", code="body", status=200,
                 trace_id=lambda: engine.last_trace_id, outcome_unknown=True)
