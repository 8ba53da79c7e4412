#!/usr/bin/env python3
"""Calls per second of health() with 1, 4, 8 and 16 threads sharing one client, over HTTP
and TLS, against nginx on loopback, with the number of connections nginx accepted during each
run; side by side, in the same run, with the floor (bench/curl_floor.c: raw libcurl in C, a
handle and keep-alive connection per thread, nothing parsed; HTTP only), what a user writes
by hand (pycurl with a handle per thread, orjson.loads of the body; HTTP only) and a baseline
of http.client (one keep-alive connection per thread, json.loads of the body). Each count's
runs are interleaved (floor, client, http.client, again), so the machine's load falls on all
three alike.

A fresh client per run, so its connections are all counted. Run by hand (never by CI), best
with a Release build of the module:

  python3 bench/thread_bench.py [--calls 2000] [--repeats 3] [--build-dir B]
      [--threads 1,4,8,16] [--workers 4] [--build-dir B]

nginx (Debian nginx-light) serves the probe with the headers the client checks (see
bench/nginx/nginx.conf.in), TLS with the test kit's throwaway certificates, and its
stub_status on a third port: the connection count is the difference of its "accepts"
counter, less the status request's own connection.
"""

from __future__ import annotations

import argparse
import http.client
import json
import math
import os
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from probe_bench import (PROBE_BODY, build_curl_floor, check_answers,  # noqa: E402
                         free_port, start_nginx, stop_nginx)
from support.certs import default_cert_set  # noqa: E402  (probe_bench put tests/ on the path)
import alternatives as alt  # noqa: E402

ACCEPT = {"Accept": "application/json"}


def accepted_connections(status_port: int) -> int:
    """nginx's "accepts" counter (this request's own connection included)."""
    conn = http.client.HTTPConnection("127.0.0.1", status_port, timeout=5)
    try:
        conn.request("GET", "/")
        text = conn.getresponse().read().decode()
    finally:
        conn.close()
    # "Active connections: N \nserver accepts handled requests\n A H R \n..."
    return int(text.splitlines()[2].split()[0])


def run_threads(threads: int, make_call, calls: int) -> float:
    """Seconds for `threads` threads to make `calls` calls each, timed from a common start."""
    barrier = threading.Barrier(threads + 1)
    errors: list[BaseException] = []

    def worker():
        call = make_call()
        barrier.wait()
        try:
            for _ in range(calls):
                call()
        except BaseException as e:  # reported after the run
            errors.append(e)

    workers = [threading.Thread(target=worker) for _ in range(threads)]
    for w in workers:
        w.start()
    barrier.wait()
    start = time.perf_counter()
    for w in workers:
        w.join()
    elapsed = time.perf_counter() - start
    if errors:
        raise RuntimeError(f"{len(errors)} thread(s) failed: {errors[0]!r}")
    return elapsed


def client_factory(module, url: str, ca_pem: bytes | None):
    """A fresh client shared by every thread of one run."""
    def make():
        client = (module.BaseTabulonClient(url, trusted_root_certificates=ca_pem)
                  if ca_pem else module.BaseTabulonClient(url))

        def call():
            if client.health()["value"] != {"status": "alive"}:
                raise RuntimeError("unexpected probe result")
        return lambda: call
    return make


def http_client_factory(port: int, context: ssl.SSLContext | None):
    """One keep-alive connection per thread."""
    def make():
        def per_thread():
            conn = (http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=30)
                    if context else http.client.HTTPConnection("127.0.0.1", port, timeout=30))

            def call():
                conn.request("GET", "/health", headers=ACCEPT)
                response = conn.getresponse()
                data = response.read()
                if response.status != 200 or json.loads(data) != {"status": "alive"}:
                    raise RuntimeError("unexpected answer")
            return call
        return per_thread
    return make


def pycurl_factory(url: str):
    """A pycurl handle per thread."""
    def make():
        def per_thread():
            call, _ = alt.pycurl_call(url + "health")
            return call
        return per_thread
    return make


def measure_once(make_run, threads: int, calls: int, status_port: int):
    """Calls per second of one run, and the connections it opened."""
    make_call = make_run()
    before = accepted_connections(status_port)
    elapsed = run_threads(threads, make_call, calls)
    opened = accepted_connections(status_port) - before - 1
    return threads * calls / elapsed, opened


def floor_once(floor: Path, url: str, threads: int, calls: int) -> float:
    """Calls per second of the C floor with a handle per thread."""
    out = subprocess.run([str(floor), "--threads", str(threads), url, str(calls), "50"],
                         check=True, capture_output=True, text=True).stdout
    result = json.loads(out)
    return result["iterations"] / (result["total_ns"] / 1e9)


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=2000, help="calls per thread per run")
    parser.add_argument("--repeats", type=int, default=3, help="runs; the best counts")
    parser.add_argument("--threads", default="1,4,8,16", help="thread counts")
    parser.add_argument("--workers", type=int, default=4, help="nginx worker processes")
    parser.add_argument("--build-dir", type=Path,
                        help="a build tree whose python/ goes first (and whose bench/curl_floor "
                             "is used when built)")
    parser.add_argument("--curl-floor", type=Path, help="a built curl_floor to use")
    args = parser.parse_args(argv)
    if args.build_dir is not None:
        sys.path.insert(0, str(args.build_dir / "python"))
    import tabulon_vorn_client as module
    counts = [int(n) for n in args.threads.split(",")]

    certs = default_cert_set()
    with tempfile.TemporaryDirectory(prefix="tabulon-thread-bench-") as tmp:
        work = Path(tmp)
        os.chmod(work, 0o755)  # nginx workers read the files
        (work / "html").mkdir()
        (work / "html" / "health").write_bytes(PROBE_BODY)
        port, tls_port, status_port = free_port(), free_port(), free_port()
        nginx = start_nginx(
            work, port, workers=args.workers,
            listen_tls=(f"listen 127.0.0.1:{tls_port} ssl; "
                        f"ssl_certificate {certs.server_cert_path}; "
                        f"ssl_certificate_key {certs.server_key_path};"),
            extra=(f"    server {{\n        listen 127.0.0.1:{status_port};\n"
                   f"        location / {{ stub_status; }}\n    }}\n"))
        try:
            floor = args.curl_floor or build_curl_floor(work, args.build_dir)
            check_answers(port, {"health": PROBE_BODY})
            context = ssl.create_default_context(cafile=str(certs.ca_path))
            print(f"\nmodule: {module.__file__}")
            print(f"{args.calls} calls per thread per run, best of {args.repeats}; "
                  f"nginx with {args.workers} workers; {os.cpu_count()} CPUs, load "
                  f"{os.getloadavg()[0]:.1f} at start\n")
            head = (f"{'scheme':<7}{'threads':>8}{'floor calls/s':>15}{'client calls/s':>16}"
                    f"{'/ floor':>9}{'x 1 thread':>12}{'conns':>7}{'pycurl calls/s':>16}"
                    f"{'http.client calls/s':>21}{'conns':>7}")
            print(head)
            print("-" * len(head))
            for scheme, url_port, ca_pem, ctx in (("http", port, None, None),
                                                  ("https", tls_port, certs.ca_pem, context)):
                url = f"{scheme}://127.0.0.1:{url_port}/"
                single = math.nan
                for threads in counts:
                    # Best of the repeats, each repeat running the three one after another.
                    floor_rate, rate, conns, base_rate, base_conns = 0.0, 0.0, 0, 0.0, 0
                    pycurl_rate = 0.0
                    for _ in range(args.repeats):
                        if scheme == "http":
                            floor_rate = max(floor_rate,
                                             floor_once(floor, url + "health", threads, args.calls))
                            pycurl_rate = max(pycurl_rate, measure_once(
                                pycurl_factory(url), threads, args.calls, status_port)[0])
                        r, c = measure_once(client_factory(module, url, ca_pem), threads,
                                            args.calls, status_port)
                        rate, conns = max(rate, r), max(conns, c)
                        r, c = measure_once(http_client_factory(url_port, ctx), threads,
                                            args.calls, status_port)
                        base_rate, base_conns = max(base_rate, r), max(base_conns, c)
                    if threads == 1:
                        single = rate
                    floor_cell = f"{floor_rate:>15.0f}" if floor_rate else f"{'-':>15}"
                    ratio_cell = f"{rate / floor_rate:>9.2f}" if floor_rate else f"{'-':>9}"
                    pycurl_cell = f"{pycurl_rate:>16.0f}" if pycurl_rate else f"{'-':>16}"
                    print(f"{scheme:<7}{threads:>8}{floor_cell}{rate:>16.0f}{ratio_cell}"
                          f"{rate / single:>12.2f}{conns:>7}{pycurl_cell}{base_rate:>21.0f}"
                          f"{base_conns:>7}", flush=True)
            print(f"\nload {os.getloadavg()[0]:.1f} at the end")
        finally:
            stop_nginx(nginx)
    return 0


if __name__ == "__main__":
    sys.exit(main())
