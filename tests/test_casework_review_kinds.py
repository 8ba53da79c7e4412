"""CaseworkClient review kinds against the fake casework service: the list and the single read,
every snapshot verified and handed over as the snapshot serializer writes it."""

import copy
import json

import pytest

from support.fake_casework import PROFILE, TOKEN, success_respond
from support.fake_casework_review_kinds import serve_review_kinds
from tabulon_casework_client import CaseworkClient, CaseworkClientError

ARGUMENTS_INVALID = ("Duvorozi client arguments are invalid", "invalid-request")
TOKEN_INVALID = ("the bearer token is invalid", "invalid-request")


@pytest.fixture
def client(fake_casework):
    return CaseworkClient(fake_casework.base_url, request_timeout_seconds=5)


@pytest.fixture
def snapshots(fake_casework):
    return serve_review_kinds(fake_casework)


def written(snapshot: dict) -> dict:
    """The snapshot as the serializer writes it: keys in order, empty lists, a null result
    schema and false resultRequired left out, the stage flags always there."""
    snapshot = copy.deepcopy(snapshot)
    for member in ("clocks", "outcomes"):
        if not snapshot.get(member):
            snapshot.pop(member, None)
    if snapshot.get("resultSchema") is None:
        snapshot.pop("resultSchema", None)
    for stage in snapshot["stages"]:
        stage.setdefault("excludeInitiator", False)
        stage.setdefault("excludePreviousStageReviewers", False)
    for outcome in snapshot.get("outcomes", []):
        if not outcome.get("resultRequired"):
            outcome.pop("resultRequired", None)
    return json.loads(json.dumps(snapshot, sort_keys=True))


def assert_sorted(value):
    if isinstance(value, dict):
        assert list(value) == sorted(value)
        for member in value.values():
            assert_sorted(member)
    elif isinstance(value, list):
        for member in value:
            assert_sorted(member)


def test_review_kinds(client, fake_casework, snapshots):
    answer = client.review_kinds(TOKEN, PROFILE)
    assert list(answer) == ["kind", "value", "trace_id"] and answer["kind"] == "complete"
    assert answer["value"] == [written(s) for s in snapshots]
    for snapshot in answer["value"]:
        assert_sorted({k: v for k, v in snapshot.items() if k not in ("displaySchema",
                                                                       "resultSchema")})
    sent = fake_casework.requests[-1]
    assert (sent.method, sent.target) == ("GET", "/v1/review-kinds")
    assert sent.header("tabulon-source-profile") is None
    assert client.review_kinds.__text_signature__ == "($self, token, profile)"


def test_review_kind(client, fake_casework, snapshots):
    for snapshot in snapshots:
        kind_id = snapshot["identity"]["id"]
        value = client.review_kind(TOKEN, PROFILE, kind_id)["value"]
        assert value == written(snapshot)
        assert fake_casework.requests[-1].target == f"/v1/review-kinds/{kind_id}"
    floats = client.review_kind(TOKEN, PROFILE, "non-bmp-names-and-floats")["value"]
    assert json.dumps(floats) == json.dumps(written(snapshots[2]))  # 1.0 stays a float
    assert client.review_kind.__text_signature__ == "($self, token, profile, kind_id)"


def test_an_empty_list(client, fake_casework):
    serve_review_kinds(fake_casework, [])
    assert client.review_kinds(TOKEN, PROFILE)["value"] == []


@pytest.mark.parametrize("kind_id", ["k" * 129, "", "a/b", "a b", ".", ".."])
def test_kind_id_refusals_send_nothing(client, fake_casework, kind_id):
    fake_casework.clear_requests()
    with pytest.raises(CaseworkClientError) as excinfo:
        client.review_kind(TOKEN, PROFILE, kind_id)
    assert (excinfo.value.args[0], excinfo.value.kind) == ARGUMENTS_INVALID
    assert fake_casework.requests == []


def test_a_kind_id_of_128_characters(client, fake_casework, snapshots):
    with pytest.raises(CaseworkClientError) as excinfo:
        client.review_kind(TOKEN, PROFILE, "k" * 128)
    assert excinfo.value.code == "request.not-found"
    assert fake_casework.requests[-1].target == "/v1/review-kinds/" + "k" * 128


def test_the_token_is_checked_first(client, fake_casework):
    for call in (lambda: client.review_kind("bad token", PROFILE, "a/b"),
                 lambda: client.review_kinds("bad token", PROFILE)):
        with pytest.raises(CaseworkClientError) as excinfo:
            call()
        assert (excinfo.value.args[0], excinfo.value.kind) == TOKEN_INVALID
    assert fake_casework.requests == []


def body_refused(call):
    with pytest.raises(CaseworkClientError) as excinfo:
        call()
    error = excinfo.value
    assert (error.args[0], error.kind, error.protocol_failure, error.status) == \
        ("Tabulon Duvorozi returned an invalid response", "protocol", "body", 200)


def test_a_tampered_snapshot_fails_the_whole_list(client, fake_casework, snapshots):
    tampered = copy.deepcopy(snapshots)
    tampered[1]["identity"]["digest"] = "sha256:" + "0" * 64
    fake_casework.reset()
    serve_review_kinds(fake_casework, tampered)
    body_refused(lambda: client.review_kinds(TOKEN, PROFILE))
    body_refused(lambda: client.review_kind(TOKEN, PROFILE, tampered[1]["identity"]["id"]))
    assert client.review_kind(TOKEN, PROFILE, tampered[0]["identity"]["id"])["value"] == \
        written(snapshots[0])


def test_a_snapshot_naming_another_kind(client, fake_casework, snapshots):
    fake_casework.reset()
    fake_casework.override("v1/review-kinds/two-stages",
                           success_respond(200, json.dumps(snapshots[0])))
    body_refused(lambda: client.review_kind(TOKEN, PROFILE, "two-stages"))
