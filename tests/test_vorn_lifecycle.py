"""Record lifecycle from Python against the fake engine: lifecycle_actions and their
VornLifecycleAction objects, execute_lifecycle_action, and the request-history classes."""

import copy
import json
import re

import pytest

import tabulon_vorn_client as vorn
from support import fake_engine as fe
from support.client_errors import REQUEST, expect_error, expect_invalid
from support.fake_engine_records import json_edit

REASON = ("Base Tabulon Engine application reason requires no NUL and at most 4096 Unicode "
          "characters")
BINDING = "Base Tabulon Engine lifecycle action is not bound to its authority and record"
AUTHORITY = "Base Tabulon Engine lifecycle authority does not conform"
HISTORY = "record request history does not conform"


@pytest.fixture(params=["/", "/engine/"], ids=["root", "engine"])
def engine(request):
    with fe.FakeEngine(base_path=request.param) as engine:
        yield engine


@pytest.fixture
def authority(client):
    return client.tabulon_contract().select_lifecycle("person", "clerk")


def record(client, rid, **options):
    return client.get_record("person", rid, **options)["value"]


def actions_of(client, authority, rid):
    return {a.operation: a for a in client.lifecycle_actions(authority, record(client, rid))}


def action_posts(engine):
    return [r for r in engine.requests if r.method == "POST" and "/actions/" in r.path]


# ---- listing actions -----------------------------------------------------------------------


def test_actions_offered_by_a_draft_and_their_bodies(engine, client, authority):
    rid = engine.lifecycle.add("person", {"name": "Ada"})
    actions = client.lifecycle_actions(authority, record(client, rid))
    assert [a.operation for a in actions] == ["submit-request", "cancel-request"]
    assert actions[0].href == engine.lifecycle.href(rid, "submit")
    assert actions[0].body == {} and actions[1].body == {}
    assert isinstance(actions[0], vorn.VornLifecycleAction)
    # Python's own representation, no redaction
    assert re.fullmatch(r"<tabulon_vorn_client\.VornLifecycleAction object at 0x[0-9a-f]+>",
                        repr(actions[0]))
    assert actions[0].body is not actions[0].body  # a new dict on every read


def test_submitted_record_offers_revise_cancel_and_apply(engine, client, authority):
    rid = engine.lifecycle.add("person", {"name": "Ada"}, state="submitted", proposal_version=2)
    acts = actions_of(client, authority, rid)
    assert acts["revise-request"].body == {"rebase": False}
    digest = engine.lifecycle.states[rid]["digest"]
    assert acts["apply-request"].body == {"effectDigest": digest, "proposalVersion": 2}
    # The same record in JSON-LD
    ld = client.get_record("person", rid, format="json-ld")["value"]
    assert [a.operation for a in client.lifecycle_actions(authority, ld, format="json-ld")] == [
        "revise-request", "cancel-request", "apply-request"]


def test_a_record_offering_nothing_gives_an_empty_list(engine, client, authority):
    rid = engine.lifecycle.add("person", {"name": "Ada"}, state="cancelled")
    assert client.lifecycle_actions(authority, record(client, rid)) == []


def test_derivation_refusals(engine, client, authority):
    plain = engine.records.add("person", {"name": "Bob"})
    engine.records.collection("person", dataset="people")
    rid = engine.lifecycle.add("person", {"name": "Ada"})
    binding = dict(kind="lifecycle-promotion", code="binding", message=BINDING)
    # no lifecycle section
    expect_error(lambda: client.lifecycle_actions(authority, record(client, plain)), **binding)
    # a record of another entity than the authority's
    other = record(client, rid)
    other["meta"]["entityTypeIdentifier"] = "team"
    expect_error(lambda: client.lifecycle_actions(authority, other), **binding)
    # an href that is not the authority's route for this record
    moved = record(client, rid)
    moved["data"]["request"]["actions"][0]["href"] = engine.lifecycle.href(
        rid, "submit").replace("clerk", "auditor")
    expect_error(lambda: client.lifecycle_actions(authority, moved), **binding)
    # an authority selected through a client of another base URL
    other_client = vorn.BaseTabulonClient(engine.base_url.replace("127.0.0.1", "localhost"))
    foreign = other_client.tabulon_contract().select_lifecycle("person", "clerk")
    expect_error(lambda: client.lifecycle_actions(foreign, record(client, rid)),
                 kind="lifecycle-promotion", code="authority", message=AUTHORITY)


def test_argument_checks(engine, client, authority):
    rid = engine.lifecycle.add("person", {"name": "Ada"})
    rec = record(client, rid)
    expect_invalid(lambda: client.lifecycle_actions(authority, rec, format="JSON"),
                   "format must be json or json-ld")
    expect_invalid(lambda: client.lifecycle_actions(authority, {"data": rec["data"]}),
                   "record must be one Tabulon Record response")
    expect_invalid(lambda: client.lifecycle_actions(authority, rec, format="json-ld"),
                   "record must be one Tabulon Record response")
    with pytest.raises(TypeError, match="authority"):
        client.lifecycle_actions(rec, rec)
    with pytest.raises(TypeError):
        client.lifecycle_actions(authority, rec, format=None)
    with pytest.raises(TypeError):
        vorn.VornLifecycleAction()
    assert client.lifecycle_actions.__text_signature__ == (
        '($self, authority, record, *, format="json")')
    assert client.execute_lifecycle_action.__text_signature__ == (
        "($self, action, idempotency_key)")
    assert client.request_history.__text_signature__ == '($self, record, *, format="json")'
    assert client.request_history.__doc__.endswith(
        "Decode one already loaded record's retained request-history page.\n"
        "This performs no I/O and never advances the continuation.")


# ---- reasons --------------------------------------------------------------------------------


def test_with_reason(engine, client, authority):
    rid = engine.lifecycle.add("person", {"name": "Ada"}, state="submitted")
    acts = actions_of(client, authority, rid)
    apply = acts["apply-request"]
    reasoned = apply.with_reason("x")
    assert reasoned.body["reason"] == "x"
    assert "reason" not in apply.body
    assert reasoned.with_reason("").body["reason"] == ""  # a second reason replaces the first
    mixed = "".join("aé€😀"[i % 4] for i in range(4096))
    assert apply.with_reason(mixed).body["reason"] == mixed
    for refused in (mixed + "a", "a\0b"):
        expect_invalid(lambda: apply.with_reason(refused), REASON)
    expect_invalid(lambda: acts["revise-request"].with_reason("x"), REASON)
    with pytest.raises(TypeError, match="reason"):
        apply.with_reason(b"x")
    assert apply.with_reason.__text_signature__ == "($self, reason)"


# ---- executing ------------------------------------------------------------------------------


def test_every_operation_executed(engine, client, authority):
    rid = engine.lifecycle.add("person", {"name": "Ada"})
    result = client.execute_lifecycle_action(actions_of(client, authority, rid)["submit-request"],
                                             "k-1")
    assert list(result) == ["kind", "value", "trace_id", "etag", "location"]
    assert result["kind"] == "complete" and result["etag"] is None and result["location"] is None
    assert result["trace_id"] == engine.last_trace_id
    value = result["value"]
    assert list(value) == ["actor_reference", "id", "request", "revision", "snapshot"]
    assert value["id"] == rid and value["revision"] == 2
    assert value["request"]["vorn_state"] == "submitted"
    assert value["request"]["proposal"] is None and value["request"]["application"] is None

    result = client.execute_lifecycle_action(actions_of(client, authority, rid)["revise-request"],
                                             "k-2")
    assert result["value"]["request"]["vorn_state"] == "draft"
    assert result["value"]["request"]["proposal_version"] == 2
    assert result["value"]["request"]["effect_digest"] is None
    client.execute_lifecycle_action(actions_of(client, authority, rid)["submit-request"], "k-3")
    apply = actions_of(client, authority, rid)["apply-request"].with_reason("checked")
    result = client.execute_lifecycle_action(apply, "k-4")
    application = result["value"]["request"]["application"]
    assert list(application) == ["applied_at", "effect_digest", "id", "proposal_version"]
    assert application["proposal_version"] == 2

    other = engine.lifecycle.add("person", {"name": "Bob"})
    result = client.execute_lifecycle_action(actions_of(client, authority, other)["cancel-request"],
                                             "k-5")
    assert result["value"]["request"]["vorn_state"] == "cancelled"

    posts = action_posts(engine)
    assert [json.loads(p.body) for p in posts] == [
        {}, {"rebase": False}, {}, {"effectDigest": engine.lifecycle.states[rid]["digest"],
                                    "proposalVersion": 2, "reason": "checked"}, {}]
    assert [p.header("idempotency-key") for p in posts] == ["k-1", "k-2", "k-3", "k-4", "k-5"]
    assert [e[3] for e in engine.lifecycle.executions] == [
        '"vorn-action-1-submit"', '"vorn-action-2-revise"', '"vorn-action-3-submit"',
        '"vorn-action-4-apply"', '"vorn-action-1-cancel"']
    # The applied record keeps its history: the application is the current proposal's.
    page = client.request_history(record(client, rid))
    assert page.proposals[-1].application_identifier == application["id"]


def test_no_actor_reference_is_left_out(engine, client, authority):
    rid = engine.lifecycle.add("person", {"name": "Ada"})
    engine.lifecycle.actor = None
    path = engine.lifecycle.href(rid, "submit").split("?")[0].lstrip("/")
    engine.misbehave(path, json_edit(lambda doc: doc.pop("actorReference")))
    value = client.execute_lifecycle_action(
        actions_of(client, authority, rid)["submit-request"], "k-1")["value"]
    assert "actor_reference" not in value


@pytest.mark.parametrize("change", [
    lambda doc: doc["request"].update(vornState="draft"),
    lambda doc: doc.update(revision=doc["revision"] + 1),
    lambda doc: doc.update(snapshot=doc["snapshot"].upper().replace("VORN1_", "vorn1_")),
    lambda doc: doc.update(id=doc["id"].upper()),
    lambda doc: doc["request"].pop("effectDigest"),
], ids=["state", "revision", "snapshot", "id", "no-digest"])
def test_an_answer_that_is_not_the_outcome_is_a_protocol_failure(engine, client, authority,
                                                                   change):
    rid = engine.lifecycle.add("person", {"name": "Ada"})
    submit = actions_of(client, authority, rid)["submit-request"]
    path = engine.lifecycle.href(rid, "submit").split("?")[0].lstrip("/")
    engine.misbehave(path, json_edit(change))
    expect_error(lambda: client.execute_lifecycle_action(submit, "k-1"), kind="protocol",
                 code="body", status=200, trace_id=lambda: engine.last_trace_id,
                 outcome_unknown=True)
    assert len(action_posts(engine)) == 1  # not resent


def test_execution_refusals(engine, client, authority):
    rid = engine.lifecycle.add("person", {"name": "Ada"})
    submit = actions_of(client, authority, rid)["submit-request"]
    # derived through another client (another base URL): refused before anything is sent
    other = vorn.BaseTabulonClient(engine.base_url.replace("127.0.0.1", "localhost"))
    expect_invalid(lambda: other.execute_lifecycle_action(submit, "k-1"),
                   REQUEST + "the Base Tabulon Engine lifecycle action belongs to another "
                             "client source")
    assert action_posts(engine) == []
    for bad_key in ("", "a,b", "a;b", "a b", "k" * 257, "\u00e9"):
        expect_invalid(lambda: client.execute_lifecycle_action(submit, bad_key),
                       "Base Tabulon Engine idempotency key is invalid")
    assert action_posts(engine) == []
    with pytest.raises(TypeError, match="action"):
        client.execute_lifecycle_action(authority, "k-1")
    with pytest.raises(TypeError, match="idempotency_key"):
        client.execute_lifecycle_action(submit, None)
    # The engine judges the tag: after the record changed, an action of the old revision is
    # refused, and actions derived afresh are executed.
    first = record(client, rid)
    client.execute_lifecycle_action(submit, "k-1")
    stale = client.lifecycle_actions(authority, first)[1]
    expect_error(lambda: client.execute_lifecycle_action(stale, "k-2"),
                 kind="problem", code="precondition.failed", status=412,
                 trace_id=lambda: engine.last_trace_id)
    cancel = actions_of(client, authority, rid)["cancel-request"]
    assert client.execute_lifecycle_action(cancel, "k-3")["value"]["request"][
        "vorn_state"] == "cancelled"


# ---- request history -----------------------------------------------------------------------


def test_request_history_page(engine, client):
    rid = engine.lifecycle.add("person", {"name": "Ada"}, state="applied", proposal_version=3)
    page = client.request_history(record(client, rid))
    assert isinstance(page, vorn.VornRetainedRequestHistoryPage)
    assert repr(page) == "VornRetainedRequestHistoryPage(<redacted>)"
    assert page.next_after_proposal_version is None
    proposals = page.proposals
    assert proposals is not page.proposals and proposals[0] is not page.proposals[0]
    assert [p.proposal_version for p in proposals] == [1, 2, 3]
    last = proposals[-1]
    assert repr(last) == "VornRetainedRequestProposal(<redacted>)"
    assert (last.request_entity_identifier, last.request_identifier, last.vorn_state) == (
        "person", rid, "applied")
    assert last.current is True and last.detail_erased is False
    assert last.application_identifier == engine.lifecycle.states[rid]["application"]
    assert last.result_link_count == 1
    link = last.result_references[0]
    assert repr(link) == "VornRequestResultReference(<redacted>)"
    assert (link.target_entity_identifier, link.target_record_identifier,
            link.target_revision) == ("person", rid, 1)
    assert proposals[0].application_identifier is None and proposals[0].result_references == []


def test_find_proposal_and_application(engine, client):
    rid = engine.lifecycle.add("person", {"name": "Ada"}, state="applied", proposal_version=3)
    page = client.request_history(record(client, rid))
    application = engine.lifecycle.states[rid]["application"]
    for form in (rid, rid.upper(), rid.replace("-", ""), "{" + rid + "}", "urn:uuid:" + rid):
        found = page.find_proposal("person", form, 2)
        assert found.proposal_version == 2 and found.request_identifier == rid
    assert page.find_proposal("team", rid, 2) is None
    assert page.find_proposal("person", rid, 4) is None
    for version in (0, 4294967296):
        expect_invalid(lambda: page.find_proposal("person", rid, version),
                       "proposal_version must be 1 through 4294967295")
    with pytest.raises(OverflowError):
        page.find_proposal("person", rid, -1)
    with pytest.raises(TypeError):
        page.find_proposal("person", rid, "2")
    expect_invalid(lambda: page.find_proposal("person", "not-a-uuid", 2),
                   "request_identifier must be a UUID")
    assert page.find_application("person", rid, 3, application.upper()).proposal_version == 3
    assert page.find_application("person", rid, 2, application) is None  # no application
    assert page.find_application("person", rid, 3, rid) is None
    expect_invalid(lambda: page.find_application("person", "bad", 3, "bad"),
                   "application_identifier must be a UUID")
    assert page.find_proposal.__text_signature__ == (
        "($self, request_entity_identifier, request_identifier, proposal_version)")


def test_request_history_none_and_refusals(engine, client):
    engine.records.collection("person", dataset="people")
    plain = engine.records.add("person", {"name": "Bob"})
    assert client.request_history(record(client, plain)) is None
    bare = engine.lifecycle.add("person", {"name": "Ada"}, history=False)
    assert client.request_history(record(client, bare)) is None
    rid = engine.lifecycle.add("person", {"name": "Cy"})
    rec = record(client, rid)
    empty = copy.deepcopy(rec)
    empty["data"]["request"]["history"] = {"proposals": [], "nextAfterProposalVersion": None}
    page = client.request_history(empty)
    assert page.proposals == [] and page.next_after_proposal_version is None
    paged = copy.deepcopy(rec)
    paged["data"]["request"]["history"]["nextAfterProposalVersion"] = 1
    assert client.request_history(paged).next_after_proposal_version == 1
    for change in (
            lambda r: r["data"]["request"]["history"]["proposals"][0].update(
                requestEntityId="team"),
            lambda r: r["data"]["request"]["history"]["proposals"][0].pop("applicationId"),
            lambda r: r["data"]["request"].update(vornState="Draft")):
        broken = copy.deepcopy(rec)
        change(broken)
        expect_invalid(lambda: client.request_history(broken), HISTORY)
    expect_invalid(lambda: client.request_history(rec, format="xml"),
                   "format must be json or json-ld")
    expect_invalid(lambda: client.request_history([]), "record must be one Tabulon Record response")
    with pytest.raises(TypeError):
        vorn.VornRetainedRequestHistoryPage()
