"""Review kinds for the fake casework service: the checked-in snapshots of
tests/fixtures/review_kinds/digests.json (each stating its independently computed policy digest),
served as the answers of GET `<base>v1/review-kinds` (the list) and `<base>v1/review-kinds/<id>`.

Python use:
    with FakeCasework() as service:
        kinds = serve_review_kinds(service)        # the snapshots served, in list order
        service.override("v1/review-kinds/minimal-approval", problem_respond(...))  # still works

The answers are installed as the service's overrides (after any already given), so they are
answered to any caller; the route checks of the work-item routes do not run for them.
"""

from __future__ import annotations

import json
import pathlib

try:
    from .fake_casework import success_respond
except ImportError:  # run as a script
    from fake_casework import success_respond

__all__ = ["FIXTURE", "review_kind_snapshots", "serve_review_kinds"]

FIXTURE = (pathlib.Path(__file__).resolve().parent.parent / "fixtures" / "review_kinds"
           / "digests.json")


def review_kind_snapshots() -> list[dict]:
    """The fixture's snapshots, in its order."""
    return [case["snapshot"] for case in json.loads(FIXTURE.read_text())["cases"]]


def serve_review_kinds(service, snapshots: list[dict] | None = None) -> list[dict]:
    """Answers the review-kind reads of `service` with `snapshots` (the fixture's by default)."""
    snapshots = review_kind_snapshots() if snapshots is None else snapshots
    service.override("v1/review-kinds", success_respond(200, json.dumps(snapshots)))
    for snapshot in snapshots:
        service.override(f"v1/review-kinds/{snapshot['identity']['id']}",
                         success_respond(200, json.dumps(snapshot)))
    return snapshots
