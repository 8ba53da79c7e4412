"""BaseTabulonClient: construction, the probes and service documents, and failures as
BaseTabulonClientError, against the fake engine."""

import json
import math
import os
import socket
import subprocess
import sys
import threading
import time

import pytest

import tabulon_vorn_client as vorn
from support import fake_engine as fe

ATTRIBUTES = [
    "kind", "code", "plan_refusal", "refusal_code", "reason_code", "field_path",
    "status", "trace_id", "transport_kind", "token_kind", "outcome_unknown",
]
NEW = "BaseTabulonClient.__new__()"
CONFIGURED = "the Base Tabulon Engine client cannot be used as configured: "
BEARER_UNUSABLE = "the bearer credential is not usable: "
LENGTH = "a bearer credential must be non-empty and within the accepted length"
VISIBLE = "a bearer credential must contain only visible ASCII characters"
SHAPE = ("authorization must be null or a mapping containing exactly static, private_key_jwt, "
         "or exchange")
MEMBER = "authorization must contain exactly static, private_key_jwt, or exchange"
RETRIES = "max_mutation_retries must be a whole number from 0 to 2"
PKJ = 'authorization["private_key_jwt"]'
HTTPS = "https://engine.example/"


def attributes(error):
    return {name: getattr(error, name) for name in ATTRIBUTES}


# Stands for the trace id of the engine's last answer in the expected attributes.
TRACE = object()


def expect_client_error(call, engine=None, **expected):
    """Runs `call`, which must raise BaseTabulonClientError; checks the message (if given) and
    the attributes given, and that every other optional attribute is None. A trace_id of TRACE
    must be the trace id of `engine`'s last answer."""
    with pytest.raises(vorn.BaseTabulonClientError) as caught:
        call()
    error = caught.value
    assert list(vars(error)) == ATTRIBUTES
    if expected.get("trace_id") is TRACE:
        expected["trace_id"] = engine.exchanges[-1].trace_id
        assert expected["trace_id"] is not None
    message = expected.pop("message", None)
    if message is not None:
        assert error.args == (message,)
    outcome_unknown = expected.pop("outcome_unknown", False)
    assert error.outcome_unknown is outcome_unknown
    for name in ATTRIBUTES[:-1]:
        assert getattr(error, name) == expected.get(name), name
    return error


def run_python(script, *args):
    """Runs `script` in a fresh interpreter that imports the modules under test."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    return subprocess.run([sys.executable, "-c", script, *args], capture_output=True,
                          text=True, timeout=60, env=env)


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def pkj(**members):
    """A private_key_jwt mapping with every required member, changed by `members` (a value of
    ... drops the member)."""
    settings = {
        "token_endpoint": "https://login.example/oauth2/token",
        "client_id": "records-sync",
        "client_key": {"kty": "OKP", "crv": "Ed25519", "kid": "k1",  # RFC 8037's example key
                       "d": "nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A",
                       "x": "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo"},
    }
    settings.update(members)
    return {"private_key_jwt": {k: v for k, v in settings.items() if v is not ...}}


# ---- Construction ------------------------------------------------------------------------


def test_construction_with_defaults_and_every_option(test_certs):
    client = vorn.BaseTabulonClient(HTTPS)
    assert type(client) is vorn.BaseTabulonClient
    client = vorn.BaseTabulonClient(
        "http://127.0.0.1:1/engine/", {"static": "t" * 8192}, 2.5, 1, "records-sync/1.0",
        (1 << 64) - 1, test_certs.ca_pem, 0)
    assert type(client) is vorn.BaseTabulonClient
    # None is the same as leaving an option out; keywords work for every parameter.
    vorn.BaseTabulonClient(base_url=HTTPS, authorization=None, request_timeout_seconds=None,
                           connect_timeout_seconds=None, user_agent=None,
                           max_response_bytes=None, trusted_root_certificates=None,
                           max_mutation_retries=None)


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


@pytest.mark.parametrize("kwargs", [
    {"request_timeout_seconds": True},  # anything the interpreter reads as a float
    {"request_timeout_seconds": Index(3)},
    {"request_timeout_seconds": 1e15},  # longer than a duration holds: the longest one
    {"max_response_bytes": Index(1)},
    {"max_mutation_retries": Index(2)},
    {"max_mutation_retries": 1},
    {"trusted_root_certificates": None},
    {"authorization": {"static": "!~" * 10}},
], ids=str)
def test_accepted_option_forms(kwargs):
    vorn.BaseTabulonClient(HTTPS, **kwargs)


@pytest.mark.parametrize("args, kwargs, error, message, parameter", [
    ((), {}, TypeError, f"{NEW} missing 1 required positional argument: 'base_url'", None),
    ((HTTPS,) + (None,) * 8, {}, TypeError,
     f"{NEW} takes from 1 to 8 positional arguments but 9 were given", None),
    ((HTTPS,), {"timeout": 1}, TypeError, f"{NEW} got an unexpected keyword argument 'timeout'",
     None),
    ((HTTPS,), {"base_url": HTTPS}, TypeError, f"{NEW} got multiple values for argument 'base_url'",
     None),
    ((5,), {}, TypeError, "'int' object is not an instance of 'str'", "base_url"),
    ((None,), {}, TypeError, "'None' is not an instance of 'str'", "base_url"),
    ((HTTPS,), {"request_timeout_seconds": "5"}, TypeError, None, "request_timeout_seconds"),
    ((HTTPS,), {"connect_timeout_seconds": [1]}, TypeError, None, "connect_timeout_seconds"),
    ((HTTPS,), {"request_timeout_seconds": 10 ** 400}, OverflowError, None,
     "request_timeout_seconds"),
    ((HTTPS,), {"user_agent": b"agent"}, TypeError, "'bytes' object is not an instance of 'str'",
     "user_agent"),
    ((HTTPS,), {"max_response_bytes": -1}, OverflowError, None, "max_response_bytes"),
    ((HTTPS,), {"max_response_bytes": 1 << 64}, OverflowError, None, "max_response_bytes"),
    ((HTTPS,), {"max_response_bytes": 1.0}, TypeError, None, "max_response_bytes"),
    ((HTTPS,), {"trusted_root_certificates": "-----BEGIN"}, TypeError, None,
     "trusted_root_certificates"),
    ((HTTPS,), {"trusted_root_certificates": [45, 300]}, OverflowError, None,
     "trusted_root_certificates"),
    ((HTTPS,), {"trusted_root_certificates": {1, 2}}, TypeError,
     "'set' object is not an instance of 'Sequence'", "trusted_root_certificates"),
], ids=lambda v: repr(v)[:40])
def test_binding_and_extraction_errors(args, kwargs, error, message, parameter):
    with pytest.raises(error) as caught:
        vorn.BaseTabulonClient(*args, **kwargs)
    assert not isinstance(caught.value, vorn.BaseTabulonClientError)
    if message is not None:
        assert str(caught.value) == message
    notes = getattr(caught.value, "__notes__", [])
    assert notes == ([f"while processing '{parameter}'"] if parameter else [])


CONFIGURATION_REFUSALS = [
    # base URL
    ({"base_url": "not a url"}, "base_url must be a valid URL"),
    ({"base_url": ""}, "base_url must be a valid URL"),
    ({"base_url": "/relative/path"}, "base_url must be a valid URL"),
    ({"base_url": "http://engine.example/"}, CONFIGURED + "the service base URL must be an HTTPS "
     "URL, or loopback HTTP, with no credentials, query, or fragment"),
    ({"base_url": "https://user:pw@engine.example/"}, CONFIGURED + "the service base URL must be "
     "an HTTPS URL, or loopback HTTP, with no credentials, query, or fragment"),
    ({"base_url": "https://engine.example/?a=1"}, CONFIGURED + "the service base URL must be an "
     "HTTPS URL, or loopback HTTP, with no credentials, query, or fragment"),
    # timeouts
    ({"request_timeout_seconds": 0}, CONFIGURED + "request and connection timeouts must be "
     "greater than zero"),
    ({"connect_timeout_seconds": 0.0}, CONFIGURED + "request and connection timeouts must be "
     "greater than zero"),
    # below half a nanosecond: zero, refused with the settings rather than as a number
    ({"connect_timeout_seconds": 1e-12}, CONFIGURED + "request and connection timeouts must be "
     "greater than zero"),
    ({"request_timeout_seconds": -1}, "request_timeout_seconds must be a finite non-negative "
     "number of seconds"),
    ({"request_timeout_seconds": math.nan}, "request_timeout_seconds must be a finite "
     "non-negative number of seconds"),
    ({"request_timeout_seconds": math.inf}, "request_timeout_seconds must be a finite "
     "non-negative number of seconds"),
    ({"request_timeout_seconds": 2.0 ** 64}, "request_timeout_seconds must be a finite "
     "non-negative number of seconds"),
    ({"connect_timeout_seconds": -math.inf}, "connect_timeout_seconds must be a finite "
     "non-negative number of seconds"),
    # response bound, user agent, roots
    ({"max_response_bytes": 0}, CONFIGURED + "the response body bound must be greater than zero"),
    ({"trusted_root_certificates": b"not a certificate"}, None),
    ({"trusted_root_certificates": b""}, None),
    ({"user_agent": "agent\r\nx-injected: 1"}, None),
    # mutation retries
    ({"max_mutation_retries": True}, RETRIES),
    ({"max_mutation_retries": False}, RETRIES),
    ({"max_mutation_retries": 1.0}, RETRIES),
    ({"max_mutation_retries": "1"}, RETRIES),
    ({"max_mutation_retries": 256}, RETRIES),
    ({"max_mutation_retries": -1}, RETRIES),
    ({"max_mutation_retries": 1 << 80}, RETRIES),
    ({"max_mutation_retries": 3}, CONFIGURED + "the mutation retry count exceeds the accepted "
     "bound"),
    ({"max_mutation_retries": 255}, CONFIGURED + "the mutation retry count exceeds the accepted "
     "bound"),
    # authorization: shape
    ({"authorization": {}}, SHAPE),
    ({"authorization": {"static": "a", "exchange": {}}}, SHAPE),
    ({"authorization": "token"}, SHAPE),
    ({"authorization": ["static", "token"]}, SHAPE),
    ({"authorization": 5}, SHAPE),
    ({"authorization": False}, SHAPE),
    ({"authorization": {"bearer": "token"}}, MEMBER),
    ({"authorization": {"Static": "token"}}, MEMBER),
    ({"authorization": {"static": 5}}, 'authorization["static"] must be a string'),
    ({"authorization": {"static": None}}, 'authorization["static"] must be a string'),
    # authorization: conversion
    ({"authorization": {1: "token"}}, "a mapping key must be a string"),
    ({"authorization": {"static": b"token"}}, "a value of this Python type cannot be converted"),
    ({"authorization": {"exchange": {"key": b"pem"}}},
     "a value of this Python type cannot be converted"),
    ({"authorization": {"static": "tok\ud800"}}, "a string value must be valid Unicode"),
    ({"authorization": {"static": "a", "x": {1, 2}}},
     "a value of this Python type cannot be converted"),
    # private_key_jwt: argument reading
    ({"authorization": {"private_key_jwt": []}}, "private_key_jwt must be a mapping"),
    ({"authorization": {"private_key_jwt": 7}}, "private_key_jwt must be a mapping"),
    ({"authorization": {"private_key_jwt": {1: "x"}}}, "a mapping key must be a string"),
    ({"authorization": {"private_key_jwt": {"\ud800": "x"}}},
     "a mapping key must be valid Unicode"),
    ({"authorization": pkj(trusted_root_certificates="pem")},
     PKJ + '["trusted_root_certificates"] must be bytes'),
    ({"authorization": pkj(trusted_root_certificates=bytearray(b"pem"))},
     PKJ + '["trusted_root_certificates"] must be bytes'),
    ({"authorization": pkj(trusted_root_certificates=b"x" * 1_048_577)},
     "private-key JWT trusted roots exceed the accepted byte bound"),
    ({"authorization": pkj(client_key={"d": b"raw"})},
     "a value of this Python type cannot be converted"),
    # private_key_jwt: settings, in their order
    ({"authorization": pkj(extra=1)}, PKJ + " carries an unsupported field"),
    ({"authorization": pkj(token_endpoint=..., client_id=5, extra=1)},
     PKJ + " carries an unsupported field"),
    ({"authorization": pkj(token_endpoint=...)}, PKJ + '["token_endpoint"] must be a string'),
    ({"authorization": pkj(token_endpoint=None)}, PKJ + '["token_endpoint"] must be a string'),
    ({"authorization": pkj(token_endpoint="not a url", client_id=...)},
     "the private-key JWT token endpoint is invalid"),
    ({"authorization": pkj(client_id=5, client_key=...)}, PKJ + '["client_id"] must be a string'),
    ({"authorization": pkj(client_key=..., audience=5)},
     "the private-key JWT client key is required"),
    ({"authorization": pkj(client_key="jwk", audience=5)},
     "the private-key JWT client key is invalid"),
    ({"authorization": pkj(audience=5, resource=5)}, PKJ + '["audience"] must be a string'),
    ({"authorization": pkj(resource=[], scopes=5)}, PKJ + '["resource"] must be a string'),
    ({"authorization": pkj(scopes="read")}, PKJ + '["scopes"] must be a list of strings'),
    ({"authorization": pkj(scopes=["read", 1])}, PKJ + '["scopes"] must contain only strings'),
    ({"authorization": pkj(assertion_lifetime_seconds=1.5)},
     PKJ + '["assertion_lifetime_seconds"] must be a 64-bit integer'),
    ({"authorization": pkj(assertion_lifetime_seconds=1 << 63)},
     PKJ + '["assertion_lifetime_seconds"] must be a 64-bit integer'),
    ({"authorization": pkj(refresh_margin_seconds="30")},
     PKJ + '["refresh_margin_seconds"] must be a 64-bit integer'),
    ({"authorization": pkj(request_timeout_seconds=True)},
     PKJ + '["request_timeout_seconds"] must be a number'),
    ({"authorization": pkj(request_timeout_seconds=-1)},
     "private-key JWT request timeout must be a finite non-negative number of seconds"),
    ({"authorization": pkj(connect_timeout_seconds="10")},
     PKJ + '["connect_timeout_seconds"] must be a number'),
    ({"authorization": pkj(connect_timeout_seconds=2.0 ** 64)},
     "private-key JWT connect timeout must be a finite non-negative number of seconds"),
    ({"authorization": pkj(user_agent=1)}, PKJ + '["user_agent"] must be a string'),
    ({"authorization": pkj(client_key={"kty": "EC", "crv": "P-256", "kid": "k1",
                                       "alg": "ES256", "x": "x", "y": "y", "d": "d"})},
     "the private-key JWT client key is invalid"),
]


@pytest.mark.parametrize("kwargs, message", CONFIGURATION_REFUSALS, ids=lambda v: repr(v)[:60])
def test_configuration_refusals(kwargs, message):
    kwargs = dict(kwargs)
    base_url = kwargs.pop("base_url", HTTPS)
    error = expect_client_error(lambda: vorn.BaseTabulonClient(base_url, **kwargs),
                                kind="configuration", message=message)
    if message is None:  # the HTTP client builder's own sentence
        assert str(error).startswith(CONFIGURED)


@pytest.mark.parametrize("credential, message", [
    ("", LENGTH),
    ("t" * 8193, LENGTH),
    ("tok en", VISIBLE),
    ("tok\ten", VISIBLE),
    ("tok\u00e9n", VISIBLE),
    ("tok\x7fen", VISIBLE),
], ids=["empty", "8193 bytes", "space", "tab", "non-ASCII", "DEL"])
def test_static_credential_refusals_are_token_errors(credential, message):
    expect_client_error(
        lambda: vorn.BaseTabulonClient(HTTPS, authorization={"static": credential}),
        kind="token", token_kind="invalid-credential", message=BEARER_UNUSABLE + message)


@pytest.mark.parametrize("args, kwargs, expected", [
    # An extraction error of base_url comes before any problem with the authorization.
    ((5,), {"authorization": {"private_key_jwt": 5}}, TypeError),
    # A malformed authorization comes before an unparseable base URL ...
    (("not a url",), {"authorization": {"private_key_jwt": 5}},
     "private_key_jwt must be a mapping"),
    (("not a url",), {"authorization": {"static": b"x"}},
     "a value of this Python type cannot be converted"),
    # ... which comes before an authorization of the wrong shape,
    (("not a url",), {"authorization": {}}, "base_url must be a valid URL"),
    # the shape before the timeouts, the timeouts in order, then the retry bound,
    ((HTTPS,), {"authorization": {}, "request_timeout_seconds": -1}, SHAPE),
    ((HTTPS,), {"authorization": {"static": ""}, "request_timeout_seconds": -1},
     BEARER_UNUSABLE + LENGTH),
    ((HTTPS,), {"authorization": pkj(), "request_timeout_seconds": -1},
     "request_timeout_seconds must be a finite non-negative number of seconds"),
    ((HTTPS,), {"request_timeout_seconds": -1, "connect_timeout_seconds": -1},
     "request_timeout_seconds must be a finite non-negative number of seconds"),
    ((HTTPS,), {"connect_timeout_seconds": -1, "max_mutation_retries": True},
     "connect_timeout_seconds must be a finite non-negative number of seconds"),
    # and only then the checks of the settings as a whole.
    (("http://engine.example/",), {"max_mutation_retries": True}, RETRIES),
    (("http://engine.example/",), {"max_mutation_retries": 3, "max_response_bytes": 0},
     CONFIGURED + "the service base URL must be an HTTPS URL, or loopback HTTP, with no "
     "credentials, query, or fragment"),
    ((HTTPS,), {"request_timeout_seconds": 0, "max_response_bytes": 0},
     CONFIGURED + "request and connection timeouts must be greater than zero"),
], ids=lambda v: repr(v)[:50])
def test_order_of_construction_checks(args, kwargs, expected):
    if isinstance(expected, type):
        with pytest.raises(expected):
            vorn.BaseTabulonClient(*args, **kwargs)
        return
    with pytest.raises(vorn.BaseTabulonClientError) as caught:
        vorn.BaseTabulonClient(*args, **kwargs)
    assert caught.value.args == (expected,)


def test_authorization_lookup_failure_is_a_configuration_error():
    class Key(str):
        """A key equal to "private_key_jwt" by hash whose comparison fails."""
        def __hash__(self):
            return hash("private_key_jwt")

        def __eq__(self, other):
            raise RuntimeError("no comparison")

    expect_client_error(
        lambda: vorn.BaseTabulonClient(HTTPS, authorization={Key("other"): {}}),
        kind="configuration", message="authorization could not be read")


def test_messages_never_echo_the_caller_values():
    secret = "s3cr3t-value-that-must-not-leak"
    attempts = [
        {"authorization": {"static": secret + " "}},
        {"authorization": {secret: secret}},
        {"authorization": pkj(client_key=secret, token_endpoint="https://" + secret)},
        {"authorization": pkj(**{secret: 1})},
        {"user_agent": secret + "\n"},
        # No UTF-8 form: the encoder's error, which would hold the whole text, is not kept.
        {"authorization": {"static": secret + "\ud800"}},
        {"authorization": pkj(client_key={"d": secret + "\ud800"})},
    ]
    for kwargs in attempts:
        with pytest.raises(vorn.BaseTabulonClientError) as caught:
            vorn.BaseTabulonClient(HTTPS, **kwargs)
        assert secret not in repr(caught.value.args)
        assert all(secret not in str(v) for v in attributes(caught.value).values())
        assert caught.value.__context__ is None and caught.value.__cause__ is None
    with pytest.raises(vorn.BaseTabulonClientError) as caught:
        vorn.BaseTabulonClient("https://" + secret + ".example/?" + secret)
    assert secret not in str(caught.value)


def test_keyword_values_outlive_callbacks_that_empty_the_keywords():
    # A conversion callback empties the keyword dictionary before the last value is read;
    # the constructor still holds that value.
    script = """
import gc
import tabulon_vorn_client as vorn
events = []
class Retries:
    def __index__(self):
        events.append("index")
        return 1
    def __del__(self):
        events.append("freed")
class EmptiesKeywords:
    def __float__(self):
        for referrer in gc.get_referrers(self):
            if isinstance(referrer, dict) and "max_mutation_retries" in referrer:
                referrer.clear()
                events.append("emptied")
        return 1.0
vorn.BaseTabulonClient("https://engine.example/", **{
    "request_timeout_seconds": EmptiesKeywords(), "max_mutation_retries": Retries()})
print(events)
"""
    run = run_python(script)
    assert run.returncode == 0, run.stderr
    assert run.stdout == "['emptied', 'index', 'freed']\n"


def test_client_error_attribute_failure_is_an_internal_fault_with_its_cause():
    vorn.BaseTabulonClientError.status = property(lambda error: 1)
    try:
        with pytest.raises(BaseException) as caught:
            vorn.BaseTabulonClient("not a url")
    finally:
        del vorn.BaseTabulonClientError.status
    fault = caught.value
    assert type(fault).__name__ == "InternalFault"
    assert type(fault).__module__ == "tabulon_vorn_client"
    assert fault.args == ("fresh exception accepts attributes",)
    assert isinstance(fault.__cause__, AttributeError)
    assert fault.__context__ is fault.__cause__
    assert "InternalFault" not in vorn.__all__


# ---- Probes and documents ----------------------------------------------------------------


@pytest.fixture
def client(fake_engine):
    return vorn.BaseTabulonClient(fake_engine.base_url, authorization={"static": "tok-1"},
                                  request_timeout_seconds=5)


def test_ready_and_health(fake_engine, client):
    ready = client.ready()
    assert list(ready) == ["kind", "value", "trace_id", "etag", "location"]
    assert ready == {"kind": "complete", "value": {"status": "ready"},
                     "trace_id": fake_engine.last_trace_id, "etag": None, "location": None}
    health = client.health()
    assert health["value"] == {"status": "alive"}
    assert health["trace_id"] == fake_engine.last_trace_id != ready["trace_id"]
    [first, second] = fake_engine.requests
    assert (first.method, first.target, second.target) == ("GET", "/ready", "/health")
    # The probes never send the bearer credential.
    assert first.header("authorization") is None and second.header("authorization") is None
    assert first.header("accept") == "application/json"


def test_probes_accept_the_one_element_array_form(fake_engine, client):
    fake_engine.misbehave("ready", body=["ready"])
    assert client.ready()["value"] == {"status": "ready"}


@pytest.mark.parametrize("method, document", [
    ("ready", {"status": "starting"}),
    ("ready", {"status": "ready", "uptime": 5}),
    ("ready", []),
    ("ready", ["ready", "ready"]),
    ("ready", [1]),
    ("health", {"status": "ready"}),
    ("health", '{"status":"alive","status":"alive"}'),
    ("health", '{"status":"alive"} trailing'),
])
def test_probe_body_refusals(fake_engine, client, method, document):
    fake_engine.misbehave(None, body=document)
    expect_client_error(getattr(client, method), fake_engine, kind="protocol", code="body",
                        status=200, trace_id=TRACE, outcome_unknown=True,
                        message="the Base Tabulon Engine response did not satisfy its wire "
                                "contract: status 200, response body did not match the "
                                "expected shape")


def document_result(fake_engine, result, body):
    assert list(result) == ["kind", "body", "media_type", "repr_digest", "trace_id", "etag"]
    assert result == {"kind": "complete", "body": body, "media_type": "application/json",
                      "repr_digest": None, "trace_id": fake_engine.last_trace_id, "etag": None}


def test_documents(fake_engine, client):
    # Whatever body meets the answer checks is handed over byte for byte, JSON or not.
    openapi_bytes = b'{"openapi":"3.1.0",  "info":{"title":"x"}}\n'
    fake_engine.set_openapi(openapi_bytes)
    document_result(fake_engine, client.openapi(), openapi_bytes)
    document_result(fake_engine, client.openapi(None), openapi_bytes)
    document_result(fake_engine, client.openapi(access_profile="ops.reader"), openapi_bytes)

    schema = client.entity_schema("person")
    document_result(fake_engine, schema, schema["body"])
    assert json.loads(schema["body"]) == fe.person_schema()
    document_result(fake_engine, client.entity_schema("person", "ops"), schema["body"])

    fake_engine.set_contract(b"not a contract at all")
    document_result(fake_engine, client.tabulon_metadata(), b"not a contract at all")
    fake_engine.set_contract({}, access_profile="_audit")
    document_result(fake_engine, client.tabulon_metadata(access_profile="_audit"), b"{}")

    targets = [(r.method, r.target, r.header("authorization")) for r in fake_engine.requests]
    assert targets == [
        ("GET", "/openapi.json", "Bearer tok-1"),
        ("GET", "/openapi.json", "Bearer tok-1"),
        ("GET", "/openapi.json?accessProfile=ops.reader", "Bearer tok-1"),
        ("GET", "/v1/schemas/person", "Bearer tok-1"),
        ("GET", "/v1/schemas/person?accessProfile=ops", "Bearer tok-1"),
        ("GET", "/v1/tabulon", "Bearer tok-1"),
        ("GET", "/v1/tabulon?accessProfile=_audit", "Bearer tok-1"),
    ]


def test_user_agent_is_sent(fake_engine):
    client = vorn.BaseTabulonClient(fake_engine.base_url, user_agent="records-sync/1.0 (ops)")
    client.ready()
    client.openapi()
    assert [r.header("user-agent") for r in fake_engine.requests] == [
        "records-sync/1.0 (ops)"] * 2


def test_paths_follow_the_base_path():
    with fe.FakeEngine(base_path="/engine/") as engine:
        for base in (engine.base_url, engine.base_url.rstrip("/")):
            client = vorn.BaseTabulonClient(base)
            client.ready()
            client.openapi()
            client.entity_schema("person")
        assert [r.target for r in engine.requests] == [
            "/engine/ready", "/engine/openapi.json", "/engine/v1/schemas/person"] * 2
        assert all(r.header("authorization") is None for r in engine.requests)


@pytest.mark.parametrize("call", [
    lambda c: c.entity_schema(""),
    lambda c: c.entity_schema("Person"),
    lambda c: c.entity_schema("1person"),
    lambda c: c.entity_schema("_person"),
    lambda c: c.entity_schema("p" * 65),
    lambda c: c.entity_schema("per/son"),
    lambda c: c.entity_schema("", ""),
], ids=["empty", "capital", "digit first", "underscore first", "65 bytes", "slash", "both bad"])
def test_entity_identifier_refusals_send_nothing(fake_engine, client, call):
    expect_client_error(lambda: call(client), kind="invalid-request",
                        message="the Base Tabulon Engine request is invalid: the Base Tabulon "
                                "Engine entity identifier is invalid")
    assert fake_engine.requests == []


@pytest.mark.parametrize("method", ["openapi", "tabulon_metadata", "entity_schema"])
@pytest.mark.parametrize("profile", ["", "Ops", "ops profile", "p" * 129, "-ops"])
def test_access_profile_refusals_send_nothing(fake_engine, client, method, profile):
    args = ("person",) if method == "entity_schema" else ()
    expect_client_error(lambda: getattr(client, method)(*args, access_profile=profile),
                        kind="invalid-request",
                        message="the Base Tabulon Engine request is invalid: the Base Tabulon "
                                "Engine access profile identifier is invalid")
    assert fake_engine.requests == []


def test_longest_identifiers_are_accepted(fake_engine, client):
    entity, profile = "p" * 64, "_" + "a" * 127
    fake_engine.set_schema(entity, {"type": "object"})
    assert client.entity_schema(entity, profile)["body"] == b'{"type":"object"}'
    assert fake_engine.requests[0].target == f"/v1/schemas/{entity}?accessProfile={profile}"


@pytest.mark.parametrize("call, error, message, note", [
    (lambda c: c.openapi(access_profile=5), TypeError,
     "'int' object is not an instance of 'str'", "access_profile"),
    (lambda c: c.tabulon_metadata(b"ops"), TypeError,
     "'bytes' object is not an instance of 'str'", "access_profile"),
    (lambda c: c.entity_schema(None), TypeError, "'None' is not an instance of 'str'",
     "entity_identifier"),
    (lambda c: c.entity_schema("person", 1), TypeError,
     "'int' object is not an instance of 'str'", "access_profile"),
    (lambda c: c.entity_schema(), TypeError,
     "BaseTabulonClient.entity_schema() missing 1 required positional argument: "
     "'entity_identifier'", None),
    (lambda c: c.openapi("a", "b"), TypeError,
     "BaseTabulonClient.openapi() takes from 0 to 1 positional arguments but 2 were given", None),
    (lambda c: c.tabulon_metadata(profile="x"), TypeError,
     "BaseTabulonClient.tabulon_metadata() got an unexpected keyword argument 'profile'", None),
    (lambda c: c.entity_schema("person", entity_identifier="person"), TypeError,
     "BaseTabulonClient.entity_schema() got multiple values for argument 'entity_identifier'",
     None),
    (lambda c: c.ready(1), TypeError, None, None),
], ids=lambda v: repr(v)[:50])
def test_argument_errors_send_nothing(fake_engine, client, call, error, message, note):
    with pytest.raises(error) as caught:
        call(client)
    if message is not None:
        assert str(caught.value) == message
    assert getattr(caught.value, "__notes__", []) == ([f"while processing '{note}'"]
                                                     if note else [])
    assert fake_engine.requests == []


def test_method_signatures():
    cls = vorn.BaseTabulonClient
    names = ["health", "ready", "openapi", "tabulon_metadata", "entity_schema"]
    assert [name for name in vars(cls) if name in names] == names  # the method table's order
    assert cls.ready.__text_signature__ == "($self)"
    assert cls.health.__text_signature__ == "($self)"
    assert cls.openapi.__text_signature__ == "($self, access_profile=None)"
    assert cls.tabulon_metadata.__text_signature__ == "($self, access_profile=None)"
    assert cls.entity_schema.__text_signature__ == "($self, entity_identifier, access_profile=None)"
    for name in names:
        assert not getattr(cls, name).__doc__  # a signature and no prose


# ---- Failures as BaseTabulonClientError ----------------------------------------------------

PROTOCOL = "the Base Tabulon Engine response did not satisfy its wire contract: status "
REFUSED = "Base Tabulon Engine refused or failed the request: status "
FILLERS = [fe.add_header(f"x-filler-{i}", "1") for i in range(64)]


# (label, method, edits of the healthy answer, expected attributes)
ENGINE_FAILURES = [
    ("registered problem", "ready", [fe.not_ready()],
     dict(kind="problem", code="runtime.not_ready", status=503, trace_id=TRACE,
          outcome_unknown=True, message=REFUSED + "503, code runtime.not_ready")),
    ("not found", "entity_schema", [fe.problem("resource.not_found")],
     dict(kind="not-found", code="resource.not_found", status=404, trace_id=TRACE,
          message=REFUSED + "404, code resource.not_found")),
    ("unavailable", "openapi", [fe.problem("service.unavailable")],
     dict(kind="problem", code="service.unavailable", status=503, trace_id=TRACE,
          outcome_unknown=True)),
    ("handler failed is known not to have taken effect", "openapi",
     [fe.problem("action.handler_failed")],
     dict(kind="problem", code="action.handler_failed", status=500, trace_id=TRACE)),
    ("domain violation likewise", "openapi", [fe.problem("statistical_dataset.domain_violation")],
     dict(kind="problem", code="statistical_dataset.domain_violation", status=500,
          trace_id=TRACE)),
    ("conflict", "tabulon_metadata", [fe.problem("mutation.conflict")],
     dict(kind="problem", code="mutation.conflict", status=409, trace_id=TRACE)),
    ("plan refused", "tabulon_metadata", [fe.problem("request.plan_refused", source="disposition")],
     dict(kind="problem", code="request.plan_refused",
          plan_refusal="change_request.planner.disposition", status=400, trace_id=TRACE,
          message=REFUSED + "400, code request.plan_refused")),
    ("refusal code", "openapi", [fe.problem("action.refused",
                                            extra={"refusalCode": "limit.exceeded"})],
     dict(kind="problem", code="action.refused", refusal_code="limit.exceeded", status=422,
          trace_id=TRACE)),
    ("reason code", "openapi", [fe.problem("statistical_dataset.version_withdrawn")],
     dict(kind="problem", code="statistical_dataset.version_withdrawn",
          reason_code="disclosure-risk", status=410, trace_id=TRACE)),
    ("field path", "openapi", [fe.problem("query.invalid", extra={"fieldPath": "$top"})],
     dict(kind="problem", code="query.invalid", field_path="$top", status=400,
          trace_id=TRACE)),
    ("unregistered problem", "health", [fe.problem("rate.limited", status=429)],
     dict(kind="problem", status=429, trace_id=TRACE,
          message=REFUSED + "429, unrecognized problem code")),
    ("unregistered server problem", "health", [fe.problem("gateway.broken", status=502)],
     dict(kind="problem", status=502, trace_id=TRACE, outcome_unknown=True)),
    ("header bounds", "openapi", FILLERS,
     dict(kind="protocol", code="header-bounds", status=200, outcome_unknown=True,
          message=PROTOCOL + "200, response headers exceeded the accepted bounds")),
    ("header bounds on a problem", "openapi", [fe.not_ready()] + FILLERS,
     dict(kind="protocol", code="header-bounds", status=503, outcome_unknown=True)),
    ("no trace context", "ready", [fe.no_traceparent()],
     dict(kind="protocol", code="trace-context", status=200, outcome_unknown=True)),
    ("upper-case trace context", "openapi", [fe.uppercase_traceparent()],
     dict(kind="protocol", code="trace-context", status=200, outcome_unknown=True)),
    ("media type", "entity_schema", [fe.media_type("application/json; charset=utf-8")],
     dict(kind="protocol", code="media-type", status=200, trace_id=TRACE,
          outcome_unknown=True,
          message=PROTOCOL + "200, response media type was not the requested type")),
    ("probe body", "health", [fe.body({"status": "ready"})],
     dict(kind="protocol", code="body", status=200, trace_id=TRACE, outcome_unknown=True)),
    ("problem body", "openapi", [fe.problem_body("<html>oops</html>", status=502)],
     dict(kind="protocol", code="problem", status=502, trace_id=TRACE, outcome_unknown=True)),
    ("entity tag", "tabulon_metadata", [fe.etag()],
     dict(kind="protocol", code="entity-tag", status=200, trace_id=TRACE,
          outcome_unknown=True)),
    ("entity tag on a probe", "ready", [fe.etag()],
     dict(kind="protocol", code="entity-tag", status=200, trace_id=TRACE,
          outcome_unknown=True)),
    ("profile link", "openapi", [fe.add_header("link", "<a>"), fe.add_header("link", "<b>")],
     dict(kind="protocol", code="profile-link", status=200, trace_id=TRACE,
          outcome_unknown=True)),
    ("location", "entity_schema", [fe.location()],
     dict(kind="protocol", code="location", status=200, trace_id=TRACE, outcome_unknown=True)),
    ("cache policy", "ready", [fe.not_ready(), fe.drop_header("cache-control")],
     dict(kind="protocol", code="cache-policy", status=503, trace_id=TRACE,
          outcome_unknown=True)),
]


@pytest.mark.parametrize("label, method, edits, expected", ENGINE_FAILURES,
                         ids=[case[0] for case in ENGINE_FAILURES])
def test_engine_failures(fake_engine, client, label, method, edits, expected):
    fake_engine.misbehave(None, *edits)
    args = ("person",) if method == "entity_schema" else ()
    expect_client_error(lambda: getattr(client, method)(*args), fake_engine, **expected)
    # The client stays usable after any failure.
    fake_engine.reset()
    assert client.ready()["kind"] == "complete"


def test_transport_failures(fake_engine):
    refused = vorn.BaseTabulonClient(f"http://127.0.0.1:{closed_port()}/")
    expect_client_error(refused.ready, kind="transport", transport_kind="connect",
                        message="the Base Tabulon Engine exchange did not complete: "
                                "connection setup failed")

    quick = vorn.BaseTabulonClient(fake_engine.base_url, request_timeout_seconds=0.3)
    fake_engine.misbehave("openapi.json", fe.stall(3000), times=1)
    expect_client_error(quick.openapi, kind="transport", transport_kind="timeout",
                        outcome_unknown=True,
                        message="the Base Tabulon Engine exchange did not complete: "
                                "the configured timeout elapsed")
    fake_engine.misbehave("v1/tabulon", fe.stall_after_headers(3000), times=1)
    expect_client_error(quick.tabulon_metadata, kind="transport", transport_kind="timeout",
                        outcome_unknown=True)

    fake_engine.misbehave("health", fe.close_connection(after_bytes=30), times=1)
    expect_client_error(quick.health, kind="transport", transport_kind="exchange",
                        outcome_unknown=True,
                        message="the Base Tabulon Engine exchange did not complete: "
                                "the exchange failed")

    document = json.dumps(fe.make_openapi_document(), separators=(",", ":")).encode()
    bounded = vorn.BaseTabulonClient(fake_engine.base_url, max_response_bytes=len(document))
    assert bounded.openapi()["body"] == document
    fake_engine.misbehave("openapi.json", fe.padded_body(len(document) + 1))
    expect_client_error(bounded.openapi, kind="transport", transport_kind="response-too-large",
                        outcome_unknown=True,
                        message="the Base Tabulon Engine exchange did not complete: "
                                "the response body exceeded the configured maximum")


def test_default_response_bound(fake_engine):
    client = vorn.BaseTabulonClient(fake_engine.base_url)
    fake_engine.misbehave("openapi.json", fe.padded_body(8_388_608), times=1)
    assert len(client.openapi()["body"]) == 8_388_608
    fake_engine.misbehave("openapi.json", fe.padded_body(8_388_609), times=1)
    expect_client_error(client.openapi, kind="transport", transport_kind="response-too-large",
                        outcome_unknown=True)


def peak_resident_growth(call):
    """How far the process's peak resident size rose while `call` ran, in bytes (Linux)."""
    def peak():
        with open("/proc/self/status") as status:
            return next(int(line.split()[1]) * 1024 for line in status
                        if line.startswith("VmHWM:"))
    with open("/proc/self/clear_refs", "w") as reset:
        reset.write("5")  # the peak starts again from the current size
    before = peak()
    call()
    return peak() - before


def test_a_trailer_flood_is_refused_within_the_head_bounds(fake_engine):
    # 32 MiB of trailer lines after a chunked body: they count against the head's 64 values, so
    # the exchange stops after a few of them, and nothing of them stays with the client.
    client = vorn.BaseTabulonClient(fake_engine.base_url)
    client.openapi()
    fake_engine.misbehave("openapi.json", chunked=True, trailers=[["x-t", "1"]],
                          trailer_repeat=4 << 20, times=1)
    growth = peak_resident_growth(lambda: expect_client_error(
        client.openapi, kind="transport", transport_kind="response-too-large",
        outcome_unknown=True))
    assert growth < 16 << 20
    fake_engine.misbehave("openapi.json", chunked=True, trailers=[["x-t", "1"]] * 8, times=1)
    assert client.openapi()["kind"] == "complete"


def test_a_huge_declared_length_fails_the_exchange_and_the_client_keeps_working(fake_engine):
    # 2^46 bytes announced, a few kilobytes sent, against the largest bound.
    client = vorn.BaseTabulonClient(fake_engine.base_url, max_response_bytes=2**64 - 1)
    fake_engine.misbehave("openapi.json", fe.padded_body(20_000), content_length=2**46,
                          chunks=[5000, 5000, 5000], chunk_delay_ms=20, close=True, times=1)
    expect_client_error(client.openapi, kind="transport", transport_kind="exchange",
                        outcome_unknown=True)
    for _ in range(2):
        assert client.openapi()["kind"] == "complete"


def test_error_is_raised_fresh_and_carries_only_the_message(fake_engine, client):
    errors = []
    for _ in range(2):
        try:
            client.entity_schema("unknown")
        except vorn.BaseTabulonClientError as error:
            errors.append(error)
    first, second = errors
    assert first is not second
    assert first.args == (str(first),) and len(first.args) == 1
    assert first.trace_id != second.trace_id


# ---- TLS ---------------------------------------------------------------------------------


def test_tls_with_trusted_roots(fake_tls_engine):
    assert fake_tls_engine.base_url.startswith("https://127.0.0.1:")
    client = vorn.BaseTabulonClient(fake_tls_engine.base_url,
                                    trusted_root_certificates=fake_tls_engine.ca_pem)
    assert client.ready()["value"] == {"status": "ready"}
    assert client.entity_schema("person")["trace_id"] == fake_tls_engine.last_trace_id
    # A bytearray and a list of byte values are bytes too.
    for roots in (bytearray(fake_tls_engine.ca_pem), list(fake_tls_engine.ca_pem)):
        vorn.BaseTabulonClient(fake_tls_engine.base_url, trusted_root_certificates=roots).health()
    assert all(r.tls for r in fake_tls_engine.requests)


@pytest.mark.parametrize("roots", ["system", "foreign"])
def test_tls_refused_without_the_engine_root(fake_tls_engine, roots):
    kwargs = {} if roots == "system" else {
        "trusted_root_certificates": fake_tls_engine.foreign_ca_pem}
    client = vorn.BaseTabulonClient(fake_tls_engine.base_url, **kwargs)
    expect_client_error(client.ready, kind="transport", transport_kind="connect")
    assert fake_tls_engine.requests == []


def test_loopback_http_only():
    # Plain HTTP is for loopback only; localhost and ::1 count as loopback.
    for base in ("http://localhost:1/", "http://[::1]:1/", "http://127.0.0.2:1/"):
        vorn.BaseTabulonClient(base)
    expect_client_error(lambda: vorn.BaseTabulonClient("http://10.0.0.1/"),
                        kind="configuration")


# ---- Threads -----------------------------------------------------------------------------


def test_threads_share_one_client(fake_engine):
    client = vorn.BaseTabulonClient(fake_engine.base_url, request_timeout_seconds=10)
    fake_engine.misbehave(None, fe.delay(150))
    calls = [client.ready, client.health, client.openapi, client.tabulon_metadata,
             lambda: client.entity_schema("person")] * 3
    results, failures = [None] * len(calls), []
    start = threading.Barrier(len(calls))

    def run(i, call):
        try:
            start.wait()
            results[i] = call()
        except Exception as error:  # noqa: BLE001 (reported below)
            failures.append(error)

    threads = [threading.Thread(target=run, args=(i, c)) for i, c in enumerate(calls)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    assert failures == []
    assert all(r is not None and r["kind"] == "complete" for r in results)
    assert len(set(r["trace_id"] for r in results)) == len(calls)
    # The calls overlapped: one connection could not have carried them one after the other
    # while each answer was held back.
    assert len({r.connection for r in fake_engine.requests}) > 1


def test_interpreter_lock_is_released_during_the_exchange(fake_engine):
    client = vorn.BaseTabulonClient(fake_engine.base_url)
    fake_engine.misbehave("ready", fe.delay(1500), times=1)
    outcome = []
    caller = threading.Thread(target=lambda: outcome.append(client.ready()))
    caller.start()
    fake_engine.wait_for_requests(1, timeout=5)
    # The call is now waiting for its answer; this thread keeps running Python code meanwhile.
    spins = 0
    deadline = time.monotonic() + 0.2
    while time.monotonic() < deadline:
        spins += 1
    assert caller.is_alive()
    assert spins > 1000
    caller.join(10)
    assert outcome and outcome[0]["value"] == {"status": "ready"}


def test_daemon_call_ending_during_finalization_lets_the_interpreter_exit(fake_engine):
    # The answer comes while the interpreter is finalizing (held there by a slow finalizer);
    # the daemon thread must not take the process down when its call returns.
    fake_engine.misbehave("ready", fe.delay(1000), times=1)
    script = """
import gc, os, sys, threading, time
import tabulon_vorn_client as vorn
client = vorn.BaseTabulonClient(sys.argv[1], request_timeout_seconds=10)
gc.collect()
gc.set_threshold(10**9, 10**9, 10**9)
class SlowFinalizer:
    # Kept by a cycle until the last collection, which runs during finalization.
    def __init__(self):
        self.sleep, self.write, self.cycle = time.sleep, os.write, self
    def __del__(self):
        self.sleep(2)
        self.write(1, b"finalized\\n")
SlowFinalizer()
threading.Thread(target=client.ready, daemon=True).start()
time.sleep(0.2)
"""
    run = run_python(script, fake_engine.base_url)
    assert run.returncode == 0, run.stderr
    assert "finalized" in run.stdout
    assert [r.path for r in fake_engine.requests] == ["/ready"]


# ---- Example -----------------------------------------------------------------------------


def test_quickstart_example(fake_engine):
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    run = subprocess.run([sys.executable, os.path.join(root, "examples", "quickstart.py"),
                          fake_engine.base_url], capture_output=True, text=True, timeout=60,
                         env=env)
    assert run.returncode == 0, run.stderr
    assert "status='ready'" in run.stdout and "status='alive'" in run.stdout
    assert "kind            = 'not-found'" in run.stdout
    assert [r.path for r in fake_engine.requests] == [
        "/ready", "/health", "/openapi.json", "/v1/schemas/person", "/v1/tabulon",
        "/v1/schemas/no-such-entity"]
