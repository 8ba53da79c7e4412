#!/usr/bin/env python3
"""The casework review-task listings by tabulon_casework_client, each side by side with its
floor in one run against one static nginx on loopback:

  (a) raw libcurl GETs of the answer on one keep-alive connection (bench/curl_floor.c);
  (b) orjson.loads of the same answer bytes;
  (c) the method, which sends, checks the answer (the page's agreement with the request, each
      receipt, the own decisions' order), reads it strictly into typed values in one pass over
      its text and builds the Python objects from the typed values.

The answers: `review_tasks` of a page of 100 tasks (open and held, every fourth with ten
eligible profiles) and `own_review_decisions` of a page of 100 decision
receipts, newest first. Target: each within 1.5 times (a) + (b). Run by hand (never by CI),
best with a Release build, pinned to two cores while other work runs:

  PYTHONPATH=<build>/python taskset -c 2,3 python3 bench/casework_review_tasks_bench.py
"""

from __future__ import annotations

import argparse
import json
import os
import sys
import tempfile
from datetime import datetime, timedelta
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "tests"))
import probe_bench  # noqa: E402
from support.fake_casework_review_tasks import (QUEUE, held, make_own_decision,  # noqa: E402
                                                make_review_task)

PROFILE = "caseworker"
# The listing's route is also the directory of the other listings' routes: its answer lives in
# a file of its own, served by an exact location with the headers of every other answer.
LIST_FILE = "review-tasks-answer"
LIST_LOCATION = """
        location = /v1/review-tasks {
            add_header traceparent "00-$request_id-$bench_parent_id-01" always;
            add_header cache-control "no-store" always;
            add_header Last-Modified "";
            try_files /review-tasks-answer =404;
        }"""


def tasks_bytes(count: int) -> bytes:
    tasks = []
    for i in range(count):
        state = held({"issuer": "https://login.example", "subject": f"user-{i}"}) \
            if i % 2 else "open"
        profiles = (PROFILE, "supervisor") + (tuple(f"team-{k}" for k in range(8))
                                              if i % 4 == 0 else ())
        tasks.append(make_review_task(i, state=state, profiles=profiles))
    return json.dumps({"items": tasks, "nextCursor": "00000000-0000-0000-0000-000000000064",
                       "status": "complete"}, separators=(",", ":")).encode()


def decisions_bytes(count: int) -> bytes:
    newest = datetime(2026, 3, 10, 23, 59, 59)
    items = [make_own_decision(i, f"{newest - timedelta(seconds=i * 7):%Y-%m-%dT%H:%M:%S}."
                                  f"{(999 - i) * 1000:06d}+01:00")
             for i in range(count)]
    return json.dumps({"items": items, "status": "complete"},
                      separators=(",", ":")).encode()


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--iterations", type=int, default=2000)
    parser.add_argument("--warmup", type=int, default=100)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--items", type=int, default=100)
    parser.add_argument("--build-dir", type=Path)
    args = parser.parse_args(argv)
    if args.build_dir is not None:
        sys.path.insert(0, str(args.build_dir / "python"))
    import orjson
    import tabulon_casework_client as casework

    answers = {  # method: (file, url path, body, query)
        "review_tasks": (LIST_FILE, "v1/review-tasks", tasks_bytes(args.items),
                         {"queue": QUEUE, "limit": args.items}),
        "own_review_decisions": ("v1/review-tasks/own-decisions",
                                 "v1/review-tasks/own-decisions", decisions_bytes(args.items),
                                 {"limit": args.items}),
    }
    with tempfile.TemporaryDirectory(prefix="tabulon-review-tasks-bench-") as tmp:
        work = Path(tmp)
        os.chmod(work, 0o755)
        for path, _, body, _ in answers.values():
            target = work / "html" / path
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(body)
        floor = probe_bench.build_curl_floor(work, args.build_dir)
        port = probe_bench.free_port()
        nginx = probe_bench.start_nginx(work, port, listen_tls=LIST_LOCATION)
        rows = []
        try:
            base_url = f"http://127.0.0.1:{port}/"
            client = casework.CaseworkClient(base_url)
            for method, (_, route, body, query) in answers.items():
                call = getattr(client, method)
                arguments = ("token", PROFILE, query)
                result = call(*arguments)
                assert result["kind"] == "complete"
                assert len(result["value"]["items"]) == args.items
                timings = [
                    probe_bench.curl_floor_us(floor, base_url + route, args.iterations,
                                              args.warmup, args.repeats),
                    probe_bench.per_call_us(lambda body=body: orjson.loads(body),
                                            args.iterations, args.warmup, args.repeats),
                    probe_bench.per_call_us(lambda call=call, arguments=arguments:
                                            call(*arguments),
                                            args.iterations, args.warmup, args.repeats),
                ]
                rows.append((method, len(body), *timings))
        finally:
            probe_bench.stop_nginx(nginx)
    load = os.getloadavg()
    print(f"best of {args.repeats} x {args.iterations} calls; pages of {args.items} entries; "
          f"load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} on {os.cpu_count()} cores")
    print(f"{'method':<22}{'bytes':>8}{'(a) curl':>11}{'(b) orjson':>12}{'(c) method':>12}"
          f"{'(c)/(a+b)':>11}")
    for method, size, a, b, c in rows:
        print(f"{method:<22}{size:>8}{a:>9.1f}us{b:>10.1f}us{c:>10.1f}us{c / (a + b):>10.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
