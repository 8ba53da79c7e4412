#!/usr/bin/env python3
"""16 MiB attachment transfers side by side with the raw libcurl floor, in one run against one
static nginx on loopback:

  download: (a) raw libcurl GETs of the slot's bytes on one keep-alive connection
            (bench/curl_floor.c, the body collected in one reused buffer), (d)
            BaseTabulonClient.download_attachment() with every answer check and the bytes
            handed to Python, and a user's pycurl GET into a growing buffer (io.BytesIO);
  upload:   (a) raw libcurl PATCHes of 16 MiB from one buffer (curl_floor with UPLOAD_BYTES),
            (d) upload_attachment() of a prepared upload: mutation frame, write-answer checks,
            record envelope and binding checks;
  memory:   the peak resident growth of one call in a fresh interpreter (VmHWM reset through
            /proc/self/clear_refs, then VmHWM minus the resident size before the call), for
            the download (whose result holds the 16 MiB) and for the upload (whose prepared
            upload already holds them).

Run by hand (never by CI), best with a Release build of the module:

  python3 bench/attachment_bench.py [--iterations 20] [--build-dir B]
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import tempfile
import uuid
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import alternatives as alt  # noqa: E402
import probe_bench as pb  # noqa: E402
import record_bench as rb  # noqa: E402
from support.fake_engine_attachments import attachments_contract, slot_field  # noqa: E402
from support.fake_engine_records import profile_link  # noqa: E402

SIZE = 16 * 1024 * 1024
DOWNLOAD_ID = "0190c0de-7d4e-7abc-8def-0123456789ab"
UPLOAD_ID = "0190c0de-7d4e-7abc-8def-0123456789ac"
META = {"tabulonIdentifier": "records", "datasetIdentifier": "people",
        "entityTypeIdentifier": "person"}


def compact(value) -> bytes:
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode()


def written_record() -> str:
    state = {"slotId": "bulk", "filled": True, "proposalVersion": 2, "sha256": "ab" * 32,
             "byteSize": SIZE, "erased": False, "contentType": "application/octet-stream",
             "uploadedAt": "2025-03-01T10:00:00Z", "uploadedBy": "clerk",
             "verificationStatus": "notRequired"}
    return compact({"data": {"recordIdentifier": UPLOAD_ID, "revisionIdentifier": "2",
                             "domainData": {"name": "Ada", "bulk": state},
                             "snapshot": f"vorn1_{uuid.UUID(int=7)}"},
                    "meta": META}).decode()


def start_nginx(work: Path, port: int):
    """nginx serving the contract, the slot's bytes and the written record (files in
    work/html)."""
    root = work / "html"
    root.mkdir(parents=True, exist_ok=True)
    contract = attachments_contract(slot_field("bulk", maximum_bytes=SIZE,
                                               content_types=("application/octet-stream",)))
    (root / "contract.json").write_bytes(compact(contract))
    (root / "bulk.bin").write_bytes(os.urandom(SIZE))
    conf = (HERE / "nginx" / "attachments.conf.in").read_text()
    for name, value in {"UPSTREAM_PORT": str(pb.free_port()), "DOWNLOAD_ID": DOWNLOAD_ID,
                        "UPLOAD_ID": UPLOAD_ID, "LINK": profile_link("/", "person"),
                        "WRITTEN": written_record()}.items():
        conf = conf.replace(f"@{name}@", value)
    return rb.start(work, port, conf)  # the rest of the placeholders: probe_bench's


# A fresh interpreter makes one call and reports its peak resident growth in bytes.
RSS_SCRIPT = r"""
import gc, json, sys
import tabulon_vorn_client as vorn
base, kind, record, size = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])

def status(field):
    for line in open("/proc/self/status"):
        if line.startswith(field + ":"):
            return int(line.split()[1]) * 1024

client = vorn.BaseTabulonClient(base, max_response_bytes=32 << 20)
slot = [s for s in client.tabulon_contract().select_attachments("person", "clerk")
        if s.slot_identifier == "bulk"][0]
if kind == "upload":
    data = bytes(size)
    upload = slot.prepare_upload("application/octet-stream", data)
    del data
    call = lambda: client.upload_attachment(slot, record, '"vorn-r1-bench"', upload, "bench-key")
else:
    call = lambda: client.download_attachment(slot, record, 1)
call()  # connections, caches and the allocator's first growth
result = None
gc.collect()
before = status("VmRSS")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # resets VmHWM to the current resident size
result = call()
peak = status("VmHWM")
print(json.dumps({"growth": peak - before}))
"""


def rss_growth(base: str, kind: str, record: str) -> int:
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run([sys.executable, "-c", RSS_SCRIPT, base, kind, record, str(SIZE)],
                         check=True, capture_output=True, text=True, env=env).stdout
    return json.loads(out)["growth"]


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--iterations", type=int, default=20)
    parser.add_argument("--warmup", type=int, default=3)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--build-dir", type=Path)
    args = parser.parse_args(argv)
    if args.build_dir is not None:
        sys.path.insert(0, str(args.build_dir / "python"))
    import tabulon_vorn_client as vorn

    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        port = pb.free_port()
        proc = start_nginx(work, port)
        try:
            base = f"http://127.0.0.1:{port}/"
            floor = pb.build_curl_floor(work, args.build_dir)
            download_url = f"{base}v1/records/person/{DOWNLOAD_ID}/attachments/bulk"
            upload_url = f"{base}v1/records/person/{UPLOAD_ID}/attachments/bulk"

            client = vorn.BaseTabulonClient(base, max_response_bytes=32 << 20)
            slot = [s for s in client.tabulon_contract().select_attachments("person", "clerk")
                    if s.slot_identifier == "bulk"][0]
            upload = slot.prepare_upload("application/octet-stream", bytes(SIZE))
            got = client.download_attachment(slot, DOWNLOAD_ID, 1)
            assert len(got["body"]) == SIZE and got["media_type"] == "application/octet-stream"
            client.upload_attachment(slot, UPLOAD_ID, '"vorn-r1-bench"', upload, "bench-key")

            def floor_us(extra):
                best = float("inf")
                for _ in range(args.repeats):
                    out = subprocess.run([str(floor), *extra], check=True, capture_output=True,
                                         text=True).stdout
                    result = json.loads(out)
                    best = min(best, result["total_ns"] / result["iterations"])
                return best / 1000

            iters = [str(args.iterations), str(args.warmup)]
            down_floor = floor_us([download_url, *iters])
            up_floor = floor_us([upload_url, *iters, str(SIZE)])
            down = pb.per_call_us(lambda: client.download_attachment(slot, DOWNLOAD_ID, 1),
                                  args.iterations, args.warmup, args.repeats)
            by_hand, close = alt.pycurl_call(download_url, "*/*", parse=False)
            try:
                assert len(by_hand()) == SIZE
                down_pycurl = pb.per_call_us(by_hand, args.iterations, args.warmup, args.repeats)
            finally:
                close()
            up = pb.per_call_us(lambda: client.upload_attachment(
                slot, UPLOAD_ID, '"vorn-r1-bench"', upload, "bench-key"),
                args.iterations, args.warmup, args.repeats)
            down_rss = rss_growth(base, "download", DOWNLOAD_ID)
            up_rss = rss_growth(base, "upload", UPLOAD_ID)
        finally:
            pb.stop_nginx(proc)

    mib = SIZE / (1 << 20)
    print(f"16 MiB attachment transfers, best of {args.repeats} x {args.iterations} calls")
    print(f"  download: libcurl floor {down_floor / 1000:8.2f} ms   download_attachment "
          f"{down / 1000:8.2f} ms   ratio {down / down_floor:5.2f}   "
          f"({mib / (down / 1e6):7.1f} MiB/s)")
    print(f"            pycurl into a growing buffer {down_pycurl / 1000:8.2f} ms   "
          f"(pycurl / download_attachment {down_pycurl / down:5.2f})")
    print(f"  upload:   libcurl floor {up_floor / 1000:8.2f} ms   upload_attachment   "
          f"{up / 1000:8.2f} ms   ratio {up / up_floor:5.2f}   "
          f"({mib / (up / 1e6):7.1f} MiB/s)")
    print(f"  peak resident growth of one call: download {down_rss / SIZE:4.2f} x the body, "
          f"upload {up_rss / SIZE:4.2f} x the body")
    return 0


if __name__ == "__main__":
    sys.exit(main())
