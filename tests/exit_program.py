"""The program that tests/test_exit_during_calls.py runs in each of its child processes:
daemon threads loop calls of either module on one client, and once each has had an answer the
main thread ends as the row says. It imports neither pytest nor the fake services, so that a
child starts at once, and what the child imports first (the modules, or Python's ssl and
hashlib) is the first part of it to start OpenSSL."""

from __future__ import annotations

import collections
import os
import random
import signal
import sys
import threading
import time
from pathlib import Path

import tabulon_casework_client as casework
import tabulon_vorn_client as vorn

THREADS = 16
DOWNLOAD_THREADS = 24
# A download row's answers are slow to come, and its threads many: its program ends once this
# many threads have had one, the others in the middle of theirs.
DOWNLOAD_ANSWERS = 4
PROGRAM_SECONDS = 60  # a run that has not ended by then hangs
# Nothing listens there: the clients of the rows that only construct them send nothing.
NOWHERE = "http://127.0.0.1:9/"
# The rows that loop constructions of clients, which send nothing: their options run Python
# code of the program's while they are read.
CONSTRUCTIONS = [f"{module}-{code}" for code in ("index", "raising_index", "iterable")
                 for module in ("engine", "casework")]
# The rows that loop lists of records while the main thread leaves garbage: in cycles, which a
# collection finds, or not (their control).
LISTS = ["list-cycles", "list-plain"]
LIST_THREADS = 4
LIST_RECORDS = 100
JWT_CLIENT = "records-sync"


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
            try:
                construct(NOWHERE, max_mutation_retries=RefusedRetries())
            except Exception:
                return
            raise AssertionError("a construction with a refused option was not refused")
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


def client_call(service: str, base_url: str, ca_path: str, details: dict):
    """The call each thread of the program loops, on one client shared by the threads; `details`
    names what it needs of its service (credentials, the item or record it reads)."""
    if service in CONSTRUCTIONS:
        return constructor_call(service, ca_path)
    if service in LISTS:
        client = vorn.BaseTabulonClient(base_url, authorization={"static": details["token"]})
        return lambda: client.list_records("person", top=LIST_RECORDS)
    if service == "jwt":
        client = vorn.BaseTabulonClient(base_url, authorization={"private_key_jwt": {
            "token_endpoint": details["token_url"], "client_id": JWT_CLIENT,
            "client_key": details["key"]}})
        return lambda: client.entity_schema("person")
    options = {"trusted_root_certificates": Path(ca_path).read_bytes()} if ca_path else {}
    if service == "casework":
        client = casework.CaseworkClient(base_url, **options)
        return lambda: client.get_work_item(details["token"], details["profile"],
                                            details["source_profile"], details["item"])
    client = vorn.BaseTabulonClient(base_url, authorization={"static": details["token"]},
                                    **options)
    if service == "engine":
        return lambda: client.entity_schema("person")
    [slot] = [s for s in client.tabulon_contract().select_attachments("person", "clerk")
              if s.slot_identifier == "scan"]
    return lambda: client.download_attachment(slot, details["record"], details["version"])


def program(service: str, base_url: str, ca_path: str, details: dict, ending: str) -> None:
    """Daemon threads loop calls; once each has had an answer (a few, in a download row) the
    main thread waits a moment and ends as `ending` says, holding objects whose finalizers run
    Python code as the interpreter ends."""
    # Ctrl-C raises KeyboardInterrupt, as in a program started from a terminal, also where these
    # tests run in a background job of a shell, which starts with SIGINT ignored.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    call = client_call(service, base_url, ca_path, details)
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
