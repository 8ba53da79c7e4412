"""The review-kind digest fixtures: regenerated from their script they are unchanged, their
digests are what RFC 8785 and SHA-256 give, and the fake casework service serves them."""

from __future__ import annotations

import hashlib
import importlib.util
import json
import pathlib
import urllib.request

import rfc8785

from support.fake_casework import FakeCasework
from support.fake_casework_review_kinds import FIXTURE, serve_review_kinds

_SCRIPT = pathlib.Path(__file__).parent / "fixtures" / "review_kinds" / "make_fixtures.py"


def _make_fixtures():
    spec = importlib.util.spec_from_file_location("make_review_kind_fixtures", _SCRIPT)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_fixtures_are_what_the_script_writes():
    assert FIXTURE.read_text(encoding="ascii") == _make_fixtures().render(), (
        "tests/fixtures/review_kinds/digests.json is stale: run make_fixtures.py")


def test_digest_of_a_hand_written_policy():
    # The smallest case spelled out: the policy object with id and version at the top.
    make = _make_fixtures()
    snapshot = make.snapshot("minimal-approval")
    policy = {
        "contextStrategy": "submitted",
        "displaySchema": {"type": "object", "additionalProperties": False,
                          "properties": {"title": {"type": "string"}}},
        "id": "minimal-approval", "purpose": "approval",
        "retention": {"terminalDays": 30, "accountabilityDays": 365},
        "stages": [{"id": "first", "queue": "reviewers", "decidingProfiles": ["supervisor"],
                    "requiredApprovals": 1, "excludeInitiator": False,
                    "excludePreviousStageReviewers": False}],
        "version": "1",
    }
    text = rfc8785.dumps({"policy": policy, "schema": "tabulon-casework-review-kind-policy/v1"})
    assert text.startswith(b'{"policy":{"contextStrategy":"submitted","displaySchema":')
    assert make.policy_digest(snapshot) == "sha256:" + hashlib.sha256(text).hexdigest()


def test_the_fake_service_serves_the_fixtures():
    with FakeCasework() as service:
        snapshots = serve_review_kinds(service)
        with urllib.request.urlopen(service.base_url + "v1/review-kinds") as answer:
            assert json.loads(answer.read()) == snapshots
        first = snapshots[0]
        with urllib.request.urlopen(
                service.base_url + "v1/review-kinds/" + first["identity"]["id"]) as answer:
            assert answer.headers["Content-Type"] == "application/json"
            assert json.loads(answer.read()) == first
