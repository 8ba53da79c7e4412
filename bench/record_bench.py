#!/usr/bin/env python3
"""Record reads side by side with their floors, in one run against one static nginx on
loopback:

  get_record of a 2 KB record:
    (a) raw libcurl GETs on one keep-alive connection (bench/curl_floor.c), nothing parsed;
    (d) BaseTabulonClient.get_record(): GET, every answer check, the strict reader, the
        envelope and record checks, and the result dictionary;
    orjson.loads of the same body, and (d) - (a): what the client adds to the raw transfer.
  list_records of a page of 100 records (~200 KB), when the client has list_records:
    (a) the libcurl floor, (a) + orjson.loads of the page, (d) list_records(), and the
    memory high-water mark of building the page value against orjson's.

Run by hand (never by CI), best with a Release build of the module:

  python3 bench/record_bench.py [--iterations 5000] [--build-dir B]
"""

from __future__ import annotations

import argparse
import json
import os
import random
import sys
import tempfile
import tracemalloc
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import probe_bench as pb  # noqa: E402

RECORD_ID = "0190c0de-7d4e-7abc-8def-0123456789ab"
META = {"tabulonIdentifier": "records", "datasetIdentifier": "people",
        "entityTypeIdentifier": "person"}
LINK = ('<https://id.tabulon.example/profiles/tabulon-record/v1>; rel="profile", '
        '</v1/schemas/person>; rel="describedby"')


def record_object(rng: random.Random, index: int) -> dict:
    """One record of about 2 KB: texts, numbers, nested address and a list of contacts."""
    record_id = RECORD_ID if index == 0 else "0190c0de-%04x-7abc-8def-%012x" % (index, index)
    contacts = [{"kind": rng.choice(["email", "phone"]), "value": f"contact-{index}-{k}@ex.org",
                 "preferred": k == 0, "since": f"20{10 + k:02d}-0{1 + k % 9}-15"}
                for k in range(6)]
    domain = {
        "givenName": f"Given{index}", "familyName": f"Family-{index:05d}",
        "birthDate": "1815-12-10", "heightCm": 165.5 + index % 10, "visits": 1000 + index,
        "active": index % 3 != 0, "notes": "lorem ipsum dolor sit amet " * 8,
        "address": {"street": f"{index} Analytical Row", "city": "London",
                    "postcode": "W1 2AB", "country": "GB",
                    "geo": {"lat": 51.5 + index / 1e4, "lon": -0.12 - index / 1e4}},
        "contacts": contacts,
        "tags": [f"tag-{t}" for t in range(12)],
        "history": [{"at": f"2024-0{1 + k % 9}-1{k % 10}T10:00:00Z", "by": f"clerk-{k}",
                     "change": "address updated"} for k in range(6)],
        "scores": [rng.randint(0, 10**6) for _ in range(16)],
    }
    return {"recordIdentifier": record_id, "revisionIdentifier": "7", "domainData": domain}


def compact(value) -> bytes:
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode()


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--iterations", type=int, default=5000)
    parser.add_argument("--page-iterations", type=int, default=300)
    parser.add_argument("--warmup", type=int, default=200)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--build-dir", type=Path)
    parser.add_argument("--curl-floor", type=Path)
    args = parser.parse_args(argv)
    if args.build_dir is not None:
        sys.path.insert(0, str(args.build_dir / "python"))
    import orjson
    import tabulon_vorn_client as vorn

    rng = random.Random(7)
    record = compact({"data": record_object(rng, 0), "meta": META})
    page = compact({"items": [record_object(rng, i) for i in range(100)],
                    "pageInfo": {"nextCursor": None}, "meta": META})

    with tempfile.TemporaryDirectory(prefix="tabulon-record-bench-") as tmp:
        work = Path(tmp)
        os.chmod(work, 0o755)
        root = work / "html"
        root.mkdir()
        (root / "record.json").write_bytes(record)
        (root / "page.json").write_bytes(page)
        floor = args.curl_floor or pb.build_curl_floor(work, args.build_dir)
        port = pb.free_port()
        conf = (HERE / "nginx" / "records.conf.in").read_text().replace("@LINK@", LINK)
        nginx = start(work, port, conf)
        try:
            base = f"http://127.0.0.1:{port}/"
            client = vorn.BaseTabulonClient(base, max_response_bytes=1 << 22)
            result = client.get_record("person", RECORD_ID)
            assert result["value"]["data"]["recordIdentifier"] == RECORD_ID, result
            url = base + f"v1/records/person/{RECORD_ID}"
            a = pb.curl_floor_us(floor, url, args.iterations, args.warmup, args.repeats)
            d = pb.per_call_us(lambda: client.get_record("person", RECORD_ID), args.iterations,
                               args.warmup, args.repeats)
            o = pb.per_call_us(lambda: orjson.loads(record), args.iterations * 4, args.warmup,
                               args.repeats)
            print(f"get_record: record body {len(record)} bytes; {args.iterations} calls per "
                  f"run, best of {args.repeats}")
            print(f"  (a) curl floor        {a:8.1f} us")
            print(f"  (d) get_record        {d:8.1f} us   (d)/(a) = {d / a:.2f}")
            print(f"  (d) - (a)             {d - a:8.1f} us   (what the client adds)")
            print(f"  orjson.loads(body)    {o:8.1f} us")
            try:
                import _tabulon_pytest_probe as probe
            except ImportError:
                probe = None
            if probe is not None:
                assert probe.record_body_to_python(record)["value"] == result["value"]
                r = pb.per_call_us(lambda: probe.record_body_to_python(record),
                                   args.iterations * 4, args.warmup, args.repeats)
                print(f"  body to dictionary    {r:8.1f} us   (strict reader, envelope, checks "
                      f"and conversion, in process; /orjson = {r / o:.2f})")

            if hasattr(client, "list_records"):
                page_url = base + "v1/records/person"
                listed = client.list_records("person")
                assert len(listed["value"]["items"]) == 100
                n = args.page_iterations
                pa = pb.curl_floor_us(floor, page_url, n, 20, args.repeats)
                po = pb.per_call_us(lambda: orjson.loads(page), n, 20, args.repeats)
                pd = pb.per_call_us(lambda: client.list_records("person"), n, 20, args.repeats)
                print(f"\nlist_records: page body {len(page)} bytes; {n} calls per run, "
                      f"best of {args.repeats}")
                print(f"  (a) curl floor                 {pa:8.1f} us")
                print(f"  orjson.loads(page)             {po:8.1f} us")
                print(f"  (a) + orjson                   {pa + po:8.1f} us")
                print(f"  (d) list_records               {pd:8.1f} us   "
                      f"(d)/((a)+orjson) = {pd / (pa + po):.2f}")
                tracemalloc.start()
                value = orjson.loads(page)
                orjson_peak = tracemalloc.get_traced_memory()[1]
                del value
                tracemalloc.reset_peak()
                tracemalloc.stop()
                print(f"  peak Python heap of one call (tracemalloc; the client's C++ tree is not "
                      f"traced): orjson {orjson_peak / 1e6:.2f} MB; client "
                      f"{python_heap(lambda: client.list_records('person')) / 1e6:.2f} MB")
        finally:
            pb.stop_nginx(nginx)
    return 0


def python_heap(call) -> int:
    tracemalloc.start()
    value = call()
    size = tracemalloc.get_traced_memory()[1]
    del value
    tracemalloc.stop()
    return size


def start(work: Path, port: int, conf_text: str):
    """start_nginx of probe_bench with this benchmark's configuration."""
    conf_dir = work / "conf"
    (conf_dir / "nginx").mkdir(parents=True, exist_ok=True)
    (conf_dir / "nginx" / "nginx.conf.in").write_text(conf_text)
    saved = pb.HERE
    pb.HERE = conf_dir
    try:
        return pb.start_nginx(work, port)
    finally:
        pb.HERE = saved


if __name__ == "__main__":
    sys.exit(main())
