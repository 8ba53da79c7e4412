"""A record page read into Python objects: the clients' path (the engine's strict reader with
the interpreter lock released, then the conversion to dicts, lists, str, int and float) beside
orjson.loads and json.loads of the same bytes, and the same reader straight into Python objects
(no tree; the interpreter lock held while reading). Target: at most 1.2 times orjson.loads.

Needs a build with the test probe module (<build>/python on sys.path, or TABULON_BUILD_DIR set)
and orjson. Prints medians over several rounds; the machine may be shared, so compare the
figures of one run only.

    python3 bench/page_bench.py [--records 100] [--rounds 15] [--calls 200]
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


def median_us(fn, data: bytes, rounds: int, calls: int) -> float:
    samples = []
    for _ in range(rounds):
        start = time.perf_counter()
        for _ in range(calls):
            fn(data)
        samples.append((time.perf_counter() - start) / calls * 1e6)
    return statistics.median(samples)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--records", type=int, default=100)
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--calls", type=int, default=200)
    args = parser.parse_args()

    build = os.environ.get("TABULON_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "build"))
    sys.path.insert(0, os.path.join(build, "python"))
    import _tabulon_pytest_probe as probe  # noqa: E402
    import orjson  # noqa: E402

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
    base = results["orjson.loads"]
    for name, us in results.items():
        mbps = len(data) / us
        print(f"  {name:32s} {us:9.1f} us  {mbps:7.1f} MB/s  {us / base:5.2f}x orjson")


if __name__ == "__main__":
    main()
