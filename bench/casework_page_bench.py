#!/usr/bin/env python3
"""Casework reads by tabulon_casework_client, each side by side with its floor in one run
against one static nginx on loopback:

  (a) raw libcurl GETs of the answer on one keep-alive connection (bench/curl_floor.c);
  (b) orjson.loads of the same answer bytes;
  (c) the method, which sends, checks the answer and reads its text strictly, in one pass,
      straight into the Python objects its document tables write.

The answers: `list_work_items` of a page of 100 work items, `get_work_item` of one of them,
`work_item_history` of a page of 100 entries and `holdings` of a page of 100 summaries.
Targets: `list_work_items` within 1.5 times (a) + (b), `get_work_item` within 1.3 times. Run by
hand (never by CI), best with a Release build:

  PYTHONPATH=<build>/python python3 bench/casework_page_bench.py [--iterations 2000]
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


ITEM_ID = "6ba7b810-9dad-11d1-80b4-00c04fd43999"  # the item whose history is read
# The listing's route is also the directory of the items' routes: its page lives in a file of
# its own, served by an exact location with the headers of every other answer.
LIST_FILE = "work-items-page"
LIST_LOCATION = """
        location = /v1/work-items {
            add_header traceparent "00-$request_id-$bench_parent_id-01" always;
            add_header cache-control "no-store" always;
            add_header Last-Modified "";
            try_files /work-items-page =404;
        }"""


def item_bytes() -> bytes:
    return json.dumps(json.loads(page_bytes(1))["items"][0], separators=(",", ":")).encode()


def history_bytes(count: int) -> bytes:
    kinds = ("observed", "opened", "claimed", "assigned", "released")
    items = [{"eventId": str(uuid.UUID(int=i + 1)), "itemId": ITEM_ID, "itemRevision": i,
              "kind": kinds[i % len(kinds)], "occurredAt": f"2026-03-01T08:{i % 60:02d}:00Z",
              "actor": {"issuer": "https://login.example", "subject": f"user-{i}"},
              "profileId": "caseworker", "detail": {"queue": "intake", "note": f"step {i}"}}
             for i in range(count)]
    return json.dumps({"items": items, "status": "complete", "nextCursor": "h100"},
                      separators=(",", ":")).encode()


def holdings_bytes(count: int) -> bytes:
    items = [{"principal": {"issuer": "https://login.example", "subject": f"user-{i}"},
              "queueId": f"queue-{i % 7}", "activeItems": i, "overdueItems": i % 5}
             for i in range(count)]
    return json.dumps({"items": items, "status": "complete"}, separators=(",", ":")).encode()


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

    item = json.loads(item_bytes())
    item_id = item["itemId"]
    answers = {
        "list_work_items": (LIST_FILE, page_bytes(args.items), ({"view": "mine"},)),
        "get_work_item": (f"v1/work-items/{item_id}", item_bytes(), (item_id,)),
        "work_item_history": (f"v1/work-items/{ITEM_ID}/history", history_bytes(args.items),
                              (ITEM_ID,)),
        "holdings": ("v1/holdings", holdings_bytes(args.items), ()),
    }
    with tempfile.TemporaryDirectory(prefix="tabulon-casework-bench-") as tmp:
        work = Path(tmp)
        os.chmod(work, 0o755)
        for path, body, _ in answers.values():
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
            for method, (path, body, extra) in answers.items():
                call = getattr(client, method)
                arguments = ("token", "caseworker", "permits", *extra)
                result = call(*arguments)
                assert result["kind"] == "complete"
                url = base_url + ("v1/work-items" if path == LIST_FILE else path)
                a = probe_bench.curl_floor_us(floor, url, args.iterations,
                                              args.warmup, args.repeats)
                b = probe_bench.per_call_us(lambda body=body: orjson.loads(body),
                                            args.iterations, args.warmup, args.repeats)
                c = probe_bench.per_call_us(lambda call=call, arguments=arguments:
                                            call(*arguments),
                                            args.iterations, args.warmup, args.repeats)
                rows.append((method, len(body), a, b, c))
        finally:
            probe_bench.stop_nginx(nginx)
    print(f"best of {args.repeats} x {args.iterations} calls; pages of {args.items} entries")
    print(f"{'method':<20}{'bytes':>8}{'(a) curl':>11}{'(b) orjson':>12}{'(c) method':>12}"
          f"{'(c)/(a+b)':>11}")
    for method, size, a, b, c in rows:
        print(f"{method:<20}{size:>8}{a:>9.1f}us{b:>10.1f}us{c:>10.1f}us{c / (a + b):>10.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
