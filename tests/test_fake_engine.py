"""Tests of the fake Base Tabulon Engine: its healthy answers meet the engine client's wire
contract, and each misbehaviour knob breaks exactly the rule it is meant to break."""

import http.client
import json
import os
import re
import signal
import socket
import ssl
import subprocess
import sys
import time

import pytest

from support.fake_engine import (
    ENGINE_VERSION, IDENTIFIER_HOST, PROBLEM_CATALOGUE, FakeEngine, ScriptError, add_header,
    body, close_connection, delay, drop_header, duplicate_traceparent, engine_version, etag,
    location, media_type, no_traceparent, not_ready, padded_body, parse_traceparent, problem,
    problem_body, problem_type_uri, stall, stall_after_headers, traceparent,
    uppercase_traceparent)

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE_ENGINE = os.path.join(HERE, "support", "fake_engine.py")
SOURCE_ROOT = os.path.dirname(HERE)
OTHER_TRACE_ID = "4bf92f3577b34da6a3ce929d0e0e4736"


# -- talking to the engine ----------------------------------------------------------------------

class Reply:
    def __init__(self, response: http.client.HTTPResponse, data: bytes):
        self.status = response.status
        self.headers = response.getheaders()  # every header line, in order, names as sent
        self.body = data

    def values(self, name):
        return [v for n, v in self.headers if n.lower() == name.lower()]


def connection(engine, timeout=5.0):
    if engine.tls:
        context = ssl.create_default_context(cafile=str(engine.ca_path))
        return http.client.HTTPSConnection(engine.server.host, engine.port, timeout=timeout,
                                           context=context)
    return http.client.HTTPConnection(engine.server.host, engine.port, timeout=timeout)


def get(engine, relative, method="GET", headers=None, conn=None, timeout=5.0):
    own = conn is None
    conn = conn or connection(engine, timeout)
    try:
        conn.request(method, engine.path(relative), headers=headers or {})
        response = conn.getresponse()
        return Reply(response, response.read())
    finally:
        if own:
            conn.close()


# -- the client's wire contract, restated for the tests -----------------------------------------

STANDARD_MEMBERS = {"type", "title", "status", "detail", "code", "traceId"}
VISIBLE = re.compile(r"[\t\x20-\x7e]*")


def strict_json(data: bytes):
    def no_duplicates(pairs):
        names = [n for n, _ in pairs]
        if len(names) != len(set(names)):
            raise ValueError("duplicate member")
        return dict(pairs)
    return json.loads(data.decode("utf-8"), object_pairs_hook=no_duplicates)


def single(reply, name):
    values = reply.values(name)
    return values[0] if len(values) == 1 and VISIBLE.fullmatch(values[0]) else None


def problem_verdict(reply, trace_id):
    """What the client makes of a non-200 answer: "cache-policy", "media-type", "problem"
    (a contract break), "unrecognized", or "problem:<code>"."""
    if single(reply, "cache-control") != "no-store":
        return "cache-policy"
    if single(reply, "content-type") != "application/problem+json":
        return "media-type"
    try:
        assert 1 <= len(reply.body) <= 4096
        doc = strict_json(reply.body)
        assert isinstance(doc, dict)
    except (AssertionError, ValueError):
        return "problem"
    code = doc.get("code")
    registered = isinstance(code, str) and code in PROBLEM_CATALOGUE
    if not registered:
        doc = {k: v for k, v in doc.items() if k in STANDARD_MEMBERS}
    extensions = set(doc) - STANDARD_MEMBERS
    if (set(doc) & STANDARD_MEMBERS != STANDARD_MEMBERS
            or doc["status"] != reply.status or not 400 <= reply.status <= 599
            or doc["traceId"] != trace_id):
        return "problem"
    if not registered:
        return "unrecognized" if doc["type"] == problem_type_uri(code) else "problem"
    status, title, detail = PROBLEM_CATALOGUE[code]
    allowed = {"action.refused": {"refusalCode", "fieldPath"},
               "statistical_dataset.release_refused": {"refusalCode"},
               "statistical_dataset.version_withdrawn": {"reasonCode"}}.get(code, set())
    detail_ok = (doc["detail"] == detail if detail is not None else
                 doc["detail"].startswith("The change-request planner refused the submission: "))
    if (doc["status"] != status or doc["title"] != title or not detail_ok
            or doc["type"] != problem_type_uri(code) or not extensions <= allowed):
        return "problem"
    return f"problem:{code}"


def verdict(reply, status_word=None):
    """What the engine client makes of a read answer: "ok", or the rule it breaks."""
    values = reply.values("traceparent")
    trace_id = parse_traceparent(values[0]) if len(values) == 1 else None
    if trace_id is None:
        return "trace-context"
    if reply.status != 200:
        return problem_verdict(reply, trace_id)
    if single(reply, "content-type") != "application/json":
        return "media-type"
    if reply.values("etag"):
        return "entity-tag"
    if reply.values("location"):
        return "location"
    if status_word is not None:
        try:
            doc = strict_json(reply.body)
        except ValueError:
            return "body"
        if doc not in ({"status": status_word}, [status_word]):
            return "body"
    return "ok"


def engine_version_kept(reply):
    value = single(reply, "tabulon-engine-version")
    return value if value and re.fullmatch(r"[A-Za-z0-9+.-]{1,64}", value) else None


# -- healthy answers ----------------------------------------------------------------------------

HEALTHY = [
    ("ready", "ready"),
    ("health", "alive"),
    ("openapi.json", None),
    ("v1/tabulon", None),
    ("v1/tabulon?accessProfile=clerk", None),
    ("v1/schemas/person", None),
]


@pytest.mark.parametrize("relative,status_word", HEALTHY)
def test_healthy_answers_meet_the_read_contract(fake_engine, relative, status_word):
    reply = get(fake_engine, relative)
    assert reply.status == 200
    assert verdict(reply, status_word) == "ok"
    assert reply.values("content-type") == ["application/json"]
    assert reply.values("etag") == [] and reply.values("location") == []
    assert engine_version_kept(reply) == ENGINE_VERSION
    assert isinstance(strict_json(reply.body), dict)
    [exchange] = fake_engine.exchanges
    assert exchange.status == 200
    assert exchange.trace_id == parse_traceparent(reply.values("traceparent")[0])
    assert exchange.request.target == fake_engine.path(relative)


def test_documents_have_their_expected_content(fake_engine):
    openapi = strict_json(get(fake_engine, "openapi.json").body)
    assert openapi["openapi"].startswith("3.") and "/v1/schemas/person" in openapi["paths"]
    contract = strict_json(get(fake_engine, "v1/tabulon").body)
    assert contract["metadataVersion"] == "1"
    assert re.fullmatch(r"sha256:[0-9a-f]{64}", contract["revision"])
    schema = strict_json(get(fake_engine, "v1/schemas/person").body)
    assert schema["type"] == "object" and "familyName" in schema["properties"]


def test_every_answer_has_a_fresh_trace_id_and_keep_alive_works(fake_engine):
    conn = connection(fake_engine)
    try:
        replies = [get(fake_engine, "health", conn=conn) for _ in range(5)]
    finally:
        conn.close()
    sent = [parse_traceparent(r.values("traceparent")[0]) for r in replies]
    assert len(set(sent)) == 5
    assert fake_engine.trace_ids == sent and fake_engine.last_trace_id == sent[-1]
    assert {r.connection for r in fake_engine.requests} == {1}
    fake_engine.clear()
    assert fake_engine.exchanges == [] and fake_engine.requests == []


@pytest.mark.parametrize("relative", [
    "v1/schemas/unknown", "v1/schemas/Person", "v1/schemas", "v1/records/person", "nothing",
    "ready/", "v1/tabulon/x",
])
def test_unknown_resources_are_resource_not_found(fake_engine, relative):
    reply = get(fake_engine, relative)
    assert reply.status == 404
    assert verdict(reply) == "problem:resource.not_found"
    doc = strict_json(reply.body)
    assert doc["traceId"] == fake_engine.last_trace_id
    assert doc["type"] == f"https://{IDENTIFIER_HOST}/problems/tabulon-vorn/resource/not_found"


def test_other_methods_get_a_well_formed_unregistered_problem(fake_engine):
    reply = get(fake_engine, "ready", method="POST")
    assert reply.status == 405 and verdict(reply) == "unrecognized"


def test_base_path_prefixes_every_route():
    with FakeEngine(base_path="/engine") as engine:
        assert engine.base_url == f"http://127.0.0.1:{engine.port}/engine/"
        assert verdict(get(engine, "ready"), "ready") == "ok"
        assert engine.requests[0].path == "/engine/ready"
        conn = connection(engine)
        try:
            conn.request("GET", "/ready")
            outside = Reply(response := conn.getresponse(), response.read())
        finally:
            conn.close()
        assert outside.status == 404 and verdict(outside) == "problem:resource.not_found"


def test_access_profile_selects_the_contract(fake_engine):
    fake_engine.set_contract({"metadataVersion": "1", "id": "clerk-view"}, "clerk")
    assert strict_json(get(fake_engine, "v1/tabulon?accessProfile=clerk").body)["id"] == \
        "clerk-view"
    assert strict_json(get(fake_engine, "v1/tabulon?accessProfile=other").body)["id"] == \
        "records"
    assert fake_engine.requests[0].query == "accessProfile=clerk"


def test_installed_schemas_and_documents_are_served(fake_engine):
    fake_engine.set_schema("parcel", {"type": "object"})
    fake_engine.set_openapi("not json at all")
    assert strict_json(get(fake_engine, "v1/schemas/parcel").body) == {"type": "object"}
    reply = get(fake_engine, "openapi.json")
    assert reply.body == b"not json at all" and verdict(reply) == "ok"


def test_required_token_guards_documents_but_not_probes():
    with FakeEngine(required_token="s3cret") as engine:
        assert verdict(get(engine, "ready"), "ready") == "ok"
        assert verdict(get(engine, "openapi.json")) == "problem:authentication.refused"
        assert verdict(get(engine, "v1/tabulon", headers={"Authorization": "Bearer wrong"})) == \
            "problem:authentication.refused"
        assert verdict(get(engine, "v1/tabulon", headers={"Authorization": "Bearer s3cret"})) == \
            "ok"


def test_tls_engine_answers_healthily(fake_tls_engine):
    assert fake_tls_engine.base_url.startswith("https://127.0.0.1:")
    assert verdict(get(fake_tls_engine, "health"), "alive") == "ok"
    assert fake_tls_engine.requests[0].tls


# -- misbehaviour knobs -------------------------------------------------------------------------

KNOBS = [
    # (edits, respond options, what the client makes of the readiness answer)
    ((no_traceparent(),), {}, "trace-context"),
    ((duplicate_traceparent(),), {}, "trace-context"),
    ((duplicate_traceparent(same=False),), {}, "trace-context"),
    ((uppercase_traceparent(),), {}, "trace-context"),
    ((traceparent(f"00-{'0' * 32}-b7ad6b7169203331-01"),), {}, "trace-context"),
    ((media_type("application/json; charset=utf-8"),), {}, "media-type"),
    ((media_type("Application/JSON"),), {}, "media-type"),
    ((add_header("content-type", "application/json"),), {}, "media-type"),
    ((etag(),), {}, "entity-tag"),
    ((location(),), {}, "location"),
    ((engine_version("1.0 beta"),), {}, "ok"),
    ((engine_version(None),), {}, "ok"),
    ((body({"status": "starting"}),), {}, "body"),
    ((), {"body": '{"status":"ready","extra":1}'}, "body"),
    ((body(["ready"]),), {}, "ok"),
    ((padded_body(4096),), {}, "ok"),
    ((delay(20),), {}, "ok"),
    ((not_ready(),), {}, "problem:runtime.not_ready"),
    ((not_ready(), drop_header("cache-control")), {}, "cache-policy"),
    ((not_ready(), media_type("application/json")), {}, "media-type"),
    ((problem("resource.not_found", title="Not found"),), {}, "problem"),
    ((problem("resource.not_found", trace_id=OTHER_TRACE_ID),), {}, "problem"),
    ((problem("resource.not_found", http_status=409),), {}, "problem"),
    ((problem("resource.not_found", extra={"instance": "/ready"}),), {}, "problem"),
    ((problem("resource.not_found", drop=("detail",)),), {}, "problem"),
    ((problem("rate.limited", status=429),), {}, "unrecognized"),
    ((problem("rate.limited", status=429, extra={"instance": "/ready"}),), {}, "unrecognized"),
    ((problem("rate.limited", status=429, type="https://example.com/rate"),), {}, "problem"),
    ((problem("action.refused"),), {}, "problem:action.refused"),
    ((problem("request.plan_refused", source="ceiling"),), {}, "problem:request.plan_refused"),
    ((problem("statistical_dataset.version_withdrawn"),), {},
     "problem:statistical_dataset.version_withdrawn"),
    ((problem_body("not json", status=500),), {}, "problem"),
    ((), {"status": 204}, "media-type"),
]


@pytest.mark.parametrize("edits,options,expected", KNOBS)
def test_knobs_break_the_rule_they_name(fake_engine, edits, options, expected):
    fake_engine.misbehave("ready", *edits, **options)
    reply = get(fake_engine, "ready")
    assert verdict(reply, "ready") == expected
    values = reply.values("traceparent")
    recorded = parse_traceparent(values[0]) if len(values) == 1 else None
    assert fake_engine.last_trace_id == recorded
    assert fake_engine.exchanges[-1].status == reply.status


def test_problem_knob_details(fake_engine):
    fake_engine.misbehave("ready", not_ready())
    fake_engine.misbehave("health", problem("request.plan_refused", source="ceiling"))
    reply = get(fake_engine, "ready")
    assert reply.status == 503
    assert strict_json(reply.body) == {
        "type": f"https://{IDENTIFIER_HOST}/problems/tabulon-vorn/runtime/not_ready",
        "title": "Service Unavailable", "status": 503,
        "detail": "Tabulon runtime is not ready.", "code": "runtime.not_ready",
        "traceId": fake_engine.last_trace_id}
    assert list(strict_json(reply.body)) == ["type", "title", "status", "detail", "code",
                                             "traceId"]
    assert strict_json(get(fake_engine, "health").body)["detail"] == (
        "The change-request planner refused the submission: change_request.planner.ceiling.")


def test_padded_body_has_the_exact_size(fake_engine):
    fake_engine.misbehave("health", padded_body(1 << 20))
    reply = get(fake_engine, "health")
    assert len(reply.body) == 1 << 20 and strict_json(reply.body) == {"status": "alive"}


def test_rules_apply_in_order_and_wear_out(fake_engine):
    fake_engine.misbehave("ready", not_ready(), times=2)
    fake_engine.misbehave(None, etag())
    assert [get(fake_engine, "ready").status for _ in range(3)] == [503, 503, 200]
    assert verdict(get(fake_engine, "ready"), "ready") == "entity-tag"
    assert verdict(get(fake_engine, "health"), "alive") == "entity-tag"
    fake_engine.reset()
    assert verdict(get(fake_engine, "ready"), "ready") == "ok"


def test_rule_paths_are_relative_to_the_base_path():
    with FakeEngine(base_path="/engine/") as engine:
        engine.misbehave("/ready", not_ready())  # absolute: not the engine's readiness route
        assert get(engine, "ready").status == 200
        engine.misbehave("ready", not_ready())
        assert get(engine, "ready").status == 503


def test_raw_answers_are_sent_as_given(fake_engine):
    fake_engine.respond_raw("health", {"status": 200, "headers": [["Content-Type", "text/plain"]],
                                       "body": "fine"}, times=1)
    reply = get(fake_engine, "health")
    assert (reply.status, reply.body, reply.values("traceparent")) == (200, b"fine", [])
    assert fake_engine.last_trace_id is None
    assert verdict(get(fake_engine, "health"), "alive") == "ok"


@pytest.mark.parametrize("options", [{"stal": True}, {"headers": []}, {"stall_ms": "1"},
                                     {"body_b64": ""}])
def test_bad_respond_options_are_refused(fake_engine, options):
    with pytest.raises(ScriptError):
        fake_engine.misbehave("ready", **options)


@pytest.mark.parametrize("edits,error", [
    ((stall(),), (socket.timeout, TimeoutError)),
    ((stall_after_headers(),), (socket.timeout, TimeoutError)),
    ((close_connection(),), (http.client.RemoteDisconnected,)),
    ((padded_body(10000), close_connection(after_bytes=1000)), (http.client.IncompleteRead,)),
])
def test_transport_knobs(fake_engine, edits, error):
    fake_engine.misbehave("ready", *edits, times=1)
    with pytest.raises(error):
        get(fake_engine, "ready", timeout=0.3)
    assert len(fake_engine.wait_for_requests(1)) == 1
    assert get(fake_engine, "ready").status == 200  # the engine itself is unharmed


# -- command line -------------------------------------------------------------------------------

@pytest.mark.parametrize("args", [[], ["--tls", "--base-path", "/engine/"]])
def test_command_line_serves_without_stdin_until_terminated(args):
    proc = subprocess.Popen([sys.executable, FAKE_ENGINE, *args], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, text=True)
    try:
        info = json.loads(proc.stdout.readline())
        time.sleep(0.3)  # stdin is at its end already: the engine must not care
        assert proc.poll() is None
        tls = "--tls" in args
        assert info["base_url"].startswith("https://" if tls else "http://")
        assert info["base_url"].endswith("/engine/" if tls else ":%d/" % info["port"])
        host_port = info["base_url"].split("/")[2]
        if tls:
            context = ssl.create_default_context(cafile=info["ca_path"])
            conn = http.client.HTTPSConnection(host_port, timeout=5, context=context)
        else:
            assert info["ca_path"] is None
            conn = http.client.HTTPConnection(host_port, timeout=5)
        conn.request("GET", info["base_url"].split(host_port, 1)[1] + "health")
        response = conn.getresponse()
        assert (response.status, response.read()) == (200, b'{"status":"alive"}')
        conn.close()
        proc.send_signal(signal.SIGTERM)
        assert proc.wait(timeout=10) == 0
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        proc.stdout.close()


# -- agreement with the client's own constants --------------------------------------------------

def read_source(relative):
    path = os.path.join(SOURCE_ROOT, relative)
    if not os.path.exists(path):
        pytest.skip(f"{relative} is not in this tree")
    with open(path, encoding="utf-8") as f:
        return f.read()


def test_identifier_host_is_the_clients():
    text = read_source("platform/identifier_host.h")
    assert f'kIdentifierHost = "{IDENTIFIER_HOST}"' in text


def test_problem_catalogue_is_the_clients():
    text = read_source("vorn/problem_catalogue.cpp")
    constants = {"kPlanRefused": "request.plan_refused", "kBadRequest": "Bad Request"}
    rows = re.findall(r'\{C::\w+,\s*(kPlanRefused|"[^"]*"),\s*(\d+),\s*(kBadRequest|"[^"]*"),'
                      r'\s*"([^"]*)"', text)
    client = {}
    for code, status, title, detail in rows:
        code, title = (constants.get(x, x.strip('"')) for x in (code, title))
        if code == "request.plan_refused":
            detail = None  # one sentence per planner source
        client[code] = (int(status), title, detail)
    assert client == PROBLEM_CATALOGUE
