#!/usr/bin/env python3
"""The casework absence listing by tabulon_casework_client, side by side with its floor in one
run against one static nginx on loopback:

  (a) raw libcurl GETs of the answer on one keep-alive connection (bench/curl_floor.c);
  (b) orjson.loads of the same answer bytes;
  (c) `absences`, which sends, checks the answer, reads it strictly into typed values in one
      pass over its text (identifiers as UUIDs, date-times as instants) and builds the Python
      objects from the typed values (identifiers lowercase hyphenated, date-times in UTC).

The answer: a page of 1000 absences (the largest page). Target: within 1.5 times (a) + (b).
Run by hand (never by CI), best with a Release build, pinned to two cores while other work
runs:

  PYTHONPATH=<build>/python taskset -c 2,3 python3 bench/casework_absences_bench.py
"""

from __future__ import annotations

import argparse
import json
import os
import sys
import tempfile
import uuid
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import probe_bench  # noqa: E402


def absence(index: int) -> dict:
    person = {"issuer": "https://login.example", "subject": f"user-{index:04d}"}
    cover = {"issuer": "https://login.example", "subject": f"user-{(index + 1) % 1000:04d}"}
    day = 1 + index % 28
    return {"absenceId": str(uuid.UUID(int=0x6BA7B8109DAD11D180B400C04FD43000 + index)),
            "person": person, "from": f"2026-03-{day:02d}T08:00:00Z",
            "until": f"2026-03-{day:02d}T16:30:00Z", "cover": cover, "revision": 1 + index % 5}


def page_bytes(count: int) -> bytes:
    return json.dumps({"items": [absence(i) for i in range(count)], "directoryRevision": 42,
                       "nextCursor": "a1000"}, separators=(",", ":")).encode()


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--iterations", type=int, default=300)
    parser.add_argument("--warmup", type=int, default=20)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--build-dir", type=Path)
    args = parser.parse_args(argv)
    if args.build_dir is not None:
        sys.path.insert(0, str(args.build_dir / "python"))
    import orjson
    import tabulon_casework_client as casework

    body = page_bytes(1000)
    with tempfile.TemporaryDirectory(prefix="tabulon-absences-bench-") as tmp:
        work = Path(tmp)
        os.chmod(work, 0o755)
        target = work / "html" / "v1" / "directory" / "absences"
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(body)
        floor = probe_bench.build_curl_floor(work, args.build_dir)
        port = probe_bench.free_port()
        nginx = probe_bench.start_nginx(work, port)
        try:
            base_url = f"http://127.0.0.1:{port}/"
            client = casework.CaseworkClient(base_url)
            arguments = ("token", "caseworker", None, {"limit": 1000})
            result = client.absences(*arguments)
            assert result["kind"] == "complete"
            assert result["value"] == orjson.loads(body)  # the answer is already in written form
            a = probe_bench.curl_floor_us(floor, base_url + "v1/directory/absences?limit=1000",
                                          args.iterations, args.warmup, args.repeats)
            b = probe_bench.per_call_us(lambda: orjson.loads(body), args.iterations,
                                        args.warmup, args.repeats)
            c = probe_bench.per_call_us(lambda: client.absences(*arguments), args.iterations,
                                        args.warmup, args.repeats)
        finally:
            probe_bench.stop_nginx(nginx)
    print(f"best of {args.repeats} runs; per call")
    print(f"{'method':<12}{'bytes':>9}{'calls':>7}{'(a) curl':>12}{'(b) orjson':>13}"
          f"{'(c) method':>13}{'(c)/(a+b)':>11}")
    print(f"{'absences':<12}{len(body):>9}{args.iterations:>7}{a:>10.1f}us{b:>11.1f}us"
          f"{c:>11.1f}us{c / (a + b):>10.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
