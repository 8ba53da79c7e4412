"""Keeps a create before sending it, then recovers and sends it, twice.

Usage: python examples/kept_create.py BASE_URL

A create whose answer is lost may or may not have taken effect. Preparing it first gives
bytes to keep (a file, a database row); any later process recovers them against the binding
it selects then and sends the identical body under the same idempotency key, so the engine
applies it once however often it is sent. The bytes hold the key in clear: keep them as you
would keep the key.
"""
import os
import sys
import tempfile

from tabulon_vorn_client import BaseTabulonClient, VornPreparedCreate


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    client = BaseTabulonClient(argv[1], request_timeout_seconds=5)
    binding = client.tabulon_contract().select_create("records.person.create", "clerk")

    prepared = client.prepare_create(binding, {"name": "Ada", "status": "active"}, "kept-1")
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "create.json")
        with open(path, "wb") as kept:
            kept.write(prepared.to_bytes())
        print("kept", prepared, "in", path)

        # Later, perhaps in another process: read the bytes back and recover them.
        with open(path, "rb") as kept:
            recovered = client.recover_create(binding, VornPreparedCreate.from_bytes(kept.read()))

    first = client.execute_recovered_create(binding, recovered)
    again = client.execute_recovered_create(binding, recovered)
    record = first["value"]["data"]["recordIdentifier"]
    print("created", record, "at", first["location"])
    print("sent again: the same record", again["value"]["data"]["recordIdentifier"] == record)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
