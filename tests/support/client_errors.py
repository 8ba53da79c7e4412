"""Assertions on BaseTabulonClientError for the engine client's tests."""

import pytest

import tabulon_vorn_client as vorn

# The exception's attributes, in the order they are set.
ATTRIBUTES = [
    "kind", "code", "plan_refusal", "refusal_code", "reason_code", "field_path",
    "status", "trace_id", "transport_kind", "token_kind", "outcome_unknown",
]
REQUEST = "the Base Tabulon Engine request is invalid: "


def expect_error(call, *, message=None, **expected):
    """`call` must raise BaseTabulonClientError with these attributes (others None); a callable
    `trace_id` is called after the call, for the trace id of the answer it caused."""
    with pytest.raises(vorn.BaseTabulonClientError) as caught:
        call()
    error = caught.value
    if message is not None:
        assert error.args == (message,)
    outcome_unknown = expected.pop("outcome_unknown", False)
    assert error.outcome_unknown is outcome_unknown
    if callable(expected.get("trace_id")):
        expected["trace_id"] = expected["trace_id"]()
    for name in ATTRIBUTES[:-1]:
        assert getattr(error, name) == expected.get(name), name
    return error


def expect_invalid(call, message):
    return expect_error(call, message=message, kind="invalid-request")
