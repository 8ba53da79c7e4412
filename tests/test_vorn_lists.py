"""Record lists and their continuations against the fake engine: three-page chains of every
list form, the continuation kinds against the continue methods, tampered continuations, the
argument checks and the page checks."""

import pytest

import tabulon_vorn_client as vorn
from support import fake_engine as fe
from support.fake_engine_records import json_edit

from test_vorn_records import expect_error, expect_invalid, expect_protocol

REQUEST = "the Base Tabulon Engine request is invalid: "
AS_OF = "2024-05-01T10:00:00Z"
SNAPSHOT = "vorn1_0190c0de-7d4e-7abc-8def-0123456789ab"


@pytest.fixture
def engine():
    with fe.FakeEngine(base_path="/engine/") as engine:
        store = engine.records
        store.collection("person", tabulon="records", dataset="people")
        store.ids = [store.add("person", {"n": i}) for i in range(5)]
        yield engine


def first_pages(client, engine):
    """The first page of each form (two records a page), with its continue method."""
    root = engine.records.ids[0]
    return {
        "plain": (client.list_records("person", top=2, access_profile="ops"),
                  client.continue_list, ""),
        "current": (client.list_current_records("person", top=2), client.continue_current_list,
                    ":current"),
        "as-of": (client.list_records_as_of("person", AS_OF, top=2), client.continue_as_of_list,
                  ":as-of"),
        "snapshot": (client.list_snapshot_records("person", snapshot=SNAPSHOT,
                                                  valid_at="2024-01-01T00:00:00.000Z", top=2),
                     client.continue_snapshot_list, ":snapshot"),
        "relationship": (client.list_relationship_records("person", root, "person", top=2,
                                                          format="json-ld"),
                         client.continue_relationship_list, f"/{root}/person"),
    }


EXTRA_KEYS = {"plain": set(), "current": set(), "as-of": {"asOf"},
              "snapshot": {"snapshot", "validAt"},
              "relationship": {"rootRecordIdentifier", "pathRoute"}}
BASE_KEYS = {"datasetIdentifier", "entityTypeIdentifier", "format", "route", "skiptoken",
             "tabulonIdentifier"}


@pytest.mark.parametrize("kind", list(EXTRA_KEYS))
def test_three_page_chain(engine, client, kind):
    engine.clear()
    page, follow, suffix = first_pages(client, engine)[kind]
    accept = "application/ld+json" if kind == "relationship" else "application/json"
    seen = [item["domainData"]["n"] for item in page["value"]["items"]]
    continuation = page["continuation"]
    for number in (2, 3):
        assert list(page)[:5] == ["kind", "value", "trace_id", "etag", "continuation"]
        assert page["kind"] == "complete" and page["etag"] is None
        keys = BASE_KEYS | EXTRA_KEYS[kind] | ({"accessProfile"} if kind == "plain" else set())
        assert set(continuation) == keys and list(continuation) == sorted(continuation)
        page = follow(dict(reversed(list(continuation.items()))))  # the key order is free
        assert page["trace_id"] == engine.last_trace_id
        request = engine.requests[-1]
        assert request.path == engine.path("v1/records/person" + suffix)
        profile = "accessProfile=ops&" if kind == "plain" else ""
        assert request.query == f"{profile}$skiptoken={continuation['skiptoken']}"
        assert request.header("accept") == accept
        seen += [item["domainData"]["n"] for item in page["value"]["items"]]
        continuation = page["continuation"]
    assert continuation is None
    assert page["value"]["pageInfo"] == {"nextCursor": None}
    assert seen == [0, 1, 2, 3, 4]
    if kind == "snapshot":
        assert page["snapshot"] == SNAPSHOT and page["valid_at"] == "2024-01-01T00:00:00Z"
        assert list(page)[5:] == ["snapshot", "valid_at"]
    if kind == "relationship":
        assert list(page["value"]) == ["@context", "items", "meta", "pageInfo"]


def test_first_page_queries(engine, client):
    client.list_records("person", top=5, select=["a", "b"], access_profile="p", format="json",
                        filter="x eq 'a b'", orderby="n desc", count=False,
                        bbox=("180.0", "-0", "180", "1.50"))
    assert engine.requests[-1].query == (
        "accessProfile=p&$select=a%2Cb&$filter=x%20eq%20%27a%20b%27&$orderby=n%20desc&$top=5"
        "&$count=false&bbox=180%2C0%2C180%2C1.5")
    client.list_records_as_of("person", AS_OF, access_profile="p", count=True)
    assert engine.requests[-1].query == "accessProfile=p&asOf=2024-05-01T10%3A00%3A00Z&$count=true"
    client.list_snapshot_records("person", valid_at="today")
    assert engine.requests[-1].query == "validAt=today"
    client.list_records("person")
    assert engine.requests[-1].query is None


def test_snapshot_page_without_validity_has_no_valid_at(engine, client):
    page = client.list_snapshot_records("person", top=10)
    assert page["snapshot"] == engine.records.snapshot and "valid_at" not in page
    assert page["continuation"] is None


KIND_MATRIX = {  # continuation kind -> the methods that accept it
    "plain": {"continue_list", "continue_current_list"},
    "current": {"continue_list", "continue_current_list"},
    "as-of": {"continue_as_of_list"},
    "snapshot": {"continue_snapshot_list"},
    "relationship": {"continue_relationship_list"},
    "geojson": set(),
}
LABELS = {"continue_list": "continuation", "continue_current_list": "current-list continuation",
          "continue_as_of_list": "as-of continuation",
          "continue_snapshot_list": "snapshot continuation",
          "continue_relationship_list": "relationship continuation"}


def test_kinds_against_methods(engine, client):
    continuations = {kind: page["continuation"]
                     for kind, (page, _, _) in first_pages(client, engine).items()}
    continuations["geojson"] = {"route": "person", "skiptoken": "c2-2", "accessProfile": "ops"}
    for kind, accepted in KIND_MATRIX.items():
        for method, label in LABELS.items():
            if method in accepted:
                continue
            engine.clear()
            expect_invalid(lambda: getattr(client, method)(continuations[kind]),
                           f"{label} is invalid")
            assert engine.requests == [], (kind, method)
    # A plain continuation read by the current-list method goes to the current resource.
    client.continue_current_list(continuations["plain"])
    assert engine.requests[-1].path == engine.path("v1/records/person:current")


@pytest.mark.parametrize("change, message", [
    (lambda c: c.update(extra=1), "continuation is invalid"),
    (lambda c: c.update(asOf=AS_OF), "continuation is invalid"),
    (lambda c: c.pop("format"), "continuation is invalid"),
    (lambda c: c.pop("datasetIdentifier"), "continuation is invalid"),
    (lambda c: c.update(format="JSON"), "continuation is invalid"),
    (lambda c: c.update(format="xml"), "continuation is invalid"),
    (lambda c: c.update(skiptoken=5), "continuation is invalid"),
    (lambda c: c.update(route="Person"), "the Base Tabulon Engine continuation route is invalid"),
    (lambda c: c.update(route="p" * 65), "the Base Tabulon Engine continuation route is invalid"),
    (lambda c: c.update(skiptoken=""), "the Base Tabulon Engine continuation token is invalid"),
    (lambda c: c.update(skiptoken="a\tb"), "the Base Tabulon Engine continuation token is invalid"),
    (lambda c: c.update(skiptoken="x" * 10979),
     "the Base Tabulon Engine continuation token is invalid"),
    (lambda c: c.update(accessProfile="Ops"),
     "the Base Tabulon Engine access profile identifier is invalid"),
    (lambda c: c.update(datasetIdentifier="_people"),
     "the Base Tabulon Engine continuation collection binding is invalid"),
    (lambda c: c.update(skiptoken="a " * 5400),
     REQUEST + "the Base Tabulon Engine query exceeds 16384 encoded bytes"),
])
def test_tampered_plain_continuation_sends_nothing(engine, client, change, message):
    continuation = client.list_records("person", top=2, access_profile="ops")["continuation"]
    change(continuation)
    engine.clear()
    expect_invalid(lambda: client.continue_list(continuation), message)
    assert engine.requests == []


@pytest.mark.parametrize("argument, message", [
    (None, "continuation is invalid"),
    ("c2", "continuation is invalid"),
    (7, "continuation is invalid"),
    ({"route": {1, 2}}, "a value of this Python type cannot be converted"),
])
def test_continuations_that_are_not_mappings(engine, client, argument, message):
    expect_invalid(lambda: client.continue_list(argument), message)
    assert engine.requests == []


def test_cyclic_continuation(engine, client):
    cyclic = {}
    cyclic["self"] = cyclic
    with pytest.raises(vorn.BaseTabulonClientError) as caught:
        client.continue_as_of_list(cyclic)
    assert caught.value.kind == "invalid-request"
    assert "as-of continuation" not in caught.value.args[0]


@pytest.mark.parametrize("kind, change, message", [
    ("as-of", lambda c: c.update(asOf="2024-05-01T10:00:00+01:00"),
     "the Base Tabulon Engine as-of instant must be canonical UTC RFC 3339"),
    ("snapshot", lambda c: c.pop("snapshot"), "snapshot continuation is invalid"),
    ("snapshot", lambda c: c.update(snapshot=SNAPSHOT.upper()),
     "the Base Tabulon Engine snapshot reference is invalid"),
    ("snapshot", lambda c: c.update(validAt="a\tb"),
     "the Base Tabulon Engine snapshot validity value is invalid"),
    ("relationship", lambda c: c.update(pathRoute="Parent"),
     "the Base Tabulon Engine continuation route is invalid"),
    ("relationship", lambda c: c.update(rootRecordIdentifier="X"),
     "the Base Tabulon Engine relationship root identifier must be a canonical lowercase UUID"),
    ("relationship", lambda c: c.pop("pathRoute"), "relationship continuation is invalid"),
])
def test_tampered_typed_continuations(engine, client, kind, change, message):
    page, follow, _ = first_pages(client, engine)[kind]
    continuation = page["continuation"]
    change(continuation)
    engine.clear()
    expect_invalid(lambda: follow(continuation), message)
    assert engine.requests == []


def test_snapshot_continuation_without_valid_at_is_accepted(engine, client):
    continuation = client.list_snapshot_records("person", top=2)["continuation"]
    assert "validAt" not in continuation
    assert client.continue_snapshot_list(continuation)["continuation"] is not None
    continuation["validAt"] = None
    assert client.continue_snapshot_list(continuation)["continuation"] is not None


def test_changed_collection_binding_fails_the_next_page(engine, client):
    continuation = client.list_records("person", top=2)["continuation"]
    continuation["datasetIdentifier"] = "archive"
    expect_protocol(lambda: client.continue_list(continuation), engine, "body")
    continuation = client.list_records("person", top=2)["continuation"]
    engine.misbehave("v1/records/person", json_edit(
        lambda d: d["meta"].update({"datasetIdentifier": "archive"})))
    expect_protocol(lambda: client.continue_list(continuation), engine, "body")


@pytest.mark.parametrize("edit, code", [
    (json_edit(lambda d: d["pageInfo"].update({"nextCursor": "a\tb"})), "body"),
    (json_edit(lambda d: d["pageInfo"].update({"nextCursor": "x" * 10979})), "body"),
    (json_edit(lambda d: d["pageInfo"].update({"nextCursor": ""})), "body"),
    (json_edit(lambda d: d["meta"].update({"datasetIdentifier": "People"})), "body"),
    (json_edit(lambda d: {"data": d["items"][0], "meta": d["meta"]}), "body"),
    (fe.etag(), "entity-tag"),
])
def test_page_answers_broken_once(engine, client, edit, code):
    engine.misbehave("v1/records/person", edit)
    expect_protocol(lambda: client.list_records("person", top=2), engine, code)


def test_cursor_of_the_largest_size_gives_a_continuation(engine, client):
    engine.misbehave("v1/records/person", json_edit(
        lambda d: d["pageInfo"].update({"nextCursor": "\u00e9" + "x" * 10976})))
    assert len(client.list_records("person")["continuation"]["skiptoken"].encode()) == 10978


@pytest.mark.parametrize("edit, asked", [
    (json_edit(lambda d: d.update(extra=1)), {}),
    (json_edit(lambda d: d.update(count=-1)), {}),
    (json_edit(lambda d: d.pop("snapshot")), {}),
    (json_edit(lambda d: d.update(snapshot="vorn1_x")), {}),
    (json_edit(lambda d: d.update(validAt="2024-01-01T00:00:00Z")), {}),
    (json_edit(lambda d: d.pop("validAt")), {"valid_at": "today"}),
    (json_edit(lambda d: d.update(validAt="tomorrow")), {"valid_at": "today"}),
    (json_edit(lambda d: d.update(snapshot="vorn1_" + "0" * 8 + "-0000-0000-0000-" + "0" * 12)),
     {"snapshot": SNAPSHOT}),
])
def test_snapshot_members_held_against_the_request(engine, client, edit, asked):
    engine.misbehave("v1/records/person:snapshot", edit)
    expect_protocol(lambda: client.list_snapshot_records("person", **asked), engine, "body")


def test_snapshot_page_with_a_count(engine, client):
    engine.misbehave("v1/records/person:snapshot", json_edit(lambda d: d.update(count=5)))
    assert client.list_snapshot_records("person")["snapshot"] == engine.records.snapshot


TOP = "Base Tabulon Engine $top must be between 1 and 100"
FILTER = "the Base Tabulon Engine filter expression is invalid"
ORDER = "the Base Tabulon Engine ordering expression is invalid"
BBOX = "the Base Tabulon Engine bounding box is invalid"


@pytest.mark.parametrize("call, message", [
    (lambda c: c.list_records("person", top=0), TOP),
    (lambda c: c.list_records("person", top=101), TOP),
    (lambda c: c.list_records("person", filter=""), FILTER),
    (lambda c: c.list_records("person", filter="a\tb"), FILTER),
    (lambda c: c.list_records("person", filter="x" * 16385), FILTER),
    (lambda c: c.list_records("person", filter="x" * 16384),
     REQUEST + "the Base Tabulon Engine query exceeds 16384 encoded bytes"),
    (lambda c: c.list_records("person", orderby="x" * 129), ORDER),
    (lambda c: c.list_records("person", format="JSON"), "format must be json or json-ld"),
    (lambda c: c.list_records("person", select=[], top=0),
     "Base Tabulon Engine $select must contain 1 to 128 fields"),
    (lambda c: c.list_records("person", top=0, filter=""), TOP),
    (lambda c: c.list_records("person", bbox=("10", "0", "-10", "1")), BBOX),
    (lambda c: c.list_records("person", bbox=("+1", "0", "2", "1")), BBOX),
    (lambda c: c.list_records("person", bbox=("0." + "1" * 62, "0." + "1" * 62,
                                              "0." + "1" * 62, "0." + "1" * 66)), BBOX),
    (lambda c: c.list_records("Person"), REQUEST + "the Base Tabulon Engine entity route is invalid"),
    (lambda c: c.list_records_as_of("person", "2024-05-01T10:00:00.250Z", format="JSON"),
     "the Base Tabulon Engine as-of instant must be canonical UTC RFC 3339"),
    (lambda c: c.list_snapshot_records("person", snapshot=SNAPSHOT.upper()),
     "the Base Tabulon Engine snapshot reference is invalid"),
    (lambda c: c.list_snapshot_records("person", snapshot=SNAPSHOT[6:]),
     "the Base Tabulon Engine snapshot reference is invalid"),
    (lambda c: c.list_snapshot_records("person", orderby="", snapshot="x"), ORDER),
    (lambda c: c.list_snapshot_records("person", valid_at="x" * 1025),
     "the Base Tabulon Engine snapshot validity value is invalid"),
    (lambda c: c.list_relationship_records("person", "X", "person"),
     REQUEST + "the Base Tabulon Engine record identifier must be a canonical lowercase UUID"),
    (lambda c: c.list_relationship_records("person", "0190c0de-7d4e-7abc-8def-0123456789ab",
                                           "Parent"),
     REQUEST + "the Base Tabulon Engine entity route is invalid"),
])
def test_list_argument_checks_send_nothing(engine, client, call, message):
    expect_invalid(lambda: call(client), message)
    assert engine.requests == []


@pytest.mark.parametrize("call, error, note", [
    (lambda c: c.list_records("person", top=-1), OverflowError, "top"),
    (lambda c: c.list_records("person", count=1), TypeError, "count"),
    (lambda c: c.list_records("person", bbox=["0", "0", "1", "1"]), TypeError, "bbox"),
    (lambda c: c.list_records("person", bbox=(0, 0, 1, 1)), TypeError, "bbox"),
    (lambda c: c.list_records("person", bbox=("0", "0", "1")), ValueError, "bbox"),
    (lambda c: c.list_records("person", select="a"), TypeError, "select"),
    (lambda c: c.list_records("person", format=None), TypeError, "format"),
    (lambda c: c.list_current_records("person", bbox=("0", "0", "1", "1")), TypeError, None),
])
def test_list_binding_errors(engine, client, call, error, note):
    with pytest.raises(error) as caught:
        call(client)
    if note is not None:
        assert caught.value.__notes__ == [f"while processing '{note}'"]
    assert engine.requests == []


def test_accepted_edges(engine, client):
    client.list_records("person", top=1, orderby="x" * 128, filter="caf\u00e9",
                        bbox=("-180", "-90", "180", "90"))
    client.list_records("person", top=100, bbox=("10", "0", "10", "0"), count=True)
    client.list_snapshot_records("person", valid_at="today")  # without a snapshot
    assert len(engine.requests) == 3


def test_text_signatures():
    c = vorn.BaseTabulonClient
    assert c.list_records.__text_signature__ == (
        '($self, entity_route, *, top=None, select=None, access_profile=None, format="json", '
        'filter=None, orderby=None, count=None, bbox=None)')
    assert c.list_relationship_records.__text_signature__ == (
        '($self, entity_route, record_identifier, path_route, *, top=None, select=None, '
        'access_profile=None, format="json", filter=None, orderby=None, count=None)')
    for name in LABELS:
        assert getattr(c, name).__text_signature__ == "($self, continuation)"
