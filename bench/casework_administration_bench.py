#!/usr/bin/env python3
"""The casework administration pages by tabulon_casework_client, each side by side with its
floor in one run against one static nginx on loopback (a POST of a static answer is served as
its GET):

  (a) raw libcurl GETs of the answer on one keep-alive connection (bench/curl_floor.c);
  (b) orjson.loads of the same answer bytes;
  (c) the method, which sends (the previews post their document), checks the answer and reads
      its text strictly, in one pass, straight into the Python objects its document tables
      write (identifiers and date-times checked as the typed read checks them).

The answers: `absences` of a page of 1000 absences (the largest page),
`preview_clock_recompute` of a preview of 10,000 changes (two UUIDs and two date-times each)
and `preview_caseload_move` of a page of 100 work items. Target: each within 1.5 times
(a) + (b). Run by hand (never by CI), best with a Release build, pinned to two cores
while other work runs:

  taskset -c 2,3 python3 bench/casework_administration_bench.py [--build-dir B]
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
sys.path.insert(0, str(HERE.parent / "tests"))
import probe_bench  # noqa: E402
from support.fake_casework import make_work_item  # noqa: E402

# nginx answers a POST to a static file with 405; served as its GET instead.
POST_AS_GET = "error_page 405 =200 $uri;"


def absence(index: int) -> dict:
    person = {"issuer": "https://login.example", "subject": f"user-{index:04d}"}
    cover = {"issuer": "https://login.example", "subject": f"user-{(index + 1) % 1000:04d}"}
    day = 1 + index % 28
    return {"absenceId": str(uuid.UUID(int=0x6BA7B8109DAD11D180B400C04FD43000 + index)),
            "person": person, "from": f"2026-03-{day:02d}T08:00:00Z",
            "until": f"2026-03-{day:02d}T16:30:00Z", "cover": cover, "revision": 1 + index % 5}


def absences_bytes(count: int) -> bytes:
    return json.dumps({"items": [absence(i) for i in range(count)], "directoryRevision": 42,
                       "nextCursor": "a1000"}, separators=(",", ":")).encode()


def recompute_bytes(count: int) -> bytes:
    changes = [{"clockOccurrenceId": str(uuid.UUID(int=0xA000 + i)),
                "itemId": str(uuid.UUID(int=0xB000 + i)),
                "expectedCalculationGeneration": 1 + i % 3,
                "oldDueAt": f"2026-03-{1 + i % 28:02d}T16:00:00Z",
                "proposedDueAt": f"2026-03-{1 + (i + 1) % 28:02d}T16:00:00Z"}
               for i in range(count)]
    return json.dumps({"previewId": str(uuid.UUID(int=0xC0FFEE)), "clockId": "decision",
                       "holidaySet": "se", "holidayRevision": 8,
                       "expiresAt": "2026-03-01T12:05:00Z", "changes": changes},
                      separators=(",", ":")).encode()


def caseload_bytes(count: int) -> bytes:
    items = []
    for i in range(count):
        item = make_work_item(i)
        item["firstObservedAt"] = "2026-03-01T07:00:00Z"  # already in the written form
        item["updatedAt"] = "2026-03-02T10:30:00.500Z"
        items.append(item)
    return json.dumps({"items": items, "nextCursor": "m100", "status": "complete"},
                      separators=(",", ":")).encode()


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--iterations", type=int, default=300)
    parser.add_argument("--recompute-iterations", type=int, default=50)
    parser.add_argument("--warmup", type=int, default=10)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--build-dir", type=Path)
    args = parser.parse_args(argv)
    if args.build_dir is not None:
        sys.path.insert(0, str(args.build_dir / "python"))
    import orjson
    import tabulon_casework_client as casework

    movement = {"from": {"issuer": "https://login.example", "subject": "u-1"},
                "to": {"issuer": "https://login.example", "subject": "u-2"}, "reason": "leave"}
    recompute = {"clockId": "decision", "holidaySet": "se", "holidayRevision": 8}
    answers = {  # method: (url path, body, arguments, iterations)
        "absences": ("v1/directory/absences", absences_bytes(1000), (None, {"limit": 1000}),
                     args.iterations),
        "preview_clock_recompute": ("v1/directory/clocks/recompute/preview",
                                    recompute_bytes(10_000), (recompute,),
                                    args.recompute_iterations),
        "preview_caseload_move": ("v1/directory/caseload/preview", caseload_bytes(100),
                                  (movement, {"limit": 100}), args.iterations),
    }
    with tempfile.TemporaryDirectory(prefix="tabulon-administration-bench-") as tmp:
        work = Path(tmp)
        os.chmod(work, 0o755)
        for path, body, _, _ in answers.values():
            target = work / "html" / path
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(body)
        floor = probe_bench.build_curl_floor(work, args.build_dir)
        port = probe_bench.free_port()
        nginx = probe_bench.start_nginx(work, port, listen_tls=POST_AS_GET)
        rows = []
        try:
            base_url = f"http://127.0.0.1:{port}/"
            client = casework.CaseworkClient(base_url)
            for method, (route, body, extra, iterations) in answers.items():
                call = getattr(client, method)
                arguments = ("token", "caseworker", *extra)
                result = call(*arguments)
                assert result["kind"] == "complete"
                assert result["value"] == orjson.loads(body)  # already in the written form
                a, b, c = probe_bench.floor_and_method_us(
                    floor, base_url + route, body, functools.partial(call, *arguments),
                    iterations, args.warmup, args.repeats)
                rows.append((method, len(body), iterations, a, b, c))
        finally:
            probe_bench.stop_nginx(nginx)
    probe_bench.print_side_by_side(rows, args.repeats)
    return 0


if __name__ == "__main__":
    sys.exit(main())
