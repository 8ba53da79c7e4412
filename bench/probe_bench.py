#!/usr/bin/env python3
"""Per-call cost of the engine client's liveness probe and OpenAPI read, side by side with
the floors under it, in one run against one static nginx on loopback:

  (a) raw libcurl GETs on one keep-alive connection (bench/curl_floor.c), nothing parsed;
  (b) http.client.HTTPConnection, keep-alive, json.loads of the probe body;
  (c) requests.Session, keep-alive, json.loads of the probe body;
  (d) tabulon_vorn_client.BaseTabulonClient(url).health() and .openapi(), when the module
      has those methods.

The OpenAPI body is handed over as bytes by the client, so (b) and (c) do not parse it either.
Run by hand (never by CI), best with a Release build of the module:

  python3 bench/probe_bench.py [--iterations 5000] [--build-dir B]

nginx (Debian nginx-light) serves the static files with the headers the client checks on a
read: a canonical traceparent, content-type exactly application/json, no etag or location.
The script prints those headers once and refuses to measure when they are not right.
"""

from __future__ import annotations

import argparse
import gc
import http.client
import json
import math
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
sys.path.insert(0, str(REPO / "tests"))
from support.fake_engine import ENGINE_VERSION, make_openapi_document  # noqa: E402

ACCEPT = {"Accept": "application/json"}
PROBE_BODY = b'{"status":"alive"}'
TRACEPARENT = re.compile(r"00-[0-9a-f]{32}-[0-9a-f]{16}-[0-9a-f]{2}")


# -- setting up ---------------------------------------------------------------------------------

def openapi_bytes(target: int) -> bytes:
    """A generated OpenAPI document of at least `target` bytes (compact JSON)."""
    def size(n):
        return len(json.dumps(make_openapi_document(filler_entities=n), separators=(",", ":")))
    base, step = size(0), size(10) - size(0)
    n = max(0, math.ceil((target - base) / step * 10))
    while size(n) < target:
        n += 1
    return json.dumps(make_openapi_document(filler_entities=n), separators=(",", ":")).encode()


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def build_curl_floor(work: Path, build_dir: Path | None) -> Path:
    if build_dir is not None:
        built = build_dir / "bench" / "curl_floor"
        if built.is_file():
            return built
    out = work / "curl_floor"
    flags = ["-lcurl"]
    try:
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "libcurl"], check=True,
                               capture_output=True, text=True).stdout.split()
    except (OSError, subprocess.CalledProcessError):
        pass
    cc = os.environ.get("CC", "cc")
    subprocess.run([cc, "-std=c11", "-O2", "-pthread", "-o", str(out),
                    str(HERE / "curl_floor.c"), *flags], check=True)
    return out


def start_nginx(work: Path, port: int, workers: int = 1, listen_tls: str = "",
                extra: str = "") -> subprocess.Popen:
    """nginx serving work/html on `port`; `listen_tls` and `extra` are configuration text put
    into the server block and the http block."""
    prefix, root = work / "nginx", work / "html"
    for sub in ("tmp", "logs"):
        (prefix / sub).mkdir(parents=True, exist_ok=True)
    conf = (HERE / "nginx" / "nginx.conf.in").read_text()
    for name, value in {"PREFIX": str(prefix), "ROOT": str(root), "PORT": str(port),
                        "WORKERS": str(workers), "LISTEN_TLS": listen_tls, "EXTRA": extra,
                        "ENGINE_VERSION": ENGINE_VERSION,
                        "USER_LINE": "user root;" if os.geteuid() == 0 else ""}.items():
        conf = conf.replace(f"@{name}@", value)
    (prefix / "nginx.conf").write_text(conf)
    exe = shutil.which("nginx") or "/usr/sbin/nginx"
    proc = subprocess.Popen([exe, "-p", f"{prefix}/", "-c", str(prefix / "nginx.conf"),
                             "-e", str(prefix / "error.log")],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            log = (prefix / "error.log").read_text() if (prefix / "error.log").exists() else ""
            raise SystemExit(f"nginx exited with {proc.returncode}:\n{log}")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return proc
        except OSError:
            time.sleep(0.05)
    stop_nginx(proc)
    raise SystemExit("nginx did not start listening")


def stop_nginx(proc: subprocess.Popen) -> None:
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def check_answers(port: int, routes: dict[str, bytes]) -> None:
    """Prints the headers of one answer per route; stops when one would fail the client's
    read checks."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    try:
        for route, expected in routes.items():
            conn.request("GET", "/" + route, headers=ACCEPT)
            response = conn.getresponse()
            data = response.read()
            headers = response.getheaders()
            print(f"GET /{route} -> {response.status} ({len(data)} bytes)")
            for name, value in headers:
                print(f"    {name}: {value}")

            def values(name):
                return [v for n, v in headers if n.lower() == name]
            problems = [
                why for why, bad in [
                    ("status is not 200", response.status != 200),
                    ("traceparent is not one canonical value",
                     len(values("traceparent")) != 1
                     or not TRACEPARENT.fullmatch(values("traceparent")[0])),
                    ("content-type is not exactly application/json",
                     values("content-type") != ["application/json"]),
                    ("an etag is present", bool(values("etag"))),
                    ("a location is present", bool(values("location"))),
                    ("a last-modified is present", bool(values("last-modified"))),
                    ("the body differs from the file", data != expected),
                ] if bad]
            if problems:
                raise SystemExit(f"nginx answers /{route} wrongly: {'; '.join(problems)}")
    finally:
        conn.close()


# -- measuring ----------------------------------------------------------------------------------

def per_call_us(call, iterations: int, warmup: int, repeats: int) -> float:
    """The best of `repeats` mean per-call times, in microseconds."""
    for _ in range(warmup):
        call()
    best = math.inf
    for _ in range(repeats):
        gc.collect()
        start = time.perf_counter_ns()
        for _ in range(iterations):
            call()
        best = min(best, (time.perf_counter_ns() - start) / iterations)
    return best / 1000


def curl_floor_us(binary: Path, url: str, iterations: int, warmup: int, repeats: int,
                  headers: list[str] | None = None) -> float:
    """The floor's best per-call time; `headers` are the request's header lines instead of its
    default Accept line."""
    env = dict(os.environ, CURL_FLOOR_HEADERS="\n".join(headers)) if headers else None
    best = math.inf
    for _ in range(repeats):
        out = subprocess.run([str(binary), url, str(iterations), str(warmup)], check=True,
                             capture_output=True, text=True, env=env).stdout
        result = json.loads(out)
        if result["connects"] > 1:
            print(f"note: the curl floor opened {result['connects']} connections for {url}")
        best = min(best, result["total_ns"] / result["iterations"])
    return best / 1000


def floor_and_method_us(floor: Path, url: str, body: bytes, call, iterations: int,
                        warmup: int, repeats: int) -> tuple[float, float, float]:
    """Per call: (a) the libcurl floor's GET of `url`, (b) orjson.loads of `body`, (c) `call`."""
    import orjson
    return (curl_floor_us(floor, url, iterations, warmup, repeats),
            per_call_us(lambda: orjson.loads(body), iterations, warmup, repeats),
            per_call_us(call, iterations, warmup, repeats))


def print_side_by_side(rows: list[tuple[str, int, int, float, float, float]],
                       repeats: int) -> None:
    """Rows of (method, answer bytes, calls, a, b, c) with the ratio c / (a + b)."""
    width = max(len(row[0]) for row in rows) + 2
    print(f"best of {repeats} runs; per call")
    print(f"{'method':<{width}}{'bytes':>9}{'calls':>7}{'(a) curl':>12}{'(b) orjson':>13}"
          f"{'(c) method':>13}{'(c)/(a+b)':>11}")
    for method, size, iterations, a, b, c in rows:
        print(f"{method:<{width}}{size:>9}{iterations:>7}{a:>10.1f}us{b:>11.1f}us{c:>11.1f}us"
              f"{c / (a + b):>10.2f}x")


def http_client_call(port: int, route: str, parse: bool):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    path = "/" + route

    def call():
        conn.request("GET", path, headers=ACCEPT)
        response = conn.getresponse()
        data = response.read()
        if response.status != 200:
            raise RuntimeError(f"status {response.status}")
        return json.loads(data) if parse else data
    return call, conn.close


def requests_call(url: str, parse: bool):
    import requests
    session = requests.Session()
    session.trust_env = False  # no proxy from the environment on loopback

    def call():
        response = session.get(url, headers=ACCEPT)
        if response.status_code != 200:
            raise RuntimeError(f"status {response.status_code}")
        return json.loads(response.content) if parse else response.content
    return call, session.close


def client_calls(base_url: str, openapi_size: int):
    """(health, openapi) of a BaseTabulonClient, each None with a note when unusable."""
    try:
        import tabulon_vorn_client as module
    except ImportError as e:
        return None, None, f"tabulon_vorn_client is not importable ({e})"
    where = getattr(module, "__file__", "?")
    cls = getattr(module, "BaseTabulonClient", None)
    if cls is None or not (hasattr(cls, "health") or hasattr(cls, "openapi")):
        return None, None, f"{where}: BaseTabulonClient has no health() or openapi() yet"
    client = cls(base_url)
    notes = [f"module: {where}"]
    calls = []
    for name, check in (("health", lambda r: r["value"] == {"status": "alive"}),
                        ("openapi", lambda r: len(r["body"]) == openapi_size)):
        method = getattr(client, name, None)
        if method is None:
            notes.append(f"BaseTabulonClient has no {name}()")
            calls.append(None)
            continue
        try:
            ok = check(method())
        except Exception as e:  # report and measure the rest
            notes.append(f"{name}() failed: {type(e).__name__}: {e}")
            calls.append(None)
            continue
        if not ok:
            notes.append(f"{name}() gave an unexpected result")
            calls.append(None)
            continue
        calls.append(method)
    return calls[0], calls[1], "; ".join(notes)


# -- report -------------------------------------------------------------------------------------

def print_table(rows: list[tuple[str, dict[str, float | None]]]) -> None:
    columns = [("a", "(a) curl floor"), ("b", "(b) http.client"), ("c", "(c) requests"),
               ("d", "(d) client")]
    head = f"{'route':<14}" + "".join(f"{title:>17}" for _, title in columns)
    head += f"{'(d)/(a)':>10}{'(d)/(b)':>10}"
    print(head)
    print("-" * len(head))

    def cell(v):
        return f"{v:>14.1f} us" if v is not None else f"{'-':>17}"

    def ratio(x, y):
        return f"{x / y:>10.2f}" if x is not None and y else f"{'-':>10}"
    for route, r in rows:
        line = f"{route:<14}" + "".join(cell(r.get(key)) for key, _ in columns)
        line += ratio(r.get("d"), r.get("a")) + ratio(r.get("d"), r.get("b"))
        print(line)


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--iterations", type=int, default=5000, help="calls per timed run")
    parser.add_argument("--warmup", type=int, default=200, help="untimed calls before")
    parser.add_argument("--repeats", type=int, default=3, help="timed runs; the best counts")
    parser.add_argument("--openapi-bytes", type=int, default=100_000,
                        help="size of the generated OpenAPI document")
    parser.add_argument("--build-dir", type=Path,
                        help="a build tree: its python/ goes first on sys.path, and its "
                             "bench/curl_floor is used when built")
    parser.add_argument("--curl-floor", type=Path, help="a built curl_floor to use")
    parser.add_argument("--port", type=int, help="nginx port (default: a free one)")
    args = parser.parse_args(argv)
    if args.build_dir is not None:
        sys.path.insert(0, str(args.build_dir / "python"))

    with tempfile.TemporaryDirectory(prefix="tabulon-probe-bench-") as tmp:
        work = Path(tmp)
        os.chmod(work, 0o755)  # nginx workers read the files
        root = work / "html"
        root.mkdir()
        openapi = openapi_bytes(args.openapi_bytes)
        files = {"health": PROBE_BODY, "ready": b'{"status":"ready"}', "openapi.json": openapi}
        for name, data in files.items():
            (root / name).write_bytes(data)
        floor = args.curl_floor or build_curl_floor(work, args.build_dir)
        port = args.port or free_port()
        nginx = start_nginx(work, port)
        try:
            base_url = f"http://127.0.0.1:{port}/"
            check_answers(port, {"health": PROBE_BODY, "openapi.json": openapi})
            health, openapi_method, note = client_calls(base_url, len(openapi))
            print(f"\n{note}")
            print(f"{args.iterations} calls per run, best of {args.repeats}; "
                  f"openapi.json is {len(openapi)} bytes\n")
            rows = []
            for route, parse, client_call in (("health", True, health),
                                              ("openapi.json", False, openapi_method)):
                url = base_url + route
                result = {"a": curl_floor_us(floor, url, args.iterations, args.warmup,
                                             args.repeats)}
                for key, make in (("b", lambda: http_client_call(port, route, parse)),
                                  ("c", lambda: requests_call(url, parse))):
                    call, close = make()
                    try:
                        result[key] = per_call_us(call, args.iterations, args.warmup,
                                                  args.repeats)
                    finally:
                        close()
                if client_call is not None:
                    result["d"] = per_call_us(client_call, args.iterations, args.warmup,
                                              args.repeats)
                rows.append((route, result))
            print_table(rows)
        finally:
            stop_nginx(nginx)
    return 0


if __name__ == "__main__":
    sys.exit(main())
