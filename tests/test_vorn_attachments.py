"""Attachment slots from Python against the fake engine: the slot and upload objects,
value_in, and upload_attachment, download_attachment and delete_attachment with their argument
checks, retries and answer checks."""

import hashlib

import pytest

import tabulon_vorn_client as vorn
from support import fake_engine as fe
from support.fake_engine_attachments import SCAN_MAXIMUM_BYTES, attachments_contract
from support.fake_engine_records import json_edit
from test_vorn_records import REQUEST, expect_error, expect_invalid

TOKEN = "tok-attachments"
KEY = "upload-key-1"
PNG = b"\x89PNG\r\n\x1a\n" + bytes(range(40))
UPLOAD_TEXT_SIGNATURE = ("($self, slot, record_identifier, etag, upload, idempotency_key, *, "
                         'format="json")')


@pytest.fixture
def engine(request):
    """The fake engine serving the attachment contract; at the root path unless the test is
    parametrized with `base_path`."""
    base_path = getattr(request, "param", "/")
    with fe.FakeEngine(base_path=base_path, required_token=TOKEN) as engine:
        engine.set_contract(attachments_contract())
        yield engine


def make_client(engine, base_url=None, **options):
    return vorn.BaseTabulonClient(base_url or engine.base_url,
                                  authorization={"static": TOKEN}, **options)


@pytest.fixture
def client(engine):
    return make_client(engine)


@pytest.fixture
def slots(client):
    """The person slots by identifier: photo, scan (download only), signature."""
    listed = client.tabulon_contract().select_attachments("person", "clerk")
    return {slot.slot_identifier: slot for slot in listed}


@pytest.fixture
def ada(engine):
    return engine.attachments.add_record("person", {"name": "Ada"})


def current_etag(engine, record_id):
    return engine.attachments.etag("person", record_id)


def attachment_requests(engine):
    return [r for r in engine.requests if "/attachments/" in r.path]


# ---- the slot and upload objects ---------------------------------------------------------


def test_slots_show_the_served_policy(slots):
    assert sorted(slots) == ["photo", "scan", "signature"]
    photo, scan = slots["photo"], slots["scan"]
    assert (photo.entity_identifier, photo.access_profile, photo.classification) == (
        "person", "clerk", "restricted")
    assert photo.required_for_submit is False
    assert photo.maximum_bytes == 5242880
    assert photo.content_types == ["image/png", "image/jpeg"]
    assert photo.content_types is not photo.content_types  # a new list each time
    assert (photo.can_download, photo.can_upload, photo.can_remove) == (True, True, True)
    assert (scan.can_download, scan.can_upload, scan.can_remove) == (True, False, False)
    assert scan.maximum_bytes == SCAN_MAXIMUM_BYTES
    with pytest.raises(TypeError):
        vorn.VornAttachmentSlot()
    with pytest.raises(AttributeError):
        photo.maximum_bytes = 1


def test_accepts_content_type_is_byte_equality(slots):
    photo = slots["photo"]
    assert photo.accepts_content_type("image/png") is True
    assert photo.accepts_content_type("IMAGE/PNG") is False
    assert photo.accepts_content_type("image/png; q=1") is False
    assert photo.accepts_content_type("") is False


UPLOAD_ROUTE = "the Base Tabulon Engine attachment slot does not advertise an upload route"
EMPTY = "a Base Tabulon Engine attachment upload must contain at least one byte"
TOO_LARGE = "a Base Tabulon Engine attachment upload exceeds the slot maximum byte size"
NOT_MEDIA = "a Base Tabulon Engine attachment content type is not a concrete lowercase media type"
NOT_ACCEPTED = "the Base Tabulon Engine attachment slot does not accept this content type"


@pytest.mark.parametrize("slot, content_type, body, message", [
    ("scan", "Not A Type", b"", UPLOAD_ROUTE),
    ("signature", "image/*", b"", EMPTY),
    ("signature", "image/png", bytes(65), TOO_LARGE),
    ("signature", "image/PNG", b"x", NOT_MEDIA),
    ("signature", "image/png;charset=x", b"x", NOT_MEDIA),
    ("signature", "image", b"x", NOT_MEDIA),
    ("signature", "image/png/x", b"x", NOT_MEDIA),
    ("signature", "image/" + "a" * 128, b"x", NOT_MEDIA),
    ("signature", "image/" + "a" * 127, b"x", NOT_ACCEPTED),
    ("signature", "image/jpeg", b"x", NOT_ACCEPTED),
], ids=["no-route-first", "empty-first", "one-over", "upper", "parameter", "no-slash",
        "two-slashes", "subtype-128", "subtype-127", "not-listed"])
def test_prepare_upload_refusals(slots, slot, content_type, body, message):
    expect_invalid(lambda: slots[slot].prepare_upload(content_type, body), message)


def test_prepare_upload_binds_a_copy(slots):
    signature = slots["signature"]
    body = bytearray(64)
    upload = signature.prepare_upload("image/png", body)  # exactly the maximum
    body[0] = 1
    assert type(upload) is vorn.VornAttachmentUpload
    assert (upload.content_type, upload.byte_size) == ("image/png", 64)
    assert signature.prepare_upload("image/png", [1, 2, 3]).byte_size == 3
    with pytest.raises(TypeError) as caught:
        signature.prepare_upload("image/png", "text")
    assert caught.value.__notes__ == ["while processing 'body'"]
    with pytest.raises(OverflowError):
        signature.prepare_upload("image/png", [256])
    with pytest.raises(TypeError):
        vorn.VornAttachmentUpload()


def test_docstrings_and_signatures(slots):
    cls = vorn.VornAttachmentSlot
    assert cls.prepare_upload.__text_signature__ == "($self, content_type, body)"
    assert cls.prepare_upload.__doc__ == (
        "Bind exact bytes to this slot. Refusals happen here, before any request.")
    assert cls.value_in.__doc__ == (
        "Read this slot's engine-owned state out of one Tabulon Record mapping.")
    assert cls.value_in.__text_signature__ == '($self, record, *, format="json")'
    assert cls.accepts_content_type.__text_signature__ == "($self, content_type)"
    client = vorn.BaseTabulonClient
    assert client.upload_attachment.__text_signature__ == UPLOAD_TEXT_SIGNATURE
    assert client.upload_attachment.__doc__.endswith(
        "Replace one governed attachment slot with exact bytes. The prepared\n"
        "upload already satisfies the slot's served size and content-type policy.")
    assert client.download_attachment.__text_signature__ == (
        "($self, slot, record_identifier, proposal_version)")
    assert client.delete_attachment.__text_signature__ == (
        '($self, slot, record_identifier, etag, idempotency_key, *, format="json")')


# ---- value_in ----------------------------------------------------------------------------

SHA = "ab" * 32
MISMATCH = "a Base Tabulon Engine attachment slot value does not match the served contract"


def record_value(photo=None, absent=False):
    data = {"name": "Ada"}
    if not absent:
        data["photo"] = photo
    return {"data": {"recordIdentifier": "0190c0de-7d4e-7abc-8def-0123456789ab",
                     "revisionIdentifier": "2", "domainData": data},
            "meta": {"tabulonIdentifier": "records", "datasetIdentifier": "people",
                     "entityTypeIdentifier": "person"}}


def filled_state(**changes):
    state = {"slotId": "photo", "filled": True, "proposalVersion": 2, "sha256": SHA,
             "byteSize": 48, "erased": False, "contentType": "image/png",
             "uploadedAt": "2025-03-01T10:00:00Z", "uploadedBy": "u" * 512,
             "verificationStatus": "pending"}
    state.update(changes)
    return {k: v for k, v in state.items() if v is not ...}


def test_value_in_shapes(slots):
    photo = slots["photo"]
    assert photo.value_in(record_value(absent=True)) == {"kind": "not-selected", "value": None}
    assert photo.value_in(record_value(None)) == {"kind": "empty", "value": None}
    filled = photo.value_in(record_value(filled_state()))
    assert list(filled["value"]) == sorted(filled["value"])
    assert filled == {"kind": "filled", "value": {
        "byte_size": 48, "content_type": "image/png", "erased": False, "proposal_version": 2,
        "sha256": SHA, "slot_identifier": "photo", "uploaded_at": "2025-03-01T10:00:00Z",
        "uploaded_by": "u" * 512, "verification_status": "pending"}}
    erased = filled_state(erased=True, contentType=..., uploadedAt=..., uploadedBy=...,
                          verificationStatus=...)
    assert photo.value_in(record_value(erased))["value"] == {
        "byte_size": 48, "content_type": None, "erased": True, "proposal_version": 2,
        "sha256": SHA, "slot_identifier": "photo", "uploaded_at": None, "uploaded_by": None,
        "verification_status": None}
    ld = dict(record_value(None), **{"@context": fe_record_context()})
    assert photo.value_in(ld, format="json-ld") == {"kind": "empty", "value": None}


def fe_record_context():
    from support.fake_engine_records import RECORD_CONTEXT
    return RECORD_CONTEXT


@pytest.mark.parametrize("state", [
    filled_state(filled=False), filled_state(slotId="scan"), filled_state(proposalVersion=0),
    filled_state(proposalVersion=4294967296), filled_state(proposalVersion=1.0),
    filled_state(sha256=SHA[:63]), filled_state(sha256=SHA.upper()), filled_state(byteSize=0),
    filled_state(byteSize=16777217), filled_state(uploadedAt="x" * 65),
    filled_state(uploadedAt="2025\t03"), filled_state(uploadedBy=""),
    filled_state(uploadedBy="é" * 257), filled_state(verificationStatus="Pending"),
    filled_state(extra=1), filled_state(erased=True), "photo", [],
], ids=["not-filled", "other-slot", "version-0", "version-2^32", "version-float", "sha-63",
        "sha-upper", "size-0", "size-over", "at-65", "at-tab", "by-empty", "by-514-bytes",
        "status-case", "eleven", "erased-with-ten", "string", "list"])
def test_value_in_mismatches(slots, state):
    expect_invalid(lambda: slots["photo"].value_in(record_value(state)), MISMATCH)


def test_value_in_argument_order(slots):
    photo = slots["photo"]
    expect_invalid(lambda: photo.value_in({"not": "a record"}, format="xml"),
                   "format must be json or json-ld")
    expect_invalid(lambda: photo.value_in({"not": "a record"}),
                   "record must be one Tabulon Record response")
    cyclic = []
    cyclic.append(cyclic)
    expect_invalid(lambda: photo.value_in(cyclic), "a cyclic Python object graph cannot be converted")
    with pytest.raises(TypeError):
        photo.value_in(record_value(None), format=None)


# ---- the transfers ---------------------------------------------------------------------


@pytest.mark.parametrize("engine", ["/", "/engine/"], ids=["root", "engine"], indirect=True)
def test_upload_download_delete(engine, client, slots, ada):
    photo = slots["photo"]
    upload = photo.prepare_upload("image/png", PNG)
    etag = client.get_record("person", ada)["etag"]
    written = client.upload_attachment(photo, ada.upper().replace("-", ""), etag, upload, KEY,
                                       format="json-ld")
    assert list(written) == ["kind", "value", "trace_id", "etag", "location"]
    assert written["kind"] == "complete" and written["location"] is None
    assert written["trace_id"] == engine.last_trace_id
    assert written["etag"] == current_etag(engine, ada) != etag
    assert "@context" in written["value"]
    state = photo.value_in(written["value"], format="json-ld")["value"]
    assert (state["byte_size"], state["sha256"]) == (len(PNG), hashlib.sha256(PNG).hexdigest())

    patch = attachment_requests(engine)[-1]
    assert patch.method == "PATCH"
    assert patch.path == engine.path(f"v1/records/person/{ada}/attachments/photo")
    assert patch.query == "accessProfile=clerk"
    assert [n.lower() for n, _ in patch.headers if n.lower() not in ("host", "content-length",
                                                                     "user-agent")] == [
        "accept", "content-type", "idempotency-key", "if-match", "authorization"]
    assert patch.header("accept") == "application/ld+json"
    assert patch.header("content-type") == "image/png"
    assert patch.header("idempotency-key") == KEY
    assert patch.header("if-match") == etag
    assert patch.body == PNG

    document = client.download_attachment(photo, ada, state["proposal_version"])
    assert document == {"kind": "complete", "body": PNG, "media_type": "image/png",
                        "repr_digest": None, "trace_id": engine.last_trace_id, "etag": None}
    get = attachment_requests(engine)[-1]
    assert get.query == f"proposalVersion={state['proposal_version']}&accessProfile=clerk"
    assert get.header("accept") == "*/*"
    assert get.header_values("idempotency-key") == get.header_values("if-match") == []
    assert get.header("authorization") == f"Bearer {TOKEN}"

    removed = client.delete_attachment(photo, ada, written["etag"], "delete-key")
    assert photo.value_in(removed["value"]) == {"kind": "empty", "value": None}
    delete = attachment_requests(engine)[-1]
    assert delete.method == "DELETE" and delete.body == b""
    assert delete.header("accept") == "application/json"
    assert delete.header_values("content-type") == []
    assert delete.header("if-match") == written["etag"]


def test_upload_resent_after_503_with_same_request(engine, client, slots, ada):
    photo = slots["photo"]
    upload = photo.prepare_upload("image/jpeg", PNG)
    etag = current_etag(engine, ada)
    path = engine.path(f"v1/records/person/{ada}/attachments/photo")
    engine.misbehave(path, fe.problem("service.unavailable"), times=1)
    client.upload_attachment(photo, ada, etag, upload, KEY)
    first, second = attachment_requests(engine)
    for name in ("idempotency-key", "if-match", "content-type", "authorization"):
        assert first.header(name) == second.header(name), name
    assert first.body == second.body == PNG


def test_upload_412_is_not_resent(engine, client, slots, ada):
    photo = slots["photo"]
    upload = photo.prepare_upload("image/png", PNG)
    expect_error(lambda: client.upload_attachment(photo, ada, '"vorn-stale-tag"', upload, KEY),
                 kind="problem", code="precondition.failed", status=412,
                 trace_id=lambda: engine.last_trace_id)
    assert len(attachment_requests(engine)) == 1


@pytest.mark.parametrize("edit, code", [
    (fe._status(201), "status"),
    (fe.location(), "location"),
    (json_edit(lambda d: d["data"].update(recordIdentifier="0190c0de-7d4e-7abc-8def-0123456789ac")),
     "body"),
    (json_edit(lambda d: d["data"].update(snapshot="snapshot-1")), "body"),
    (json_edit(lambda d: d["meta"].update(datasetIdentifier="main")), "body"),
    (fe.header("vary", "authorization"), "cache-policy"),
    (fe.drop_header("etag"), "entity-tag"),
], ids=["201", "location", "other-record", "snapshot", "other-dataset", "vary", "no-etag"])
def test_upload_answer_checks(engine, client, slots, ada, edit, code):
    photo = slots["photo"]
    upload = photo.prepare_upload("image/png", PNG)
    path = engine.path(f"v1/records/person/{ada}/attachments/photo")
    engine.misbehave(path, edit)
    status = 201 if code == "status" else 200
    expect_error(lambda: client.upload_attachment(photo, ada, current_etag(engine, ada), upload,
                                                  KEY),
                 kind="protocol", code=code, status=status,
                 trace_id=lambda: engine.last_trace_id, outcome_unknown=True)
    assert len(attachment_requests(engine)) == 1  # outcome unknown on a 2xx: not resent


@pytest.fixture
def stored(engine, ada):
    """Version 1 of the signature slot: 64 bytes, exactly the slot's maximum."""
    return engine.attachments.put_content("person", ada, "signature", bytes(range(64)),
                                          "image/png")


@pytest.mark.parametrize("edit, code", [
    (fe._status(203), "status"),
    (fe.no_traceparent(), "trace-context"),
    (fe.header("cache-control", "no-store, private"), "cache-policy"),
    (fe.add_header("cache-control", "no-store"), "cache-policy"),
    (fe.header("vary", "authorization, accept"), "cache-policy"),
    (fe.drop_header("vary"), "cache-policy"),
    (fe.header("content-disposition", 'attachment; filename="a.png"'), "cache-policy"),
    (fe.drop_header("content-disposition"), "cache-policy"),
    (fe.header("x-content-type-options", "NOSNIFF"), "cache-policy"),
    (fe.media_type("image/png; charset=binary"), "media-type"),
    (fe.media_type("*/*"), "media-type"),
    (fe.media_type("Image/png"), "media-type"),
    (fe.media_type("imagepng"), "media-type"),
    (fe.drop_header("content-type"), "media-type"),
    (fe.etag(), "entity-tag"),
    (fe.etag("W/\"vorn-x\""), "entity-tag"),
    (fe.header("link", "</x>; rel=\"profile\""), "profile-link"),
    (fe.location(), "location"),
], ids=["203", "no-traceparent", "cache-control", "two-cache-control", "vary-accept", "no-vary",
        "filename", "no-disposition", "nosniff-case", "charset", "wildcard", "upper", "no-slash",
        "no-type", "etag", "weak-etag", "link", "location"])
def test_download_header_rules(engine, client, slots, ada, stored, edit, code):
    path = engine.path(f"v1/records/person/{ada}/attachments/signature")
    engine.misbehave(path, edit)
    trace = None if code == "trace-context" else (lambda: engine.last_trace_id)
    status = 203 if code == "status" else 200
    expect_error(lambda: client.download_attachment(slots["signature"], ada, stored),
                 kind="protocol", code=code, status=status, trace_id=trace, outcome_unknown=True)
    assert len(attachment_requests(engine)) == 1  # downloads are never resent


def test_download_bound_is_the_slot_maximum(engine, client, slots, ada, stored):
    signature = slots["signature"]
    assert client.download_attachment(signature, ada, stored)["body"] == bytes(range(64))
    # Any concrete media type is kept, listed by the slot or not.
    over = engine.attachments.put_content("person", ada, "signature", bytes(65), "text/x-c")
    expect_error(lambda: client.download_attachment(signature, ada, over),
                 kind="transport", transport_kind="response-too-large", outcome_unknown=True)
    listed = engine.attachments.put_content("person", ada, "signature", b"x", "text/x-c")
    assert client.download_attachment(signature, ada, listed)["media_type"] == "text/x-c"
    # The client's own bound is the smaller one here.
    small = make_client(engine, max_response_bytes=10)
    expect_error(lambda: small.download_attachment(signature, ada, stored),
                 kind="transport", transport_kind="response-too-large", outcome_unknown=True)


# ---- argument checks -------------------------------------------------------------------

ROUTE_MISSING = REQUEST + "the Base Tabulon Engine attachment slot does not advertise this route"
FOREIGN = REQUEST + "the Base Tabulon Engine attachment slot belongs to another client source"
OTHER_SLOT = REQUEST + "the Base Tabulon Engine attachment upload was prepared for another slot"
VERSION = REQUEST + "the Base Tabulon Engine attachment proposal version must be positive"
UUID_MESSAGE = "record_identifier must be a UUID"
ETAG_MESSAGE = "etag must be a strong Base Tabulon Engine entity tag"
KEY_MESSAGE = "Base Tabulon Engine idempotency key is invalid"
TAG = '"vorn-r1-abc"'


def test_checks_before_any_request(engine, client, slots, ada):
    photo, scan, signature = slots["photo"], slots["scan"], slots["signature"]
    upload = photo.prepare_upload("image/png", PNG)
    other = make_client(engine, engine.base_url.replace("127.0.0.1", "localhost"))
    expect_invalid(lambda: other.upload_attachment(scan, ada, TAG, upload, KEY), FOREIGN)
    expect_invalid(lambda: other.download_attachment(scan, ada, 0), FOREIGN)
    expect_invalid(lambda: other.delete_attachment(photo, ada, TAG, KEY), FOREIGN)
    expect_invalid(lambda: client.upload_attachment(scan, ada, TAG, upload, KEY), ROUTE_MISSING)
    expect_invalid(lambda: client.delete_attachment(scan, ada, TAG, KEY), ROUTE_MISSING)
    expect_invalid(lambda: client.upload_attachment(signature, ada, TAG, upload, KEY), OTHER_SLOT)
    expect_invalid(lambda: client.download_attachment(photo, ada, 0), VERSION)
    assert attachment_requests(engine) == []


@pytest.mark.parametrize("record_identifier, etag, key, format, message", [
    ("0190c0de7d4e7abc8def0123456789a", "bad", "", "xml", UUID_MESSAGE),
    ("0190c0de-7d4e7abc-8def-0123456789ab", TAG, KEY, "json", UUID_MESSAGE),
    ("0190c0de-7d4e-7abc-8def-0123456789ab", "vorn-r1-abc", "", "xml", ETAG_MESSAGE),
    ("0190c0de-7d4e-7abc-8def-0123456789ab", 'W/"vorn-r1-abc"', "", "xml", ETAG_MESSAGE),
    ("0190c0de-7d4e-7abc-8def-0123456789ab", TAG, "", "xml", KEY_MESSAGE),
    ("0190c0de-7d4e-7abc-8def-0123456789ab", TAG, "k" * 257, "xml", KEY_MESSAGE),
    ("0190c0de-7d4e-7abc-8def-0123456789ab", TAG, "a key", "xml", KEY_MESSAGE),
    ("0190c0de-7d4e-7abc-8def-0123456789ab", TAG, "a,b", "xml", KEY_MESSAGE),
    ("0190c0de-7d4e-7abc-8def-0123456789ab", TAG, "a;b", "xml", KEY_MESSAGE),
    ("0190c0de-7d4e-7abc-8def-0123456789ab", TAG, "k" * 256, "xml",
     "format must be json or json-ld"),
], ids=["uuid-31", "uuid-hyphens", "etag-unquoted", "etag-weak", "key-empty", "key-257",
        "key-space", "key-comma", "key-semicolon", "format-last"])
def test_mutation_argument_order(engine, client, slots, record_identifier, etag, key, format,
                                 message):
    photo = slots["photo"]
    upload = photo.prepare_upload("image/png", PNG)
    expect_invalid(lambda: client.upload_attachment(photo, record_identifier, etag, upload, key,
                                                    format=format), message)
    expect_invalid(lambda: client.delete_attachment(photo, record_identifier, etag, key,
                                                    format=format), message)
    assert attachment_requests(engine) == []


@pytest.mark.parametrize("form", [
    "{%s}", "urn:uuid:%s", "URN:UUID:%s", "%s",
], ids=["braces", "urn", "urn-upper", "upper"])
def test_record_identifier_forms_are_sent_canonical(engine, client, slots, ada, stored, form):
    client.download_attachment(slots["signature"], form % ada.upper(), stored)
    assert attachment_requests(engine)[-1].path.endswith(f"/{ada}/attachments/signature")


def test_binding_layer_refusals(client, slots, ada):
    photo = slots["photo"]
    upload = photo.prepare_upload("image/png", PNG)
    for call, note, error in [
        (lambda: client.download_attachment(photo, ada, -1), "proposal_version", OverflowError),
        (lambda: client.download_attachment(photo, ada, 1 << 32), "proposal_version",
         OverflowError),
        (lambda: client.download_attachment(photo, ada, "1"), "proposal_version", TypeError),
        (lambda: client.download_attachment(upload, ada, 1), "slot", TypeError),
        (lambda: client.upload_attachment(photo, ada, TAG, photo, KEY), "upload", TypeError),
        (lambda: client.delete_attachment(photo, ada, TAG, KEY, format=None), "format",
         TypeError),
    ]:
        with pytest.raises(error) as caught:
            call()
        assert caught.value.__notes__ == [f"while processing '{note}'"]
