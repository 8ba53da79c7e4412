#!/usr/bin/env python3
"""The review-result feed by tabulon_casework_client, side by side with its floor in one run
against one static nginx on loopback:

  (a) raw libcurl GETs of the answer on one keep-alive connection (bench/curl_floor.c);
  (b) orjson.loads of the same answer bytes;
  (c) `review_results`, which sends through the embedded review client, reads the page strictly
      into typed values, checks it (at most 100 entries, no nil eventId, the next cursor the
      last entry's eventId) and builds the Python objects from the typed values.

The answer: a page of 100 feed entries (completion instants with and without fractions) and a
next cursor. Target: within 1.5 times (a) + (b). Run by hand (never by CI), best with a Release
build, pinned to two cores while other work runs:

  taskset -c 2,3 python3 bench/casework_review_results_bench.py [--build-dir B]
"""

from __future__ import annotations

import json
import sys
import uuid
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import casework_side_by_side as side_by_side  # noqa: E402

PROFILE = "caseworker"


def feed_bytes(count: int) -> bytes:
    items = [{"eventId": str(uuid.UUID(int=0xE0E0 << 64 | i)),
              "requestId": str(uuid.UUID(int=0x1E0 << 96 | i)),
              "resultId": str(uuid.UUID(int=0x2E0 << 96 | i)),
              "completedAt": f"2026-03-{1 + i % 28:02d}T10:{i % 60:02d}:00"
                             + (f".{i:03d}Z" if i % 2 else "Z")}
             for i in range(count)]
    return json.dumps({"items": items, "nextCursor": items[-1]["eventId"]},
                      separators=(",", ":")).encode()


def main(argv=None) -> int:
    parser = side_by_side.argument_parser(__doc__.splitlines()[0])
    parser.add_argument("--items", type=int, default=100)
    args = side_by_side.parse_arguments(parser, argv)
    answers = {
        "review_results": side_by_side.Answer(
            "v1/review-results", "v1/review-results", feed_bytes(args.items),
            ("token", PROFILE, {"limit": args.items}), args.iterations),
    }

    def check(method, result, body):
        assert len(result["value"]["items"]) == args.items, method

    rows = side_by_side.run(answers, args.build_dir, args.warmup, args.repeats, check=check)
    side_by_side.print_rows(rows, f"best of {args.repeats} runs; per call; pages of "
                                  f"{args.items} entries")
    return 0


if __name__ == "__main__":
    sys.exit(main())
