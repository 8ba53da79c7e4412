"""Governed attachment slots of the fake engine: uploads (PATCH), removals (DELETE) and
downloads (GET with proposalVersion) on v1/records/{route}/{id}/attachments/{slot}.

`FakeEngine.attachments` is an `AttachmentStore`. The records themselves live in the engine's
record store; a write changes the slot's member of the record's domain data and adds a
revision, and answers like a healthy engine: the written record (with its "snapshot"
extension member) under the slot's collection, a fresh strong ETag, `vary: authorization,
accept`. Downloads answer the exact bytes of that proposal version with `content-disposition:
attachment`, `x-content-type-options: nosniff`, `vary: authorization` and the stored content
type.

    store = engine.attachments
    rid = store.add_record("person", {"name": "Ada"})   # in the collection the contract names
    engine.set_contract(attachments_contract())          # adds the slots "scan" and "signature"
    store.content("person", rid, "photo", 1)             # (bytes, content type) of version 1
    store.requests                                       # every attachment request, in order

A write needs an `idempotency-key` (400 request.invalid without it) and `If-Match` equal to
the record's current ETag (412 precondition.failed otherwise, 428 precondition.required
without it). A key is spent on its first write: the same request again gets the held answer
(with a fresh traceparent), another request under it 409 idempotency.conflict. Misbehaviour rules of the engine apply on top.
"""

from __future__ import annotations

import copy
import datetime
import hashlib
import json
import uuid

try:
    from .fake_engine_contract import PERSON_READABLE, _attachment_policy, records_contract
    from .fake_engine_records import JSON, JSON_LD, RECORD_CONTEXT, profile_link
except ImportError:  # imported by a script that put tests/ on the path
    from support.fake_engine_contract import PERSON_READABLE, _attachment_policy, records_contract
    from support.fake_engine_records import JSON, JSON_LD, RECORD_CONTEXT, profile_link

__all__ = ["AttachmentStore", "attachments_contract", "slot_field", "SCAN_MAXIMUM_BYTES"]

# The largest attachment the engine accepts; the "scan" slot of attachments_contract().
SCAN_MAXIMUM_BYTES = 16777216


def _json_bytes(value) -> bytes:
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def slot_field(slot: str, *, maximum_bytes: int = 5242880,
               content_types=("image/png", "image/jpeg"), routes=("download", "upload", "remove"),
               route: str = "person") -> dict:
    """The contract field of an attachment slot of `route` offering `routes`."""
    policy = _attachment_policy(route, slot)
    policy["maximumBytes"] = maximum_bytes
    policy["contentTypes"] = list(content_types)
    for name in ("download", "upload", "remove"):
        if name not in routes:
            del policy[name]
    return {"id": slot, "apiName": slot, "label": slot.capitalize(),
            "schema": {"type": ["object", "null"], "x-tabulon-fieldKind": "attachment",
                       "x-tabulon-attachment": policy},
            "required": False, "nullable": True, "readOnly": True, "removable": False}


def attachments_contract(*fields: dict) -> dict:
    """The fake engine's contract with further attachment slots on every person operation:
    by default "scan" (download only, up to 16 MiB of PDF or octet-stream) and "signature"
    (every route, PNG, up to 64 bytes)."""
    if not fields:
        fields = (slot_field("scan", maximum_bytes=SCAN_MAXIMUM_BYTES,
                             content_types=("application/pdf", "application/octet-stream"),
                             routes=("download",)),
                  slot_field("signature", maximum_bytes=64, content_types=("image/png",)))
    contract = copy.deepcopy(records_contract())
    names = [f["id"] for f in fields]
    for operation in contract["operations"]:
        if operation["sourceEntity"] == "person":
            operation["fields"].extend(copy.deepcopy(list(fields)))
            if operation["readableFields"] == PERSON_READABLE:
                operation["readableFields"] = PERSON_READABLE + names
    person = next(e for e in contract["entities"] if e["id"] == "person")
    person["readableFields"] = PERSON_READABLE + names
    return contract


class AttachmentStore:
    def __init__(self, engine):
        self._engine = engine
        # (route, record id, slot) -> {proposal version: (bytes, content type)}
        self._contents: dict[tuple[str, str, str], dict[int, tuple[bytes, str]]] = {}
        self.requests = []
        # idempotency key -> (the request it was spent on, the answer's headers and body)
        self._held: dict[str, tuple[tuple, list, bytes]] = {}

    # -- filling and reading ---------------------------------------------------------------

    def add_record(self, route: str, domain_data: dict, record_id: str | None = None) -> str:
        """A record in the collection the fake contract describes (tabulon "records", dataset
        "people", entity `route`)."""
        self._engine.records.collection(route, dataset="people")
        return self._engine.records.add(route, domain_data, record_id)

    def etag(self, route: str, record_id: str) -> str:
        """The record's current strong ETag, as the record store sends it."""
        revisions = self._engine.records.collections[route].records[record_id]
        return f'"vorn-r{len(revisions)}-{record_id[:8]}"'

    def content(self, route: str, record_id: str, slot: str, version: int):
        return self._contents.get((route, record_id, slot), {}).get(version)

    def put_content(self, route: str, record_id: str, slot: str, data: bytes,
                    content_type: str) -> int:
        """Stores a version of the slot without a request (for downloads); its number."""
        with self._engine._lock:
            versions = self._contents.setdefault((route, record_id, slot), {})
            number = max(versions, default=0) + 1
            versions[number] = (data, content_type)
            return number

    # -- answering ------------------------------------------------------------------------

    def answer(self, request, route, query: dict, answer) -> bool:
        """Fills in the healthy answer of an attachment route; False for other routes."""
        if (route is None or len(route) != 6 or route[:2] != ["v1", "records"]
                or route[4] != "attachments"):
            return False
        from .fake_engine import problem  # the engine module imports this one
        self.requests.append(request)
        engine = self._engine
        name, record_id, slot = route[2], route[3], route[5]
        coll = engine.records.collections.get(name)
        if engine.required_token is not None and (
                request.header_values("authorization") != [f"Bearer {engine.required_token}"]):
            problem("authentication.refused")(answer)
        elif coll is None or record_id not in coll.records:
            problem("resource.not_found")(answer)
        elif request.method == "GET":
            self._download(name, record_id, slot, query, answer)
        elif request.method in ("PATCH", "DELETE"):
            self._write(request, coll, record_id, slot, answer)
        else:
            problem("request.method_not_allowed", status=405)(answer)
        return True

    def _download(self, name, record_id, slot, query, answer) -> None:
        from .fake_engine import problem
        version = query.get("proposalVersion", "")
        stored = self.content(name, record_id, slot, int(version)) if version.isdigit() else None
        if stored is None:
            problem("resource.not_found")(answer)
            return
        data, content_type = stored
        answer.set("content-type", content_type)
        answer.set("vary", "authorization")
        answer.set("content-disposition", "attachment")
        answer.set("x-content-type-options", "nosniff")
        answer.body = data

    def _write(self, request, coll, record_id, slot, answer) -> None:
        from .fake_engine import problem
        keys = request.header_values("idempotency-key")
        fingerprint = (request.method, request.path, request.header("content-type"),
                       tuple(request.header_values("if-match")), request.body)
        if len(keys) != 1:
            problem("request.invalid")(answer)
            return
        if keys[0] in self._held:  # a resend: the held answer, or a conflict
            spent_on, headers, body = self._held[keys[0]]
            if spent_on != fingerprint:
                problem("idempotency.conflict")(answer)
                return
            for name, value in headers:
                answer.set(name, value)
            answer.body = body
            return
        tags = request.header_values("if-match")
        if not tags:
            problem("precondition.required")(answer)
            return
        if tags != [self.etag(coll.route, record_id)]:
            problem("precondition.failed")(answer)
            return
        store = self._engine.records
        data = dict(store.record_object(coll, record_id)["domainData"])
        if request.method == "DELETE":
            data[slot] = None
        else:
            body = request.body or b""
            number = self.put_content(coll.route, record_id, slot, body,
                                      request.header("content-type") or "")
            data[slot] = {
                "slotId": slot, "filled": True, "proposalVersion": number,
                "sha256": hashlib.sha256(body).hexdigest(), "byteSize": len(body),
                "erased": False, "contentType": request.header("content-type"),
                "uploadedAt": datetime.datetime.now(datetime.timezone.utc).strftime(
                    "%Y-%m-%dT%H:%M:%SZ"),
                "uploadedBy": "clerk", "verificationStatus": "notRequired"}
        store.add_revision(coll.route, record_id, data)
        ld = request.header("accept") == JSON_LD
        record = store.record_object(coll, record_id)
        record["snapshot"] = f"vorn1_{uuid.uuid4()}"
        document = {"@context": RECORD_CONTEXT} if ld else {}
        document.update({"data": record, "meta": coll.meta()})
        answer.body = _json_bytes(document)
        answer.set("content-type", JSON_LD if ld else JSON)
        answer.set("vary", "authorization, accept")
        answer.set("etag", self.etag(coll.route, record_id))
        answer.set("link", profile_link(self._engine.base_path, coll.entity_type))
        self._held[keys[0]] = (fingerprint, [[n, v] for n, v in answer.headers
                                             if n.lower() != "traceparent"], answer.body)
