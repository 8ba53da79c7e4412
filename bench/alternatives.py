"""What a user writes without this library: the same GETs by hand with pycurl or httpx and
orjson, for the benchmarks that run them side by side with the client's methods. Each call
keeps one keep-alive connection, sends the header the client sends, refuses a status other
than 200, and parses the body with orjson.loads (or keeps the bytes).

Also the interleaved measurement the side-by-side tables use: every contender runs a batch of
calls in turn, round after round, and the median of the rounds counts (wall and CPU time per
call), so a change in the machine's load falls on all of them alike.
"""

from __future__ import annotations

import gc
import io
import json
import statistics
import subprocess
import time
from pathlib import Path


def pycurl_call(url: str, accept: str = "application/json", parse: bool = True):
    """A pycurl GET into a growing buffer (io.BytesIO), then orjson.loads of the body (or the
    body's bytes)."""
    import orjson
    import pycurl

    curl = pycurl.Curl()
    curl.setopt(pycurl.URL, url)
    curl.setopt(pycurl.HTTPHEADER, [f"Accept: {accept}"])
    curl.setopt(pycurl.PROXY, "")
    curl.setopt(pycurl.NOSIGNAL, 1)
    curl.setopt(pycurl.HTTP_VERSION, pycurl.CURL_HTTP_VERSION_1_1)
    curl.setopt(pycurl.TIMEOUT_MS, 30000)

    def call():
        buffer = io.BytesIO()
        curl.setopt(pycurl.WRITEDATA, buffer)
        curl.perform()
        if curl.getinfo(pycurl.RESPONSE_CODE) != 200:
            raise RuntimeError("unexpected status")
        body = buffer.getvalue()
        return orjson.loads(body) if parse else body
    return call, curl.close


def httpx_call(url: str, accept: str = "application/json", parse: bool = True):
    """An httpx.Client GET (no proxy from the environment), then orjson.loads of the body."""
    import httpx
    import orjson

    client = httpx.Client(trust_env=False, timeout=30)
    headers = {"Accept": accept}

    def call():
        response = client.get(url, headers=headers)
        if response.status_code != 200:
            raise RuntimeError("unexpected status")
        return orjson.loads(response.content) if parse else response.content
    return call, client.close


def floor_call_us(floor: Path, url: str, iterations: int, warmup: int = 20) -> float:
    """Wall time per GET of bench/curl_floor.c (raw libcurl in C, one reused buffer)."""
    out = subprocess.run([str(floor), url, str(iterations), str(warmup)], check=True,
                         capture_output=True, text=True).stdout
    result = json.loads(out)
    return result["total_ns"] / result["iterations"] / 1000


def run_batch(call, iterations: int) -> tuple[float, float]:
    """Wall and CPU (this process, every thread) microseconds per call of one batch."""
    gc.collect()
    wall, cpu = time.perf_counter_ns(), time.process_time_ns()
    for _ in range(iterations):
        call()
    return ((time.perf_counter_ns() - wall) / iterations / 1000,
            (time.process_time_ns() - cpu) / iterations / 1000)


def interleaved(contenders: dict, iterations: int, rounds: int, warmup: int = 20) -> dict:
    """{name: (median wall us, median CPU us)} of `rounds` rounds, each running every contender
    (a callable, or a function of the batch size giving wall microseconds, for a floor that
    runs outside this process) for `iterations` calls in turn."""
    for name, call in contenders.items():
        if not getattr(call, "external", False):
            for _ in range(warmup):
                call()
    samples = {name: [] for name in contenders}
    for _ in range(rounds):
        for name, call in contenders.items():
            if getattr(call, "external", False):
                samples[name].append((call(iterations), float("nan")))
            else:
                samples[name].append(run_batch(call, iterations))
    return {name: (statistics.median(w for w, _ in s), statistics.median(c for _, c in s))
            for name, s in samples.items()}


def external(function):
    """Marks a contender measured outside this process (see interleaved)."""
    function.external = True
    return function
