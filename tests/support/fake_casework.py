"""A fake casework service on top of the test kit's loopback server.

It answers like a healthy casework service for the work-item reads: the listing
`<base>v1/work-items` (paged by `cursor` and `limit`, with `view`, `sort` and `queue`), the next
item `<base>v1/work-items/next`, one item `<base>v1/work-items/<id>`, its history
(`.../history`, paged) and clocks (`.../clocks`), and the holdings `<base>v1/holdings` (paged).
Every answer carries a fresh canonical `traceparent`. Every request must carry
`Authorization: Bearer <token>` with the configured token (else 401 authentication.refused) and
a `tabulon-source-profile` (else 400 source-profile.required); an unknown item is 404
work-item.not-visible, any other path 404 request.not-found.

Python use:
    with FakeCasework() as service:               # or the fixtures fake_casework / fake_tls_casework
        client = CaseworkClient(service.base_url)
        service.add_items(3)                       # work items with history and clocks
        service.override("v1/holdings", {"status": 503, ...}, times=1)   # a kit respond dict
        service.requests                           # what the client sent (the kit's records)

`problem_respond(code, **headers)` builds the kit respond dict of a registered problem.

Command line (for the demo): `python3 fake_casework.py [--tls]` prints one JSON line
`{"base_url", "ca_path", "port", "token", "item_ids"}` when listening, then serves until SIGTERM
or SIGINT.
"""

from __future__ import annotations

import argparse
import json
import secrets
import signal
import sys
import threading
import uuid
from urllib.parse import parse_qsl

try:
    from . import certs as certs_mod
    from .fake_server import FakeServer
    from .fake_wire import RecordedRequest
except ImportError:  # run as a script: import the kit as the package the tests use
    import os
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    from support import certs as certs_mod
    from support.fake_server import FakeServer
    from support.fake_wire import RecordedRequest

__all__ = ["FakeCasework", "PROBLEM_CATALOGUE", "problem_type_uri", "problem_respond",
           "make_traceparent", "make_work_item", "TOKEN", "PROFILE", "SOURCE_PROFILE"]

IDENTIFIER_HOST = "id.tabulon.example"
TOKEN = "casework-token"
PROFILE = "caseworker"
SOURCE_PROFILE = "permits"

# code: (status, title, detail), the casework service's registered problems.
PROBLEM_CATALOGUE = {
    "absence.cover-cycle": (422, "Absence cover cycle",
        "Choose cover assignments that do not return to an earlier person during a shared period."),
    "absence.invalid-period": (422, "Invalid absence period",
        "Set until later than from."),
    "absence.overlap": (422, "Absence period overlaps",
        "Adjust the period so this person has no overlapping absence."),
    "absence.self-cover": (422, "Absence self-cover not allowed",
        "Choose a different staff member as cover."),
    "authentication.refused": (401, "Authentication refused",
        "The bearer credential is missing, invalid, or expired. Sign in again."),
    "clock.recompute-preview-expired": (410, "Clock recompute preview expired",
        "Create a new recompute preview and review it before applying."),
    "cursor.expired": (410, "Cursor expired",
        "This cursor has expired. Start again without a cursor and deduplicate entries by eventId."),
    "cursor.invalid": (400, "Cursor invalid",
        "The cursor is invalid for this request."),
    "idempotency.expired": (410, "Idempotency window expired",
        "The stored response for this idempotency key has expired. Reconcile the original operation before choosing a new key."),
    "idempotency.key-reused": (409, "Idempotency key reused",
        "This idempotency key was used for a different request."),
    "operation.not-authorized": (403, "Operation not authorized",
        "Your current Duvorozi authority does not allow this operation."),
    "precondition.failed": (412, "Precondition failed",
        "The item or directory changed since you loaded it. Reload and try again."),
    "precondition.required": (428, "Precondition required",
        "This mutation requires the revision that you loaded."),
    "profile.not-authorized": (403, "Profile not authorized",
        "The selected Duvorozi profile does not authorize this request."),
    "profile.not-human": (403, "Human session required",
        "This action is reserved for a human session."),
    "request.body-too-large": (413, "Request body too large",
        "The request body exceeds the one MiB limit."),
    "request.invalid": (400, "Invalid request",
        "The Duvorozi request is invalid."),
    "request.limit-out-of-range": (400, "Page size out of range",
        "The limit query parameter must be from 1 to 100, or from 1 to 1000 on the directory absence list. Omit it for the default page size."),
    "request.method-not-allowed": (405, "Method not allowed",
        "This route does not accept that HTTP method."),
    "request.not-found": (404, "Route not found",
        "The requested Duvorozi route does not exist."),
    "request.reason-unsupported": (422, "Reason not supported",
        "The reason field is not supported for approve or apply on this source. Omit it and try again."),
    "request.source-rejected": (422, "Source rejected request",
        "The source refused the request body. Fix the request before trying again."),
    "request.unprocessable": (422, "Request could not be processed",
        "The request body does not match the Duvorozi contract."),
    "request.unsupported-media-type": (415, "Unsupported media type",
        "Send a JSON request body with Content-Type application/json."),
    "review.initiator-excluded": (403, "Review initiator excluded",
        "You submitted this request, and this review stage excludes the person who submitted it. Another reviewer must take it."),
    "review.initiator-required": (422, "Review initiator required",
        "This review kind excludes the person who submitted the request, so the request must name its initiator."),
    "review.result-expired": (410, "Review result expired",
        "The retained review result is no longer available. Reconcile through the producer's retained source correlation."),
    "review.submission-conflict": (409, "Review submission conflict",
        "The same producer, source subject, version, and policy were already submitted with different canonical content."),
    "review.task-not-held": (409, "Review task not held",
        "Claim the review task before deciding it, and decide only while the claim remains current."),
    "runtime.failure": (500, "Duvorozi runtime failure",
        "Duvorozi could not complete the request."),
    "service.unavailable": (503, "Duvorozi service unavailable",
        "Duvorozi storage is unavailable. Try again after the service recovers."),
    "source-profile.not-applicable": (400, "Source profile not applicable",
        "Omit the Tabulon-Source-Profile header for this request."),
    "source-profile.required": (400, "Source profile required",
        "Send the Tabulon-Source-Profile header to select the source profile for this request."),
    "source.bad-gateway": (502, "Invalid source response",
        "The source returned a response that does not match its registered contract."),
    "source.not-found": (404, "Source not found",
        "The requested source is not registered."),
    "source.record-missing": (404, "Source record missing",
        "The bound source record is no longer at the registered location."),
    "source.reviewer-not-authorized": (403, "Source reviewer not authorized",
        "The source refused the reviewer binding. Check the selected source profile and credential."),
    "source.signature-invalid": (400, "Source signature invalid",
        "The event's signature did not verify."),
    "work-item.already-claimed": (409, "Work item already claimed",
        "Someone else claimed this item a moment ago."),
    "work-item.not-holder": (409, "Work item held by another person",
        "You do not hold this item. Claim it first, or ask a supervisor."),
    "work-item.not-offered": (409, "Work item action not offered",
        "The tabulon did not offer this action to you. Refresh to check again."),
    "work-item.not-visible": (404, "Work item not visible",
        "The tabulon did not show you this request, so Duvorozi cannot show you the item."),
    "work-item.proposal-changed": (409, "Work item proposal changed",
        "The proposal changed since you read it. Your private draft is retained."),
    "work-item.recovery-pending": (409, "Work item recovery pending",
        "We could not confirm the result of your last action. Recover the original attempt; do not decide again."),
    "work-item.source-unavailable": (503, "Work item source unavailable",
        "The tabulon is not answering. We cannot confirm the current item or its actions. Your private draft is retained."),
    "work-item.superseded": (409, "Work item superseded",
        "A revised proposal replaced this item. Open the current one."),
}


def problem_type_uri(code: str) -> str:
    return f"https://{IDENTIFIER_HOST}/problems/tabulon-casework/" + code.replace(".", "/")


def make_traceparent() -> tuple[str, str]:
    trace_id = secrets.token_hex(16)
    return trace_id, f"00-{trace_id}-{secrets.token_hex(8)}-01"


def problem_respond(code: str, trace: tuple[str, str] | None = None,
                    headers: list | None = None) -> dict:
    """The kit respond dict of a registered problem answer (optional companion headers)."""
    trace_id, traceparent = trace or make_traceparent()
    status, title, detail = PROBLEM_CATALOGUE[code]
    document = {"type": problem_type_uri(code), "title": title, "status": status,
                "detail": detail, "code": code, "traceId": trace_id}
    return {"status": status,
            "headers": [["traceparent", traceparent],
                        ["Content-Type", "application/problem+json"]] + (headers or []),
            "body": json.dumps(document)}


def make_work_item(index: int, item_id: str | None = None) -> dict:
    item_id = item_id or str(uuid.UUID(int=0x6BA7B8109DAD11D180B400C04FD43000 + index))
    return {
        "itemId": item_id,
        "subject": {"sourceId": "permits", "kind": "application", "id": f"APP-{index:04d}"},
        "occurrenceKind": "review",
        "stage": "intake",
        "binding": {"sourceRevision": f"rev-{index}", "version": "3", "generation": "1"},
        "bindingReference": f"permits/APP-{index:04d}@rev-{index}",
        "displayReference": f"Permit {index}",
        "state": "open",
        "queueId": "intake",
        "revision": 10 + index,
        "firstObservedAt": "2026-03-01T09:00:00+02:00",
        "updatedAt": "2026-03-02T10:30:00.5Z",
        "actions": [{"operation": "claim", "href": f"/v1/work-items/{item_id}/claim",
                     "ifMatch": f"\"{10 + index}\""}],
    }


def _history(item: dict) -> list:
    return [{"eventId": str(uuid.uuid4()), "itemId": item["itemId"], "itemRevision": n,
             "kind": kind, "occurredAt": f"2026-03-0{n + 1}T08:00:00Z",
             "profileId": PROFILE, **({"actor": {"issuer": "https://login.example",
                                                 "subject": "u-1"}} if n else {})}
            for n, kind in enumerate(("observed", "opened", "claimed"))]


def _clocks(item: dict) -> list:
    return [{"clockOccurrenceId": str(uuid.uuid4()), "subject": item["subject"],
             "clockId": "decision-due", "state": "running", "policyDigest": "sha256:x",
             "calculationGeneration": 1, "recomputeGeneration": 0,
             "startedAt": "2026-03-01T09:00:00Z", "dueAt": "2026-03-15T17:00:00Z",
             "nextEffect": {"kind": "reminder", "id": "r1", "at": "2026-03-14T09:00:00Z"}}]


class _Server(FakeServer):
    def __init__(self, service: "FakeCasework", **kwargs):
        super().__init__(**kwargs)
        self._service = service

    def _choose(self, request: RecordedRequest) -> dict:  # runs under the kit's lock
        return self._service._respond(request)


class FakeCasework:
    def __init__(self, tls: bool = False, certs: certs_mod.CertSet | None = None,
                 token: str = TOKEN, page_size: int = 2):
        self.token = token
        self.page_size = page_size
        self.items: list[dict] = []
        self.history: dict[str, list] = {}
        self.clocks: dict[str, list] = {}
        self.holdings = [{"principal": {"issuer": "https://login.example", "subject": "u-1"},
                          "queueId": "intake", "activeItems": 3, "overdueItems": 1},
                         {"principal": {"issuer": "https://login.example", "subject": "u-2"},
                          "queueId": "appeals", "activeItems": 1, "overdueItems": 0}]
        self.served_queues = ["intake", "appeals"]
        self._overrides: list[list] = []  # [path, respond, times left or None]
        self._server = _Server(self, tls=tls, certs=certs)

    # ---- lifecycle -----------------------------------------------------------------------
    def start(self) -> "FakeCasework":
        self._server.start()
        return self

    def stop(self) -> None:
        self._server.stop()

    def __enter__(self) -> "FakeCasework":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()

    @property
    def base_url(self) -> str:
        return self._server.base_url + "/"

    @property
    def ca_pem(self):
        return self._server.ca_pem

    @property
    def ca_path(self):
        return self._server.ca_path

    @property
    def requests(self) -> list[RecordedRequest]:
        return self._server.requests

    def clear_requests(self) -> None:
        self._server.clear_requests()

    # ---- content -------------------------------------------------------------------------
    def add_items(self, count: int) -> list[str]:
        added = []
        for _ in range(count):
            item = make_work_item(len(self.items))
            self.add_item(item)
            added.append(item["itemId"])
        return added

    def add_item(self, item: dict) -> None:
        self.items.append(item)
        self.history[item["itemId"]] = _history(item)
        self.clocks[item["itemId"]] = _clocks(item)

    def override(self, path: str | None, respond: dict, times: int | None = None) -> None:
        """Answer `path` (relative to the base, no query; None: every request) with the kit
        respond dict, `times` times (None: always). The first fitting override wins."""
        self._overrides.append([path, respond, times])

    def reset(self) -> None:
        self._overrides.clear()

    # ---- answers -------------------------------------------------------------------------
    def _respond(self, request: RecordedRequest) -> dict:
        path = request.path[1:] if request.path.startswith("/") else request.path
        for rule in self._overrides:
            if (rule[0] is None or rule[0] == path) and (rule[2] is None or rule[2] > 0):
                if rule[2] is not None:
                    rule[2] -= 1
                return rule[1]
        if request.header("authorization") != f"Bearer {self.token}":
            return problem_respond("authentication.refused")
        if request.header("tabulon-source-profile") is None:
            return problem_respond("source-profile.required")
        query = dict(parse_qsl(request.query or ""))
        parts = path.split("/")
        if request.method != "GET":
            return problem_respond("request.method-not-allowed")
        if parts == ["v1", "work-items"]:
            items = [i for i in self.items if "queue" not in query or i["queueId"] == query["queue"]]
            return self._page(items, query, {"servedQueues": self.served_queues})
        if parts == ["v1", "work-items", "next"]:
            items = [i for i in self.items if "queue" not in query or i["queueId"] == query["queue"]]
            return self._json({"items": items[:1], "status": "complete",
                               "servedQueues": self.served_queues})
        if parts == ["v1", "holdings"]:
            return self._page(self.holdings, query, {})
        if len(parts) in (3, 4) and parts[:2] == ["v1", "work-items"]:
            item = next((i for i in self.items if i["itemId"] == parts[2]), None)
            if item is None:
                return problem_respond("work-item.not-visible")
            if len(parts) == 3:
                return self._json(item)
            if parts[3] == "history":
                return self._page(self.history[item["itemId"]], query, {})
            if parts[3] == "clocks":
                return self._json(self.clocks[item["itemId"]])
        return problem_respond("request.not-found")

    def _page(self, items: list, query: dict, extra: dict) -> dict:
        start = int(query.get("cursor", "c0")[1:] or 0)
        size = int(query.get("limit", self.page_size))
        page = {"items": items[start:start + size], "status": "complete", **extra}
        if start + size < len(items):
            page["nextCursor"] = f"c{start + size}"
        return self._json(page)

    @staticmethod
    def _json(document) -> dict:
        _, traceparent = make_traceparent()
        return {"status": 200,
                "headers": [["traceparent", traceparent], ["Content-Type", "application/json"]],
                "body": json.dumps(document)}


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tls", action="store_true")
    parser.add_argument("--items", type=int, default=5)
    args = parser.parse_args(argv)
    certs = None
    if args.tls:
        import tempfile
        certs = certs_mod.make_cert_set(tempfile.mkdtemp(prefix="fake-casework-"))
    service = FakeCasework(tls=args.tls, certs=certs).start()
    ids = service.add_items(args.items)
    print(json.dumps({"base_url": service.base_url, "ca_path": str(service.ca_path or ""),
                      "port": service._server.port, "token": service.token, "item_ids": ids}),
          flush=True)
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    done.wait()
    service.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
