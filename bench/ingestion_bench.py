#!/usr/bin/env python3
"""Ingestion from Python beside its standard-library routes, in one run:

  VornIngestionPrefixDigest.update over 256 MB in 64 KB and in 1 MB pieces, against
  hashlib.sha256().update over the same pieces (throughput, and the ratio client/hashlib);
  encode_ingestion_chunk of 100 items of about 1 KB and of about 20 KB, against the stdlib
  route to the same bytes (hashlib over a sorted-key compact json.dumps of {"items": items},
  then json.dumps of the body) and the same route through orjson.

Run by hand (never by CI), best with a Release build of the module:

  python3 bench/ingestion_bench.py [--megabytes 256] [--repeat 5] [--build-dir B]
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import random
import sys
import time
from pathlib import Path

import orjson

PREFIX = "c" * 64


def best(function, repeat: int, number: int = 1) -> float:
    """The best wall time of `repeat` runs of `number` calls, per call, in seconds."""
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        for _ in range(number):
            function()
        times.append((time.perf_counter() - start) / number)
    return min(times)


def digest_bench(megabytes: int, repeat: int) -> None:
    blob = os.urandom(1 << 20)
    for label, size in (("64 KB", 64 << 10), ("1 MB", 1 << 20)):
        pieces = [blob[i:i + size] for i in range(0, len(blob), size)] * megabytes

        def client():
            d = vorn.VornIngestionPrefixDigest()
            for piece in pieces:
                d.update(piece)
            return d.digest()

        def stdlib():
            h = hashlib.sha256()
            for piece in pieces:
                h.update(piece)
            return h.hexdigest()

        assert client() == stdlib()
        # Interleaved, so that both see the same machine load.
        ours, theirs = [], []
        for _ in range(repeat):
            ours.append(best(client, 1))
            theirs.append(best(stdlib, 1))
        ours_mb, theirs_mb = megabytes / min(ours), megabytes / min(theirs)
        print(f"update {megabytes} MB in {label} pieces: client {ours_mb:8.1f} MB/s, "
              f"hashlib {theirs_mb:8.1f} MB/s, client/hashlib throughput {ours_mb / theirs_mb:.3f}")


def make_items(rng: random.Random, item_bytes: int) -> list[dict]:
    items = []
    for i in range(100):
        data = {"givenName": f"Given{i}", "familyName": f"Family-{i:05d}", "visits": 1000 + i,
                "heightCm": 165.5 + i % 10, "active": i % 3 != 0,
                "address": {"street": f"{i} Analytical Row", "city": "London", "geo":
                            {"lat": 51.5 + i / 1e4, "lon": -0.12 - i / 1e4}},
                "tags": [f"tag-{t}" for t in range(6)]}
        k = 0
        while len(json.dumps(data)) < item_bytes:
            data[f"note{k:03d}"] = "lorem ipsum dolor sit amet " * 4 + str(rng.random())
            k += 1
        items.append({"operation": "create", "data": data})
    return items


def stdlib_route(items):
    canonical = json.dumps({"items": items}, sort_keys=True, separators=(",", ":"),
                           ensure_ascii=False).encode()
    digest = hashlib.sha256(canonical).hexdigest()
    return json.dumps({"chunkIndex": 0, "items": items, "digest": digest, "prefixDigest": PREFIX},
                      separators=(",", ":"), ensure_ascii=False).encode()


def orjson_route(items):
    digest = hashlib.sha256(orjson.dumps({"items": items}, option=orjson.OPT_SORT_KEYS)).hexdigest()
    return orjson.dumps({"chunkIndex": 0, "items": items, "digest": digest,
                         "prefixDigest": PREFIX})


def encode_bench(repeat: int) -> None:
    rng = random.Random(11)
    for label, size in (("1 KB", 1000), ("20 KB", 20000)):
        items = make_items(rng, size)
        body = len(stdlib_route(items))
        number = 200 if size < 5000 else 20
        ours, stdlib, fast = [], [], []
        for _ in range(repeat):
            ours.append(best(lambda: vorn.encode_ingestion_chunk(0, items, PREFIX), 1, number))
            stdlib.append(best(lambda: stdlib_route(items), 1, number))
            fast.append(best(lambda: orjson_route(items), 1, number))
        o, s, f = min(ours), min(stdlib), min(fast)
        print(f"encode 100 items of ~{label} (body {body / 1024:.0f} KB): client "
              f"{o * 1e6:8.0f} us, stdlib {s * 1e6:8.0f} us, orjson {f * 1e6:8.0f} us; "
              f"client/stdlib {o / s:.3f}, client/orjson {o / f:.3f}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--megabytes", type=int, default=256)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--build-dir", type=Path,
                        help="a build tree, whose python/ goes first on sys.path")
    args = parser.parse_args()
    if args.build_dir is not None:
        sys.path.insert(0, str(args.build_dir / "python"))
    global vorn
    import tabulon_vorn_client as vorn
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    digest_bench(args.megabytes, args.repeat)
    encode_bench(args.repeat)


if __name__ == "__main__":
    main()
