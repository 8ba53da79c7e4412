"""The review-task changes of the fake casework service, on the tasks of `service.review_desk`.

Routes (`tabulon-source-profile` optional): POST `<base>v1/review-tasks/<id>/claim`, `/release`,
`/assign` ({"assignee", "reason"?}), `/delegate` ({"delegate", "reason"?}) and `/decisions`
({"decision": {...}}, answered 204), and GET, PUT ({"body"}) and DELETE (answered 204)
`<base>v1/review-tasks/<id>/draft`; GET answers a bare 404 (no media type, no body) when the
task has no draft. Every change needs `If-Match` with the task's revision in quotes (the
draft's revision for a draft change, 0 when there is none; else 412 precondition.failed,
without one 428 precondition.required) and an `idempotency-key`: a key seen before with the
same request replays its first answer, with another request it is 409 idempotency.key-reused.
A claim holds the task for the caller, a release opens it, an assignment or a delegation holds
it for the named reviewer; each adds one to the task's revision. A decision decides the task.
An unknown task is 404 request.not-found.

Misbehaving per attempt (`changes.attempts = [...]`, one entry taken per change request, None
behaving well):
    "stall"        applied, then the answer stalls (the kit's `stall`)
    "stall-refuse" as "stall", and the service stops listening: later connections are refused
    "close"        the connection closes without an answer, the change not applied
    "unavailable"  503 service.unavailable with `retry-after` (`changes.retry_after`, "1")
    "other-task"   the answer names another task
    "revision"     the answer's revision is not one further
    "state"        the answer's state is the opposite one (open for held, held for open)
    "echo"         the saved draft's body is not the one sent ({"changed": true})

Python use (through `FakeCasework`):
    changes = service.review_changes
    changes.attempts = ["stall", None]
    changes.drafts[task_id]                         # the stored draft
"""

from __future__ import annotations

import json
from datetime import datetime, timezone

try:
    from .fake_casework_changes import Refusal
except ImportError:  # loaded as the kit's package by the command line
    from support.fake_casework_changes import Refusal

ID = None
OPTIONAL = "optional"
ROUTES = tuple(
    (("v1", "review-tasks", ID, action), {"POST": f"{action}-review-task"}, OPTIONAL)
    for action in ("claim", "release", "assign", "delegate")) + (
    (("v1", "review-tasks", ID, "decisions"), {"POST": "decide-review-task"}, OPTIONAL),
    (("v1", "review-tasks", ID, "draft"),
     {"GET": "review-task-draft", "PUT": "save-review-task-draft",
      "DELETE": "delete-review-task-draft"}, OPTIONAL),
)
OPERATIONS = frozenset(op for _, methods, _ in ROUTES for op in methods.values())


class ReviewTaskChanges:
    def __init__(self, desk, success_respond):
        self._desk = desk
        self._success = success_respond
        self.drafts: dict[str, dict] = {}
        self.replays: dict[str, tuple] = {}  # key -> (request fingerprint, respond)
        self.attempts: list = []
        self.retry_after = "1"

    def reset(self) -> None:
        self.attempts = []
        self.retry_after = "1"

    def answer(self, operation: str, request, caller: dict, task_id: str) -> dict:
        """The kit respond dict; raises Refusal for a problem answer."""
        task = next((t for t in self._desk.tasks if t["taskId"] == task_id), None)
        if task is None:
            raise Refusal("request.not-found")
        if operation == "review-task-draft":
            draft = self.drafts.get(task_id)
            if draft is None:
                return {"status": 404, "headers": self._success(204, None)["headers"]}
            return self._success(200, json.dumps(draft))
        misbehave = self.attempts.pop(0) if self.attempts else None
        if misbehave == "close":
            return {"status": 200, "close_after_bytes": 0}
        if misbehave == "unavailable":
            raise Refusal("service.unavailable", [["retry-after", self.retry_after]])
        key = request.header("idempotency-key")
        fingerprint = (operation, task_id, request.header("if-match"), request.body)
        if key in self.replays:
            seen, respond = self.replays[key]
            if seen != fingerprint:
                raise Refusal("idempotency.key-reused")
        else:
            respond = self._apply(operation, request, caller, task)
            self.replays[key] = (fingerprint, respond)
        respond = self._misbehave(misbehave, respond)
        if misbehave == "stall":
            return dict(respond, stall=True)
        if misbehave == "stall-refuse":
            return dict(respond, stall=True, stop_listening=True)
        return respond

    # ---- changes -------------------------------------------------------------------------
    def _apply(self, operation: str, request, caller: dict, task: dict) -> dict:
        if_match = request.header("if-match")
        if if_match is None:
            raise Refusal("precondition.required")
        body = json.loads(request.body) if request.body else None
        if operation.endswith("-review-task-draft"):
            return self._draft_change(operation, if_match, body, caller, task)
        if if_match != f'"{task["revision"]}"' or task["state"] == "decided":
            raise Refusal("precondition.failed")
        if operation == "decide-review-task":
            self._desk.decide(task, caller, _receipt(body["decision"]))
            task["revision"] += 1
            self.drafts.pop(task["taskId"], None)
            return self._success(204, None)
        if operation == "claim-review-task":
            task["state"] = {"held": {"holder": caller}}
        elif operation == "release-review-task":
            task["state"] = "open"
        else:
            reviewer = body["assignee" if operation == "assign-review-task" else "delegate"]
            task["state"] = {"held": {"holder": reviewer}}
        task["revision"] += 1
        return self._success(200, json.dumps(task))

    def _draft_change(self, operation: str, if_match: str, body, caller: dict,
                      task: dict) -> dict:
        draft = self.drafts.get(task["taskId"])
        if if_match != f'"{draft["revision"] if draft else 0}"':
            raise Refusal("precondition.failed")
        if operation == "delete-review-task-draft":
            if draft is None:
                raise Refusal("precondition.failed")
            del self.drafts[task["taskId"]]
            return self._success(204, None)
        draft = {"taskId": task["taskId"], "author": caller, "body": body["body"],
                 "revision": (draft["revision"] if draft else 0) + 1, "updatedAt": _now()}
        self.drafts[task["taskId"]] = draft
        return self._success(200, json.dumps(draft))

    @staticmethod
    def _misbehave(misbehave, respond: dict) -> dict:
        if misbehave not in ("other-task", "revision", "state", "echo"):
            return respond
        document = json.loads(respond["body"])
        if misbehave == "other-task":
            document["taskId"] = "00000000-0000-4000-8000-000000000999"
        elif misbehave == "revision":
            document["revision"] += 1
        elif misbehave == "state":
            document["state"] = ("open" if isinstance(document["state"], dict)
                                 else {"held": {"holder": {"issuer": "x", "subject": "y"}}})
        else:
            document["body"] = {"changed": True}
        return dict(respond, body=json.dumps(document))


def _receipt(decision: dict) -> dict:
    receipt = {"policy": {"id": "intake-review", "version": "2026.3",
                          "digest": "sha256:" + "ab" * 32},
               "decision": decision["type"], "decidedAt": _now()}
    if decision["type"] != "approve":
        receipt.update(outcome=decision["outcome"], outcomeLabel=decision["outcome"])
    return receipt


def _now() -> str:
    return datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%fZ")
