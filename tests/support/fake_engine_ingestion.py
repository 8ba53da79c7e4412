"""Ingestion runs of the fake engine, kept like a correct engine keeps them.

`FakeEngine.ingestion` is an `IngestionStore`. Routes (relative to the base path), each under
`v1/records/{route}/ingestion-runs`:
- POST (accessProfile = the body's profileId): opens a run, 201 {"run"}.
- GET: a page of the route's runs in creation order (`limit`, default 50; `after`, a run id;
  `status`; `inputDigest`; `accessProfile`: only runs of that profile), 200
  {"runs", "hasMore", "nextAfter"}.
- GET {run}: 200 {"run"}. POST {run}/cancel: an open run becomes cancelled, else
  ingestion.run_not_open.
- POST {run}/chunks: the chunk body {"chunkIndex", "items", "digest", "prefixDigest"}. A chunk
  already committed under the same digest is answered with its retained receipt (replayed
  true); otherwise the run must be open (ingestion.run_blocked, ingestion.run_not_open), the
  index must be the next one and the digest must be the SHA-256 of the RFC 8785 text of
  {"items": items} (else ingestion.chunk_mismatch). Committed create items become records of the
  record store. 200 {"run", "receipt"}.
- GET {run}/chunks/{index}/receipt: 200 {"receipt"}; an erased one is ingestion.receipt_erased.
A run's profile must be the request's accessProfile (ingestion.profile_mismatch).

Test hooks: `runs` (id -> run document), `erase_receipt(run_id, index)`, `block(run_id,
reason)`, `submissions` (the chunk bodies received, in order). The engine's misbehaviour rules
apply on top (`misbehave(path, json_edit(...))`).
"""

from __future__ import annotations

import hashlib
import json
import uuid
from datetime import datetime, timezone

import rfc8785

__all__ = ["IngestionStore", "CHUNK_ALGORITHM", "EMPTY_DIGEST", "chunk_digest"]

CHUNK_ALGORITHM = "greedy-canonical-http-batch-v1"
EMPTY_DIGEST = hashlib.sha256(b"").hexdigest()
MAXIMUM_ITEMS = 100
MAXIMUM_BYTES = 2098176
_RUN_MEMBERS = ("operation", "profileId", "packageRevision", "schemaFingerprint", "inputDigest",
                "inputLength", "itemCount", "chunkCount", "chunkAlgorithmVersion")


def chunk_digest(items) -> str:
    """The chunk digest a correct engine computes: SHA-256 of RFC 8785 {"items": items}."""
    return hashlib.sha256(rfc8785.dumps({"items": items})).hexdigest()


def _now() -> str:
    return datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%fZ")


def _json_bytes(value) -> bytes:
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def _is_count(value, minimum: int) -> bool:
    return type(value) is int and minimum <= value < 2 ** 64


class IngestionStore:
    def __init__(self, engine):
        self._engine = engine
        self.runs: dict[str, dict] = {}           # run id -> run document
        self._routes: dict[str, str] = {}         # run id -> entity route
        self._receipts: dict[str, dict[int, dict]] = {}
        self._erased: set[tuple[str, int]] = set()
        self.submissions: list[bytes] = []

    # -- test hooks ---------------------------------------------------------------------------

    def erase_receipt(self, run_id: str, index: int) -> None:
        with self._engine._lock:
            self._erased.add((run_id, index))

    def block(self, run_id: str, reason: str = "importAuthorityClosed") -> None:
        with self._engine._lock:
            run = self.runs[run_id]
            run.update(status="blocked", blockedReason=reason, complete=False, updatedAt=_now())

    # -- answering ----------------------------------------------------------------------------

    def answer(self, request, route, query: dict, answer) -> bool:
        """Fills in the answer of an ingestion route; False for other routes."""
        if route is None or len(route) < 4 or route[:2] != ["v1", "records"] or (
                route[3] != "ingestion-runs"):
            return False
        from .fake_engine import problem  # the engine module imports this one
        engine = self._engine
        if engine.required_token is not None and (
                request.header_values("authorization") != [f"Bearer {engine.required_token}"]):
            problem("authentication.refused")(answer)
            return True
        entity, rest, method = route[2], route[4:], request.method
        profile = query.get("accessProfile")
        if method == "POST":
            answer.set("vary", "authorization, accept")
        if not rest and method == "POST":
            self._create(request, entity, profile, answer)
        elif not rest and method == "GET":
            self._list(entity, query, answer)
        elif rest and (rest[0] not in self.runs or self._routes[rest[0]] != entity):
            problem("resource.not_found")(answer)
        elif profile is not None and profile != self.runs[rest[0]]["profileId"]:
            problem("ingestion.profile_mismatch")(answer)
        elif len(rest) == 1 and method == "GET":
            answer.body = _json_bytes({"run": self.runs[rest[0]]})
        elif rest[1:] == ["cancel"] and method == "POST":
            self._cancel(rest[0], answer)
        elif rest[1:] == ["chunks"] and method == "POST":
            self._submit(request, entity, rest[0], answer)
        elif len(rest) == 4 and rest[1] == "chunks" and rest[3] == "receipt" and method == "GET":
            self._receipt(rest[0], rest[2], answer)
        else:
            problem("resource.not_found")(answer)
        return True

    def _create(self, request, entity, profile, answer) -> None:
        from .fake_engine import problem
        try:
            body = json.loads(request.body)
        except ValueError:
            body = None
        if not isinstance(body, dict) or list(body) != list(_RUN_MEMBERS) or not all(
                _is_count(body[n], 1 if n != "inputLength" else 0)
                for n in ("inputLength", "itemCount", "chunkCount")):
            problem("request.invalid")(answer)
            return
        if body["profileId"] != profile:
            problem("ingestion.profile_mismatch")(answer)
            return
        now = _now()
        run = {"runId": str(uuid.uuid4()), "status": "open", "blockedReason": None,
               "entityId": entity, **body, "maximumItems": MAXIMUM_ITEMS,
               "maximumBytes": MAXIMUM_BYTES, "nextChunkIndex": 0, "committedItems": 0,
               "committedPrefixDigest": EMPTY_DIGEST, "lastAttempt": None, "createdAt": now,
               "updatedAt": now, "complete": False}
        self.runs[run["runId"]] = run
        self._routes[run["runId"]] = entity
        self._receipts[run["runId"]] = {}
        answer.status = 201
        answer.body = _json_bytes({"run": run})

    def _list(self, entity, query, answer) -> None:
        from .fake_engine import problem
        runs = [r for r in self.runs.values() if self._routes[r["runId"]] == entity]
        for member, name in (("accessProfile", "profileId"), ("status", "status"),
                             ("inputDigest", "inputDigest")):
            if member in query:
                runs = [r for r in runs if r[name] == query[member]]
        if "after" in query:
            ids = [r["runId"] for r in runs]
            if query["after"] not in ids:
                problem("query.cursor_invalid")(answer)
                return
            runs = runs[ids.index(query["after"]) + 1:]
        limit = int(query.get("limit", "50"))
        page, more = runs[:limit], len(runs) > limit
        answer.body = _json_bytes({"runs": page, "hasMore": more,
                                   "nextAfter": page[-1]["runId"] if more else None})

    def _cancel(self, run_id, answer) -> None:
        from .fake_engine import problem
        run = self.runs[run_id]
        if run["status"] != "open":
            problem("ingestion.run_not_open")(answer)
            return
        run.update(status="cancelled", updatedAt=_now())
        answer.body = _json_bytes({"run": run})

    def _attempt(self, run, outcome, index) -> None:
        run["lastAttempt"] = {"outcome": outcome, "chunkIndex": index}
        run["updatedAt"] = _now()

    def _submit(self, request, entity, run_id, answer) -> None:
        from .fake_engine import problem
        self.submissions.append(request.body)
        run, receipts = self.runs[run_id], self._receipts[run_id]
        try:
            body = json.loads(request.body)
            index, items, digest = body["chunkIndex"], body["items"], body["digest"]
            prefix = body["prefixDigest"]
            computed = chunk_digest(items)
        except (ValueError, KeyError, TypeError, rfc8785.CanonicalizationError):
            problem("request.invalid")(answer)
            return
        if list(body) != ["chunkIndex", "items", "digest", "prefixDigest"]:
            problem("request.invalid")(answer)
            return
        retained = receipts.get(index)
        if retained is not None and retained["digest"] == digest:
            if (run_id, index) in self._erased:
                problem("ingestion.receipt_erased")(answer)
                return
            self._attempt(run, "replayed", index)
            answer.body = _json_bytes({"run": run, "receipt": {**retained, "replayed": True}})
            return
        if run["status"] == "blocked":
            problem("ingestion.run_blocked")(answer)
            return
        if run["status"] != "open":
            self._attempt(run, "runNotOpen", index if isinstance(index, int) else None)
            problem("ingestion.run_not_open")(answer)
            return
        if index != run["nextChunkIndex"] or digest != computed or not 1 <= len(items) <= 100:
            self._attempt(run, "chunkMismatch", index if isinstance(index, int) else None)
            problem("ingestion.chunk_mismatch")(answer)
            return
        results = []
        for item in items:
            if item["operation"] == "create":
                record_id = self._engine.records.add(entity, item["data"])
                results.append({"operation": "create", "id": record_id, "revision": 1,
                                "etag": f'"vorn-r1-{record_id[:8]}"', "data": item["data"]})
            else:
                results.append({"operation": "patch", "id": item["recordId"], "revision": 2,
                                "etag": f'"vorn-r2-{item["recordId"][:8]}"', "data": {}})
        receipt = {"chunkIndex": index, "digest": digest, "replayed": False, "erased": False,
                   "batch": {"snapshot": f"vorn1_{uuid.uuid4()}", "results": results}}
        receipts[index] = receipt
        run["nextChunkIndex"] += 1
        run["committedItems"] = min(run["committedItems"] + len(items), run["itemCount"])
        run["committedPrefixDigest"] = prefix
        self._attempt(run, "committed", index)
        if run["nextChunkIndex"] == run["chunkCount"]:
            run.update(status="complete", complete=True)
        answer.body = _json_bytes({"run": run, "receipt": receipt})

    def _receipt(self, run_id, index_text, answer) -> None:
        from .fake_engine import problem
        index = int(index_text) if index_text.isdigit() else -1
        receipt = self._receipts[run_id].get(index)
        if receipt is None:
            problem("resource.not_found")(answer)
        elif (run_id, index) in self._erased:
            problem("ingestion.receipt_erased")(answer)
        else:
            answer.body = _json_bytes({"receipt": receipt})
