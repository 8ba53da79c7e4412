"""A scriptable loopback HTTP/1.1 server (optionally TLS) with exact control of the bytes sent.

Python use:
    with FakeServer(tls=True) as server:
        server.script({"rules": [{"match": {"path": "/ready"}, "respond": {"status": 200}}]})
        ... point the client at server.base_url, trusting server.ca_pem ...
        server.requests  # what arrived

Command-line use (for C++ tests): `fake_server.py [--tls] [--certs-dir DIR] [--foreign-ca PATH]
[--host ADDRESS] [--port N]` prints one JSON line when listening, then answers one JSON line per command line on stdin:
script, requests, clear, foreign_ca, stats, stop (end of input stops it too).
"""

from __future__ import annotations

import argparse
import json
import signal
import socket
import ssl
import sys
import threading
import time
import traceback

try:
    from . import certs as certs_mod
    from .fake_script import ScriptError, not_found, parse_script, plan
    from .fake_wire import (BadRequest, Connection, RecordedRequest, Stopped, read_request,
                            wants_close, SLICE_SECONDS)
except ImportError:  # run as a script: import the kit as the package the tests use
    import os
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    from support import certs as certs_mod
    from support.fake_script import ScriptError, not_found, parse_script, plan
    from support.fake_wire import (BadRequest, Connection, RecordedRequest, Stopped,
                                   read_request, wants_close, SLICE_SECONDS)

HOST = "127.0.0.1"
HANDSHAKE_SECONDS = 10.0
CLOSE_SECONDS = 0.5  # how long a closing connection waits for the peer (close_notify, EOF)
STOP_SECONDS = 5.0

__all__ = ["FakeServer", "RecordedRequest", "ScriptError"]


class FakeServer:
    def __init__(self, tls: bool = False, certs: certs_mod.CertSet | None = None,
                 script: dict | None = None, host: str = HOST, port: int = 0):
        self.tls = tls
        self._host = host
        self.certs = (certs or certs_mod.default_cert_set()) if tls else None
        self._rules = parse_script(script or {"rules": []})
        self._requests: list[RecordedRequest] = []
        # Guards the state below; notified whenever requests or connections change.
        self._lock = threading.Condition(threading.RLock())
        self._connections = 0
        self._handshake_failures = 0
        self._unasked_sent = 0
        self._stop = threading.Event()
        self._not_listening = threading.Event()
        self._port = port
        self._listener: socket.socket | None = None
        self._acceptor: threading.Thread | None = None
        self._workers: list[threading.Thread] = []
        self._serving: set[socket.socket] = set()  # the sockets workers read and write
        self._context: ssl.SSLContext | None = None
        self._answer_headers: list[list[str]] = []  # added to every answer

    # -- life cycle --------------------------------------------------------------------------

    def start(self) -> FakeServer:
        if self._listener is not None:
            raise RuntimeError("server already started")
        if self.tls:
            self._context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self._context.load_cert_chain(self.certs.server_cert_path, self.certs.server_key_path)
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind((self._host, self._port))
        listener.listen(128)
        listener.settimeout(SLICE_SECONDS)
        self._listener = listener
        self._port = listener.getsockname()[1]
        self._acceptor = threading.Thread(target=self._accept_loop, name="fake-server-accept",
                                          daemon=True)
        self._acceptor.start()
        return self

    def stop(self) -> None:
        """Stops accepting, ends every connection, and waits (bounded) for the threads."""
        if self._listener is None or self._stop.is_set():
            return
        self._stop.set()
        deadline = time.monotonic() + STOP_SECONDS
        if not self._not_listening.is_set():
            try:  # wake the acceptor now rather than at the end of its slice
                socket.create_connection((self._host, self.port), timeout=1.0).close()
            except OSError:
                pass
        self._acceptor.join(STOP_SECONDS)
        self._listener.close()
        with self._lock:
            workers = list(self._workers)
            # A worker waiting for the next request (a kept-alive connection) sees the stop at
            # once rather than at the end of its read slice, which every test would wait for.
            # The plain socket's shutdown leaves a TLS socket's state to its worker.
            for sock in self._serving:
                try:
                    socket.socket.shutdown(sock, socket.SHUT_RDWR)
                except OSError:
                    pass
        for worker in workers:
            worker.join(max(0.0, deadline - time.monotonic()))

    def __enter__(self) -> FakeServer:
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()

    # -- addresses and trust -----------------------------------------------------------------

    @property
    def host(self) -> str:
        return self._host

    @property
    def port(self) -> int:
        return self._port

    @property
    def base_url(self) -> str:
        return f"{'https' if self.tls else 'http'}://{self._host}:{self.port}"

    def url(self, path: str = "/") -> str:
        return self.base_url + path

    @property
    def ca_path(self):
        return self.certs.ca_path if self.certs else None

    @property
    def ca_pem(self) -> bytes | None:
        return self.certs.ca_pem if self.certs else None

    @property
    def foreign_ca_path(self):
        return self.certs.foreign_ca_path if self.certs else None

    @property
    def foreign_ca_pem(self) -> bytes | None:
        return self.certs.foreign_ca_pem if self.certs else None

    # -- script and records ------------------------------------------------------------------

    def script(self, script: dict) -> None:
        """Replaces the rules (use counts start again); raises ScriptError on a bad script."""
        rules = parse_script(script)
        with self._lock:
            self._rules = rules

    def add_answer_header(self, name: str, value: str) -> None:
        """Every answer from now on carries this header too, after its own."""
        with self._lock:
            self._answer_headers.append([name, value])

    @property
    def requests(self) -> list[RecordedRequest]:
        with self._lock:
            return list(self._requests)

    def clear_requests(self) -> None:
        with self._lock:
            self._requests.clear()

    def wait_for_requests(self, count: int, timeout: float = 5.0) -> list[RecordedRequest]:
        """The records once at least `count` requests arrived (or the timeout passed)."""
        with self._lock:
            self._lock.wait_for(lambda: len(self._requests) >= count, timeout)
            return list(self._requests)

    def wait_for(self, predicate, timeout: float = 5.0) -> bool:
        """Waits until `predicate(server)` holds (checked as requests and connections come
        and go); returns its last value."""
        with self._lock:
            return bool(self._lock.wait_for(lambda: predicate(self), timeout))

    @property
    def connection_count(self) -> int:
        """TCP connections accepted so far."""
        with self._lock:
            return self._connections

    @property
    def unasked_sent(self) -> int:
        """Answers sent unasked (the `unasked` respond option) so far."""
        with self._lock:
            return self._unasked_sent

    @property
    def handshake_failures(self) -> int:
        """TLS connections that ended before the handshake completed."""
        with self._lock:
            return self._handshake_failures

    # -- serving -----------------------------------------------------------------------------

    def _accept_loop(self) -> None:
        while not self._stop.is_set():
            try:
                sock, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                if self._stop.is_set() or self._not_listening.is_set():
                    return
                continue
            if self._stop.is_set():
                sock.close()
                return
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self._lock:
                self._connections += 1
                self._lock.notify_all()
                connection_id = self._connections
                self._workers = [w for w in self._workers if w.is_alive()]
                worker = threading.Thread(target=self._serve, args=(sock, connection_id),
                                          name=f"fake-server-conn-{connection_id}", daemon=True)
                self._workers.append(worker)
            worker.start()

    def _handshake(self, raw: socket.socket) -> ssl.SSLSocket | None:
        """The TLS socket once the handshake completed; None (socket closed) when it did not."""
        raw.settimeout(SLICE_SECONDS)
        sock = raw
        try:
            sock = self._context.wrap_socket(raw, server_side=True, do_handshake_on_connect=False)
            deadline = time.monotonic() + HANDSHAKE_SECONDS
            while not self._stop.is_set():
                try:
                    sock.do_handshake()
                    return sock
                except (socket.timeout, ssl.SSLWantReadError, ssl.SSLWantWriteError):
                    if time.monotonic() > deadline:
                        break
        except OSError:  # ssl.SSLError included: the peer refused or broke the handshake
            pass
        if not self._stop.is_set():
            with self._lock:
                self._handshake_failures += 1
                self._lock.notify_all()
        sock.close()
        return None

    def _serve(self, sock: socket.socket, connection_id: int) -> None:
        if self.tls:
            sock = self._handshake(sock)
            if sock is None:
                return
        with self._lock:
            self._serving.add(sock)
        ending = "abrupt"
        try:
            conn = Connection(sock, self._stop)
            while True:
                try:
                    request = read_request(conn, connection_id, self.tls)
                except BadRequest as e:
                    conn.write(b"HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\n"
                               b"Content-Length: %d\r\nConnection: close\r\n\r\n%s"
                               % (len(str(e)), str(e).encode()))
                    ending = "graceful"
                    break
                if request is None:
                    ending = "graceful"
                    break
                with self._lock:
                    self._requests.append(request)
                    self._lock.notify_all()
                    respond = self._choose(request)
                    if self._answer_headers:
                        respond = {**respond, "headers": [*respond.get("headers", []),
                                                          *self._answer_headers]}
                answer = plan(respond, request)
                if answer.stop_listening:
                    self._stop_listening()
                ending = self._answer(conn, answer)
                if ending == "keep" and wants_close(request):
                    ending = "graceful"
                if ending != "keep":
                    break
        except Stopped:
            ending = "abrupt"
        except Exception:  # a fault of the kit itself: show it, never hang the test
            traceback.print_exc(file=sys.stderr)
            ending = "abrupt"
        finally:
            with self._lock:
                self._serving.discard(sock)
            self._close(sock, ending)

    def _stop_listening(self) -> None:
        """Closes the listening socket: connection attempts from now on are refused."""
        self._not_listening.set()
        try:
            self._listener.shutdown(socket.SHUT_RDWR)  # wakes the acceptor, refuses at once
        except OSError:
            pass

    def _choose(self, request: RecordedRequest) -> dict:
        for rule in self._rules:
            if rule.fits(request) and (rule.times is None or rule.used < rule.times):
                rule.used += 1
                return rule.respond
        return not_found(request)

    def _answer(self, conn: Connection, p) -> str:
        """Writes one response; returns "keep", "graceful" (clean close) or "abrupt"."""
        if p.delay:
            conn.wait(p.delay)
        if p.stall:
            conn.wait(p.stall_seconds)
            return "abrupt"
        budget = p.close_after_bytes

        def put(data: bytes) -> bool:  # False once the byte budget cut the response short
            nonlocal budget
            if budget is None:
                conn.write(data)
                return True
            conn.write(data[:budget])
            cut = len(data) > budget
            budget = max(0, budget - len(data))
            return not cut

        # Without a delay, an unasked answer leaves in the same write as the answer's last
        # bytes: it is on the connection before the peer can have read the answer.
        unasked = p.unasked.head + b"".join(p.unasked.pieces) if p.unasked else b""
        at_once = bool(unasked) and not p.unasked_delay
        head, pieces = p.head, list(p.pieces)
        if at_once and pieces:
            pieces[-1] += unasked
        elif at_once:
            head += unasked

        if not put(head):
            return "abrupt"
        if p.stall_after_headers:
            conn.wait(p.stall_seconds)
            return "abrupt"
        for i, piece in enumerate(pieces):
            if i and p.piece_delay:
                conn.wait(p.piece_delay)
            if not put(piece):
                return "abrupt"
        if p.close_after_bytes is not None:
            return "abrupt"
        if p.unasked is not None:
            if not at_once:
                conn.wait(p.unasked_delay)
                conn.write(unasked)
            with self._lock:
                self._unasked_sent += 1
                self._lock.notify_all()
            if p.unasked.close:
                return "graceful"
        return "graceful" if p.close else "keep"

    def _close(self, sock: socket.socket, ending: str) -> None:
        """A clean close sends TLS close_notify; an abrupt one just ends the TCP stream."""
        try:
            if isinstance(sock, ssl.SSLSocket) and ending == "graceful":
                sock.settimeout(CLOSE_SECONDS)
                try:
                    sock = sock.unwrap()
                except (OSError, ValueError):
                    pass
            sock.shutdown(socket.SHUT_WR)
            # Read what the peer still sends, so that closing does not reset the connection
            # and destroy response bytes it has not read yet.
            Connection(sock, self._stop).drain(CLOSE_SECONDS)
        except OSError:
            pass
        finally:
            sock.close()


# -- command line ------------------------------------------------------------------------------

def _command(server: FakeServer, message: dict, foreign) -> tuple[dict, bool]:
    """Runs one command; returns (reply, keep running)."""
    cmd = message.get("cmd") if isinstance(message, dict) else None
    if cmd == "script":
        server.script(message.get("script"))
        return {"ok": True}, True
    if cmd == "requests":
        return {"ok": True, "requests": [r.to_json() for r in server.requests]}, True
    if cmd == "clear":
        server.clear_requests()
        return {"ok": True}, True
    if cmd == "foreign_ca":
        path = foreign or certs_mod.default_cert_set().foreign_ca_path
        return {"ok": True, "path": str(path), "pem": path.read_text()}, True
    if cmd == "stats":
        return {"ok": True, "connections": server.connection_count,
                "handshake_failures": server.handshake_failures,
                "unasked_sent": server.unasked_sent}, True
    if cmd == "stop":
        return {"ok": True}, False
    return {"ok": False, "error": f"unknown command {cmd!r}"}, True


def _reply(obj: dict) -> None:
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tls", action="store_true", help="serve https")
    parser.add_argument("--certs-dir", help="make (or reuse) the certificates in DIR")
    parser.add_argument("--foreign-ca", help="write an unrelated CA certificate to PATH")
    parser.add_argument("--host", default=HOST, help=f"a loopback address (default {HOST})")
    parser.add_argument("--port", type=int, default=0, help="the port (default: any free one)")
    args = parser.parse_args(argv)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))  # still run the atexit cleanup

    certs = None
    if args.tls:
        certs = (certs_mod.make_cert_set(args.certs_dir) if args.certs_dir
                 else certs_mod.default_cert_set())
    foreign = certs.foreign_ca_path if certs else None
    if args.foreign_ca:
        foreign = certs_mod.make_foreign_ca(args.foreign_ca)

    server = FakeServer(tls=args.tls, certs=certs, host=args.host, port=args.port).start()
    try:
        _reply({"port": server.port, "base_url": server.base_url,
                "ca_path": str(server.ca_path) if server.ca_path else None,
                "foreign_ca_path": str(foreign) if foreign else None})
        for line in sys.stdin:
            if not line.strip():
                continue
            try:
                reply, running = _command(server, json.loads(line), foreign)
            except (ValueError, OSError) as e:  # ScriptError is a ValueError
                reply, running = {"ok": False, "error": str(e)}, True
            _reply(reply)
            if not running:
                break
    except BrokenPipeError:
        pass
    finally:
        server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
