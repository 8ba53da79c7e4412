"""The directory changes and absences of the fake casework service.

`FakeCasework.absence_desk` is an `AbsenceDesk`. It changes the directory that
`FakeCasework.directory_desk` answers, under that directory's `revision`:

| Route (below `<base>v1/directory/`) | Method | Body | Answer |
|---|---|---|---|
| bootstrap | POST | {teamId, staff, supervisors, queueId} | 200 the directory |
| teams/<team id> | PUT | {staff, supervisors, servedQueues} | 200 the directory; unknown team: 404 request.not-found |
| absences | GET | - | 200 {items, directoryRevision, nextCursor?}, paged by `cursor` and `limit` (1 to 1000, else 400 request.limit-out-of-range) |
| absences | POST | {person, from, until, cover} | 201 the absence |
| absences/<absence id> | PUT | {person, from, until, cover} | 200 the absence, its revision one up; unknown: 404 request.not-found |
| absences/<absence id> | DELETE | none | 204 without body; unknown: 404 request.not-found |

The directory routes refuse `tabulon-source-profile` (400 source-profile.not-applicable); the
absence routes take it optionally. Every change needs `idempotency-key` (else 400
request.invalid) and `If-Match` (absent: 428 precondition.required), which must be the
directory's revision as a quoted decimal (else 412 precondition.failed); an applied change bumps
the directory's revision. Bodies are judged as the work-item changes judge theirs (415, 413, 400,
422 request.unprocessable). An absence is judged, in this order: `until` not later than `from`
(422 absence.invalid-period), the cover is the person (absence.self-cover), another absence of
the person overlaps (absence.overlap), the cover is away in an overlapping period covered by the
person (absence.cover-cycle). Date-times are kept as sent.

Idempotent replay as for the work-item changes: the same key (per caller) with the same method,
path, If-Match and body gets the kept answer again without applying anything; with another
request 409 idempotency.key-reused.

    desk.absences        # the absences, in the order of the listing
    desk.applied         # (operation, team or absence id) of every change that took effect
"""

from __future__ import annotations

import json
import uuid
from datetime import datetime
from typing import Callable
from urllib.parse import parse_qsl, unquote

from .fake_casework_changes import ChangeDesk, KeptAnswers, Refusal, _shape, _text
from .fake_casework_directory import NOT_TAKEN

ID, OPTIONAL = None, "optional"  # as fake_casework's route table spells them
ROUTES = (
    (("v1", "directory", "bootstrap"), {"POST": "bootstrap"}, NOT_TAKEN),
    (("v1", "directory", "teams", ID), {"PUT": "update-team"}, NOT_TAKEN),
    (("v1", "directory", "absences"), {"GET": "absences", "POST": "create-absence"}, OPTIONAL),
    (("v1", "directory", "absences", ID), {"PUT": "update-absence", "DELETE": "delete-absence"},
     OPTIONAL),
)
OPERATIONS = frozenset(op for _, methods, _ in ROUTES for op in methods.values())
MAX_PAGE_SIZE = 1000


def _list_of(check):
    return lambda value: isinstance(value, list) and all(check(x) for x in value)


_PRINCIPAL = _shape(issuer=(True, _text), subject=(True, _text))
_MEMBER = _shape(issuer=(True, _text), subject=(True, _text), displayName=(False, _text))
BOOTSTRAP = _shape(teamId=(True, _text), staff=(True, _list_of(_PRINCIPAL)),
                   supervisors=(True, _list_of(_PRINCIPAL)), queueId=(True, _text))
TEAM_UPDATE = _shape(staff=(True, _list_of(_MEMBER)), supervisors=(True, _list_of(_MEMBER)),
                     servedQueues=(True, _list_of(_text)))
ABSENCE = _shape(person=(True, _PRINCIPAL), cover=(True, _PRINCIPAL), **{
    "from": (True, _text), "until": (True, _text)})


def _instant(text: str) -> datetime:
    try:
        return datetime.fromisoformat(text.replace("Z", "+00:00").replace("z", "+00:00"))
    except ValueError:
        raise Refusal("request.unprocessable") from None


def _overlap(a: dict, b: dict) -> bool:
    return _instant(a["from"]) < _instant(b["until"]) and _instant(b["from"]) < _instant(a["until"])


class AbsenceDesk:
    def __init__(self, directory_desk, answer: Callable[[int, str | None], dict],
                 page_size: int = 2):
        self._directory_desk = directory_desk
        self._answer = answer  # the kit respond dict of a success (status, body or None)
        self.page_size = page_size
        self.absences: list[dict] = []
        self.applied: list[tuple[str, str]] = []
        self._kept = KeptAnswers()
        self._changes = {
            "bootstrap": (BOOTSTRAP, self._bootstrap),
            "update-team": (TEAM_UPDATE, self._update_team),
            "create-absence": (ABSENCE, self._create_absence),
            "update-absence": (ABSENCE, self._update_absence),
            "delete-absence": (None, self._delete_absence),
        }

    @property
    def directory(self) -> dict:
        return self._directory_desk.directory

    def add_absence(self, person: dict, start: str, until: str, cover: dict) -> dict:
        """Records an absence as the service would (no judgement, no revision change)."""
        absence = {"absenceId": str(uuid.uuid4()), "person": person, "from": start,
                   "until": until, "cover": cover, "revision": 1}
        self.absences.append(absence)
        return absence

    def answer(self, operation: str, request, caller: dict, ids: list[str]) -> dict:
        """The answer to a request of one of OPERATIONS; raises Refusal for a problem answer."""
        if operation == "absences":
            return self._page(dict(parse_qsl(request.query or "")))
        check, handler = self._changes[operation]
        kept = self._kept.replay(request, caller)
        if kept is not None:
            return self._answer(*kept)
        if request.header("if-match") is None:
            raise Refusal("precondition.required")
        body = ChangeDesk._body(request, check)
        if request.header("if-match") != f"\"{self.directory['revision']}\"":
            raise Refusal("precondition.failed")
        target = unquote(ids[0]) if ids else ""
        status, document = handler(target, body)
        self.directory["revision"] += 1
        self.applied.append((operation, target or (document or {}).get("absenceId", "")))
        text = None if document is None else json.dumps(document)
        self._kept.keep(request, caller, status, text)
        return self._answer(status, text)

    def _page(self, query: dict) -> dict:
        cursor = query.get("cursor", "a0")
        if not (cursor.startswith("a") and cursor[1:].isdigit()):
            raise Refusal("cursor.invalid")
        start, size = int(cursor[1:]), int(query.get("limit", self.page_size))
        if not 1 <= size <= MAX_PAGE_SIZE:
            raise Refusal("request.limit-out-of-range")
        page = {"items": self.absences[start:start + size],
                "directoryRevision": self.directory["revision"]}
        if start + size < len(self.absences):
            page["nextCursor"] = f"a{start + size}"
        return self._answer(200, json.dumps(page))

    # ---- the directory ---------------------------------------------------------------------
    def _bootstrap(self, _target, body):
        self.directory["teams"].append({
            "id": body["teamId"], "members": body["staff"], "supervisors": body["supervisors"],
            "servedQueues": [body["queueId"]], "revision": 1})
        return 200, self.directory  # written after the change bumps its revision

    def _update_team(self, team_id, body):
        team = next((t for t in self.directory["teams"] if t["id"] == team_id), None)
        if team is None:
            raise Refusal("request.not-found")
        team.update(members=body["staff"], supervisors=body["supervisors"],
                    servedQueues=body["servedQueues"], revision=team["revision"] + 1)
        return 200, self.directory

    # ---- absences --------------------------------------------------------------------------
    def _judge(self, absence: dict, absence_id: str | None) -> None:
        if _instant(absence["until"]) <= _instant(absence["from"]):
            raise Refusal("absence.invalid-period")
        if absence["cover"] == absence["person"]:
            raise Refusal("absence.self-cover")
        others = [a for a in self.absences if a["absenceId"] != absence_id]
        if any(a["person"] == absence["person"] and _overlap(a, absence) for a in others):
            raise Refusal("absence.overlap")
        if any(a["person"] == absence["cover"] and a["cover"] == absence["person"]
               and _overlap(a, absence) for a in others):
            raise Refusal("absence.cover-cycle")

    def _find(self, absence_id: str) -> dict:
        absence = next((a for a in self.absences if a["absenceId"] == absence_id), None)
        if absence is None:
            raise Refusal("request.not-found")
        return absence

    def _create_absence(self, _target, body):
        self._judge(body, None)
        return 201, self.add_absence(body["person"], body["from"], body["until"], body["cover"])

    def _update_absence(self, absence_id, body):
        absence = self._find(absence_id)
        self._judge(body, absence_id)
        absence.update(body, revision=absence["revision"] + 1)
        return 200, absence

    def _delete_absence(self, absence_id, _body):
        self.absences.remove(self._find(absence_id))
        return 204, None
