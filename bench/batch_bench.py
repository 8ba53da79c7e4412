#!/usr/bin/env python3
"""A batch of 500 record creates (~1 MB each way) and one record create (~2 KB), each side by
side with a hand-written client of the same call, in one run against one static nginx on
loopback that gives the matching canned answer:

  (a) raw libcurl POSTs of the same body bytes on one keep-alive connection
      (bench/curl_floor.c), the answer collected, nothing parsed;
  (b) pycurl + orjson: orjson.dumps of the request, a pycurl POST on one keep-alive handle,
      orjson.loads of the answer;
  (c) httpx + orjson: the same with one httpx.Client;
  (d) BaseTabulonClient.batch_records() and create_record(): the items converted and checked
      against the binding, the body written, the POST with its checks, the answer read and
      checked against the request, and the result dictionary.
The target is (d) at most 1.2 times (b), for both calls. The methods run interleaved, a run of
each in turn, and each figure is the median of the rounds (wall, and CPU of this process; the
floor's own process CPU for (a)).

Run by hand (never by CI), best with a Release build of the module:

  python3 bench/batch_bench.py [--rounds 9] [--build-dir B]
"""

from __future__ import annotations

import argparse
import copy
import gc
import json
import math
import os
import random
import resource
import statistics
import subprocess
import sys
import tempfile
import time
import uuid
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import probe_bench as pb  # noqa: E402
from record_bench import start  # noqa: E402

sys.path.insert(0, str(HERE.parent / "tests"))
from support.fake_engine_contract import records_contract  # noqa: E402

ITEMS = 500
# The wider person of this benchmark: the contract's own fields plus these, all writable by a
# batch create and readable.
EXTRA_FIELDS = {
    "givenName": {"type": "string"}, "familyName": {"type": "string"},
    "heightCm": {"type": "number"}, "visits": {"type": "integer"},
    "active": {"type": "boolean"}, "notes": {"type": "string"},
    "address": {"type": "object"}, "contacts": {"type": "array"},
    "tags": {"type": "array"}, "history": {"type": "array"}, "scores": {"type": "array"},
}


def bench_contract() -> dict:
    contract = copy.deepcopy(records_contract())
    # Field identifiers are lower-case with underscores; the API names are the data members.
    ids = {name: "".join("_" + c.lower() if c.isupper() else c for c in name)
           for name in EXTRA_FIELDS}
    extra = [{"id": ids[name], "apiName": name, "schema": schema, "required": False,
              "nullable": True, "readOnly": False, "removable": False, "label": name}
             for name, schema in EXTRA_FIELDS.items()]
    for entity in contract["entities"]:
        if entity["id"] == "person":
            entity["readableFields"] += list(ids.values())
    for op in contract["operations"]:
        if op["sourceEntity"] != "person":
            continue
        op["fields"] = op["fields"] + copy.deepcopy(extra)
        op["readableFields"] = op["readableFields"] + list(ids.values())
        if op["operation"] == "create":
            op["createWritableFields"] = op["createWritableFields"] + list(ids.values())
            op["request"]["schema"]["properties"].update({name: {} for name in EXTRA_FIELDS})
        if op["operation"] == "batch":
            op["createWritableFields"] = op["createWritableFields"] + list(ids.values())
            op["request"]["maximumItems"] = ITEMS
            op["request"]["maximumBodyBytes"] = 4 * 1024 * 1024
            op["request"]["schema"]["properties"]["items"]["maxItems"] = ITEMS
    return contract


def item_data(rng: random.Random, index: int) -> dict:
    """One record's data of about 2 KB: texts, numbers, a nested address, lists of objects."""
    return {
        "name": f"Person {index}", "givenName": f"Given{index}",
        "familyName": f"Family-{index:05d}", "status": "active",
        "email": f"person{index}@example.org",
        "heightCm": 165.5 + index % 10, "visits": 1000 + index, "active": index % 3 != 0,
        "notes": "lorem ipsum dolor sit amet " * 18,
        "address": {"street": f"{index} Analytical Row", "city": "London",
                    "postcode": "W1 2AB", "country": "GB",
                    "geo": {"lat": 51.5 + index / 1e4, "lon": -0.12 - index / 1e4}},
        "contacts": [{"kind": rng.choice(["email", "phone"]), "value": f"c-{index}-{k}@ex.org",
                      "preferred": k == 0, "since": f"20{10 + k:02d}-0{1 + k % 9}-15"}
                     for k in range(6)],
        "tags": [f"tag-{t}" for t in range(12)],
        "history": [{"at": f"2024-0{1 + k % 9}-1{k % 10}T10:00:00Z", "by": f"clerk-{k}",
                     "change": "address updated"} for k in range(6)],
        "scores": [rng.randint(0, 10**6) for _ in range(16)],
    }


RECORD_ID = "0190c0de-7d4e-7abc-8def-0123456789ab"
META = {"tabulonIdentifier": "records", "datasetIdentifier": "people",
        "entityTypeIdentifier": "person"}
LINK = ('<https://id.tabulon.example/profiles/tabulon-record/v1>; rel="profile", '
        '</v1/schemas/person>; rel="describedby"')
JSON_HEADERS = ["Content-Type: application/json", "Accept: application/json", "Expect:"]


def pycurl_call(url: str, payload, key: str):
    """A hand-written pycurl client: one handle kept alive, the answer into a growing buffer."""
    import io

    import orjson
    import pycurl
    handle = pycurl.Curl()
    handle.setopt(pycurl.URL, url)
    handle.setopt(pycurl.POST, 1)
    handle.setopt(pycurl.HTTPHEADER, JSON_HEADERS + [f"Idempotency-Key: {key}"])

    def call():
        buffer = io.BytesIO()
        body = orjson.dumps(payload)
        handle.setopt(pycurl.POSTFIELDS, body)
        handle.setopt(pycurl.WRITEDATA, buffer)
        handle.perform()
        if handle.getinfo(pycurl.RESPONSE_CODE) not in (200, 201):
            raise RuntimeError("unexpected status")
        return orjson.loads(buffer.getvalue())
    return call


def httpx_call(url: str, payload, key: str):
    import httpx
    import orjson
    client = httpx.Client(headers={"content-type": "application/json",
                                   "accept": "application/json", "idempotency-key": key})

    def call():
        response = client.post(url, content=orjson.dumps(payload))
        response.raise_for_status()
        return orjson.loads(response.content)
    return call


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--iterations", type=int, default=10,
                        help="batch calls per method in a round (create calls: 100 times this)")
    parser.add_argument("--warmup", type=int, default=5)
    parser.add_argument("--build-dir", type=Path)
    parser.add_argument("--curl-floor", type=Path)
    parser.add_argument("--profile", choices=["batch", "create"],
                        help="run the method in a loop for a profiler, nothing measured")
    args = parser.parse_args(argv)
    if args.build_dir is not None:
        sys.path.insert(0, str(args.build_dir / "python"))
    import orjson
    import tabulon_vorn_client as vorn

    rng = random.Random(26)
    datas = [item_data(rng, i) for i in range(ITEMS)]
    items = [{"operation": "create", "data": d} for d in datas]
    # The body the client writes: items in order, "operation" before "data", data members in
    # byte order.
    body = (b'{"items":[' + b",".join(
        b'{"operation":"create","data":' + orjson.dumps(d, option=orjson.OPT_SORT_KEYS) + b"}"
        for d in datas) + b"]}")
    results = [{"operation": "create", "id": str(uuid.UUID(int=rng.getrandbits(128), version=4)),
                "revision": 1, "etag": f'"vorn-r1-{i:08x}"', "data": d}
               for i, d in enumerate(datas)]
    answer = orjson.dumps({"snapshot": f"vorn1_{uuid.UUID(int=26, version=4)}",
                           "results": results})
    one = datas[0]
    create_body = b'{"data":' + orjson.dumps(one, option=orjson.OPT_SORT_KEYS) + b"}"
    created = orjson.dumps({"data": {"recordIdentifier": RECORD_ID, "revisionIdentifier": "1",
                                     "domainData": one,
                                     "snapshot": f"vorn1_{uuid.UUID(int=27, version=4)}"},
                            "meta": META})

    with tempfile.TemporaryDirectory(prefix="tabulon-batch-bench-") as tmp:
        work = Path(tmp)
        os.chmod(work, 0o755)
        root = work / "html"
        root.mkdir()
        (root / "contract.json").write_text(json.dumps(bench_contract()))
        (root / "batch-answer.json").write_bytes(answer)
        (root / "create-answer.json").write_bytes(created)
        (work / "body.json").write_bytes(body)
        (work / "create-body.json").write_bytes(create_body)
        floor = args.curl_floor or pb.build_curl_floor(work, args.build_dir)
        port = pb.free_port()
        conf = ((HERE / "nginx" / "batch.conf.in").read_text().replace("@LINK@", LINK)
                .replace("@RECORD_ID@", RECORD_ID))
        nginx = start(work, port, conf)
        try:
            base = f"http://127.0.0.1:{port}/"
            client = vorn.BaseTabulonClient(base, max_response_bytes=1 << 23)
            contract = client.tabulon_contract()
            batch_binding = contract.select_batch("person", "clerk")
            create_binding = contract.select_create("records.person.create", "clerk")
            keys = iter(range(10**9))

            def batch():
                return client.batch_records(batch_binding, items, f"bench-{next(keys)}")

            def create():
                return client.create_record(create_binding, one, f"bench-{next(keys)}")

            assert [r["data"] for r in batch()["value"]["results"]] == datas
            assert create()["value"]["data"]["domainData"] == one
            if args.profile:
                call = batch if args.profile == "batch" else create
                while True:
                    call()
            batch_url = base + "v1/records/person:batch"
            create_url = base + "v1/records/person"
            n = args.iterations
            report(f"batch_records, {ITEMS} creates: body {len(body)} bytes, answer "
                   f"{len(answer)} bytes; {n} calls a round",
                   {"(a) libcurl floor (C, POST)":
                        lambda: curl_post_floor_us(floor, batch_url, work / "body.json", n, 1),
                    "(b) pycurl + orjson": in_process(
                        pycurl_call(batch_url, {"items": items}, "bench"), n),
                    "(c) httpx + orjson": in_process(
                        httpx_call(batch_url, {"items": items}, "bench"), n),
                    "(d) batch_records": in_process(batch, n)},
                   args.rounds, args.warmup)
            n = args.iterations * 100
            report(f"create_record: body {len(create_body)} bytes, answer {len(created)} bytes; "
                   f"{n} calls a round",
                   {"(a) libcurl floor (C, POST)":
                        lambda: curl_post_floor_us(floor, create_url, work / "create-body.json",
                                                   n, 10),
                    "(b) pycurl + orjson": in_process(pycurl_call(create_url, {"data": one},
                                                                  "bench"), n),
                    "(c) httpx + orjson": in_process(httpx_call(create_url, {"data": one},
                                                                "bench"), n),
                    "(d) create_record": in_process(create, n)},
                   args.rounds, args.warmup * 10)
        finally:
            pb.stop_nginx(nginx)
    return 0


def in_process(call, iterations: int):
    """A timed run of `call`: mean wall and CPU time per call of this process, in us."""
    def run() -> tuple[float, float]:
        gc.collect()
        start, start_cpu = time.perf_counter_ns(), time.process_time_ns()
        for _ in range(iterations):
            call()
        return ((time.perf_counter_ns() - start) / iterations / 1000,
                (time.process_time_ns() - start_cpu) / iterations / 1000)
    run.warm = call
    return run


def report(title: str, methods: dict, rounds: int, warmup: int) -> None:
    """Runs the methods interleaved, one run of each a round, and prints the medians."""
    for run in methods.values():
        for _ in range(warmup if hasattr(run, "warm") else 0):
            run.warm()
    figures = {name: [] for name in methods}
    for _ in range(rounds):
        for name, run in methods.items():
            figures[name].append(run())
    medians = {name: (statistics.median(w for w, _ in runs), statistics.median(c for _, c in runs))
               for name, runs in figures.items()}
    b = medians["(b) pycurl + orjson"]
    print(f"{title}; medians of {rounds} rounds, per call")
    for name, (wall, cpu) in medians.items():
        print(f"  {name:28} {wall:9.1f} us wall {cpu:9.1f} us CPU   "
              f"/(b) = {wall / b[0]:.2f} wall, {cpu / b[1]:.2f} CPU")


def curl_post_floor_us(binary: Path, url: str, body: Path, iterations: int,
                       warmup: int) -> tuple[float, float]:
    """One run of the floor: its per-call wall time, and its process's CPU time per call
    (warm-up included)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    out = subprocess.run([str(binary), url, str(iterations), str(warmup), str(body)],
                         check=True, capture_output=True, text=True).stdout
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    result = json.loads(out)
    if result["connects"] > 1:
        print(f"note: the curl floor opened {result['connects']} connections")
    used = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return result["total_ns"] / result["iterations"] / 1000, used / (iterations + warmup) * 1e6


if __name__ == "__main__":
    sys.exit(main())
