"""A record page read into Python objects: the clients' path (the engine's strict reader with
the interpreter lock released, then the conversion to dicts, lists, str, int and float) beside
orjson.loads and json.loads of the same bytes, and the same reader straight into Python objects
(no tree; the interpreter lock held while reading). Target: at most 1.2 times orjson.loads.

Then the list methods' own page path on a page of the same records in the record envelope
(`read_record_page`: the body through every envelope and record check to the page value), read
whole (the tree, the checks, the conversion) and as the list methods read it (the body straight
into Python objects, then the checks on the outline taken from those objects: everything but
the records' data, of which the first name and any reserved names are kept), beside
orjson.loads. The probe copies the body into the client's wiped buffer first, which the list
methods do not (they receive the body into it).

Needs a build with the test probe module (--build-dir, by default the checkout's build/) and
orjson. Prints medians of wall and CPU time over several rounds; the machine may be shared,
so compare the figures of one run only.

    python3 bench/page_bench.py [--records 100] [--rounds 15] [--calls 200] [--build-dir B]
"""

from __future__ import annotations

import argparse
import json
import os
import random
import statistics
import sys
import time


def make_record(rng: random.Random, n: int) -> dict:
    def word(lo: int, hi: int) -> str:
        return "".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(lo, hi)))

    return {
        "id": f"rec-{n:08d}-{word(8, 8)}",
        "revision": rng.randint(1, 500),
        "etag": f'"vorn-{word(24, 24)}"',
        "createdAt": "2024-06-11T12:34:56.789Z",
        "updatedAt": "2024-07-01T08:00:00.000Z",
        "state": rng.choice(["active", "draft", "retired"]),
        "name": word(4, 12) + " " + word(5, 14),
        "email": word(5, 10) + "@example.org",
        "phone": "+44 20 7946 " + str(rng.randint(1000, 9999)),
        "balance": rng.randint(0, 10_000_000) / 100,
        "score": rng.random(),
        "visits": rng.randint(0, 100_000),
        "delta": rng.randint(-1_000_000, 1_000_000),
        "active": rng.random() < 0.5,
        "parent": None if rng.random() < 0.25 else rng.randint(1, 10_000),
        "note": "line one\nline \"two\" with \\ and tab\t" + word(20, 60),
        "description": " ".join(word(3, 10) for _ in range(rng.randint(10, 30))),
        "tags": [word(3, 10) for _ in range(rng.randint(0, 6))],
        "readings": [rng.random() * 1000 for _ in range(4)],
        "address": {
            "street": word(6, 16) + " street",
            "city": word(4, 12),
            "zip": str(rng.randint(10000, 99999)),
            "country": "GB",
            "geo": {"lat": rng.uniform(-90, 90), "lon": rng.uniform(-180, 180)},
        },
        "links": [
            {"rel": "self", "href": f"/v1/records/people/rec-{n:08d}"},
            {"rel": "owner", "href": f"/v1/records/teams/{word(10, 10)}"},
        ],
        "attributes": {f"attr{k}": word(2, 8) for k in range(rng.randint(3, 8))},
    }


def make_page(records: int) -> bytes:
    rng = random.Random(20240611)
    page = {
        "records": [make_record(rng, n) for n in range(records)],
        "continuation": "c" * 40,
    }
    return json.dumps(page, separators=(",", ":"), ensure_ascii=False).encode()


PAGE_LINK = ('<https://id.tabulon.example/profiles/tabulon-record/v1>; rel="profile", '
             '</v1/schemas/people>; rel="describedby"')


def make_record_page(records: int) -> bytes:
    """The same records as a list answer's envelope: each under "domainData" with its
    identifiers, then the collection's meta and the page info."""
    rng = random.Random(20240611)
    items = [
        {
            "recordIdentifier": f"0190c0de-7d4e-7abc-8def-{n:012x}",
            "revisionIdentifier": str(rng.randint(1, 500)),
            "domainData": make_record(rng, n),
        }
        for n in range(records)
    ]
    page = {
        "items": items,
        "meta": {"tabulonIdentifier": "records", "datasetIdentifier": "people",
                 "entityTypeIdentifier": "people"},
        "pageInfo": {"nextCursor": "c" * 40},
    }
    return json.dumps(page, separators=(",", ":"), ensure_ascii=False).encode()


def median_us(fn, data: bytes, rounds: int, calls: int) -> tuple[float, float]:
    """Medians of wall time and of the process's CPU time per call, in microseconds."""
    wall, cpu = [], []
    for _ in range(rounds):
        start, start_cpu = time.perf_counter(), time.process_time()
        for _ in range(calls):
            fn(data)
        wall.append((time.perf_counter() - start) / calls * 1e6)
        cpu.append((time.process_time() - start_cpu) / calls * 1e6)
    return statistics.median(wall), statistics.median(cpu)


# --only: name -> (reader maker(probe, orjson), whether it reads the record page)
ONLY = {
    "orjson": (lambda probe, orjson: orjson.loads, False),
    "tree": (lambda probe, orjson: probe.read_strict_json, False),
    "direct": (lambda probe, orjson: lambda d: probe.read_strict_json(d, direct=True), False),
    "page-orjson": (lambda probe, orjson: orjson.loads, True),
    "page-whole": (lambda probe, orjson: lambda d: probe.read_record_page(d, PAGE_LINK, outline=False), True),
    "page-outline": (lambda probe, orjson: lambda d: probe.read_record_page(d, PAGE_LINK), True),
}


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--records", type=int, default=100)
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--calls", type=int, default=200)
    parser.add_argument("--only", choices=sorted(ONLY), help=(
        "run only this reader, --calls times after one warm-up call, untimed: for instruction "
        "counts, e.g. under valgrind --tool=callgrind at two call counts, then the difference"))
    parser.add_argument("--build-dir", default=os.path.join(os.path.dirname(__file__), "..", "build"),
                        help="a build tree with the test probe, whose python/ goes first on sys.path")
    args = parser.parse_args()

    sys.path.insert(0, os.path.join(args.build_dir, "python"))
    import _tabulon_pytest_probe as probe  # noqa: E402
    import orjson  # noqa: E402

    if args.only:
        fn, page_form = ONLY[args.only]
        data = make_record_page(args.records) if page_form else make_page(args.records)
        read = fn(probe, orjson)
        for _ in range(args.calls + 1):
            read(data)
        return

    data = make_page(args.records)
    theirs = json.dumps(orjson.loads(data), sort_keys=True)
    for direct in (False, True):
        if json.dumps(probe.read_strict_json(data, direct=direct), sort_keys=True) != theirs:
            raise SystemExit("the readers disagree on the page")

    print(f"page: {args.records} records, {len(data)} bytes; medians of {args.rounds} rounds of {args.calls} calls")
    results = {}
    for name, fn in (
        ("orjson.loads", orjson.loads),
        ("strict read + conversion", probe.read_strict_json),
        ("  strict read alone", lambda d: probe.read_strict_json(d, convert=False)),
        ("strict read straight to Python", lambda d: probe.read_strict_json(d, direct=True)),
        ("json.loads", json.loads),
    ):
        results[name] = median_us(fn, data, args.rounds, args.calls)
    base, base_cpu = results["orjson.loads"]
    for name, (us, cpu) in results.items():
        print(f"  {name:32s} {us:9.1f} us  {len(data) / us:7.1f} MB/s  {us / base:5.2f}x orjson"
              f"  (CPU {cpu:9.1f} us, {cpu / base_cpu:5.2f}x)")

    # The list methods' page path: the answer's body to the page value, every envelope and
    # record check included (the answer's headers and the continuation aside).
    page = make_record_page(args.records)
    theirs = json.dumps(orjson.loads(page), sort_keys=True)
    for outline in (False, True):
        mine = probe.read_record_page(page, PAGE_LINK, outline=outline)
        if json.dumps(mine, sort_keys=True) != theirs:
            raise SystemExit("the page paths disagree with orjson on the record page")
    print(f"record page (list methods' path): {args.records} records, {len(page)} bytes")
    results = {}
    for name, fn in (
        ("orjson.loads", orjson.loads),
        ("whole page: tree, checks, conversion", lambda d: probe.read_record_page(d, PAGE_LINK, outline=False)),
        ("body straight to Python, outline checks", lambda d: probe.read_record_page(d, PAGE_LINK)),
    ):
        results[name] = median_us(fn, page, args.rounds, args.calls)
    base, base_cpu = results["orjson.loads"]
    for name, (us, cpu) in results.items():
        print(f"  {name:40s} {us:9.1f} us  {len(page) / us:7.1f} MB/s  {us / base:5.2f}x orjson"
              f"  (CPU {cpu:9.1f} us, {cpu / base_cpu:5.2f}x)")


if __name__ == "__main__":
    main()
