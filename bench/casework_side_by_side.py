"""The run shared by the casework read benchmarks: each answer served by one static nginx on
loopback, and each method timed beside its floor in one run:

  (a) raw libcurl GETs of the answer on one keep-alive connection (bench/curl_floor.c);
  (a') the same GETs carrying the header lines the method sends (its credentials and profiles),
       the floor of a hand-written client making the same request;
  (b) orjson.loads of the same answer bytes;
  (c) the method, called with its arguments against the same nginx.
"""

from __future__ import annotations

import argparse
import os
import socket
import sys
import tempfile
import threading
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

import probe_bench


def argument_parser(description: str, warmup: int = 100) -> argparse.ArgumentParser:
    """The options every casework read benchmark takes: --iterations, --warmup, --repeats and
    --build-dir (whose python/ folder is searched first for the module)."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--iterations", type=int, default=2000)
    parser.add_argument("--warmup", type=int, default=warmup)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--build-dir", type=Path)
    return parser


def parse_arguments(parser: argparse.ArgumentParser, argv) -> argparse.Namespace:
    args = parser.parse_args(argv)
    if args.build_dir is not None:
        sys.path.insert(0, str(args.build_dir / "python"))
    return args


def exact_location(route: str, file: str) -> str:
    """nginx configuration that serves `file` for exactly `route`, with the headers of every
    other answer: for a route that is also the folder of other routes' answers."""
    return f"""
        location = /{route} {{
            add_header traceparent "00-$request_id-$bench_parent_id-01" always;
            add_header cache-control "no-store" always;
            add_header Last-Modified "";
            try_files /{file} =404;
        }}"""


def sent_header_lines(make_client: Callable[[str], object], method: str,
                      arguments: tuple) -> list[str]:
    """The header lines (Host aside) of the request `method` sends, read by a listener that
    takes one request and answers nothing."""
    listener = socket.create_server(("127.0.0.1", 0))
    head = bytearray()

    def take_one() -> None:
        connection, _ = listener.accept()
        listener.close()  # a second attempt is refused at once
        with connection:
            while b"\r\n\r\n" not in head:
                chunk = connection.recv(65536)
                if not chunk:
                    break
                head.extend(chunk)

    taker = threading.Thread(target=take_one)
    taker.start()
    client = make_client(f"http://127.0.0.1:{listener.getsockname()[1]}/")
    try:
        getattr(client, method)(*arguments)
    except Exception:  # noqa: BLE001 - no answer comes; only the request matters
        pass
    taker.join()
    lines = bytes(head).split(b"\r\n\r\n")[0].decode("latin-1").split("\r\n")[1:]
    return [line for line in lines if not line.lower().startswith("host:")]


@dataclass
class Answer:
    file: str              # below the served root; the route's own path unless a location says
    route: str             # the URL path (and query) the floor fetches
    body: bytes
    arguments: tuple       # the method's arguments after the client
    iterations: int


def run(answers: dict[str, Answer], build_dir: Path | None, warmup: int, repeats: int,
        location: str = "", check: Callable[[str, dict, bytes], None] | None = None) -> list:
    """Rows (method, bytes, iterations, a, a', b, c) in microseconds per call; `location` is
    nginx configuration put into the server block, `check(method, result, body)` judges each
    method's first result."""
    import orjson
    import tabulon_casework_client as casework

    with tempfile.TemporaryDirectory(prefix="tabulon-casework-bench-") as tmp:
        work = Path(tmp)
        os.chmod(work, 0o755)
        for answer in answers.values():
            target = work / "html" / answer.file
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(answer.body)
        floor = probe_bench.build_curl_floor(work, build_dir)
        port = probe_bench.free_port()
        nginx = probe_bench.start_nginx(work, port, listen_tls=location)
        rows = []
        try:
            base_url = f"http://127.0.0.1:{port}/"
            client = casework.CaseworkClient(base_url)
            for method, answer in answers.items():
                call = getattr(client, method)
                result = call(*answer.arguments)
                assert result["kind"] == "complete"
                if check is not None:
                    check(method, result, answer.body)
                n = answer.iterations
                a = probe_bench.curl_floor_us(floor, base_url + answer.route, n, warmup, repeats)
                sent = sent_header_lines(casework.CaseworkClient, method, answer.arguments)
                a_sent = probe_bench.curl_floor_us(floor, base_url + answer.route, n, warmup,
                                                   repeats, headers=sent)
                b = probe_bench.per_call_us(lambda body=answer.body: orjson.loads(body),
                                            n, warmup, repeats)
                c = probe_bench.per_call_us(lambda call=call, arguments=answer.arguments:
                                            call(*arguments), n, warmup, repeats)
                rows.append((method, len(answer.body), n, a, a_sent, b, c))
        finally:
            probe_bench.stop_nginx(nginx)
    return rows


def print_rows(rows: list, heading: str) -> None:
    load = os.getloadavg()
    print(f"{heading}; load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} on "
          f"{os.cpu_count()} cores")
    sent, sent_ratio = "(a') sent", "(c)/(a'+b)"
    print(f"{'method':<22}{'bytes':>9}{'calls':>7}{'(a) curl':>12}{sent:>12}"
          f"{'(b) orjson':>13}{'(c) method':>13}{'(c)/(a+b)':>11}{sent_ratio:>12}")
    for method, size, iterations, a, a_sent, b, c in rows:
        print(f"{method:<22}{size:>9}{iterations:>7}{a:>10.1f}us{a_sent:>10.1f}us{b:>11.1f}us"
              f"{c:>11.1f}us{c / (a + b):>10.2f}x{c / (a_sent + b):>11.2f}x")
