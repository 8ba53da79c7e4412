"""The JSON Schema validator against Python's `jsonschema` (Draft202012Validator).

Hypothesis generates schemas over the keywords both treat the same way, and values to check
against them; both validators must agree on whether each schema compiles and on whether each
value is valid. Left out on purpose: formats (an annotation in both by default), remote
references, floating-point `multipleOf` (Python divides in binary floating point; ours is
exact), and pattern features where Python's `re` and ECMAScript differ (\\d, \\w and \\s are
Unicode in Python, "$" matches before a final newline there).
"""

import json

import jsonschema
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import _tabulon_jsonschema_probe as probe

NAMES = ["a", "b", "ab", "é", "a/b", "~"]
PATTERNS = ["^a", "b$", "^[ab]*$", "a|é", "^.$", "^(ab)+$", "[^a]", "😀", "^.{2,3}$"]
TYPES = ["null", "boolean", "object", "array", "number", "string", "integer"]

# Exact in binary and in decimal, so that no rounding question arises between the two.
numbers = st.one_of(
    st.integers(min_value=-(2**63), max_value=2**64 - 1),
    st.integers(min_value=-40, max_value=40),
    st.integers(min_value=-40, max_value=40).map(lambda k: k / 4),
)
small_counts = st.integers(min_value=0, max_value=4)
texts = st.text(alphabet="abé😀~/", max_size=4)

values = st.recursive(
    st.one_of(st.none(), st.booleans(), numbers, texts),
    lambda children: st.one_of(
        st.lists(children, max_size=4),
        st.dictionaries(st.sampled_from(NAMES), children, max_size=4),
    ),
    max_leaves=12,
)


def leaf_keywords():
    return st.one_of(
        st.builds(lambda t: {"type": t}, st.sampled_from(TYPES)),
        st.builds(lambda ts: {"type": ts}, st.lists(st.sampled_from(TYPES), min_size=1, max_size=3, unique=True)),
        st.builds(lambda v: {"const": v}, values),
        st.builds(lambda vs: {"enum": vs}, st.lists(values, min_size=1, max_size=3)),
        st.builds(lambda k, n: {k: n},
                  st.sampled_from(["minimum", "maximum", "exclusiveMinimum", "exclusiveMaximum"]), numbers),
        st.builds(lambda n: {"multipleOf": n}, st.integers(min_value=1, max_value=7)),
        st.builds(lambda k, n: {k: n},
                  st.sampled_from(["minLength", "maxLength", "minItems", "maxItems",
                                   "minProperties", "maxProperties"]), small_counts),
        st.builds(lambda p: {"pattern": p}, st.sampled_from(PATTERNS)),
        st.builds(lambda u: {"uniqueItems": u}, st.booleans()),
        st.builds(lambda r: {"required": r}, st.lists(st.sampled_from(NAMES), max_size=3, unique=True)),
        st.builds(lambda d: {"dependentRequired": d},
                  st.dictionaries(st.sampled_from(NAMES),
                                  st.lists(st.sampled_from(NAMES), max_size=2, unique=True), max_size=2)),
    )


def applicators(children):
    subschemas = st.lists(children, min_size=1, max_size=3)
    named = st.dictionaries(st.sampled_from(NAMES), children, max_size=3)
    return st.one_of(
        st.builds(lambda s: {"allOf": s}, subschemas),
        st.builds(lambda s: {"anyOf": s}, subschemas),
        st.builds(lambda s: {"oneOf": s}, subschemas),
        st.builds(lambda s: {"not": s}, children),
        st.builds(lambda i, t, e: {"if": i, "then": t, "else": e}, children, children, children),
        st.builds(lambda p: {"properties": p}, named),
        st.builds(lambda p: {"patternProperties": p},
                  st.dictionaries(st.sampled_from(PATTERNS), children, max_size=2)),
        st.builds(lambda p, a: {"properties": p, "additionalProperties": a}, named, children),
        st.builds(lambda s: {"propertyNames": s}, children),
        st.builds(lambda s: {"dependentSchemas": s}, named),
        st.builds(lambda s: {"items": s}, children),
        st.builds(lambda p, s: {"prefixItems": p, "items": s}, subschemas, children),
        st.builds(lambda s, lo, hi: {"contains": s, "minContains": lo, "maxContains": hi},
                  children, small_counts, small_counts),
        st.builds(lambda s: {"contains": s}, children),
        st.builds(lambda s, u: {"allOf": s, "unevaluatedProperties": u}, subschemas, children),
        st.builds(lambda s, u: {"anyOf": s, "unevaluatedItems": u}, subschemas, children),
        st.builds(lambda p, u: {"prefixItems": p, "unevaluatedItems": u}, subschemas, children),
        st.builds(lambda s: {"allOf": [s, {"$ref": "#/$defs/d"}]}, children),
    )


def merged(parts):
    out = {}
    for p in parts:
        out.update(p)
    return out


inner_schemas = st.recursive(
    st.one_of(st.booleans(), st.lists(leaf_keywords(), min_size=1, max_size=3).map(merged)),
    lambda children: st.lists(st.one_of(applicators(children), leaf_keywords()), min_size=1, max_size=3).map(merged),
    max_leaves=8,
)
# Every schema has one definition at its root for the references inside to use.
schemas = st.builds(
    lambda d, s: {"$defs": {"d": d}, "allOf": [s]},
    st.lists(leaf_keywords(), min_size=1, max_size=2).map(merged),
    inner_schemas,
)


def ours(schema, instance):
    """None when valid, the failure tuple otherwise; raises ValueError when not compiled."""
    return probe.check(json.dumps(schema), json.dumps(instance))


def resolve_pointer(instance, pointer):
    if pointer == "":
        return instance
    for token in pointer[1:].split("/"):
        token = token.replace("~1", "/").replace("~0", "~")
        instance = instance[int(token)] if isinstance(instance, list) else instance[token]
    return instance


@settings(max_examples=400, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(schema=schemas, instances=st.lists(values, min_size=1, max_size=4))
def test_agrees_with_python_jsonschema(schema, instances):
    try:
        jsonschema.Draft202012Validator.check_schema(schema)
        python_compiles = True
    except jsonschema.SchemaError:
        python_compiles = False
    try:
        ours(schema, None)
        we_compile = True
    except ValueError:
        we_compile = False
    assert we_compile == python_compiles, schema
    if not python_compiles:
        return
    validator = jsonschema.Draft202012Validator(schema)
    for instance in instances:
        failure = ours(schema, instance)
        assert (failure is None) == validator.is_valid(instance), (schema, instance, failure)
        if failure is not None:
            resolve_pointer(instance, failure[1])  # the location exists in the value


@pytest.mark.parametrize(
    "schema, instance, valid",
    [
        # Integers beyond 2^53 and 64-bit bounds compare exactly in both.
        ({"maximum": 9007199254740992}, 9007199254740993, False),
        ({"const": 18446744073709551615}, 18446744073709551615, True),
        ({"multipleOf": 3}, 18446744073709551615, True),
        ({"type": "integer"}, 1.0, True),
        ({"uniqueItems": True}, [1, 1.0], False),
        ({"uniqueItems": True}, [0, False, [], {}], True),
    ],
)
def test_agrees_on_exact_numbers(schema, instance, valid):
    assert (ours(schema, instance) is None) is valid
    assert jsonschema.Draft202012Validator(schema).is_valid(instance) is valid
