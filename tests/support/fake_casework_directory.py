"""The description and directory side of the fake casework service.

Routes (all GET, none takes `tabulon-source-profile`: a request carrying one is answered 400
source-profile.not-applicable): the service description `<base>v1/casework`, the directory
`<base>v1/directory` and its targets `<base>v1/directory/targets`, paged by `cursor` and `limit`
(the fake's `page_size` by default). For `purpose=assignment` the targets are the members of
the teams that serve `queue`; for the other purposes, every member of the directory. The
targets query is not judged further (the client's selector rules are its own).

Python use (through `FakeCasework`):
    service.directory_desk.description = {...}     # the description answered
    service.directory_desk.directory = make_directory(teams=3, members=4)
    service.override("v1/directory", {...})        # misbehave on request, as for every route
"""

from __future__ import annotations

from urllib.parse import parse_qsl

NOT_TAKEN = "not-taken"  # the route takes no source profile
ROUTES = (
    (("v1", "casework"), {"GET": "description"}, NOT_TAKEN),
    (("v1", "directory"), {"GET": "directory"}, NOT_TAKEN),
    (("v1", "directory", "targets"), {"GET": "targets"}, NOT_TAKEN),
)
OPERATIONS = frozenset(methods["GET"] for _, methods, _ in ROUTES)


def make_description() -> dict:
    return {
        "projectId": "permits-office",
        "policyVersion": "2026.3",
        "queues": [{"id": "intake", "label": "Intake"}, {"id": "appeals", "label": "Appeals"}],
        "sources": [{"id": "permits", "adapter": "tabulon", "description": "Permit requests",
                     "requests": [{"entity": "application", "queue": "intake",
                                   "projection": ["applicant", "site"], "clock": "decision",
                                   "routing": [{"id": "appeal", "because": "an appeal",
                                                "when": {"fields": {"kind": {"equals":
                                                                             "appeal"}}},
                                                "queue": "appeals"}]}]}],
        "calendars": [{"id": "office", "timezone": "Europe/Oslo",
                       "workingWeekdays": ["monday", "tuesday", "wednesday", "thursday",
                                           "friday"],
                       "holidaySet": "no-public"}],
        "clocks": [
            {"type": "subject", "id": "decision", "anchor": "first-submitted-at",
             "completeOn": "review-completed", "after": {"elapsed": "P56D"},
             "pauseWhile": ["awaiting-applicant"]},
            {"type": "activity", "id": "intake-due", "anchor": "stage-entered-at",
             "calendar": "office", "after": {"workingDays": 5}, "dueTime": "16:00",
             "atRisk": {"workingDaysBefore": 1},
             "reminders": [{"id": "nudge", "workingDaysBefore": 2}],
             "steps": [{"id": "escalate", "because": "intake overdue", "at": "due",
                        "action": {"reassign": {"queue": "appeals"}}}]},
        ],
    }


def make_member(team: int, index: int, display: bool = True) -> dict:
    member = {"issuer": "https://login.example", "subject": f"u-{team}-{index}"}
    if display:
        member["displayName"] = f"Caseworker {team}.{index}"
    return member


def make_directory(teams: int = 2, members: int = 3) -> dict:
    queues = ("intake", "appeals")
    return {"revision": 7, "teams": [
        {"id": f"team-{t}",
         "members": [make_member(t, i, display=i % 2 == 0) for i in range(members)],
         "supervisors": [make_member(t, 99)],
         "servedQueues": [queues[t % len(queues)]],
         "revision": 3 + t}
        for t in range(teams)]}


class DirectoryDesk:
    def __init__(self, json_respond, page_size: int = 2):
        self._json = json_respond
        self.page_size = page_size
        self.description = make_description()
        self.directory = make_directory()

    def answer(self, operation: str, query_text: str) -> dict:
        if operation == "description":
            return self._json(self.description)
        if operation == "directory":
            return self._json(self.directory)
        query = dict(parse_qsl(query_text or ""))
        targets = [member for team in self.directory["teams"]
                   if query.get("purpose") != "assignment"
                   or query.get("queue") in team["servedQueues"]
                   for member in team["members"]]
        start = int(query.get("cursor", "t0")[1:] or 0)
        size = int(query.get("limit", self.page_size))
        page = {"items": targets[start:start + size], "status": "complete"}
        if start + size < len(targets):
            page["nextCursor"] = f"t{start + size}"
        return self._json(page)
