"""The review requests of the fake casework service: a request's history (paged), notes added to
it, its clock occurrences and the accountability record of each of its events.

`FakeCasework.review_records` is a `ReviewRecordDesk`. Its routes, below `<base>v1/`:

| Route | Method | Body | Answer |
|---|---|---|---|
| review-requests/<id>/history | GET | - | 200 {"items", "nextCursor"?}, paged by `cursor` (the eventId of the last item before) and `limit` |
| review-requests/<id>/notes | POST | {audience, note} | 200 the note's history entry |
| review-requests/<id>/clocks | GET | - | 200 [occurrence, ...] |
| review-accountability/<event id> | GET | - | 200 the event's record |

The review-request routes take `tabulon-source-profile` optionally; the accountability route
refuses it (400 source-profile.not-applicable). An unknown request or event is 404
request.not-found; a cursor that names no event of the request is 400 request.invalid. A note
is a change of `FakeCasework.changes` (operation "add-note") without a precondition: it needs
an idempotency key, is kept and replayed under it, and adds an entry of kind "note" whose
detail is the body, at the end of the history. `audience` is "reviewers" or "requester" (else
422 request.unprocessable).

`desk.add_request()` makes a request with a history of three events ("submitted", "claimed"
and "decided", the last with a decision receipt in its record), two clocks (one for the
subject, one for the activity of its task) and an accountability record per event. Date-times
are written with offsets, as the service may.

Knobs:

    desk.misanswer("review-history", times=1, requestId=other)  # members replaced in the
        # first item of the next history page; likewise "note" (the entry), "review-clocks"
        # (the first occurrence) and "accountability" (the record); "page" replaces members of
        # the page itself
    desk.requests         # request id -> {"history", "clocks"}
    desk.records          # event id -> accountability record
"""

from __future__ import annotations

import json
import uuid
from typing import Callable

try:
    from .fake_casework_changes import ChangeDesk, Misanswers, Refusal, _shape, _text
    from .fake_casework_directory import NOT_TAKEN
except ImportError:  # run as a script with the kit on the path
    from support.fake_casework_changes import ChangeDesk, Misanswers, Refusal, _shape, _text
    from support.fake_casework_directory import NOT_TAKEN

__all__ = ["ReviewRecordDesk", "REVIEW_RECORD_ROUTES", "REVIEW_RECORD_OPERATIONS", "AUDIENCES"]

ID, OPTIONAL = None, "optional"
REVIEW_RECORD_ROUTES = (
    (("v1", "review-requests", ID, "history"), {"GET": "review-history"}, OPTIONAL),
    (("v1", "review-requests", ID, "notes"), {"POST": "add-note"}, OPTIONAL),
    (("v1", "review-requests", ID, "clocks"), {"GET": "review-clocks"}, OPTIONAL),
    (("v1", "review-accountability", ID), {"GET": "accountability"}, NOT_TAKEN),
)
REVIEW_RECORD_OPERATIONS = frozenset(("review-history", "add-note", "review-clocks",
                                      "accountability"))
AUDIENCES = ("reviewers", "requester")
NOTE = _shape(audience=(True, lambda v: v in AUDIENCES), note=(True, _text))
DIGEST = "sha256:" + "c" * 64
PAGE_SIZE = 2
REVIEWER = {"issuer": "https://login.example", "subject": "u-1"}


def _event(request_id: str, kind: str, at: str, task_id: str | None = None,
           detail=None) -> dict:
    entry = {"eventId": str(uuid.uuid4()), "requestId": request_id, "kind": kind,
             "actorRef": "reviewer-1", "occurredAt": at}
    if task_id is not None:
        entry["taskId"] = task_id
    if detail is not None:
        entry["detail"] = detail
    return entry


class ReviewRecordDesk(Misanswers):
    def __init__(self, changes: ChangeDesk, answer: Callable[[int, str | None], dict]):
        super().__init__()
        self._answer = answer
        self.requests: dict[str, dict] = {}
        self.records: dict[str, dict] = {}
        changes.add_change("add-note", NOTE, self._note, precondition=False)

    def add_request(self, request_id: str | None = None) -> str:
        request_id = request_id or str(uuid.uuid4())
        task_id = str(uuid.uuid4())
        history = [
            _event(request_id, "submitted", "2026-03-01T09:00:00+02:00",
                   detail={"kind": "permit", "pages": [1, 2]}),
            _event(request_id, "claimed", "2026-03-01T10:00:00.250Z", task_id),
            _event(request_id, "decided", "2026-03-02T12:00:00.500+02:00", task_id,
                   detail={"decision": "reject"}),
        ]
        self.requests[request_id] = {"history": history, "clocks": [
            {"clockOccurrenceId": str(uuid.uuid4()), "clockId": "decision-due",
             "requestId": request_id,
             "correlation": {"scope": "subject", "source": "permits",
                             "subjectType": "application", "id": "APP-1"},
             "state": "running", "policyDigest": DIGEST,
             "anchorAt": "2026-03-01T09:00:00+02:00", "dueAt": "2026-03-15T17:00:00Z"},
            {"clockOccurrenceId": str(uuid.uuid4()), "clockId": "stage-due",
             "requestId": request_id,
             "correlation": {"taskId": task_id, "stageId": "first-review", "scope": "activity"},
             "state": "completed", "policyDigest": DIGEST,
             "anchorAt": "2026-03-01T10:00:00Z", "atRiskAt": None,
             "completedAt": "2026-03-02T10:00:00.5Z"},
        ]}
        for entry in history:
            record = {"eventId": entry["eventId"], "requestId": request_id,
                      "taskId": entry.get("taskId", task_id), "actorRef": "reviewer-1",
                      "actor": REVIEWER, "profileId": "reviewers", "decision": entry["kind"],
                      "occurredAt": entry["occurredAt"],
                      "retainedUntil": "2033-03-02T00:00:00Z"}
            if entry["kind"] == "decided":
                record.update(decision="reject", privateReason="incomplete plans",
                              resultDigest="opaque-1", decisionReceipt={
                                  "policy": {"id": "permit-review", "version": "3",
                                             "digest": DIGEST},
                                  "decision": "reject", "outcome": "incomplete",
                                  "outcomeLabel": "Incomplete",
                                  "decidedAt": "2026-03-02T10:00:00.500Z"})
            self.records[entry["eventId"]] = record
        return request_id

    # ---- answers -------------------------------------------------------------------------
    def answer(self, operation: str, request, caller: dict, ids: list[str], query: dict,
               changes: ChangeDesk) -> dict:
        if operation == "accountability":
            record = self.records.get(ids[0])
            if record is None:
                raise Refusal("request.not-found")
            return self._json(self._told("accountability", record))
        stored = self.requests.get(ids[0])
        if stored is None:
            raise Refusal("request.not-found")
        if operation == "review-clocks":
            clocks = list(stored["clocks"])
            if clocks:
                clocks[0] = self._told("review-clocks", clocks[0])
            return self._json(clocks)
        if operation == "add-note":
            return changes.answer(operation, request, caller, {"itemId": ids[0]}, [])
        return self._json(self._page(stored["history"], query))

    def _page(self, history: list, query: dict) -> dict:
        start = 0
        if "cursor" in query:
            at = next((i for i, e in enumerate(history) if e["eventId"] == query["cursor"]), None)
            if at is None:
                raise Refusal("request.invalid")
            start = at + 1
        size = int(query.get("limit", PAGE_SIZE))
        items = history[start:start + size]
        if items:
            items[0] = self._told("review-history", items[0])
        page = {"items": items}
        if start + size < len(history):
            page["nextCursor"] = items[-1]["eventId"]
        return self._told("page", page)

    def _note(self, request, caller, subject, body):
        entry = _event(subject["itemId"], "note", "2026-03-03T09:00:00+01:00",
                       detail={"audience": body["audience"], "note": body["note"]})
        self.requests[subject["itemId"]]["history"].append(entry)
        return 200, self._told("note", entry)

    def _json(self, document) -> dict:
        return self._answer(200, json.dumps(document))
