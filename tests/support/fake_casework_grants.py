"""The task grants of the fake casework service: templates offered per work item and review task,
approvals that create grants, listings, revocations, a grant's status and task assertions.

`FakeCasework.grants` is a `GrantDesk`. Its routes, below `<base>v1/`, where the subject is
`work-items/<item id>` or `review-tasks/<task id>` (see `add_review_task`):

| Route | Method | Body | Answer |
|---|---|---|---|
| <subject>/task-templates | GET | - | 200 {"itemRevision", "templates"} |
| <subject>/task-grants | GET | - | 200 {"grants"}: the subject's grants, revoked ones included |
| <subject>/task-grants | POST | {templateId, templateVersion} | 200 the new grant |
| <subject>/task-grants/<grant id>/revoke | POST | none | 200 {"id", "invalidated": true} |
| task-grants/<id>/status | GET | - | 200 {"active", "grant": the grant's details} |
| task-grants/<id>/assertion | POST | none | 200 {"assertion", "expiresAt", "grantExpiresAt"} |

The subject routes require `tabulon-source-profile`, except the review-task revocation, which
refuses it (400 source-profile.not-applicable); the status and the assertion take none. An
approval is a change of `FakeCasework.changes` (operation "approve-grant"): it needs an
idempotency key and `If-Match` with the subject's revision (which it does not change), and is
kept and replayed like the other changes. A template is named by its `id` and `version`; an
unknown pair is 422 request.unprocessable. A bodiless POST with a body or a `Content-Type` is 400
request.invalid. An unknown grant is 404 request.not-found; an assertion for a revoked or expired
grant is 403 operation.not-authorized.

The templates (`TEMPLATES`) hold one of each bound kind: "case-reader" (vorn, immediate),
"visit-scheduler" (scheduling, deferred, with an evidence context) and "identity-check"
(evidence). A grant's `expiresAt` and an assertion's expiries are Unix seconds. Assertions are
opaque texts, each new, kept in `desk.assertions`.

Knobs:

    desk.misanswer("approve-grant", times=1, templateVersion="9")  # the next approval answers
        # name another version (members of the answer replaced; the grant itself is as approved)
    desk.misanswer("revoke-grant", id=other_id)         # or invalidated=False
    desk.grants          # grant id -> {"subject", "view", "details"}
"""

from __future__ import annotations

import json
import secrets
import time
import uuid
from typing import Callable

try:
    from .fake_casework_changes import ChangeDesk, Misanswers, Refusal, _shape, _text
    from .fake_casework_directory import NOT_TAKEN
except ImportError:  # run as a script with the kit on the path
    from support.fake_casework_changes import ChangeDesk, Misanswers, Refusal, _shape, _text
    from support.fake_casework_directory import NOT_TAKEN

__all__ = ["GrantDesk", "GRANT_ROUTES", "GRANT_OPERATIONS", "TEMPLATES"]

APPROVAL = _shape(templateId=(True, _text), templateVersion=(True, _text))
AGENT = {"issuer": "https://agents.example", "subject": "case-assistant"}

TEMPLATES = (
    {"id": "case-reader", "version": "3", "label": "Read the case file", "agent": AGENT,
     "client": "case-assistant", "resource": "https://records.example", "scopes": ["records.read"],
     "purpose": "summarise", "lifetimeSeconds": 3600, "subjects": {"case": {"kind": "permit"}},
     "bounds": {"type": "vorn", "permissions": [
         {"collection": "cases", "operations": ["read", "list"]}]}},
    {"id": "visit-scheduler", "version": "1", "label": "Book a site visit", "agent": AGENT,
     "client": "scheduler", "resource": "https://calendar.example", "scopes": [],
     "purpose": "schedule", "lifetimeSeconds": 600, "subjects": {},
     "authorizationMode": "deferred",
     "evidenceContext": {"requesterTags": ["inspector"], "audience": "https://calendar.example"},
     "bounds": {"type": "scheduling", "permissions": [
         {"service": "visits", "location": "north", "actions": ["book"]}]}},
    {"id": "identity-check", "version": "2", "label": "Check the applicant", "agent": AGENT,
     "client": "verifier", "resource": "https://id.example", "scopes": ["id.check"],
     "purpose": "verify", "lifetimeSeconds": 900, "subjects": {"applicant": [1, None, 2.5]},
     "bounds": {"type": "evidence", "requirement": "government-id"}},
)
# The members a grant takes over from its template.
_SHARED = ("agent", "client", "resource", "scopes", "purpose", "bounds", "evidenceContext",
           "authorizationMode")

ID, REQUIRED, OPTIONAL = None, "required", "optional"
GRANT_ROUTES = tuple(
    route for subject in (("v1", "work-items", ID), ("v1", "review-tasks", ID)) for route in (
        (subject + ("task-templates",), {"GET": "preview-templates"}, REQUIRED),
        (subject + ("task-grants",), {"GET": "list-grants", "POST": "approve-grant"}, REQUIRED),
        (subject + ("task-grants", ID, "revoke"), {"POST": "revoke-grant"},
         REQUIRED if subject[1] == "work-items" else NOT_TAKEN),
    )) + (
    (("v1", "task-grants", ID, "status"), {"GET": "grant-status"}, OPTIONAL),
    (("v1", "task-grants", ID, "assertion"), {"POST": "assertion"}, OPTIONAL),
)
GRANT_OPERATIONS = frozenset(("preview-templates", "list-grants", "approve-grant",
                              "revoke-grant", "grant-status", "assertion"))


class GrantDesk(Misanswers):
    def __init__(self, changes: ChangeDesk, items: list[dict],
                 answer: Callable[[int, str | None], dict]):
        self._items = items      # the service's work items
        super().__init__()
        self._answer = answer    # the kit respond dict of a success
        self.review_tasks: dict[str, dict] = {}  # task id -> {"itemId": id, "revision": n}
        self.grants: dict[str, dict] = {}
        self.assertions: list[str] = []
        changes.add_change("approve-grant", APPROVAL, self._approve)

    def add_review_task(self, task_id: str | None = None, revision: int = 1) -> str:
        task_id = task_id or str(uuid.uuid4())
        self.review_tasks[task_id] = {"itemId": task_id, "revision": revision}
        return task_id

    # ---- answers -------------------------------------------------------------------------
    def answer(self, operation: str, request, caller: dict, ids: list[str],
               changes: ChangeDesk) -> dict:
        if operation in ("grant-status", "assertion"):
            grant = self._grant(ids[0])
            if operation == "grant-status":
                return self._json(self._status(grant))
            self._bodiless(request)
            return self._json(self._assertion(grant))
        subject = self._subject(request.path, ids[0])
        if operation == "preview-templates":
            return self._json({"itemRevision": subject["revision"], "templates": list(TEMPLATES)})
        if operation == "list-grants":
            return self._json({"grants": [g["view"] for g in self.grants.values()
                                          if g["subject"] == subject["itemId"]]})
        if operation == "approve-grant":
            return changes.answer(operation, request, caller, subject, [])
        grant = self._grant(ids[1])
        if grant["subject"] != subject["itemId"]:
            raise Refusal("request.not-found")
        self._bodiless(request)
        grant["view"]["invalidated"] = True
        return self._json(self._told("revoke-grant", {"id": grant["view"]["id"],
                                                      "invalidated": True}))

    def _subject(self, path: str, subject_id: str) -> dict:
        if path.lstrip("/").split("/")[1] == "review-tasks":
            task = self.review_tasks.get(subject_id)
            if task is None:
                raise Refusal("request.not-found")
            return task
        item = next((i for i in self._items if i["itemId"] == subject_id), None)
        if item is None:
            raise Refusal("work-item.not-visible")
        return item

    def _grant(self, grant_id: str) -> dict:
        grant = self.grants.get(grant_id)
        if grant is None:
            raise Refusal("request.not-found")
        return grant

    @staticmethod
    def _bodiless(request) -> None:
        if request.body or request.header("content-type") is not None:
            raise Refusal("request.invalid")

    def _approve(self, request, caller, subject, body):
        if request.header("if-match") != f"\"{subject['revision']}\"":
            raise Refusal("precondition.failed")
        template = next((t for t in TEMPLATES if (t["id"], t["version"]) ==
                         (body["templateId"], body["templateVersion"])), None)
        if template is None:
            raise Refusal("request.unprocessable")
        grant_id = str(uuid.uuid4())
        view = {"id": grant_id, "templateId": template["id"],
                "templateVersion": template["version"],
                **{name: template[name] for name in _SHARED if name in template},
                "expiresAt": int(time.time()) + template["lifetimeSeconds"],
                "invalidated": False}
        details = {"grantId": grant_id, "sourceIssuer": caller["issuer"],
                   "principal": template["agent"]["subject"], "client": template["client"],
                   "resource": template["resource"], "purpose": template["purpose"],
                   "bounds": template["bounds"],
                   "subjects": {**template["subjects"], "item": subject["itemId"]},
                   "expiresAt": view["expiresAt"]}
        self.grants[grant_id] = {"subject": subject["itemId"], "view": view, "details": details}
        return 200, self._told("approve-grant", view)

    @staticmethod
    def _active(grant: dict) -> bool:
        return not grant["view"]["invalidated"] and grant["view"]["expiresAt"] > time.time()

    def _status(self, grant: dict) -> dict:
        return {"active": self._active(grant), "grant": grant["details"]}

    def _assertion(self, grant: dict) -> dict:
        if not self._active(grant):
            raise Refusal("operation.not-authorized")
        text = f"tga.{secrets.token_urlsafe(18)}.\u00e9\"{grant['view']['id'][:8]}"
        self.assertions.append(text)
        expires = min(int(time.time()) + 300, grant["view"]["expiresAt"])
        return {"assertion": text, "expiresAt": expires,
                "grantExpiresAt": grant["view"]["expiresAt"]}

    def _json(self, document) -> dict:
        return self._answer(200, json.dumps(document))
