#!/usr/bin/env python3
"""A review request's history by tabulon_casework_client, side by side with its floor in one run
against one static nginx on loopback:

  (a) raw libcurl GETs of the answer on one keep-alive connection (bench/curl_floor.c);
  (b) orjson.loads of the same answer bytes;
  (c) `review_history`, which sends, checks the page (at most 100 items, each of the request
      asked for, the next cursor the last item's event), reads it strictly into typed values in
      one pass over its text and builds the Python objects from the typed values.

The answer: a page of 100 history entries, each with a task, an actor reference and a small
detail object, and its next cursor. Target: within 1.5 times (a) + (b). Run by hand (never by
CI), best with a Release build, pinned to two cores while other work runs:

  taskset -c 2,3 python3 bench/casework_review_history_bench.py [--build-dir B]
"""

from __future__ import annotations

import argparse
import json
import sys
import uuid
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import casework_side_by_side as side_by_side  # noqa: E402

REQUEST_ID = "6ba7b810-9dad-11d1-80b4-00c04fd43aaa"
TASK_ID = "6ba7b810-9dad-11d1-80b4-00c04fd43bbb"


def history_bytes(count: int) -> bytes:
    kinds = ("claimed", "note", "released", "decided")
    items = [{"eventId": str(uuid.UUID(int=i + 1)), "requestId": REQUEST_ID, "taskId": TASK_ID,
              "kind": kinds[i % len(kinds)], "actorRef": f"reviewer-{i % 9}",
              "detail": {"audience": "reviewers", "note": f"step {i}"},
              "occurredAt": f"2026-03-01T{8 + i // 60:02d}:{i % 60:02d}:00.250+01:00"}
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
    route = f"v1/review-requests/{REQUEST_ID}/history"
    answers = {
        "review_history": side_by_side.Answer(
            file=route, route=f"{route}?limit={args.items}", body=history_bytes(args.items),
            arguments=("token", "caseworker", REQUEST_ID, {"limit": args.items}),
            iterations=args.iterations),
    }

    def check(method: str, result: dict, body: bytes) -> None:
        assert len(result["value"]["items"]) == args.items, method

    rows = side_by_side.run(answers, args.build_dir, args.warmup, args.repeats, check=check)
    side_by_side.print_rows(rows, f"best of {args.repeats} runs; a page of {args.items} entries")
    return 0


if __name__ == "__main__":
    sys.exit(main())
