#!/usr/bin/env python3
"""The client's engine calls against what a user writes by hand, in one run, each row against
one static nginx on loopback serving the same bytes to every contender:

  health()                      the liveness probe
  get_record                    one 2 KB record
  list_records                  a page of 100 records (~200 KB)
  download_attachment           16 MiB

Contenders: BaseTabulonClient's method; pycurl + orjson.loads; httpx + orjson.loads; the raw
libcurl floor (bench/curl_floor.c, one reused buffer) + orjson.loads measured apart. The
download keeps the bytes (no orjson). Interleaved: each round runs every contender's batch in
turn; medians of the rounds. Ratios are the alternative's time over ours (above 1 we are
faster); CPU is this process's CPU time per call (every thread), so the floor has none.
batch_records and create_record are measured by bench/batch_bench.py.

Run by hand (never by CI), best with a Release build of the module:

  python3 bench/versus_bench.py [--rounds 9] [--build-dir B]
"""

from __future__ import annotations

import argparse
import os
import random
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import alternatives as alt  # noqa: E402
import attachment_bench as ab  # noqa: E402
import probe_bench as pb  # noqa: E402
import record_bench as rb  # noqa: E402


def fresh_dir(base: Path, name: str) -> Path:
    work = base / name
    (work / "html").mkdir(parents=True)
    os.chmod(work, 0o755)
    return work


def compare(name, ours, url, accept, parse, floor, iterations, rounds, orjson_body=None):
    """One row: medians of wall and CPU per call for each contender."""
    import orjson

    closers = []
    contenders = {"ours": ours}
    for key, make in (("pycurl", alt.pycurl_call), ("httpx", alt.httpx_call)):
        call, close = make(url, accept, parse)
        contenders[key] = call
        closers.append(close)
    contenders["floor"] = alt.external(lambda n: alt.floor_call_us(floor, url, n))
    if orjson_body is not None:
        contenders["orjson"] = lambda: orjson.loads(orjson_body)
    try:
        result = alt.interleaved(contenders, iterations, rounds)
    finally:
        for close in closers:
            close()
    if orjson_body is not None:
        wall, _ = result.pop("orjson")
        floor_wall, _ = result["floor"]
        result["floor"] = (floor_wall + wall, float("nan"))
    return name, result


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--scale", type=float, default=1.0, help="multiplies every batch size")
    parser.add_argument("--build-dir", type=Path)
    parser.add_argument("--curl-floor", type=Path)
    args = parser.parse_args(argv)
    if args.build_dir is not None:
        sys.path.insert(0, str(args.build_dir / "python"))
    import tabulon_vorn_client as vorn

    def n(count):
        return max(1, int(count * args.scale))

    rng = random.Random(7)
    record = rb.compact({"data": rb.record_object(rng, 0), "meta": rb.META})
    page = rb.compact({"items": [rb.record_object(rng, i) for i in range(100)],
                       "pageInfo": {"nextCursor": None}, "meta": rb.META})
    rows, servers = [], []
    with tempfile.TemporaryDirectory(prefix="tabulon-versus-bench-") as tmp:
        base_dir = Path(tmp)
        os.chmod(base_dir, 0o755)
        try:
            floor = args.curl_floor or pb.build_curl_floor(base_dir, args.build_dir)

            work = fresh_dir(base_dir, "probe")
            (work / "html" / "health").write_bytes(pb.PROBE_BODY)
            port = pb.free_port()
            servers.append(pb.start_nginx(work, port))
            base = f"http://127.0.0.1:{port}/"
            client = vorn.BaseTabulonClient(base)
            rows.append(compare("health()", client.health, base + "health", "application/json",
                                True, floor, n(3000), args.rounds, pb.PROBE_BODY))

            work = fresh_dir(base_dir, "records")
            (work / "html" / "record.json").write_bytes(record)
            (work / "html" / "page.json").write_bytes(page)
            port = pb.free_port()
            conf = (HERE / "nginx" / "records.conf.in").read_text().replace("@LINK@", rb.LINK)
            servers.append(rb.start(work, port, conf))
            base = f"http://127.0.0.1:{port}/"
            client = vorn.BaseTabulonClient(base, max_response_bytes=1 << 22)
            rows.append(compare(f"get_record ({len(record) / 1000:.1f} KB)",
                                lambda: client.get_record("person", rb.RECORD_ID),
                                base + f"v1/records/person/{rb.RECORD_ID}", "application/json",
                                True, floor, n(3000), args.rounds, record))
            rows.append(compare("list_records (100 records)",
                                lambda: client.list_records("person"),
                                base + "v1/records/person", "application/json", True, floor,
                                n(100), args.rounds, page))

            work = fresh_dir(base_dir, "attachments")
            port = pb.free_port()
            servers.append(ab.start_nginx(work, port))
            base = f"http://127.0.0.1:{port}/"
            client = vorn.BaseTabulonClient(base, max_response_bytes=32 << 20)
            slot = [s for s in client.tabulon_contract().select_attachments("person", "clerk")
                    if s.slot_identifier == "bulk"][0]
            rows.append(compare("download_attachment (16 MiB)",
                                lambda: client.download_attachment(slot, ab.DOWNLOAD_ID, 1),
                                base + f"v1/records/person/{ab.DOWNLOAD_ID}/attachments/bulk",
                                "*/*", False, floor, n(10), args.rounds))
        finally:
            for server in servers:
                pb.stop_nginx(server)

    print(f"medians of {args.rounds} interleaved rounds; load {os.getloadavg()[0]:.1f} at the "
          f"end; module {vorn.__file__}\n")
    head = (f"{'call':<30}{'ours us':>10}{'CPU us':>9}{'pycurl+orjson':>15}{'CPU':>7}"
            f"{'httpx+orjson':>14}{'floor+orjson':>14}")
    print(head)
    print("-" * len(head))
    for name, r in rows:
        ours_wall, ours_cpu = r["ours"]

        def ratio(key, cpu=False):
            value = r[key][1] if cpu else r[key][0]
            return value / (ours_cpu if cpu else ours_wall)
        print(f"{name:<30}{ours_wall:>10.1f}{ours_cpu:>9.1f}{ratio('pycurl'):>15.2f}"
              f"{ratio('pycurl', True):>7.2f}{ratio('httpx'):>14.2f}{ratio('floor'):>14.2f}")
    print("\nratios: the alternative's time over ours (above 1 we are faster); CPU: per call in "
          "this process.\n" + "\n".join(
              f"  {name}: ours {r['ours'][0]:.1f} us, pycurl {r['pycurl'][0]:.1f} us "
              f"(CPU {r['pycurl'][1]:.1f}), httpx {r['httpx'][0]:.1f} us, floor "
              f"{r['floor'][0]:.1f} us" for name, r in rows))
    return 0


if __name__ == "__main__":
    sys.exit(main())
