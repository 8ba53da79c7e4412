"""The changes of the fake casework service: drafts, offered claims, releases and decisions,
decision recovery, assignment and delegation.

`FakeCasework.changes` is a `ChangeDesk`. Its routes, below `<base>v1/work-items/<id>/`:

| Route | Method | Body | Answer |
|---|---|---|---|
| draft | GET | - | 200 {"draft": ...}; no draft: 404 request.not-found |
| draft | PUT | {binding, reason, flaggedFields?} | 200 {"draft": ...}, the draft's revision one up |
| draft | DELETE | none | 204 without body; no draft: 404 request.not-found |
| claim, release | POST | {} | 200 {"item"} |
| decisions | POST | {displayedBinding, operation, reason?, flaggedFields?} | 200 {"attempt", "item"} |
| assign, delegate | POST | {assignee or delegate: {issuer, subject}, reason?} | 200 {"item"} |
| attempts/<attempt id>/recover | POST | {} | 200 {"attempt", "item"} |
| attempts/recover | POST | {} with the decision's key as `idempotency-key` | the same |

Every change but the recoveries needs `idempotency-key` (1 to 128 bytes of 0x21..0x7E, else 400
request.invalid) and `If-Match` (absent: 428 precondition.required). `If-Match` must be the
item's current revision as the client sends it (a quoted decimal, as offered); otherwise 412
precondition.failed. Drafts are private: one per item and caller (the principal of the bearer
token), its own revision counting saves, while `If-Match` names the item's revision, which a
draft does not change. Bodies must be `application/json` (else 415), at most 1 MiB (else 413),
strict JSON (else 400 request.invalid) of the table's members (else 422 request.unprocessable).

Idempotent replay: the first change under a key (per caller) is applied and its answer kept; the
same key with the same request (method, path, If-Match and body bytes) gets the kept status and
body again, under a fresh traceparent, without applying anything; the same key with another
request is 409 idempotency.key-reused. Refusals are not kept.

Offered actions follow the item's state, for the caller reading it: an open item without holder
offers "claim"; a claimed item the caller holds offers "release" and, unless a decision
attempt is still unsettled, a decision per name in `decision_operations` (all at
`.../decisions`); nothing else is offered. Each `href` is /v1/work-items/<id>/<segment>, each `ifMatch` the
item's revision between double quotes. The item changes:

- claim: held by another -> 409 work-item.already-claimed; not open -> 409 work-item.not-offered;
  else state "claimed", holder the caller, heldSince now.
- release and decisions: not held by the caller -> 409 work-item.not-holder; held but no longer
  claimed (completed) -> 409 work-item.not-offered; else release reopens the item. A decision:
  first, while an earlier attempt is unsettled (`liveAttempt`) -> 409
  work-item.recovery-pending; an operation not offered -> 409 work-item.not-offered; a
  displayedBinding other than the item's binding -> 409 work-item.proposal-changed. It records
  an attempt, settles it ("completed", with a receipt) and completes the item.
- assign and delegate: a completed item -> 409 work-item.not-offered; else the person holds the
  item ("claimed"), with `assignment` naming the owner (assign) and the caller as assignedBy.
Each applied change bumps the item's revision (drafts excepted), updates `updatedAt` and adds a
history entry. Checks of the item's state come before the revision check.

Recovery finds the attempt by identifier (of that item) or by the decision's key (that caller);
unknown: 404 request.not-found. An unsettled attempt is settled and the decision applied then;
a settled one is answered as it stands. Recoveries are answered once each, never kept.

Knobs (each counts the answers it changes; `operation` limits it to one route's operation:
"save-draft", "delete-draft", "claim", "release", "decide", "assign", "delegate", "recover",
"recover-by-key"; None: every change):

    desk.unavailable_after_applying(times=1, retry_after="0")   # applied (or replayed), then
                                                                # 503 service.unavailable
    desk.stall_after_applying(times=1, stall_ms=None)           # applied, then the kit's stall
    desk.leave_decisions_uncertain(times=1, attempt_header=True)  # the decision is recorded as
        # an "uncertain" attempt, not applied, and refused 409 work-item.recovery-pending, with
        # `tabulon-casework-attempt` naming the attempt when attempt_header
    desk.stall_after_applying(times=None, operation="decide")   # every attempt of a decision
        # is lost, so the client reports an unknown outcome; a recovery by key then finds it
    desk.applied         # (operation, item id) of every change that took effect, in order
    desk.drafts, desk.attempts, desk.decision_operations
"""

from __future__ import annotations

import json
import uuid
from datetime import datetime, timezone
from typing import Callable

__all__ = ["ChangeDesk", "KeptAnswers", "Refusal", "DECISION_OPERATIONS"]

DECISION_OPERATIONS = ("approve", "reject")
MAX_BODY_BYTES = 1 << 20
_RESULTING_STATES = {"approve": "approved", "reject": "rejected"}


class Refusal(Exception):
    """A registered problem answer that ends the handling of a request."""

    def __init__(self, code: str, headers: list | None = None):
        super().__init__(code)
        self.code = code
        self.headers = headers


def now_text() -> str:
    """The current instant as the service writes it: UTC, milliseconds, "Z"."""
    return datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3] + "Z"


# ---- request bodies: an object of these members, each (required, value check) ---------------

def _shape(**members) -> Callable[[object], bool]:
    def fits(document) -> bool:
        return (isinstance(document, dict) and set(document) <= set(members)
                and all(name in document for name, (required, _) in members.items() if required)
                and all(members[name][1](value) for name, value in document.items()))
    return fits


def _text(value) -> bool:
    return isinstance(value, str)


def _texts(value) -> bool:
    return isinstance(value, list) and all(isinstance(x, str) for x in value)


_PRINCIPAL = _shape(issuer=(True, _text), subject=(True, _text))
_BINDING = _shape(sourceRevision=(True, _text), version=(True, _text), integrity=(False, _text),
                  generation=(True, _text))
EMPTY = _shape()
DRAFT = _shape(binding=(True, _BINDING), reason=(True, _text), flaggedFields=(False, _texts))
DECISION = _shape(displayedBinding=(True, _BINDING), operation=(True, _text),
                  reason=(False, _text), flaggedFields=(False, _texts))
ASSIGNMENT = _shape(assignee=(True, _PRINCIPAL), reason=(False, _text))
DELEGATION = _shape(delegate=(True, _PRINCIPAL), reason=(False, _text))


def _strict_json(data: bytes):
    def no_duplicates(pairs):
        if len({name for name, _ in pairs}) != len(pairs):
            raise ValueError("duplicate member")
        return dict(pairs)
    return json.loads(data.decode("utf-8"), object_pairs_hook=no_duplicates)


def _who(caller: dict) -> tuple[str, str]:
    return caller["issuer"], caller["subject"]


def _valid_key(key: str | None) -> bool:
    return key is not None and 1 <= len(key) <= 128 and all(0x21 <= ord(c) <= 0x7E for c in key)


class Misanswers:
    """Answers told wrong on request: `misanswer(operation, times, **members)` makes the next
    `times` answers of `operation` (None: all) carry `members` in place of the true ones."""

    def __init__(self):
        self._misanswers: list[list] = []  # [operation, times left, members]

    def misanswer(self, operation: str, times: int | None = 1, **members) -> None:
        self._misanswers.append([operation, times, members])

    def reset(self) -> None:
        self._misanswers.clear()

    def _told(self, operation: str, document: dict) -> dict:
        """The document as answered: the members of a pending misanswer replaced."""
        for rule in self._misanswers:
            if rule[0] == operation and (rule[1] is None or rule[1] > 0):
                if rule[1] is not None:
                    rule[1] -= 1
                return {**document, **rule[2]}
        return document


class KeptAnswers:
    """The idempotent replay of keyed changes: the answer (status, body) of a change applied
    under a key, per caller, kept with its request's method, path, If-Match and body."""

    def __init__(self):
        self._kept: dict[tuple, tuple] = {}  # (caller, key) -> (fingerprint, status, body)

    def replay(self, request, caller: dict) -> tuple[int, str | None] | None:
        """The kept (status, body) of this request, or None; refuses a bad or reused key."""
        key = request.header("idempotency-key")
        if not _valid_key(key):
            raise Refusal("request.invalid")
        kept = self._kept.get((_who(caller), key))
        if kept is None:
            return None
        if kept[0] != self._fingerprint(request):
            raise Refusal("idempotency.key-reused")
        return kept[1], kept[2]

    def keep(self, request, caller: dict, status: int, body: str | None) -> None:
        key = request.header("idempotency-key")
        self._kept[(_who(caller), key)] = (self._fingerprint(request), status, body)

    @staticmethod
    def _fingerprint(request) -> tuple:
        return request.method, request.path, request.header("if-match"), request.body


class ChangeDesk:
    def __init__(self, history: dict[str, list], answer: Callable[[int, str | None], dict]):
        self._history = history  # the service's history lists, by item id
        self._answer = answer    # the kit respond dict of a success (status, body or None)
        self.decision_operations = list(DECISION_OPERATIONS)
        self.drafts: dict[tuple[str, tuple], dict] = {}  # (item id, caller) -> draft
        self.attempts: dict[str, dict] = {}               # attempt id -> attempt
        self.applied: list[tuple[str, str]] = []
        self._attempt_keys: dict[tuple, str] = {}         # (caller, key) -> attempt id
        self._unnamed: set[str] = set()                   # attempts refused without the header
        self._kept = KeptAnswers()
        self._after: list[list] = []         # [operation, times left, the answer instead]
        self._uncertain_left = 0             # decisions still to leave uncertain
        self._uncertain_named = True         # their refusals name the attempt
        self._unconditional: set[str] = set()  # changes taken without If-Match
        # operation -> (body check, or None for no body; handler)
        self._changes = {
            "save-draft": (DRAFT, self._save_draft),
            "delete-draft": (None, self._delete_draft),
            "claim": (EMPTY, self._claim),
            "release": (EMPTY, self._release),
            "decide": (DECISION, self._decide),
            "assign": (ASSIGNMENT, lambda *a: self._hand_over("assigned", "assignee", *a)),
            "delegate": (DELEGATION, lambda *a: self._hand_over("delegated", "delegate", *a)),
        }

    def add_change(self, operation: str, check, handler, precondition: bool = True) -> None:
        """Another route's change (`check` of its body, or None for none; `handler(request,
        caller, subject, body)` giving (status, document)), kept and replayed like these;
        without `precondition`, If-Match is not required."""
        self._changes[operation] = (check, handler)
        if not precondition:
            self._unconditional.add(operation)

    # ---- knobs -----------------------------------------------------------------------------
    def unavailable_after_applying(self, times: int | None = 1, operation: str | None = None,
                                   retry_after: str | None = "0") -> None:
        """The next `times` answers to changes (None: all) are 503 service.unavailable with
        Retry-After (None: without), the change applied or replayed all the same."""
        headers = [] if retry_after is None else [["Retry-After", retry_after]]

        def unavailable():
            raise Refusal("service.unavailable", headers)
        self._after.append([operation, times, unavailable])

    def stall_after_applying(self, times: int | None = 1, operation: str | None = None,
                             stall_ms: float | None = None) -> None:
        """The next `times` answers to changes (None: all) stall (the kit's `stall`, for
        `stall_ms` or until the server stops), the change applied or replayed all the same."""
        respond = {"status": 200, "stall": True}
        if stall_ms is not None:
            respond["stall_ms"] = stall_ms
        self._after.append([operation, times, lambda: dict(respond)])

    def leave_decisions_uncertain(self, times: int = 1, attempt_header: bool = True) -> None:
        """The next `times` decisions are recorded as uncertain attempts and refused
        work-item.recovery-pending, naming the attempt when `attempt_header`."""
        self._uncertain_left, self._uncertain_named = times, attempt_header

    def reset(self) -> None:
        """Drops the knobs; what the changes did stays."""
        self._after.clear()
        self._uncertain_left, self._uncertain_named = 0, True

    # ---- items as a caller sees them -------------------------------------------------------
    def render(self, item: dict, caller: dict) -> dict:
        """The item with the actions offered to `caller`."""
        segments = []
        if item["state"] == "open" and item.get("holder") is None:
            segments = [("claim", "claim")]
        elif item["state"] == "claimed" and item.get("holder") == caller:
            segments = [("release", "release")]
            if item.get("liveAttempt") is None:
                segments += [(name, "decisions") for name in self.decision_operations]
        actions = [{"operation": name, "href": f"/v1/work-items/{item['itemId']}/{segment}",
                    "ifMatch": f"\"{item['revision']}\""} for name, segment in segments]
        return {**item, "actions": actions}

    # ---- answers ---------------------------------------------------------------------------
    def draft(self, item: dict, caller: dict) -> dict:
        draft = self.drafts.get((item["itemId"], _who(caller)))
        if draft is None:
            raise Refusal("request.not-found")
        return self._answer(200, json.dumps({"draft": draft}))

    def answer(self, operation: str, request, caller: dict, item: dict, ids: list[str]) -> dict:
        """The answer to a change; raises Refusal for a problem answer."""
        if operation in ("recover", "recover-by-key"):
            return self._recover(operation, request, caller, item, ids)
        check, handler = self._changes[operation]
        kept = self._kept.replay(request, caller)
        if kept is not None:
            return self._deliver(operation, *kept)
        if request.header("if-match") is None and operation not in self._unconditional:
            raise Refusal("precondition.required")
        body = self._body(request, check)
        status, document = handler(request, caller, item, body)
        text = None if document is None else json.dumps(document)
        self._kept.keep(request, caller, status, text)
        self.applied.append((operation, item["itemId"]))
        return self._deliver(operation, status, text)

    def _deliver(self, operation: str, status: int, body: str | None) -> dict:
        for rule in self._after:
            if rule[0] in (None, operation) and (rule[1] is None or rule[1] > 0):
                if rule[1] is not None:
                    rule[1] -= 1
                return rule[2]()
        return self._answer(status, body)

    @staticmethod
    def _body(request, check):
        if check is None:
            if request.body:
                raise Refusal("request.invalid")
            return None
        if len(request.body) > MAX_BODY_BYTES:
            raise Refusal("request.body-too-large")
        if request.header_values("content-type") != ["application/json"]:
            raise Refusal("request.unsupported-media-type")
        try:
            document = _strict_json(request.body)
        except ValueError:  # UnicodeDecodeError included
            raise Refusal("request.invalid") from None
        if not check(document):
            raise Refusal("request.unprocessable")
        return document

    # ---- the changes -----------------------------------------------------------------------
    @staticmethod
    def _expect_revision(request, item: dict) -> None:
        if request.header("if-match") != f"\"{item['revision']}\"":
            raise Refusal("precondition.failed")

    def _record(self, item: dict, kind: str, request, caller: dict) -> None:
        self._history.setdefault(item["itemId"], []).append({
            "eventId": str(uuid.uuid4()), "itemId": item["itemId"],
            "itemRevision": item["revision"], "kind": kind, "occurredAt": now_text(),
            "profileId": request.header("tabulon-casework-profile") or "", "actor": caller})

    def _change_item(self, item: dict, kind: str, request, caller: dict, **members) -> None:
        """Sets the members (None removes one), bumps the revision and records the change."""
        for name, value in members.items():
            if value is None:
                item.pop(name, None)
            else:
                item[name] = value
        item["revision"] += 1
        item["updatedAt"] = now_text()
        self._record(item, kind, request, caller)

    def _save_draft(self, request, caller, item, body):
        self._expect_revision(request, item)
        mine = (item["itemId"], _who(caller))
        draft = {"itemId": item["itemId"], "author": caller, "binding": body["binding"],
                 "reason": body["reason"], "flaggedFields": body.get("flaggedFields", []),
                 "revision": self.drafts.get(mine, {}).get("revision", 0) + 1,
                 "updatedAt": now_text()}
        self.drafts[mine] = draft
        self._record(item, "draft-saved", request, caller)
        return 200, {"draft": draft}

    def _delete_draft(self, request, caller, item, _body):
        self._expect_revision(request, item)
        if self.drafts.pop((item["itemId"], _who(caller)), None) is None:
            raise Refusal("request.not-found")
        return 204, None

    def _claim(self, request, caller, item, _body):
        if item.get("holder") not in (None, caller):
            raise Refusal("work-item.already-claimed")
        if item["state"] != "open":
            raise Refusal("work-item.not-offered")
        self._expect_revision(request, item)
        self._change_item(item, "claimed", request, caller, state="claimed", holder=caller,
                          heldSince=now_text())
        return 200, {"item": self.render(item, caller)}

    @staticmethod
    def _require_holder(item: dict, caller: dict) -> None:
        if item.get("holder") != caller:
            raise Refusal("work-item.not-holder")
        if item["state"] != "claimed":
            raise Refusal("work-item.not-offered")

    def _release(self, request, caller, item, _body):
        self._require_holder(item, caller)
        self._expect_revision(request, item)
        self._change_item(item, "released", request, caller, state="open", holder=None,
                          heldSince=None)
        return 200, {"item": self.render(item, caller)}

    def _hand_over(self, kind, member, request, caller, item, body):
        if item["state"] not in ("open", "claimed"):
            raise Refusal("work-item.not-offered")
        self._expect_revision(request, item)
        person = body[member]
        owner = person if kind == "assigned" else (item.get("assignment") or {}).get("owner")
        assignment = {"assignedBy": caller, "absenceIds": []}
        if owner is not None:
            assignment["owner"] = owner
        self._change_item(item, kind, request, caller, state="claimed", holder=person,
                          heldSince=now_text(), assignment=assignment)
        return 200, {"item": self.render(item, caller)}

    def _pending(self, attempt: dict) -> Refusal:
        named = attempt["attemptId"] not in self._unnamed
        return Refusal("work-item.recovery-pending",
                       [["tabulon-casework-attempt", attempt["attemptId"]]] if named else None)

    def _decide(self, request, caller, item, body):
        if item.get("liveAttempt") is not None:
            raise self._pending(item["liveAttempt"])
        self._require_holder(item, caller)
        if body["operation"] not in self.decision_operations:
            raise Refusal("work-item.not-offered")
        self._expect_revision(request, item)
        if body["displayedBinding"] != item["binding"]:
            raise Refusal("work-item.proposal-changed")
        attempt = {"attemptId": str(uuid.uuid4()), "itemId": item["itemId"], "state": "pending",
                   "itemRevision": item["revision"], "operation": body["operation"],
                   "createdAt": now_text()}
        self.attempts[attempt["attemptId"]] = attempt
        self._attempt_keys[(_who(caller), request.header("idempotency-key"))] = \
            attempt["attemptId"]
        if self._uncertain_left > 0:
            self._uncertain_left -= 1
            attempt["state"] = "uncertain"
            if not self._uncertain_named:
                self._unnamed.add(attempt["attemptId"])
            item["liveAttempt"] = attempt
            self._record(item, "attempt-uncertain", request, caller)
            raise self._pending(attempt)
        self._settle(attempt, item, request, caller)
        return 200, {"attempt": attempt, "item": self.render(item, caller)}

    def _settle(self, attempt: dict, item: dict, request, caller: dict) -> None:
        """The source applies the decision: the attempt completes, and so does the item."""
        attempt["state"] = "completed"
        attempt["receipt"] = {
            "sourceRevision": item["binding"]["sourceRevision"] + "+1",
            "resultingState": _RESULTING_STATES.get(attempt["operation"], attempt["operation"]),
            "binding": item["binding"], "metadata": {}}
        self._change_item(item, "action-completed", request, caller, state="completed",
                          liveAttempt=None)

    def _recover(self, operation, request, caller, item, ids):
        if operation == "recover":
            attempt_id = ids[0]
        else:
            key = request.header("idempotency-key")
            if not _valid_key(key):
                raise Refusal("request.invalid")
            attempt_id = self._attempt_keys.get((_who(caller), key))
        self._body(request, EMPTY)
        attempt = self.attempts.get(attempt_id)
        if attempt is None or attempt["itemId"] != item["itemId"]:
            raise Refusal("request.not-found")
        if attempt["state"] == "uncertain":
            self._settle(attempt, item, request, caller)
            self.applied.append((operation, item["itemId"]))
        return self._deliver(operation, 200,
                             json.dumps({"attempt": attempt, "item": self.render(item, caller)}))
