#!/usr/bin/env python3
"""The casework directory reads by tabulon_casework_client, each side by side with its floor in
one run against one static nginx on loopback:

  (a) raw libcurl GETs of the answer on one keep-alive connection (bench/curl_floor.c);
  (b) orjson.loads of the same answer bytes;
  (c) the method, which sends, checks the answer and reads its text strictly, in one pass,
      straight into the Python objects its document tables write.

The answers: `directory` of a directory of about 2 MB (teams of members and supervisors, most
with a display name) and `directory_targets` of a page of 100 members. Target: each within 1.5
times (a) + (b). Run by hand (never by CI), best with a Release build, pinned to two cores
while other work runs:

  taskset -c 2,3 python3 bench/casework_directory_bench.py [--build-dir B]
"""

from __future__ import annotations

import json
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import casework_side_by_side as side_by_side  # noqa: E402

# The directory's route is also the directory of its targets' route: its answer lives in a file
# of its own, served by an exact location with the headers of every other answer.
DIRECTORY_FILE = "directory-answer"
DIRECTORY_LOCATION = side_by_side.exact_location("v1/directory", DIRECTORY_FILE)


def member(team: int, index: int) -> dict:
    person = {"issuer": "https://login.example", "subject": f"user-{team:03d}-{index:03d}"}
    if index % 4:
        person["displayName"] = f"Caseworker {team}.{index}"
    return person


def directory_bytes(target: int) -> bytes:
    teams = []
    size = 0
    while size < target:
        t = len(teams)
        team = {"id": f"team-{t:03d}", "members": [member(t, i) for i in range(100)],
                "supervisors": [member(t, 900 + i) for i in range(3)],
                "servedQueues": [f"queue-{t % 7}", "intake"], "revision": t}
        teams.append(team)
        size += len(json.dumps(team, separators=(",", ":")))
    return json.dumps({"revision": 42, "teams": teams}, separators=(",", ":")).encode()


def targets_bytes(count: int) -> bytes:
    return json.dumps({"items": [member(1, i) for i in range(count)], "status": "complete",
                       "nextCursor": "t100"}, separators=(",", ":")).encode()


def main(argv=None) -> int:
    parser = side_by_side.argument_parser(__doc__.splitlines()[0], warmup=20)
    parser.add_argument("--directory-iterations", type=int, default=100)
    parser.add_argument("--directory-bytes", type=int, default=2_000_000)
    args = side_by_side.parse_arguments(parser, argv)
    import orjson

    identity = ("token", "caseworker")
    query = {"purpose": "assignment", "queue": "intake", "limit": 100}
    answers = {
        "directory": side_by_side.Answer(
            DIRECTORY_FILE, "v1/directory", directory_bytes(args.directory_bytes), identity,
            args.directory_iterations),
        "directory_targets": side_by_side.Answer(
            "v1/directory/targets", "v1/directory/targets?purpose=assignment&queue=intake"
            "&limit=100", targets_bytes(100), identity + (query,), args.iterations),
    }

    def check(method, result, body):
        assert result["value"] == orjson.loads(body), method

    rows = side_by_side.run(answers, args.build_dir, args.warmup, args.repeats,
                            location=DIRECTORY_LOCATION, check=check)
    side_by_side.print_rows(rows, f"best of {args.repeats} runs; per call")
    return 0


if __name__ == "__main__":
    sys.exit(main())
