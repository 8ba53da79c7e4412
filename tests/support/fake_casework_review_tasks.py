"""The review-task reads of the fake casework service.

Routes (all GET; `tabulon-source-profile` is optional): the queue listing `<base>v1/review-tasks`
(query `queue`, `ownership`, `cursor`, `limit`), one task `<base>v1/review-tasks/<id>`, the
caller's own decisions `<base>v1/review-tasks/own-decisions` (`queue`, `cursor`, `limit`) and
the supervisory listing `<base>v1/review-tasks/supervision` (`queue`, `requestId`, `cursor`,
`limit`). Listings are paged: a cursor is the UUID whose integer is the offset of the next
item, and a page holds `limit` items (the desk's `page_size` by default). The queue listing
shows the open and held tasks (`ownership=unclaimed`: open ones; `assigned-to-me`: those the
caller holds) whose `eligibleProfiles` hold the caller's `tabulon-casework-profile`. A task
read on its own carries `decidedByCaller` when decided and the receipt when the caller decided.
An unknown task is 404 request.not-found.

Misbehaving on request (`desk.misbehave = ...`, until set back to None), for the answers of
the listings and the task read:
    "other-task"     the task read answers another task
    "other-queue"    every listed item moves to another queue
    "other-request"  every supervisory item belongs to another request
    "decided"        a decided task joins the queue listing
    "not-eligible"   the first listed task lacks the caller's profile
    "unordered"      the own decisions come oldest first
    "too-many"       one item more than the limit asked for (or 101)

Python use (through `FakeCasework`):
    desk = service.review_desk
    desk.add_tasks(5)                               # open tasks in "intake:main"
    desk.add_task(make_review_task(9, state=held(principal)))
    desk.add_decisions(3)                           # own decisions, newest first
"""

from __future__ import annotations

import uuid
from datetime import datetime, timedelta
from urllib.parse import parse_qsl

OPTIONAL = "optional"
ID = None
ROUTES = (
    (("v1", "review-tasks"), {"GET": "review-tasks"}, OPTIONAL),
    (("v1", "review-tasks", "own-decisions"), {"GET": "own-review-decisions"}, OPTIONAL),
    (("v1", "review-tasks", "supervision"), {"GET": "supervisory-review-tasks"}, OPTIONAL),
    (("v1", "review-tasks", ID), {"GET": "review-task"}, OPTIONAL),
)
OPERATIONS = frozenset(methods["GET"] for _, methods, _ in ROUTES)

QUEUE = "intake:main"
PROFILE = "caseworker"
DIGEST = "sha256:" + "ab" * 32
REQUEST_ID = "0f0e0d0c-0b0a-4908-8706-050403020100"
_NEWEST = datetime(2026, 3, 10, 23, 59, 59)


def task_id(index: int) -> str:
    return str(uuid.UUID(int=0x7CA7B8109DAD11D180B400C04FD43000 + index))


def cursor_of(offset: int) -> str:
    return str(uuid.UUID(int=offset))


def held(principal: dict) -> dict:
    return {"held": {"holder": principal}}


def make_receipt(decision: str = "approve", decided_at: str = "2026-03-02T10:30:00Z") -> dict:
    receipt = {"policy": {"id": "intake-review", "version": "2026.3", "digest": DIGEST},
               "decision": decision, "decidedAt": decided_at}
    if decision != "approve":
        receipt.update(outcome="needs-more", outcomeLabel="Needs more information")
    return receipt


def make_review_task(index: int, state="open", queue: str = QUEUE,
                     profiles: tuple = (PROFILE, "supervisor")) -> dict:
    return {"taskId": task_id(index), "requestId": REQUEST_ID, "stageIndex": index % 3,
            "stageId": f"stage-{index % 3}", "queue": queue, "revision": 4 + index,
            "eligibleProfiles": list(profiles), "state": state}


def make_own_decision(index: int, decided_at: str) -> dict:
    return {"taskId": task_id(index), "requestId": REQUEST_ID, "queue": QUEUE,
            "requesterReference": f"Permit {index}",
            "decisionReceipt": make_receipt("reject" if index % 2 else "approve", decided_at)}


class ReviewDesk:
    def __init__(self, json_respond, page_size: int = 2):
        self._json = json_respond
        self.page_size = page_size
        self.tasks: list[dict] = []
        self.decided_by: dict[str, tuple] = {}  # task id -> (principal, receipt)
        self.own_decisions: list[dict] = []
        self.misbehave: str | None = None

    # ---- content -------------------------------------------------------------------------
    def add_task(self, task: dict) -> dict:
        self.tasks.append(task)
        return task

    def add_tasks(self, count: int, **kwargs) -> list[str]:
        start = len(self.tasks)
        return [self.add_task(make_review_task(start + i, **kwargs))["taskId"]
                for i in range(count)]

    def decide(self, task: dict, principal: dict, receipt: dict) -> None:
        task["state"] = "decided"
        self.decided_by[task["taskId"]] = (principal, receipt)

    def add_decisions(self, count: int) -> list[dict]:
        """Own decisions, newest first, one second apart (written with an offset)."""
        start = len(self.own_decisions)
        added = []
        for index in range(start, start + count):
            at = _NEWEST - timedelta(seconds=index)
            added.append(make_own_decision(index, f"{at:%Y-%m-%dT%H:%M:%S}+00:00"))
        self.own_decisions.extend(added)
        return added

    # ---- answers -------------------------------------------------------------------------
    def answer(self, operation: str, request, caller: dict, ids: list[str]):
        query = dict(parse_qsl(request.query or ""))
        profile = request.header("tabulon-casework-profile")
        if operation == "review-task":
            return self._task(ids[0], caller)
        if operation == "review-tasks":
            items = [self._listed(t) for t in self.tasks if self._shown(t, query, caller,
                                                                        profile)]
            if self.misbehave == "decided" and items:
                items[0]["state"] = "decided"
            if self.misbehave == "not-eligible" and items:
                items[0]["eligibleProfiles"] = ["someone-else"]
        elif operation == "own-review-decisions":
            items = [d for d in self.own_decisions
                     if "queue" not in query or d["queue"] == query["queue"]]
            if self.misbehave == "unordered":
                items = items[::-1]
        else:
            items = [self._supervised(t) for t in self.tasks
                     if ("queue" not in query or t["queue"] == query["queue"])
                     and ("requestId" not in query or t["requestId"] == query["requestId"])]
            if self.misbehave == "other-request":
                for item in items:
                    item["requestId"] = task_id(999)
        if self.misbehave == "other-queue":
            items = [dict(i, queue="elsewhere") for i in items]
        return self._page(items, query)

    def _task(self, wanted: str, caller: dict):
        task = next((t for t in self.tasks if t["taskId"] == wanted), None)
        if task is None:
            return None
        answer = dict(task)
        if task["state"] == "decided":
            principal, receipt = self.decided_by.get(task["taskId"], (None, None))
            answer["decidedByCaller"] = principal == caller
            if principal == caller:
                answer["decisionReceipt"] = receipt
        if self.misbehave == "other-task":
            answer["taskId"] = task_id(999)
        return self._json(answer)

    @staticmethod
    def _listed(task: dict) -> dict:
        return dict(task)

    @staticmethod
    def _supervised(task: dict) -> dict:
        state = task["state"]
        return {"taskId": task["taskId"], "requestId": task["requestId"], "queue": task["queue"],
                "revision": task["revision"], "state": state if isinstance(state, str) else "held"}

    @staticmethod
    def _shown(task: dict, query: dict, caller: dict, profile: str | None) -> bool:
        state = task["state"]
        if state == "decided" or profile not in task["eligibleProfiles"]:
            return False
        if "queue" in query and task["queue"] != query["queue"]:
            return False
        ownership = query.get("ownership")
        if ownership == "unclaimed":
            return state == "open"
        if ownership == "assigned-to-me":
            return isinstance(state, dict) and state["held"]["holder"] == caller
        return True

    def _page(self, items: list, query: dict) -> dict:
        start = uuid.UUID(query["cursor"]).int if "cursor" in query else 0
        size = int(query.get("limit", self.page_size))
        page = {"items": items[start:start + size], "status": "complete"}
        if self.misbehave == "too-many":
            extra = int(query.get("limit", 100)) + 1 - len(page["items"])
            page["items"] = page["items"] + [page["items"][-1]] * extra
        if start + size < len(items):
            page["nextCursor"] = cursor_of(start + size)
        return self._json(page)
