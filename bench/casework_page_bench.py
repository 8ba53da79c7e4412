#!/usr/bin/env python3
"""A page of 100 work items listed and converted by tabulon_casework_client, side by side with
its floor in one run against one static nginx on loopback:

  (a) raw libcurl GETs of the page on one keep-alive connection (bench/curl_floor.c);
  (b) orjson.loads of the same page bytes;
  (c) CaseworkClient.list_work_items, which sends, checks the answer, reads every work item
      strictly into typed values, writes them back as JSON values and builds the Python dicts.

Target: (c) within 1.5 times (a) + (b). Run by hand (never by CI), best with a Release build:

  PYTHONPATH=<build>/python python3 bench/casework_page_bench.py [--iterations 2000]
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
sys.path.insert(0, str(HERE.parent / "tests"))
import probe_bench  # noqa: E402
from support.fake_casework import make_work_item  # noqa: E402


def page_bytes(count: int) -> bytes:
    items = []
    for i in range(count):
        item = make_work_item(i)
        item["holder"] = {"issuer": "https://login.example", "subject": f"user-{i}"}
        item["heldSince"] = "2026-03-01T11:00:00+01:00"
        item["assignment"] = {"owner": item["holder"], "absenceIds": []}
        item["routing"] = {"ruleId": "r1", "because": "default queue"}
        item["actions"].append({"operation": "release",
                                "href": f"/v1/work-items/{item['itemId']}/release",
                                "ifMatch": item["actions"][0]["ifMatch"]})
        items.append(item)
    return json.dumps({"items": items, "status": "complete", "nextCursor": "c100",
                       "servedQueues": ["intake", "appeals"]}, separators=(",", ":")).encode()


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

    with tempfile.TemporaryDirectory(prefix="tabulon-casework-bench-") as tmp:
        work = Path(tmp)
        os.chmod(work, 0o755)
        page = page_bytes(args.items)
        (work / "html" / "v1").mkdir(parents=True)
        (work / "html" / "v1" / "work-items").write_bytes(page)
        floor = probe_bench.build_curl_floor(work, args.build_dir)
        port = probe_bench.free_port()
        nginx = probe_bench.start_nginx(work, port)
        try:
            base_url = f"http://127.0.0.1:{port}/"
            a = probe_bench.curl_floor_us(floor, base_url + "v1/work-items", args.iterations,
                                          args.warmup, args.repeats)
            b = probe_bench.per_call_us(lambda: orjson.loads(page), args.iterations,
                                        args.warmup, args.repeats)
            client = casework.CaseworkClient(base_url)
            query = {"view": "mine"}
            result = client.list_work_items("token", "caseworker", "permits", query)
            assert len(result["value"]["items"]) == args.items
            c = probe_bench.per_call_us(
                lambda: client.list_work_items("token", "caseworker", "permits", query),
                args.iterations, args.warmup, args.repeats)
        finally:
            probe_bench.stop_nginx(nginx)
    print(f"page of {args.items} work items, {len(page)} bytes; best of {args.repeats} x "
          f"{args.iterations} calls")
    print(f"(a) libcurl floor        {a:9.1f} us")
    print(f"(b) orjson.loads         {b:9.1f} us")
    print(f"(c) list_work_items      {c:9.1f} us   {c / (a + b):.2f}x of (a)+(b)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
