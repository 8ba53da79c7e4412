"""Binding selection from Python: every binding kind selected from the fake engine's contract,
and each way a selection is refused."""

import copy

import pytest

import tabulon_vorn_client as vorn
from support.fake_engine_contract import records_contract
from test_vorn_client import expect_client_error

NOT_EXECUTABLE = "Base Tabulon Engine operation is not executable"


@pytest.fixture
def metadata(fake_engine):
    return vorn.BaseTabulonClient(fake_engine.base_url).tabulon_contract()


@pytest.mark.parametrize("method, identifier, cls", [
    ("select_create", "records.person.create", vorn.VornCreateBinding),
    ("select_patch", "records.person.patch", vorn.VornPatchBinding),
    ("select_immediate_action", "close-case", vorn.VornImmediateActionBinding),
    ("select_tombstone", "person", vorn.VornTombstoneBinding),
    ("select_batch", "person", vorn.VornBatchBinding),
    ("select_lifecycle", "person", vorn.VornLifecycleAuthority),
])
def test_every_binding_kind(metadata, method, identifier, cls):
    binding = getattr(metadata, method)(identifier, "clerk")
    assert type(binding) is cls
    assert [name for name in dir(binding) if not name.startswith("_")] == []
    with pytest.raises(TypeError):
        cls()
    # A binding outlives the metadata it came from.
    assert getattr(metadata, method)(identifier, expected_profile="clerk") is not binding


def test_attachment_slots(metadata):
    slots = metadata.select_attachments("person", "clerk")
    assert type(slots) is list and len(slots) == 1
    assert type(slots[0]) is vorn.VornAttachmentSlot


@pytest.mark.parametrize("call, code", [
    (lambda m: m.select_create("records.person.nothing", "clerk"), "not-found"),
    (lambda m: m.select_create("records.person.create", "Clerk"), "profile-mismatch"),
    (lambda m: m.select_create("records.person.get", "clerk"), "unsupported-operation"),
    (lambda m: m.select_batch("team", "clerk"), "not-found"),
    (lambda m: m.select_tombstone("person", "reader"), "profile-mismatch"),
    (lambda m: m.select_lifecycle("team", "clerk"), "not-found"),
    (lambda m: m.select_attachments("person", "reader"), "profile-mismatch"),
    (lambda m: m.select_immediate_action("close-case", "reader"), "profile-mismatch"),
    (lambda m: m.select_immediate_action("open-case", "clerk"), "not-found"),
], ids=["create-unknown", "create-profile", "create-get", "batch-none", "tombstone-profile",
        "lifecycle-none", "attachments-profile", "action-profile", "action-unknown"])
def test_selection_errors(metadata, call, code):
    expect_client_error(lambda: call(metadata), kind="metadata-selection", code=code,
                        message=NOT_EXECUTABLE)


def test_contract_mismatch_and_required_capability(fake_engine):
    contract = copy.deepcopy(records_contract())
    create = contract["operations"][0]
    create["request"]["ifMatchRequired"] = False
    batch = next(op for op in contract["operations"] if op["id"] == "records.person.batch")
    batch["requiredCapabilities"] = ["bulk"]
    fake_engine.set_contract(contract)
    metadata = vorn.BaseTabulonClient(fake_engine.base_url).tabulon_contract()
    expect_client_error(lambda: metadata.select_create("records.person.create", "clerk"),
                        kind="metadata-selection", code="contract-mismatch",
                        message=NOT_EXECUTABLE)
    expect_client_error(lambda: metadata.select_batch("person", "clerk"),
                        kind="metadata-selection", code="required-capability",
                        message=NOT_EXECUTABLE)


def test_create_and_patch_refuse_each_other(metadata):
    expect_client_error(lambda: metadata.select_create("records.person.patch", "clerk"),
                        kind="invalid-request", message="operation is not a create")
    expect_client_error(lambda: metadata.select_patch("records.person.create", "clerk"),
                        kind="invalid-request", message="operation is not a patch")


def test_arguments(metadata):
    with pytest.raises(TypeError, match="expected_profile"):
        metadata.select_batch("person", None)
    with pytest.raises(TypeError, match="entity_identifier"):
        metadata.select_batch(None, None)
    with pytest.raises(TypeError):
        metadata.select_batch("person")
    signatures = {
        "select_create": "($self, operation_identifier, expected_profile)",
        "select_patch": "($self, operation_identifier, expected_profile)",
        "select_immediate_action": "($self, action_identifier, expected_profile)",
        "select_tombstone": "($self, entity_identifier, expected_profile)",
        "select_batch": "($self, entity_identifier, expected_profile)",
        "select_lifecycle": "($self, entity_identifier, expected_profile)",
        "select_attachments": "($self, entity_identifier, expected_profile)",
    }
    for name, signature in signatures.items():
        assert getattr(vorn.VornMetadata, name).__text_signature__ == signature
