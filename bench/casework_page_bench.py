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

  python3 bench/casework_page_bench.py [--iterations 2000] [--build-dir B]
"""

from __future__ import annotations

import json
import sys
import uuid
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "tests"))
import casework_side_by_side as side_by_side  # noqa: E402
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
LIST_LOCATION = side_by_side.exact_location("v1/work-items", LIST_FILE)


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
    parser = side_by_side.argument_parser(__doc__.splitlines()[0])
    parser.add_argument("--items", type=int, default=100)
    args = side_by_side.parse_arguments(parser, argv)

    def answer(file, body, *extra, route=None):
        return side_by_side.Answer(file, route or file, body,
                                   ("token", "caseworker", "permits", *extra), args.iterations)

    item_id = json.loads(item_bytes())["itemId"]
    answers = {
        "list_work_items": answer(LIST_FILE, page_bytes(args.items), {"view": "mine"},
                                  route="v1/work-items"),
        "get_work_item": answer(f"v1/work-items/{item_id}", item_bytes(), item_id),
        "work_item_history": answer(f"v1/work-items/{ITEM_ID}/history",
                                    history_bytes(args.items), ITEM_ID),
        "holdings": answer("v1/holdings", holdings_bytes(args.items)),
    }
    rows = side_by_side.run(answers, args.build_dir, args.warmup, args.repeats,
                            location=LIST_LOCATION)
    side_by_side.print_rows(rows, f"best of {args.repeats} runs; per call; pages of "
                                  f"{args.items} entries")
    return 0


if __name__ == "__main__":
    sys.exit(main())
