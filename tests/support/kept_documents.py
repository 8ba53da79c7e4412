"""Helpers shared by the tests of the kept (prepared) documents: documents written and edited,
the size bound of from_bytes, and the sweep of every prefix and every changed byte of a valid
document."""

import json

from support.client_errors import expect_invalid

BOUND = 16_777_216


def encoded(members, **dumps):
    """`members` as compact JSON bytes."""
    return json.dumps(members, separators=(",", ":"), **dumps).encode()


def tampered(blob, change):
    """The document changed in place by `change`, or replaced by the list it returns (any other
    return value, such as the value of a member popped, leaves the changed document)."""
    members = json.loads(blob)
    replaced = change(members)
    return encoded(replaced if isinstance(replaced, list) else members)


def check_document_bound(from_bytes, blob, message):
    """A document padded to the bound is read and kept byte for byte; one byte more, or a
    sequence reporting a greater length, is refused before any item is read."""
    padded = blob + b" " * (BOUND - len(blob))
    assert from_bytes(padded).to_bytes() == padded
    expect_invalid(lambda: from_bytes(padded + b" "), message)

    class Huge:
        def __len__(self):
            return BOUND + 1

        def __getitem__(self, index):
            raise AssertionError("an item was read")

    expect_invalid(lambda: from_bytes(Huge()), message)


def sweep_prefixes_and_changed_bytes(blob, recovers, editable):
    """Every proper prefix of `blob` is refused by `recovers` (bytes -> bool), and so is every
    one-byte change (case flipped, or a space turned into another byte) outside the spans of
    the texts in `editable`: a change inside them may make another valid document, which the
    caller could have prepared directly."""
    for end in range(len(blob)):
        assert not recovers(blob[:end]), end
    spans = set()
    for text in editable:
        start = blob.index(text)
        spans.update(range(start, start + len(text)))
    for at in range(len(blob)):
        changed = bytearray(blob)
        changed[at] ^= 0x20 if changed[at] != 0x20 else 0x01
        if recovers(bytes(changed)):
            assert at in spans, (at, bytes(changed))
