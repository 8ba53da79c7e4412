"""Only the retry loop resends a mutation. The engine closes a kept connection after reading a
keyed mutation and before answering it; libcurl would send the request again at once on a new
connection, behind the loop's back. For one mutation of each family through the method table:
the engine receives at most max_mutation_retries + 1 copies, spaced by the loop's waits, and an
attempt lost that way is an exchange failure whose outcome is unknown, also when a later copy
is refused. A read, in turn, is resent by libcurl each time, however many resends the pooled
handle that carries it made before."""

import pytest

import tabulon_vorn_client as vorn
from support import fake_engine as fe
from support.client_errors import expect_error
from support.fake_engine_actions import actions_contract
from support.fake_engine_attachments import attachments_contract

ADA = {"name": "Ada", "status": "active"}
KEY = "k-resend-1"
PNG = b"\x89PNG\r\n\x1a\n" + bytes(range(40))


def create_record(engine, client):
    binding = client.tabulon_contract().select_create("records.person.create", "clerk")
    return lambda: client.create_record(binding, ADA, KEY)


def tombstone_record(engine, client):
    binding = client.tabulon_contract().select_tombstone("person", "clerk")
    rid = engine.records.add("person", dict(ADA))
    etag = client.get_record("person", rid)["etag"]
    return lambda: client.tombstone_record(binding, rid, etag, KEY)  # a DELETE: no body


def batch_records(engine, client):
    binding = client.tabulon_contract().select_batch("person", "clerk")
    return lambda: client.batch_records(binding, [{"operation": "create", "data": ADA}], KEY)


def execute_recovered_create(engine, client):
    binding = client.tabulon_contract().select_create("records.person.create", "clerk")
    kept = client.prepare_create(binding, ADA, KEY).to_bytes()
    recovered = client.recover_create(binding, vorn.VornPreparedCreate.from_bytes(kept))
    return lambda: client.execute_recovered_create(binding, recovered)


def invoke_action(engine, client):
    engine.set_contract(actions_contract())
    log_note = client.tabulon_contract().select_immediate_action("log-note", "clerk")
    return lambda: client.invoke_action(log_note, {"note": "hello"}, KEY)


def execute_lifecycle_action(engine, client):
    authority = client.tabulon_contract().select_lifecycle("person", "clerk")
    rid = engine.lifecycle.add("person", {"name": "Ada"})
    record = client.get_record("person", rid)["value"]
    [submit] = [a for a in client.lifecycle_actions(authority, record)
                if a.operation == "submit-request"]
    return lambda: client.execute_lifecycle_action(submit, KEY)


def upload_attachment(engine, client):
    engine.set_contract(attachments_contract())
    [photo] = [s for s in client.tabulon_contract().select_attachments("person", "clerk")
               if s.slot_identifier == "photo"]
    rid = engine.attachments.add_record("person", {"name": "Ada"})
    etag = client.get_record("person", rid)["etag"]
    upload = photo.prepare_upload("image/png", PNG)
    return lambda: client.upload_attachment(photo, rid, etag, upload, KEY)


def statistics_publish(engine, client):
    engine.statistics.add_dataset("gdp", {"2024-Q1": [("north", 12.5), ("south", 7)]})
    client.statistics_releases("gdp", access_profile="editor")
    return lambda: client.statistics_publish("gdp", "2024-Q1", "final", "editor", KEY)


FAMILIES = [create_record, tombstone_record, batch_records, execute_recovered_create,
            invoke_action, execute_lifecycle_action, upload_attachment, statistics_publish]

# (closes in a row, then that answer to the next copy; max_mutation_retries; copies the engine
# receives; the result: None for success, else the failure's attributes)
EXCHANGE = {"kind": "transport", "transport_kind": "exchange", "outcome_unknown": True}
SCENARIOS = {
    "closed once, no resends": (1, None, 0, 1, EXCHANGE),
    "closed once": (1, None, 2, 2, None),
    "closed five times": (5, None, 2, 3, EXCHANGE),
    "closed, then 409 to the resend": (1, fe.problem("mutation.conflict"), 2, 2, EXCHANGE),
}


@pytest.mark.parametrize("scenario", list(SCENARIOS))
@pytest.mark.parametrize("family", FAMILIES, ids=lambda f: f.__name__)
def test_a_kept_connection_closed_before_the_answer(family, scenario):
    closes, then, retries, copies, failure = SCENARIOS[scenario]
    with fe.FakeEngine() as engine:
        client = vorn.BaseTabulonClient(engine.base_url, max_mutation_retries=retries,
                                        request_timeout_seconds=5)
        call = family(engine, client)
        before = len(engine.requests)
        engine.misbehave(None, fe.close_connection(after_bytes=0), times=closes)
        if then is not None:
            engine.misbehave(None, then, times=1)
        if failure is None:
            assert call()["kind"] == "complete"
        else:
            expect_error(call, **failure)
        sent = engine.requests[before:]
        assert len(sent) == copies
        assert {r.header("idempotency-key") for r in sent} == {KEY}
        assert len({(r.method, r.target, r.body) for r in sent}) == 1
        # The first copy went out on the connection the calls before it kept open.
        assert sent[0].connection == engine.requests[before - 1].connection
        # Each resend after the loop's wait (250 ms, then 500 ms), on a connection of its own.
        gaps = [b.received_at - a.received_at for a, b in zip(sent, sent[1:])]
        for gap, wait in zip(gaps, (0.25, 0.5)):
            assert gap >= wait
        assert len({r.connection for r in sent}) == copies


def ready(engine, client):
    return client.ready


def get_record(engine, client):
    rid = engine.records.add("person", dict(ADA))
    return lambda: client.get_record("person", rid)


@pytest.mark.parametrize("read", [ready, get_record], ids=lambda f: f.__name__)
def test_every_read_on_a_kept_connection_closed_is_resent(read):
    # One thread, so every call takes the same pooled lane; the engine closes each kept
    # connection at its second request, before answering.
    with fe.FakeEngine() as engine:
        client = vorn.BaseTabulonClient(engine.base_url, request_timeout_seconds=5)
        call = read(engine, client)
        expected = call()["value"]
        for number in range(1, 21):
            before = len(engine.requests)
            engine.misbehave(None, fe.close_connection(after_bytes=0), times=1)
            result = call()
            assert (result["kind"], result["value"]) == ("complete", expected), number
            assert result["trace_id"] == engine.last_trace_id
            first, again = engine.requests[before:]
            assert first.connection == engine.requests[before - 1].connection
            assert again.connection > first.connection
            assert (again.method, again.target, again.headers, again.body) == \
                (first.method, first.target, first.headers, first.body)
