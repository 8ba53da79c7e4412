"""Records, lookups, revisions, listings and continuations of the fake engine.

`FakeEngine.records` is a `RecordStore`. Tests put records into collections and read them back
through the client; the store answers like a healthy engine:

    store = engine.records
    rid = store.add("person", {"name": "Ada", "code": "A-1"})   # revision 1, a fresh UUID
    store.add_revision("person", rid, {"name": "Ada L."})         # revision 2
    store.add_selector("person", "by_code", ["code"])
    store.page_size = 2                                           # pages when no $top is given

Routes (relative to the base path, all GET unless said otherwise):
- v1/records/{route}/{id}: the record's current revision (a strong ETag, the profile Link);
  `requestHistoryAfterProposalVersion` is accepted and ignored.
- v1/records/{route}/{id}/revisions: {"revisions": [{"revisionIdentifier": "1"}, ...]}.
- v1/records/{route}/{id}/revisions/{n}: the record at revision n, without an ETag.
- POST v1/records/{route}:lookup: {"selector", "values"}; the one record whose domain data holds
  every value (a selector must be declared; none or several matches: lookup.unresolved).
- v1/records/{route}, {route}:current, {route}:as-of (asOf), {route}:snapshot (snapshot,
  validAt), v1/records/{route}/{id}/{path_route} (relationship: the records of path_route):
  pages of `$top` (or `page_size`) records with an opaque `$skiptoken` cursor.
JSON or JSON-LD follows the Accept header; "application/geo+json" gives a Feature (the record
GET) or a FeatureCollection page (the plain list), without ETag or Link, the point taken from
the domain data members "lon" and "lat" when both are there (properties: the other members). Misbehaviour rules of the engine apply on top;
`json_edit(fn)` changes the healthy JSON body in place.
"""

from __future__ import annotations

import json
import uuid
from dataclasses import dataclass, field

IDENTIFIER_HOST = "id.tabulon.example"
RECORD_CONTEXT = f"https://{IDENTIFIER_HOST}/contexts/tabulon-record/v1"
RECORD_PROFILE = f"https://{IDENTIFIER_HOST}/profiles/tabulon-record/v1"
JSON = "application/json"
GEO_JSON = "application/geo+json"
JSON_LD = "application/ld+json"

__all__ = ["RecordStore", "Collection", "RECORD_CONTEXT", "RECORD_PROFILE", "json_edit",
           "profile_link", "refuses_credential"]


def _json_bytes(value) -> bytes:
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def profile_link(base_path: str, entity: str) -> str:
    """The Link value of a record answer for an engine living at `base_path`."""
    return (f'<{RECORD_PROFILE}>; rel="profile", '
            f'<{base_path.rstrip("/")}/v1/schemas/{entity}>; rel="describedby"')


def refuses_credential(engine, request, answer) -> bool:
    """Answers 401 authentication.refused (and gives True) when the engine requires a token
    that the request does not carry."""
    from .fake_engine import problem  # the engine module imports this one
    if engine.required_token is None or (
            request.header_values("authorization") == [f"Bearer {engine.required_token}"]):
        return False
    problem("authentication.refused")(answer)
    return True


def json_edit(change):
    """An edit that loads the answer's JSON body, calls `change(document)` (which changes it
    in place or returns a replacement) and writes it back."""
    def edit(answer) -> None:
        document = json.loads(answer.body)
        replaced = change(document)
        answer.body = _json_bytes(document if replaced is None else replaced)
    return edit


@dataclass
class Collection:
    route: str
    tabulon: str = "records"
    dataset: str = "people"  # the dataset the fake contract declares for its entities
    entity: str | None = None  # the entity type identifier; the route when None
    # record id -> revisions, each {"domainData": {...}, "extensions": {...}}
    records: dict[str, list[dict]] = field(default_factory=dict)
    selectors: dict[str, list[str]] = field(default_factory=dict)

    @property
    def entity_type(self) -> str:
        return self.entity or self.route

    def meta(self) -> dict:
        return {"tabulonIdentifier": self.tabulon, "datasetIdentifier": self.dataset,
                "entityTypeIdentifier": self.entity_type}


class RecordStore:
    def __init__(self, engine):
        self._engine = engine
        self.collections: dict[str, Collection] = {}
        self.page_size = 100
        self.snapshot = "vorn1_" + str(uuid.UUID(int=0x5EED))
        self._snapshot_reads: dict[str, dict] = {}

    # -- filling ------------------------------------------------------------------------------

    def collection(self, route: str, **meta) -> Collection:
        """The collection of `route`, created on first use; `meta` sets tabulon, dataset or
        entity."""
        with self._engine._lock:
            coll = self.collections.setdefault(route, Collection(route))
            for name, value in meta.items():
                setattr(coll, name, value)
            return coll

    def add(self, route: str, domain_data: dict, record_id: str | None = None,
            extensions: dict | None = None) -> str:
        """Adds a record at revision 1; returns its identifier."""
        coll = self.collection(route)
        rid = record_id or str(uuid.uuid4())
        with self._engine._lock:
            coll.records[rid] = [{"domainData": domain_data, "extensions": extensions or {}}]
        return rid

    def add_revision(self, route: str, record_id: str, domain_data: dict,
                     extensions: dict | None = None) -> int:
        with self._engine._lock:
            revisions = self.collections[route].records[record_id]
            revisions.append({"domainData": domain_data, "extensions": extensions or {}})
            return len(revisions)

    def add_selector(self, route: str, selector: str, fields: list[str]) -> None:
        self.collection(route).selectors[selector] = list(fields)

    # -- documents ----------------------------------------------------------------------------

    def record_object(self, coll: Collection, record_id: str, revision: int | None = None) -> dict:
        revisions = coll.records[record_id]
        number = len(revisions) if revision is None else revision
        stored = revisions[number - 1]
        record = {"recordIdentifier": record_id, "revisionIdentifier": str(number),
                  "domainData": stored["domainData"]}
        record.update(stored["extensions"])
        return record

    def entity_tag(self, coll: Collection, record_id: str) -> str:
        """The strong entity tag of the record's current revision."""
        return f'"vorn-r{len(coll.records[record_id])}-{record_id[:8]}"'

    def _envelope(self, coll: Collection, ld: bool, **members) -> dict:
        document = {"@context": RECORD_CONTEXT} if ld else {}
        document.update(members)
        document["meta"] = coll.meta()
        return document

    # -- answering ----------------------------------------------------------------------------

    def answer(self, request, route, query: dict, answer) -> bool:
        """Fills in the healthy answer of a records route; False for other routes."""
        if route is None or len(route) < 3 or route[:2] != ["v1", "records"]:
            return False
        from .fake_engine import problem  # the engine module imports this one
        if refuses_credential(self._engine, request, answer):
            return True
        accept = request.header("accept")
        ld = accept == JSON_LD
        rest = route[2:]
        name, _, form = rest[0].partition(":")
        coll = self.collections.get(name)
        if coll is None:
            problem("resource.not_found")(answer)
            return True
        if request.method == "POST" and form == "lookup" and len(rest) == 1:
            self._lookup(request, coll, ld, answer)
        elif request.method != "GET":
            problem("request.method_not_allowed", status=405)(answer)
        elif accept == GEO_JSON and len(rest) == 1 and not form:
            self._geojson_page(coll, query, answer)
        elif accept == GEO_JSON and len(rest) == 2 and rest[1] in coll.records and not form:
            answer.set("content-type", GEO_JSON)
            answer.body = _json_bytes(self.feature(coll, rest[1]))
        elif len(rest) == 1:
            self._page(coll, coll, form, query, ld, answer)
        elif form or rest[1] not in coll.records:
            problem("resource.not_found")(answer)
        elif len(rest) == 2:
            self._record(coll, rest[1], None, ld, answer)
            answer.set("etag", self.entity_tag(coll, rest[1]))
        elif len(rest) == 3 and rest[2] == "revisions":
            answer.body = _json_bytes({"revisions": [
                {"revisionIdentifier": str(n + 1)} for n in range(len(coll.records[rest[1]]))]})
        elif len(rest) == 4 and rest[2] == "revisions" and rest[3].isdigit() and (
                1 <= int(rest[3]) <= len(coll.records[rest[1]])):
            self._record(coll, rest[1], int(rest[3]), ld, answer)
        elif len(rest) == 3 and rest[2] in self.collections:
            self._page(coll, self.collections[rest[2]], "", query, ld, answer)
        else:
            problem("resource.not_found")(answer)
        return True

    def _media(self, answer, ld: bool, coll: Collection) -> None:
        answer.set("content-type", JSON_LD if ld else JSON)
        answer.set("link", profile_link(self._engine.base_path, coll.entity_type))

    def _record(self, coll, record_id, revision, ld, answer) -> None:
        document = self._envelope(coll, ld, data=self.record_object(coll, record_id, revision))
        answer.body = _json_bytes(document)
        self._media(answer, ld, coll)

    def _lookup(self, request, coll, ld, answer) -> None:
        from .fake_engine import problem
        try:
            body = json.loads(request.body)
        except ValueError:
            problem("request.invalid")(answer)
            return
        fields = coll.selectors.get(body.get("selector"))
        values = body.get("values") or {}
        matches = [rid for rid in coll.records
                   if fields is not None and all(
                       self.record_object(coll, rid)["domainData"].get(k) == v
                       for k, v in values.items())]
        if len(matches) != 1:
            problem("lookup.unresolved")(answer)
            return
        self._record(coll, matches[0], None, ld, answer)

    def feature(self, coll: Collection, record_id: str) -> dict:
        record = self.record_object(coll, record_id)
        properties = dict(record["domainData"])
        geometry = None
        if "lon" in properties and "lat" in properties:
            geometry = {"type": "Point",
                        "coordinates": [properties.pop("lon"), properties.pop("lat")]}
        return {"type": "Feature", "id": record_id, "geometry": geometry,
                "properties": properties,
                "tabulon": {"revision": int(record["revisionIdentifier"])}}

    def _window(self, coll, query):
        """The record ids of the page asked for and the next cursor, or None when the cursor
        is not one of ours."""
        try:  # the cursor keeps the page size of the first page: "c<offset>-<size>"
            token = query.get("$skiptoken")
            if token is None:
                offset, size = 0, int(query.get("$top", self.page_size))
            else:
                offset, size = (int(part) for part in token[1:].split("-"))
        except ValueError:
            return None
        ids = list(coll.records)
        following = offset + size
        return ids[offset:following], (f"c{following}-{size}" if following < len(ids) else None)

    def _geojson_page(self, coll, query, answer) -> None:
        from .fake_engine import problem
        window = self._window(coll, query)
        if window is None:
            problem("query.cursor_invalid")(answer)
            return
        ids, cursor = window
        tabulon = {"pageInfo": {"nextCursor": cursor}}
        if query.get("$count") == "true":
            tabulon["count"] = len(coll.records)
        answer.set("content-type", GEO_JSON)
        answer.body = _json_bytes({"type": "FeatureCollection",
                                   "features": [self.feature(coll, rid) for rid in ids],
                                   "numberReturned": len(ids), "tabulon": tabulon})

    def _page(self, route_coll, coll, form, query, ld, answer) -> None:
        from .fake_engine import problem
        window = self._window(coll, query)
        if window is None:
            problem("query.cursor_invalid")(answer)
            return
        ids, cursor = window
        items = [self.record_object(coll, rid) for rid in ids]
        document = self._envelope(coll, ld, items=items, pageInfo={"nextCursor": cursor})
        if form == "snapshot":  # a continued page keeps what the first page was read at
            first = self._snapshot_reads.get(query.get("$skiptoken"), {})
            document["snapshot"] = query.get("snapshot", first.get("snapshot", self.snapshot))
            valid_at = query.get("validAt", first.get("validAt"))
            if valid_at is not None:
                document["validAt"] = valid_at
            if cursor is not None:
                self._snapshot_reads[cursor] = {"snapshot": document["snapshot"],
                                                "validAt": valid_at}
        answer.body = _json_bytes(document)
        self._media(answer, ld, coll)
