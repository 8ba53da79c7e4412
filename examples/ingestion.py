"""Feeds a file of JSON lines to a Base Tabulon Engine as one ingestion run.

Usage: python examples/ingestion.py BASE_URL [INPUT_FILE] [BEARER_TOKEN]

Each line of the input (default: people.jsonl beside this script) becomes one create item of
the entity route "person". The lines are cut into chunks of at most ten items; each chunk is
encoded with its chunk digest and the prefix digest of the raw input through its last line,
then submitted. One chunk is submitted twice to show the replayed receipt; at the end the run
and a page of runs are read back.
"""
import hashlib
import json
import sys
from pathlib import Path

from tabulon_vorn_client import (BaseTabulonClient, BaseTabulonClientError,
                                 VornIngestionPrefixDigest, encode_ingestion_chunk)

ROUTE = "person"
PROFILE = "clerk"
ITEMS_PER_CHUNK = 10


def read_chunks(raw: bytes):
    """[(raw bytes of the chunk's lines, [create items])], greedily ITEMS_PER_CHUNK lines each."""
    lines = raw.splitlines(keepends=True)
    chunks = []
    for start in range(0, len(lines), ITEMS_PER_CHUNK):
        part = lines[start:start + ITEMS_PER_CHUNK]
        items = [{"operation": "create", "data": json.loads(line)} for line in part]
        chunks.append((b"".join(part), items))
    return chunks


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    base_url = argv[1]
    path = Path(argv[2]) if len(argv) > 2 else Path(__file__).with_name("people.jsonl")
    authorization = {"static": argv[3]} if len(argv) > 3 else None
    raw = path.read_bytes()
    chunks = read_chunks(raw)
    client = BaseTabulonClient(base_url, authorization=authorization, request_timeout_seconds=5)

    run = client.create_ingestion_run(ROUTE, {
        "operation": "create", "profile_id": PROFILE, "package_revision": "demo-1",
        "schema_fingerprint": "person-v1", "input_digest": hashlib.sha256(raw).hexdigest(),
        "input_length": len(raw), "item_count": sum(len(items) for _, items in chunks),
        "chunk_count": len(chunks), "chunk_algorithm_version": "greedy-canonical-http-batch-v1",
    })["value"]
    print(f"run {run['runId']} opened: {run['itemCount']} items in {run['chunkCount']} chunks "
          f"from {path.name} ({len(raw)} bytes)")

    prefix = VornIngestionPrefixDigest()
    first = None
    for index, (extent, items) in enumerate(chunks):
        prefix.update(extent)
        chunk = encode_ingestion_chunk(index, items, prefix.digest())
        first = first or chunk
        result = client.submit_ingestion_chunk(ROUTE, run["runId"], chunk, run["profileId"])
        receipt, state = result["value"]["receipt"], result["value"]["run"]
        print(f"  chunk {index}: {chunk.item_count} items, digest {chunk.digest[:16]}..., "
              f"{len(receipt['batch']['results'])} results, run {state['status']} "
              f"({state['committedItems']}/{state['itemCount']} committed)")

    replay = client.submit_ingestion_chunk(ROUTE, run["runId"], first, PROFILE)
    print(f"chunk 0 submitted again: replayed={replay['value']['receipt']['replayed']}")
    receipt = client.ingestion_chunk_receipt(ROUTE, run["runId"], 0, PROFILE)["value"]
    print(f"receipt of chunk 0: snapshot {receipt['batch']['snapshot']}")

    final = client.read_ingestion_run(ROUTE, run["runId"])["value"]
    assert final["committedPrefixDigest"] == hashlib.sha256(raw).hexdigest()
    print(f"run {final['status']}: committed prefix digest is the digest of the whole file")
    page = client.list_ingestion_runs(ROUTE, limit=5, access_profile=PROFILE)["value"]
    print(f"{len(page['runs'])} run(s) on the first page, more: {page['hasMore']}")

    try:
        client.cancel_ingestion_run(ROUTE, run["runId"], PROFILE)
    except BaseTabulonClientError as error:
        print(f"cancelling a complete run: {error.kind} {error.code} (status {error.status})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
