"""Python and JSON conversion of tabulon_vorn_client, reached through the test probe.

`probe.convert(value)` converts one argument with the module's bounds and gives the JSON value
as tagged tuples (("uint", 5), ("object", [(name, tagged), ...]) in stored member order), or
raises ValueError with the conversion's message. `probe.to_python(tagged)` builds Python values
from a JSON value.
"""

import collections
import enum
import json
import math
import os
import subprocess
import sys
import types

import pytest

import _tabulon_pytest_probe as probe
from support.testdata import suite_path

DEPTH = "a Python value nested more than 128 levels deep cannot be converted"
NODES = "the Python object graph exceeds the conversion node bound"
INTEGER = "an integer value must fit in signed or unsigned 64 bits"
FINITE = "a floating-point value must be finite"
STRING_UNICODE = "a string value must be valid Unicode"
TEXT = "the Python object graph exceeds the conversion text bound"
CYCLE = "a cyclic Python object graph cannot be converted"
TYPE = "a value of this Python type cannot be converted"
KEY_STRING = "a mapping key must be a string"
KEY_UNICODE = "a mapping key must be valid Unicode"
RECURSION = "maximum recursion depth exceeded while converting a JSON value"

TEXT_LIMIT = 4_194_304


def nest(levels, inner):
    value = inner
    for _ in range(levels):
        value = [value]
    return value


def in_child(script, timeout=60):
    """The lines a child interpreter running `script` prints; it must end normally, so that a
    crash (a C stack overflow, say) fails the test instead of the test run."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    run = subprocess.run([sys.executable, "-"], input=script, capture_output=True, text=True,
                         timeout=timeout, env=env)
    assert run.returncode == 0, run.stderr
    return run.stdout.splitlines()


# Deep values are cut short by the interpreter's recursion limit, which bounds the C stack the
# conversions use. Since Python 3.12 the interpreter limits the recursion of C code by a budget
# of its own, which sys.setrecursionlimit() no longer reaches; so a test spends that budget
# the way the interpreter does, in nested repr() calls, and calls the conversion at the bottom:
# `at_the_limit(call, shallow)` gives what `call` does where just enough of the budget is left
# for `shallow`, and where some hundreds of levels more are.
AT_THE_LIMIT = """
import _tabulon_pytest_probe as probe

def at_depth(levels, call):
    seen = []

    class Bottom:
        def __repr__(self):
            try:
                call()
                seen.append("value")
            except RecursionError:
                seen.append("recursion")
            return ""

    value = Bottom()
    for _ in range(levels):
        value = [value]
    try:
        repr(value)
    except RecursionError:
        pass
    return seen[0] if seen else None

def at_the_limit(call, shallow):
    low, high = 0, 1
    while at_depth(high, shallow) == "value":
        low, high = high, 2 * high
    while high - low > 1:
        middle = (low + high) // 2
        low, high = (middle, high) if at_depth(middle, shallow) == "value" else (low, middle)
    return at_depth(low, call), at_depth(low - 400, call)
"""


def tagged_nest(levels, inner):
    value = inner
    for _ in range(levels):
        value = ("array", [value])
    return value


class Color(enum.IntEnum):
    RED = 7


class Text(str):
    pass


class Whole(int):
    pass


class Real(float):
    pass


class Items(list):
    pass


class Distinct(str):
    """A str whose hash differs from the plain str of the same text, so both can be keys."""

    def __hash__(self):
        return 1

    def __eq__(self, other):
        return self is other


def cyclic_list():
    items = []
    items.append(items)
    return items


def cyclic_dict():
    mapping = {}
    mapping["self"] = {"again": [mapping]}
    return mapping


REFUSED = [
    # depth
    pytest.param(nest(128, 1), DEPTH, id="scalar-at-depth-129"),
    pytest.param(nest(129, []), DEPTH, id="129-nested-lists"),
    pytest.param({"a": nest(127, 0)}, DEPTH, id="depth-through-a-dict"),
    # value count (every value, containers and the top value included; keys not counted)
    pytest.param([0] * 100_000, NODES, id="100000-items-and-list"),
    pytest.param({str(i): 0 for i in range(100_000)}, NODES, id="100000-members-and-dict"),
    # text bytes (values and keys, cumulative)
    pytest.param(["x" * (TEXT_LIMIT + 1)], TEXT, id="one-string-over"),
    pytest.param({"ab": "x" * (TEXT_LIMIT - 1)}, TEXT, id="key-plus-value-over"),
    pytest.param(["\u00e9" * (TEXT_LIMIT // 2), "x"], TEXT, id="utf8-bytes-not-characters"),
    pytest.param([{"k" * 1000: 0}] * 4195, TEXT, id="repeated-key-charged-each-time"),
    # integers
    pytest.param(2**64, INTEGER, id="2**64"),
    pytest.param(-(2**63) - 1, INTEGER, id="-2**63-1"),
    pytest.param([10**30], INTEGER, id="huge-in-list"),
    # floats
    pytest.param(math.nan, FINITE, id="nan"),
    pytest.param(math.inf, FINITE, id="inf"),
    pytest.param(-math.inf, FINITE, id="-inf"),
    # strings and keys
    pytest.param("a\ud800b", STRING_UNICODE, id="lone-surrogate"),
    pytest.param({"\udfff": 1}, KEY_UNICODE, id="lone-surrogate-key"),
    pytest.param({1: "a"}, KEY_STRING, id="int-key"),
    pytest.param({("a",): 1}, KEY_STRING, id="tuple-key"),
    # types
    pytest.param(b"bytes", TYPE, id="bytes"),
    pytest.param(bytearray(b"x"), TYPE, id="bytearray"),
    pytest.param({1, 2}, TYPE, id="set"),
    pytest.param(frozenset(), TYPE, id="frozenset"),
    pytest.param(types.MappingProxyType({"a": 1}), TYPE, id="mappingproxy"),
    pytest.param(collections.UserDict({"a": 1}), TYPE, id="userdict"),
    pytest.param(object(), TYPE, id="object"),
    pytest.param(1 + 2j, TYPE, id="complex"),
    pytest.param(range(3), TYPE, id="range"),
    # cycles
    pytest.param(cyclic_list(), CYCLE, id="list-contains-itself"),
    pytest.param(cyclic_dict(), CYCLE, id="dict-through-list"),
    # the first failure ends the conversion
    pytest.param([2**64, math.nan], INTEGER, id="first-failure-wins"),
]


@pytest.mark.parametrize("value, message", REFUSED)
def test_refused_values_give_their_message(value, message):
    with pytest.raises(ValueError) as caught:
        probe.convert(value)
    assert str(caught.value) == message


ACCEPTED = [
    # bounds, at the limit
    pytest.param(nest(127, 1), tagged_nest(127, ("uint", 1)), id="scalar-at-depth-128"),
    pytest.param(None, ("null",), id="none"),
    # booleans before integers; integers by sign and width
    pytest.param(True, ("bool", True), id="true"),
    pytest.param(False, ("bool", False), id="false"),
    pytest.param(0, ("uint", 0), id="zero"),
    pytest.param(-1, ("int", -1), id="minus-one"),
    pytest.param(2**63, ("uint", 2**63), id="2**63"),
    pytest.param(2**64 - 1, ("uint", 2**64 - 1), id="2**64-1"),
    pytest.param(-(2**63), ("int", -(2**63)), id="-2**63"),
    pytest.param(Color.RED, ("uint", 7), id="int-enum"),
    pytest.param(Whole(-3), ("int", -3), id="int-subclass"),
    # floats
    pytest.param(1.5, ("double", 1.5), id="float"),
    pytest.param(1.0, ("double", 1.0), id="integral-float"),
    pytest.param(Real(2.5), ("double", 2.5), id="float-subclass"),
    # strings
    pytest.param("", ("str", ""), id="empty-string"),
    pytest.param(Text("t\u00e9"), ("str", "t\u00e9"), id="str-subclass"),
    # containers
    pytest.param((1, "a"), ("array", [("uint", 1), ("str", "a")]), id="tuple"),
    pytest.param(Items([None]), ("array", [("null",)]), id="list-subclass"),
    pytest.param(
        collections.OrderedDict([("b", 1), ("a", 2)]),
        ("object", [("a", ("uint", 2)), ("b", ("uint", 1))]),
        id="ordered-dict",
    ),
    # member order: bytes of the UTF-8 names, a proper prefix first
    pytest.param(
        {"\u00e9": 1, "z": 2, "Z": 3, "ab": 4, "a": 5},
        (
            "object",
            [("Z", ("uint", 3)), ("a", ("uint", 5)), ("ab", ("uint", 4)),
             ("z", ("uint", 2)), ("\u00e9", ("uint", 1))],
        ),
        id="byte-order",
    ),
]


@pytest.mark.parametrize("value, expected", ACCEPTED)
def test_accepted_values_keep_their_kind(value, expected):
    assert probe.convert(value) == expected


def test_limits_are_inclusive():
    assert probe.convert(nest(127, []))[0] == "array"  # 128 nested lists
    assert len(probe.convert([0] * 99_999)[1]) == 99_999
    assert len(probe.convert({str(i): 0 for i in range(99_999)})[1]) == 99_999
    assert probe.convert(["x" * TEXT_LIMIT])[1][0] == ("str", "x" * TEXT_LIMIT)
    assert probe.convert({"ab": "x" * (TEXT_LIMIT - 2)})[0] == "object"
    assert probe.convert(["\u00e9" * (TEXT_LIMIT // 2)])[0] == "array"
    assert len(probe.convert([{"k" * 1000: 0}] * 4194)[1]) == 4194


def test_value_bound_ends_a_huge_container_before_it_is_reserved_for():
    # Under an address-space limit far below what ten million items would reserve, the
    # conversion still meets the value bound instead of running out of memory.
    script = """
import resource
import _tabulon_pytest_probe as probe
nones = [None] * 10_000_000
values = [nones, tuple(nones)]
with open("/proc/self/statm") as statm:
    in_use = int(statm.read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (in_use + 256 * 2**20, resource.RLIM_INFINITY))
for value in values:
    try:
        probe.convert(value)
    except BaseException as error:
        print(type(error).__name__, error)
"""
    assert in_child(script) == [f"ValueError {NODES}"] * 2


def test_converted_texts_own_their_buffers():
    # Short texts (a static credential) get a buffer of their own, not the string's inline
    # one, so that moving them leaves no copy behind.
    value = {"static": "tok", "k": ["", "x" * 15, "y" * 40, ("z",)]}
    capacities = probe.text_capacities(value)
    assert len(capacities) == 7
    assert all(capacity >= 16 for capacity in capacities)
    assert capacities[3] >= 40  # "y" * 40


def test_negative_zero_keeps_its_sign():
    kind, value = probe.convert(-0.0)
    assert kind == "double"
    assert math.copysign(1.0, value) == -1.0


def test_shared_subgraph_converts_each_time():
    inner = [1, 2]
    assert probe.convert([inner, inner]) == (
        "array",
        [("array", [("uint", 1), ("uint", 2)])] * 2,
    )
    # ...and counts against the budget each time.
    block = [0] * 50_000
    with pytest.raises(ValueError, match="node bound"):
        probe.convert([block, block])


def test_same_text_keys_keep_the_later_value():
    mapping = {"a": 1, Distinct("a"): 2}
    assert len(mapping) == 2
    assert probe.convert(mapping) == ("object", [("a", ("uint", 2))])


def test_failure_leaves_no_pending_error_and_values_untouched():
    value = {"b": [1, 2**64], "a": "x"}
    with pytest.raises(ValueError, match="64 bits"):
        probe.convert(value)
    assert value == {"b": [1, 2**64], "a": "x"}
    assert probe.convert(1) == ("uint", 1)


# ---- JSON to Python --------------------------------------------------------------------


def test_numbers_come_back_as_held():
    assert probe.to_python(("uint", 2**64 - 1)) == 18_446_744_073_709_551_615
    assert probe.to_python(("uint", 2**63 - 1)) == 2**63 - 1
    assert probe.to_python(("int", -(2**63))) == -(2**63)
    one = probe.to_python(("double", 1.0))
    assert type(one) is float and one == 1.0
    assert probe.to_python(("bool", True)) is True
    assert probe.to_python(("null",)) is None


def test_dicts_iterate_in_member_byte_order():
    members = [("b", ("uint", 1)), ("\u00e9", ("null",)), ("a", ("str", "x"))]
    built = probe.to_python(("object", members))
    assert list(built) == ["a", "b", "\u00e9"]
    assert built == {"a": "x", "b": 1, "\u00e9": None}


def test_round_trip_sorts_keys_at_every_level():
    value = {"b": [{"y": 1, "x": [True, None, -2, 2.5]}], "a": ""}
    back = probe.to_python(probe.convert(value))
    assert back == value
    assert list(back) == ["a", "b"]
    assert list(back["b"][0]) == ["x", "y"]


def test_deep_json_value_raises_recursion_error_instead_of_crashing():
    lines = in_child(AT_THE_LIMIT + """
deep = ("null",)
for _ in range(120):
    deep = ("array", [deep])
print(*at_the_limit(lambda: probe.to_python(deep), lambda: probe.to_python(("array", []))))
try:
    probe.nested_to_python(1_000_000)  # beyond every interpreter's budget
except RecursionError as error:
    print(error)
""")
    assert lines == ["recursion value", RECURSION]


# ---- Response bodies read into Python ------------------------------------------------------


@pytest.mark.parametrize(
    "text",
    [
        # member names repeated across records, short and long, ASCII and not
        '[{"id":1,"name":"a"},{"name":"b","id":2},{"id":3,"name":"c","x":null}]',
        '[{"%s":1},{"%s":2}]' % ("k" * 70, "k" * 70),
        '[{"\u00e9t\u00e9":"\u00e9","n\\u00e9":"\\ud83d\\ude00"},{"\u00e9t\u00e9":"plain"}]',
        '{"":"","a":[],"b":{},"c":[[],[{}]]}',
        # strings on both sides of the ASCII path, numbers at their limits
        '["x", "%s", "caf\u00e9 %s", "tab\\tnew\\nline"]' % ("y" * 40, "z" * 40),
        "[18446744073709551615,-9223372036854775808,0.1,1e22,2.5e-300,-0.0]",
    ],
)
def test_read_bodies_match_the_standard_reader(text):
    data = text.encode()
    ours = probe.read_strict_json(data)
    expected = json.loads(data)
    assert ours == expected
    assert [type(x) for x in _leaves(ours)] == [type(x) for x in _leaves(expected)]


def test_read_bodies_keep_key_byte_order_and_share_nothing_mutable():
    records = probe.read_strict_json(b'[{"b":1,"a":2,"\xc3\xa9":3},{"\xc3\xa9":4,"b":5,"a":6}]')
    assert [list(r) for r in records] == [["a", "b", "\u00e9"], ["a", "b", "\u00e9"]]
    records[0]["a"] = 9
    assert records[1]["a"] == 6


def test_refused_bodies_raise_the_reader_error():
    with pytest.raises(ValueError, match="duplicate JSON object member"):
        probe.read_strict_json(b'[{"a":1},{"a":1,"a":2}]')
    with pytest.raises(ValueError, match="trailing characters"):
        probe.read_strict_json(b"[1] [2]")


def _leaves(value):
    if isinstance(value, dict):
        for key in sorted(value):
            yield from _leaves(value[key])
    elif isinstance(value, list):
        for item in value:
            yield from _leaves(item)
    else:
        yield value


# ---- Reading straight into Python objects ----------------------------------------------------
#
# `read_strict_json(data, direct=True)` reads without building the tree; it must give exactly
# what the tree path gives: the same refusal, or equal objects of the same types, with dicts in
# the same key order and floats with the same sign.



def _read(data, direct):
    try:
        return ("value", probe.read_strict_json(data, direct=direct))
    except ValueError as error:
        return ("refused", str(error))


def _identical(a, b):
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return list(a) == list(b) and all(_identical(a[k], b[k]) for k in a)
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(_identical(x, y) for x, y in zip(a, b))
    if isinstance(a, float):
        return repr(a) == repr(b)
    return a == b


def _expect_same_reading(data):
    tree = _read(data, direct=False)
    direct = _read(data, direct=True)
    assert _identical(direct, tree), data


def test_direct_reading_matches_the_tree_on_the_conformance_suite():
    suite = suite_path("json-parsing/test_parsing")
    names = sorted(os.listdir(suite))
    assert len(names) > 300
    for name in names:
        with open(os.path.join(suite, name), "rb") as f:
            _expect_same_reading(f.read())


def test_direct_reading_matches_the_tree_on_mutated_pages():
    import random

    rng = random.Random(11)
    seeds = [
        b'{"records":[{"id":"a","n":1,"x":-0.0,"t":["\\u00e9",null]},{"n":2,"id":"b","x":1e22,"t":[]}],"next":null}',
        b'[{"b":1,"a":{"\\u0062":2,"a":[1.5,18446744073709551615,-9223372036854775808]}},"\xc3\xa9\xf0\x9f\x98\x80"]',
        b'{"' + b"k" * 70 + b'":{"' + b"k" * 70 + b'":true},"a\\"b":"c\\\\d","":0.1}',
    ]
    for seed in seeds:
        _expect_same_reading(seed)
        for data in _mutations(seed, rng, 1500, b'{}[]",:\\u0123456789.eE+-tfn \xc3\xa9\x80\xff'):
            _expect_same_reading(data)


def _mutations(seed, rng, count, alphabet):
    """`count` copies of `seed`, each with one byte replaced, one inserted, or its end cut."""
    for _ in range(count):
        data = bytearray(seed)
        at = rng.randrange(len(data))
        kind = rng.randrange(3)
        if kind == 0:
            data[at] = rng.choice(alphabet)
        elif kind == 1:
            data.insert(at, rng.choice(alphabet))
        else:
            del data[at:]
        yield bytes(data)


def test_direct_reading_keeps_the_recursion_limit():
    lines = in_child(AT_THE_LIMIT + """
deep = b"[" * 120 + b"]" * 120
for direct in (False, True):
    print(*at_the_limit(lambda: probe.read_strict_json(deep, direct=direct),
                        lambda: probe.read_strict_json(b"[]", direct=direct)))
    try:
        probe.read_strict_json(b"[" * 1_000_000 + b"]" * 1_000_000, direct=direct)
    except ValueError as error:
        print(error)
""")
    assert lines == ["recursion value", "invalid JSON text"] * 2  # the reader's depth bound


def test_direct_reading_lets_other_threads_run():
    # The direct read holds the interpreter lock but lets it go now and then: a thread waiting
    # for it runs while a long text is read, not only once the read has returned.
    import threading
    import time

    data = b"[" + b",".join([b'{"a":[1,2.5,"x"],"b":null}'] * 100_000) + b"]"
    samples = []
    stop = threading.Event()

    def sample():
        while not stop.is_set():
            samples.append(time.perf_counter())

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-4)
    thread = threading.Thread(target=sample)
    thread.start()
    try:
        time.sleep(0.01)
        start = time.perf_counter()
        value = probe.read_strict_json(data, direct=True)
        end = time.perf_counter()
    finally:
        stop.set()
        thread.join()
        sys.setswitchinterval(interval)
    assert len(value) == 100_000
    # Without turns the other thread could only run after the call, at its very end.
    middle = start + (end - start) / 2
    assert any(start < t < middle for t in samples)


# ---- Record pages judged on their outline -----------------------------------------------------
#
# A list method reads a page's body straight into Python objects, then runs the page's checks on
# the outline taken from those objects (everything but the records' domain data, of which the
# first name and any reserved names are kept); whatever that way does not take goes to the
# whole-body reader.
# `read_record_page(..., outline=False)` is the whole-body path (tree, envelope, checks,
# conversion); both must end alike: the same objects, or the same client error.

_PAGE_LINK = ('<https://id.tabulon.example/profiles/tabulon-record/v1>; rel="profile", '
              '</v1/schemas/person>; rel="describedby"')
_RECORD_A = ('{"recordIdentifier":"0190c0de-7d4e-7abc-8def-0123456789ab","revisionIdentifier":"3",'
             '"domainData":{"name":"Ada \\u00e9","tags":["x",{"k":[1.5,null,true]}],"n":-7,"z":{}}}')
_RECORD_B = ('{"domainData":{"a":0.25,"b":"\\"}]"},"recordIdentifier":'
             '"0190c0de-7d4e-7abc-8def-0123456789ac","revisionIdentifier":"12","note":[1]}')
_META = '"meta":{"tabulonIdentifier":"t","datasetIdentifier":"d","entityTypeIdentifier":"person"}'
_JSON_PAGE = ('{"items":[' + _RECORD_A + ',' + _RECORD_B + '],' + _META +
              ',"pageInfo":{"nextCursor":"c1"},"count":2}').encode()
_JSON_LD_PAGE = ('{"@context":"https://id.tabulon.example/contexts/tabulon-record/v1","items":[' +
                 _RECORD_A + '],' + _META + ',"pageInfo":{"nextCursor":null}}').encode()


def _read_page(data, json_ld, outline, link=_PAGE_LINK, record=False):
    try:
        return ("value", probe.read_record_page(data, link, json_ld=json_ld, outline=outline,
                                                record=record))
    except Exception as error:  # the probe's own copy of the client's error class
        if type(error).__name__ != "BaseTabulonClientError":
            raise
        return ("error", error.args, error.kind, error.status, error.trace_id)


def _expect_same_page(data, json_ld=False, link=_PAGE_LINK, record=False):
    whole = _read_page(data, json_ld, False, link, record)
    outlined = _read_page(data, json_ld, True, link, record)
    assert _identical(outlined, whole), data
    return outlined


def _with_data(data):
    return _JSON_PAGE.replace(b'"n":-7', b'"n":-7,' + data)


@pytest.mark.parametrize("page, json_ld, link, accepted", [
    (_JSON_PAGE, False, _PAGE_LINK, True),
    (_JSON_LD_PAGE, True, _PAGE_LINK, True),
    (_JSON_LD_PAGE, False, _PAGE_LINK, False),  # "@context" in a JSON page
    (_JSON_PAGE, False, "</v1/schemas/person>", False),
    # Faults inside the record data, which the outline passes over unread.
    (_with_data(b'"@context":1'), False, _PAGE_LINK, False),
    (_with_data(b'"deep":[{"@context":1}]'), False, _PAGE_LINK, False),
    (_with_data(b'"deep":{"\\u0040context":{}}'), False, _PAGE_LINK, False),
    (_with_data(b'"data":1'), False, _PAGE_LINK, False),  # a reserved name directly inside
    (_with_data(b'"recordIdentifier":"r"'), False, _PAGE_LINK, False),  # not the first name
    (_with_data(b'"\\u0070ageInfo":1'), False, _PAGE_LINK, False),  # spelt with an escape
    (_with_data(b'"deep":{"data":1}'), False, _PAGE_LINK, True),  # deeper it is data
    (_with_data(b'"n":1'), False, _PAGE_LINK, False),  # a name twice
    (_with_data(b'"deep":{"a":1,"a":2}'), False, _PAGE_LINK, False),
    (_with_data(b'"x":0.1000000000000000000001'), False, _PAGE_LINK, False),  # inexact
    (_with_data(b'"x":1e400'), False, _PAGE_LINK, False),
    (_with_data(b'"x":tru'), False, _PAGE_LINK, False),
    (_with_data(b'"x":"\xff"'), False, _PAGE_LINK, False),
    (_with_data(b'"x":"\\ud800"'), False, _PAGE_LINK, False),
    (_with_data(b'"x":' + b"[" * 130 + b"]" * 130), False, _PAGE_LINK, False),
    (_with_data(b'"x":1e0000000001'), False, _PAGE_LINK, True),  # read by the tree path
    # A fault in the record data beside a wrong link: the body's refusal comes first.
    (_with_data(b'"x":tru'), False, "</v1/schemas/person>", False),
    # Documents that read but are no page: the outline taken from the objects meets them.
    (b'[' + _JSON_PAGE + b']', False, _PAGE_LINK, False),
    (_JSON_PAGE.replace(b'"items":[', b'"items":{"a":[').replace(b'],"meta"', b']},"meta"'),
     False, _PAGE_LINK, False),
    (_JSON_PAGE.replace(b'"items":[', b'"items":[1,'), False, _PAGE_LINK, False),
    (_JSON_PAGE.replace(b'"domainData":{"a":0.25,"b":"\\"}]"}', b'"domainData":[0.25]'),
     False, _PAGE_LINK, False),
    (_JSON_PAGE.replace(b'"domainData":{"a":0.25,"b":"\\"}]"}', b'"domainData":{}'),
     False, _PAGE_LINK, True),
    (_JSON_PAGE.replace(b'"note":[1]', b'"note":{"@context":1}'), False, _PAGE_LINK, False),
    (_JSON_PAGE.replace(b'"note":[1]', b'"data":{}'), False, _PAGE_LINK, False),
    (_JSON_PAGE.replace(b'"nextCursor":"c1"', b'"nextCursor":""'), False, _PAGE_LINK, False),
    (_JSON_PAGE.replace(b'"nextCursor":"c1"', b'"next":"c1"'), False, _PAGE_LINK, False),
    (_JSON_PAGE.replace(b'"count":2', b'"count":2,"extra":{"k":[1,{"deep":"\\u00e9"}]}'),
     False, _PAGE_LINK, True),
    (_JSON_PAGE.replace(b'"revisionIdentifier":"12"', b'"revisionIdentifier":"012"'),
     False, _PAGE_LINK, False),
])
def test_outline_pages_end_as_whole_pages(page, json_ld, link, accepted):
    outcome = _expect_same_page(page, json_ld, link)
    assert (outcome[0] == "value") == accepted, outcome


def _expect_same_when_mutated(seeds, seed, record=False):
    import random

    rng = random.Random(seed)
    alphabet = b'{}[]",:\\u0123456789.eE+-tfn@ \xc3\xa9\x80\xff'
    for document, json_ld in seeds:
        for data in _mutations(document, rng, 1500, alphabet):
            _expect_same_page(data, json_ld, record=record)


def test_outline_pages_match_whole_pages_when_mutated():
    _expect_same_when_mutated(((_JSON_PAGE, False), (_JSON_LD_PAGE, True)), 32)


def test_outline_pages_keep_the_recursion_limit():
    lines = in_child(AT_THE_LIMIT + f"""
page, link = {_JSON_PAGE!r}, {_PAGE_LINK!r}
with_data = lambda data: page.replace(b'"n":-7', b'"n":-7,"x":' + data)
for outline in (False, True):
    read = lambda data: probe.read_record_page(data, link, outline=outline)
    print(*at_the_limit(lambda: read(with_data(b"[" * 100 + b"]" * 100)), lambda: read(page)))
    try:
        read(with_data(b"[" * 1_000_000 + b"]" * 1_000_000))
    except Exception as error:
        print(type(error).__name__, error.kind, error.status)
""")
    assert lines == ["recursion value", "BaseTabulonClientError protocol 200"] * 2


# get_record reads one record the same way: straight into Python objects, the record's checks on
# the outline, the whole-record reader for whatever that way does not take.

_JSON_RECORD = ('{"data":' + _RECORD_A + ',' + _META + ',"extra":[1,{"k":"v"}]}').encode()
_JSON_LD_RECORD = ('{"@context":"https://id.tabulon.example/contexts/tabulon-record/v1","data":' +
                   _RECORD_B + ',' + _META + '}').encode()


def _with_record_data(data):
    return _JSON_RECORD.replace(b'"n":-7', b'"n":-7,' + data)


@pytest.mark.parametrize("record, json_ld, link, accepted", [
    (_JSON_RECORD, False, _PAGE_LINK, True),
    (_JSON_LD_RECORD, True, _PAGE_LINK, True),
    (_JSON_LD_RECORD, False, _PAGE_LINK, False),
    (_JSON_RECORD, True, _PAGE_LINK, False),
    (_JSON_RECORD, False, "</v1/schemas/person>", False),
    (_JSON_PAGE, False, _PAGE_LINK, False),  # a page where one record is expected
    (_with_record_data(b'"@context":1'), False, _PAGE_LINK, False),
    (_with_record_data(b'"deep":[{"@context":1}]'), False, _PAGE_LINK, False),
    (_with_record_data(b'"meta":1'), False, _PAGE_LINK, False),
    (_with_record_data(b'"deep":{"meta":1}'), False, _PAGE_LINK, True),
    (_with_record_data(b'"n":1'), False, _PAGE_LINK, False),
    (_with_record_data(b'"x":1e400'), False, _PAGE_LINK, False),
    (_with_record_data(b'"x":1e0000000001'), False, _PAGE_LINK, True),
    (_with_record_data(b'"x":tru'), False, "</v1/schemas/person>", False),
    (_JSON_RECORD.replace(b'"data":', b'"items":[],"data":'), False, _PAGE_LINK, False),
    (_JSON_RECORD.replace(b'"extra"', b'"nextCursor"'), False, _PAGE_LINK, False),
    (_JSON_RECORD.replace(b'"revisionIdentifier":"3"', b'"revisionIdentifier":"+3"'),
     False, _PAGE_LINK, False),
    (_JSON_RECORD.replace(b'0123456789ab', b'0123456789AB'), False, _PAGE_LINK, False),
    # The record's lifecycle section, read on the outline too.
    (_JSON_RECORD.replace(b'"revisionIdentifier":"3",', b'"revisionIdentifier":"3","request":7,'),
     False, _PAGE_LINK, False),
    (b'[' + _JSON_RECORD + b']', False, _PAGE_LINK, False),
])
def test_outline_records_end_as_whole_records(record, json_ld, link, accepted):
    outcome = _expect_same_page(record, json_ld, link, record=True)
    assert (outcome[0] == "value") == accepted, outcome


def test_outline_records_match_whole_records_when_mutated():
    _expect_same_when_mutated(((_JSON_RECORD, False), (_JSON_LD_RECORD, True)), 41, record=True)
