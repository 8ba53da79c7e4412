#!/usr/bin/env python3
"""PrivateKeyJwt.bearer_token() from a warm cache: calls per second of one Python thread
against eight calling at once on one object, in one run. Run by hand (never by CI):

  python3 bench/token_bench.py [--seconds 3] [--build-dir B]

The fake token endpoint of the test kit issues one token; every measured call is a cache hit.
"""

from __future__ import annotations

import argparse
import os
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

from support.fake_token import FakeTokenEndpoint  # noqa: E402

KEY = {"kty": "OKP", "crv": "Ed25519", "kid": "bench",
       "d": "nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A",
       "x": "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo"}


def measure(provider, threads: int, seconds: float) -> float:
    counts = [0] * threads
    stop = threading.Event()
    start = threading.Barrier(threads + 1)

    def run(i: int) -> None:
        call = provider.bearer_token
        n = 0
        start.wait()
        while not stop.is_set():
            for _ in range(1000):
                call()
            n += 1000
        counts[i] = n

    workers = [threading.Thread(target=run, args=(i,)) for i in range(threads)]
    for w in workers:
        w.start()
    start.wait()
    began = time.perf_counter()
    time.sleep(seconds)
    stop.set()
    for w in workers:
        w.join()
    return sum(counts) / (time.perf_counter() - began)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=3.0)
    parser.add_argument("--build-dir", type=Path,
                        help="a build tree, whose python/ goes first on sys.path")
    args = parser.parse_args()
    if args.build_dir is not None:
        sys.path.insert(0, str(args.build_dir / "python"))
    import tabulon_vorn_client as vorn
    with FakeTokenEndpoint("bench", KEY) as idp:
        provider = vorn.PrivateKeyJwt({"token_endpoint": idp.token_url, "client_id": "bench",
                                       "client_key": KEY})
        provider.bearer_token()  # warm the cache
        one = measure(provider, 1, args.seconds)
        eight = measure(provider, 8, args.seconds)
        assert idp.token_requests == 1
    print(f"1 thread : {one:12,.0f} calls/s")
    print(f"8 threads: {eight:12,.0f} calls/s  ({eight / one:.2f}x)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
