"""A fake casework service on top of the test kit's loopback server.

It answers like a healthy casework service. Reads: the listing `<base>v1/work-items` (paged by
`cursor` and `limit`, with `view`, `sort` and `queue`), the next item `<base>v1/work-items/next`,
one item `<base>v1/work-items/<id>`, its history (`.../history`, paged) and clocks
(`.../clocks`), the holdings `<base>v1/holdings` (paged), and the service description and the
directory with its targets (`fake_casework_directory.py`, `service.directory_desk`), and the
review-task reads (`fake_casework_review_tasks.py`, `service.review_desk`). Changes:
the directory's bootstrap and team updates and the absences (`fake_casework_absences.py`,
`service.absence_desk`); holiday-set revisions, clock recomputes and caseload moves
(`fake_casework_holidays.py`, `service.holiday_desk`);
drafts, offered claims, releases and decisions, decision recovery, assignment and delegation,
under idempotency keys and revision preconditions (`fake_casework_changes.py`,
`service.changes`). Task grants: templates, approvals, listings and revocations per work item
and review task, a grant's status and task assertions (`fake_casework_grants.py`,
`service.grants`). Review requests: history, notes, clocks and accountability records
(`fake_casework_review_history.py`, `service.review_records`). Review task contexts
(`fake_casework_review_context.py`, `service.review_contexts`). Review-task claims, releases,
assignment, delegation, drafts and decisions (`fake_casework_review_task_changes.py`,
`service.review_changes`).

Every answer carries a fresh canonical `traceparent`. Every request must carry
`Authorization: Bearer <token>` with a known token (else 401 authentication.refused); each token
is one caller (`service.callers`: token -> principal). A path outside the routes is 404
request.not-found, a method the route does not take 405 request.method-not-allowed. The routes
follow the per-operation source-profile rule: assign and delegate take `tabulon-source-profile`
optionally, the description and directory routes refuse it (400
source-profile.not-applicable), every other route requires it (else 400
source-profile.required). An unknown item is 404 work-item.not-visible. Items are answered with
the actions offered to the caller.

Python use:
    with FakeCasework() as service:               # or the fixtures fake_casework / fake_tls_casework
        client = CaseworkClient(service.base_url)
        service.add_items(3)                       # work items with history and clocks
        other = service.add_caller("token-2", "u-2")   # a second caller (its principal)
        service.override("v1/holdings", {"status": 503, ...}, times=1)   # a kit respond dict
        service.changes.stall_after_applying(operation="decide")        # see the changes module
        service.requests                           # what the client sent (the kit's records)

`problem_respond(code, **headers)` builds the kit respond dict of a registered problem,
`unregistered_problem_respond(code, status)` that of a problem under a code outside the catalogue.

Command line (for the demo): `python3 fake_casework.py [--tls]` prints one JSON line
`{"base_url", "ca_path", "port", "token", "item_ids"}` when listening, then serves until SIGTERM
or SIGINT, and removes its key and certificate files.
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
    from .fake_casework_changes import ChangeDesk, Refusal
    from . import fake_casework_directory as directory_mod
    from .fake_casework_grants import GRANT_OPERATIONS, GRANT_ROUTES, GrantDesk
    from . import fake_casework_absences as absences_mod
    from . import fake_casework_holidays as holidays_mod
    from . import fake_casework_review_tasks as review_mod
    from . import fake_casework_review_requests as review_requests_mod
    from . import fake_casework_review_history as review_records_mod
    from .fake_casework_review_context import CONTEXT_OPERATIONS, CONTEXT_ROUTES, ContextDesk
    from . import fake_casework_review_task_changes as review_changes_mod
    from .fake_server import FakeServer
    from .fake_wire import RecordedRequest
except ImportError:  # run as a script: import the kit as the package the tests use
    import os
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    from support import certs as certs_mod
    from support.fake_casework_changes import ChangeDesk, Refusal
    from support import fake_casework_directory as directory_mod
    from support.fake_casework_grants import GRANT_OPERATIONS, GRANT_ROUTES, GrantDesk
    from support import fake_casework_absences as absences_mod
    from support import fake_casework_holidays as holidays_mod
    from support import fake_casework_review_tasks as review_mod
    from support import fake_casework_review_requests as review_requests_mod
    from support import fake_casework_review_history as review_records_mod
    from support.fake_casework_review_context import (CONTEXT_OPERATIONS, CONTEXT_ROUTES,
                                                      ContextDesk)
    from support import fake_casework_review_task_changes as review_changes_mod
    from support.fake_server import FakeServer
    from support.fake_wire import RecordedRequest

__all__ = ["FakeCasework", "PROBLEM_CATALOGUE", "problem_type_uri", "problem_respond",
           "unregistered_problem_respond", "answer_respond",
           "make_traceparent", "make_work_item", "TOKEN", "PROFILE", "SOURCE_PROFILE", "CALLER",
           "ROUTES"]

IDENTIFIER_HOST = "id.tabulon.example"
TOKEN = "casework-token"
PROFILE = "caseworker"
SOURCE_PROFILE = "permits"
CALLER = {"issuer": "https://login.example", "subject": "u-1"}  # the principal of TOKEN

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


def unregistered_problem_respond(code: str, status: int,
                                 trace: tuple[str, str] | None = None) -> dict:
    """The kit respond dict of a problem answer under a code outside the catalogue: its type
    built from the code, any status, title and detail."""
    trace_id, traceparent = trace or make_traceparent()
    document = {"type": problem_type_uri(code), "title": "Kept", "status": status,
                "detail": "d", "code": code, "traceId": trace_id}
    return {"status": status,
            "headers": [["traceparent", traceparent],
                        ["Content-Type", "application/problem+json"]],
            "body": json.dumps(document)}


def success_respond(status: int, body: str | None) -> dict:
    """The kit respond dict of a success: a JSON body, or none (a 204)."""
    headers = [["traceparent", make_traceparent()[1]]]
    if body is None:
        return {"status": status, "headers": headers}
    return {"status": status, "headers": headers + [["Content-Type", "application/json"]],
            "body": body}


def answer_respond(body: str, status: int = 200, media_type: str | None = "application/json",
                   trace: bool = True) -> dict:
    """The kit respond dict of an answer with exactly these parts (for answers a healthy
    service would not give: another status, media type, no traceparent, a bad body)."""
    headers = [["traceparent", make_traceparent()[1]]] if trace else []
    if media_type is not None:
        headers.append(["Content-Type", media_type])
    return {"status": status, "headers": headers, "body": body}


# The routes: path segments (ID: any one segment, an identifier), the operation of each method,
# and whether the source profile is required or optional.
ID, REQUIRED, OPTIONAL = None, "required", "optional"
_ITEM = ("v1", "work-items", ID)
ROUTES = (
    (("v1", "work-items"), {"GET": "list"}, REQUIRED),
    (("v1", "work-items", "next"), {"GET": "next"}, REQUIRED),
    (("v1", "holdings"), {"GET": "holdings"}, REQUIRED),
    (_ITEM, {"GET": "item"}, REQUIRED),
    (_ITEM + ("history",), {"GET": "history"}, REQUIRED),
    (_ITEM + ("clocks",), {"GET": "clocks"}, REQUIRED),
    (_ITEM + ("draft",), {"GET": "get-draft", "PUT": "save-draft", "DELETE": "delete-draft"},
     REQUIRED),
    (_ITEM + ("claim",), {"POST": "claim"}, REQUIRED),
    (_ITEM + ("release",), {"POST": "release"}, REQUIRED),
    (_ITEM + ("decisions",), {"POST": "decide"}, REQUIRED),
    (_ITEM + ("attempts", ID, "recover"), {"POST": "recover"}, REQUIRED),
    (_ITEM + ("attempts", "recover"), {"POST": "recover-by-key"}, REQUIRED),
    (_ITEM + ("assign",), {"POST": "assign"}, OPTIONAL),
    (_ITEM + ("delegate",), {"POST": "delegate"}, OPTIONAL),
)
ROUTES += directory_mod.ROUTES  # the description and the directory (no source profile)
ROUTES += GRANT_ROUTES  # task templates and grants (fake_casework_grants.py, service.grants)
# The directory's changes, holiday sets and recomputes (no source profile), and the absences
# and caseload moves (source profile optional).
ROUTES += absences_mod.ROUTES + holidays_mod.ROUTES
ROUTES += review_mod.ROUTES  # the review-task reads (source profile optional)
ROUTES += review_requests_mod.ROUTES  # review requests, results and the feed (no source profile)
# review request history, notes, clocks and accountability (service.review_records)
ROUTES += review_records_mod.REVIEW_RECORD_ROUTES
ROUTES += CONTEXT_ROUTES  # review task contexts (fake_casework_review_context.py)
ROUTES += review_changes_mod.ROUTES  # the review-task changes (service.review_changes)


def find_route(parts: list[str]) -> tuple[dict, str, list[str]] | None:
    """The methods and source-profile rule of the first route that fits, and its identifiers."""
    for pattern, methods, rule in ROUTES:
        if len(pattern) == len(parts) and all(
                p == s if p is not ID else bool(s) for p, s in zip(pattern, parts)):
            return methods, rule, [s for p, s in zip(pattern, parts) if p is ID]
    return None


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
        self.callers = {token: CALLER}
        self.page_size = page_size
        self.items: list[dict] = []
        self.history: dict[str, list] = {}
        self.clocks: dict[str, list] = {}
        self.holdings = [{"principal": CALLER, "queueId": "intake", "activeItems": 3,
                          "overdueItems": 1},
                         {"principal": {"issuer": "https://login.example", "subject": "u-2"},
                          "queueId": "appeals", "activeItems": 1, "overdueItems": 0}]
        self.served_queues = ["intake", "appeals"]
        self.changes = ChangeDesk(self.history, success_respond)
        self.directory_desk = directory_mod.DirectoryDesk(self._json, page_size)
        self.grants = GrantDesk(self.changes, self.items, success_respond)
        self.absence_desk = absences_mod.AbsenceDesk(self.directory_desk, success_respond,
                                                     page_size)
        self.holiday_desk = holidays_mod.HolidayDesk(self, success_respond, page_size)
        self.review_desk = review_mod.ReviewDesk(self._json, page_size)
        self.review_requests = review_requests_mod.ReviewRequestDesk(success_respond, page_size)
        self.review_records = review_records_mod.ReviewRecordDesk(self.changes, success_respond)
        self.review_contexts = ContextDesk(success_respond)
        self.review_changes = review_changes_mod.ReviewTaskChanges(self.review_desk,
                                                                   success_respond)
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
    def server(self) -> FakeServer:
        """The kit's server underneath (connection counts, headers on every answer)."""
        return self._server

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
        """Adds a work item document; its `actions` are replaced by those offered to the reader."""
        self.items.append(item)
        self.history[item["itemId"]] = _history(item)
        self.clocks[item["itemId"]] = _clocks(item)

    def item(self, item_id: str) -> dict:
        """The stored item (as it stands, without offered actions)."""
        return next(i for i in self.items if i["itemId"] == item_id)

    def add_caller(self, token: str, subject: str,
                   issuer: str = "https://login.example") -> dict:
        """Accepts `token` as the bearer token of another caller; returns its principal."""
        self.callers[token] = {"issuer": issuer, "subject": subject}
        return self.callers[token]

    def override(self, path: str | None, respond: dict, times: int | None = None) -> None:
        """Answer `path` (relative to the base, no query; None: every request) with the kit
        respond dict, `times` times (None: always). The first fitting override wins."""
        self._overrides.append([path, respond, times])

    def reset(self) -> None:
        """Drops the overrides and the knobs of `changes`."""
        self._overrides.clear()
        self.changes.reset()
        self.grants.reset()
        self.review_records.reset()
        self.review_contexts.reset()
        self.review_changes.reset()

    # ---- answers -------------------------------------------------------------------------
    def _respond(self, request: RecordedRequest) -> dict:
        path = request.path[1:] if request.path.startswith("/") else request.path
        for rule in self._overrides:
            if (rule[0] is None or rule[0] == path) and (rule[2] is None or rule[2] > 0):
                if rule[2] is not None:
                    rule[2] -= 1
                return rule[1]
        authorization = request.header("authorization") or ""
        caller = self.callers.get(authorization[7:] if authorization.startswith("Bearer ")
                                  else None)
        if caller is None:
            return problem_respond("authentication.refused")
        route = find_route(path.split("/"))
        if route is None:
            return problem_respond("request.not-found")
        methods, rule, ids = route
        operation = methods.get(request.method)
        if operation is None:
            return problem_respond("request.method-not-allowed")
        if rule == REQUIRED and request.header("tabulon-source-profile") is None:
            return problem_respond("source-profile.required")
        if rule == directory_mod.NOT_TAKEN and request.header("tabulon-source-profile") is not None:
            return problem_respond("source-profile.not-applicable")
        try:
            return self._answer(operation, request, caller, ids)
        except Refusal as refusal:
            return problem_respond(refusal.code, headers=refusal.headers)

    def _answer(self, operation: str, request: RecordedRequest, caller: dict,
                ids: list[str]) -> dict:
        if operation in directory_mod.OPERATIONS:
            return self.directory_desk.answer(operation, request.query)
        if operation in absences_mod.OPERATIONS:
            return self.absence_desk.answer(operation, request, caller, ids)
        if operation in holidays_mod.OPERATIONS:
            return self.holiday_desk.answer(operation, request, caller, ids)
        if operation in review_changes_mod.OPERATIONS:
            return self.review_changes.answer(operation, request, caller, ids[0])
        if operation in review_requests_mod.OPERATIONS:
            return (self.review_requests.answer(operation, request, caller, ids)
                    or problem_respond("request.not-found"))
        if operation in review_mod.OPERATIONS:
            return (self.review_desk.answer(operation, request, caller, ids)
                    or problem_respond("request.not-found"))
        query = dict(parse_qsl(request.query or ""))
        if operation in ("list", "next"):
            items = [self.changes.render(i, caller) for i in self.items
                     if "queue" not in query or i["queueId"] == query["queue"]]
            if operation == "list":
                return self._page(items, query, {"servedQueues": self.served_queues})
            return self._json({"items": items[:1], "status": "complete",
                               "servedQueues": self.served_queues})
        if operation == "holdings":
            return self._page(self.holdings, query, {})
        if operation in CONTEXT_OPERATIONS:
            return self.review_contexts.answer(ids, problem_respond)
        if operation in GRANT_OPERATIONS:
            return self.grants.answer(operation, request, caller, ids, self.changes)
        if operation in review_records_mod.REVIEW_RECORD_OPERATIONS:
            return self.review_records.answer(operation, request, caller, ids, query,
                                              self.changes)
        item = next((i for i in self.items if i["itemId"] == ids[0]), None)
        if item is None:
            raise Refusal("work-item.not-visible")
        if operation == "item":
            return self._json(self.changes.render(item, caller))
        if operation == "history":
            return self._page(self.history[item["itemId"]], query, {})
        if operation == "clocks":
            return self._json(self.clocks[item["itemId"]])
        if operation == "get-draft":
            return self.changes.draft(item, caller)
        return self.changes.answer(operation, request, caller, item, ids[1:])

    def _page(self, items: list, query: dict, extra: dict) -> dict:
        start = int(query.get("cursor", "c0")[1:] or 0)
        size = int(query.get("limit", self.page_size))
        page = {"items": items[start:start + size], "status": "complete", **extra}
        if start + size < len(items):
            page["nextCursor"] = f"c{start + size}"
        return self._json(page)

    @staticmethod
    def _json(document) -> dict:
        return success_respond(200, json.dumps(document))


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tls", action="store_true")
    parser.add_argument("--items", type=int, default=5)
    args = parser.parse_args(argv)
    # Over TLS the certificates and keys live in a temporary folder removed at exit.
    service = FakeCasework(tls=args.tls).start()
    ids = service.add_items(args.items)
    service.review_desk.add_tasks(3)  # open review tasks for examples/casework_review.py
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
