#!/usr/bin/env python3
"""A 10 MB CSV release read with its representation digest checked, side by side with its
floor, in one run against one static nginx on loopback:

    (a) raw libcurl GETs on one keep-alive connection (bench/curl_floor.c), nothing checked;
    (h) hashlib.sha256 over the same bytes (what proving the body costs at least);
    (d) BaseTabulonClient.statistics_release_version(..., format="csv"): GET, every answer
        check, SHA-256 of the body against its repr-digest, and the result dictionary with
        the body as Python bytes.
Target: (d) within 1.3 x ((a) + (h)).

Run by hand (never by CI), best with a Release build of the module:

  python3 bench/statistics_bench.py [--iterations 40] [--build-dir B]
"""

from __future__ import annotations

import argparse
import base64
import hashlib
import os
import random
import resource
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import probe_bench as pb  # noqa: E402
import record_bench as rb  # noqa: E402

ROUTE = "v1/statistics/gdp/releases/2024-Q1/versions/1"
SIZE = 10 * 1024 * 1024


def release_csv(size: int) -> bytes:
    """CSV rows of period, region, sector and value up to `size` bytes."""
    rng = random.Random(20)
    rows = ["period,region,sector,value"]
    total = len(rows[0]) + 2
    while total < size:
        row = (f"2024-Q1,region-{rng.randrange(10_000):05d},sector-{rng.randrange(100):03d},"
               f"{rng.uniform(0, 1e6):.4f}")
        rows.append(row)
        total += len(row) + 2
    return ("\r\n".join(rows) + "\r\n").encode()


def cpu_per_call_us(call, iterations: int) -> float:
    """CPU time of this process per call (user + system), in microseconds."""
    start = resource.getrusage(resource.RUSAGE_SELF)
    for _ in range(iterations):
        call()
    end = resource.getrusage(resource.RUSAGE_SELF)
    spent = (end.ru_utime - start.ru_utime) + (end.ru_stime - start.ru_stime)
    return spent / iterations * 1e6


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--iterations", type=int, default=40)
    parser.add_argument("--warmup", type=int, default=5)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--build-dir", type=Path)
    parser.add_argument("--curl-floor", type=Path)
    args = parser.parse_args(argv)
    if args.build_dir is not None:
        sys.path.insert(0, str(args.build_dir / "python"))
    import tabulon_vorn_client as vorn

    body = release_csv(SIZE)
    digest = "sha-256=:" + base64.b64encode(hashlib.sha256(body).digest()).decode() + ":"
    with tempfile.TemporaryDirectory(prefix="tabulon-statistics-bench-") as tmp:
        work = Path(tmp)
        os.chmod(work, 0o755)
        root = work / "html"
        root.mkdir()
        (root / "release.csv").write_bytes(body)
        floor = args.curl_floor or pb.build_curl_floor(work, args.build_dir)
        port = pb.free_port()
        conf = (HERE / "nginx" / "statistics.conf.in").read_text().replace("@DIGEST@", digest)
        nginx = rb.start(work, port, conf)
        try:
            base = f"http://127.0.0.1:{port}/"
            client = vorn.BaseTabulonClient(base, max_response_bytes=16 * 1024 * 1024)

            def read():
                return client.statistics_release_version("gdp", "2024-Q1", 1, format="csv")
            result = read()
            assert result["body"] == body and result["repr_digest"] == digest, result["media_type"]
            n = args.iterations
            a = pb.curl_floor_us(floor, base + ROUTE, n, args.warmup, args.repeats)
            h = pb.per_call_us(lambda: hashlib.sha256(body).digest(), n, args.warmup,
                               args.repeats)
            d = pb.per_call_us(read, n, args.warmup, args.repeats)
            cpu = cpu_per_call_us(read, n)
            print(f"statistics_release_version, CSV body {len(body)} bytes; {n} calls per run, "
                  f"best of {args.repeats}; load average {os.getloadavg()[0]:.1f}")
            print(f"  (a) curl floor                  {a / 1000:8.2f} ms")
            print(f"  (h) hashlib.sha256(body)        {h / 1000:8.2f} ms")
            print(f"  (a) + (h)                       {(a + h) / 1000:8.2f} ms")
            print(f"  (d) statistics_release_version  {d / 1000:8.2f} ms   "
                  f"(d)/((a)+(h)) = {d / (a + h):.2f}   (target 1.3)")
            print(f"  (d) CPU of this process per call {cpu / 1000:7.2f} ms")
            print(f"  (d) - (a) - (h)                 {(d - a - h) / 1000:8.2f} ms   "
                  f"(what the client adds)")
        finally:
            pb.stop_nginx(nginx)
    return 0


if __name__ == "__main__":
    start = time.monotonic()
    code = main()
    print(f"({time.monotonic() - start:.0f} s)")
    sys.exit(code)
