"""A fake Base Tabulon Engine on top of the test kit's loopback server.

It answers like a healthy engine: the probes `<base>/ready` and `<base>/health`, the OpenAPI
document `<base>/openapi.json`, the entity schemas `<base>/v1/schemas/<entity>` and the
contract `<base>/v1/tabulon` (optional `accessProfile` query). Every answer carries a fresh,
canonical `traceparent`; the engine remembers the trace id of every answer it sent
(`exchanges`, `trace_ids`). Anything it does not serve gets the registered problem
resource.not_found (404).

Python use:
    with FakeEngine() as engine:                     # or the fixtures fake_engine / fake_tls_engine
        client = BaseTabulonClient(engine.base_url)
        engine.misbehave("ready", not_ready(), times=1)      # one 503 runtime.not_ready
        engine.misbehave("health", media_type("application/json; charset=utf-8"))
        engine.misbehave("openapi.json", etag(), stall_ms=50) # edits and kit respond options
        engine.exchanges[-1].trace_id                          # what the last answer carried

Misbehaviour: `misbehave(path, *edits, times=None, **respond_options)`. `path` is relative to
the base path ("ready", "v1/schemas/person"), absolute ("/ready"), or None for every request.
Each edit is a callable that changes the healthy `Answer` (helpers below: problem, not_ready,
problem_body, media_type, traceparent, no_traceparent, duplicate_traceparent,
uppercase_traceparent, etag, location, engine_version, header, add_header, drop_header, body,
padded_body, stall, stall_after_headers, close_connection, delay). `respond_options` are the
kit's respond options (see fake_script.py), applied after the edits; `status` and `body` set
the status and body. `respond_raw(path, respond)` sends a kit respond dict exactly as given.
The first fitting rule whose `times` is not used up wins; `reset()` drops every rule.

Command line (for demos and benchmarks): `python3 fake_engine.py [--tls] [--base-path /engine/]`
prints one JSON line `{"base_url", "ca_path", "port"}` when listening, then serves until
SIGTERM or SIGINT. It never reads stdin, so it keeps running in the background.
"""

from __future__ import annotations

import argparse
import base64
import copy
import hashlib
import http
import json
import re
import secrets
import signal
import sys
import threading
from dataclasses import dataclass, field
from typing import Callable
from urllib.parse import parse_qsl, unquote

try:
    from . import certs as certs_mod
    from .fake_engine_contract import records_contract
    from .fake_script import ScriptError, parse_script
    from .fake_server import FakeServer
    from .fake_wire import RecordedRequest
    from .fake_engine_records import RecordStore
    from .fake_engine_statistics import StatisticsStore
    from .fake_engine_lifecycle import LifecycleStore
    from .fake_engine_attachments import AttachmentStore
    from .fake_engine_writes import RecordWrites
    from .fake_engine_ingestion import IngestionStore
    from .fake_engine_actions import ActionDesk
    from .fake_engine_batches import BatchDesk
except ImportError:  # run as a script: import the kit as the package the tests use
    import os
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    from support import certs as certs_mod
    from support.fake_engine_contract import records_contract
    from support.fake_script import ScriptError, parse_script
    from support.fake_server import FakeServer
    from support.fake_wire import RecordedRequest
    from support.fake_engine_records import RecordStore
    from support.fake_engine_statistics import StatisticsStore
    from support.fake_engine_lifecycle import LifecycleStore
    from support.fake_engine_attachments import AttachmentStore
    from support.fake_engine_writes import RecordWrites
    from support.fake_engine_ingestion import IngestionStore
    from support.fake_engine_actions import ActionDesk
    from support.fake_engine_batches import BatchDesk

__all__ = [
    "FakeEngine", "Answer", "Exchange", "ScriptError",
    "IDENTIFIER_HOST", "ENGINE_VERSION", "JSON_MEDIA_TYPE", "PROBLEM_MEDIA_TYPE",
    "PROBLEM_CATALOGUE", "PLANNER_SOURCES", "problem_type_uri", "problem_document",
    "make_traceparent", "parse_traceparent", "person_schema", "make_openapi_document",
    "make_contract_document",
    "problem", "not_ready", "problem_body", "media_type", "traceparent", "no_traceparent",
    "duplicate_traceparent", "uppercase_traceparent", "etag", "location", "engine_version",
    "header", "add_header", "drop_header", "body", "padded_body", "stall",
    "stall_after_headers", "close_connection", "delay",
]

# The platform's identifier host; the client builds problem type URIs on the same constant.
IDENTIFIER_HOST = "id.tabulon.example"
ENGINE_VERSION = "2.3.1+build-7"
JSON_MEDIA_TYPE = "application/json"
PROBLEM_MEDIA_TYPE = "application/problem+json"

_BAD_REQUEST = "Bad Request"

# code: (status, title, detail). request.plan_refused takes its detail from the planner source.
PROBLEM_CATALOGUE: dict[str, tuple[int, str, str | None]] = {
    "action.evidence_failed": (503, "Service Unavailable",
                               "The declared Evidence dependency could not be accepted."),
    "action.handler_failed": (500, "Internal Server Error",
                              "The action handler could not produce an accepted result."),
    "action.refused": (422, "Unprocessable Entity",
                       "The action was refused by a declared business rule."),
    "authentication.refused": (401, "Unauthorized", "The bearer credential is missing or refused."),
    "idempotency.conflict": (409, "Conflict", "The idempotency key is bound to another request."),
    "idempotency.expired": (410, "Gone",
                            "The held response of the idempotency key expired; "
                            "the key stays spent."),
    "ingestion.chunk_mismatch": (409, "Conflict",
                                 "The chunk does not match the expected next chunk."),
    "ingestion.profile_mismatch": (403, "Forbidden",
                                   "The selected access profile does not match the run's bound "
                                   "profile."),
    "ingestion.receipt_erased": (410, "Gone", "The stored receipt of the chunk was erased."),
    "ingestion.run_blocked": (409, "Conflict",
                              "The ingestion run is blocked and refuses further chunks."),
    "ingestion.run_not_open": (409, "Conflict",
                               "The ingestion run is not open for this transition."),
    "lookup.unresolved": (404, "Not Found", "The lookup did not resolve exactly one record."),
    "mutation.conflict": (409, "Conflict", "The mutation conflicts with current state."),
    "precondition.failed": (412, "Precondition Failed", "The mutation precondition failed."),
    "precondition.required": (428, "Precondition Required",
                              "The mutation precondition is required."),
    "query.cursor_invalid": (400, _BAD_REQUEST, "The query cursor is invalid."),
    "query.invalid": (400, _BAD_REQUEST, "The query request is invalid."),
    "request.invalid": (400, _BAD_REQUEST, "The request is invalid."),
    "request.plan_refused": (400, _BAD_REQUEST, None),
    "request.timeout": (504, "Gateway Timeout", "The request timed out."),
    "resource.not_found": (404, "Not Found", "The requested resource was not found."),
    "runtime.field_encryption.unavailable": (503, "Service Unavailable",
                                             "The Tabulon field-encryption service is "
                                             "unavailable."),
    "runtime.not_ready": (503, "Service Unavailable", "Tabulon runtime is not ready."),
    "service.unavailable": (503, "Service Unavailable",
                            "The Tabulon mutation service is unavailable."),
    "source.unavailable": (503, "Service Unavailable", "The Tabulon data service is unavailable."),
    "statistical_dataset.domain_violation": (500, "Internal Server Error",
                                             "A statistical dataset contains a code outside its "
                                             "declared domain."),
    "statistical_dataset.release_refused": (422, "Unprocessable Entity",
                                            "The statistical dataset release operation is not "
                                            "eligible."),
    "statistical_dataset.version_conflict": (409, "Conflict",
                                             "The statistical dataset computation was superseded "
                                             "or its package changed."),
    "statistical_dataset.version_withdrawn": (410, "Gone",
                                              "The statistical dataset version was withdrawn."),
    "unsupported.media_type": (415, "Unsupported Media Type",
                               "The request media type is not supported."),
}

PLANNER_SOURCES = ("source", "entrypoint", "execution", "result", "ceiling", "disposition",
                   "resource")

# Extension members a healthy engine sends with these codes, so that a bare
# `problem(code)` is acceptable to a strict reader.
_REQUIRED_EXTENSIONS = {
    "action.refused": {"refusalCode": "rule.refused"},
    "statistical_dataset.release_refused": {"refusalCode": "period-not-ended"},
    "statistical_dataset.version_withdrawn": {"reasonCode": "disclosure-risk"},
}


def problem_type_uri(code: str) -> str:
    """The type URI of a problem code (registered or not)."""
    return f"https://{IDENTIFIER_HOST}/problems/tabulon-vorn/{code.replace('.', '/')}"


def _planner_detail(source: str) -> str:
    if not source.startswith("change_request.planner."):
        source = f"change_request.planner.{source}"
    return f"The change-request planner refused the submission: {source}."


def problem_document(code: str, trace_id: str, *, status: int | None = None,
                     title: str | None = None, detail: str | None = None,
                     type: str | None = None, source: str = "source",
                     extra: dict | None = None, drop=()) -> dict:
    """A problem document, members in the engine's order (type, title, status, detail, code,
    traceId, then `extra`). A registered code takes its status, title and detail from the
    catalogue (request.plan_refused its detail from `source`) and, where the code requires one,
    a plausible refusal or reason code; an unregistered code needs `status` and gets the
    status's reason phrase and a neutral detail. Keyword arguments override single members;
    `drop` removes members."""
    if code in PROBLEM_CATALOGUE:
        cat_status, cat_title, cat_detail = PROBLEM_CATALOGUE[code]
        if cat_detail is None:
            cat_detail = _planner_detail(source)
        defaults = dict(_REQUIRED_EXTENSIONS.get(code, {}))
    else:
        if status is None:
            raise ValueError("an unregistered problem code needs a status")
        cat_status = status
        cat_title = http.HTTPStatus(status).phrase
        cat_detail = "The request could not be completed."
        defaults = {}
    doc = {
        "type": problem_type_uri(code) if type is None else type,
        "title": cat_title if title is None else title,
        "status": cat_status if status is None else status,
        "detail": cat_detail if detail is None else detail,
        "code": code,
        "traceId": trace_id,
    }
    doc.update(defaults)
    doc.update(extra or {})
    for name in drop:
        doc.pop(name, None)
    return doc


# -- trace context ------------------------------------------------------------------------------

_TRACEPARENT = re.compile(r"00-([0-9a-f]{32})-([0-9a-f]{16})-[0-9a-f]{2}")


def _nonzero_hex(nbytes: int) -> str:
    while True:
        text = secrets.token_hex(nbytes)
        if text.strip("0"):
            return text


def make_traceparent(trace_id: str | None = None) -> str:
    """A canonical W3C traceparent (version 00, sampled) with a fresh parent id."""
    return f"00-{trace_id or _nonzero_hex(16)}-{_nonzero_hex(8)}-01"


def parse_traceparent(value: str) -> str | None:
    """The trace id of a canonical traceparent value; None for anything else."""
    m = _TRACEPARENT.fullmatch(value)
    if not m or not m.group(1).strip("0") or not m.group(2).strip("0"):
        return None
    return m.group(1)


# -- documents ----------------------------------------------------------------------------------

def person_schema() -> dict:
    return {
        "$schema": "https://json-schema.org/draft/2020-12/schema",
        "title": "person",
        "type": "object",
        "additionalProperties": False,
        "required": ["familyName"],
        "properties": {
            "givenName": {"type": "string", "minLength": 1, "maxLength": 128},
            "familyName": {"type": "string", "minLength": 1, "maxLength": 128},
            "birthDate": {"type": "string", "format": "date"},
            "email": {"type": "string", "format": "email"},
        },
    }


def _problem_response(description: str) -> dict:
    return {"description": description,
            "content": {PROBLEM_MEDIA_TYPE: {"schema": {"$ref": "#/components/schemas/Problem"}}}}


def _json_response(description: str, ref: str) -> dict:
    return {"description": description,
            "content": {JSON_MEDIA_TYPE: {"schema": {"$ref": ref}}}}


def make_openapi_document(entities=("person",), filler_entities: int = 0) -> dict:
    """An OpenAPI 3.1 description of the engine's probes, documents and record reads.
    `filler_entities` adds that many generated entities, to make a large document (each adds
    about 2 KB)."""
    names = list(entities) + [f"entity_{i:05d}" for i in range(filler_entities)]
    paths = {
        "/ready": {"get": {"operationId": "runtime.ready", "security": [],
                           "responses": {"200": _json_response("ready",
                                                               "#/components/schemas/Status"),
                                         "503": _problem_response("not ready")}}},
        "/health": {"get": {"operationId": "runtime.health", "security": [],
                            "responses": {"200": _json_response("alive",
                                                                "#/components/schemas/Status")}}},
        "/v1/tabulon": {"get": {
            "operationId": "tabulon.contract",
            "parameters": [{"name": "accessProfile", "in": "query", "required": False,
                            "schema": {"type": "string", "maxLength": 128}}],
            "responses": {"200": {"description": "the contract",
                                  "content": {JSON_MEDIA_TYPE: {"schema": {"type": "object"}}}}}}},
    }
    for name in names:
        schema_ref = f"#/components/schemas/{name}"
        paths[f"/v1/schemas/{name}"] = {"get": {
            "operationId": f"schemas.{name}.get",
            "responses": {"200": {"description": f"the JSON Schema of {name}",
                                  "content": {JSON_MEDIA_TYPE: {"schema": {"type": "object"}}}},
                          "404": _problem_response("unknown entity")}}}
        paths[f"/v1/records/{name}"] = {"get": {
            "operationId": f"records.{name}.list",
            "parameters": [{"name": n, "in": "query", "required": False,
                            "schema": {"type": "string"}}
                           for n in ("accessProfile", "$select", "$filter", "$orderby", "$top",
                                     "$skiptoken")],
            "responses": {"200": _json_response(f"a page of {name} records", schema_ref),
                          "400": _problem_response("the query is invalid")}}}
        paths[f"/v1/records/{name}/{{record_id}}"] = {"get": {
            "operationId": f"records.{name}.get",
            "parameters": [{"name": "record_id", "in": "path", "required": True,
                            "schema": {"type": "string", "format": "uuid"}}],
            "responses": {"200": _json_response(f"one {name} record", schema_ref),
                          "404": _problem_response("no such record")}}}
    schemas = {
        "Status": {"type": "object", "required": ["status"], "additionalProperties": False,
                   "properties": {"status": {"type": "string"}}},
        "Problem": {"type": "object",
                    "required": ["type", "title", "status", "detail", "code", "traceId"],
                    "properties": {"type": {"type": "string", "format": "uri"},
                                   "title": {"type": "string"},
                                   "status": {"type": "integer"},
                                   "detail": {"type": "string"},
                                   "code": {"type": "string"},
                                   "traceId": {"type": "string", "pattern": "^[0-9a-f]{32}$"}}},
    }
    for name in names:
        schemas[name] = person_schema() if name == "person" else {
            "type": "object", "properties": {"name": {"type": "string"}}}
    return {
        "openapi": "3.1.0",
        "info": {"title": "Base Tabulon Engine", "version": ENGINE_VERSION},
        "paths": paths,
        "components": {"schemas": schemas,
                       "securitySchemes": {"bearer": {"type": "http", "scheme": "bearer"}}},
        "security": [{"bearer": []}],
    }


def make_contract_document(tabulon_id: str = "records", version: str = "2025.3") -> dict:
    """A small contract: the required top-level members, no entities or operations (tests
    that need bindings install their own with `set_contract`)."""
    revision = "sha256:" + hashlib.sha256(f"{tabulon_id}/{version}".encode()).hexdigest()
    return {"metadataVersion": "1", "id": tabulon_id, "version": version, "revision": revision,
            "entities": [], "operations": []}


def _json_bytes(value) -> bytes:
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


# -- answers and edits --------------------------------------------------------------------------

@dataclass
class Answer:
    """One answer being built: status, header pairs in order (names as sent), body bytes, the
    trace id of the traceparent the engine made for it, and further kit respond options."""
    status: int
    headers: list[list[str]]
    body: bytes
    trace_id: str
    options: dict = field(default_factory=dict)
    request: RecordedRequest | None = None

    def values(self, name: str) -> list[str]:
        return [v for n, v in self.headers if n.lower() == name.lower()]

    def drop(self, name: str) -> Answer:
        self.headers = [[n, v] for n, v in self.headers if n.lower() != name.lower()]
        return self

    def add(self, name: str, value: str) -> Answer:
        self.headers.append([name, value])
        return self

    def set(self, name: str, value: str) -> Answer:
        """Replaces every value of the header by one, kept where the first one was."""
        for i, (n, _) in enumerate(self.headers):
            if n.lower() == name.lower():
                self.drop(name)
                self.headers.insert(i, [n, value])
                return self
        return self.add(name, value)

    def to_respond(self) -> dict:
        respond = {"status": self.status, "headers": [list(p) for p in self.headers],
                   "body_b64": base64.b64encode(self.body).decode("ascii")}
        respond.update(self.options)
        return respond


Edit = Callable[[Answer], None]


def _problem_headers(answer: Answer) -> None:
    answer.set("content-type", PROBLEM_MEDIA_TYPE)
    answer.set("cache-control", "no-store")


def problem(code: str, *, http_status: int | None = None, trace_id: str | None = None,
            **document_options) -> Edit:
    """A problem answer (problem headers, the document of `problem_document`). The document's
    traceId is the answer's own trace id unless `trace_id` is given; the HTTP status is the
    document's status unless `http_status` is given."""
    def edit(answer: Answer) -> None:
        doc = problem_document(code, trace_id or answer.trace_id, **document_options)
        answer.status = http_status if http_status is not None else doc["status"]
        _problem_headers(answer)
        answer.body = _json_bytes(doc)
    return edit


def not_ready() -> Edit:
    """503 runtime.not_ready, as an engine that is starting answers."""
    return problem("runtime.not_ready")


def problem_body(content, status: int = 400) -> Edit:
    """Problem headers and status with any body: text, bytes, or a JSON value."""
    def edit(answer: Answer) -> None:
        answer.status = status
        _problem_headers(answer)
        answer.body = _as_body(content)
    return edit


def header(name: str, value: str) -> Edit:
    """Sets the header to one value (replacing any it had)."""
    def edit(answer: Answer) -> None:
        answer.set(name, value)
    return edit


def add_header(name: str, value: str) -> Edit:
    """Adds one more value of the header, after the others."""
    def edit(answer: Answer) -> None:
        answer.add(name, value)
    return edit


def drop_header(name: str) -> Edit:
    def edit(answer: Answer) -> None:
        answer.drop(name)
    return edit


def media_type(value: str) -> Edit:
    """Replaces the Content-Type value (e.g. with a parameter, or in capitals)."""
    return header("content-type", value)


def traceparent(value: str) -> Edit:
    """Replaces the traceparent value as given."""
    return header("traceparent", value)


def no_traceparent() -> Edit:
    return drop_header("traceparent")


def duplicate_traceparent(same: bool = True) -> Edit:
    """A second traceparent header: the same value, or (same=False) another canonical one."""
    def edit(answer: Answer) -> None:
        first = answer.values("traceparent")
        answer.add("traceparent", first[0] if same and first else make_traceparent())
    return edit


def uppercase_traceparent() -> Edit:
    """The traceparent with upper-case hexadecimal digits (not canonical)."""
    def edit(answer: Answer) -> None:
        trace = answer.trace_id
        if trace == trace.upper():  # only digits: make sure the case change shows
            trace = "a" + trace[1:]
        answer.set("traceparent", make_traceparent(trace).upper())
    return edit


def etag(value: str = '"vorn-5f1c2e9a"') -> Edit:
    return header("etag", value)


def location(value: str = "/v1/records/person/0190c0de-7d4e-7abc-8def-0123456789ab") -> Edit:
    return header("location", value)


def engine_version(value: str | None) -> Edit:
    """Replaces the tabulon-engine-version value; None drops the header."""
    return drop_header("tabulon-engine-version") if value is None else header(
        "tabulon-engine-version", value)


def _as_body(content) -> bytes:
    if isinstance(content, bytes):
        return content
    if isinstance(content, str):
        return content.encode("utf-8")
    return _json_bytes(content)


def body(content) -> Edit:
    """Replaces the body: text, bytes, or a JSON value (written compactly)."""
    def edit(answer: Answer) -> None:
        answer.body = _as_body(content)
    return edit


def padded_body(size: int) -> Edit:
    """The same JSON body followed by spaces up to exactly `size` bytes, so that it stays
    a valid document of that size."""
    def edit(answer: Answer) -> None:
        if len(answer.body) > size:
            raise ValueError(f"the body is already {len(answer.body)} bytes")
        answer.body += b" " * (size - len(answer.body))
    return edit


def _status(status: int) -> Edit:
    def edit(answer: Answer) -> None:
        answer.status = status
    return edit


def _options(**options) -> Edit:
    def edit(answer: Answer) -> None:
        answer.options.update(options)
    return edit


def stall(ms: float | None = None) -> Edit:
    """Sends nothing (for `ms`, else until the engine stops), then cuts the connection."""
    return _options(stall=True, **({} if ms is None else {"stall_ms": ms}))


def stall_after_headers(ms: float | None = None) -> Edit:
    return _options(stall_after_headers=True, **({} if ms is None else {"stall_ms": ms}))


def close_connection(after_bytes: int = 0) -> Edit:
    """Cuts the connection after that many bytes of the answer (0: before any byte)."""
    return _options(close_after_bytes=after_bytes)


def delay(ms: float) -> Edit:
    return _options(delay_ms=ms)


# -- the engine ---------------------------------------------------------------------------------

@dataclass
class Exchange:
    """One request and what the engine answered: the status and the trace id the client sees
    (None unless the answer carried exactly one canonical traceparent)."""
    request: RecordedRequest
    status: int
    trace_id: str | None


@dataclass
class _Rule:
    path: str | None
    times: int | None
    edits: tuple
    raw: dict | None = None
    used: int = 0


class _EngineServer(FakeServer):
    """The kit's server with the engine choosing each answer."""

    def __init__(self, engine: FakeEngine, **kwargs):
        super().__init__(**kwargs)
        self._engine = engine

    def _choose(self, request: RecordedRequest) -> dict:  # runs under the kit's lock
        return self._engine._respond(request)


_RESPOND_SHORTHANDS = {"status", "body"}


class FakeEngine:
    def __init__(self, tls: bool = False, certs: certs_mod.CertSet | None = None,
                 base_path: str = "/", required_token: str | None = None,
                 engine_version: str | None = ENGINE_VERSION):
        """`base_path`: where the engine lives ("/" or e.g. "/engine/"); `required_token`:
        when set, every route but the probes needs `Authorization: Bearer <token>` and answers
        401 authentication.refused without it; `engine_version`: the tabulon-engine-version
        value (None: no such header)."""
        if not base_path.startswith("/"):
            raise ValueError("the base path starts with /")
        self.base_path = base_path if base_path.endswith("/") else base_path + "/"
        self.required_token = required_token
        self.engine_version = engine_version
        self.server = _EngineServer(self, tls=tls, certs=certs)
        self._lock = self.server._lock  # one lock for the kit's records and ours
        self._rules: list[_Rule] = []
        self._exchanges: list[Exchange] = []
        self.schemas: dict[str, object] = {"person": person_schema()}
        self.openapi_document: object = make_openapi_document()
        self.contracts: dict[str | None, object] = {None: records_contract()}
        self.records = RecordStore(self)  # records, lookups, revisions and listings
        self.statistics = StatisticsStore(self)  # statistical datasets and their releases
        self.lifecycle = LifecycleStore(self)  # request records and their lifecycle actions
        self.attachments = AttachmentStore(self)  # attachment slots of those records
        self.writes = RecordWrites(self)  # creates, patches and tombstones of those records
        self.ingestion = IngestionStore(self)  # ingestion runs, chunks and receipts
        self.actions = ActionDesk(self)  # target conditions and actions
        self.batches = BatchDesk(self)  # POST v1/records/{route}:batch on the record store

    # -- life cycle and addresses ---------------------------------------------------------------

    def start(self) -> FakeEngine:
        self.server.start()
        return self

    def stop(self) -> None:
        self.server.stop()

    def __enter__(self) -> FakeEngine:
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()

    @property
    def tls(self) -> bool:
        return self.server.tls

    @property
    def port(self) -> int:
        return self.server.port

    @property
    def origin(self) -> str:
        return self.server.base_url

    @property
    def base_url(self) -> str:
        """The engine's base URL, with a trailing "/" (e.g. http://127.0.0.1:5000/engine/)."""
        return self.origin + self.base_path

    def url(self, relative: str = "") -> str:
        return self.base_url + relative

    def path(self, relative: str) -> str:
        """The request path of a route relative to the base path."""
        return self.base_path + relative

    @property
    def ca_path(self):
        return self.server.ca_path

    @property
    def ca_pem(self) -> bytes | None:
        return self.server.ca_pem

    @property
    def foreign_ca_pem(self) -> bytes | None:
        return self.server.foreign_ca_pem

    # -- documents ------------------------------------------------------------------------------

    def set_schema(self, entity: str, document) -> None:
        with self._lock:
            self.schemas[entity] = document

    def set_contract(self, document, access_profile: str | None = None) -> None:
        """The contract served for that access profile (None: the default for any profile)."""
        with self._lock:
            self.contracts[access_profile] = document

    def set_openapi(self, document) -> None:
        with self._lock:
            self.openapi_document = document

    # -- misbehaviour ---------------------------------------------------------------------------

    def _rule_path(self, path: str | None) -> str | None:
        if path is None or path.startswith("/"):
            return path
        return self.base_path + path

    def misbehave(self, path: str | None, *edits: Edit, times: int | None = None,
                  **respond_options) -> None:
        """Changes the answers to `path`: the edits in order, then the kit respond options
        (`status` and `body` included). Rules added later are tried after earlier ones."""
        options = {k: v for k, v in respond_options.items() if k not in _RESPOND_SHORTHANDS}
        if "headers" in options or "body_b64" in options:
            raise ScriptError("use the header edits and body= instead of headers/body_b64")
        parse_script({"rules": [{"respond": options}]})  # refuses unknown or mistyped options
        tail = []
        if "status" in respond_options:
            tail.append(_status(respond_options["status"]))
        if "body" in respond_options:
            tail.append(body(respond_options["body"]))
        if options:
            tail.append(_options(**options))
        self._add_rule(_Rule(self._rule_path(path), times, tuple(edits) + tuple(tail)))

    def respond_raw(self, path: str | None, respond: dict, times: int | None = None) -> None:
        """Answers `path` with a kit respond dict exactly as given (no engine headers)."""
        parse_script({"rules": [{"respond": respond}]})
        self._add_rule(_Rule(self._rule_path(path), times, (), raw=copy.deepcopy(respond)))

    def _add_rule(self, rule: _Rule) -> None:
        if rule.times is not None and (not isinstance(rule.times, int) or rule.times < 0):
            raise ValueError("times is a count")
        with self._lock:
            self._rules.append(rule)

    def reset(self) -> None:
        """Drops every misbehaviour rule."""
        with self._lock:
            self._rules.clear()

    # -- records --------------------------------------------------------------------------------

    @property
    def requests(self) -> list[RecordedRequest]:
        return self.server.requests

    @property
    def exchanges(self) -> list[Exchange]:
        with self._lock:
            return list(self._exchanges)

    @property
    def trace_ids(self) -> list[str | None]:
        """The trace id of every answer sent, in order."""
        return [e.trace_id for e in self.exchanges]

    @property
    def last_trace_id(self) -> str | None:
        exchanges = self.exchanges
        return exchanges[-1].trace_id if exchanges else None

    def clear(self) -> None:
        """Forgets the recorded requests and exchanges."""
        with self._lock:
            self.server.clear_requests()
            self._exchanges.clear()

    def wait_for_requests(self, count: int, timeout: float = 5.0) -> list[RecordedRequest]:
        return self.server.wait_for_requests(count, timeout)

    # -- answering ------------------------------------------------------------------------------

    def _fresh_answer(self, request: RecordedRequest) -> Answer:
        trace_id = _nonzero_hex(16)
        answer = Answer(status=200, headers=[], body=b"", trace_id=trace_id, request=request)
        answer.add("traceparent", make_traceparent(trace_id))
        answer.add("content-type", JSON_MEDIA_TYPE)
        answer.add("cache-control", "no-store")
        if self.engine_version is not None:
            answer.add("tabulon-engine-version", self.engine_version)
        return answer

    def _healthy(self, request: RecordedRequest, answer: Answer) -> None:
        """Fills in the answer a correct engine gives to the request."""
        route = None
        if request.path.startswith(self.base_path):
            route = [unquote(s) for s in request.path[len(self.base_path):].split("/")]
        query = dict(parse_qsl(request.query or "", keep_blank_values=True))
        is_probe = route in (["ready"], ["health"])
        known = is_probe or route in (["openapi.json"], ["v1", "tabulon"]) or (
            route is not None and len(route) == 3 and route[:2] == ["v1", "schemas"])
        if known and request.method not in ("GET", "HEAD"):
            problem("request.method_not_allowed", status=405)(answer)
            answer.add("allow", "GET, HEAD")
            return
        if known and not is_probe and self.required_token is not None and (
                request.header_values("authorization") != [f"Bearer {self.required_token}"]):
            problem("authentication.refused")(answer)
            return
        if route == ["ready"]:
            answer.body = _json_bytes({"status": "ready"})
        elif route == ["health"]:
            answer.body = _json_bytes({"status": "alive"})
        elif route == ["openapi.json"]:
            answer.body = _as_body(self.openapi_document)
        elif route == ["v1", "tabulon"]:
            profile = query.get("accessProfile")
            document = self.contracts.get(profile, self.contracts.get(None))
            answer.body = _as_body(document)
        elif known and route[2] in self.schemas:
            answer.body = _as_body(self.schemas[route[2]])
        elif self.lifecycle.answer(request, route, query, answer):
            pass
        elif self.attachments.answer(request, route, query, answer):
            pass
        elif self.writes.answer(request, route, query, answer):
            pass
        elif self.ingestion.answer(request, route, query, answer):
            pass
        elif self.batches.answer(request, route, answer):
            pass
        elif self.records.answer(request, route, query, answer):
            pass
        elif self.actions.answer(request, route, query, answer):
            pass
        elif self.statistics.answer(request, route, query, answer):
            pass
        else:
            problem("resource.not_found")(answer)

    def _respond(self, request: RecordedRequest) -> dict:
        rule = next((r for r in self._rules
                     if (r.path is None or r.path == request.path)
                     and (r.times is None or r.used < r.times)), None)
        if rule is not None:
            rule.used += 1
        if rule is not None and rule.raw is not None:
            respond = copy.deepcopy(rule.raw)
            headers = respond.get("headers", [])
            status = respond.get("status", 200)
        else:
            answer = self._fresh_answer(request)
            self._healthy(request, answer)
            for edit in rule.edits if rule else ():
                edit(answer)
            respond, headers, status = answer.to_respond(), answer.headers, answer.status
        values = [v for n, v in headers if n.lower() == "traceparent"]
        trace_id = parse_traceparent(values[0]) if len(values) == 1 else None
        self._exchanges.append(Exchange(request, status, trace_id))
        return respond


# -- command line -------------------------------------------------------------------------------

def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="A fake Base Tabulon Engine on loopback.")
    parser.add_argument("--tls", action="store_true", help="serve https")
    parser.add_argument("--certs-dir", help="make (or reuse) the certificates in DIR")
    parser.add_argument("--base-path", default="/", help="where the engine lives (default /)")
    parser.add_argument("--token", help="require this bearer token on every route but probes")
    parser.add_argument("--serve-forever", action="store_true", default=True,
                        help="serve until SIGTERM or SIGINT (the default; stdin is not read)")
    args = parser.parse_args(argv)

    stopping = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stopping.set())
    certs = None
    if args.tls:
        certs = (certs_mod.make_cert_set(args.certs_dir) if args.certs_dir
                 else certs_mod.default_cert_set())
    engine = FakeEngine(tls=args.tls, certs=certs, base_path=args.base_path,
                        required_token=args.token).start()
    try:
        print(json.dumps({"base_url": engine.base_url, "port": engine.port,
                          "ca_path": str(engine.ca_path) if engine.ca_path else None}),
              flush=True)
        while not stopping.wait(0.5):
            pass
    finally:
        engine.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
