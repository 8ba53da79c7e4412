"""CaseworkClient work-item changes against the fake casework service: claims, releases and
decisions through the offered actions, recovering a decision whose outcome stayed unconfirmed,
assignment and delegation; the order of the argument checks and what is resent."""

import pytest

from support.fake_casework import (CALLER, PROFILE, SOURCE_PROFILE, TOKEN, problem_respond)
from tabulon_casework_client import CaseworkClient, CaseworkClientError

ITEM = "6ba7b810-9dad-11d1-80b4-00c04fd43000"  # item 0: open, revision 10
ROUTE = f"/v1/work-items/{ITEM}/"
BINDING = {"sourceRevision": "rev-0", "version": "3", "generation": "1"}
PERSON = {"issuer": "https://login.example", "subject": "u-2"}
ATTEMPT = "6ba7b810-9dad-11d1-80b4-00c04fd430c8"
ARGUMENTS_INVALID = "Duvorozi client arguments are invalid"
BAD_TOKEN = "a b"


@pytest.fixture
def client(fake_casework):
    return CaseworkClient(fake_casework.base_url, request_timeout_seconds=5)


def actions(client, item=ITEM):
    item_value = client.get_work_item(TOKEN, PROFILE, SOURCE_PROFILE, item)["value"]
    return {a["operation"]: a for a in item_value["actions"]}


def action(operation, segment=None, revision='"10"'):
    return {"operation": operation, "href": ROUTE + (segment or operation), "ifMatch": revision}


def decision(operation="approve", **members):
    return {"displayedBinding": BINDING, "operation": operation, **members}


def claim(client, act=action("claim"), key="k1", token=TOKEN):
    return client.claim_work_item(token, PROFILE, SOURCE_PROFILE, act, key)


def release(client, act=action("release"), key="k1", token=TOKEN):
    return client.release_work_item(token, PROFILE, SOURCE_PROFILE, act, key)


def decide(client, act=action("approve", "decisions", '"11"'), key="k2", chosen=decision(),
           token=TOKEN):
    return client.decide_work_item(token, PROFILE, SOURCE_PROFILE, act, key, chosen)


def recover(client, attempt=ATTEMPT, recovery={}, item=ITEM, token=TOKEN):
    return client.recover_decision(token, PROFILE, SOURCE_PROFILE, item, attempt, recovery)


def recover_by_key(client, key="k2", recovery={}, item=ITEM, token=TOKEN):
    return client.recover_decision_by_key(token, PROFILE, SOURCE_PROFILE, item, key, recovery)


def assign(client, request={"assignee": PERSON}, revision=10, key="k3", item=ITEM, token=TOKEN,
           **kwargs):
    return client.assign_work_item(token, PROFILE, item, revision, key, request, **kwargs)


def delegate(client, request={"delegate": PERSON}, revision=10, key="k3", item=ITEM,
             token=TOKEN, **kwargs):
    return client.delegate_work_item(token, PROFILE, item, revision, key, request, **kwargs)


def claimed(client, fake_casework):
    """Claims item 0 through its offered action; the requests are cleared."""
    claim(client, actions(client)["claim"], "k0")
    fake_casework.clear_requests()
    fake_casework.changes.applied.clear()


def refused(excinfo):
    error = excinfo.value
    return (error.args[0], error.kind, error.outcome_unknown, error.status)


def test_claim_then_decide(client, fake_casework):
    acts = actions(client)
    assert list(acts) == ["claim"]
    claimed_item = claim(client, acts["claim"], "k1")
    assert list(claimed_item) == ["kind", "value", "trace_id"]
    assert claimed_item["kind"] == "complete" and len(claimed_item["trace_id"]) == 32
    assert list(claimed_item["value"]) == ["item"]
    item = claimed_item["value"]["item"]
    assert (item["state"], item["holder"], item["revision"]) == ("claimed", CALLER, 11)

    acts = actions(client)
    assert list(acts) == ["release", "approve", "reject"]
    decided = decide(client, acts["approve"], "k2", decision(reason="fine"))
    assert list(decided["value"]) == ["attempt", "item"]
    attempt = decided["value"]["attempt"]
    assert list(attempt) == ["attemptId", "createdAt", "itemId", "itemRevision", "operation",
                             "receipt", "state"]
    assert (attempt["itemId"], attempt["operation"], attempt["state"], attempt["itemRevision"]) \
        == (ITEM, "approve", "completed", 11)
    assert attempt["createdAt"].endswith("Z") and len(attempt["attemptId"]) == 36
    assert decided["value"]["item"]["state"] == "completed"

    _, claim_request, _, decide_request = fake_casework.requests
    assert (claim_request.method, claim_request.target, claim_request.body) == \
        ("POST", ROUTE + "claim", b"{}")
    assert (claim_request.header("if-match"), claim_request.header("idempotency-key")) == \
        ('"10"', "k1")
    assert decide_request.target == ROUTE + "decisions"
    assert decide_request.body == (
        b'{"displayedBinding":{"sourceRevision":"rev-0","version":"3","generation":"1"},'
        b'"operation":"approve","reason":"fine","flaggedFields":[]}')
    assert (decide_request.header("if-match"), decide_request.header("idempotency-key")) == \
        ('"11"', "k2")
    for request in (claim_request, decide_request):
        assert request.header("content-type") == "application/json"
        assert request.header("authorization") == f"Bearer {TOKEN}"
        assert request.header("tabulon-casework-profile") == PROFILE
        assert request.header("tabulon-source-profile") == SOURCE_PROFILE
    assert fake_casework.changes.applied == [("claim", ITEM), ("decide", ITEM)]


def test_release(client, fake_casework):
    claimed(client, fake_casework)
    released = release(client, actions(client)["release"], "k1")
    assert list(released["value"]) == ["item"]
    assert released["value"]["item"]["state"] == "open"
    request = fake_casework.requests[-1]
    assert (request.target, request.body, request.header("if-match")) == \
        (ROUTE + "release", b"{}", '"11"')
    # The item's release action taken for a claim is refused before anything is sent.
    fake_casework.clear_requests()
    with pytest.raises(CaseworkClientError) as excinfo:
        claim(client, action("release"))
    assert refused(excinfo) == (ARGUMENTS_INVALID, "invalid-request", False, None)
    assert fake_casework.requests == []


@pytest.mark.parametrize("method, member", [("assign", "assignee"), ("delegate", "delegate")])
def test_assign_and_delegate(client, fake_casework, method, member):
    change = assign if method == "assign" else delegate
    without = change(client, revision=10, key="k3")
    assert list(without["value"]) == ["item"]
    assert (without["value"]["item"]["holder"], without["value"]["item"]["revision"]) == \
        (PERSON, 11)
    with_source = change(client, {member: PERSON, "reason": "cover"}, 11, "k4",
                         source_profile=SOURCE_PROFILE)
    assert with_source["value"]["item"]["revision"] == 12
    first, second = fake_casework.requests
    assert (first.method, first.target) == ("POST", ROUTE + method)
    assert first.body == (f'{{"{member}":{{"issuer":"https://login.example","subject":"u-2"}}}}'
                          .encode())
    assert second.body.endswith(b',"reason":"cover"}')
    assert (first.header("if-match"), first.header("idempotency-key")) == ('"10"', "k3")
    assert (second.header("if-match"), second.header("idempotency-key")) == ('"11"', "k4")
    assert first.header("tabulon-source-profile") is None
    assert second.header("tabulon-source-profile") == SOURCE_PROFILE
    # A list holding only the person, and source_profile given as None.
    listed = change(client, [PERSON], 12, "k5", source_profile=None)
    assert listed["value"]["item"]["revision"] == 13
    assert fake_casework.requests[2].body == first.body
    assert fake_casework.requests[2].header("tabulon-source-profile") is None


def test_assign_sends_revision_as_given(client, fake_casework):
    for revision, if_match in ((True, '"1"'), (0, '"0"'), (2 ** 63 - 1, '"9223372036854775807"')):
        with pytest.raises(CaseworkClientError) as excinfo:
            assign(client, revision=revision, key=f"k{revision}")
        assert (excinfo.value.code, excinfo.value.status) == ("precondition.failed", 412)
        assert fake_casework.requests[-1].header("if-match") == if_match
        assert fake_casework.requests[-1].header("tabulon-source-profile") is None
    fake_casework.clear_requests()
    with pytest.raises(OverflowError):
        assign(client, revision=2 ** 63)
    for revision in (1.0, "10", None):
        with pytest.raises(TypeError, match="^argument 'expected_revision': "):
            delegate(client, revision=revision)
    with pytest.raises(TypeError, match="^argument 'source_profile': "):
        assign(client, source_profile=5)
    assert fake_casework.requests == []


def test_recovery_pending_names_the_attempt(client, fake_casework):
    claimed(client, fake_casework)
    fake_casework.changes.leave_decisions_uncertain(attempt_header=True)
    with pytest.raises(CaseworkClientError) as excinfo:
        decide(client, actions(client)["approve"], "k2")
    error = excinfo.value
    assert (error.kind, error.code, error.status, error.outcome_unknown) == \
        ("problem", "work-item.recovery-pending", 409, False)
    assert error.args[0] == error.detail == ("We could not confirm the result of your last "
                                             "action. Recover the original attempt; do not "
                                             "decide again.")
    attempt_id = error.original_attempt_id
    assert isinstance(attempt_id, str) and len(attempt_id) == 36
    assert attempt_id == attempt_id.lower()
    fake_casework.clear_requests()

    recovered = recover(client, attempt_id)
    assert list(recovered["value"]) == ["attempt", "item"]
    assert (recovered["value"]["attempt"]["attemptId"], recovered["value"]["attempt"]["state"]) \
        == (attempt_id, "completed")
    assert recovered["value"]["item"]["state"] == "completed"
    request, = fake_casework.requests
    assert (request.method, request.target, request.body) == \
        ("POST", ROUTE + f"attempts/{attempt_id}/recover", b"{}")
    assert request.header("if-match") is None and request.header("idempotency-key") is None
    assert request.header("content-type") == "application/json"
    assert request.header("tabulon-source-profile") == SOURCE_PROFILE
    assert fake_casework.changes.applied == [("recover", ITEM)]


def test_recovery_pending_without_the_attempt(client, fake_casework):
    claimed(client, fake_casework)
    fake_casework.changes.leave_decisions_uncertain(attempt_header=False)
    with pytest.raises(CaseworkClientError) as excinfo:
        decide(client, actions(client)["reject"], "k2", decision("reject"))
    assert (excinfo.value.code, excinfo.value.original_attempt_id) == \
        ("work-item.recovery-pending", None)
    fake_casework.clear_requests()
    # The item and the key name the attempt, in whatever form the identifier was given.
    recovered = recover_by_key(client, "k2", [], item=ITEM.upper().replace("-", ""))
    assert (recovered["value"]["attempt"]["operation"], recovered["value"]["attempt"]["state"]) \
        == ("reject", "completed")
    request, = fake_casework.requests
    assert (request.target, request.body) == (ROUTE + "attempts/recover", b"{}")
    assert (request.header("idempotency-key"), request.header("if-match")) == ("k2", None)


def test_decision_answered_too_late_is_recovered_by_key(fake_casework):
    client = CaseworkClient(fake_casework.base_url, request_timeout_seconds=0.5)
    claimed(client, fake_casework)
    approve = actions(client)["approve"]
    fake_casework.changes.stall_after_applying(times=None, operation="decide")
    with pytest.raises(CaseworkClientError) as excinfo:
        decide(client, approve, "k2")
    assert (excinfo.value.kind, excinfo.value.outcome_unknown) == ("transport", True)
    sent = [r for r in fake_casework.requests if r.method == "POST"]
    assert len(sent) == 3 and {r.body for r in sent} == {sent[0].body}
    assert fake_casework.changes.applied == [("decide", ITEM)]
    fake_casework.reset()
    recovered = recover_by_key(client, "k2", ())
    assert (recovered["value"]["attempt"]["state"], recovered["value"]["item"]["state"]) == \
        ("completed", "completed")


@pytest.mark.parametrize("operation", ["claim", "decide", "assign"])
def test_unavailable_change_is_resent_once(client, fake_casework, operation):
    if operation == "decide":
        claimed(client, fake_casework)
    fake_casework.changes.unavailable_after_applying(times=1, operation=operation)
    {"claim": lambda: claim(client), "decide": lambda: decide(client),
     "assign": lambda: assign(client)}[operation]()
    first, again = [r for r in fake_casework.requests if r.method == "POST"]
    assert (again.target, again.headers, again.body) == (first.target, first.headers, first.body)
    assert fake_casework.changes.applied == [(operation, ITEM)]


@pytest.mark.parametrize("call", [recover, recover_by_key])
def test_recovery_is_sent_once(client, fake_casework, call):
    fake_casework.override(None, problem_respond("service.unavailable"))
    with pytest.raises(CaseworkClientError) as excinfo:
        call(client)
    assert (excinfo.value.code, excinfo.value.outcome_unknown) == ("service.unavailable", True)
    assert len(fake_casework.requests) == 1


def test_service_refusals(client, fake_casework):
    other = "token-2"
    fake_casework.add_caller(other, "u-2")
    claim(client, key="k1")
    with pytest.raises(CaseworkClientError) as excinfo:
        claim(client, action("claim", revision='"11"'), "k1", token=other)
    assert excinfo.value.code == "work-item.already-claimed"
    with pytest.raises(CaseworkClientError) as excinfo:
        recover(client)
    assert (excinfo.value.code, excinfo.value.status) == ("request.not-found", 404)
    with pytest.raises(CaseworkClientError) as excinfo:
        decide(client, action("approve", "decisions", '"10"'))
    assert (excinfo.value.code, excinfo.value.status) == ("precondition.failed", 412)


# ---- argument forms and the order of the checks -------------------------------------------

@pytest.mark.parametrize("act", [
    ["claim", ROUTE + "claim", '"10"'], ("claim", ROUTE + "claim", '"10"'),
    {"ifMatch": '"10"', "href": "/" + ROUTE + "claim", "operation": "claim"},
])
def test_action_forms_accepted(client, fake_casework, act):
    assert claim(client, act)["value"]["item"]["state"] == "claimed"


@pytest.mark.parametrize("chosen, body_end", [
    ([BINDING, "approve"], b'"operation":"approve","flaggedFields":[]}'),
    ([BINDING, "approve", None, ["a"]], b'"operation":"approve","flaggedFields":["a"]}'),
    (decision(reason="", flaggedFields=["x", "y"]),
     b'"operation":"approve","reason":"","flaggedFields":["x","y"]}'),
    (decision(reason=None), b'"operation":"approve","flaggedFields":[]}'),
])
def test_decision_forms_accepted(client, fake_casework, chosen, body_end):
    claimed(client, fake_casework)
    decide(client, chosen=chosen)
    assert fake_casework.requests[0].body.endswith(body_end)


@pytest.mark.parametrize("call", [
    # A required None is the converters' refusal, not the binding's.
    lambda c: claim(c, None),
    lambda c: decide(c, chosen=None),
    lambda c: recover(c, recovery=None),
    lambda c: assign(c, None),
    lambda c: claim(c, 5),
    lambda c: claim(c, {"operation": "claim", "ifMatch": '"10"'}),
    lambda c: claim(c, ["claim", ROUTE + "claim", '"10"', "x"]),
    lambda c: release(c, ["release", ROUTE + "release"]),
    lambda c: decide(c, action("approve", "decisions") | {"x": "y"}),
    lambda c: decide(c, chosen=[BINDING]),
    lambda c: decide(c, chosen=[BINDING, "approve", None, [], "x"]),
    lambda c: decide(c, chosen=decision("Approve")),
    lambda c: decide(c, chosen=decision("1approve")),
    lambda c: decide(c, chosen=decision("")),
    lambda c: decide(c, chosen=decision("a" * 65)),
    lambda c: decide(c, chosen=decision(flaggedFields=None)),
    lambda c: decide(c, chosen=decision(flaggedFields=[1])),
    lambda c: decide(c, chosen=decision(reason=1)),
    lambda c: decide(c, chosen=decision(note="n")),
    lambda c: decide(c, chosen="approve"),
    lambda c: recover(c, recovery={"a": 1}),
    lambda c: recover(c, recovery=[1]),
    lambda c: recover_by_key(c, recovery="{}"),
    lambda c: assign(c, {"assignee": {"issuer": "i"}}),
    lambda c: assign(c, {"assignee": "u-2"}),
    lambda c: assign(c, {"delegate": PERSON}),
    lambda c: assign(c, {"assignee": PERSON, "note": ""}),
    lambda c: delegate(c, [PERSON, "r", "x"]),
    lambda c: delegate(c, []),
    lambda c: delegate(c, {"assignee": PERSON}),
])
def test_arguments_refused(client, fake_casework, call):
    with pytest.raises(CaseworkClientError) as excinfo:
        call(client)
    assert refused(excinfo) == (ARGUMENTS_INVALID, "invalid-request", False, None)
    assert fake_casework.requests == []


def test_binding_refusals(client, fake_casework):
    # A source profile of None is the binding's TypeError where it is required.
    for method, arguments in (("claim_work_item", (action("claim"), "k")),
                              ("release_work_item", (action("release"), "k")),
                              ("decide_work_item", (action("approve"), "k", decision())),
                              ("recover_decision", (ITEM, ATTEMPT, {})),
                              ("recover_decision_by_key", (ITEM, "k", {}))):
        with pytest.raises(TypeError, match="^argument 'source_profile': "):
            getattr(client, method)(TOKEN, PROFILE, None, *arguments)
    with pytest.raises(TypeError, match="^argument 'idempotency_key': "):
        client.decide_work_item(TOKEN, PROFILE, SOURCE_PROFILE, action("approve"), None,
                                decision())
    assert fake_casework.requests == []


WRONG_ACTION = action("release", "claim", "10")


@pytest.mark.parametrize("call, message", [
    # The method's own arguments in parameter order, then the token.
    (lambda c: claim(c, [], "", token=BAD_TOKEN), ARGUMENTS_INVALID),
    (lambda c: claim(c, WRONG_ACTION, "", token=BAD_TOKEN), "the bearer token is invalid"),
    (lambda c: decide(c, [], "", "x", token=BAD_TOKEN), ARGUMENTS_INVALID),
    (lambda c: decide(c, WRONG_ACTION, "", "x", token=BAD_TOKEN), ARGUMENTS_INVALID),
    (lambda c: decide(c, WRONG_ACTION, "", token=BAD_TOKEN), "the bearer token is invalid"),
    (lambda c: recover(c, "x", None, item="y", token=BAD_TOKEN), "the UUID is invalid"),
    (lambda c: recover(c, "x", None, token=BAD_TOKEN), "the UUID is invalid"),
    (lambda c: recover(c, ATTEMPT, {"a": 1}, token=BAD_TOKEN), ARGUMENTS_INVALID),
    (lambda c: recover_by_key(c, "", {"a": 1}, item="y", token=BAD_TOKEN),
     "the UUID is invalid"),
    (lambda c: recover_by_key(c, "", [], token=BAD_TOKEN), "the bearer token is invalid"),
    (lambda c: assign(c, {}, -1, "", item="y", token=BAD_TOKEN), "the UUID is invalid"),
    (lambda c: assign(c, {}, -1, "", token=BAD_TOKEN), ARGUMENTS_INVALID),
    (lambda c: delegate(c, [PERSON], -1, "", token=BAD_TOKEN), "the bearer token is invalid"),
    # Then the operation's checks, each reported as the arguments' failure.
    (lambda c: claim(c, WRONG_ACTION, ""), ARGUMENTS_INVALID),
    (lambda c: release(c, action("claim"), ""), ARGUMENTS_INVALID),
    (lambda c: claim(c, action("claim", "release")), ARGUMENTS_INVALID),
    (lambda c: claim(c, action("claim", revision="10")), ARGUMENTS_INVALID),
    (lambda c: claim(c, action("claim") | {"href": ROUTE + "claim?x=1"}), ARGUMENTS_INVALID),
    (lambda c: decide(c, action("approve", "decisions"), chosen=decision("reject")),
     ARGUMENTS_INVALID),
    (lambda c: decide(c, action("approve", "decisions", '"-1"')), ARGUMENTS_INVALID),
    (lambda c: decide(c, action("approve", "decisions", '""')), ARGUMENTS_INVALID),
    (lambda c: decide(c, {"operation": "approve", "ifMatch": '"1"',
                          "href": "/v1/work-items/x/decisions"}), ARGUMENTS_INVALID),
    (lambda c: decide(c, action("approve", "decisions/x")), ARGUMENTS_INVALID),
    (lambda c: decide(c, key="k" * 129), ARGUMENTS_INVALID),
    (lambda c: recover_by_key(c, "a b"), ARGUMENTS_INVALID),
    (lambda c: recover_by_key(c, "k" * 129), ARGUMENTS_INVALID),
    (lambda c: c.recover_decision(TOKEN, "a/b", SOURCE_PROFILE, ITEM, ATTEMPT, {}),
     ARGUMENTS_INVALID),
    (lambda c: c.claim_work_item(TOKEN, PROFILE, "", action("claim"), "k"), ARGUMENTS_INVALID),
    (lambda c: assign(c, revision=-1, key=""), ARGUMENTS_INVALID),
    (lambda c: delegate(c, key="a b"), ARGUMENTS_INVALID),
    (lambda c: assign(c, source_profile="s p"), ARGUMENTS_INVALID),
])
def test_checks_in_order_send_nothing(client, fake_casework, call, message):
    with pytest.raises(CaseworkClientError) as excinfo:
        call(client)
    assert refused(excinfo) == (message, "invalid-request", False, None)
    assert fake_casework.requests == []


def test_keys_at_the_bounds(client, fake_casework):
    assert claim(client, key="~" * 128)["value"]["item"]["state"] == "claimed"
    assert fake_casework.requests[0].header("idempotency-key") == "~" * 128


def test_signatures(client):
    signatures = {
        "claim_work_item": "token, profile, source_profile, action, idempotency_key",
        "release_work_item": "token, profile, source_profile, action, idempotency_key",
        "decide_work_item": "token, profile, source_profile, action, idempotency_key, decision",
        "recover_decision": "token, profile, source_profile, item_id, attempt_id, recovery",
        "recover_decision_by_key":
            "token, profile, source_profile, item_id, idempotency_key, recovery",
        "assign_work_item": "token, profile, item_id, expected_revision, idempotency_key, "
                            "request, source_profile=None",
        "delegate_work_item": "token, profile, item_id, expected_revision, idempotency_key, "
                              "request, source_profile=None",
    }
    for method, parameters in signatures.items():
        assert getattr(client, method).__text_signature__ == f"($self, {parameters})"
    assert client.claim_work_item(token=TOKEN, profile=PROFILE, source_profile=SOURCE_PROFILE,
                                  action=action("claim"), idempotency_key="k")["value"]["item"][
        "state"] == "claimed"


def test_tls(fake_tls_casework):
    client = CaseworkClient(fake_tls_casework.base_url,
                            trusted_root_certificates=fake_tls_casework.ca_pem)
    acts = actions(client)
    client.claim_work_item(TOKEN, PROFILE, SOURCE_PROFILE, acts["claim"], "k1")
    acts = actions(client)
    decided = client.decide_work_item(TOKEN, PROFILE, SOURCE_PROFILE, acts["approve"], "k2",
                                      decision())
    attempt = decided["value"]["attempt"]
    recovered = client.recover_decision(TOKEN, PROFILE, SOURCE_PROFILE, ITEM,
                                        attempt["attemptId"], {})
    assert recovered["value"]["attempt"] == attempt
    assert client.recover_decision_by_key(TOKEN, PROFILE, SOURCE_PROFILE, ITEM, "k2", {})[
        "value"]["attempt"] == attempt
    assigned = client.assign_work_item(TOKEN, PROFILE, fake_tls_casework.items[1]["itemId"], 11,
                                       "k3", {"assignee": PERSON})
    assert assigned["value"]["item"]["holder"] == PERSON
    assert all(r.tls for r in fake_tls_casework.requests)
