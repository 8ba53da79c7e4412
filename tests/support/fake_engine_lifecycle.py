"""Record lifecycles of the fake engine: request records whose "request" member offers
lifecycle actions and carries the retained request history, and the action POSTs.

`FakeEngine.lifecycle` is a `LifecycleStore`. Its records live in the engine's record store
(read them with get_record as usual); each action makes a new revision:

    rid = engine.lifecycle.add("person", {"name": "Ada"})       # draft, proposal version 1
    engine.lifecycle.add("person", {...}, state="submitted", profile="_audit")

Offered actions by state: draft: submit (no version in the link) and cancel (with version and
digest); submitted: revise (rebase false), cancel and apply (version and digest); applied and
cancelled: none. Hrefs are the contract's routes for the record under the record's profile,
tags "vorn-action-<revision>-<name>".

Route: POST v1/records/{route}/{id}/actions/{submit|revise|cancel|apply}?accessProfile=P.
The engine needs an `idempotency-key` (else request.invalid), the current revision's tag as
`If-Match` (else precondition.failed) and an offered action under the record's profile (else
request.invalid); a body that is not the action's decision body is request.invalid. A key
seen before answers its first answer again without a new revision. The answer (200, JSON,
no-store, vary, no ETag): {"id", "revision", "snapshot", "request": {"vornState",
"proposalVersion", "effectDigest", "application"[, "proposal"]}, "actorReference"}.
`executions` lists (operation, key, body, if-match) of every action applied.
"""

from __future__ import annotations

import hashlib
import json
import uuid

__all__ = ["LifecycleStore", "OPERATIONS"]

OPERATIONS = {"submit": "submit-request", "revise": "revise-request",
              "cancel": "cancel-request", "apply": "apply-request"}
OFFERS = {"draft": ("submit", "cancel"), "submitted": ("revise", "cancel", "apply"),
          "applied": (), "cancelled": ()}
APPLIED_AT = "2024-05-01T10:00:00Z"


def _digest(text: str) -> str:
    return "sha256:" + hashlib.sha256(text.encode()).hexdigest()


def _json_bytes(value) -> bytes:
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


class LifecycleStore:
    def __init__(self, engine):
        self._engine = engine
        self.states: dict[str, dict] = {}  # record id -> lifecycle state
        self.replies: dict[str, bytes] = {}  # idempotency key -> first answer body
        self.executions: list[tuple] = []
        self.actor = "alice"

    # -- filling ------------------------------------------------------------------------------

    def add(self, route: str, domain_data: dict, *, state: str = "draft",
            proposal_version: int = 1, profile: str = "clerk", history: bool = True,
            record_id: str | None = None, dataset: str = "people") -> str:
        """A request record at revision 1 in `state`; returns its identifier. `dataset` is the
        collection's dataset (the served contract's person entity is in "people")."""
        rid = record_id or str(uuid.uuid4())
        self._engine.records.collection(route, dataset=dataset)
        lifecycle = {"route": route, "state": state, "version": proposal_version,
                     "digest": None if state == "draft" and proposal_version > 1
                     else _digest(f"{rid}/{proposal_version}"),
                     "profile": profile, "history": history, "application": None}
        if state == "applied":
            lifecycle["application"] = str(uuid.uuid4())
        with self._engine._lock:
            self.states[rid] = lifecycle
        self._engine.records.add(route, domain_data, record_id=rid,
                                 extensions={"request": self.section(rid, 1)})
        return rid

    def tag(self, rid: str, revision: int, name: str) -> str:
        return f'"vorn-action-{revision}-{name}"'

    def href(self, rid: str, name: str) -> str:
        lc = self.states[rid]
        profile = "".join(c if c.isalnum() or c in "-._~" else f"%{ord(c):02X}"
                          for c in lc["profile"])
        return f"/v1/records/{lc['route']}/{rid}/actions/{name}?accessProfile={profile}"

    def section(self, rid: str, revision: int) -> dict:
        """The "request" member of the record at `revision` (its current state)."""
        lc = self.states[rid]
        actions = []
        for name in OFFERS[lc["state"]]:
            link = {"operation": OPERATIONS[name], "method": "POST",
                    "href": self.href(rid, name), "ifMatch": self.tag(rid, revision, name)}
            if name == "revise":
                link["rebase"] = False
            if name in ("cancel", "apply") and lc["digest"] is not None:
                link["proposalVersion"] = lc["version"]
                link["effectDigest"] = lc["digest"]
            actions.append(link)
        section = {"vornState": lc["state"], "proposalVersion": lc["version"],
                   "editable": lc["state"] == "draft", "actions": actions}
        if lc["digest"] is not None:
            section["effectDigest"] = lc["digest"]
        if lc["application"] is not None:
            section["application"] = {"applicationId": lc["application"],
                                      "proposalVersion": lc["version"], "appliedAt": APPLIED_AT,
                                      "effectDigest": lc["digest"]}
        if lc["history"]:
            section["history"] = self.history(rid)
        return section

    def history(self, rid: str) -> dict:
        lc = self.states[rid]
        entity = self._engine.records.collections[lc["route"]].entity_type
        proposals = []
        for version in range(1, lc["version"] + 1):
            current = version == lc["version"]
            application = lc["application"] if current else None
            links = ([{"targetEntityId": entity, "targetRecordId": rid, "targetRevision": 1}]
                     if application else [])
            proposals.append({
                "requestEntityId": entity, "requestId": rid, "proposalVersion": version,
                "vornState": lc["state"] if current else "submitted", "current": current,
                "contractFingerprint": "fp-1", "detailErased": False,
                "applicationId": application, "resultLinkCount": len(links),
                "resultLinks": links})
        return {"proposals": proposals, "nextAfterProposalVersion": None}

    # -- answering ----------------------------------------------------------------------------

    def answer(self, request, route, query: dict, answer) -> bool:
        """Answers a lifecycle action POST; False for any other request."""
        if (route is None or len(route) != 6 or route[:2] != ["v1", "records"]
                or route[4] != "actions" or request.method != "POST"):
            return False
        from .fake_engine import problem
        from .fake_engine_records import refuses_credential
        if refuses_credential(self._engine, request, answer):
            return True
        rid, name = route[3], route[5]
        with self._engine._lock:
            lc = self.states.get(rid)
            if lc is None or lc["route"] != route[2] or name not in OPERATIONS:
                problem("resource.not_found")(answer)
                return True
            key = request.header("idempotency-key")
            if key is None:
                problem("request.invalid")(answer)
                return True
            if key in self.replies:
                self._json_answer(answer)
                answer.body = self.replies[key]
                return True
            revision = len(self._engine.records.collections[lc["route"]].records[rid])
            if request.header("if-match") != self.tag(rid, revision, name):
                problem("precondition.failed")(answer)
                return True
            if query.get("accessProfile") != lc["profile"] or name not in OFFERS[lc["state"]]:
                problem("request.invalid")(answer)
                return True
            try:
                body = json.loads(request.body)
            except ValueError:
                body = None
            if not self._decision_fits(lc, name, body):
                problem("request.invalid")(answer)
                return True
            self._apply(lc, rid, name)
            self.executions.append((OPERATIONS[name], key, request.body,
                                    request.header("if-match")))
            revision += 1
            data = self._engine.records.record_object(
                self._engine.records.collections[lc["route"]], rid)["domainData"]
            self._engine.records.collections[lc["route"]].records[rid].append(
                {"domainData": data, "extensions": {"request": self.section(rid, revision)}})
            self._json_answer(answer)
            answer.body = _json_bytes(self._execution(lc, rid, revision))
            self.replies[key] = answer.body
        return True

    def _json_answer(self, answer) -> None:
        answer.set("content-type", "application/json")
        answer.set("vary", "authorization, accept")

    def _decision_fits(self, lc, name, body) -> bool:
        if name in ("submit", "cancel"):
            return body == {}
        if name == "revise":
            return isinstance(body, dict) and set(body) == {"rebase"} and isinstance(
                body["rebase"], bool)
        return (isinstance(body, dict) and set(body) - {"reason"} == {"proposalVersion",
                                                                        "effectDigest"}
                and body["proposalVersion"] == lc["version"]
                and body["effectDigest"] == lc["digest"])

    def _apply(self, lc, rid, name) -> None:
        if name == "submit":
            lc["state"] = "submitted"
            if lc["digest"] is None:
                lc["digest"] = _digest(f"{rid}/{lc['version']}")
        elif name == "revise":
            lc["state"], lc["version"], lc["digest"] = "draft", lc["version"] + 1, None
        elif name == "cancel":
            lc["state"] = "cancelled"
        else:
            lc["state"], lc["application"] = "applied", str(uuid.uuid4())

    def _execution(self, lc, rid, revision) -> dict:
        application = None
        if lc["application"] is not None:
            application = {"applicationId": lc["application"], "proposalVersion": lc["version"],
                           "effectDigest": lc["digest"], "appliedAt": APPLIED_AT}
        return {"id": rid, "revision": revision, "snapshot": "vorn1_" + str(uuid.uuid4()),
                "request": {"vornState": lc["state"], "proposalVersion": lc["version"],
                            "effectDigest": lc["digest"], "application": application},
                "actorReference": self.actor}
