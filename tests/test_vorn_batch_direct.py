"""batch_records' direct road against its plain road: a batch of creates written straight from
the Python items must be the plain road's body byte for byte, and a batch answer read straight
into Python objects the plain road's dictionary; whatever the direct road declines, the plain
road takes (its refusals stay the method's). Through the probe, then through the client."""

import enum
import math

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import _tabulon_pytest_probe as probe
import tabulon_vorn_client as vorn
from support import fake_engine as fe

SNAPSHOT = "vorn1_0190c0de-7d4e-7abc-8def-0123456789ab"
IDS = ["0190c0de-7d4e-7abc-8def-%012x" % i for i in range(8)]
WRITABLE = ["birthDate", "email", "name", "status", "team"]


def create(**data):
    return {"operation": "create", "data": {"name": "Ada", "status": "active", **data}}


def client_error(error):
    """The probe raises its own copy of the client's exception class."""
    return type(error).__name__ == "BaseTabulonClientError"


def both_roads(call, *args, refusal=lambda error: error.args[0]):
    """(direct, plain): what `call` gives by each road (None for a declined direct road), a
    refusal as `refusal` describes the client error."""
    def run(direct):
        try:
            return call(*args, direct)
        except Exception as error:
            if not client_error(error):
                raise
            return refusal(error)
    return run(True), run(False)


def bodies(items, context=None):
    """batch_records' body by each road, or the message raised."""
    return both_roads(probe.batch_body, items, context)


def assert_same_request(items, context=None):
    direct, plain = bodies(items, context)
    assert direct is None or direct == plain, (direct, plain)
    return direct, plain


class Key(str):
    """A key the direct road leaves to the converter."""


class Level(enum.IntEnum):
    HIGH = 3


def nested(depth):
    value = "x"
    for _ in range(depth):
        value = [value]
    return value


# ---- the request --------------------------------------------------------------------------

TAKEN = {
    "plain": [create()],
    "every scalar": [create(team=[None, True, False, 0, -1, 2**53, 2**60, -2**63, 2**64 - 2048,
                                  1.0, -0.0, 0.1, 1e21, 1e-7, 5e-324, 1.7976931348623157e308,
                                  123456789.125, Level.HIGH])],
    "texts": [create(name="Ad\"a\\ \x00\x01\x1f\x7f/\b\t\n\f\r", email="é ☃ 𝄞 \u2028",
                     team="x" * 5000)],
    "containers": [create(team={"z": 1, "a": [], "": {}, "é": (1, 2), "A": {"b": {"a": 2}}})],
    "deepest": [create(team=nested(123))],
    "many items": [create(email=f"p{i}@example.org") for i in range(100)],
    "a tuple of items": tuple(create(team=i) for i in range(3)),
    "member order": [{"data": {"status": "s", "name": "n"}, "operation": "create"}],
}


@pytest.mark.parametrize("items", TAKEN.values(), ids=TAKEN.keys())
@pytest.mark.parametrize("context", [None, {"kind": "change"},
                                     {"kind": "correction", "reason_code": "c",
                                      "reason_text": "\x00\u00e9", "source_references": ["s"]}],
                         ids=["no context", "change", "correction"])
def test_the_direct_road_writes_the_plain_body(items, context):
    direct, plain = assert_same_request(items, context)
    assert direct is not None


DECLINED = {
    # The plain road's refusal, or None where it writes the same body as ever.
    "a patch item": ([{"operation": "patch", "record_identifier": IDS[0],
                       "etag": '"vorn-r1-x"', "operations": [
                           {"op": "replace", "field": "name", "value": "B"}]}], None),
    "a str subclass key": ([create(**{Key("team"): 1})], None),
    "a str subclass item key": ([{Key("operation"): "create", "data": {"name": "a",
                                                                       "status": "b"}}], None),
    "no items": ([], "the Base Tabulon Engine batch must contain at least one item"),
    "items not a list": ({"operation": "create"}, "items must be a sequence"),
    "an unwritable field": ([create(photo="p")],
                            "the Base Tabulon Engine batch item does not match the selected "
                            "operation"),
    "a required field missing": ([{"operation": "create", "data": {"name": "n"}}],
                                 "the Base Tabulon Engine batch item does not match the "
                                 "selected operation"),
    "a field name": ([create(Team=1)], "a Base Tabulon Engine mutation field name is invalid"),
    "an inexact integer": ([create(team=2**53 + 1)],
                           "a Base Tabulon Engine mutation value is outside the supported "
                           "I-JSON domain"),
    "too deep for the domain": ([create(team=nested(124))],
                                "a Base Tabulon Engine mutation value is outside the supported "
                                "I-JSON domain"),
    "too deep to convert": ([create(team=nested(200))],
                            "a Python value nested more than 128 levels deep cannot be "
                            "converted"),
    "not finite": ([create(team=math.inf)], "a floating-point value must be finite"),
    "a set": ([create(team={1})], "a value of this Python type cannot be converted"),
    "a lone surrogate": ([create(team="\ud800")], "a string value must be valid Unicode"),
    "an integer too large": ([create(team=2**64)],
                             "an integer value must fit in signed or unsigned 64 bits"),
    "a bad operation": ([{"operation": "Create", "data": {}}],
                        "batch item operation is unsupported"),
    "an extra member": ([{"operation": "create", "data": {}, "etag": "x"}],
                        "create batch item contains an unsupported field"),
    "data not a mapping": ([{"operation": "create", "data": []}],
                           "create batch item data must be a mapping"),
    "a fault after a good item": ([create(), create(), {"operation": "create"}],
                                  "create batch item data must be a mapping"),
    "too many values": ([create(team=[0] * 100_000)],
                        "the Python object graph exceeds the conversion node bound"),
    "too much text": ([create(team=["x" * 1_000_000] * 5)],
                      "the Python object graph exceeds the conversion text bound"),
    "too many items": ([create()] * 101, "the Base Tabulon Engine batch has too many items"),
    "too long a body": ([create(team="x" * 20_000)] * 60,
                        "the Base Tabulon Engine batch body exceeds the selected operation "
                        "bound"),
}


@pytest.mark.parametrize("items,refusal", DECLINED.values(), ids=DECLINED.keys())
def test_what_the_direct_road_declines_the_plain_road_reads(items, refusal):
    direct, plain = bodies(items)
    assert direct is None
    if refusal is not None:
        assert plain == refusal
    else:
        assert isinstance(plain, bytes) or plain.startswith(("a ", "the ", "an "))


def test_a_cycle_and_a_refused_context_keep_their_messages():
    cycle = {"name": "x", "status": "s"}
    cycle["team"] = cycle
    assert bodies([create(), {"operation": "create", "data": cycle}]) == (
        None, "a cyclic Python object graph cannot be converted")
    # Items the direct road takes, then the change context's own refusals.
    for context, message in [({"kind": "nope"}, "change_context kind is unsupported"),
                             ({"kind": "change", "reason_code": None},
                              "an ordinary change must not have reason_code"),
                             ({"kind": "change", "source_references": ["s"] * 17},
                              "the Base Tabulon Engine change context has too many source "
                              "references"),
                             ("change", "change_context must be a mapping")]:
        assert bodies([create()], context) == (message, message)


scalars = (st.none() | st.booleans() | st.integers(min_value=-2**64, max_value=2**64)
           | st.floats(allow_nan=True, allow_infinity=True) | st.text(max_size=12))
values = st.recursive(scalars, lambda inner: st.lists(inner, max_size=4)
                      | st.tuples(inner, inner)
                      | st.dictionaries(st.text(max_size=6), inner, max_size=4), max_leaves=20)
names = st.sampled_from(WRITABLE + ["photo", "Name", "a_b", ""])
datas = st.dictionaries(names, values, max_size=5).map(
    lambda d: {"name": "n", "status": "s", **d})


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(st.lists(datas.map(lambda d: {"operation": "create", "data": d}), min_size=1,
                max_size=4))
def test_generated_creates_write_the_plain_body(items):
    direct, plain = assert_same_request(items)
    if isinstance(plain, bytes):
        assert direct == plain


def create_bodies(data):
    """create_record's body by each road, or the message raised."""
    return both_roads(probe.create_body, data)


@pytest.mark.parametrize("items", list(TAKEN.values()) + [items for items, _ in DECLINED.values()],
                         ids=[f"taken {k}" for k in TAKEN] + [f"declined {k}" for k in DECLINED])
def test_create_record_writes_the_plain_body(items):
    for item in items if isinstance(items, (list, tuple)) else []:
        data = item.get("data") if isinstance(item, dict) else item
        direct, plain = create_bodies(data)
        assert direct is None or direct == plain, (direct, plain)
        if isinstance(plain, bytes) and all(type(k) is str for k in data):
            assert direct is not None  # what the plain road writes, the direct road takes


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(datas)
def test_generated_create_data_write_the_plain_body(data):
    direct, plain = create_bodies(data)
    assert direct is None or direct == plain
    if isinstance(plain, bytes):
        assert direct == plain


# ---- the answer ---------------------------------------------------------------------------

def result(i, operation="create", **overrides):
    item = {"data": {"name": f"n{i}", "status": "s"}, "etag": f'"vorn-r1-{i:08x}"',
            "id": IDS[i], "operation": operation, "revision": 1}
    item.update(overrides)
    return item


def answer_text(results, snapshot=SNAPSHOT):
    import json
    return json.dumps({"snapshot": snapshot, "results": results},
                      ensure_ascii=False).encode()


def answers(body, operations):
    """batch_records' dictionary by each road, or (kind, status, message) of its failure."""
    return both_roads(probe.batch_answer, body, operations,
                      refusal=lambda error: (error.kind, error.status, error.args[0]))


def assert_same_answer(body, operations):
    direct, plain = answers(body, operations)
    if direct is not None:
        assert type(direct) is dict and direct == plain
        assert list(direct["value"]) == list(plain["value"])
        for mine, theirs in zip(direct["value"]["results"], plain["value"]["results"]):
            assert list(mine) == list(theirs) and list(mine["data"]) == list(theirs["data"])
            assert repr(mine) == repr(theirs)
    return direct, plain


ACCEPTED = {
    "two creates": ([result(0), result(1)], ["create", "create"]),
    "a patch": ([result(0, "patch", revision=2**63 - 1)], ["patch"]),
    "every readable field": ([result(0, data={"team": [1.5, -0.0, 1e300, None, True],
                                              "photo": {"b": 1, "a": "é\u2028"},
                                              "email": "a\"b\\c\u0001", "birthDate": ""})],
                             ["create"]),
    "empty data": ([result(0, data={})], ["create"]),
}


@pytest.mark.parametrize("results,operations", ACCEPTED.values(), ids=ACCEPTED.keys())
def test_the_direct_read_gives_the_plain_dictionary(results, operations):
    direct, plain = assert_same_answer(answer_text(results), operations)
    assert direct is not None


REFUSED = {
    "one result short": (answer_text([result(0)]), ["create", "create"]),
    "the wrong operation": (answer_text([result(0, "patch")]), ["create"]),
    "an upper-case snapshot": (answer_text([result(0)], SNAPSHOT.upper().replace("VORN1", "vorn1")),
                               ["create"]),
    "an upper-case id": (answer_text([result(0, id=IDS[0].upper())]), ["create"]),
    "an unreadable field": (answer_text([result(0, data={"secret": 1})]), ["create"]),
    "revision 0": (answer_text([result(0, revision=0)]), ["create"]),
    "revision -1": (answer_text([result(0, revision=-1)]), ["create"]),
    "revision 1.0": (answer_text([result(0, revision=1.0)]), ["create"]),
    "revision 2**63": (answer_text([result(0, revision=2**63)]), ["create"]),
    "a weak etag": (answer_text([result(0, etag='W/"vorn-r1-x"')]), ["create"]),
    "a sixth member": (answer_text([result(0, extra=1)]), ["create"]),
    "a third member": (b'{"snapshot":"' + SNAPSHOT.encode() + b'","results":[],"x":1}', []),
    "data not an object": (answer_text([result(0, data=[])]), ["create"]),
    "a duplicate member": (answer_text([result(0)]).replace(b'"revision": 1',
                                                            b'"revision": 1, "revision": 1'),
                           ["create"]),
    "an inexact number": (answer_text([result(0, data={"team": 1})]).replace(
        b'"team": 1', b'"team": 0.10000000000000001'), ["create"]),
    "not JSON": (b'{"snapshot":', ["create"]),
    "trailing text": (answer_text([result(0)]) + b"x", ["create"]),
}


@pytest.mark.parametrize("body,operations", REFUSED.values(), ids=REFUSED.keys())
def test_answers_the_direct_read_declines_stay_refused(body, operations):
    direct, plain = answers(body, operations)
    assert direct is None
    assert plain == ("protocol", 200, plain[2])


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(st.lists(st.tuples(st.sampled_from(["create", "patch"]),
                          st.dictionaries(st.sampled_from(["name", "team", "photo", "secret"]),
                                          values.filter(lambda v: not (
                                              isinstance(v, float) and not math.isfinite(v))),
                                          max_size=3),
                          st.integers(min_value=-1, max_value=2**64 - 1)),
                min_size=1, max_size=3),
       st.booleans())
def test_generated_answers_read_as_the_plain_road_reads_them(generated, same):
    results = [result(i, operation, data=data, revision=revision)
               for i, (operation, data, revision) in enumerate(generated)]
    operations = [operation if same else "create" for operation, _, _ in generated]
    try:
        body = answer_text(results)
    except ValueError:
        return
    assert_same_answer(body, operations)


# ---- through the client -------------------------------------------------------------------

def test_both_roads_send_the_same_bytes_and_give_the_same_result():
    with fe.FakeEngine() as engine:
        client = vorn.BaseTabulonClient(engine.base_url)
        binding = client.tabulon_contract().select_batch("person", "clerk")
        items = [create(team={"b": [1, 2.5, None], "a": "é"}, email=f"p{i}@ex.org")
                 for i in range(3)]
        # A str subclass key sends the same items down the plain road.
        plain_items = [{"operation": "create", "data": {Key(k): v for k, v in i["data"].items()}}
                       for i in items]
        engine.clear()
        direct = client.batch_records(binding, items, "k-direct")
        plain = client.batch_records(binding, plain_items, "k-plain")
        first, second = engine.requests
        assert first.body == second.body
        for mine, theirs in zip(direct["value"]["results"], plain["value"]["results"]):
            assert list(mine) == list(theirs)
            assert mine["data"] == theirs["data"] and mine["operation"] == theirs["operation"]
        assert list(direct) == list(plain)
        assert list(direct["value"]) == list(plain["value"]) == ["results", "snapshot"]
