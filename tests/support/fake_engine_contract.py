"""A realistic engine contract for the fake engine: two entities (person, team) with every
record operation, a change-request lifecycle, an attachment slot, lookup selectors, a query
descriptor, one immediate action and two statistical datasets (one the client supports, one
it leaves out).

`records_contract()` builds it afresh; `python3 fake_engine_contract.py` prints it as JSON (the
benchmark of the contract reader reads that text from records_contract.json).
"""

from __future__ import annotations

import hashlib
import json
import sys

PROFILE = "clerk"
LIFECYCLE = "change_request_lifecycle"
SCHEMA_DIALECT = "https://json-schema.org/draft/2020-12/schema"


def _field(id_, label, schema, *, api_name=None, required=False, nullable=True,
           read_only=False, removable=False, **extra):
    field = {"id": id_, "apiName": api_name or id_, "schema": schema, "required": required,
             "nullable": nullable, "readOnly": read_only, "removable": removable, "label": label}
    field.update(extra)
    return field


def _slot_path(route: str, slot: str) -> str:
    return f"/v1/records/{route}/{{record_id}}/attachments/{slot}"


def _attachment_policy(route: str, slot: str) -> dict:
    path = _slot_path(route, slot)

    def descriptor(method, operation, query, body, mutating):
        route_ = {"method": method, "path": path, "accessProfile": PROFILE,
                  "authorizationOperation": operation, "queryParameters": query, "body": body,
                  "ifMatchRequired": mutating, "idempotencyKeyRequired": mutating}
        if mutating:
            route_["requiredState"] = "draft"
        else:
            route_["proposalVersionRequired"] = True
        return route_

    return {
        "requiredForSubmit": False,
        "maximumBytes": 5242880,
        "contentTypes": ["image/png", "image/jpeg"],
        "classification": "restricted",
        "verification": {"statusField": "verificationStatus",
                         "allowedStatuses": ["notRequired", "approved"],
                         "pendingOrRejectedBlocks": ["download", "submit"]},
        "download": descriptor("GET", "get", ["proposalVersion"], "none", False),
        "upload": descriptor("PATCH", "patch", [], "binary", True),
        "remove": descriptor("DELETE", "patch", [], "none", True),
    }


def person_fields() -> list[dict]:
    return [
        _field("name", "Name", {"type": "string", "maxLength": 200}, required=True,
               nullable=False),
        _field("birth_date", "Date of birth", {"type": "string", "format": "date"},
               api_name="birthDate"),
        _field("email", "E-mail", {"type": ["string", "null"], "format": "email"},
               removable=True,
               storageValidation={"kind": "regex", "pattern": "^[^@\\s]+@[^@\\s]+$"}),
        _field("status", "Status", {"type": "string", "enum": ["active", "inactive"]},
               required=True, nullable=False,
               codeLabels={"active": "Active", "inactive": "Inactive"}),
        _field("team", "Team", {"type": ["string", "null"], "format": "uuid"},
               reference={"manualEntry": False, "targetEntity": "team",
                          "operations": [{"operationId": "records.team.get",
                                          "accessProfile": PROFILE, "labelFields": ["name"]}]}),
        _field("photo", "Photo", {"type": ["object", "null"],
                                  "x-tabulon-fieldKind": "attachment",
                                  "x-tabulon-attachment": _attachment_policy("person", "photo")},
               required=False, nullable=True, read_only=True, removable=False),
    ]


PERSON_READABLE = ["name", "birth_date", "email", "status", "team", "photo"]


def _data_schema(names: list[str]) -> dict:
    return {"type": "object", "additionalProperties": False,
            "properties": {name: {} for name in names}}


def _operation(id_, method, path, kind, *, entity="person", fields=None, readable=None,
               create=(), patch=(), request=None, title=("name",), selectors=(), query=None,
               capabilities=(), read_path=None, label="Person", request_fields=()):
    fields = person_fields() if fields is None else fields
    operation = {
        "id": id_, "method": method, "path": path, "operation": kind,
        "sourceEntity": entity, "responseEntity": entity, "accessProfile": PROFILE,
        "requiredCapabilities": list(capabilities), "fields": fields,
        "readableFields": list(PERSON_READABLE if readable is None else readable),
        "createWritableFields": list(create), "patchWritableFields": list(patch),
        "request": request or {}, "entityLabel": label,
        "identifier": {"apiName": "id", "location": "envelope"},
        "titleFields": list(title), "selectors": list(selectors), "query": query,
        "readableRequestFields": list(request_fields),
    }
    if read_path is not None:
        operation["readPath"] = read_path
    return operation


def _direct(body, content_type=None, **members) -> dict:
    request = {"fieldNames": "api", "body": body, "idempotencyKeyRequired": True,
               "mutationSemantics": "direct"}
    if content_type is not None:
        request["contentType"] = content_type
    request.update(members)
    return request


def _batch_schema(maximum_items: int) -> dict:
    def alternative(operation):
        return {"type": "object", "additionalProperties": False,
                "required": ["operation"],
                "properties": {"operation": {"const": operation}, "data": {"type": "object"}}}

    return {"type": "object", "additionalProperties": False, "properties": {
        "items": {"type": "array", "minItems": 1, "maxItems": maximum_items,
                  "items": {"oneOf": [alternative("create"), alternative("patch")]}}}}


def decision_schema(name: str) -> dict:
    schema = {"$schema": SCHEMA_DIALECT, "type": "object", "additionalProperties": False,
              "properties": {}}
    if name == "revise":
        schema["required"] = ["rebase"]
        schema["properties"] = {"rebase": {"type": "boolean"}}
    elif name == "apply":
        schema["required"] = ["proposalVersion", "effectDigest"]
        schema["properties"] = {
            "proposalVersion": {"type": "integer", "format": "int64", "minimum": 1,
                                "maximum": 4294967295},
            "effectDigest": {"type": "string", "pattern": "^sha256:[0-9a-f]{64}$",
                             "description": "Digest of the immutable proposal effects "
                                            "displayed to the actor."},
            "reason": {"type": "string", "maxLength": 4096, "pattern": "^[^\\u0000]*$",
                       "description": "Optional application explanation, preserved unchanged. "
                                      "At most 4096 Unicode characters; NUL is refused."},
        }
    return schema


def _query() -> dict:
    return {
        "kind": "records-list",
        "selectableFields": [{"id": "name", "apiName": "name"},
                             {"id": "status", "apiName": "status"},
                             {"id": "photo", "apiName": "photo"}],
        "filterableFields": [{"id": "status", "apiName": "status", "operators": ["eq", "in"]},
                             {"id": "__request_vorn_state", "apiName": "requestState",
                              "operators": ["eq"]}],
        "sortableFields": [{"id": "name", "apiName": "name", "directions": ["asc", "desc"]}],
        "allowCount": True, "defaultPageSize": 50, "maximumPageSize": 500,
        "maximumFilterClauses": 8, "maximumInValues": 100,
        "pagination": {"parameter": "cursor", "responsePath": "/continuation",
                       "exclusive": True},
        "temporal": {"mode": "as-of", "parameter": "asOf", "required": False,
                     "schema": {"type": "string", "format": "date-time"}},
        "spatialQueries": {"bbox": {"geometryProperty": "location",
                                    "maximumLongitudeSpanDegrees": 10,
                                    "maximumLatitudeSpanDegrees": 7.5,
                                    "coordinateReferenceSystem": "CRS84",
                                    "semantics": "inclusive_2d_non_crossing"}},
    }


def _selectors() -> list[dict]:
    def selector_field(id_, api_name, label):
        return {"id": id_, "apiName": api_name, "label": label,
                "schema": {"type": "string"}, "required": True}

    return [
        {"id": "by-email", "label": "By e-mail", "valueOrigin": "request",
         "fields": [selector_field("email", "email", "E-mail")], "requestFields": ["email"]},
        {"id": "by-caller", "label": "The caller", "valueOrigin": "verified-claim",
         "fields": [selector_field("name", "name", "Name")], "requestFields": []},
    ]


def person_operations() -> list[dict]:
    base = "/v1/records/person"
    lifecycle = []
    for kind, name in (("submit-request", "submit"), ("revise-request", "revise"),
                       ("cancel-request", "cancel"), ("apply-request", "apply")):
        lifecycle.append(_operation(
            f"records.person.request.{name}", "POST", f"{base}/{{record_id}}/actions/{name}",
            kind, capabilities=[LIFECYCLE],
            request={"fieldNames": "api", "body": "change_request_action",
                     "contentType": "application/json", "schema": decision_schema(name),
                     "idempotencyKeyRequired": True, "ifMatchRequired": True,
                     "mutationSemantics": "change_request_lifecycle"},
            request_fields=["reason", "review-state"]))
    return [
        _operation("records.person.create", "POST", base, "create",
                   create=["name", "birth_date", "email", "status", "team"],
                   request=_direct("data_envelope", "application/json",
                                   schema=_data_schema(["name", "birthDate", "email", "status",
                                                        "team"]))),
        _operation("records.person.get", "GET", f"{base}/{{record_id}}", "get",
                   read_path={"id": "by-id", "label": "By identifier"}),
        _operation("records.person.list", "GET", base, "list", query=_query(),
                   request={"queryParameters": ["filter", "sort", "top", "cursor", "asOf"]}),
        _operation("records.person.lookup", "POST", f"{base}:lookup", "lookup",
                   selectors=_selectors(),
                   request={"body": "lookup", "contentType": "application/json"}),
        _operation("records.person.patch", "PATCH", f"{base}/{{record_id}}", "patch",
                   patch=["name", "email", "status"],
                   request=_direct("json_patch", "application/json-patch+json",
                                   schema={"type": "array", "items": {"type": "object"}},
                                   ifMatchRequired=True, patchPathPrefix="/data/",
                                   patchOperations=["add", "replace", "remove", "test"],
                                   removeSemantics="set_null")),
        _operation("records.person.tombstone", "DELETE", f"{base}/{{record_id}}", "tombstone",
                   request=_direct("none", ifMatchRequired=True)),
        _operation("records.person.batch", "POST", f"{base}:batch", "batch",
                   create=["name", "birth_date", "email", "status", "team"],
                   patch=["name", "email", "status"],
                   request=_direct("batch", "application/json", schema=_batch_schema(100),
                                   maximumItems=100, maximumBodyBytes=1048576,
                                   allowCreate=True, allowPatch=True)),
        *lifecycle,
    ]


def team_operations() -> list[dict]:
    fields = [_field("name", "Name", {"type": "string"}, required=True, nullable=False)]
    return [_operation("records.team.get", "GET", "/v1/records/team/{record_id}", "get",
                       entity="team", fields=fields, readable=["name"], label="Team")]


def _entity_operations(operations: list[dict], entity: str) -> list[dict]:
    return [{"operation": op["operation"], "accessProfile": op["accessProfile"]}
            for op in operations if op["responseEntity"] == entity]


def _person_change_request() -> dict:
    return {
        "planner": {
            "kind": "rhai", "abi": "tabulon.change-request-plan/v1",
            "limits": {"maximumTargets": 4, "maximumFieldMutations": 32,
                       "maximumSnapshotBytes": 262144, "maximumSourceBytes": 65536,
                       "maximumOperations": 100000, "maximumCallDepth": 16,
                       "maximumExpressionDepth": 32, "maximumStringBytes": 4096,
                       "maximumArrayItems": 256, "maximumMapEntries": 256,
                       "maximumModules": 0},
            "possibleWriteCount": 2,
            "possibleWriteOperations": ["patch", "create"],
            "writes": [{"target": {"entity": "person", "fromField": "team"},
                        "operation": "patch", "fields": ["name", "status"]}],
        },
        "effects": [
            {"id": "relabel", "operation": "patch", "target": {"entity": "team"},
             "set": [{"field": "name", "fromField": "name"}], "clear": []},
            {"id": "follow-up", "operation": "patch",
             "target": {"entity": "person", "fromEffect": "relabel"},
             "set": [{"field": "status"}], "clear": ["email"]},
        ],
        "review": {"type": "required", "authority": "records-board", "policyId": "two-person"},
        "onApproved": {"mode": "automatic", "executor": "engine"},
        "application": {"preconditions": {"recordState": "draft", "maximumAgeDays": 30}},
    }


def _action() -> dict:
    action_id = "close-case"
    route = f"/v1/actions/{action_id}"

    def descriptor(suffix, kind, idempotent, path):
        return {"method": "POST", "operationId": f"actions.{action_id}.{suffix}",
                "requiresIdempotencyKey": idempotent, "path": path,
                "inputSchema": f"action-{action_id}-{kind}-input",
                "responseSchema": f"action-{action_id}-{kind}-response"}

    return {
        "id": action_id, "requiredCapabilities": [], "route": route,
        "conditionRoute": f"{route}/target-conditions",
        "contractFingerprint": "sha256:" + hashlib.sha256(action_id.encode()).hexdigest(),
        "inputMode": "handler", "maximumInputStringBytes": 16384,
        "inputs": [
            {"id": "target", "apiName": "target",
             "fieldType": {"type": "reference", "target": "person", "onDelete": "restrict"},
             "required": True, "nullable": False, "classification": "internal"},
            {"id": "reason", "apiName": "reason",
             "fieldType": {"type": "text", "maximumLength": 500},
             "required": False, "nullable": True, "classification": "internal"},
        ],
        "referenceInputs": [{"input": "target", "apiName": "target", "targetEntity": "person"}],
        "requiredConditionKeys": ["target"],
        "resultEffects": [{"effect": "closed", "entity": "person", "operation": "patch"}],
        "access": {"selectedProfile": PROFILE},
        "routes": {"invoke": descriptor("invoke", "invoke", True, route),
                   "targetConditions": descriptor("target-conditions", "target-conditions",
                                                  False, f"{route}/target-conditions")},
        "bounds": {"maximumTargets": 1, "maximumFieldMutations": 16,
                   "maximumSnapshotBytes": 65536},
    }


def _datasets() -> list[dict]:
    def dataset(id_, period_kind, operations):
        return {"id": id_, "unit": "persons", "periodKind": period_kind,
                "granularity": "month", "firstPeriod": "2020-01",
                "definitionDigest": "sha256:" + hashlib.sha256(id_.encode()).hexdigest(),
                "dimensions": [{"field": "status", "vocabulary": "person-status",
                                "codes": ["_T", "active", "inactive"]}],
                "operations": operations, "title": "Persons by status"}

    return [dataset("persons-by-status", "stock", ["read-live", "list-releases",
                                                   "read-latest-release", "publish-release"]),
            dataset("persons-legacy", "Stock", ["read-live"])]


def records_contract(tabulon_id: str = "records", version: str = "2025.3") -> dict:
    revision = "sha256:" + hashlib.sha256(f"{tabulon_id}/{version}".encode()).hexdigest()
    operations = person_operations() + team_operations()
    person = {
        "id": "person", "datasetIdentifier": "people", "route": "person",
        "schema": "/v1/schemas/person",
        "operations": _entity_operations(operations, "person"),
        "readableFields": list(PERSON_READABLE),
        "changeControl": {"controlledOperations": ["patch"],
                          "eligibleRequestTypes": [{"id": "correction",
                                                    "primaryDataset": "people",
                                                    "route": "person"}]},
        "changeRequest": _person_change_request(),
        "description": "members the client does not name are ignored",
    }
    team = {"id": "team", "datasetIdentifier": "people", "route": "team",
            "schema": "/v1/schemas/team", "operations": _entity_operations(operations, "team"),
            "readableFields": ["name"]}
    return {"metadataVersion": "1", "id": tabulon_id, "version": version,
            "revision": revision, "entities": [person, team], "operations": operations,
            "actions": [_action()], "statisticalDatasets": _datasets(),
            "generatedAt": "2025-03-01T00:00:00Z"}


if __name__ == "__main__":
    json.dump(records_contract(), sys.stdout, indent=1, ensure_ascii=False)
    sys.stdout.write("\n")
