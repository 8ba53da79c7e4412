#!/usr/bin/env python3
"""Records the seed corpora of the head-and-body fuzz targets from the fake services' answers.

    python3 fuzz/record_seeds.py [TARGET ...]     # every target it knows by default

Each answer is asked of a fake service from tests/support over loopback, as the clients ask,
and written as the targets read it (fuzz/support/fuzz_support.h, AnswerInput): the status line
with the target's own words, the header lines as received, an empty line, the body. Files go
to fuzz/corpus/<target>/seed-<what>; an earlier seed of the same name is replaced, any other
file (a reproducer) is kept.
"""

from __future__ import annotations

import http.client
import json
import os
import sys
from pathlib import Path
from urllib.parse import urlsplit

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))

from support import fake_casework  # noqa: E402


def ask(base_url: str, method: str, path: str, headers: dict | None = None,
        body: bytes | None = None) -> tuple[int, list[tuple[str, str]], bytes]:
    """One request to a loopback fake: the answer's status, headers as received and body."""
    url = urlsplit(base_url)
    conn = http.client.HTTPConnection(url.hostname, url.port, timeout=10)
    try:
        conn.request(method, url.path.rstrip("/") + "/" + path.lstrip("/"), body=body,
                     headers=headers or {})
        answer = conn.getresponse()
        return answer.status, answer.getheaders(), answer.read()
    finally:
        conn.close()


def spell(status: int, words: str, headers: list[tuple[str, str]], body: bytes) -> bytes:
    line = f"{status} {words}".rstrip()
    head = "".join(f"{name}:{value}\n" for name, value in headers)
    return (line + "\n" + head + "\n").encode("latin-1") + body


class Corpus:
    def __init__(self, target: str):
        self.directory = ROOT / "fuzz" / "corpus" / target
        self.directory.mkdir(parents=True, exist_ok=True)
        self.written = 0

    def add(self, what: str, data: bytes) -> None:
        (self.directory / f"seed-{what}").write_bytes(data)
        self.written += 1


def casework_answer() -> Corpus:
    """Work-item reads and their problems (expected 200), and 204 answers (expected 204)."""
    corpus = Corpus("casework_answer")
    auth = {"Authorization": f"Bearer {fake_casework.TOKEN}",
            "tabulon-source-profile": fake_casework.SOURCE_PROFILE}
    with fake_casework.FakeCasework() as service:
        ids = service.add_items(4)
        reads = {
            "list": "v1/work-items", "list-limit": "v1/work-items?limit=3",
            "list-cursor": "v1/work-items?cursor=c2", "list-queue": "v1/work-items?queue=appeals",
            "next": "v1/work-items/next", "next-empty": "v1/work-items/next?queue=none",
            "item": f"v1/work-items/{ids[0]}", "item-last": f"v1/work-items/{ids[3]}",
            "history": f"v1/work-items/{ids[1]}/history",
            "history-page": f"v1/work-items/{ids[1]}/history?cursor=c2",
            "clocks": f"v1/work-items/{ids[2]}/clocks", "holdings": "v1/holdings",
            "holdings-page": "v1/holdings?limit=1",
            "not-visible": "v1/work-items/6ba7b810-9dad-11d1-80b4-00c04fd4ffff",
            "not-found": "v1/nothing",
        }
        answers = {what: ask(service.base_url, "GET", path, auth) for what, path in reads.items()}
        answers["refused"] = ask(service.base_url, "GET", "v1/holdings")
        answers["no-profile"] = ask(service.base_url, "GET", "v1/holdings",
                                    {"Authorization": auth["Authorization"]})
        answers["method"] = ask(service.base_url, "DELETE", "v1/holdings", auth)
        for code in ("precondition.failed", "idempotency.key-reused", "request.invalid",
                     "work-item.recovery-pending", "service.unavailable"):
            if code in fake_casework.PROBLEM_CATALOGUE:
                service.override("v1/holdings", fake_casework.problem_respond(code), times=1)
                answers["problem-" + code] = ask(service.base_url, "GET", "v1/holdings", auth)
        _, traceparent = fake_casework.make_traceparent()
        no_content = {"status": 204, "headers": [["traceparent", traceparent]]}
        service.override("v1/holdings", no_content, times=2)
        answers["no-content"] = ask(service.base_url, "GET", "v1/holdings", auth)
        answers["no-content-tls"] = ask(service.base_url, "GET", "v1/holdings", auth)
    for what, (status, headers, body) in answers.items():
        expected = "204" if what.startswith("no-content") else "200"
        corpus.add(what, spell(status, expected, headers, body))
    # The same answers under the other words: a small bound, a body the transport cut short,
    # a status other than the expected, a 204 answer read as JSON and the other way round.
    status, headers, body = answers["list"]
    corpus.add("list-bound", spell(status, f"200 {len(body) - 1}", headers, body))
    corpus.add("list-bound-exact", spell(status, f"200 {len(body)}", headers, body))
    for failure in ("timeout", "exchange", "too-large"):
        corpus.add("item-" + failure, spell(*answers["item"][:1], f"200 65536 {failure}",
                                            *answers["item"][1:]))
    corpus.add("item-expect-201", spell(*answers["item"][:1], "201", *answers["item"][1:]))
    corpus.add("item-as-no-content", spell(*answers["item"][:1], "204", *answers["item"][1:]))
    status, headers, body = answers["no-content"]
    corpus.add("no-content-as-json", spell(status, "200", headers, body))
    corpus.add("no-content-one-byte", spell(status, "204", headers, b" "))
    corpus.add("no-content-two-bytes", spell(status, "204", headers, b"{}"))
    return corpus


RECORDERS = {"casework_answer": casework_answer}


def main(argv: list[str]) -> int:
    targets = argv or list(RECORDERS)
    for target in targets:
        if target not in RECORDERS:
            print(f"record_seeds: no recorder for {target}", file=sys.stderr)
            return 2
        corpus = RECORDERS[target]()
        print(f"{target}: {corpus.written} seeds in {os.path.relpath(corpus.directory)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
