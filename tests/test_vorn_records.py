"""Record reads of BaseTabulonClient against the fake engine: get_record, lookup_record,
record_revisions and get_record_revision, their argument checks and the answer checks."""

import json

import pytest

import tabulon_vorn_client as vorn
from support import fake_engine as fe
from support.client_errors import REQUEST, expect_error, expect_invalid
from support.fake_engine_records import RECORD_CONTEXT, json_edit, profile_link

OTHER_ID = "0190c0de-7d4e-7abc-8def-0123456789ac"


def expect_protocol(call, engine, code):
    return expect_error(call, kind="protocol", code=code, status=200,
                        trace_id=lambda: engine.last_trace_id, outcome_unknown=True)


@pytest.fixture(params=["/", "/engine/"], ids=["root", "engine"])
def engine(request):
    """The fake engine at the root path and under a one-segment base path."""
    with fe.FakeEngine(base_path=request.param) as engine:
        yield engine


@pytest.fixture
def people(engine):
    store = engine.records
    store.collection("person", tabulon="records", dataset="people")
    ada = store.add("person", {"name": "Ada", "code": "A-1", "born": 1815})
    store.add_revision("person", ada, {"name": "Ada Lovelace", "code": "A-1", "born": 1815})
    store.add("person", {"name": "Bob", "code": "B-2"})
    store.add_selector("person", "by_code", ["code"])
    return ada


def record_value(engine, record_id, revision=None):
    coll = engine.records.collections["person"]
    return {"data": engine.records.record_object(coll, record_id, revision), "meta": coll.meta()}


# ---- happy paths -------------------------------------------------------------------------


def test_get_record_gives_the_record_dictionary(engine, client, people):
    result = client.get_record("person", people)
    assert list(result) == ["kind", "value", "trace_id", "etag", "location"]
    assert result["kind"] == "complete"
    assert result["value"] == record_value(engine, people)
    assert list(result["value"]) == ["data", "meta"]
    assert list(result["value"]["data"]) == ["domainData", "recordIdentifier", "revisionIdentifier"]
    assert list(result["value"]["data"]["domainData"]) == ["born", "code", "name"]
    assert result["value"]["data"]["revisionIdentifier"] == "2"
    assert result["trace_id"] == engine.last_trace_id
    assert result["etag"] == f'"vorn-r2-{people[:8]}"'
    assert result["location"] is None
    request = engine.requests[-1]
    assert request.target == engine.path(f"v1/records/person/{people}")
    assert request.header("accept") == "application/json"


def test_get_record_json_ld_and_query_members(engine, client, people):
    result = client.get_record("person", people, select=["name", "code"], access_profile="ops",
                               format="json-ld", request_history_after_proposal_version=4294967295)
    assert list(result["value"]) == ["@context", "data", "meta"]
    assert result["value"]["@context"] == RECORD_CONTEXT
    request = engine.requests[-1]
    assert request.header("accept") == "application/ld+json"
    assert request.query == ("accessProfile=ops&$select=name%2Ccode"
                             "&requestHistoryAfterProposalVersion=4294967295")


def test_extension_members_reach_python_in_byte_order(engine, client, people):
    engine.misbehave(f"v1/records/person/{people}", json_edit(
        lambda d: d.update({"zLinks": {"b": 1, "a": [2.5, None]}, "Extra": True})))
    value = client.get_record("person", people)["value"]
    assert list(value) == ["Extra", "data", "meta", "zLinks"]
    assert list(value["zLinks"]) == ["a", "b"]
    assert value["zLinks"]["a"] == [2.5, None]


def test_lookup_record(engine, client, people):
    result = client.lookup_record("person", "by_code", {"code": "A-1"}, select=["name"])
    assert list(result) == ["kind", "value", "trace_id", "etag", "location"]
    assert result["value"] == record_value(engine, people)
    assert result["etag"] is None and result["location"] is None
    request = engine.requests[-1]
    assert request.method == "POST"
    assert request.target == engine.path("v1/records/person:lookup") + "?$select=name"
    assert request.header("content-type") == "application/json"
    assert request.body == b'{"selector":"by_code","values":{"code":"A-1"}}'
    unresolved = dict(kind="problem", code="lookup.unresolved", status=404)
    with pytest.raises(vorn.BaseTabulonClientError):  # the fake engine knows no such selector
        client.lookup_record("person", "by-code", {})
    assert engine.requests[-1].body == b'{"selector":"by-code"}'
    with pytest.raises(vorn.BaseTabulonClientError) as caught:
        client.lookup_record("person", "s", {"z": -9223372036854775808, "aB": True, "q": 'a"b'})
    assert {k: getattr(caught.value, k) for k in unresolved} == unresolved
    assert engine.requests[-1].body == (
        b'{"selector":"s","values":{"aB":true,"q":"a\\"b","z":-9223372036854775808}}')


def test_revisions_and_one_revision_as_documents(engine, client, people):
    listing = client.record_revisions("person", people, "ops")
    assert list(listing) == ["kind", "body", "media_type", "repr_digest", "trace_id", "etag"]
    assert json.loads(listing["body"]) == {"revisions": [{"revisionIdentifier": "1"},
                                                         {"revisionIdentifier": "2"}]}
    assert engine.requests[-1].target == engine.path(
        f"v1/records/person/{people}/revisions?accessProfile=ops")
    first = client.get_record_revision("person", people, 1, select=["name"])
    assert list(first) == ["kind", "body", "media_type", "repr_digest", "trace_id", "etag"]
    assert json.loads(first["body"]) == record_value(engine, people, 1)
    assert first["media_type"] == "application/json"
    assert first["etag"] is None and first["repr_digest"] is None
    assert first["trace_id"] == engine.last_trace_id
    assert engine.requests[-1].target == engine.path(
        f"v1/records/person/{people}/revisions/1?$select=name")


def test_text_signatures():
    c = vorn.BaseTabulonClient
    assert c.get_record.__text_signature__ == (
        '($self, entity_route, record_identifier, *, select=None, access_profile=None, '
        'format="json", request_history_after_proposal_version=None)')
    assert c.lookup_record.__text_signature__ == (
        '($self, entity_route, selector, values=None, *, select=None, access_profile=None, '
        'format="json")')
    assert c.get_record_revision.__text_signature__ == (
        '($self, entity_route, record_identifier, revision, *, select=None, '
        'access_profile=None, format="json")')
    assert c.record_revisions.__text_signature__ == (
        "($self, entity_route, record_identifier, access_profile=None)")


# ---- argument checks ---------------------------------------------------------------------

ID = "0190c0de-7d4e-7abc-8def-0123456789ab"
SELECT_COUNT = "Base Tabulon Engine $select must contain 1 to 128 fields"
FIELD = "a Base Tabulon Engine selected field identifier is invalid"
PROFILE = "the Base Tabulon Engine access profile identifier is invalid"
FORMAT = "format must be json or json-ld"


@pytest.mark.parametrize("call, message", [
    (lambda c: c.get_record("person", ID, select=[]), SELECT_COUNT),
    (lambda c: c.get_record("person", ID, select=["a"] * 129), SELECT_COUNT),
    (lambda c: c.get_record("person", ID, select=["Bad"]), FIELD),
    (lambda c: c.get_record("person", ID, select=["a", "a"]),
     "a Base Tabulon Engine selected field is duplicated"),
    (lambda c: c.get_record("person", ID, format="JSON", select=[]), FORMAT),
    (lambda c: c.get_record("person", ID, format="json-ld "), FORMAT),
    (lambda c: c.get_record("person", ID, access_profile="Ops"), PROFILE),
    (lambda c: c.get_record("person", ID, select=["Bad"], access_profile="Ops"), FIELD),
    (lambda c: c.get_record("person", ID, request_history_after_proposal_version=0),
     "the Base Tabulon Engine request history proposal version must be positive"),
    (lambda c: c.get_record("Person", ID), REQUEST + "the Base Tabulon Engine entity route is invalid"),
    (lambda c: c.get_record("p" * 65, ID), REQUEST + "the Base Tabulon Engine entity route is invalid"),
    (lambda c: c.get_record("person", ID.upper()),
     REQUEST + "the Base Tabulon Engine record identifier must be a canonical lowercase UUID"),
    (lambda c: c.get_record("person", ID, select=["f" * 128 + str(i) for i in range(128)]),
     FIELD),
    (lambda c: c.get_record("person", ID, select=["f" * 122 + f"{i:03d}" for i in range(128)]),
     REQUEST + "the Base Tabulon Engine query exceeds 16384 encoded bytes"),
    (lambda c: c.lookup_record("person", "By_code", {"a": set()}, format="JSON"),
     "the Base Tabulon Engine lookup selector is invalid"),
    (lambda c: c.lookup_record("person", "by_code", {"a": set()}, format="JSON"), FORMAT),
    (lambda c: c.lookup_record("person", "by_code", {"a": set()}),
     "a value of this Python type cannot be converted"),
    (lambda c: c.lookup_record("person", "by_code", [1]), "values must be a mapping"),
    (lambda c: c.lookup_record("person", "by_code", {"a": None}),
     "a Base Tabulon Engine lookup value must be a bounded string, boolean, or integer"),
    (lambda c: c.lookup_record("person", "by_code", {"a": 1.0}),
     "a Base Tabulon Engine lookup value must be a bounded string, boolean, or integer"),
    (lambda c: c.lookup_record("person", "by_code", {"a": "\x85"}),
     "a Base Tabulon Engine lookup value must be a bounded string, boolean, or integer"),
    (lambda c: c.lookup_record("person", "by_code", {"A": 1}),
     "a Base Tabulon Engine lookup value field is invalid"),
    (lambda c: c.lookup_record("person", "by_code", {"z": 1.5, "A": True}),
     "a Base Tabulon Engine lookup value field is invalid"),
    (lambda c: c.lookup_record("person", "by_code", {f"f{i:02d}": i for i in range(17)}),
     "a Base Tabulon Engine lookup must not contain more than 16 values"),
    (lambda c: c.lookup_record("person", "by_code", {"a": "x" * 16384}),
     REQUEST + "the Base Tabulon Engine lookup body exceeds 16384 bytes"),
    (lambda c: c.lookup_record("Person", "by_code"),
     REQUEST + "the Base Tabulon Engine entity route is invalid"),
    (lambda c: c.get_record_revision("person", ID, 0),
     REQUEST + "the Base Tabulon Engine revision must be a positive signed 64-bit integer"),
    (lambda c: c.get_record_revision("person", ID, 1 << 63),
     REQUEST + "the Base Tabulon Engine revision must be a positive signed 64-bit integer"),
    (lambda c: c.get_record_revision("person", ID, 1, format="xml"), FORMAT),
    (lambda c: c.record_revisions("person", ID, "Bad"), REQUEST + PROFILE),
    (lambda c: c.record_revisions("person", "x"),
     REQUEST + "the Base Tabulon Engine record identifier must be a canonical lowercase UUID"),
])
def test_refused_arguments_send_nothing(engine, client, call, message):
    expect_invalid(lambda: call(client), message)
    assert engine.requests == []


@pytest.mark.parametrize("call, error, note", [
    (lambda c: c.get_record("person", ID, select="a"), TypeError, "select"),
    (lambda c: c.get_record("person", ID, format=None), TypeError, "format"),
    (lambda c: c.get_record("person", ID, request_history_after_proposal_version=1 << 32),
     OverflowError, "request_history_after_proposal_version"),
    (lambda c: c.get_record("person", ID, request_history_after_proposal_version=-1),
     OverflowError, "request_history_after_proposal_version"),
    (lambda c: c.get_record_revision("person", ID, -1), OverflowError, "revision"),
    (lambda c: c.get_record_revision("person", ID, 1 << 64), OverflowError, "revision"),
    (lambda c: c.get_record_revision("person", ID, "1"), TypeError, "revision"),
    (lambda c: c.get_record("person", 7), TypeError, "record_identifier"),
])
def test_binding_errors(engine, client, call, error, note):
    with pytest.raises(error) as caught:
        call(client)
    assert caught.value.__notes__ == [f"while processing '{note}'"]
    assert engine.requests == []


def test_largest_values_pass(engine, client, people):
    client.get_record("person", people, request_history_after_proposal_version=1)
    with pytest.raises(vorn.BaseTabulonClientError):  # no record holds these values
        client.lookup_record("person", "by_code", {f"f{i:02d}": i for i in range(16)})
    assert json.loads(engine.requests[-1].body)["values"] == {f"f{i:02d}": i for i in range(16)}
    expect_error(lambda: client.get_record_revision("person", people, (1 << 63) - 1),
                 kind="not-found", code="resource.not_found", status=404,
                 trace_id=lambda: engine.last_trace_id)


# ---- answer checks -----------------------------------------------------------------------


def lifecycle(entity="person", request_id=None):
    proposal = {"requestEntityId": entity, "requestId": request_id, "proposalVersion": 1,
                "vornState": "draft", "current": True, "contractFingerprint": "fp",
                "detailErased": False, "applicationId": None, "resultLinkCount": 0,
                "resultLinks": []}
    return {"vornState": "draft", "proposalVersion": 1, "editable": True,
            "history": {"proposals": [proposal], "nextAfterProposalVersion": 1}}


def set_data(**members):
    return json_edit(lambda d: d["data"].update(members))


BROKEN = [
    ("no etag", lambda e, rid: [fe.drop_header("etag")], "entity-tag"),
    ("weak etag", lambda e, rid: [fe.etag('W/"vorn-1234"')], "entity-tag"),
    ("no link", lambda e, rid: [fe.drop_header("link")], "profile-link"),
    ("root link", lambda e, rid: [fe.header("link", profile_link("/x/", "person"))],
     "profile-link"),
    ("absolute link", lambda e, rid: [fe.header("link", profile_link(e.base_url, "person"))],
     "profile-link"),
    ("links swapped", lambda e, rid: [fe.header("link", ", ".join(
        reversed(profile_link(e.base_path, "person").split(", "))))], "profile-link"),
    ("spacing", lambda e, rid: [fe.header("link", profile_link(e.base_path, "person")
                                           .replace("; ", ";"))], "profile-link"),
    ("upper id", lambda e, rid: [set_data(recordIdentifier=rid.upper())], "body"),
    ("revision 0", lambda e, rid: [set_data(revisionIdentifier="0")], "body"),
    ("revision 02", lambda e, rid: [set_data(revisionIdentifier="02")], "body"),
    ("revision 2^63", lambda e, rid: [set_data(revisionIdentifier="9223372036854775808")],
     "body"),
    ("context in json", lambda e, rid: [json_edit(lambda d: d.update({"@context": RECORD_CONTEXT}))],
     "body"),
    ("context inside", lambda e, rid: [json_edit(
        lambda d: d["data"]["domainData"].update({"x": [{"@context": 1}]}))], "body"),
    ("reserved in domain data", lambda e, rid: [json_edit(
        lambda d: d["data"]["domainData"].update({"meta": 1}))], "body"),
    ("a page", lambda e, rid: [json_edit(lambda d: {
        "items": [d["data"]], "pageInfo": {"nextCursor": None}, "meta": d["meta"]})], "body"),
    ("duplicate member", lambda e, rid: [fe.body(
        '{"meta":{},"meta":{}}')], "body"),
    ("lifecycle of another entity", lambda e, rid: [set_data(request=lifecycle("case", rid))],
     "body"),
    ("lifecycle of another record", lambda e, rid: [set_data(request=lifecycle("person", OTHER_ID))],
     "body"),
    ("entity not a route", lambda e, rid: [json_edit(
        lambda d: d["meta"].update({"entityTypeIdentifier": "Person"}))], "body"),
    ("both broken", lambda e, rid: [set_data(revisionIdentifier="02"), fe.drop_header("link")],
     "body"),
]


@pytest.mark.parametrize("edits, code", [b[1:] for b in BROKEN], ids=[b[0] for b in BROKEN])
def test_each_broken_record_rule(engine, client, people, edits, code):
    engine.misbehave(f"v1/records/person/{people}", *edits(engine, people))
    expect_protocol(lambda: client.get_record("person", people), engine, code)


def test_lifecycle_section_that_conforms_passes(engine, client, people):
    engine.misbehave(f"v1/records/person/{people}", set_data(request=lifecycle("person", people)))
    value = client.get_record("person", people)["value"]
    assert value["data"]["request"]["history"]["proposals"][0]["requestId"] == people


def test_get_record_does_not_compare_identifiers_but_the_revision_read_does(engine, client,
                                                                            people):
    engine.misbehave(f"v1/records/person/{people}", set_data(recordIdentifier=OTHER_ID))
    assert client.get_record("person", people)["value"]["data"]["recordIdentifier"] == OTHER_ID
    revision = f"v1/records/person/{people}/revisions/1"
    for edit in (set_data(recordIdentifier=OTHER_ID), set_data(revisionIdentifier="2")):
        engine.reset()
        engine.misbehave(revision, edit)
        expect_protocol(lambda: client.get_record_revision("person", people, 1), engine, "body")
    engine.reset()
    engine.misbehave(revision, fe.etag())
    expect_protocol(lambda: client.get_record_revision("person", people, 1), engine, "entity-tag")
    engine.reset()
    engine.misbehave(revision, fe.drop_header("link"))
    expect_protocol(lambda: client.get_record_revision("person", people, 1), engine,
                    "profile-link")


def test_lookup_answers(engine, client, people):
    engine.misbehave("v1/records/person:lookup", fe.etag())
    expect_protocol(lambda: client.lookup_record("person", "by_code", {"code": "A-1"}), engine,
                    "entity-tag")
    engine.reset()
    engine.misbehave("v1/records/person:lookup", json_edit(lambda d: {
        "items": [d["data"]], "pageInfo": {"nextCursor": None}, "meta": d["meta"]}))
    expect_protocol(lambda: client.lookup_record("person", "by_code", {"code": "A-1"}), engine,
                    "body")


# ---- records handed back -----------------------------------------------------------------


def test_record_argument_check(engine, client, people):
    probe = pytest.importorskip("_tabulon_pytest_probe")
    value = client.get_record("person", people)["value"]
    assert probe.check_record(value, "json") == people
    ld = client.get_record("person", people, format="json-ld")["value"]
    assert probe.check_record(ld, "json-ld") == people

    def refused(bad, fmt, message):  # the probe raises its own copy of the exception class
        with pytest.raises(Exception) as caught:
            probe.check_record(bad, fmt)
        assert type(caught.value).__name__ == "BaseTabulonClientError"
        assert caught.value.args == (message,) and caught.value.kind == "invalid-request"

    not_one = "record must be one Tabulon Record response"
    for bad, fmt in [(ld, "json"), (value, "json-ld"), ({"meta": value["meta"]}, "json"),
                     ({"items": [], "pageInfo": {"nextCursor": None}, "meta": value["meta"]},
                      "json"), ([value], "json")]:
        refused(bad, fmt, not_one)
    refused({"data": {1, 2}}, "json", "a value of this Python type cannot be converted")
