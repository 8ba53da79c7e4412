"""Scripts for the fake server: which answer each request gets, and the exact bytes of it.

A script is `{"rules": [rule, ...]}`. Each request takes the first rule whose `match` fits and
whose `times` is not used up; no rule fitting gives a 404 with a small JSON body. Unknown keys
are refused, so that a misspelt option fails the test that wrote it instead of being ignored.

rule:    {"match": {"method"?, "path"? (no query), "target"? (as sent)}, "times"?: n, "respond": {}}
respond: status (200), reason (standard phrase), status_line (replaces the whole status line),
         headers ([[name, value], ...] in order), raw_headers (lines sent verbatim, after
         `headers`), body (text, UTF-8) or body_b64, content_length ("auto": added unless a
         header gives one; an int: sent as is; null: none, and the connection closes after the
         body), chunked, chunks (piece sizes; the rest forms a last piece), trailers ([[name,
         value], ...] after the last chunk), trailer_repeat (the trailers sent that many times
         over, a flood without building it in memory), chunk_delay_ms,
         delay_ms (before the first byte), stall, stall_after_headers, stall_ms (how long a stall
         lasts; default until the server stops, then the connection is cut), close_after_bytes
         (cut the connection after that many bytes of the whole response), close (close cleanly
         after the response), interim ([{status, reason?, headers?}] 1xx answers sent first),
         stop_listening (once the request is read, stop accepting connections: new ones are
         refused), unasked (a respond object: once the answer is out, that answer too is sent on
         the connection, unasked; its own `close` closes the connection after it),
         unasked_delay_ms (how long the connection stays idle before it).
Header and status texts are sent as latin-1: U+00FF in a string is the byte 0xFF.
"""

from __future__ import annotations

import base64
import http
import json
from dataclasses import dataclass, field

from .fake_wire import RecordedRequest


class ScriptError(ValueError):
    pass


_MATCH_KEYS = {"method", "path", "target"}
_RULE_KEYS = {"match", "times", "respond"}
_RESPOND_TYPES = {
    "status": int, "reason": str, "status_line": str, "headers": list, "raw_headers": list,
    "body": str, "body_b64": str, "content_length": (str, int, type(None)), "chunked": bool,
    "chunks": list, "chunk_delay_ms": (int, float), "delay_ms": (int, float), "stall": bool,
    "stall_ms": (int, float), "stall_after_headers": bool, "close_after_bytes": int,
    "close": bool, "interim": list, "stop_listening": bool, "trailers": list,
    "trailer_repeat": int, "unasked": dict, "unasked_delay_ms": (int, float),
}
_INTERIM_KEYS = {"status", "reason", "headers"}


@dataclass
class Rule:
    match: dict
    times: int | None
    respond: dict
    used: int = 0

    def fits(self, request: RecordedRequest) -> bool:
        return all(getattr(request, key) == value for key, value in self.match.items())


@dataclass
class Plan:
    """What to write for one response, and how."""
    delay: float = 0.0  # seconds before the first byte
    head: bytes = b""  # interim responses, status line, header lines, blank line
    pieces: list[bytes] = field(default_factory=list)  # body on the wire (chunk framing included)
    piece_delay: float = 0.0  # seconds between two pieces
    stall: bool = False  # send nothing at all
    stall_after_headers: bool = False
    stall_seconds: float | None = None  # None: until the server stops
    close_after_bytes: int | None = None
    close: bool = False  # close (cleanly) after the response
    stop_listening: bool = False  # refuse new connections once the request is read
    unasked: Plan | None = None  # an answer sent after this one, unasked
    unasked_delay: float = 0.0  # seconds the connection stays idle before it


def _is_int(value) -> bool:
    return isinstance(value, int) and not isinstance(value, bool)


def _type_ok(value, expected) -> bool:
    expected = expected if isinstance(expected, tuple) else (expected,)
    if isinstance(value, bool):
        return bool in expected
    if isinstance(value, int):
        return int in expected
    if isinstance(value, float):
        return float in expected
    return isinstance(value, expected)


def _check_latin1(where: str, texts) -> None:
    for text in texts:
        try:
            text.encode("latin-1")
        except UnicodeEncodeError:
            raise ScriptError(f"{where}: {text!r} has characters beyond U+00FF") from None


def _check_header_pairs(where: str, headers) -> None:
    for pair in headers:
        if (not isinstance(pair, list | tuple) or len(pair) != 2
                or not all(isinstance(x, str) for x in pair)):
            raise ScriptError(f"{where}: headers must be [name, value] pairs of strings")


def _check_respond(where: str, respond) -> None:
    if not isinstance(respond, dict):
        raise ScriptError(f"{where}: respond must be an object")
    for key, value in respond.items():
        if key not in _RESPOND_TYPES:
            raise ScriptError(f"{where}: unknown respond option {key!r}")
        if not _type_ok(value, _RESPOND_TYPES[key]):
            raise ScriptError(f"{where}: {key} has the wrong type ({type(value).__name__})")
    if "body" in respond and "body_b64" in respond:
        raise ScriptError(f"{where}: body and body_b64 exclude each other")
    if isinstance(respond.get("content_length"), str) and respond["content_length"] != "auto":
        raise ScriptError(f"{where}: content_length is \"auto\", an integer or null")
    _check_header_pairs(where, respond.get("headers", []))
    _check_header_pairs(where, respond.get("trailers", []))
    _check_latin1(where, [x for pair in respond.get("trailers", []) for x in pair])
    if not all(isinstance(x, str) for x in respond.get("raw_headers", [])):
        raise ScriptError(f"{where}: raw_headers must be strings")
    _check_latin1(where, [x for pair in respond.get("headers", []) for x in pair])
    _check_latin1(where, respond.get("raw_headers", []))
    _check_latin1(where, [respond.get(k, "") for k in ("reason", "status_line")])
    if not all(_is_int(x) and x >= 0 for x in respond.get("chunks", [])):
        raise ScriptError(f"{where}: chunks must be byte counts")
    for key in ("close_after_bytes", "chunk_delay_ms", "delay_ms", "stall_ms", "trailer_repeat",
                "unasked_delay_ms"):
        if respond.get(key, 0) < 0:
            raise ScriptError(f"{where}: {key} must not be negative")
    for interim in respond.get("interim", []):
        if (not isinstance(interim, dict) or not set(interim) <= _INTERIM_KEYS
                or not _is_int(interim.get("status"))
                or not isinstance(interim.get("reason", ""), str)):
            raise ScriptError(f"{where}: interim answers are {{status, reason?, headers?}}")
        if not isinstance(interim.get("headers", []), list):
            raise ScriptError(f"{where}: interim headers must be a list")
        _check_header_pairs(where, interim.get("headers", []))
        _check_latin1(where, [x for pair in interim.get("headers", []) for x in pair])
        _check_latin1(where, [interim.get("reason", "")])
    if "unasked" in respond:
        _check_respond(f"{where}: unasked", respond["unasked"])
    if "body_b64" in respond:
        try:
            base64.b64decode(respond["body_b64"], validate=True)
        except ValueError:
            raise ScriptError(f"{where}: body_b64 is not base64") from None


def parse_script(script) -> list[Rule]:
    if (not isinstance(script, dict) or set(script) - {"rules"}
            or not isinstance(script.get("rules", []), list)):
        raise ScriptError("a script is {\"rules\": [...]}")
    rules = []
    for i, rule in enumerate(script.get("rules", [])):
        where = f"rule {i}"
        if not isinstance(rule, dict) or set(rule) - _RULE_KEYS or "respond" not in rule:
            raise ScriptError(f"{where}: a rule is {{match?, times?, respond}}")
        match = rule.get("match", {})
        if (not isinstance(match, dict) or set(match) - _MATCH_KEYS
                or not all(isinstance(v, str) for v in match.values())):
            raise ScriptError(f"{where}: match takes method, path and target strings")
        times = rule.get("times")
        if times is not None and not (_is_int(times) and times >= 0):
            raise ScriptError(f"{where}: times must be a count")
        _check_respond(where, rule["respond"])
        rules.append(Rule(dict(match), times, dict(rule["respond"])))
    return rules


def not_found(request: RecordedRequest) -> dict:
    body = json.dumps({"error": "no rule matched", "method": request.method,
                       "target": request.target})
    return {"status": 404, "headers": [["Content-Type", "application/json"]], "body": body}


def _latin1(text: str) -> bytes:
    return text.encode("latin-1")  # checked by parse_script


def _status_line(status: int, reason: str | None) -> bytes:
    if reason is None:
        try:
            reason = http.HTTPStatus(status).phrase
        except ValueError:
            reason = "Unknown"
    return _latin1(f"HTTP/1.1 {status} {reason}\r\n")


def _header_lines(pairs, raw) -> bytes:
    out = b"".join(_latin1(f"{name}: {value}\r\n") for name, value in pairs)
    return out + b"".join(_latin1(line) + b"\r\n" for line in raw)


def _split(body: bytes, sizes: list[int]) -> list[bytes]:
    """The body cut in pieces of the given sizes; what is left over forms a last piece."""
    pieces, at = [], 0
    for size in sizes:
        if at >= len(body):
            break
        pieces.append(body[at:at + size])
        at += size
    if at < len(body):
        pieces.append(body[at:])
    return pieces


def _repeated(block: bytes, times: int) -> list[bytes]:
    """`block` sent `times` over, in pieces of about 64 KiB that all share one bytes object."""
    if not block or times <= 0:
        return []
    per_piece = max(1, 65536 // len(block))
    piece = block * min(per_piece, times)
    pieces = [piece] * (times // per_piece)
    return pieces + ([block * (times % per_piece)] if times % per_piece else [])


def plan(respond: dict, request: RecordedRequest) -> Plan:
    status = respond.get("status", 200)
    body = (base64.b64decode(respond["body_b64"]) if "body_b64" in respond
            else respond.get("body", "").encode("utf-8"))
    headers = [tuple(p) for p in respond.get("headers", [])]
    raw = list(respond.get("raw_headers", []))
    chunked = respond.get("chunked", False)
    content_length = respond.get("content_length", "auto")
    supplied = {n.lower() for n, _ in headers} | {
        line.split(":", 1)[0].strip().lower() for line in raw}

    extra = []
    if chunked and "transfer-encoding" not in supplied:
        extra.append(("Transfer-Encoding", "chunked"))
    if _is_int(content_length):
        extra.append(("Content-Length", str(content_length)))
    elif (content_length == "auto" and not chunked and "content-length" not in supplied
          and not (status < 200 or status in (204, 304))):
        extra.append(("Content-Length", str(len(body))))

    head = b""
    for interim in respond.get("interim", []):
        head += _status_line(interim["status"], interim.get("reason"))
        head += _header_lines(interim.get("headers", []), []) + b"\r\n"
    if "status_line" in respond:
        head += _latin1(respond["status_line"]) + b"\r\n"
    else:
        head += _status_line(status, respond.get("reason"))
    head += _header_lines(headers, raw) + _header_lines(extra, []) + b"\r\n"

    if request.method == "HEAD":
        pieces = []
    elif chunked:
        pieces = [f"{len(p):x}\r\n".encode() + p + b"\r\n"
                  for p in _split(body, respond.get("chunks", [])) if p]
        trailers = _header_lines(respond.get("trailers", []), [])
        pieces.append(b"0\r\n")
        pieces += _repeated(trailers, respond.get("trailer_repeat", 1))
        pieces.append(b"\r\n")
    else:
        pieces = _split(body, respond.get("chunks", []))

    stall_ms = respond.get("stall_ms")
    return Plan(
        delay=respond.get("delay_ms", 0) / 1000,
        head=head,
        pieces=pieces,
        piece_delay=respond.get("chunk_delay_ms", 0) / 1000,
        stall=respond.get("stall", False),
        stall_after_headers=respond.get("stall_after_headers", False),
        stall_seconds=None if stall_ms is None else stall_ms / 1000,
        close_after_bytes=respond.get("close_after_bytes"),
        close=respond.get("close", False) or (content_length is None and not chunked),
        stop_listening=respond.get("stop_listening", False),
        unasked=plan(respond["unasked"], request) if "unasked" in respond else None,
        unasked_delay=respond.get("unasked_delay_ms", 0) / 1000,
    )
