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
in their __del__ as the interpreter ends. Each row runs its program (tests/exit_program.py)
several times, in child processes, as one run shows the fault only now and then."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
from pathlib import Path

import pytest

from exit_program import CONSTRUCTIONS, JWT_CLIENT, LIST_RECORDS, LISTS, NOWHERE, PROGRAM_SECONDS
from support.fake_casework import PROFILE, SOURCE_PROFILE, TOKEN, FakeCasework
from support.fake_engine import FakeEngine
from support.fake_engine_attachments import attachments_contract
from support.fake_token import FakeTokenEndpoint
from test_vorn_private_key_jwt import make_key

DOWNLOAD_BYTES = 1 << 20
RUNS_AT_ONCE = 8

# How the program ends: the status its process must end with (an uncaught KeyboardInterrupt
# ends the interpreter by SIGINT), and how many runs it takes to show the fault every time (a
# run that ends by an interrupt shows it less often).
ENDINGS = {"end": (0, 8), "exit": (3, 8), "interrupt": (-signal.SIGINT, 16)}
# What the program imports first, and so who starts OpenSSL: the modules, or Python's ssl and
# hashlib, which start it with its exit cleanup (the usual order: the standard library first).
FIRST_IMPORTS = {"modules": "import tabulon_vorn_client, tabulon_casework_client",
                 "ssl": "import ssl, hashlib"}
# The rows beyond the plain calls of each module, each with the runs its fault takes to show:
# downloads, constructions, lists, and OpenSSL on every call (a signing, with either import
# first; with ssl first, a handshake, and kept connections as its control).
RUNS = {("download", "plain", "end", "modules"): 96, ("download", "plain", "exit", "modules"): 48,
        **{(service, "plain", "end", "modules"): 16 if service.endswith("index") else 24
           for service in CONSTRUCTIONS},
        **{("list-cycles", "plain", ending, "modules"): 64 for ending in ("end", "exit")},
        ("list-plain", "plain", "end", "modules"): 24,
        **{("jwt", "plain", "end", first): 64 for first in FIRST_IMPORTS},
        **{(service, "tls-close", "end", "ssl"): 64 for service in ("engine", "casework")},
        ("engine", "tls", "end", "ssl"): 24}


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
    """The fake of `service`, started, and what the program's calls need of it."""
    if service in CONSTRUCTIONS:
        return NoService(), {}
    if service == "jwt":
        _, key = make_key("ES256")
        fake = EngineWithTokens(key)
        return fake, {"token_url": fake.tokens.token_url, "key": key}
    if service in LISTS:
        fake = FakeEngine(required_token=TOKEN).start()
        fake.records.collection("person", tabulon="records", dataset="people")
        for n in range(LIST_RECORDS):
            fake.records.add("person", nested_record(n))
        return fake, {"token": TOKEN}
    tls = scheme != "plain"
    details = {"token": TOKEN}
    if service == "casework":
        fake = FakeCasework(tls=tls, certs=certs).start()
        [item] = fake.add_items(1)
        details.update(profile=PROFILE, source_profile=SOURCE_PROFILE, item=item)
    else:
        fake = FakeEngine(tls=tls, certs=certs, required_token=TOKEN).start()
    if scheme == "tls-close":
        fake.server.add_answer_header("Connection", "close")  # a handshake on every call
    if service == "download":
        fake.set_contract(attachments_contract())
        details["record"] = fake.attachments.add_record("person", {"name": "Ada"})
        details["version"] = fake.attachments.put_content(
            "person", details["record"], "scan", bytes(range(256)) * (DOWNLOAD_BYTES // 256),
            "application/octet-stream")
    return fake, details


def nested_record(n: int) -> dict:
    """A record's data four levels deep, with lists: many containers to build."""
    data = {"n": n, "name": f"name {n}", "tags": ["a", "b", "c"]}
    for level in range(4):
        data = {"level": level, "inner": data, "list": [{"x": x} for x in range(3)]}
    return data


def run_program(service: str, base_url: str, ca_path: str, details: dict, ending: str,
                first: str):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    code = (f"{FIRST_IMPORTS[first]}; import exit_program; exit_program.program("
            f"{service!r}, {base_url!r}, {ca_path!r}, {details!r}, {ending!r})")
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
ROWS += list(RUNS)


def row_id(row: tuple) -> str:
    *named, first = row
    return "-".join(named) + ("-ssl_first" if first == "ssl" else "")


@pytest.mark.parametrize("service, scheme, ending, first", ROWS, ids=[row_id(r) for r in ROWS])
def test_a_program_ends_as_it_says_while_daemon_threads_are_in_calls(service, scheme, ending,
                                                                     first, test_certs):
    fake, details = start_service(service, scheme, test_certs)
    try:
        # A construction row's iterable yields the bytes of a CA, which its clients then trust.
        ca_path = str(test_certs.ca_path) if scheme != "plain" or service in CONSTRUCTIONS else ""
        status, runs = ENDINGS[ending]
        runs = RUNS.get((service, scheme, ending, first), runs)
        ended = []
        for _ in range(0, runs, RUNS_AT_ONCE):
            children = [run_program(service, fake.base_url, ca_path, details, ending, first)
                        for _ in range(RUNS_AT_ONCE)]
            ended += [ended_run(child) for child in children]
    finally:
        fake.stop()
    for returncode, stderr in ended:
        assert returncode == status, f"exit {returncode}\n{stderr}"
        assert "terminate called" not in stderr, stderr
        assert "Fatal Python error" not in stderr, stderr
        assert ("KeyboardInterrupt" in stderr) == (ending == "interrupt"), stderr
