"""Immediate actions of the fake engine: target conditions and action invocations.

`FakeEngine.actions` is an `ActionDesk`. It serves the actions of the engine's default
contract (`engine.contracts[None]`), all POST, relative to the base path:

- v1/actions/{id}/target-conditions (no idempotency key expected): the body {"input": {key:
  record id, ...}} with exactly the action's condition keys; the answer {"preconditions":
  {key: {"ifMatch": tag}}} carries the current entity tag of each target record, the one its
  record GET answers with (records come from `engine.records`; an unknown one is
  resource.not_found).
- v1/actions/{id}: the body {"input": {...}, "preconditions"?: {...}} under an idempotency key
  (none: request.invalid). The first request under a key is applied once: every precondition
  must still be the target's current tag (else precondition.failed); each result effect whose
  entity a reference input names patches that record (a new revision, so a new tag), any other
  effect creates a record id at revision 1. The answer is kept with the key: the same key with
  the same body is answered again with it, with another body idempotency.conflict.

    contract = actions_contract()           # the default contract plus the actions below
    engine.set_contract(contract)
    engine.actions.applications             # how many actions were applied

`actions_contract()` adds, beside the default "close-case" (handler mode, condition key
"target"), "approve-claim" (fixed inputs, condition key "claim") and "log-note" (fixed
inputs, neither condition route nor keys, a small byte bound).
"""

from __future__ import annotations

import copy
import hashlib
import json
import uuid

try:
    from .fake_engine_contract import PROFILE, records_contract
    from .fake_engine_records import refuses_credential
except ImportError:  # run as a script
    from support.fake_engine_contract import PROFILE, records_contract
    from support.fake_engine_records import refuses_credential

__all__ = ["ActionDesk", "actions_contract", "action_descriptor", "record_tag",
           "LOG_NOTE_BOUND"]

LOG_NOTE_BOUND = 200


def record_tag(record_id: str, revision: int) -> str:
    """The entity tag the record store gives a record at that revision (for the tests)."""
    return f'"vorn-r{revision}-{record_id[:8]}"'


def action_descriptor(action_id: str, *, inputs: list[dict], effects: list[dict],
                      condition_keys: tuple[str, ...] = (), handler: bool = False,
                      snapshot_bytes: int = 65536) -> dict:
    """A contract action; a condition route exactly when there are condition keys. Reference
    inputs are the inputs of field type "reference"."""
    route = f"/v1/actions/{action_id}"

    def descriptor(suffix, idempotent, path):
        return {"method": "POST", "operationId": f"actions.{action_id}.{suffix}",
                "requiresIdempotencyKey": idempotent, "path": path,
                "inputSchema": f"action-{action_id}-{suffix}-input",
                "responseSchema": f"action-{action_id}-{suffix}-response"}

    action = {
        "id": action_id, "requiredCapabilities": [], "route": route,
        "contractFingerprint": "sha256:" + hashlib.sha256(action_id.encode()).hexdigest(),
        "inputMode": "handler" if handler else "fixed",
        "inputs": inputs,
        "referenceInputs": [{"input": i["id"], "apiName": i["apiName"],
                             "targetEntity": i["fieldType"]["target"]}
                            for i in inputs if i["fieldType"]["type"] == "reference"],
        "requiredConditionKeys": list(condition_keys),
        "resultEffects": effects,
        "access": {"selectedProfile": PROFILE},
        "conditionRoute": None,
        "routes": {"invoke": descriptor("invoke", True, route), "targetConditions": None},
        "bounds": {"maximumTargets": max(1, len(effects)), "maximumFieldMutations": 16,
                   "maximumSnapshotBytes": snapshot_bytes},
    }
    if handler:
        action["maximumInputStringBytes"] = 16384
    if condition_keys:
        action["conditionRoute"] = f"{route}/target-conditions"
        action["routes"]["targetConditions"] = descriptor(
            "target-conditions", False, f"{route}/target-conditions")
    return action


def _input(name: str, field_type: dict, required: bool = True) -> dict:
    return {"id": name, "apiName": name, "fieldType": field_type, "required": required,
            "nullable": False, "classification": "internal"}


def actions_contract() -> dict:
    contract = records_contract()
    contract["actions"].append(action_descriptor(
        "approve-claim",
        inputs=[_input("claim", {"type": "reference", "target": "person", "onDelete": "restrict"}),
                _input("amount", {"type": "decimal", "precision": 10, "scale": 2}),
                _input("note", {"type": "text", "maximumLength": 50}, required=False)],
        effects=[{"effect": "approved", "entity": "person", "operation": "patch"},
                 {"effect": "receipt", "entity": "team", "operation": "create"}],
        condition_keys=("claim",)))
    contract["actions"].append(action_descriptor(
        "log-note",
        inputs=[_input("note", {"type": "text", "maximumLength": 1000}),
                _input("count", {"type": "int64"}, required=False)],
        effects=[{"effect": "logged", "entity": "team", "operation": "create"}],
        snapshot_bytes=LOG_NOTE_BOUND))
    return contract


class ActionDesk:
    def __init__(self, engine):
        self._engine = engine
        self.applications = 0
        # idempotency key -> (request body, answer status, answer body)
        self._kept: dict[str, tuple[bytes, int, bytes]] = {}

    # -- lookups ------------------------------------------------------------------------------

    def _action(self, action_id: str) -> dict | None:
        contract = self._engine.contracts.get(None) or {}
        return next((a for a in contract.get("actions", []) if a.get("id") == action_id), None)

    def _find_record(self, record_id) -> tuple[object, str] | None:
        if not isinstance(record_id, str):
            return None
        for coll in self._engine.records.collections.values():
            if record_id in coll.records:
                return coll, record_id
        return None

    def _tag(self, record_id: str) -> str | None:
        found = self._find_record(record_id)
        if found is None:
            return None
        return self._engine.records.entity_tag(*found)

    # -- answering ----------------------------------------------------------------------------

    def answer(self, request, route, query: dict, answer) -> bool:
        """Fills in the healthy answer of an action route; False for other routes."""
        if route is None or len(route) not in (3, 4) or route[:2] != ["v1", "actions"]:
            return False
        from .fake_engine import _json_bytes, problem  # the engine module imports this one
        if refuses_credential(self._engine, request, answer):
            return True
        action = self._action(route[2])
        conditions = len(route) == 4
        if action is None or (conditions and (route[3] != "target-conditions"
                                              or not action.get("conditionRoute"))):
            problem("resource.not_found")(answer)
            return True
        if request.method != "POST":
            problem("request.method_not_allowed", status=405)(answer)
            return True
        answer.add("vary", "authorization, accept")
        try:
            body = json.loads(request.body)
            inputs = body["input"]
        except (ValueError, KeyError, TypeError):
            problem("request.invalid")(answer)
            return True
        if conditions:
            self._conditions(action, inputs, answer, problem, _json_bytes)
        else:
            self._invoke(request, action, body, answer, problem, _json_bytes)
        return True

    def _conditions(self, action, inputs, answer, problem, to_bytes) -> None:
        keys = action["requiredConditionKeys"]
        if not isinstance(inputs, dict) or sorted(inputs) != sorted(keys):
            problem("request.invalid")(answer)
            return
        tags = {key: self._tag(inputs[key]) for key in keys}
        if None in tags.values():
            problem("resource.not_found")(answer)
            return
        answer.body = to_bytes({"preconditions": {k: {"ifMatch": t} for k, t in tags.items()}})

    def _invoke(self, request, action, body, answer, problem, to_bytes) -> None:
        key = request.header("idempotency-key")
        if key is None:
            problem("request.invalid")(answer)
            return
        kept = self._kept.get(key)
        if kept is not None:
            if kept[0] != request.body:
                problem("idempotency.conflict")(answer)
                return
            answer.status, answer.body = kept[1], kept[2]
            return
        inputs = body.get("input") or {}
        preconditions = body.get("preconditions", {})
        for name, condition in preconditions.items():
            if self._tag(inputs.get(name)) != condition.get("ifMatch"):
                problem("precondition.failed")(answer)
                return
        targets = {i["targetEntity"]: inputs.get(i["apiName"]) for i in action["referenceInputs"]}
        results = {}
        for effect in action["resultEffects"]:
            found = self._find_record(targets.get(effect["entity"]))
            if effect["operation"] == "patch" and found is not None:
                coll, rid = found
                revision = self._engine.records.add_revision(
                    coll.route, rid, copy.deepcopy(coll.records[rid][-1]["domainData"]))
                results[effect["effect"]] = {"entity": effect["entity"], "recordId": rid,
                                             "revision": revision}
            else:
                results[effect["effect"]] = {"entity": effect["entity"],
                                             "recordId": str(uuid.uuid4()), "revision": 1}
        self.applications += 1
        answer.body = to_bytes({"action": action["id"], "applicationId": str(uuid.uuid4()),
                                "results": results})
        self._kept[key] = (request.body, answer.status, answer.body)
