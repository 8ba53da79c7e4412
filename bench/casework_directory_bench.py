#!/usr/bin/env python3
"""The casework directory reads by tabulon_casework_client, each side by side with its floor in
one run against one static nginx on loopback:

  (a) raw libcurl GETs of the answer on one keep-alive connection (bench/curl_floor.c);
  (b) orjson.loads of the same answer bytes;
  (c) the method, which sends, checks the answer, reads it strictly into typed values in one
      pass over its text and builds the Python objects from the typed values.

The answers: `directory` of a directory of about 2 MB (teams of members and supervisors, most
with a display name) and `directory_targets` of a page of 100 members. Target: each within 1.5
times (a) + (b). Run by hand (never by CI), best with a Release build, pinned to two cores
while other work runs:

  PYTHONPATH=<build>/python taskset -c 2,3 python3 bench/casework_directory_bench.py
"""

from __future__ import annotations

import argparse
import json
import os
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import probe_bench  # noqa: E402

# The directory's route is also the directory of its targets' route: its answer lives in a file
# of its own, served by an exact location with the headers of every other answer.
DIRECTORY_FILE = "directory-answer"
DIRECTORY_LOCATION = """
        location = /v1/directory {
            add_header traceparent "00-$request_id-$bench_parent_id-01" always;
            add_header cache-control "no-store" always;
            add_header Last-Modified "";
            try_files /directory-answer =404;
        }"""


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
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--iterations", type=int, default=2000)
    parser.add_argument("--directory-iterations", type=int, default=100)
    parser.add_argument("--warmup", type=int, default=20)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--directory-bytes", type=int, default=2_000_000)
    parser.add_argument("--build-dir", type=Path)
    args = parser.parse_args(argv)
    if args.build_dir is not None:
        sys.path.insert(0, str(args.build_dir / "python"))
    import orjson
    import tabulon_casework_client as casework

    query = {"purpose": "assignment", "queue": "intake", "limit": 100}
    answers = {  # method: (file, url path, body, extra arguments, iterations)
        "directory": (DIRECTORY_FILE, "v1/directory", directory_bytes(args.directory_bytes), (),
                      args.directory_iterations),
        "directory_targets": ("v1/directory/targets", "v1/directory/targets?purpose=assignment"
                              "&queue=intake&limit=100", targets_bytes(100), (query,),
                              args.iterations),
    }
    with tempfile.TemporaryDirectory(prefix="tabulon-directory-bench-") as tmp:
        work = Path(tmp)
        os.chmod(work, 0o755)
        for path, _, body, _, _ in answers.values():
            target = work / "html" / path
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(body)
        floor = probe_bench.build_curl_floor(work, args.build_dir)
        port = probe_bench.free_port()
        nginx = probe_bench.start_nginx(work, port, listen_tls=DIRECTORY_LOCATION)
        rows = []
        try:
            base_url = f"http://127.0.0.1:{port}/"
            client = casework.CaseworkClient(base_url)
            for method, (_, route, body, extra, iterations) in answers.items():
                call = getattr(client, method)
                arguments = ("token", "caseworker", *extra)
                result = call(*arguments)
                assert result["kind"] == "complete"
                assert result["value"] == orjson.loads(body)
                a = probe_bench.curl_floor_us(floor, base_url + route, iterations,
                                              args.warmup, args.repeats)
                b = probe_bench.per_call_us(lambda body=body: orjson.loads(body),
                                            iterations, args.warmup, args.repeats)
                c = probe_bench.per_call_us(lambda call=call, arguments=arguments:
                                            call(*arguments),
                                            iterations, args.warmup, args.repeats)
                rows.append((method, len(body), iterations, a, b, c))
        finally:
            probe_bench.stop_nginx(nginx)
    print(f"best of {args.repeats} runs; per call")
    print(f"{'method':<20}{'bytes':>9}{'calls':>7}{'(a) curl':>12}{'(b) orjson':>13}"
          f"{'(c) method':>13}{'(c)/(a+b)':>11}")
    for method, size, iterations, a, b, c in rows:
        print(f"{method:<20}{size:>9}{iterations:>7}{a:>10.1f}us{b:>11.1f}us{c:>11.1f}us"
              f"{c / (a + b):>10.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
