"""Every answer belongs to its own call. A server may fold the first header line of an answer,
frame an answer so that where its body ends is in doubt, send an answer nobody asked for on an
idle kept connection, close that connection after an idle timeout's 408, send an answer the
client refuses before the real one, or send the body a 204 declared. For a read and a mutation
of each module, over plain HTTP and TLS: such an answer fails its own call at most (a
mutation's outcome is then unknown), a connection that carried a refused answer or a 204 that
declared a body, or a kept one with anything waiting on it, is never used again, every call
returns the answer to its own request, the service receives one copy of each request, and the
process lives. The rows that could crash the process run in a child
process with glibc's heap checks on, so that a crash fails the row, not the run."""

from __future__ import annotations

import functools
import os
import random
import subprocess
import sys
import threading
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

import pytest

import tabulon_casework_client as casework
import tabulon_vorn_client as vorn
from support.certs import make_cert_set
from support.fake_casework import PROFILE, SOURCE_PROFILE, TOKEN, FakeCasework
from support.fake_engine import FakeEngine
from support.fake_token import FakeTokenEndpoint
from test_vorn_private_key_jwt import RFC8037_KEY, settings

CALLS = 12
DRAFT = {"binding": {"sourceRevision": "rev-0", "version": "3", "generation": "1"},
         "reason": "r", "flaggedFields": []}


# ---- the services and their calls --------------------------------------------------------------


@dataclass
class Service:
    """A fake service with a client of it: call `i` of a kind ("read", "write") returns what
    identifies the answer it got, `expected(kind, i)` what identifies its own, and
    `copies(kind, i)` the requests of call `i` that reached the service."""
    server: object  # the kit server under the fake
    call: Callable[[str, int], str]
    expected: Callable[[str, int], str]
    copies: Callable[[str, int], list]
    error: type


def engine_service(fake: FakeEngine, client_options: dict) -> Service:
    client = vorn.BaseTabulonClient(fake.base_url, **client_options)
    rids = [fake.records.add("person", {"name": f"Reader {i}", "status": "active"})
            for i in range(CALLS)]
    binding = client.tabulon_contract().select_create("records.person.create", "clerk")
    fake.clear()

    def call(kind, i):
        if kind == "read":
            return client.get_record("person", rids[i])["value"]["data"]["recordIdentifier"]
        data = {"name": f"Writer {i}", "status": "active"}
        return client.create_record(binding, data, f"key-{i}")["value"]["data"]["domainData"][
            "name"]

    def expected(kind, i):
        return rids[i] if kind == "read" else f"Writer {i}"

    def copies(kind, i):
        if kind == "read":
            return [r for r in fake.requests if r.path.endswith(rids[i])]
        return [r for r in fake.requests if r.header("idempotency-key") == f"key-{i}"]

    return Service(fake.server, call, expected, copies, vorn.BaseTabulonClientError)


def casework_service(fake: FakeCasework, client_options: dict) -> Service:
    client = casework.CaseworkClient(fake.base_url, **client_options)
    items = [(item["itemId"], item["revision"]) for item in fake.items[:CALLS]]

    def call(kind, i):
        item, revision = items[i]
        if kind == "read":
            return client.get_work_item(TOKEN, PROFILE, SOURCE_PROFILE, item)["value"]["itemId"]
        return client.save_draft(TOKEN, PROFILE, SOURCE_PROFILE, item, revision, f"key-{i}",
                                 DRAFT)["value"]["draft"]["itemId"]

    def expected(kind, i):
        return items[i][0]

    def copies(kind, i):
        path = f"/v1/work-items/{items[i][0]}" + ("" if kind == "read" else "/draft")
        return [r for r in fake.requests if r.path == path]

    return Service(fake.server, call, expected, copies, casework.CaseworkClientError)


def open_service(module: str, tls: bool, certs):
    """The fake of `module` ("engine" or "casework"), started, and its Service."""
    if module == "engine":
        fake = FakeEngine(tls=tls, certs=certs).start()
        make = engine_service
    else:
        fake = FakeCasework(tls=tls, certs=certs).start()
        fake.add_items(CALLS)
        make = casework_service
    # Each mutation is sent once: a lost outcome is reported, not resent by the retry loop.
    options = {"request_timeout_seconds": 10, "max_mutation_retries": 0}
    if tls:
        options["trusted_root_certificates"] = fake.ca_pem
    return fake, make(fake, options)


@pytest.fixture(params=[(m, s) for m in ("engine", "casework") for s in ("plain", "tls")],
                ids=lambda p: "-".join(p))
def service(request, test_certs):
    module, scheme = request.param
    fake, service = open_service(module, scheme == "tls", test_certs)
    yield service
    fake.stop()


# ---- what a server does to its answers ---------------------------------------------------------


def change_answers(server, change):
    """From now on each answer of `server` is `change(request, respond)` (a kit respond dict)."""
    choose = server._choose
    server._choose = lambda request: change(request, choose(request))


def change_answer_number(server, number: int, change) -> None:
    """The answer to the server's request number `number` (from 1) is changed by `change`."""
    seen = 0

    def changed(request, respond):
        nonlocal seen
        seen += 1
        return change(respond) if seen == number else respond

    change_answers(server, changed)


def body_length(respond: dict) -> int:
    return len(respond.get("body", "").encode())


def with_lines(respond: dict, *lines: str, **options) -> dict:
    """The answer with `lines` among its header lines (after its own) and `options`."""
    return {**respond, "raw_headers": [*respond.get("raw_headers", []), *lines], **options}


def folded(respond: dict) -> dict:
    """The answer with a first header line that continues the status line (obsolete folding)."""
    own = [f"{name}: {value}" for name, value in respond.get("headers", [])]
    return {**respond, "headers": [],
            "raw_headers": [" x-folded: 1", *own, *respond.get("raw_headers", [])]}


# Answers whose body end is in doubt: refused, their connection closed.
FRAMINGS = {
    "chunked and a length": lambda r: with_lines(r, f"Content-Length: {body_length(r)}",
                                                 chunked=True),
    "two different lengths": lambda r: with_lines(r, f"Content-Length: {body_length(r)}",
                                                  f"Content-Length: {body_length(r) + 2}"),
    "a signed length": lambda r: with_lines(r, f"Content-Length: +{body_length(r)}"),
    "a length with letters": lambda r: with_lines(r, f"Content-Length: {body_length(r)}abc"),
    "two lengths in one value": lambda r: with_lines(
        r, f"Content-Length: {body_length(r)} {body_length(r) + 2}"),
    "two lengths in a list": lambda r: with_lines(
        r, f"Content-Length: {body_length(r)}, {body_length(r) + 2}"),
    "chunked then identity": lambda r: with_lines(r, "Transfer-Encoding: chunked, identity",
                                                  chunked=True),
    "an HTTP/2 status line": lambda r: {**r, "status_line": f"HTTP/2 {r.get('status', 200)}"},
}


def unasked_copy(respond: dict, delay_ms: int = 20) -> dict:
    """The answer, then a copy of it on the idle connection, unasked."""
    return {**respond, "unasked": dict(respond), "unasked_delay_ms": delay_ms}


def idle_timeout(respond: dict, delay_ms: int = 20) -> dict:
    """The answer, then an idle timeout's 408 and the server's close."""
    return {**respond, "unasked_delay_ms": delay_ms, "unasked": {
        "status": 408, "headers": [["Connection", "close"]], "body": "", "close": True}}


UNASKED = {"an unasked copy": unasked_copy, "a 408 and close": idle_timeout}


def without_headers(respond: dict, *names: str) -> list:
    return [[n, v] for n, v in respond.get("headers", []) if n.lower() not in names]


# Complete answers that the client refuses as the answers of their requests.
REFUSALS = {
    "an unexpected status": lambda r: {**r, "status": 201 if r.get("status", 200) == 200
                                       else 200},
    "a text body": lambda r: {**r, "body": "not json", "headers": [
        *without_headers(r, "content-type"), ["Content-Type", "text/plain"]]},
    "no traceparent": lambda r: {**r, "headers": without_headers(r, "traceparent")},
}


def refused_first(refusal, delay_ms: int = 20):
    """The answer preceded by `refusal` of it: the real answer follows, unasked, `delay_ms`
    later, as from a server whose answers have fallen out of step."""
    return lambda r: {**REFUSALS[refusal](r), "unasked": dict(r), "unasked_delay_ms": delay_ms}


def wait_until_sent(server, count: int) -> None:
    assert server.wait_for(lambda s: s.unasked_sent >= count, timeout=5)


def only_the_second_call_fails(service: Service, kind: str) -> None:
    """Calls 0 to 3 of `kind`: call 1, whose answer was made hostile, fails as an exchange whose
    outcome is unknown; every other call returns its own answer."""
    assert service.call(kind, 0) == service.expected(kind, 0)
    with pytest.raises(service.error) as caught:
        service.call(kind, 1)
    error = caught.value
    assert (error.kind, error.transport_kind, error.outcome_unknown) == (
        "transport", "exchange", True)
    for i in (2, 3):
        assert service.call(kind, i) == service.expected(kind, i)


# ---- rows run in a child process --------------------------------------------------------------


def in_child(scenario: str, *args) -> None:
    """Runs `scenario(*args)` of this module in a child process, with glibc's heap checks on
    (unless a sanitizer runtime is already preloaded, which checks the heap itself), and fails
    when the child does, a crash included."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    if not env.get("LD_PRELOAD"):
        env.update(LD_PRELOAD="libc_malloc_debug.so.0", MALLOC_CHECK_="3")
    code = f"import {__name__} as t; t.{scenario}(*{args!r})"
    child = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                           text=True, timeout=120, cwd=Path(__file__).parent)
    assert child.returncode == 0, f"{scenario}{args}: exit {child.returncode}\n{child.stderr}"


def folded_first_header(module: str, tls: bool, certs_dir: str, kept: bool, kind: str) -> None:
    """Call 0 gets a sound answer, which keeps or closes its connection; call 1 an answer whose
    first header line is folded, which fails it; calls 2 and 3 get their own answers."""
    fake, service = open_service(module, tls, make_cert_set(certs_dir))
    try:
        def change(request, respond):
            number = len(fake.requests)
            if number == 1 and not kept:
                return {**respond, "close": True,
                        "headers": [*respond.get("headers", []), ["Connection", "close"]]}
            return folded(respond) if number == 2 else respond

        change_answers(service.server, change)
        only_the_second_call_fails(service, kind)
    finally:
        fake.stop()


@pytest.mark.parametrize("kind", ["read", "write"])
@pytest.mark.parametrize("kept", [True, False], ids=["kept", "closed"])
@pytest.mark.parametrize("tls", [False, True], ids=["plain", "tls"])
@pytest.mark.parametrize("module", ["engine", "casework"])
def test_a_folded_first_header_line_fails_only_its_call(module, tls, kept, kind, test_certs):
    in_child("folded_first_header", module, tls, str(test_certs.directory), kept, kind)


def mixed_answers(module: str, tls: bool, certs_dir: str, seed: int) -> None:
    """8 threads share one client; 30% of the answers are hostile, at random. No call returns
    another request's answer, a failure is a transport failure or a refused answer, and each call
    reaches the service once (twice at most for a read, which libcurl may resend on a new
    connection)."""
    fake, service = open_service(module, tls, make_cert_set(certs_dir))
    # An unasked answer leaves with the answer before it, so that it waits on the connection
    # before a later request can go out there: one sent while a request is under way could not
    # be told from that request's answer by any client.
    hostile = [folded, *FRAMINGS.values(),
               *(functools.partial(unasked, delay_ms=0) for unasked in UNASKED.values()),
               *(refused_first(refusal) for refusal in REFUSALS)]
    rng = random.Random(seed)
    lock = threading.Lock()

    def change(request, respond):
        with lock:
            pick = rng.random() < 0.3 and rng.choice(hostile)
        return pick(respond) if pick else respond

    change_answers(service.server, change)
    wrong, failures = [], []

    def worker(thread: int) -> None:
        for n in range(30):
            kind = "write" if n % 3 == 2 else "read"
            i = (thread + n) % CALLS
            try:
                got = service.call(kind, i)
            except service.error as error:
                failures.append(error.kind)
                continue
            if got != service.expected(kind, i):
                wrong.append((kind, i, got))

    try:
        threads = [threading.Thread(target=worker, args=(t,)) for t in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        assert wrong == [], wrong[:5]
        assert set(failures) <= {"transport", "protocol"}
        assert len(failures) < 240
    finally:
        fake.stop()


@pytest.mark.parametrize("tls", [False, True], ids=["plain", "tls"])
@pytest.mark.parametrize("module", ["engine", "casework"])
def test_threads_against_a_server_mixing_hostile_answers(module, tls, test_certs):
    in_child("mixed_answers", module, tls, str(test_certs.directory), 71)


# ---- rows run here ----------------------------------------------------------------------------


@pytest.mark.parametrize("kind", ["read", "write"])
@pytest.mark.parametrize("framing", list(FRAMINGS))
def test_an_answer_whose_end_is_in_doubt_is_refused(service, framing, kind):
    change_answer_number(service.server, 2, FRAMINGS[framing])
    only_the_second_call_fails(service, kind)
    # The refused answer's connection was closed: call 2 went out on a new one, which call 3
    # kept.
    [first], [refused], [after], [kept] = (service.copies(kind, i) for i in range(4))
    assert first.connection == refused.connection != after.connection == kept.connection


@pytest.mark.parametrize("kind", ["read", "write"])
@pytest.mark.parametrize("unasked", list(UNASKED))
def test_what_waits_on_a_kept_connection_is_never_an_answer(service, unasked, kind):
    change_answer_number(service.server, 1, UNASKED[unasked])
    assert service.call(kind, 0) == service.expected(kind, 0)
    wait_until_sent(service.server, 1)
    for i in (1, 2, 3):
        assert service.call(kind, i) == service.expected(kind, i)
    copies = [service.copies(kind, i) for i in range(4)]
    assert [len(c) for c in copies] == [1, 1, 1, 1]
    [first], [after], [second], [third] = copies
    assert first.connection != after.connection == second.connection == third.connection


def refused_then_in_step(service: Service, kind: str, refusal: str) -> None:
    """Call 1 gets an answer it refuses, its own 20 ms later: it fails as a protocol failure,
    the refused answer's connection is closed, and calls 2 and 3 get their own answers on a new
    one."""
    change_answer_number(service.server, 2, refused_first(refusal))
    assert service.call(kind, 0) == service.expected(kind, 0)
    with pytest.raises(service.error) as caught:
        service.call(kind, 1)
    assert caught.value.kind == "protocol"
    for i in (2, 3):
        assert service.call(kind, i) == service.expected(kind, i)
    copies = [service.copies(kind, i) for i in range(4)]
    assert [len(c) for c in copies] == [1, 1, 1, 1]
    [first], [refused], [after], [kept] = copies
    assert first.connection == refused.connection != after.connection == kept.connection


@pytest.mark.parametrize("kind", ["read", "write"])
@pytest.mark.parametrize("scheme,refusal", [*(("plain", r) for r in REFUSALS),
                                            ("tls", "a text body")])
@pytest.mark.parametrize("module", ["engine", "casework"])
def test_a_refused_answer_closes_its_connection(module, scheme, refusal, kind, test_certs):
    fake, service = open_service(module, scheme == "tls", test_certs)
    try:
        refused_then_in_step(service, kind, refusal)
    finally:
        fake.stop()


# A 204's header lines that declare a body: framing nothing, they are never refused as framing.
# Without them (the control) the 204's connection is kept.
DECLARED_204 = {
    "length": ["Content-Length: 120"],
    "chunked": ["Transfer-Encoding: chunked"],
    "identity": ["Transfer-Encoding: identity"],
    "gzip": ["Transfer-Encoding: gzip"],
    "chunked and a length of 0": ["Content-Length: 0", "Transfer-Encoding: chunked"],
    "chunked and a length": ["Content-Length: 12", "Transfer-Encoding: chunked"],
    "none": [],
}


@pytest.mark.parametrize("declared", list(DECLARED_204))
@pytest.mark.parametrize("tls", [False, True], ids=["plain", "tls"])
def test_a_204_closes_its_connection_only_when_it_declares_a_body(tls, declared, test_certs):
    # The body the 204 declared, sent 20 ms later, is another item's answer: by then the next
    # request would be out on the same connection.
    lines = DECLARED_204[declared]
    fake = FakeCasework(tls=tls, certs=test_certs).start()
    try:
        fake.add_items(4)
        trust = {"trusted_root_certificates": fake.ca_pem} if tls else {}
        client = casework.CaseworkClient(fake.base_url, request_timeout_seconds=10, **trust)
        (first, _), (drafted, revision), *others = [
            (item["itemId"], item["revision"]) for item in fake.items[:4]]
        stray = {}

        def change(request, respond):
            if request.path == f"/v1/work-items/{first}":
                stray.update(respond)
            if request.method == "DELETE" and lines:
                return with_lines(respond, *lines, unasked=dict(stray), unasked_delay_ms=20)
            return respond

        def read(item):
            return client.get_work_item(TOKEN, PROFILE, SOURCE_PROFILE, item)["value"]["itemId"]

        client.save_draft(TOKEN, PROFILE, SOURCE_PROFILE, drafted, revision, "k1", DRAFT)
        change_answers(fake.server, change)
        assert read(first) == first
        assert client.delete_draft(TOKEN, PROFILE, SOURCE_PROFILE, drafted, revision,
                                   "k2")["value"] is None
        assert [read(item) for item, _ in others] == [item for item, _ in others]
        *_, deleted, after, kept = fake.requests
        assert deleted.method == "DELETE"
        assert (deleted.connection != after.connection) == bool(lines)
        assert after.connection == kept.connection
    finally:
        fake.stop()


# Statuses no read expects, each refused: the module, the status, and the header lines the
# answer adds. A 204 that declares a body has it sent 20 ms later, as another read's answer.
UNEXPECTED_STATUSES = {
    "engine-204-length": ("engine", 204, ["Content-Length: 120"]),
    "engine-204-chunked": ("engine", 204, ["Transfer-Encoding: chunked"]),
    # No call asks conditionally: a 304 is as unexpected as any other status.
    "engine-304": ("engine", 304, []),
    "casework-304": ("casework", 304, []),
}


@pytest.mark.parametrize("row", UNEXPECTED_STATUSES)
def test_a_read_answered_by_a_status_it_does_not_expect_fails_and_its_connection_ends(
        row, test_certs):
    # The call fails, and what its server sends after it never reaches another call.
    module, status, lines = UNEXPECTED_STATUSES[row]

    def answer(respond):
        changed = with_lines({**respond, "status": status, "body": ""}, *lines)
        return {**changed, "unasked": dict(respond), "unasked_delay_ms": 20} if lines else changed

    fake, service = open_service(module, False, test_certs)
    try:
        change_answer_number(fake.server, 2, answer)
        assert service.call("read", 0) == service.expected("read", 0)
        with pytest.raises(service.error) as caught:
            service.call("read", 1)
        assert caught.value.kind == "protocol"
        for i in (2, 3):
            assert service.call("read", i) == service.expected("read", i)
        [first], [refused], [after], [kept] = (service.copies("read", i) for i in range(4))
        assert first.connection == refused.connection != after.connection == kept.connection
    finally:
        fake.stop()


def test_a_kept_connection_serves_every_call_when_nothing_waits(service):
    # Over TLS, what the server sends after its handshake (session tickets) waits on a new
    # connection until the first answer is read: it makes no later call look elsewhere.
    for kind in ("read", "write"):
        for i in range(CALLS):
            assert service.call(kind, i) == service.expected(kind, i)
    assert service.server.connection_count == 1


def test_answers_the_client_takes_keep_their_connection():
    # Problem documents the client reads as such, 204s without a body, and a draft's reads and
    # changes: one connection serves them all.
    with FakeCasework() as fake:
        fake.add_items(2)
        client = casework.CaseworkClient(fake.base_url)
        item, revision = fake.items[0]["itemId"], fake.items[0]["revision"]
        for n in range(3):
            client.save_draft(TOKEN, PROFILE, SOURCE_PROFILE, item, revision, f"s{n}", DRAFT)
            assert client.delete_draft(TOKEN, PROFILE, SOURCE_PROFILE, item, revision,
                                       f"d{n}")["value"] is None
            with pytest.raises(casework.CaseworkClientError) as caught:
                client.delete_draft(TOKEN, PROFILE, SOURCE_PROFILE, item, revision, f"e{n}")
            assert caught.value.kind == "problem"
        assert fake.server.connection_count == 1


def test_two_callers_never_receive_each_others_items(test_certs):
    # Each caller has its own bearer token; the server sends, unasked, a copy of the first
    # caller's item on the kept connection. The second caller must not receive it.
    with FakeCasework(tls=True, certs=test_certs) as fake:
        fake.add_items(2)
        fake.add_caller("token-2", "u-2")
        change_answer_number(fake.server, 1, unasked_copy)
        client = casework.CaseworkClient(fake.base_url, trusted_root_certificates=fake.ca_pem)
        first, second = (item["itemId"] for item in fake.items[:2])
        assert client.get_work_item(TOKEN, PROFILE, SOURCE_PROFILE, first)["value"][
            "itemId"] == first
        wait_until_sent(fake.server, 1)
        assert client.get_work_item("token-2", PROFILE, SOURCE_PROFILE, second)["value"][
            "itemId"] == second
        assert [r.header("authorization") for r in fake.requests] == [
            f"Bearer {TOKEN}", "Bearer token-2"]


@pytest.mark.parametrize("answer", ["an unasked copy", "a 408 and close",
                                    "chunked and a length", "a text body"])
def test_each_token_request_reads_its_own_answer(answer):
    # A token request before every call: an out-of-step token client would hand the engine the
    # token of the answer before.
    with FakeTokenEndpoint("records-sync", RFC8037_KEY) as idp, FakeEngine() as engine:
        idp.expires_in = 20  # within the refresh margin
        change = {**UNASKED, **FRAMINGS}.get(answer) or refused_first(answer)
        change_answer_number(idp.server, 1, change)
        client = vorn.BaseTabulonClient(engine.base_url,
                                        authorization={"private_key_jwt": settings(idp, RFC8037_KEY)})
        refused = answer in FRAMINGS or answer in REFUSALS
        if refused:
            with pytest.raises(vorn.BaseTabulonClientError) as caught:
                client.openapi()
            assert caught.value.kind == "token"
        else:
            client.openapi()
            wait_until_sent(idp.server, 1)
        for _ in range(3):
            client.openapi()
        assert idp.failures == []
        issued = idp.issued[1:] if refused else idp.issued
        assert [r.header("authorization") for r in engine.requests] == [
            f"Bearer {token}" for token in issued]
        assert len(issued) == (3 if refused else 4)
