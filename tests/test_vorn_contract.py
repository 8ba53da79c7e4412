"""tabulon_contract and VornMetadata: the fake engine's realistic contract read from Python and
its views checked key by key; failures of the read and of the document."""

import copy
import gc
import json
import pathlib

import pytest

import tabulon_vorn_client as vorn
from support import fake_engine as fe
from support.fake_engine_contract import records_contract
from test_vorn_client import TRACE, expect_client_error

CONTRACT = records_contract()


def operation(contract_id):
    return next(op for op in CONTRACT["operations"] if op["id"] == contract_id)


@pytest.fixture
def metadata(fake_engine):
    return vorn.BaseTabulonClient(fake_engine.base_url).tabulon_contract()


def test_the_benchmarked_contract_is_the_served_one():
    path = pathlib.Path(__file__).parent / "support" / "records_contract.json"
    assert json.loads(path.read_text()) == CONTRACT


def test_identity_and_response_members(fake_engine, metadata):
    assert isinstance(metadata, vorn.VornMetadata)
    assert metadata.tabulon_identifier == "records"
    assert metadata.tabulon_version == "2025.3"
    assert metadata.tabulon_revision == CONTRACT["revision"]
    assert metadata.trace_id == fake_engine.exchanges[-1].trace_id
    assert metadata.etag is None
    request = fake_engine.requests[-1]
    assert (request.method, request.path) == ("GET", fake_engine.path("v1/tabulon"))


def test_operation_views(metadata):
    views = metadata.operations
    assert [view["id"] for view in views] == [op["id"] for op in CONTRACT["operations"]]
    create = views[0]
    assert list(create) == [
        "access_profile", "create_writable_fields", "entity_label", "fields", "id", "kind",
        "method", "patch_writable_fields", "path", "query", "read_path", "readable_fields",
        "readable_request_fields", "request", "required_capabilities", "response_entity",
        "selectors", "source_entity", "title_fields"]
    source = operation("records.person.create")
    assert create["access_profile"] == "clerk"
    assert create["kind"] == "create"
    assert create["method"] == "POST"
    assert create["path"] == "/v1/records/person"
    assert create["create_writable_fields"] == source["createWritableFields"]
    assert create["patch_writable_fields"] == []
    assert create["query"] is None and create["read_path"] is None
    assert create["request"] == {
        "allow_create": None, "allow_patch": None, "body": "data_envelope",
        "content_type": "application/json", "field_names": "api",
        "idempotency_key_required": True, "if_match_required": None,
        "maximum_body_bytes": None, "maximum_items": None, "mutation_semantics": "direct",
        "patch_operations": [], "patch_path_prefix": None, "query_parameters": [],
        "remove_semantics": None, "schema": source["request"]["schema"]}
    fields = {field["id"]: field for field in create["fields"]}
    assert fields["birth_date"]["api_name"] == "birthDate"
    assert fields["status"]["code_labels"] == {"active": "Active", "inactive": "Inactive"}
    assert fields["email"]["storage_validation"] == {"kind": "regex",
                                                     "pattern": "^[^@\\s]+@[^@\\s]+$"}
    assert fields["team"]["reference"] == {
        "manual_entry": False, "target_entity": "team",
        "operations": [{"access_profile": "clerk", "label_fields": ["name"],
                        "operation_id": "records.team.get"}]}
    assert fields["team"]["reference_target_entity"] == "team"
    assert fields["name"] == {
        "api_name": "name", "code_labels": {}, "id": "name", "label": "Name",
        "nullable": False, "read_only": False, "reference": None,
        "reference_target_entity": None, "removable": False, "required": True,
        "schema": {"type": "string", "maxLength": 200}, "storage_validation": None}
    assert fields["photo"]["schema"] == source["fields"][5]["schema"]

    get = views[1]
    assert get["read_path"] == {"id": "by-id", "label": "By identifier"}
    lookup = views[3]
    assert lookup["selectors"][0] == {
        "fields": [{"api_name": "email", "id": "email", "label": "E-mail", "required": True,
                    "schema": {"type": "string"}}],
        "id": "by-email", "label": "By e-mail", "request_fields": ["email"],
        "value_origin": "request"}
    assert lookup["selectors"][1]["request_fields"] == []
    patch = views[4]
    assert patch["request"]["patch_operations"] == ["add", "replace", "remove", "test"]
    submit = views[7]
    assert submit["kind"] == "submit-request"
    assert submit["required_capabilities"] == ["change_request_lifecycle"]
    assert submit["readable_request_fields"] == ["reason", "review-state"]


def test_query_view(metadata):
    query = metadata.operations[2]["query"]
    assert list(query)[:5] == ["allowCount", "defaultPageSize", "filterableFields", "kind",
                               "maximumFilterClauses"]
    assert query["selectableFields"][0] == {"apiName": "name", "id": "name"}
    assert query["filterableFields"][1] == {"apiName": "requestState",
                                            "id": "__request_vorn_state", "operators": ["eq"]}
    assert query["sortableFields"] == [{"apiName": "name", "directions": ["asc", "desc"],
                                        "id": "name"}]
    assert query["pagination"] == {"exclusive": True, "parameter": "cursor",
                                   "responsePath": "/continuation"}
    assert query["temporal"] == CONTRACT["operations"][2]["query"]["temporal"]
    bbox = query["spatialQueries"]["bbox"]
    assert bbox["maximumLongitudeSpanDegrees"] == 10
    assert type(bbox["maximumLongitudeSpanDegrees"]) is int
    assert bbox["maximumLatitudeSpanDegrees"] == 7.5
    assert (query["defaultPageSize"], query["maximumPageSize"]) == (50, 500)


def test_unsupported_spatial_queries_are_left_out(fake_engine):
    contract = records_contract()
    contract["operations"][2]["query"]["spatialQueries"]["bbox"]["coordinateReferenceSystem"] = \
        "EPSG:4326"
    fake_engine.set_contract(contract)
    metadata = vorn.BaseTabulonClient(fake_engine.base_url).tabulon_contract()
    assert "spatialQueries" not in metadata.operations[2]["query"]


def test_actions_and_datasets(metadata):
    assert metadata.actions == CONTRACT["actions"]
    assert metadata.statistical_datasets == [CONTRACT["statisticalDatasets"][0]]
    action = CONTRACT["actions"][0]
    assert metadata.immediate_actions == [{
        "access_profile": "clerk",
        "bounds": {"maximum_field_mutations": 16, "maximum_snapshot_bytes": 65536,
                   "maximum_targets": 1},
        "contract_fingerprint": action["contractFingerprint"],
        "id": "close-case",
        "input_mode": "handler",
        "inputs": [
            {"api_name": "target", "classification": "internal",
             "field_type": action["inputs"][0]["fieldType"], "id": "target",
             "nullable": False, "required": True},
            {"api_name": "reason", "classification": "internal",
             "field_type": {"type": "text", "maximumLength": 500}, "id": "reason",
             "nullable": True, "required": False}],
        "invoke_path": "/v1/actions/close-case",
        "maximum_input_string_bytes": 16384,
        "reference_inputs": [{"api_name": "target", "input": "target",
                              "target_entity": "person"}],
        "required_condition_keys": ["target"],
        "result_effects": [{"effect": "closed", "entity": "person", "operation": "patch"}],
        "target_conditions_path": "/v1/actions/close-case/target-conditions",
    }]


def test_without_actions_or_datasets(fake_engine):
    contract = records_contract()
    del contract["actions"], contract["statisticalDatasets"]
    fake_engine.set_contract(contract)
    metadata = vorn.BaseTabulonClient(fake_engine.base_url).tabulon_contract()
    assert metadata.actions is None
    assert metadata.immediate_actions == []
    assert metadata.statistical_datasets is None


def test_change_request_capability(metadata):
    assert metadata.change_request_capability("person") == {
        "application": {"preconditions": {"maximumAgeDays": 30, "recordState": "draft"}},
        "effects": [
            {"clear": [], "id": "relabel", "operation": "patch",
             "set": [{"field": "name", "from_field": "name"}], "target": {"entity": "team"}},
            {"clear": ["email"], "id": "follow-up", "operation": "patch",
             "set": [{"field": "status"}],
             "target": {"entity": "person", "from_effect": "relabel"}},
        ],
        "on_approved": {"executor": "engine", "mode": "automatic"},
        "planner": {
            "abi": "tabulon.change-request-plan/v1", "kind": "rhai",
            "limits": {"maximum_array_items": 256, "maximum_call_depth": 16,
                       "maximum_expression_depth": 32, "maximum_field_mutations": 32,
                       "maximum_map_entries": 256, "maximum_modules": 0,
                       "maximum_operations": 100000, "maximum_snapshot_bytes": 262144,
                       "maximum_source_bytes": 65536, "maximum_string_bytes": 4096,
                       "maximum_targets": 4},
            "possible_write_count": 2, "possible_write_operations": ["patch", "create"],
            "writes": [{"fields": ["name", "status"], "operation": "patch",
                        "target": {"entity": "person", "from_field": "team"}}]},
        "review": {"authority": "records-board", "policy_id": "two-person",
                   "type": "required"},
    }
    assert metadata.change_request_capability("team") is None
    assert metadata.change_request_capability("nobody") is None
    assert vorn.VornMetadata.change_request_capability.__text_signature__ == \
        "($self, entity_identifier)"
    with pytest.raises(TypeError, match="entity_identifier"):
        metadata.change_request_capability(None)


def test_views_are_fresh_copies(metadata):
    first = metadata.operations
    first.append("x")
    first[0]["fields"].clear()
    second = metadata.operations
    assert second == metadata.operations and second is not first
    assert len(second) == len(CONTRACT["operations"])
    assert second[0]["fields"]


def test_metadata_outlives_its_client_and_is_immutable(fake_engine):
    client = vorn.BaseTabulonClient(fake_engine.base_url)
    metadata = client.tabulon_contract()
    del client
    gc.collect()
    assert metadata.tabulon_identifier == "records"
    with pytest.raises(TypeError):
        vorn.VornMetadata()
    with pytest.raises(AttributeError):
        metadata.tabulon_version = "x"
    assert vorn.VornMetadata.statistical_datasets.__doc__ == (
        "Validated caller-filtered statistical dataset descriptions, without entity authority.")
    assert vorn.VornMetadata.operations.__doc__ is None


def test_access_profile(fake_engine):
    client = vorn.BaseTabulonClient(fake_engine.base_url)
    client.tabulon_contract("_audit")
    client.tabulon_contract(access_profile="ops.read-1")
    assert [r.query for r in fake_engine.requests[-2:]] == [
        "accessProfile=_audit", "accessProfile=ops.read-1"]
    assert vorn.BaseTabulonClient.tabulon_contract.__text_signature__ == \
        "($self, access_profile=None)"
    with pytest.raises(TypeError, match="access_profile"):
        client.tabulon_contract(b"ops")
    expect_client_error(lambda: client.tabulon_contract(""), kind="invalid-request",
                        message="the Base Tabulon Engine request is invalid: "
                                "the Base Tabulon Engine access profile identifier is invalid")


@pytest.mark.parametrize("change", [
    lambda c: c.update(metadataVersion="2"),
    lambda c: c.update(id="Records"),
    lambda c: c["entities"][0].update(schema="/v1/schemas/team"),
    lambda c: c["operations"][0].update(method="post"),
    lambda c: c["entities"].pop(),  # the team operation answers with an entity no longer there
], ids=["version", "identifier", "schema", "method", "reference"])
def test_refused_documents_are_protocol_failures(fake_engine, change):
    contract = copy.deepcopy(CONTRACT)
    change(contract)
    fake_engine.set_contract(contract)
    client = vorn.BaseTabulonClient(fake_engine.base_url)
    expect_client_error(client.tabulon_contract, fake_engine, kind="protocol", code="body",
                        status=200, trace_id=TRACE, outcome_unknown=True)
    # The raw document is still handed over as it is.
    assert client.tabulon_metadata()["kind"] == "complete"
