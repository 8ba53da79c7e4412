"""A program that ends while daemon threads are inside calls of either module: whether it ends
at its last line, by sys.exit(3), or by an uncaught KeyboardInterrupt (Ctrl-C), the process
ends as that program says, promptly, and nothing from the C++ runtime or the interpreter is
printed. The threads loop calls whose answers come at once, so that at the end some are waiting
to take the interpreter lock back. Some rows download attachments, whose body is received into
a bytes object with the lock taken inside the call; others construct clients with an option
whose reading runs the program's own Python code (an __index__, one that raises an error whose
traceback holds an object with a __del__, an iterable); others list records while the program
leaves garbage in cycles, whose finalizers the collection runs in a thread whose allocation
started it (on Python 3.11, inside the call as it builds its result). Others again use OpenSSL
on every call, as the process's exit handlers run after the interpreter's end: a client
assertion signed for a token that expires at once, or a TLS handshake for an answer that closes
its connection; their programs import the modules first, or Python's ssl and hashlib, which
then start OpenSSL with its exit cleanup. Meanwhile objects of the main thread run Python code
in their __del__ as the interpreter ends. Each row runs its program several times, in child
processes, as one run shows the fault only now and then."""

from __future__ import annotations

import collections
import os
import random
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

import tabulon_casework_client as casework
import tabulon_vorn_client as vorn
from support.fake_casework import PROFILE, SOURCE_PROFILE, TOKEN, FakeCasework
from support.fake_engine import FakeEngine
from support.fake_engine_attachments import attachments_contract
from support.fake_token import FakeTokenEndpoint
from test_vorn_private_key_jwt import make_key

THREADS = 16
DOWNLOAD_THREADS = 24
# A download row's answers are slow to come, and its threads many: its program ends once this
# many threads have had one, the others in the middle of theirs.
DOWNLOAD_ANSWERS = 4
DOWNLOAD_BYTES = 1 << 20
PROGRAM_SECONDS = 60  # a run that has not ended by then hangs
RUNS_AT_ONCE = 8
# Nothing listens there: the clients of the rows that only construct them send nothing.
NOWHERE = "http://127.0.0.1:9/"

# How the program ends: the status its process must end with (an uncaught KeyboardInterrupt
# ends the interpreter by SIGINT), and how many runs it takes to show the fault every time (a
# run that ends by an interrupt shows it less often).
ENDINGS = {"end": (0, 8), "exit": (3, 8), "interrupt": (-signal.SIGINT, 16)}
# The rows that loop constructions of clients, which send nothing: their options run Python
# code of the program's while they are read.
CONSTRUCTIONS = [f"{module}-{code}" for code in ("index", "raising_index", "iterable")
                 for module in ("engine", "casework")]
# The rows that loop lists of records while the main thread leaves garbage: in cycles, which a
# collection finds, or not (their control).
LISTS = ["list-cycles", "list-plain"]
LIST_THREADS = 4
LIST_RECORDS = 100
# What the program imports first, and so who starts OpenSSL: the modules, or Python's ssl and
# hashlib, which start it with its exit cleanup (the usual order: the standard library first).
FIRST_IMPORTS = {"modules": "import tabulon_vorn_client, tabulon_casework_client",
                 "ssl": "import ssl, hashlib"}
# Rows whose fault shows at another rate, and the runs they take.
RUNS = {("download", "end"): 96, ("download", "exit"): 48,
        **{(service, "end"): 16 if service.endswith("index") else 24
           for service in CONSTRUCTIONS},
        **{("list-cycles", ending): 64 for ending in ("end", "exit")},
        ("list-plain", "end"): 24,
        ("jwt", "end"): 64}
# The runs of the TLS rows with ssl first: answers that close their connection, so that every
# call makes a handshake, and kept connections, their control.
SSL_FIRST_RUNS = {"tls-close": 64, "tls": 24}
JWT_CLIENT = "records-sync"


# ---- the program, run in each child -----------------------------------------------------------


class Retries:
    """An option's value whose integer comes from Python code, which takes its time."""

    def __index__(self):
        return sum(i % 3 for i in range(20000)) % 3


def tidy_up() -> None:
    """What a resource does in Python code as it goes."""
    sum(i % 3 for i in range(2000))


class Tidies:
    """A resource whose finalizer tidies up."""

    def __del__(self):
        tidy_up()


class RefusedRetries:
    """An option's value whose __index__ fails, its traceback holding a local whose finalizer
    runs when the module drops the error."""

    def __index__(self):
        resource = Tidies()  # noqa: F841 (kept by the traceback's frame)
        raise ValueError("no retries today")


class Bytes(collections.UserList):
    """A sequence of byte values, yielded by Python code that tidies up when the iteration ends,
    as a generator holding a resource does."""

    def __iter__(self):
        try:
            for byte in self.data:
                yield byte
        finally:
            tidy_up()


# Its names are bound as defaults, for finalizers that run once the module's names are gone.
def keep_busy(seconds: float, monotonic=time.monotonic) -> None:
    deadline = monotonic() + seconds
    while monotonic() < deadline:
        pass


class RunsAtExit:
    """An object of the main thread whose finalizer runs Python code as the interpreter ends."""

    def __del__(self, keep_busy=keep_busy):
        keep_busy(0.01)


# Dropped as the interpreter ends, once it has begun to finalize.
held_until_exit: list[RunsAtExit] = []


def constructor_call(service: str, ca_path: str):
    """The construction each thread of a caller-code row loops: its client's options run Python
    code, an __index__ (which may raise, refusing the construction) or an iterable's __iter__,
    __len__ and __getitem__."""
    module, code = service.split("-")
    construct = casework.CaseworkClient if module == "casework" else vorn.BaseTabulonClient
    if code == "raising_index":
        def refused():
            with pytest.raises(Exception):
                construct(NOWHERE, max_mutation_retries=RefusedRetries())
        return refused
    if code == "index":
        options = {"max_mutation_retries": Retries()}
    else:
        options = {"trusted_root_certificates": Bytes(Path(ca_path).read_bytes())}
    return lambda: construct(NOWHERE, **options)


class Garbage:
    """An object the main thread drops, in a cycle of its own or not. Its finalizer, run by a
    collection in a thread inside a call, tells the main thread so and takes its time."""

    in_call = threading.Event()

    def __init__(self, cycle: bool):
        if cycle:
            self.itself = self

    def __del__(self, keep_busy=keep_busy, get_ident=threading.get_ident,
                main=threading.main_thread().ident):
        if get_ident() != main:
            Garbage.in_call.set()
            keep_busy(0.01)


def leave_garbage(service: str) -> None:
    """Drops objects as a list row says, then waits a moment for a thread to run their
    finalizers: objects in cycles wait for a collection, which on Python 3.11 starts in one of
    the threads' allocations (most of them as a call builds its result); the others go at once,
    in the main thread."""
    garbage = [Garbage(service == "list-cycles") for _ in range(300)]
    del garbage
    Garbage.in_call.wait(0.2)


def client_call(service: str, base_url: str, ca_path: str, target: list):
    """The call each thread of the program loops, on one client shared by the threads."""
    if service in CONSTRUCTIONS:
        return constructor_call(service, ca_path)
    if service in LISTS:
        client = vorn.BaseTabulonClient(base_url, authorization={"static": TOKEN})
        return lambda: client.list_records("person", top=LIST_RECORDS)
    if service == "jwt":
        token_url, key = target
        client = vorn.BaseTabulonClient(base_url, authorization={"private_key_jwt": {
            "token_endpoint": token_url, "client_id": JWT_CLIENT, "client_key": key}})
        return lambda: client.entity_schema("person")
    options = {"trusted_root_certificates": Path(ca_path).read_bytes()} if ca_path else {}
    if service == "casework":
        client = casework.CaseworkClient(base_url, **options)
        return lambda: client.get_work_item(TOKEN, PROFILE, SOURCE_PROFILE, target[0])
    client = vorn.BaseTabulonClient(base_url, authorization={"static": TOKEN}, **options)
    if service == "engine":
        return lambda: client.entity_schema("person")
    [slot] = [s for s in client.tabulon_contract().select_attachments("person", "clerk")
              if s.slot_identifier == "scan"]
    record, version = target
    return lambda: client.download_attachment(slot, record, version)


def program(service: str, base_url: str, ca_path: str, target: list, ending: str) -> None:
    """Daemon threads loop calls; once each has had an answer (a few, in a download row) the
    main thread waits a moment and ends as `ending` says, holding objects whose finalizers run
    Python code as the interpreter ends."""
    # Ctrl-C raises KeyboardInterrupt, as in a program started from a terminal, also where these
    # tests run in a background job of a shell, which starts with SIGINT ignored.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    call = client_call(service, base_url, ca_path, target)
    held_until_exit.extend(RunsAtExit() for _ in range(4))
    answered = threading.Semaphore(0)
    threads, answers = ((DOWNLOAD_THREADS, DOWNLOAD_ANSWERS) if service == "download"
                        else (LIST_THREADS, LIST_THREADS) if service in LISTS
                        else (THREADS, THREADS))

    def loop():
        call()
        answered.release()
        while True:
            try:
                call()
            except Exception:  # the server's end may come first; the loop goes on regardless
                pass

    for _ in range(threads):
        threading.Thread(target=loop, daemon=True).start()
    for _ in range(answers):
        assert answered.acquire(timeout=30)
    # The main thread runs Python code meanwhile, as a program's main thread does, so that the
    # threads whose answers arrive wait for the interpreter lock.
    keep_busy(random.uniform(0.05, 0.2))
    if service in LISTS:
        leave_garbage(service)
    if ending == "exit":
        sys.exit(3)
    if ending == "interrupt":
        os.kill(os.getpid(), signal.SIGINT)  # Ctrl-C
        keep_busy(PROGRAM_SECONDS)


# ---- the rows ------------------------------------------------------------------------------------


class NoService:
    """The service of the rows that only construct clients."""

    base_url = NOWHERE

    def stop(self):
        pass


class EngineWithTokens:
    """The engine and the token endpoint of a private-key JWT client."""

    def __init__(self, key: dict):
        self.tokens = FakeTokenEndpoint(JWT_CLIENT, key).start()
        self.tokens.expires_in = 0  # never kept: every call has a new client assertion signed
        self.engine = FakeEngine().start()
        self.base_url = self.engine.base_url

    def stop(self):
        self.engine.stop()
        self.tokens.stop()


def start_service(service: str, scheme: str, certs):
    """The fake of `service`, started, and the target of the call."""
    if service in CONSTRUCTIONS:
        return NoService(), []
    if service == "jwt":
        _, key = make_key("ES256")
        fake = EngineWithTokens(key)
        return fake, [fake.tokens.token_url, key]
    if service in LISTS:
        fake = FakeEngine(required_token=TOKEN).start()
        fake.records.collection("person", tabulon="records", dataset="people")
        for n in range(LIST_RECORDS):
            fake.records.add("person", nested_record(n))
        return fake, []
    tls = scheme != "plain"
    if service == "casework":
        fake = FakeCasework(tls=tls, certs=certs).start()
        target = fake.add_items(1)
    else:
        fake, target = FakeEngine(tls=tls, certs=certs, required_token=TOKEN).start(), []
    if scheme == "tls-close":
        fake.server.add_answer_header("Connection", "close")  # a handshake on every call
    if service != "download":
        return fake, target
    fake.set_contract(attachments_contract())
    record = fake.attachments.add_record("person", {"name": "Ada"})
    version = fake.attachments.put_content("person", record, "scan",
                                           bytes(range(256)) * (DOWNLOAD_BYTES // 256),
                                           "application/octet-stream")
    return fake, [record, version]


def nested_record(n: int) -> dict:
    """A record's data four levels deep, with lists: many containers to build."""
    data = {"n": n, "name": f"name {n}", "tags": ["a", "b", "c"]}
    for level in range(4):
        data = {"level": level, "inner": data, "list": [{"x": x} for x in range(3)]}
    return data


def run_program(service: str, base_url: str, ca_path: str, target: list, ending: str,
                first: str):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    code = (f"{FIRST_IMPORTS[first]}; import {__name__} as t; "
            f"t.program({service!r}, {base_url!r}, {ca_path!r}, {target!r}, {ending!r})")
    return subprocess.Popen([sys.executable, "-c", code], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, cwd=Path(__file__).parent)


def ended_run(child: subprocess.Popen) -> tuple[int, str]:
    """The child's exit status and what it printed on stderr, once it has ended."""
    try:
        _, stderr = child.communicate(timeout=PROGRAM_SECONDS)
    except subprocess.TimeoutExpired:
        child.kill()
        _, stderr = child.communicate()
        stderr = "(hung)\n" + stderr
    return child.returncode, stderr


ROWS = [(service, scheme, ending, "modules") for service in ("engine", "casework")
        for scheme in ("plain", "tls") for ending in ENDINGS]
ROWS += [("download", "plain", "end", "modules"), ("download", "plain", "exit", "modules")]
ROWS += [(service, "plain", "end", "modules") for service in CONSTRUCTIONS]
ROWS += [("list-cycles", "plain", ending, "modules") for ending in ("end", "exit")]
ROWS += [("list-plain", "plain", "end", "modules")]
# OpenSSL on every call: a signing, with either import first; a handshake, with ssl first, and
# kept connections as its control.
ROWS += [("jwt", "plain", "end", first) for first in FIRST_IMPORTS]
ROWS += [(service, "tls-close", "end", "ssl") for service in ("engine", "casework")]
ROWS += [("engine", "tls", "end", "ssl")]


def row_id(row: tuple) -> str:
    *named, first = row
    return "-".join(named) + ("-ssl_first" if first == "ssl" else "")


@pytest.mark.parametrize("service, scheme, ending, first", ROWS, ids=[row_id(r) for r in ROWS])
def test_a_program_ends_as_it_says_while_daemon_threads_are_in_calls(service, scheme, ending,
                                                                     first, test_certs):
    fake, target = start_service(service, scheme, test_certs)
    try:
        # A construction row's iterable yields the bytes of a CA, which its clients then trust.
        ca_path = str(test_certs.ca_path) if scheme != "plain" or service in CONSTRUCTIONS else ""
        status, runs = ENDINGS[ending]
        if first == "ssl" and scheme in SSL_FIRST_RUNS:
            runs = SSL_FIRST_RUNS[scheme]
        else:
            runs = RUNS.get((service, ending), runs)
        ended = []
        for _ in range(0, runs, RUNS_AT_ONCE):
            children = [run_program(service, fake.base_url, ca_path, target, ending, first)
                        for _ in range(RUNS_AT_ONCE)]
            ended += [ended_run(child) for child in children]
    finally:
        fake.stop()
    for returncode, stderr in ended:
        assert returncode == status, f"exit {returncode}\n{stderr}"
        assert "terminate called" not in stderr, stderr
        assert "Fatal Python error" not in stderr, stderr
        assert ("KeyboardInterrupt" in stderr) == (ending == "interrupt"), stderr
