#!/usr/bin/env python3
"""A batch of 500 record creates (~1 MB) side by side with its floor, in one run against one
static nginx on loopback that gives the matching canned answer:

  (a) raw libcurl POSTs of the same body bytes on one keep-alive connection
      (bench/curl_floor.c), the ~1 MB answer collected, nothing parsed;
  orjson.dumps of the items and orjson.loads of the answer;
  (d) BaseTabulonClient.batch_records(): the items converted and checked against the batch
      binding, the body written, the POST with its checks, the strict reader, the answer read
      against the request, and the result dictionary.
The target is (d) at most twice (a) + dumps + loads.

Run by hand (never by CI), best with a Release build of the module:

  PYTHONPATH=<build>/python python3 bench/batch_bench.py [--iterations 40] [--build-dir B]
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


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--iterations", type=int, default=40)
    parser.add_argument("--warmup", type=int, default=5)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--build-dir", type=Path)
    parser.add_argument("--curl-floor", type=Path)
    parser.add_argument("--profile", action="store_true",
                        help="run batch_records in a loop for a profiler, nothing measured")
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

    with tempfile.TemporaryDirectory(prefix="tabulon-batch-bench-") as tmp:
        work = Path(tmp)
        os.chmod(work, 0o755)
        root = work / "html"
        root.mkdir()
        (root / "contract.json").write_text(json.dumps(bench_contract()))
        (root / "batch-answer.json").write_bytes(answer)
        (work / "body.json").write_bytes(body)
        floor = args.curl_floor or pb.build_curl_floor(work, args.build_dir)
        port = pb.free_port()
        nginx = start(work, port, (HERE / "nginx" / "batch.conf.in").read_text())
        try:
            base = f"http://127.0.0.1:{port}/"
            client = vorn.BaseTabulonClient(base, max_response_bytes=1 << 23)
            binding = client.tabulon_contract().select_batch("person", "clerk")
            keys = iter(range(10**9))
            if not hasattr(client, "batch_records"):
                print("BaseTabulonClient has no batch_records() yet: floors only")

                def call():
                    return None
            else:
                def call():
                    return client.batch_records(binding, items, f"bench-{next(keys)}")
                result = call()
                assert [r["data"] for r in result["value"]["results"]] == datas
            if args.profile:
                while True:
                    call()
            n = args.iterations
            url = base + "v1/records/person:batch"
            a = curl_post_floor_us(floor, url, work / "body.json", n, args.warmup, args.repeats)
            dumps = timed(lambda: orjson.dumps(items), n, args.warmup, args.repeats)
            loads = timed(lambda: orjson.loads(answer), n, args.warmup, args.repeats)
            d = timed(call, n, args.warmup, args.repeats)
            baseline = [x + y + z for x, y, z in zip(a, dumps, loads)]
            print(f"batch of {ITEMS} creates: body {len(body)} bytes, answer {len(answer)} bytes; "
                  f"{n} calls per run, best of {args.repeats}; wall and CPU (this process; the "
                  f"floor's own process) per call")
            print(f"  (a) curl floor (POST)      {a[0]:9.1f} us wall {a[1]:9.1f} us CPU")
            print(f"  orjson.dumps(items)        {dumps[0]:9.1f} us wall {dumps[1]:9.1f} us CPU")
            print(f"  orjson.loads(answer)       {loads[0]:9.1f} us wall {loads[1]:9.1f} us CPU")
            print(f"  (a) + dumps + loads        {baseline[0]:9.1f} us wall "
                  f"{baseline[1]:9.1f} us CPU")
            if hasattr(client, "batch_records"):
                print(f"  (d) batch_records          {d[0]:9.1f} us wall {d[1]:9.1f} us CPU   "
                      f"(d)/floor = {d[0] / baseline[0]:.2f} wall, {d[1] / baseline[1]:.2f} CPU")
        finally:
            pb.stop_nginx(nginx)
    return 0


def timed(call, iterations: int, warmup: int, repeats: int) -> tuple[float, float]:
    """The best of `repeats` mean per-call wall and CPU times of this process, in us."""
    for _ in range(warmup):
        call()
    wall = cpu = math.inf
    for _ in range(repeats):
        gc.collect()
        start, start_cpu = time.perf_counter_ns(), time.process_time_ns()
        for _ in range(iterations):
            call()
        wall = min(wall, (time.perf_counter_ns() - start) / iterations / 1000)
        cpu = min(cpu, (time.process_time_ns() - start_cpu) / iterations / 1000)
    return wall, cpu


def curl_post_floor_us(binary: Path, url: str, body: Path, iterations: int, warmup: int,
                       repeats: int) -> tuple[float, float]:
    """The floor's best per-call wall time, and its process's CPU time per call (warm-up
    included)."""
    wall = cpu = math.inf
    for _ in range(repeats):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        out = subprocess.run([str(binary), url, str(iterations), str(warmup), str(body)],
                             check=True, capture_output=True, text=True).stdout
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        result = json.loads(out)
        if result["connects"] > 1:
            print(f"note: the curl floor opened {result['connects']} connections")
        wall = min(wall, result["total_ns"] / result["iterations"] / 1000)
        used = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        cpu = min(cpu, used / (iterations + warmup) * 1e6)
    return wall, cpu


if __name__ == "__main__":
    sys.exit(main())
