"""GeoJSON reads against the fake engine: one Feature, a FeatureCollection page, a three-page
chain with its continuation, and each broken rule with its failure."""

import pytest

import tabulon_vorn_client as vorn
from support import fake_engine as fe
from support.fake_engine_records import json_edit

from test_vorn_records import expect_invalid, expect_protocol

REQUEST = "the Base Tabulon Engine request is invalid: "
GEO = "application/geo+json"


@pytest.fixture
def engine():
    with fe.FakeEngine(base_path="/engine/") as engine:
        store = engine.records
        store.ids = [store.add("place", {"name": f"p{i}", "lon": 10 + i, "lat": 20.5})
                     for i in range(5)]
        store.ids.append(store.add("place", {"name": "nowhere"}))
        yield engine


def test_feature(engine, client):
    rid = engine.records.ids[0]
    result = client.get_geojson_record("place", rid, select=["name"], access_profile="ops")
    assert list(result) == ["kind", "value", "trace_id", "etag", "location"]
    assert result["value"] == {"geometry": {"coordinates": [10, 20.5], "type": "Point"},
                               "id": rid, "properties": {"name": "p0"},
                               "tabulon": {"revision": 1}, "type": "Feature"}
    assert list(result["value"]) == ["geometry", "id", "properties", "tabulon", "type"]
    coordinates = result["value"]["geometry"]["coordinates"]
    assert type(coordinates[0]) is int and type(coordinates[1]) is float
    assert result["etag"] is None and result["location"] is None
    assert result["trace_id"] == engine.last_trace_id
    request = engine.requests[-1]
    assert request.target == engine.path(f"v1/records/place/{rid}") + "?accessProfile=ops&$select=name"
    assert request.header("accept") == GEO
    assert client.get_geojson_record("place", engine.records.ids[-1])["value"]["geometry"] is None


def test_the_feature_id_is_not_compared(engine, client):
    rid = engine.records.ids[0]
    other = engine.records.ids[1]
    engine.misbehave(f"v1/records/place/{rid}", json_edit(lambda d: d.update(id=other)))
    assert client.get_geojson_record("place", rid)["value"]["id"] == other


def test_three_page_chain(engine, client):
    page = client.list_geojson_records("place", top=2, access_profile="ops", count=True,
                                       bbox=("0", "0", "90", "45.0"))
    assert engine.requests[-1].query == (
        "accessProfile=ops&$top=2&$count=true&bbox=0%2C0%2C90%2C45")
    names = []
    for number in range(3):
        assert list(page) == ["kind", "value", "trace_id", "etag", "continuation"]
        assert page["etag"] is None and page["trace_id"] == engine.last_trace_id
        value = page["value"]
        assert list(value) == ["features", "numberReturned", "tabulon", "type"]
        assert value["numberReturned"] == len(value["features"])
        names += [f["properties"]["name"] for f in value["features"]]
        if page["continuation"] is None:
            break
        assert page["continuation"] == {"accessProfile": "ops", "route": "place",
                                        "skiptoken": page["value"]["tabulon"]["pageInfo"]["nextCursor"]}
        page = client.continue_geojson_list(page["continuation"])
        assert engine.requests[-1].query == f"accessProfile=ops&$skiptoken=c{2 * number + 2}-2"
    assert number == 2
    assert names == ["p0", "p1", "p2", "p3", "p4", "nowhere"]
    assert page["value"]["tabulon"]["pageInfo"] == {"nextCursor": None}
    first = client.list_geojson_records("place", top=2)
    assert "count" not in first["value"]["tabulon"]
    assert "accessProfile" not in first["continuation"]
    first["continuation"]["accessProfile"] = None
    assert client.continue_geojson_list(first["continuation"])["continuation"] is not None


@pytest.mark.parametrize("path, edit, code", [
    ("place/ID", fe.header("link", "</v1/schemas/place>; rel=\"describedby\""), "profile-link"),
    ("place/ID", fe.etag(), "entity-tag"),
    ("place/ID", json_edit(lambda d: d.update(bbox=[0, 0, 1, 1])), "body"),
    ("place/ID", json_edit(lambda d: d.pop("geometry")), "body"),
    ("place/ID", json_edit(lambda d: d.update(properties=None)), "body"),
    ("place/ID", json_edit(lambda d: d.update(id=d["id"].upper())), "body"),
    ("place/ID", json_edit(lambda d: d["geometry"].update(coordinates=[180.000001, 0])), "body"),
    ("place/ID", json_edit(lambda d: d["geometry"].update(coordinates=[10, 20, 5])), "body"),
    ("place/ID", json_edit(lambda d: d["geometry"].update(type="MultiPoint")), "body"),
    ("place/ID", json_edit(lambda d: d["tabulon"].update(revision=0)), "body"),
    ("place/ID", json_edit(lambda d: d["tabulon"].update(extra=1)), "body"),
    ("place/ID", fe.media_type("application/json"), "media-type"),
])
def test_broken_feature(engine, client, path, edit, code):
    rid = engine.records.ids[0]
    engine.misbehave("v1/records/" + path.replace("ID", rid), edit)
    expect_protocol(lambda: client.get_geojson_record("place", rid), engine, code)


@pytest.mark.parametrize("edit, code", [
    (fe.header("link", "</x>; rel=\"profile\""), "profile-link"),
    (fe.etag(), "entity-tag"),
    (json_edit(lambda d: d.update(links=[])), "body"),
    (json_edit(lambda d: d.update(numberReturned=d["numberReturned"] + 1)), "body"),
    (json_edit(lambda d: d["tabulon"]["pageInfo"].pop("nextCursor")), "body"),
    (json_edit(lambda d: d["tabulon"]["pageInfo"].update(nextCursor="")), "body"),
    (json_edit(lambda d: d["tabulon"]["pageInfo"].update(nextCursor="a\tb")), "body"),
    (json_edit(lambda d: d["tabulon"]["pageInfo"].update(extra=1)), "body"),
    (json_edit(lambda d: d["tabulon"].update(count=None)), "body"),
    (json_edit(lambda d: d["features"][0].update(type="feature")), "body"),
    (json_edit(lambda d: d.update(features=d["features"] * 51, numberReturned=102)), "body"),
])
def test_broken_page(engine, client, edit, code):
    engine.misbehave("v1/records/place", edit)
    expect_protocol(lambda: client.list_geojson_records("place", top=2), engine, code)


def test_a_hundred_features_pass(engine, client):
    engine.misbehave("v1/records/place", json_edit(
        lambda d: d.update(features=d["features"] * 50, numberReturned=100)))
    assert len(client.list_geojson_records("place", top=2)["value"]["features"]) == 100


CONTINUATION = "GeoJSON continuation is invalid"


@pytest.mark.parametrize("call, message", [
    (lambda c, rid: c.get_geojson_record("place", rid.upper()),
     REQUEST + "the Base Tabulon Engine record identifier must be a canonical lowercase UUID"),
    (lambda c, rid: c.get_geojson_record("Place", rid),
     REQUEST + "the Base Tabulon Engine entity route is invalid"),
    (lambda c, rid: c.get_geojson_record("place", rid, select=[]),
     "Base Tabulon Engine $select must contain 1 to 128 fields"),
    (lambda c, rid: c.get_geojson_record("place", rid, access_profile=""),
     "the Base Tabulon Engine access profile identifier is invalid"),
    (lambda c, rid: c.list_geojson_records("place", top=0), "Base Tabulon Engine $top must be between 1 and 100"),
    (lambda c, rid: c.list_geojson_records("place", top=101, select=["Bad"]),
     "a Base Tabulon Engine selected field identifier is invalid"),
    (lambda c, rid: c.list_geojson_records("place", orderby="", filter="\x7f"),
     "the Base Tabulon Engine filter expression is invalid"),
    (lambda c, rid: c.list_geojson_records("place", bbox=("10", "0", "-10", "1")),
     "the Base Tabulon Engine bounding box is invalid"),
    (lambda c, rid: c.continue_geojson_list(None), CONTINUATION),
    (lambda c, rid: c.continue_geojson_list("c2"), CONTINUATION),
    (lambda c, rid: c.continue_geojson_list({"route": "place", "skiptoken": "c2", "format": "json"}),
     CONTINUATION),
    (lambda c, rid: c.continue_geojson_list({"route": "place"}), CONTINUATION),
    (lambda c, rid: c.continue_geojson_list({"route": "Place", "skiptoken": "c2"}),
     "the Base Tabulon Engine continuation route is invalid"),
    (lambda c, rid: c.continue_geojson_list({"route": "place", "skiptoken": "a\tb"}),
     "the Base Tabulon Engine continuation token is invalid"),
    (lambda c, rid: c.continue_geojson_list({"route": "place", "skiptoken": "c",
                                             "accessProfile": "Ops"}),
     "the Base Tabulon Engine access profile identifier is invalid"),
])
def test_refusals_send_nothing(engine, client, call, message):
    rid = engine.records.ids[0]
    expect_invalid(lambda: call(client, rid), message)
    assert engine.requests == []


def test_a_record_listing_continuation_is_not_a_geojson_one(engine, client):
    continuation = client.list_records("place", top=2)["continuation"]
    engine.clear()
    expect_invalid(lambda: client.continue_geojson_list(continuation), CONTINUATION)
    geo = client.list_geojson_records("place", top=2)["continuation"]
    engine.clear()
    expect_invalid(lambda: client.continue_list(geo), "continuation is invalid")
    assert engine.requests == []


def test_signatures_and_binding():
    c = vorn.BaseTabulonClient
    assert c.get_geojson_record.__text_signature__ == (
        "($self, entity_route, record_identifier, *, select=None, access_profile=None)")
    assert c.list_geojson_records.__text_signature__ == (
        "($self, entity_route, *, top=None, select=None, access_profile=None, filter=None, "
        "orderby=None, count=None, bbox=None)")
    assert c.continue_geojson_list.__text_signature__ == "($self, continuation)"
    client = c("http://127.0.0.1:1/")
    with pytest.raises(TypeError):
        client.get_geojson_record("place", "x", select="name")
    with pytest.raises(TypeError):
        client.get_geojson_record("place", "x", format="json")
    with pytest.raises(OverflowError):
        client.list_geojson_records("place", top=1 << 32)
