"""Batches of the fake engine: POST v1/records/{route}:batch, answered as a correct engine.

`FakeEngine.batches` is a `BatchDesk` working on the engine's record store
(`FakeEngine.records`): creates add records at revision 1, patches add a revision. A batch is
applied whole or not at all:

- the request needs `idempotency-key`, `content-type: application/json` and a JSON body
  {"items": [...], "changeContext": {...}} (the change context is optional) with 1 to
  `maximum_items` items, each {"operation": "create", "data": {...}} or {"operation": "patch",
  "recordId", "ifMatch", "patch": [...]}; anything else is 400 request.invalid;
- a patch needs its record (404 resource.not_found) at the revision its "ifMatch" names
  (412 precondition.failed); "add"/"replace" set a field, "remove" sets it to null, "test"
  compares (409 mutation.conflict when it differs);
- a repeated key with the identical body gets the first answer again (same snapshot, same
  results, no second write); another body under a used key is 409 idempotency.conflict.

The answer: {"snapshot": "vorn1_<uuid>", "results": [{"operation", "id", "revision", "etag",
"data"}]}, content-type application/json, cache-control no-store, vary "authorization, accept",
no ETag, Link or Location. `received` holds each batch body as parsed, in order of arrival (a
replayed one included); `applied` counts the batches that wrote.
"""

from __future__ import annotations

import json
import uuid

__all__ = ["BatchDesk", "record_etag"]

JSON = "application/json"


def record_etag(record_id: str, revision: int) -> str:
    """The strong entity tag the fake engine gives a record revision."""
    return f'"vorn-r{revision}-{record_id[:8]}"'


def _json_bytes(value) -> bytes:
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


class _Refusal(Exception):
    def __init__(self, code: str):
        super().__init__(code)
        self.code = code


class BatchDesk:
    def __init__(self, engine, maximum_items: int = 100):
        self._engine = engine
        self.maximum_items = maximum_items
        self.received: list[dict] = []
        self.applied = 0
        self._held: dict[tuple[str, str], tuple[bytes, int, bytes]] = {}

    def answer(self, request, route, answer) -> bool:
        """Fills in the healthy answer of a batch route; False for other routes."""
        if (route is None or len(route) != 3 or route[:2] != ["v1", "records"]
                or not route[2].endswith(":batch")):
            return False
        from .fake_engine import problem  # the engine module imports this one
        engine = self._engine
        if engine.required_token is not None and (
                request.header_values("authorization") != [f"Bearer {engine.required_token}"]):
            problem("authentication.refused")(answer)
            return True
        if request.method != "POST":
            problem("request.method_not_allowed", status=405)(answer)
            answer.add("allow", "POST")
            return True
        collection = route[2][:-len(":batch")]
        key = request.header("idempotency-key")
        if request.header("content-type") != JSON:
            problem("unsupported.media_type")(answer)
            return True
        if not key:
            problem("request.invalid")(answer)
            return True
        try:
            document = json.loads(request.body)
        except ValueError:
            problem("request.invalid")(answer)
            return True
        self.received.append(document)
        held = self._held.get((collection, key))
        if held is not None:
            body, status, first = held
            if body != request.body:
                problem("idempotency.conflict")(answer)
            else:
                answer.status, answer.body = status, first
                answer.set("vary", "authorization, accept")
            return True
        try:
            results = self._apply(collection, document)
        except _Refusal as refusal:
            problem(refusal.code)(answer)
            return True
        answer.body = _json_bytes({"snapshot": f"vorn1_{uuid.uuid4()}", "results": results})
        answer.set("vary", "authorization, accept")
        self._held[(collection, key)] = (request.body, answer.status, answer.body)
        return True

    # -- applying -------------------------------------------------------------------------------

    def _apply(self, route: str, document) -> list[dict]:
        items = document.get("items") if isinstance(document, dict) else None
        if (not isinstance(items, list) or not 1 <= len(items) <= self.maximum_items
                or set(document) - {"items", "changeContext"}):
            raise _Refusal("request.invalid")
        store = self._engine.records
        coll = store.collection(route)
        with self._engine._lock:
            # Work on copies: nothing is written unless every item passes.
            pending: dict[str, list[dict]] = {}
            results = []
            for item in items:
                if not isinstance(item, dict):
                    raise _Refusal("request.invalid")
                if item.get("operation") == "create" and set(item) == {"operation", "data"}:
                    if not isinstance(item["data"], dict):
                        raise _Refusal("request.invalid")
                    rid = str(uuid.uuid4())
                    revisions = pending[rid] = [{"domainData": dict(item["data"]),
                                                 "extensions": {}}]
                elif item.get("operation") == "patch" and set(item) == {
                        "operation", "recordId", "ifMatch", "patch"}:
                    rid = item["recordId"]
                    revisions = pending.get(rid) or coll.records.get(rid)
                    if revisions is None:
                        raise _Refusal("resource.not_found")
                    if item["ifMatch"] != record_etag(rid, len(revisions)):
                        raise _Refusal("precondition.failed")
                    data = self._patched(revisions[-1]["domainData"], item["patch"])
                    revisions = pending[rid] = [*revisions, {"domainData": data,
                                                             "extensions": {}}]
                else:
                    raise _Refusal("request.invalid")
                results.append({"operation": item["operation"], "id": rid,
                                "revision": len(revisions),
                                "etag": record_etag(rid, len(revisions)),
                                "data": revisions[-1]["domainData"]})
            coll.records.update(pending)
            self.applied += 1
            return results

    @staticmethod
    def _patched(data: dict, operations) -> dict:
        if not isinstance(operations, list) or not operations:
            raise _Refusal("request.invalid")
        data = dict(data)
        for op in operations:
            path = op.get("path", "") if isinstance(op, dict) else ""
            if not path.startswith("/data/"):
                raise _Refusal("request.invalid")
            field = path[len("/data/"):].replace("~1", "/").replace("~0", "~")
            kind = op.get("op")
            if kind in ("add", "replace") and set(op) == {"op", "path", "value"}:
                data[field] = op["value"]
            elif kind == "remove" and set(op) == {"op", "path"}:
                data[field] = None
            elif kind == "test" and set(op) == {"op", "path", "value"}:
                if data.get(field) != op["value"]:
                    raise _Refusal("mutation.conflict")
            else:
                raise _Refusal("request.invalid")
        return data
