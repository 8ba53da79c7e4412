"""Tests of the test kit itself: the fake server's bytes, records, TLS and command line."""

import base64
import http.client
import json
import os
import select
import socket
import ssl
import subprocess
import sys
import time

import pytest

from support.fake_server import FakeServer, ScriptError

FAKE_SERVER = os.path.join(os.path.dirname(__file__), "support", "fake_server.py")


def answer(respond, match=None):
    return {"rules": [{"match": match or {}, "respond": respond}]}


def connect(server, timeout=5.0):
    return socket.create_connection((server.host, server.port), timeout=timeout)


def read_to_end(sock):
    data = b""
    while chunk := sock.recv(65536):
        data += chunk
    return data


def read_until(sock, ending, count=1):
    """Reads until the bytes received end with the `count`th `ending`; fails at end of stream."""
    data = b""
    while not (data.endswith(ending) and data.count(ending) >= count):
        chunk = sock.recv(65536)
        assert chunk, f"connection closed after {data!r}"
        data += chunk
    return data


def exchange(server, request=b"GET /x HTTP/1.1\r\nHost: h\r\n\r\n"):
    """Sends raw request bytes and returns every byte received until the server closes."""
    with connect(server) as sock:
        sock.sendall(request)
        return read_to_end(sock)


# -- response bytes ------------------------------------------------------------------------

def test_duplicate_and_odd_byte_header_lines_arrive_exactly(fake_server):
    fake_server.script(answer({
        "status": 200,
        "headers": [["X-Dup", "a"], ["x-dup", "b"]],
        "raw_headers": ["X-Odd: \u00ff\u0001 z", "No-Colon-Line", "X-Dup:c  "],
        "body": "h\u00e9",
        "close": True,
    }))
    assert exchange(fake_server) == (
        b"HTTP/1.1 200 OK\r\nX-Dup: a\r\nx-dup: b\r\nX-Odd: \xff\x01 z\r\nNo-Colon-Line\r\n"
        b"X-Dup:c  \r\nContent-Length: 3\r\n\r\nh\xc3\xa9")


@pytest.mark.parametrize("respond, request_line, expected", [
    ({"status": 201, "reason": "Made It", "body_b64": base64.b64encode(b"\x00\xff").decode()},
     b"GET", b"HTTP/1.1 201 Made It\r\nContent-Length: 2\r\n\r\n\x00\xff"),
    ({"status": 599, "body": ""},
     b"GET", b"HTTP/1.1 599 Unknown\r\nContent-Length: 0\r\n\r\n"),
    ({"status_line": "HTTP/1.0 200 Fine", "body": "x"},
     b"GET", b"HTTP/1.0 200 Fine\r\nContent-Length: 1\r\n\r\nx"),
    ({"content_length": 10, "body": "abc"},
     b"GET", b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"),
    ({"headers": [["content-length", "7"]], "body": "abc"},
     b"GET", b"HTTP/1.1 200 OK\r\ncontent-length: 7\r\n\r\nabc"),
    ({"status": 204},
     b"GET", b"HTTP/1.1 204 No Content\r\n\r\n"),
    ({"body": "abcdef"},
     b"HEAD", b"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n"),
    ({"chunked": True, "body": "abcdef", "chunks": [2, 3]},
     b"GET", b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
             b"2\r\nab\r\n3\r\ncde\r\n1\r\nf\r\n0\r\n\r\n"),
    ({"chunked": True, "body": "ab", "chunks": [0, 5]},
     b"GET", b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n"),
    ({"interim": [{"status": 100}, {"status": 103, "headers": [["Link", "</a>"]]}],
      "status": 200, "body": "ok"},
     b"GET", b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
             b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"),
], ids=["reason-b64", "unknown-status", "status-line", "wrong-length", "own-length",
        "no-content", "head", "chunked-pieces", "empty-chunk-skipped", "interim"])
def test_response_bytes(fake_server, respond, request_line, expected):
    fake_server.script(answer(dict(respond, close=True)))
    assert exchange(fake_server, request_line + b" /x HTTP/1.1\r\nHost: h\r\n\r\n") == expected


def test_no_content_length_closes_after_body(fake_server):
    fake_server.script(answer({"content_length": None, "body": "until close"}))
    # No "close" in the script: the missing length alone ends the connection.
    assert exchange(fake_server) == b"HTTP/1.1 200 OK\r\n\r\nuntil close"


def test_unmatched_request_gets_json_404(fake_server):
    fake_server.script(answer({"status": 200}, match={"path": "/only"}))
    conn = http.client.HTTPConnection(fake_server.host, fake_server.port, timeout=5)
    conn.request("DELETE", "/other?q=1")
    response = conn.getresponse()
    assert response.status == 404
    assert response.getheader("Content-Type") == "application/json"
    assert json.loads(response.read()) == {
        "error": "no rule matched", "method": "DELETE", "target": "/other?q=1"}


@pytest.mark.parametrize("close_after", [0, 10, 39, 43, 49, 100])
def test_close_after_bytes_cuts_the_whole_response(fake_server, close_after):
    # 39 bytes of head, then the body in pieces of 3, 3 and 4 bytes.
    whole = b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcdefghij"
    fake_server.script(answer({"body": "abcdefghij", "chunks": [3, 3],
                               "close_after_bytes": close_after}))
    assert exchange(fake_server) == whole[:close_after]


def test_close_after_bytes_counts_chunk_framing(fake_server):
    fake_server.script(answer({"chunked": True, "body": "abcdef", "chunks": [3],
                               "close_after_bytes": 55}))
    head = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
    assert exchange(fake_server) == (head + b"3\r\nabc\r\n3\r\n")[:55]


@pytest.mark.parametrize("delay_ms", [0, 200])
def test_an_unasked_answer_follows_the_answer(fake_server, delay_ms):
    # Without a delay it leaves with the answer; with one, the connection is idle first. Its
    # own `close` closes the connection after it.
    fake_server.script(answer({"body": "ok", "unasked_delay_ms": delay_ms, "unasked": {
        "status": 408, "headers": [["Connection", "close"]], "body": "", "close": True}}))
    asked = b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"
    unasked = b"HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"
    with connect(fake_server) as sock:
        sock.sendall(b"GET /x HTTP/1.1\r\nHost: h\r\n\r\n")
        if delay_ms:
            assert read_until(sock, b"ok") == asked
            assert not select.select([sock], [], [], 0.1)[0]  # idle
            assert read_to_end(sock) == unasked
        else:
            assert read_to_end(sock) == asked + unasked
    assert fake_server.wait_for(lambda s: s.unasked_sent == 1)


def test_body_pieces_are_sent_apart(fake_server):
    head = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
    fake_server.script(answer({"chunked": True, "body": "abcdef", "chunks": [2],
                               "chunk_delay_ms": 500, "close": True}))
    with connect(fake_server) as sock:
        sock.sendall(b"GET / HTTP/1.1\r\nHost: h\r\n\r\n")
        first = head + b"2\r\nab\r\n"
        received = read_until(sock, b"ab\r\n")
        assert received == first
        # The rest waits for the delay: nothing more is readable right now.
        assert select.select([sock], [], [], 0.05)[0] == []
        received += read_to_end(sock)
    assert received == first + b"4\r\ncdef\r\n0\r\n\r\n"


def test_chunked_answer_reads_through_http_client(fake_server):
    fake_server.script(answer({"chunked": True, "body": "x" * 1000, "chunks": [1, 999],
                               "chunk_delay_ms": 20}))
    conn = http.client.HTTPConnection(fake_server.host, fake_server.port, timeout=5)
    conn.request("GET", "/")
    assert conn.getresponse().read() == b"x" * 1000


@pytest.mark.parametrize("respond, received", [
    ({"stall": True}, b""),
    ({"delay_ms": 3000}, b""),
    ({"stall_after_headers": True, "body": "never"},
     b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"),
])
def test_stalls_and_delays_make_the_client_time_out(fake_server, respond, received):
    fake_server.script(answer(respond))
    with connect(fake_server, timeout=0.3) as sock:
        sock.sendall(b"GET / HTTP/1.1\r\nHost: h\r\n\r\n")
        got = b""
        with pytest.raises(socket.timeout):
            while True:
                got += sock.recv(65536)
        assert got == received
    assert len(fake_server.requests) == 1  # recorded before the answer stalled


def test_stall_ends_after_stall_ms(fake_server):
    fake_server.script(answer({"stall": True, "stall_ms": 50}))
    assert exchange(fake_server) == b""


def test_stop_ends_stalled_and_idle_connections(fake_server):
    fake_server.script({"rules": [{"match": {"path": "/stall"}, "respond": {"stall": True}},
                                  {"respond": {"body": "ok"}}]})
    stalled, idle = connect(fake_server), connect(fake_server)
    stalled.sendall(b"GET /stall HTTP/1.1\r\nHost: h\r\n\r\n")
    idle.sendall(b"GET / HTTP/1.1\r\nHost: h\r\n\r\n")
    read_until(idle, b"ok")
    fake_server.wait_for_requests(2)
    fake_server.stop()
    for sock in (stalled, idle):
        assert read_to_end(sock) == b""
        sock.close()
    assert not any(w.is_alive() for w in fake_server._workers)


def test_stop_listening_refuses_new_connections(fake_server):
    fake_server.script(answer({"body": "last", "stop_listening": True}))
    kept = connect(fake_server)
    kept.sendall(b"GET / HTTP/1.1\r\nHost: h\r\n\r\n")
    read_until(kept, b"last")  # the connection that asked is still answered
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection((fake_server.host, fake_server.port), timeout=2.0)
    kept.close()
    fake_server.stop()


# -- rules -----------------------------------------------------------------------------------

def test_rules_first_fit_and_times(fake_server):
    fake_server.script({"rules": [
        {"match": {"method": "GET", "path": "/r"}, "times": 2, "respond": {"status": 503}},
        {"match": {"target": "/r?x=1"}, "respond": {"status": 202}},
        {"match": {"path": "/r"}, "respond": {"status": 200}},
        {"match": {"method": "POST"}, "times": 0, "respond": {"status": 500}},
    ]})
    conn = http.client.HTTPConnection(fake_server.host, fake_server.port, timeout=5)

    def status(method, target):
        conn.request(method, target)
        response = conn.getresponse()
        response.read()
        return response.status

    sequence = [("GET", "/r?x=1"), ("GET", "/r"), ("GET", "/r?x=1"), ("GET", "/r"),
                ("POST", "/r"), ("POST", "/other")]
    assert [status(m, t) for m, t in sequence] == [503, 503, 202, 200, 200, 404]
    once_then_ok = {"rules": [{"times": 1, "respond": {"status": 503}},
                              {"respond": {"status": 200}}]}
    fake_server.script(once_then_ok)
    assert [status("GET", "/") for _ in range(2)] == [503, 200]
    fake_server.script(once_then_ok)  # a new script starts its counts again
    assert status("GET", "/") == 503


@pytest.mark.parametrize("script", [
    {"rules": [{"respond": {"bdy": "typo"}}]},
    {"rules": [{"match": {"host": "x"}, "respond": {}}]},
    {"rules": [{"match": {"path": "/"}}]},
    {"rules": [{"respond": {"status": "200"}}]},
    {"rules": [{"respond": {"body": "a", "body_b64": "YQ=="}}]},
    {"rules": [{"respond": {"body_b64": "not base64!"}}]},
    {"rules": [{"respond": {"content_length": "12"}}]},
    {"rules": [{"respond": {"headers": [["only-name"]]}}]},
    {"rules": [{"respond": {"raw_headers": ["X: \u0100"]}}]},
    {"rules": [{"respond": {"chunks": [-1]}}]},
    {"rules": [{"times": -1, "respond": {}}]},
    {"rules": [{"respond": {"close_after_bytes": -1}}]},
    {"rules": [{"respond": {"unasked": {"stall": 1}}}]},
    {"rules": {"respond": {}}},
    {"rule": []},
])
def test_bad_scripts_are_refused(fake_server, script):
    with pytest.raises(ScriptError):
        fake_server.script(script)


# -- request records -------------------------------------------------------------------------

def test_records_requests_in_order_with_connection_ids(fake_server):
    fake_server.script(answer({"body": "ok"}))
    with connect(fake_server) as sock:
        sock.sendall(b"PUT /a/b?q=%20 HTTP/1.1\r\nHost: h\r\nx-CaSe: One \r\nX-Dup: 1\r\n"
                     b"x-dup: 2\r\nContent-Length: 5\r\n\r\nhello"
                     b"POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                     b"3;ext=1\r\nabc\r\n2\r\nde\r\n0\r\nTrailer: t\r\n\r\n")
        read_until(sock, b"ok", count=2)
    exchange(fake_server, b"GET / HTTP/1.0\r\n\r\n")
    first, second, third = fake_server.wait_for_requests(3)

    assert (first.method, first.target, first.path, first.query, first.version) == (
        "PUT", "/a/b?q=%20", "/a/b", "q=%20", "HTTP/1.1")
    assert first.headers == [("Host", "h"), ("x-CaSe", "One"), ("X-Dup", "1"),
                             ("x-dup", "2"), ("Content-Length", "5")]
    assert first.header_values("x-dup") == ["1", "2"]
    assert first.body == b"hello"
    assert (second.method, second.body, second.query) == ("POST", b"abcde", None)
    assert first.connection == second.connection != third.connection
    assert first.tls is False
    assert first.to_json()["body_b64"] == "aGVsbG8=" == first["body_b64"]
    fake_server.clear_requests()
    assert fake_server.requests == []


def test_keep_alive_reuse_and_connection_close(fake_server):
    fake_server.script(answer({"body": "ok"}))
    conn = http.client.HTTPConnection(fake_server.host, fake_server.port, timeout=5)
    for _ in range(3):
        conn.request("GET", "/")
        conn.getresponse().read()
    assert {r.connection for r in fake_server.requests} == {1}
    # Connection: close ends the connection after the answer.
    response = exchange(fake_server, b"GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")
    assert response.endswith(b"\r\n\r\nok")
    assert fake_server.connection_count == 2


def test_expect_continue_gets_an_interim_answer(fake_server):
    fake_server.script(answer({"body": "done", "close": True}))
    with connect(fake_server) as sock:
        sock.sendall(b"POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\n"
                     b"Content-Length: 4\r\n\r\n")
        assert sock.recv(65536) == b"HTTP/1.1 100 Continue\r\n\r\n"
        sock.sendall(b"data")
        assert read_to_end(sock).endswith(b"done")
    assert fake_server.requests[0].body == b"data"


@pytest.mark.parametrize("request_bytes", [
    b"GARBAGE\r\n\r\n",
    b"GET / HTTP/2.0\r\n\r\n",
    b"GET / HTTP/1.1\r\n folded: no\r\n\r\n",
    b"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
    b"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
    b"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
])
def test_malformed_requests_get_400_and_are_not_recorded(fake_server, request_bytes):
    assert exchange(fake_server, request_bytes).startswith(b"HTTP/1.1 400 Bad Request\r\n")
    assert fake_server.requests == []


# -- TLS -------------------------------------------------------------------------------------

@pytest.mark.parametrize("host", ["127.0.0.1", "localhost"])
def test_tls_answer_trusted_through_the_generated_ca(fake_tls_server, host):
    fake_tls_server.script(answer({"body": "secure"}))
    context = ssl.create_default_context(cafile=str(fake_tls_server.ca_path))
    conn = http.client.HTTPSConnection(host, fake_tls_server.port, context=context, timeout=5)
    conn.request("GET", "/s")
    assert conn.getresponse().read() == b"secure"
    assert fake_tls_server.base_url == f"https://127.0.0.1:{fake_tls_server.port}"
    assert fake_tls_server.requests[0].tls is True
    assert fake_tls_server.ca_pem.startswith(b"-----BEGIN CERTIFICATE-----")


def test_tls_refused_with_the_foreign_ca(fake_tls_server):
    context = ssl.create_default_context(cadata=fake_tls_server.foreign_ca_pem.decode())
    conn = http.client.HTTPSConnection("127.0.0.1", fake_tls_server.port, context=context,
                                       timeout=5)
    with pytest.raises(ssl.SSLCertVerificationError):
        conn.request("GET", "/")
    assert fake_tls_server.wait_for(lambda s: s.handshake_failures == 1)
    assert fake_tls_server.requests == []


def test_tls_truncation_is_not_a_clean_close(fake_tls_server):
    fake_tls_server.script(answer({"content_length": None, "body": "all of it"}))
    context = ssl.create_default_context(cafile=str(fake_tls_server.ca_path))
    # Debian's Python 3.11.2 sets this by default, which reads a truncation as a clean end.
    context.options &= ~ssl.OP_IGNORE_UNEXPECTED_EOF
    with socket.create_connection(("127.0.0.1", fake_tls_server.port), timeout=5) as raw:
        with context.wrap_socket(raw, server_hostname="127.0.0.1",
                                  suppress_ragged_eofs=False) as sock:
            sock.sendall(b"GET / HTTP/1.1\r\nHost: h\r\n\r\n")
            # A close-delimited body ends with close_notify: a clean end of stream.
            assert read_to_end(sock).endswith(b"\r\n\r\nall of it")

    fake_tls_server.script(answer({"body": "0123456789", "close_after_bytes": 40}))
    with socket.create_connection(("127.0.0.1", fake_tls_server.port), timeout=5) as raw:
        with context.wrap_socket(raw, server_hostname="127.0.0.1",
                                  suppress_ragged_eofs=False) as sock:
            sock.sendall(b"GET / HTTP/1.1\r\nHost: h\r\n\r\n")
            with pytest.raises(ssl.SSLError) as truncated:  # an SSLEOFError on newer Pythons
                read_to_end(sock)
            assert truncated.value.reason == "UNEXPECTED_EOF_WHILE_READING"


# -- command line ----------------------------------------------------------------------------

class Cli:
    def __init__(self, *args):
        self.proc = subprocess.Popen([sys.executable, FAKE_SERVER, *args], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.ready = json.loads(self.proc.stdout.readline())

    def __call__(self, **command):
        self.proc.stdin.write(json.dumps(command) + "\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(10)


@pytest.fixture
def cli_server():
    cli = Cli()
    yield cli
    cli.close()


def test_command_line_scripts_records_and_stops(cli_server):
    ready = cli_server.ready
    assert ready["base_url"] == f"http://127.0.0.1:{ready['port']}"
    assert ready["ca_path"] is None
    assert cli_server(cmd="script", script=answer({"status": 207, "body": "multi"})) == {"ok": True}
    conn = http.client.HTTPConnection("127.0.0.1", ready["port"], timeout=5)
    conn.request("POST", "/p?x", body=b"\x00body", headers={"X-Test": "1"})
    response = conn.getresponse()
    assert (response.status, response.read()) == (207, b"multi")

    reply = cli_server(cmd="requests")
    assert reply["ok"] is True
    [record] = reply["requests"]
    assert {k: record[k] for k in ("method", "target", "path", "version", "connection", "tls")} \
        == {"method": "POST", "target": "/p?x", "path": "/p", "version": "HTTP/1.1",
            "connection": 1, "tls": False}
    assert ["X-Test", "1"] in record["headers"]
    assert base64.b64decode(record["body_b64"]) == b"\x00body"

    assert cli_server(cmd="clear") == {"ok": True}
    assert cli_server(cmd="requests")["requests"] == []
    assert cli_server(cmd="script", script={"rules": [{"respond": {"bdy": ""}}]})["ok"] is False
    assert cli_server(cmd="nonsense")["ok"] is False
    assert cli_server(cmd="stop") == {"ok": True}
    assert cli_server.proc.wait(10) == 0


def test_command_line_stops_at_end_of_input(cli_server):
    cli_server.proc.stdin.close()
    assert cli_server.proc.wait(10) == 0


def test_command_line_tls_and_foreign_ca(tmp_path):
    foreign = tmp_path / "elsewhere" / "foreign.pem"
    cli = Cli("--tls", "--certs-dir", str(tmp_path / "certs"), "--foreign-ca", str(foreign))
    try:
        ready = cli.ready
        assert ready["base_url"].startswith("https://")
        assert ready["ca_path"] == str(tmp_path / "certs" / "ca.pem")
        assert ready["foreign_ca_path"] == str(foreign)
        reply = cli(cmd="foreign_ca")
        assert reply["path"] == str(foreign) and reply["pem"] == foreign.read_text()

        trusted = ssl.create_default_context(cafile=ready["ca_path"])
        conn = http.client.HTTPSConnection("localhost", ready["port"], context=trusted, timeout=5)
        conn.request("GET", "/")
        assert conn.getresponse().status == 404
        refused = ssl.create_default_context(cafile=str(foreign))
        conn = http.client.HTTPSConnection("localhost", ready["port"], context=refused, timeout=5)
        with pytest.raises(ssl.SSLCertVerificationError):
            conn.request("GET", "/")
        deadline = time.monotonic() + 5  # the server sees the refusal a moment later
        while cli(cmd="stats")["handshake_failures"] < 1 and time.monotonic() < deadline:
            time.sleep(0.02)
        assert cli(cmd="stats") == {"ok": True, "connections": 2, "handshake_failures": 1,
                                    "unasked_sent": 0}
        assert cli(cmd="stop") == {"ok": True}
        assert cli.proc.wait(10) == 0
    finally:
        cli.close()
