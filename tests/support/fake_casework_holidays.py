"""Holiday-set revisions, clock recomputes and caseload moves of the fake casework service.

`FakeCasework.holiday_desk` is a `HolidayDesk`. Its routes, below `<base>v1/directory/`:

| Route | Method | Body | Answer |
|---|---|---|---|
| holidays | POST | {document: {holidaySet, revision, dates}} | 201 the document; a revision the set already has: 409 idempotency.key-reused |
| holidays/<set>/revisions/<n> | GET | - | 200 the document; unknown: 404 request.not-found |
| clocks/recompute/preview | POST | {clockId, holidaySet, holidayRevision} | 200 a preview: one change per running occurrence of that clock, due a day later; an unknown holiday revision: 404 request.not-found |
| clocks/recompute/apply | POST | {previewId} | 200 {previewId, appliedOccurrences}; unknown: 404 request.not-found; expired or applied: 410 clock.recompute-preview-expired |
| caseload/preview | POST | {from, to, queueId?, reason} | 200 a page (`cursor` "m<n>", `limit`) of the items `from` holds (in `queueId`) |
| caseload/apply | POST | {movement, items: [{itemId, expectedRevision}]} | 200 one result per item: unknown "not-visible", not held by `from` "not-eligible", another revision "conflict" (with it), else "moved" (held by `to`, revision one up) |

The holiday and recompute routes refuse `tabulon-source-profile`; the caseload routes take it
optionally. The creates and applies need `idempotency-key` (replayed as the other changes are:
the same request under the same key gets the kept answer, another request 409
idempotency.key-reused); the previews take none. Bodies are judged as the other changes' are.

    desk.holidays                 # (set, revision) -> document
    desk.expire_previews()        # every preview so far has expired
    desk.previews, desk.applied   # previews by id; (operation, what) of every applied change
"""

from __future__ import annotations

import json
import uuid
from datetime import datetime, timedelta, timezone
from typing import Callable
from urllib.parse import parse_qsl, unquote

from .fake_casework_changes import ChangeDesk, KeptAnswers, Refusal, _shape, _text
from .fake_casework_directory import NOT_TAKEN

ID, OPTIONAL = None, "optional"  # as fake_casework's route table spells them
ROUTES = (
    (("v1", "directory", "holidays"), {"POST": "create-holiday"}, NOT_TAKEN),
    (("v1", "directory", "holidays", ID, "revisions", ID), {"GET": "holiday"}, NOT_TAKEN),
    (("v1", "directory", "clocks", "recompute", "preview"), {"POST": "recompute-preview"},
     NOT_TAKEN),
    (("v1", "directory", "clocks", "recompute", "apply"), {"POST": "recompute-apply"},
     NOT_TAKEN),
    (("v1", "directory", "caseload", "preview"), {"POST": "caseload-preview"}, OPTIONAL),
    (("v1", "directory", "caseload", "apply"), {"POST": "caseload-apply"}, OPTIONAL),
)
OPERATIONS = frozenset(op for _, methods, _ in ROUTES for op in methods.values())


def _count(value) -> bool:
    return isinstance(value, int) and not isinstance(value, bool) and 0 <= value < 2 ** 64


def _list_of(check):
    return lambda value: isinstance(value, list) and all(check(x) for x in value)


def _uuid(value) -> bool:
    try:
        return isinstance(value, str) and str(uuid.UUID(value)) == value
    except ValueError:
        return False


_PRINCIPAL = _shape(issuer=(True, _text), subject=(True, _text))
HOLIDAY = _shape(document=(True, _shape(holidaySet=(True, _text), revision=(True, _count),
                                        dates=(True, _list_of(_text)))))
RECOMPUTE = _shape(clockId=(True, _text), holidaySet=(True, _text),
                   holidayRevision=(True, _count))
RECOMPUTE_APPLY = _shape(previewId=(True, _uuid))
MOVEMENT = _shape(to=(True, _PRINCIPAL), queueId=(False, _text), reason=(True, _text),
                  **{"from": (True, _PRINCIPAL)})
SELECTION = _shape(itemId=(True, _uuid), expectedRevision=(True, lambda v: isinstance(v, int)))
CASELOAD_APPLY = _shape(movement=(True, MOVEMENT), items=(True, _list_of(SELECTION)))
_BODIES = {"create-holiday": HOLIDAY, "recompute-preview": RECOMPUTE,
           "recompute-apply": RECOMPUTE_APPLY, "caseload-preview": MOVEMENT,
           "caseload-apply": CASELOAD_APPLY}


def _text_of(instant: datetime) -> str:
    return instant.strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3] + "Z"


class HolidayDesk:
    def __init__(self, service, answer: Callable[[int, str | None], dict], page_size: int = 2):
        self._service = service  # its items, clocks and offered actions
        self._answer = answer
        self.page_size = page_size
        self.holidays: dict[tuple[str, int], dict] = {}
        self.previews: dict[str, dict] = {}
        self.applied: list[tuple[str, str]] = []
        self._expired: set[str] = set()
        self._kept = KeptAnswers()

    def expire_previews(self) -> None:
        self._expired.update(self.previews)

    def answer(self, operation: str, request, caller: dict, ids: list[str]) -> dict:
        """The answer to a request of one of OPERATIONS; raises Refusal for a problem answer."""
        if operation == "holiday":
            document = self.holidays.get((unquote(ids[0]), int(ids[1])))
            if document is None:
                raise Refusal("request.not-found")
            return self._answer(200, json.dumps(document))
        keyed = operation in ("create-holiday", "recompute-apply", "caseload-apply")
        if keyed:
            kept = self._kept.replay(request, caller)
            if kept is not None:
                return self._answer(*kept)
        body = ChangeDesk._body(request, _BODIES[operation])
        handler = getattr(self, "_" + operation.replace("-", "_"))
        status, document = handler(body, request, caller)
        text = json.dumps(document)
        if not keyed:
            return self._answer(status, text)
        self.applied.append((operation, request.header("idempotency-key")))
        self._kept.keep(request, caller, status, text)
        return self._answer(status, text)

    def _create_holiday(self, body, _request, _caller):
        document = body["document"]
        key = (document["holidaySet"], document["revision"])
        if key in self.holidays:
            raise Refusal("idempotency.key-reused")
        self.holidays[key] = document
        return 201, document

    def _recompute_preview(self, body, _request, _caller):
        if (body["holidaySet"], body["holidayRevision"]) not in self.holidays:
            raise Refusal("request.not-found")
        changes = []
        for item_id, clocks in self._service.clocks.items():
            for clock in clocks:
                if clock["clockId"] == body["clockId"] and clock["state"] == "running":
                    due = datetime.fromisoformat(clock["dueAt"].replace("Z", "+00:00"))
                    changes.append({
                        "clockOccurrenceId": clock["clockOccurrenceId"], "itemId": item_id,
                        "expectedCalculationGeneration": clock["calculationGeneration"],
                        "oldDueAt": clock["dueAt"], "proposedDueAt": _text_of(due + timedelta(1))})
        preview = {"previewId": str(uuid.uuid4()), **body,
                   "expiresAt": _text_of(datetime.now(timezone.utc) + timedelta(minutes=5)),
                   "changes": changes}
        self.previews[preview["previewId"]] = preview
        return 200, preview

    def _recompute_apply(self, body, _request, _caller):
        preview = self.previews.get(body["previewId"])
        if preview is None:
            raise Refusal("request.not-found")
        if preview["previewId"] in self._expired:
            raise Refusal("clock.recompute-preview-expired")
        self._expired.add(preview["previewId"])  # applied once
        for change in preview["changes"]:
            for clock in self._service.clocks.get(change["itemId"], []):
                if clock["clockOccurrenceId"] == change["clockOccurrenceId"]:
                    clock["dueAt"] = change["proposedDueAt"]
                    clock["calculationGeneration"] += 1
        return 200, {"previewId": preview["previewId"],
                     "appliedOccurrences": [c["clockOccurrenceId"] for c in preview["changes"]]}

    def _covered(self, movement: dict) -> list[dict]:
        return [item for item in self._service.items
                if item.get("holder") == movement["from"]
                and movement.get("queueId") in (None, item["queueId"])]

    def _caseload_preview(self, movement, request, caller):
        query = dict(parse_qsl(request.query or ""))
        cursor = query.get("cursor", "m0")
        if not (cursor.startswith("m") and cursor[1:].isdigit()):
            raise Refusal("cursor.invalid")
        start, size = int(cursor[1:]), int(query.get("limit", self.page_size))
        if not 1 <= size <= 100:
            raise Refusal("request.limit-out-of-range")
        covered = self._covered(movement)
        page = {"items": [self._service.changes.render(item, caller)
                          for item in covered[start:start + size]], "status": "complete"}
        if start + size < len(covered):
            page["nextCursor"] = f"m{start + size}"
        return 200, page

    def _caseload_apply(self, body, _request, _caller):
        movement, results = body["movement"], []
        for selection in body["items"]:
            item = next((i for i in self._service.items
                         if i["itemId"] == selection["itemId"]), None)
            if item is None:
                results.append({"itemId": selection["itemId"], "result": "not-visible"})
            elif item not in self._covered(movement):
                results.append({"itemId": item["itemId"], "result": "not-eligible"})
            elif item["revision"] != selection["expectedRevision"]:
                results.append({"itemId": item["itemId"], "result": "conflict",
                                "revision": item["revision"]})
            else:
                item.update(holder=movement["to"], revision=item["revision"] + 1)
                results.append({"itemId": item["itemId"], "result": "moved",
                                "revision": item["revision"]})
        return 200, results
