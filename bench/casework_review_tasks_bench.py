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

  taskset -c 2,3 python3 bench/casework_review_tasks_bench.py [--build-dir B]
"""

from __future__ import annotations

import json
import sys
from datetime import datetime, timedelta
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "tests"))
import casework_side_by_side as side_by_side  # noqa: E402
from support.fake_casework_review_tasks import (QUEUE, held, make_own_decision,  # noqa: E402
                                                make_review_task)

PROFILE = "caseworker"
# The listing's route is also the directory of the other listings' routes: its answer lives in
# a file of its own, served by an exact location with the headers of every other answer.
LIST_FILE = "review-tasks-answer"
LIST_LOCATION = side_by_side.exact_location("v1/review-tasks", LIST_FILE)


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
    parser = side_by_side.argument_parser(__doc__.splitlines()[0])
    parser.add_argument("--items", type=int, default=100)
    args = side_by_side.parse_arguments(parser, argv)

    def answer(file, route, body, query):
        return side_by_side.Answer(file, route, body, ("token", PROFILE, query), args.iterations)

    answers = {
        "review_tasks": answer(LIST_FILE, "v1/review-tasks", tasks_bytes(args.items),
                               {"queue": QUEUE, "limit": args.items}),
        "own_review_decisions": answer("v1/review-tasks/own-decisions",
                                       "v1/review-tasks/own-decisions",
                                       decisions_bytes(args.items), {"limit": args.items}),
    }

    def check(method, result, body):
        assert len(result["value"]["items"]) == args.items, method

    rows = side_by_side.run(answers, args.build_dir, args.warmup, args.repeats,
                            location=LIST_LOCATION, check=check)
    side_by_side.print_rows(rows, f"best of {args.repeats} runs; per call; pages of "
                                  f"{args.items} entries")
    return 0


if __name__ == "__main__":
    sys.exit(main())
