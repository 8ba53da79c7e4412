"""Statistical datasets of the fake engine: live figures, releases, publication, withdrawal.

`FakeEngine.statistics` is a `StatisticsStore`. Tests give a dataset its live figures and
publish or withdraw releases, through the client or directly:

    stats = engine.statistics
    stats.add_dataset("gdp", {"2024-Q1": [("north", 12.5), ("south", 7)]})
    stats.publish("gdp", "2024-Q1", "provisional")   # release version 1 of the period
    stats.withdraw("gdp", "2024-Q1", 1, "disclosure-risk")

Routes (relative to the base path):
- GET v1/statistics/{dataset}:live (from, to): the live figures of the periods in range.
- GET v1/statistics/{dataset}/releases ($top, $skiptoken): the release versions, newest last,
  `page_size` per page unless $top says otherwise; "nextCursor" continues.
- GET v1/statistics/{dataset}/releases/{period} (status=final): the newest release of the
  period that is not withdrawn (the newest final one with status=final).
- GET v1/statistics/{dataset}/releases/{period}/versions/{version}: one release version; a
  withdrawn one answers 410 statistical_dataset.version_withdrawn.
- GET v1/statistics/{dataset}/releases:series (from, to, status=final): the newest release of
  every released period in range.
- POST v1/statistics/{dataset}/releases/{period}/versions {"status"}: publishes a new version
  from the live figures (201); a period without figures is 422 release_refused.
- POST .../versions/{version}/withdrawal {"reason"}: withdraws it (200).
Both POSTs need an accessProfile and an idempotency-key; a key seen before with the same body
answers the stored answer again (`applied` counts the mutations really applied), with another
body 409 idempotency.conflict. Reads answer CSV ("text/csv; charset=utf-8") when the Accept is
"text/csv", JSON otherwise. Every answer carries cache-control no-store, vary
"authorization, accept" and a repr-digest of its body; `refresh_digest()` is the edit that
recomputes it after another edit changed the body. The engine's misbehaviour rules apply on
top.
"""

from __future__ import annotations

import base64
import hashlib
import json
from dataclasses import dataclass, field

JSON = "application/json"
CSV = "text/csv"
CSV_MEDIA_TYPE = "text/csv; charset=utf-8"

__all__ = ["StatisticsStore", "Release", "repr_digest", "refresh_digest", "CSV_MEDIA_TYPE"]


def repr_digest(body: bytes) -> str:
    """The repr-digest value of a body."""
    return "sha-256=:" + base64.b64encode(hashlib.sha256(body).digest()).decode("ascii") + ":"


def refresh_digest():
    """An edit that sets the repr-digest to the digest of the answer's body as it is now."""
    def edit(answer) -> None:
        answer.set("repr-digest", repr_digest(answer.body))
    return edit


def _json_bytes(value) -> bytes:
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


@dataclass
class Release:
    period: str
    version: int
    status: str
    rows: list
    withdrawn: str | None = None

    def summary(self, dataset: str) -> dict:
        return {"datasetIdentifier": dataset, "period": self.period, "version": self.version,
                "status": self.status, "withdrawalReason": self.withdrawn}


@dataclass
class Dataset:
    identifier: str
    live: dict[str, list] = field(default_factory=dict)  # period -> [(region, value)]
    releases: list[Release] = field(default_factory=list)  # in publication order


def _csv(rows) -> bytes:
    lines = ["period,region,value"] + [f"{p},{r},{v}" for p, r, v in rows]
    return ("\r\n".join(lines) + "\r\n").encode("utf-8")


def _observations(rows) -> list[dict]:
    return [{"period": p, "region": r, "value": v} for p, r, v in rows]


class StatisticsStore:
    def __init__(self, engine):
        self._engine = engine
        self.datasets: dict[str, Dataset] = {}
        self.page_size = 10
        self.applied = 0  # mutations applied (a replayed key does not count)
        self._keys: dict[str, tuple[bytes, int, bytes]] = {}  # key -> (body, status, answer)

    # -- filling ------------------------------------------------------------------------------

    def add_dataset(self, identifier: str, live: dict | None = None) -> Dataset:
        """A dataset with live figures: {period: [(region, value), ...]}."""
        with self._engine._lock:
            dataset = self.datasets.setdefault(identifier, Dataset(identifier))
            dataset.live.update({p: list(rows) for p, rows in (live or {}).items()})
            return dataset

    def publish(self, identifier: str, period: str, status: str) -> Release:
        with self._engine._lock:
            return self._publish(self.datasets[identifier], period, status)

    def withdraw(self, identifier: str, period: str, version: int, reason: str) -> Release:
        with self._engine._lock:
            release = self._find(self.datasets[identifier], period, version)
            release.withdrawn = reason
            return release

    def _publish(self, dataset: Dataset, period: str, status: str) -> Release:
        version = 1 + sum(1 for r in dataset.releases if r.period == period)
        rows = [(period, region, value) for region, value in dataset.live.get(period, [])]
        release = Release(period, version, status, rows)
        dataset.releases.append(release)
        return release

    @staticmethod
    def _find(dataset: Dataset, period: str, version: int) -> Release | None:
        return next((r for r in dataset.releases
                     if r.period == period and r.version == version), None)

    # -- answering ----------------------------------------------------------------------------

    def answer(self, request, route, query: dict, answer) -> bool:
        """Fills in the healthy answer of a statistics route; False for other routes."""
        if route is None or len(route) < 3 or route[:2] != ["v1", "statistics"]:
            return False
        from .fake_engine import problem  # the engine module imports this one
        engine = self._engine
        if engine.required_token is not None and (
                request.header_values("authorization") != [f"Bearer {engine.required_token}"]):
            problem("authentication.refused")(answer)
            return True
        rest = route[2:]
        name, _, form = rest[0].partition(":")
        dataset = self.datasets.get(name)
        csv = request.header("accept") == CSV
        if dataset is None:
            problem("resource.not_found")(answer)
        elif request.method == "POST":
            self._mutation(request, dataset, rest, query, answer)
        elif request.method != "GET":
            problem("request.method_not_allowed", status=405)(answer)
        elif form == "live" and len(rest) == 1:
            rows = [(p, r, v) for p in sorted(dataset.live) if _in_range(p, query)
                    for r, v in dataset.live[p]]
            self._document(answer, csv, rows, {"datasetIdentifier": dataset.identifier,
                                               "observations": _observations(rows)})
        elif form or len(rest) < 2 or rest[1].partition(":")[0] != "releases":
            problem("resource.not_found")(answer)
        elif rest[1] == "releases:series" and len(rest) == 2:
            self._series(dataset, query, csv, answer)
        elif rest[1] == "releases" and len(rest) == 2:
            self._list(dataset, query, answer)
        elif rest[1] == "releases" and len(rest) == 3:
            release = self._latest(dataset, rest[2], query.get("status") == "final")
            self._release(dataset, release, csv, answer)
        elif rest[1] == "releases" and len(rest) == 5 and rest[3] == "versions":
            version = int(rest[4]) if rest[4].isdigit() else 0
            self._release(dataset, self._find(dataset, rest[2], version), csv, answer)
        else:
            problem("resource.not_found")(answer)
        return True

    def _finish(self, answer, media_type: str, body: bytes) -> None:
        answer.body = body
        answer.set("content-type", media_type)
        answer.set("vary", "authorization, accept")
        answer.set("repr-digest", repr_digest(body))

    def _document(self, answer, csv: bool, rows, document: dict) -> None:
        if csv:
            self._finish(answer, CSV_MEDIA_TYPE, _csv(rows))
        else:
            self._finish(answer, JSON, _json_bytes(document))

    def _release(self, dataset: Dataset, release: Release | None, csv: bool, answer) -> None:
        from .fake_engine import problem
        if release is None:
            problem("resource.not_found")(answer)
        elif release.withdrawn is not None:
            problem("statistical_dataset.version_withdrawn",
                    extra={"reasonCode": release.withdrawn})(answer)
        else:
            document = release.summary(dataset.identifier)
            document["observations"] = _observations(release.rows)
            self._document(answer, csv, release.rows, document)

    @staticmethod
    def _latest(dataset: Dataset, period: str, final: bool) -> Release | None:
        candidates = [r for r in dataset.releases if r.period == period and r.withdrawn is None
                      and (r.status == "final" or not final)]
        return candidates[-1] if candidates else None

    def _series(self, dataset: Dataset, query: dict, csv: bool, answer) -> None:
        final = query.get("status") == "final"
        periods = sorted({r.period for r in dataset.releases if _in_range(r.period, query)})
        releases = [r for r in (self._latest(dataset, p, final) for p in periods) if r]
        rows = [row for r in releases for row in r.rows]
        document = {"datasetIdentifier": dataset.identifier,
                    "releases": [dict(r.summary(dataset.identifier),
                                      observations=_observations(r.rows)) for r in releases]}
        self._document(answer, csv, rows, document)

    def _list(self, dataset: Dataset, query: dict, answer) -> None:
        from .fake_engine import problem
        top = int(query["$top"]) if query.get("$top", "").isdigit() else self.page_size
        token = query.get("$skiptoken", "o:0")
        if not token.startswith("o:") or not token[2:].isdigit():
            problem("query.cursor_invalid")(answer)
            return
        start = int(token[2:])
        page = dataset.releases[start:start + top]
        more = start + top < len(dataset.releases)
        self._finish(answer, JSON, _json_bytes({
            "releases": [r.summary(dataset.identifier) for r in page],
            "nextCursor": f"o:{start + top}" if more else None}))

    def _mutation(self, request, dataset: Dataset, rest, query: dict, answer) -> None:
        from .fake_engine import problem
        key = request.header("idempotency-key")
        publish = len(rest) == 4 and rest[1] == "releases" and rest[3] == "versions"
        withdraw = (len(rest) == 6 and rest[1] == "releases" and rest[3] == "versions"
                    and rest[5] == "withdrawal")
        if not (publish or withdraw):
            problem("resource.not_found")(answer)
            return
        if key is None or "accessProfile" not in query:
            problem("request.invalid")(answer)
            return
        if key in self._keys:
            body, status, stored = self._keys[key]
            if body != request.body:
                problem("idempotency.conflict")(answer)
            else:
                answer.status = status
                self._finish(answer, JSON, stored)
            return
        try:
            member = json.loads(request.body)
        except ValueError:
            member = None
        if publish:
            if not isinstance(member, dict) or member.get("status") not in ("provisional",
                                                                            "final"):
                problem("request.invalid")(answer)
                return
            if not dataset.live.get(rest[2]):
                problem("statistical_dataset.release_refused")(answer)
                return
            release = self._publish(dataset, rest[2], member["status"])
            answer.status = 201
        else:
            release = self._find(dataset, rest[2], int(rest[4]) if rest[4].isdigit() else 0)
            if release is None:
                problem("resource.not_found")(answer)
                return
            if release.withdrawn is not None:
                problem("statistical_dataset.version_withdrawn",
                        extra={"reasonCode": release.withdrawn})(answer)
                return
            reason = member.get("reason") if isinstance(member, dict) else None
            if reason not in ("computation-error", "source-data-error", "disclosure-risk"):
                problem("request.invalid")(answer)
                return
            release.withdrawn = reason
            answer.status = 200
        self.applied += 1
        stored = _json_bytes(release.summary(dataset.identifier))
        self._keys[key] = (request.body, answer.status, stored)
        self._finish(answer, JSON, stored)


def _in_range(period: str, query: dict) -> bool:
    """Periods of one form compare as texts."""
    low, high = query.get("from"), query.get("to")
    return (low is None or period >= low) and (high is None or period <= high)
