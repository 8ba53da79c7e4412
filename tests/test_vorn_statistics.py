"""Statistics methods of BaseTabulonClient against the fake engine: the seven methods, their
argument checks, and the answer contract (representation digest, media types, statuses)."""

import json
from urllib.parse import parse_qsl

import pytest

import tabulon_vorn_client as vorn
from support import fake_engine as fe
from support.client_errors import REQUEST, expect_error
from support.fake_engine_statistics import CSV_MEDIA_TYPE, refresh_digest, repr_digest

DOCUMENT_KEYS = ["kind", "body", "media_type", "repr_digest", "trace_id", "etag"]


def expect_protocol(call, engine, code, status=200):
    """A protocol failure of that kind, with the answer's status and trace id."""
    with pytest.raises(vorn.BaseTabulonClientError) as caught:
        call()
    error = caught.value
    assert (error.kind, error.code, error.status) == ("protocol", code, status)
    assert error.trace_id == engine.last_trace_id
    assert error.outcome_unknown is True
    return error


def expect_problem(call, engine, kind, code, status, outcome_unknown=False):
    with pytest.raises(vorn.BaseTabulonClientError) as caught:
        call()
    error = caught.value
    assert (error.kind, error.code, error.status) == (kind, code, status)
    assert error.trace_id == engine.last_trace_id
    assert error.outcome_unknown is outcome_unknown
    return error


@pytest.fixture(params=["/", "/engine/"], ids=["root", "engine"])
def engine(request):
    with fe.FakeEngine(base_path=request.param) as engine:
        stats = engine.statistics
        stats.add_dataset("gdp", {"2024-Q1": [("north", 12.5), ("south", 7)],
                                  "2024-Q2": [("north", 13), ("south", 7.25)]})
        stats.publish("gdp", "2024-Q1", "provisional")
        stats.publish("gdp", "2024-Q1", "final")
        stats.publish("gdp", "2024-Q2", "provisional")
        engine.clear()
        yield engine


@pytest.fixture
def client(engine):
    return vorn.BaseTabulonClient(engine.base_url, request_timeout_seconds=2.0)


def sent(engine):
    """The one request sent: the request, its path below the base path, its query pairs."""
    [request] = engine.requests
    return request, request.path[len(engine.base_path):], parse_qsl(request.query or "")


def check_document(result, engine, media_type="application/json"):
    assert list(result) == DOCUMENT_KEYS
    assert result["kind"] == "complete" and result["etag"] is None
    assert result["media_type"] == media_type
    assert isinstance(result["body"], bytes)
    assert result["trace_id"] == engine.last_trace_id
    if result["repr_digest"] is not None:
        assert result["repr_digest"] == repr_digest(result["body"])
    return result["body"]


# ---- the seven methods ---------------------------------------------------------------------

def test_live_without_arguments_sends_no_query(client, engine):
    body = check_document(client.statistics_live("gdp"), engine)
    request, path, query = sent(engine)
    assert (request.method, path, request.query) == ("GET", "v1/statistics/gdp:live", None)
    assert request.header("accept") == "application/json"
    assert request.header("idempotency-key") is None
    periods = [o["period"] for o in json.loads(body)["observations"]]
    assert periods == ["2024-Q1"] * 2 + ["2024-Q2"] * 2


def test_live_csv_with_range_and_profile(client, engine):
    result = client.statistics_live("gdp", to_period="2024-Q1", access_profile="analyst",
                                    format="csv")
    body = check_document(result, engine, CSV_MEDIA_TYPE)
    assert body == b"period,region,value\r\n2024-Q1,north,12.5\r\n2024-Q1,south,7\r\n"
    request, path, query = sent(engine)
    assert query == [("to", "2024-Q1"), ("accessProfile", "analyst")]
    assert request.header("accept") == "text/csv"
    engine.clear()
    client.statistics_live("gdp", from_period="2024-Q2", to_period="2024-Q1")
    assert sent(engine)[2] == [("from", "2024-Q2"), ("to", "2024-Q1")]  # sent as given


def test_releases_pages(client, engine):
    engine.statistics.page_size = 2
    first = client.statistics_releases("gdp", access_profile="analyst")
    page = json.loads(check_document(first, engine))
    assert [(r["period"], r["version"]) for r in page["releases"]] == [("2024-Q1", 1),
                                                                       ("2024-Q1", 2)]
    assert sent(engine)[2] == [("accessProfile", "analyst")]
    engine.clear()
    second = client.statistics_releases("gdp", top=5, skip_token=page["nextCursor"])
    assert [r["period"] for r in json.loads(second["body"])["releases"]] == ["2024-Q2"]
    assert sent(engine)[2] == [("$top", "5"), ("$skiptoken", "o:2")]
    engine.clear()
    client.statistics_releases("gdp", top=None, skip_token=None, access_profile=None)
    assert engine.requests[0].query is None


def test_releases_without_digest_are_accepted(client, engine):
    engine.misbehave("v1/statistics/gdp/releases", fe.drop_header("repr-digest"))
    result = client.statistics_releases("gdp")
    assert result["repr_digest"] is None
    check_document(result, engine)


def test_latest_release_and_selection(client, engine):
    latest = json.loads(client.statistics_latest_release("gdp", "2024-Q2", "any")["body"])
    assert (latest["version"], latest["status"]) == (1, "provisional")
    assert sent(engine)[1:] == ("v1/statistics/gdp/releases/2024-Q2", [])
    engine.clear()
    assert client.statistics_latest_release("gdp", "2024-Q1", "final", access_profile="a",
                                            format="csv")["media_type"] == CSV_MEDIA_TYPE
    assert sent(engine)[2] == [("status", "final"), ("accessProfile", "a")]
    engine.clear()
    expect_problem(lambda: client.statistics_latest_release("gdp", "2024-Q2", "final"), engine,
                   "not-found", "resource.not_found", 404)


def test_release_version_and_withdrawn_versions(client, engine):
    release = json.loads(client.statistics_release_version("gdp", "2024-Q1", 2)["body"])
    assert (release["period"], release["version"], release["status"]) == ("2024-Q1", 2, "final")
    assert sent(engine)[1] == "v1/statistics/gdp/releases/2024-Q1/versions/2"
    engine.statistics.withdraw("gdp", "2024-Q1", 2, "disclosure-risk")
    with pytest.raises(vorn.BaseTabulonClientError) as caught:
        client.statistics_release_version("gdp", "2024-Q1", 2, format="csv")
    error = caught.value
    assert (error.kind, error.code, error.status, error.reason_code) == (
        "problem", "statistical_dataset.version_withdrawn", 410, "disclosure-risk")
    assert error.outcome_unknown is False


def test_release_series(client, engine):
    result = client.statistics_release_series("gdp", "2024-Q1", "2024-Q4", "final",
                                              access_profile="analyst", format="csv")
    assert check_document(result, engine, CSV_MEDIA_TYPE).count(b"2024-Q1,") == 2
    assert sent(engine)[1:] == ("v1/statistics/gdp/releases:series",
                                [("from", "2024-Q1"), ("to", "2024-Q4"), ("status", "final"),
                                 ("accessProfile", "analyst")])
    engine.clear()
    series = json.loads(client.statistics_release_series("gdp", "2024", "2025", "any")["body"])
    assert sent(engine)[2] == [("from", "2024"), ("to", "2025")]
    assert [(r["period"], r["version"]) for r in series["releases"]] == [("2024-Q1", 2),
                                                                          ("2024-Q2", 1)]


def test_publish_and_withdraw(client, engine):
    result = client.statistics_publish("gdp", "2024-Q2", "final", "editor", "pub-q2-final")
    published = json.loads(check_document(result, engine))
    assert (published["period"], published["version"], published["status"]) == (
        "2024-Q2", 2, "final")
    request, path, query = sent(engine)
    assert (request.method, path, query) == (
        "POST", "v1/statistics/gdp/releases/2024-Q2/versions", [("accessProfile", "editor")])
    assert request.body == b'{"status":"final"}'
    assert request.header("idempotency-key") == "pub-q2-final"
    assert request.header("content-type") == "application/json"
    assert request.header("accept") == "application/json"
    engine.clear()

    result = client.statistics_withdraw("gdp", "2024-Q2", 2, "computation-error", "editor", "w-1")
    assert json.loads(check_document(result, engine))["withdrawalReason"] == "computation-error"
    request, path, query = sent(engine)
    assert path == "v1/statistics/gdp/releases/2024-Q2/versions/2/withdrawal"
    assert request.body == b'{"reason":"computation-error"}'
    assert engine.statistics.applied == 2

    # The same key and body again: the engine answers what it answered before.
    again = client.statistics_withdraw("gdp", "2024-Q2", 2, "computation-error", "editor", "w-1")
    assert again["body"] == result["body"] and engine.statistics.applied == 2
    # The same key with another body is a conflict; nothing was applied.
    expect_problem(
        lambda: client.statistics_withdraw("gdp", "2024-Q2", 2, "disclosure-risk", "editor", "w-1"),
        engine, "problem", "idempotency.conflict", 409)
    assert engine.statistics.applied == 2


# ---- the answer contract -------------------------------------------------------------------

def test_digest_that_does_not_match_the_body(client, engine):
    engine.misbehave("v1/statistics/gdp:live", fe.body(b"period,region,value\r\n"))
    expect_protocol(lambda: client.statistics_live("gdp", format="csv"), engine,
              "representation-digest", 200)
    engine.reset()
    engine.misbehave("v1/statistics/gdp:live", fe.body(b"period,region,value\r\n"),
                     refresh_digest())
    assert client.statistics_live("gdp", format="csv")["body"] == b"period,region,value\r\n"
    engine.reset()
    engine.misbehave("v1/statistics/gdp:live", fe.drop_header("repr-digest"))
    expect_protocol(lambda: client.statistics_live("gdp"), engine, "representation-digest", 200)


@pytest.mark.parametrize("content_type, fmt, code", [
    ("text/csv", "csv", "media-type"),
    ("text/csv; charset=UTF-8", "csv", "media-type"),
    ("text/csv;charset=utf-8", "csv", "media-type"),
    ("application/json; charset=utf-8", "json", "media-type"),
    (CSV_MEDIA_TYPE, "json", "media-type"),
    (CSV_MEDIA_TYPE, "csv", None),
])
def test_media_types(client, engine, content_type, fmt, code):
    engine.misbehave("v1/statistics/gdp:live", fe.media_type(content_type))
    call = lambda: client.statistics_live("gdp", format=fmt)  # noqa: E731
    if code is None:
        assert call()["media_type"] == content_type
    else:
        expect_protocol(call, engine, code, 200)


@pytest.mark.parametrize("edit, code", [
    (fe.header("vary", "accept, authorization"), "cache-policy"),
    (fe.drop_header("cache-control"), "cache-policy"),
    (fe.etag(), "entity-tag"),
    (fe.location("/v1/statistics/gdp"), "location"),
    (fe.no_traceparent(), "trace-context"),
])
def test_header_contract(client, engine, edit, code):
    engine.misbehave("v1/statistics/gdp:live", edit)
    with pytest.raises(vorn.BaseTabulonClientError) as caught:
        client.statistics_live("gdp")
    error = caught.value
    assert (error.kind, error.code, error.status) == ("protocol", code, 200)
    # Without a valid traceparent there is no trace id to report.
    assert error.trace_id == (None if code == "trace-context" else engine.last_trace_id)


def test_json_body_strictness(client, engine):
    duplicate = b'{"a":1,"a":2}'
    engine.misbehave("v1/statistics/gdp:live", fe.body(duplicate), refresh_digest())
    expect_protocol(lambda: client.statistics_live("gdp"), engine, "body", 200)
    # The same bytes served as CSV pass: CSV bodies are not examined.
    engine.reset()
    engine.misbehave("v1/statistics/gdp:live", fe.body(duplicate), refresh_digest())
    assert client.statistics_live("gdp", format="csv")["body"] == duplicate


def test_link_allowed_on_reads_refused_on_writes(client, engine):
    link = fe.header("link", '</v1/statistics/gdp>; rel="up"')
    engine.misbehave(None, link)
    assert client.statistics_live("gdp")["kind"] == "complete"
    expect_protocol(lambda: client.statistics_publish("gdp", "2024-Q2", "final", "editor", "k-1"),
              engine, "profile-link", 201)


def test_publish_answered_200_is_not_success(client, engine):
    engine.misbehave("v1/statistics/gdp/releases/2024-Q2/versions", status=200)
    expect_protocol(lambda: client.statistics_publish("gdp", "2024-Q2", "final", "editor", "k-2"),
              engine, "status", 200)
    assert len(engine.requests) == 1


def test_withdrawal_answered_201_is_not_success(client, engine):
    engine.misbehave("v1/statistics/gdp/releases/2024-Q1/versions/1/withdrawal", status=201)
    expect_protocol(lambda: client.statistics_withdraw("gdp", "2024-Q1", 1, "disclosure-risk",
                                                 "editor", "k-3"), engine, "status", 201)


@pytest.mark.parametrize("retries", [0, 1, 2])
def test_publish_resent_with_one_key(engine, retries):
    client = vorn.BaseTabulonClient(engine.base_url, request_timeout_seconds=0.3,
                                    max_mutation_retries=retries)
    path = "v1/statistics/gdp/releases/2024-Q2/versions"
    engine.misbehave(path, fe.stall(800))
    with pytest.raises(vorn.BaseTabulonClientError) as caught:
        client.statistics_publish("gdp", "2024-Q2", "final", "editor", "pub-key-1")
    assert (caught.value.kind, caught.value.transport_kind) == ("transport", "timeout")
    assert caught.value.outcome_unknown is True
    requests = engine.wait_for_requests(1 + retries)
    assert len(requests) == 1 + retries
    assert {(r.header("idempotency-key"), r.body) for r in requests} == {
        ("pub-key-1", b'{"status":"final"}')}


def test_publish_resent_after_a_timeout_succeeds_once(engine):
    client = vorn.BaseTabulonClient(engine.base_url, request_timeout_seconds=0.3)
    engine.misbehave("v1/statistics/gdp/releases/2024-Q2/versions", fe.stall(800), times=1)
    result = client.statistics_publish("gdp", "2024-Q2", "provisional", "editor", "pub-key-2")
    assert json.loads(result["body"])["version"] == 2
    assert [r.header("idempotency-key") for r in engine.requests] == ["pub-key-2"] * 2
    assert engine.statistics.applied == 1


# ---- argument checks -----------------------------------------------------------------------

LONG = "d" * 64


@pytest.mark.parametrize("call, message", [
    (lambda c: c.statistics_live("Gdp"), "the statistical dataset identifier is invalid"),
    (lambda c: c.statistics_live(""), "the statistical dataset identifier is invalid"),
    (lambda c: c.statistics_live(LONG + "d"), "the statistical dataset identifier is invalid"),
    (lambda c: c.statistics_live("1gdp"), "the statistical dataset identifier is invalid"),
    (lambda c: c.statistics_live("gdp", from_period="2024-q1"),
     "the statistics period code is invalid"),
    (lambda c: c.statistics_live("gdp", to_period="9999"), "the statistics period code is invalid"),
    (lambda c: c.statistics_live("gdp", access_profile="Analyst"),
     "the Base Tabulon Engine access profile identifier is invalid"),
    (lambda c: c.statistics_releases("gdp", top=0), "the statistics release page size is invalid"),
    (lambda c: c.statistics_releases("gdp", top=101),
     "the statistics release page size is invalid"),
    (lambda c: c.statistics_releases("gdp", skip_token=""),
     "the statistics release continuation is invalid"),
    (lambda c: c.statistics_releases("gdp", skip_token="a\u0085"),
     "the statistics release continuation is invalid"),
    (lambda c: c.statistics_releases("gdp", skip_token="a" * 10979),
     "the statistics release continuation is invalid"),
    (lambda c: c.statistics_latest_release("gdp", "2023-02-29", "any"),
     "the statistics period code is invalid"),
    (lambda c: c.statistics_release_version("gdp", "2024", 0),
     "the statistics release version is invalid"),
    (lambda c: c.statistics_release_version("gdp", "2024", 2**63),
     "the statistics release version is invalid"),
    (lambda c: c.statistics_release_series("gdp", "2024", "2024-13", "any"),
     "the statistics period code is invalid"),
    (lambda c: c.statistics_publish("gdp", "9999-Q4", "final", "editor", "k"),
     "the statistics period code is invalid"),
    (lambda c: c.statistics_publish("gdp", "2024", "final", "", "k"),
     "the Base Tabulon Engine access profile identifier is invalid"),
    (lambda c: c.statistics_withdraw("gdp", "2024", 0, "disclosure-risk", "editor", "k"),
     "the statistics release version is invalid"),
])
def test_request_refusals_send_nothing(client, engine, call, message):
    expect_error(lambda: call(client), message=REQUEST + message, kind="invalid-request")
    assert engine.requests == []


@pytest.mark.parametrize("call, message", [
    (lambda c: c.statistics_live("gdp", format="CSV"), "statistics format must be json or csv"),
    (lambda c: c.statistics_release_version("gdp", "x", 0, format="xml"),
     "statistics format must be json or csv"),
    # The selection comes before the format, and both before the request's own checks.
    (lambda c: c.statistics_latest_release("Gdp", "x", "all", format="xml"),
     "statistics release selection must be any or final"),
    (lambda c: c.statistics_release_series("gdp", "x", "y", "Final", format="xml"),
     "statistics release selection must be any or final"),
    (lambda c: c.statistics_release_series("Gdp", "x", "y", "final", format="xml"),
     "statistics format must be json or csv"),
    # The status comes before the key, the reason before the key.
    (lambda c: c.statistics_publish("Gdp", "2024", "draft", "editor", "bad key"),
     "statistics release status must be provisional or final"),
    (lambda c: c.statistics_publish("Gdp", "2024", "final", "editor", "bad key"),
     "Base Tabulon Engine idempotency key is invalid"),
    (lambda c: c.statistics_withdraw("gdp", "2024", 1, "disclosure_risk", "editor", "k"),
     "statistics withdrawal reason is invalid"),
    (lambda c: c.statistics_withdraw("gdp", "2024", 0, "source-data-error", "editor", ""),
     "Base Tabulon Engine idempotency key is invalid"),
    (lambda c: c.statistics_withdraw("gdp", "2024", 1, "source-data-error", "editor", "a,b"),
     "Base Tabulon Engine idempotency key is invalid"),
    (lambda c: c.statistics_publish("gdp", "2024", "final", "editor", "k" * 257),
     "Base Tabulon Engine idempotency key is invalid"),
])
def test_method_refusals(client, engine, call, message):
    expect_error(lambda: call(client), message=message, kind="invalid-request")
    assert engine.requests == []


def test_longest_key_is_accepted(client, engine):
    key = "".join(chr(c) for c in range(0x21, 0x7F) if chr(c) not in ",;")
    key = (key * 3)[:256]
    client.statistics_publish("gdp", "2024-Q2", "provisional", "editor", key)
    assert engine.requests[0].header("idempotency-key") == key


@pytest.mark.parametrize("call, error, parameter", [
    (lambda c: c.statistics_live("gdp", format=None), TypeError, "format"),
    (lambda c: c.statistics_live(None), TypeError, "dataset"),
    (lambda c: c.statistics_releases("gdp", top=70000), OverflowError, "top"),
    (lambda c: c.statistics_releases("gdp", top=-1), OverflowError, "top"),
    (lambda c: c.statistics_releases("gdp", top="5"), TypeError, "top"),
    (lambda c: c.statistics_release_version("gdp", "2024", -1), OverflowError, "version"),
    (lambda c: c.statistics_release_version("gdp", "2024", 2**64), OverflowError, "version"),
    (lambda c: c.statistics_publish("gdp", "2024", "final", None, "k"), TypeError,
     "access_profile"),
    (lambda c: c.statistics_withdraw("gdp", "2024", 1, "disclosure-risk", "e", None), TypeError,
     "idempotency_key"),
])
def test_argument_extraction(client, engine, call, error, parameter):
    with pytest.raises(error) as caught:
        call(client)
    assert caught.value.__notes__ == [f"while processing '{parameter}'"]
    assert engine.requests == []


def test_index_conversion_and_keyword_only_parameters(client, engine):
    class Two:
        def __index__(self):
            return 2
    client.statistics_release_version("gdp", "2024-Q1", Two())
    assert sent(engine)[1].endswith("/versions/2")
    with pytest.raises(TypeError):
        client.statistics_live("gdp", None)  # from_period is keyword-only


def test_text_signatures(client):
    expected = {
        "statistics_live": "($self, dataset, *, from_period=None, to_period=None, "
                           "access_profile=None, format=\"json\")",
        "statistics_releases": "($self, dataset, *, top=None, skip_token=None, "
                               "access_profile=None)",
        "statistics_latest_release": "($self, dataset, period, selection, *, "
                                     "access_profile=None, format=\"json\")",
        "statistics_release_version": "($self, dataset, period, version, *, "
                                      "access_profile=None, format=\"json\")",
        "statistics_release_series": "($self, dataset, from_period, to_period, selection, *, "
                                     "access_profile=None, format=\"json\")",
        "statistics_publish": "($self, dataset, period, status, access_profile, "
                              "idempotency_key)",
        "statistics_withdraw": "($self, dataset, period, version, reason, access_profile, "
                               "idempotency_key)",
    }
    for name, signature in expected.items():
        method = getattr(vorn.BaseTabulonClient, name)
        # The docstring holds the text signature only, which Python moves out of __doc__.
        assert method.__text_signature__ == signature
        assert method.__doc__ is None
