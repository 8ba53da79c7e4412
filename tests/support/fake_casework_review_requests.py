"""The review requests of the fake casework service: submission and recovery, the request's view,
its result, the result feed and cancellation.

Routes (no `tabulon-source-profile`): POST `<base>v1/review-requests` (create or recover, under
`idempotency-key`), GET `<base>v1/review-requests/<id>` (the view), GET
`<base>v1/review-requests/<id>/result`, POST `<base>v1/review-requests/<id>/cancel` (under
`idempotency-key`) and GET `<base>v1/review-results` (the feed, query `cursor` and `limit`).

A create is answered 201 with the acceptance; repeated with the same key and body, 200 with the
same acceptance; the key with another body is 409 idempotency.key-reused. The acceptance's policy
is the kind's (`desk.policies`, a default one for any other kind) and its submission digest
`submission_digest(request)`. A result is 202 while pending, 200 once the request completed,
410 once expired (`desk.expire`) and 404 for a request the caller cannot see; the last three
carry no Content-Type and no body. A cancellation ends a reviewing request with a cancelled
result ("cancelled") or answers the result that ended it ("already-terminal"). The feed lists
the completed results oldest first in pages of `limit` (the desk's `page_size` by default); a
cursor is the eventId of the last entry of the page before.

Misbehaving on request (`desk.misbehave = ...`, until set back to None), for create answers:
    "other-kind"      the policy names another kind
    "other-subject"   the subject's version differs
    "other-digest"    another submission digest
    "nil-request-id"  the nil requestId

Python use (through `FakeCasework`):
    desk = service.review_requests
    desk.complete(request_id, "approved", result={"score": 1.0})   # the result becomes available
    desk.expire(request_id)
    desk.bodies                                                   # the create bodies, as sent
"""

from __future__ import annotations

import hashlib
import json
import uuid
from urllib.parse import parse_qsl

import rfc8785

try:
    from .fake_casework_changes import Refusal
except ImportError:  # run as a script
    from support.fake_casework_changes import Refusal

NOT_TAKEN = "not-taken"  # as the directory routes: no source profile
ID = None
ROUTES = (
    (("v1", "review-requests"), {"POST": "create-review-request"}, NOT_TAKEN),
    (("v1", "review-requests", ID), {"GET": "review-request"}, NOT_TAKEN),
    (("v1", "review-requests", ID, "result"), {"GET": "review-result"}, NOT_TAKEN),
    (("v1", "review-requests", ID, "cancel"), {"POST": "cancel-review-request"}, NOT_TAKEN),
    (("v1", "review-results"), {"GET": "review-results"}, NOT_TAKEN),
)
OPERATIONS = frozenset(op for _, methods, _ in ROUTES for op in methods.values())

POLICY_DIGEST = "sha256:" + "5e" * 32
CREATED_AT = "2026-03-02T09:00:00Z"
COMPLETED_AT = "2026-03-03T10:30:00.250Z"
AVAILABLE_UNTIL = "2026-06-01T00:00:00Z"
NIL = "00000000-0000-0000-0000-000000000000"


def submission_digest(request: dict) -> str:
    """The digest the fake service states for a create request: the SHA-256 of its RFC 8785
    canonical text."""
    return "sha256:" + hashlib.sha256(rfc8785.dumps(request)).hexdigest()


def make_subject(index: int = 0, version: str = "3") -> dict:
    return {"source": "permits", "type": "application", "id": f"APP-{index:04d}",
            "version": version, "digest": "sha256:" + f"{index:02x}" * 32}


def make_review_request(kind: str = "permit.approval", index: int = 0, **members) -> dict:
    request = {"kind": kind, "subject": make_subject(index),
               "requesterReference": f"Permit {index}",
               "context": {"strategy": "submitted", "snapshot": {"amount": 12, "ratio": 1.0}}}
    request.update(members)
    return request


class ReviewRequestDesk:
    def __init__(self, success_respond, page_size: int = 2):
        self._success = success_respond
        self.page_size = page_size
        self.policies: dict[str, dict] = {}  # kind -> {"id", "version", "digest"}
        self.requests: dict[str, dict] = {}  # request id -> view
        self.results: dict[str, dict] = {}   # request id -> result
        self.expired: set[str] = set()
        self.feed: list[dict] = []
        self.bodies: list[bytes] = []
        self._keys: dict[tuple, tuple] = {}  # (operation, caller subject, key) -> (body, answer)
        self.misbehave: str | None = None

    # ---- content -------------------------------------------------------------------------
    def policy(self, kind: str) -> dict:
        return self.policies.get(kind, {"id": kind, "version": "1", "digest": POLICY_DIGEST})

    def complete(self, request_id: str, status: str = "approved", outcome: str | None = None,
                 result=None, completed_at: str = COMPLETED_AT) -> dict:
        """Ends the request with a result (listed in the feed)."""
        view = self.requests[request_id]
        document = {"resultId": str(uuid.uuid4()), "requestId": request_id,
                    "subject": view["subject"], "policy": view["policy"],
                    "submissionDigest": view["submissionDigest"], "status": status,
                    "completedAt": completed_at, "availableUntil": AVAILABLE_UNTIL}
        if outcome is not None:
            document["outcome"] = outcome
        if result is not None:
            document["result"] = result
        view["lifecycle"] = status
        view.pop("activeStage", None)
        view["updatedAt"] = completed_at
        self.results[request_id] = document
        self.feed.append({"eventId": str(uuid.uuid4()), "requestId": request_id,
                          "resultId": document["resultId"], "completedAt": completed_at})
        return document

    def expire(self, request_id: str) -> None:
        self.expired.add(request_id)

    # ---- answers -------------------------------------------------------------------------
    def answer(self, operation: str, request, caller: dict, ids: list[str]) -> dict | None:
        if operation == "review-results":
            return self._feed(dict(parse_qsl(request.query or "")))
        if operation == "create-review-request":
            return self._keyed(operation, request, caller, self._create)
        view = self.requests.get(ids[0])
        if view is None:
            return self._bodiless(404) if operation == "review-result" else None
        if operation == "review-request":
            return self._json(200, view)
        if operation == "review-result":
            if ids[0] in self.expired:
                return self._bodiless(410)
            result = self.results.get(ids[0])
            return self._json(200, result) if result else self._bodiless(202)
        return self._keyed(operation, request, caller, lambda body: self._cancel(view, body))

    def _keyed(self, operation: str, request, caller: dict, apply) -> dict:
        body = request.body
        key = (operation, caller["subject"], request.header("idempotency-key"))
        kept = self._keys.get(key)
        if kept is not None:
            if kept[0] != body:
                raise Refusal("idempotency.key-reused")
            return self._json(200, kept[1])
        status, answer = apply(body)
        self._keys[key] = (body, answer)
        return self._json(status, answer)

    def _create(self, body: bytes) -> tuple[int, dict]:
        self.bodies.append(body)
        document = json.loads(body)
        request_id = str(uuid.uuid4())
        accepted = {"requestId": request_id, "subject": document["subject"],
                    "policy": self.policy(document["kind"]),
                    "submissionDigest": submission_digest(document)}
        self.requests[request_id] = dict(
            accepted, requesterReference=document["requesterReference"], lifecycle="reviewing",
            activeStage="stage-1", createdAt=CREATED_AT, updatedAt=CREATED_AT)
        return 201, self._misbehaving(accepted)

    def _misbehaving(self, accepted: dict) -> dict:
        accepted = json.loads(json.dumps(accepted))
        if self.misbehave == "other-kind":
            accepted["policy"]["id"] = "another.kind"
        elif self.misbehave == "other-subject":
            accepted["subject"]["version"] += "-other"
        elif self.misbehave == "other-digest":
            accepted["submissionDigest"] = "sha256:" + "0" * 64
        elif self.misbehave == "nil-request-id":
            accepted["requestId"] = NIL
        return accepted

    def _cancel(self, view: dict, body: bytes) -> tuple[int, dict]:
        request_id = view["requestId"]
        if request_id in self.results:
            return 200, {"outcome": "already-terminal", "result": self.results[request_id]}
        json.loads(body)  # the reason is the service's to keep
        return 200, {"outcome": "cancelled", "result": self.complete(request_id, "cancelled")}

    def _feed(self, query: dict) -> dict:
        start = 0
        if "cursor" in query:
            start = next((n + 1 for n, e in enumerate(self.feed)
                          if e["eventId"] == query["cursor"]), len(self.feed))
        size = int(query.get("limit", self.page_size))
        page = {"items": self.feed[start:start + size]}
        if start + size < len(self.feed):
            page["nextCursor"] = page["items"][-1]["eventId"]
        return self._json(200, page)

    def _json(self, status: int, document) -> dict:
        return self._success(status, json.dumps(document))

    def _bodiless(self, status: int) -> dict:
        return self._success(status, None)
