"""Record writes of the fake engine: creates, patches and tombstones kept in the record store.

`FakeEngine.writes` is a `RecordWrites` over `FakeEngine.records`; it answers like a correct
engine, so a record created through the client reads back through `get_record`:

- POST v1/records/{route} with {"data": {...}} (Content-Type application/json): a new record
  at revision 1, answered 201 with its Location, ETag, profile Link and the record carrying a
  "snapshot" reference.
- PATCH v1/records/{route}/{id} with a JSON Patch (Content-Type application/json-patch+json,
  paths "/data/<field>"; "remove" sets the field to null, "test" compares) and DELETE
  v1/records/{route}/{id}: a new revision, answered 200 with the written record. Both need
  If-Match with the record's current entity tag (428 precondition.required without it, 412
  precondition.failed on another one); a tombstoned record refuses further writes (409
  mutation.conflict).
- Every write needs an `idempotency-key` (400 request.invalid without one). A repeated key with
  the same request gets the first outcome again, whatever it was (the write is not repeated);
  another request under a used key is 409 idempotency.conflict.

Collections are created on the first create, with the records contract's dataset ("people").
`applied` counts the writes that changed the store (replays do not). The batch fake shares the
store and these helpers: `record_document`, `entity_tag`, `snapshot_reference`, `apply_patch`.
"""

from __future__ import annotations

import json
import uuid

__all__ = ["RecordWrites", "snapshot_reference", "apply_patch", "PatchRefused"]

JSON = "application/json"
JSON_LD = "application/ld+json"
JSON_PATCH = "application/json-patch+json"
DATASET = "people"


def _json_bytes(value) -> bytes:
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def snapshot_reference() -> str:
    return "vorn1_" + str(uuid.uuid4())


class PatchRefused(Exception):
    """A JSON Patch that cannot be applied: the problem code to answer with."""

    def __init__(self, code: str):
        super().__init__(code)
        self.code = code


def apply_patch(data: dict, operations) -> dict:
    """The record data after the operations (a new dict); PatchRefused("request.invalid") for
    a malformed patch, PatchRefused("mutation.conflict") for a failed "test"."""
    if not isinstance(operations, list) or not operations:
        raise PatchRefused("request.invalid")
    result = dict(data)
    for operation in operations:
        if not isinstance(operation, dict) or not isinstance(operation.get("path"), str):
            raise PatchRefused("request.invalid")
        op, path = operation.get("op"), operation["path"]
        if not path.startswith("/data/") or "/" in path[6:]:
            raise PatchRefused("request.invalid")
        field = path[6:].replace("~1", "/").replace("~0", "~")
        if op in ("add", "replace"):
            if "value" not in operation:
                raise PatchRefused("request.invalid")
            result[field] = operation["value"]
        elif op == "remove":
            result[field] = None
        elif op == "test":
            if result.get(field) != operation.get("value"):
                raise PatchRefused("mutation.conflict")
        else:
            raise PatchRefused("request.invalid")
    return result


class RecordWrites:
    def __init__(self, engine):
        self._engine = engine
        self.store = engine.records
        self._outcomes: dict[str, tuple[tuple, dict]] = {}  # key -> (request, answer parts)
        self.tombstoned: set[str] = set()
        self.applied = 0

    # -- shared with the batch fake -----------------------------------------------------------

    def entity_tag(self, coll, record_id: str) -> str:
        return self.store.entity_tag(coll, record_id)

    def record_document(self, coll, record_id: str, ld: bool) -> dict:
        """The written record as a write answer carries it: the record with a snapshot."""
        record = self.store.record_object(coll, record_id)
        record["snapshot"] = snapshot_reference()
        document = {"@context": self.store_context()} if ld else {}
        document["data"] = record
        document["meta"] = coll.meta()
        return document

    def store_context(self) -> str:
        from .fake_engine_records import RECORD_CONTEXT
        return RECORD_CONTEXT

    # -- answering ----------------------------------------------------------------------------

    def answer(self, request, route, query: dict, answer) -> bool:
        """Fills in the answer of a record write; False for any other request."""
        if route is None or len(route) not in (3, 4) or route[:2] != ["v1", "records"]:
            return False
        if ":" in route[2] or (request.method, len(route)) not in (
                ("POST", 3), ("PATCH", 4), ("DELETE", 4)):
            return False
        from .fake_engine import problem
        from .fake_engine_records import refuses_credential
        engine = self._engine
        if refuses_credential(engine, request, answer):
            return True
        key = request.header("idempotency-key")
        if not key:
            problem("request.invalid")(answer)
            return True
        fingerprint = (request.method, request.path, tuple(sorted(query.items())),
                       request.header("content-type"), request.header("if-match"), request.body)
        with engine._lock:
            held = self._outcomes.get(key)
            if held is not None:
                if held[0] != fingerprint:
                    problem("idempotency.conflict")(answer)
                else:
                    self._replay(held[1], answer)
                return True
            self._write(request, route, answer)
            self._outcomes[key] = (fingerprint, {
                "status": answer.status, "body": answer.body,
                "headers": [list(h) for h in answer.headers
                            if h[0].lower() != "traceparent"]})
        return True

    @staticmethod
    def _replay(held: dict, answer) -> None:
        answer.status = held["status"]
        answer.body = held["body"]
        for name, value in held["headers"]:
            answer.set(name, value)

    def _write(self, request, route, answer) -> None:
        from .fake_engine import problem
        ld = request.header("accept") == JSON_LD
        coll = self.store.collections.get(route[2])
        if request.method == "POST":
            if request.header("content-type") != JSON:
                problem("unsupported.media_type")(answer)
                return
            try:
                body = json.loads(request.body)
            except ValueError:
                body = None
            if not isinstance(body, dict) or list(body) != ["data"] or not isinstance(
                    body["data"], dict):
                problem("request.invalid")(answer)
                return
            coll = coll or self.store.collection(route[2], dataset=DATASET)
            record_id = self.store.add(route[2], body["data"])
            self.applied += 1
            self._written(coll, record_id, ld, answer)
            answer.status = 201
            answer.set("location", f"{self._engine.base_path.rstrip('/')}/v1/records/"
                                   f"{route[2]}/{record_id}")
            return
        record_id = route[3]
        if coll is None or record_id not in coll.records:
            problem("resource.not_found")(answer)
            return
        tag = request.header("if-match")
        if tag is None:
            problem("precondition.required")(answer)
            return
        if tag != self.entity_tag(coll, record_id):
            problem("precondition.failed")(answer)
            return
        if record_id in self.tombstoned:
            problem("mutation.conflict")(answer)
            return
        data = self.store.record_object(coll, record_id)["domainData"]
        if request.method == "PATCH":
            if request.header("content-type") != JSON_PATCH:
                problem("unsupported.media_type")(answer)
                return
            try:
                data = apply_patch(data, json.loads(request.body))
            except (ValueError, PatchRefused) as refused:
                problem(getattr(refused, "code", "request.invalid"))(answer)
                return
        else:
            self.tombstoned.add(record_id)
        self.store.add_revision(route[2], record_id, data)
        self.applied += 1
        self._written(coll, record_id, ld, answer)

    def _written(self, coll, record_id: str, ld: bool, answer) -> None:
        from .fake_engine_records import profile_link
        answer.body = _json_bytes(self.record_document(coll, record_id, ld))
        answer.set("content-type", JSON_LD if ld else JSON)
        answer.set("vary", "authorization, accept")
        answer.set("etag", self.entity_tag(coll, record_id))
        answer.set("link", profile_link(self._engine.base_path, coll.entity_type))
