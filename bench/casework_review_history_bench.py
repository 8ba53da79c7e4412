#!/usr/bin/env python3
"""A review request's history by tabulon_casework_client, side by side with its floor in one run
against one static nginx on loopback:

  (a) raw libcurl GETs of the answer on one keep-alive connection (bench/curl_floor.c);
  (b) orjson.loads of the same answer bytes;
  (c) `review_history`, which sends, reads the page strictly into typed values, checks it (at
      most 100 items, each of the request asked for, the next cursor the last item's event)
      and builds the Python objects from the typed values.

The answer: a page of 100 history entries, each with a task, an actor reference and a small
detail object, and its next cursor. Target: within 1.5 times (a) + (b). Run by hand (never by
CI), best with a Release build, pinned to two cores while other work runs:

  PYTHONPATH=<build>/python taskset -c 2,3 python3 bench/casework_review_history_bench.py
"""

from __future__ import annotations

import argparse
import functools
import json
import os
import sys
import tempfile
import uuid
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import probe_bench  # noqa: E402

REQUEST_ID = "6ba7b810-9dad-11d1-80b4-00c04fd43aaa"
TASK_ID = "6ba7b810-9dad-11d1-80b4-00c04fd43bbb"


def history_bytes(count: int) -> bytes:
    kinds = ("claimed", "note", "released", "decided")
    items = [{"eventId": str(uuid.UUID(int=i + 1)), "requestId": REQUEST_ID, "taskId": TASK_ID,
              "kind": kinds[i % len(kinds)], "actorRef": f"reviewer-{i % 9}",
              "detail": {"audience": "reviewers", "note": f"step {i}"},
              "occurredAt": f"2026-03-01T{8 + i // 60:02d}:{i % 60:02d}:00.250Z"}
             for i in range(count)]
    return json.dumps({"items": items, "nextCursor": items[-1]["eventId"]},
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

    route = f"v1/review-requests/{REQUEST_ID}/history"
    body = history_bytes(args.items)
    with tempfile.TemporaryDirectory(prefix="tabulon-review-history-bench-") as tmp:
        work = Path(tmp)
        os.chmod(work, 0o755)
        target = work / "html" / route
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(body)
        floor = probe_bench.build_curl_floor(work, args.build_dir)
        port = probe_bench.free_port()
        nginx = probe_bench.start_nginx(work, port)
        try:
            base_url = f"http://127.0.0.1:{port}/"
            client = casework.CaseworkClient(base_url)
            arguments = ("token", "caseworker", REQUEST_ID, {"limit": args.items})
            result = client.review_history(*arguments)
            assert result["value"] == orjson.loads(body)  # already in the written form
            a, b, c = probe_bench.floor_and_method_us(
                floor, f"{base_url}{route}?limit={args.items}", body,
                functools.partial(client.review_history, *arguments), args.iterations,
                args.warmup, args.repeats)
        finally:
            probe_bench.stop_nginx(nginx)
    probe_bench.print_side_by_side([("review_history", len(body), args.iterations, a, b, c)],
                                   args.repeats)
    return 0


if __name__ == "__main__":
    sys.exit(main())
