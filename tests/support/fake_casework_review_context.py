"""Review task contexts of the fake casework service: GET `<base>v1/review-tasks/<task id>/context`
(the source profile optional), answered with the context kept for the task.

`FakeCasework.review_contexts` is a `ContextDesk`. A context is built around one of the snapshots
of tests/fixtures/review_kinds/digests.json, whose digests were computed apart from the client:
"minimal-approval" for the strategy "submitted", "answer-with-result" for "source" (with a
projection of the subject's current version). Each passes every check of the client.

Python use:
    task_id = service.review_contexts.add("source")       # a new task; its id
    context = service.review_contexts.contexts[task_id]   # the document answered, a dict:
    context["policy"]["version"] = "2"                    #   change any member of it
    service.review_contexts.raw[task_id] = "{...}"        # or answer this text instead

An unknown task is 404 request.not-found.
"""

from __future__ import annotations

import copy
import json
import uuid
from typing import Callable

__all__ = ["ContextDesk", "CONTEXT_ROUTES", "CONTEXT_OPERATIONS", "make_review_context"]

ID, OPTIONAL = None, "optional"
CONTEXT_ROUTES = ((("v1", "review-tasks", ID, "context"), {"GET": "review-context"}, OPTIONAL),)
CONTEXT_OPERATIONS = frozenset(("review-context",))

SUBJECT_DIGEST = "sha256:" + "a" * 64
KINDS = {"submitted": "minimal-approval", "source": "answer-with-result"}


def _snapshot(name: str) -> dict:
    # Imported here: the review-kind module imports the service, which imports this one.
    try:
        from .fake_casework_review_kinds import review_kind_snapshots
    except ImportError:  # run as a script with the kit on the path
        from support.fake_casework_review_kinds import review_kind_snapshots
    return next(s for s in review_kind_snapshots() if s["identity"]["id"] == name)


def make_review_context(task_id: str, strategy: str = "submitted") -> dict:
    """A context of `task_id` that passes every check, under the fixture kind of `strategy`."""
    snapshot = _snapshot(KINDS[strategy])
    if strategy == "submitted":
        context = {"strategy": "submitted", "snapshot": {"title": "Permit 7"}}
    else:
        context = {"strategy": "source", "reference": "cases/7", "bindingStatus": "current",
                   "projection": {"binding": {"sourceRevision": "r9", "version": "v3",
                                              "integrity": SUBJECT_DIGEST, "generation": "g1"},
                                  "displayReference": "case 7",
                                  "display": {"title": "Permit 7"}}}
    return {
        "taskId": task_id,
        "requestId": str(uuid.uuid4()),
        "subject": {"source": "permits", "type": "case", "id": "7", "version": "v3",
                    "digest": SUBJECT_DIGEST},
        "requesterReference": "permit-7",
        "policy": copy.deepcopy(snapshot["identity"]),
        "policySnapshot": snapshot,
        "context": context,
    }


class ContextDesk:
    def __init__(self, answer: Callable[[int, str | None], dict]):
        self._answer = answer  # the kit respond dict of a success
        self.contexts: dict[str, dict] = {}  # task id -> the document answered
        self.raw: dict[str, str] = {}  # task id -> a text answered in its place

    def add(self, strategy: str = "submitted", task_id: str | None = None) -> str:
        task_id = task_id or str(uuid.uuid4())
        self.contexts[task_id] = make_review_context(task_id, strategy)
        return task_id

    def reset(self) -> None:
        self.raw.clear()

    def answer(self, ids: list[str], refuse: Callable[[str], dict]) -> dict:
        task_id = ids[0]
        if task_id in self.raw:
            return self._answer(200, self.raw[task_id])
        if task_id not in self.contexts:
            return refuse("request.not-found")
        return self._answer(200, json.dumps(self.contexts[task_id]))
