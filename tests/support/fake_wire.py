"""Byte-level HTTP/1.1 plumbing for the fake server: a stop-aware connection and a request reader.

Every blocking socket call runs in short slices and checks the server's stop event between
them, so no thread outlives FakeServer.stop() by more than a slice.
"""

from __future__ import annotations

import base64
import socket
import ssl
import threading
import time
from dataclasses import dataclass, field

SLICE_SECONDS = 0.1
MAX_HEAD_BYTES = 256 * 1024
MAX_BODY_BYTES = 256 * 1024 * 1024


class Stopped(Exception):
    """The server is stopping, or the peer went away."""


class BadRequest(Exception):
    """The bytes received are not an HTTP/1.x request we can read."""


@dataclass
class RecordedRequest:
    method: str
    target: str  # the request target exactly as sent
    path: str  # the target without its query
    version: str  # "HTTP/1.1"
    headers: list[tuple[str, str]]  # names as sent, in order; latin-1 decoded
    body: bytes
    connection: int  # one id per TCP connection, counting from 1
    tls: bool
    query: str | None = field(default=None)  # the part after "?", None when there is none
    received_at: float = field(default=0.0)  # time.monotonic() when it was read whole

    def header(self, name: str) -> str | None:
        """The first value of a header (name compared case-insensitively), or None."""
        values = self.header_values(name)
        return values[0] if values else None

    def header_values(self, name: str) -> list[str]:
        lower = name.lower()
        return [v for n, v in self.headers if n.lower() == lower]

    def __getitem__(self, key: str):  # lets tests treat a record like the JSON dict
        if key == "body_b64":
            return base64.b64encode(self.body).decode("ascii")
        return getattr(self, key)

    def to_json(self) -> dict:
        return {"method": self.method, "target": self.target, "path": self.path,
                "query": self.query, "version": self.version,
                "headers": [[n, v] for n, v in self.headers],
                "body_b64": base64.b64encode(self.body).decode("ascii"),
                "connection": self.connection, "tls": self.tls}


class Connection:
    """A buffered, stop-aware wrapper of one accepted (possibly TLS) socket."""

    def __init__(self, sock: socket.socket, stop: threading.Event):
        self.sock = sock
        self.stop = stop
        self.buffer = bytearray()
        sock.settimeout(SLICE_SECONDS)

    def _fill(self) -> bool:
        """Reads more bytes into the buffer; False at end of stream."""
        while True:
            if self.stop.is_set():
                raise Stopped()
            try:
                data = self.sock.recv(65536)
            except (socket.timeout, ssl.SSLWantReadError):
                continue
            except (ssl.SSLError, ConnectionError):
                data = b""
            if not data:
                if self.stop.is_set():
                    raise Stopped()  # the server shut the socket to stop
                return False
            self.buffer += data
            return True

    def read_until(self, marker: bytes, limit: int) -> bytes | None:
        """Bytes up to and including `marker`; None at end of stream before any byte."""
        start = 0
        while True:
            found = self.buffer.find(marker, start)
            if found >= 0:
                end = found + len(marker)
                data = bytes(self.buffer[:end])
                del self.buffer[:end]
                return data
            if len(self.buffer) > limit:
                raise BadRequest("line or head too long")
            start = max(0, len(self.buffer) - len(marker) + 1)
            if not self._fill():
                if self.buffer:
                    raise Stopped()  # truncated request
                return None

    def read_exact(self, n: int) -> bytes:
        while len(self.buffer) < n:
            if not self._fill():
                raise Stopped()
        data = bytes(self.buffer[:n])
        del self.buffer[:n]
        return data

    def write(self, data: bytes) -> None:
        view = memoryview(data)
        while view:
            if self.stop.is_set():
                raise Stopped()
            try:
                sent = self.sock.send(view[:65536])
            except (socket.timeout, ssl.SSLWantWriteError):
                continue
            except (ssl.SSLError, ConnectionError, BrokenPipeError) as e:
                raise Stopped() from e
            view = view[sent:]

    def wait(self, seconds: float | None) -> None:
        """Sleeps (None: until the server stops); raises Stopped when the server stops."""
        if self.stop.wait(seconds):
            raise Stopped()

    def drain(self, seconds: float) -> None:
        """Reads and drops input until end of stream or for at most `seconds`."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and not self.stop.is_set():
            try:
                if not self.sock.recv(65536):
                    return
            except (socket.timeout, ssl.SSLWantReadError):
                continue
            except OSError:
                return


def _parse_head(head: bytes) -> tuple[str, str, str, list[tuple[str, str]]]:
    lines = head[:-4].split(b"\r\n")
    parts = lines[0].split(b" ")
    if len(parts) != 3 or not parts[0] or not parts[1]:
        raise BadRequest("malformed request line")
    method, target, version = (p.decode("latin-1") for p in parts)
    if version not in ("HTTP/1.0", "HTTP/1.1"):
        raise BadRequest("unsupported version")
    headers = []
    for line in lines[1:]:
        name, sep, value = line.partition(b":")
        if not sep or not name or name != name.strip(b" \t") or line[:1] in (b" ", b"\t"):
            raise BadRequest("malformed header line")
        headers.append((name.decode("latin-1"), value.strip(b" \t").decode("latin-1")))
    return method, target, version, headers


def _values(headers: list[tuple[str, str]], name: str) -> list[str]:
    return [v for n, v in headers if n.lower() == name]


def _read_chunked(conn: Connection) -> bytes:
    body = bytearray()
    while True:
        line = conn.read_until(b"\r\n", 4096)
        if line is None:
            raise Stopped()
        size_text = line[:-2].split(b";", 1)[0].strip()
        try:
            size = int(size_text, 16)
        except ValueError:
            raise BadRequest("bad chunk size") from None
        if size < 0 or len(body) + size > MAX_BODY_BYTES:
            raise BadRequest("chunk too large")
        if size == 0:
            while True:  # trailers, dropped
                trailer = conn.read_until(b"\r\n", MAX_HEAD_BYTES)
                if trailer is None:
                    raise Stopped()
                if trailer == b"\r\n":
                    return bytes(body)
        body += conn.read_exact(size)
        if conn.read_exact(2) != b"\r\n":
            raise BadRequest("chunk not followed by CRLF")


def read_request(conn: Connection, connection_id: int, tls: bool) -> RecordedRequest | None:
    """Reads one request; None when the peer closed the connection between requests."""
    while True:
        head = conn.read_until(b"\r\n\r\n", MAX_HEAD_BYTES)
        if head is None:
            return None
        head = head.lstrip(b"\r\n")  # empty lines before a request line are ignored
        if head:
            break
    method, target, version, headers = _parse_head(head)

    encodings = [e.strip().lower() for v in _values(headers, "transfer-encoding")
                 for e in v.split(",") if e.strip()]
    lengths = {v.strip() for v in _values(headers, "content-length")}
    if encodings and encodings[-1] != "chunked":
        raise BadRequest("unsupported transfer coding")
    if not encodings and len(lengths) > 1:
        raise BadRequest("conflicting content-length")
    length = 0
    if not encodings and lengths:
        text = lengths.pop()
        if not text.isdigit() or int(text) > MAX_BODY_BYTES:
            raise BadRequest("bad content-length")
        length = int(text)
    expects_body = bool(encodings) or length > 0
    expect = [v.lower() for v in _values(headers, "expect")]
    if expects_body and version == "HTTP/1.1" and "100-continue" in expect:
        conn.write(b"HTTP/1.1 100 Continue\r\n\r\n")
    body = _read_chunked(conn) if encodings else conn.read_exact(length)

    path, sep, query = target.partition("?")
    return RecordedRequest(method=method, target=target, path=path, version=version,
                           headers=headers, body=body, connection=connection_id, tls=tls,
                           query=query if sep else None, received_at=time.monotonic())


def wants_close(request: RecordedRequest) -> bool:
    """Whether the client asked for the connection to end after this exchange."""
    tokens = {t.strip().lower() for v in request.header_values("connection") for t in v.split(",")}
    if request.version == "HTTP/1.0":
        return "keep-alive" not in tokens
    return "close" in tokens
