"""tabulon_casework_client: start-up, constants, the exception and the client constructor."""

import importlib
import sys

import pytest

import tabulon_casework_client as cw
from tabulon_casework_client import CaseworkClient, CaseworkClientError

ATTRIBUTES = ("kind", "code", "detail", "status", "trace_id", "original_attempt_id",
              "validation", "transport_kind", "protocol_failure", "outcome_unknown")


def test_names_and_constants():
    assert cw.__all__ == ["CaseworkClient", "CaseworkClientError", "PROBLEM_CODES",
                          "VALIDATION_REASONS", "__version__"]
    assert cw.__version__ == "0.41.0"
    assert cw.__doc__ == ""
    codes = cw.PROBLEM_CODES
    assert len(codes) == 46 and codes == sorted(codes, key=str.encode)
    assert codes[0] == "absence.cover-cycle" and codes[-1] == "work-item.superseded"
    assert codes[codes.index("source-profile.required") + 1] == "source.bad-gateway"
    reasons = cw.VALIDATION_REASONS
    assert len(reasons) == 14 and reasons != sorted(reasons)
    assert reasons[0] == "kind-not-allowed" and reasons[-1] == "constraint-violated"


def test_exception_type():
    assert CaseworkClientError.__module__ == "tabulon_casework_client"
    assert CaseworkClientError.__doc__ == "A stable, value-free Tabulon Duvorozi client failure."
    assert CaseworkClientError.__mro__ == (CaseworkClientError, Exception, BaseException, object)


def test_second_import_shares_the_types():
    first = sys.modules.pop("tabulon_casework_client")
    try:
        second = importlib.import_module("tabulon_casework_client")
        assert second is not first
        assert second.CaseworkClient is first.CaseworkClient
        assert second.CaseworkClientError is first.CaseworkClientError
        assert second.PROBLEM_CODES is not first.PROBLEM_CODES
    finally:
        sys.modules["tabulon_casework_client"] = first


# CaseworkClient's methods in the order of its method table.
CLIENT_METHODS = """
    description create_or_recover_review_request review_request review_result review_results
    cancel_review_request review_kinds review_kind own_review_decisions review_tasks review_task
    supervisory_review_tasks review_task_context preview_review_task_templates
    list_review_task_grants approve_review_task_grant revoke_review_task_grant claim_review_task
    release_review_task assign_review_task delegate_review_task review_task_draft
    save_review_task_draft delete_review_task_draft decide_review_task review_history
    add_review_note review_clocks review_accountability list_work_items next_work_item
    get_work_item preview_task_templates list_task_grants approve_task_grant revoke_task_grant
    task_assertion task_assertion_endpoint task_grant_status claim_work_item release_work_item
    get_draft save_draft delete_draft decide_work_item recover_decision recover_decision_by_key
    work_item_history holdings directory directory_targets bootstrap_directory
    update_directory_team absences create_absence update_absence delete_absence assign_work_item
    delegate_work_item preview_caseload_move apply_caseload_move work_item_clocks
    holiday_revision create_holiday_revision preview_clock_recompute apply_clock_recompute
""".split()


def test_client_method_list_in_order():
    methods = [name for name, value in vars(CaseworkClient).items()
               if type(value).__name__ == "method_descriptor"]
    assert len(CLIENT_METHODS) == 66
    assert methods == CLIENT_METHODS


def test_class_shape():
    assert CaseworkClient.__text_signature__ == (
        "(base_url, request_timeout_seconds=None, connect_timeout_seconds=None, "
        "max_response_bytes=None, user_agent=None, trusted_root_certificates=None, "
        "max_mutation_retries=None)")
    with pytest.raises(TypeError):
        type("Sub", (CaseworkClient,), {})
    client = CaseworkClient("https://cases.example/")
    with pytest.raises(AttributeError):
        client.anything = 1
    del client


def configuration_error(excinfo, message="Duvorozi client configuration is invalid"):
    error = excinfo.value
    assert error.args == (message,)
    assert error.kind == "configuration"
    assert error.outcome_unknown is False
    for name in ATTRIBUTES[1:-1]:
        assert getattr(error, name) is None, name
    return error


@pytest.mark.parametrize("kwargs", [
    {},
    {"request_timeout_seconds": 1.5, "connect_timeout_seconds": 2},
    {"request_timeout_seconds": 1e-9},
    {"max_response_bytes": 16_777_216},
    {"max_response_bytes": 1},
    {"max_mutation_retries": 0},
    {"max_mutation_retries": 2},
    {"user_agent": "casework-tests/1"},
    {"user_agent": None, "max_mutation_retries": None, "trusted_root_certificates": None},
])
def test_constructor_accepts(kwargs):
    CaseworkClient("https://cases.example/api/", **kwargs)


@pytest.mark.parametrize("base_url, kwargs", [
    ("not a url", {}),
    ("http://cases.example/", {}),
    ("https://user@cases.example/", {}),
    ("https://cases.example/?q", {}),
    ("https://cases.example/", {"request_timeout_seconds": 0}),
    ("https://cases.example/", {"request_timeout_seconds": -0.0}),
    ("https://cases.example/", {"connect_timeout_seconds": 1e-10}),
    ("https://cases.example/", {"max_response_bytes": 0}),
    ("https://cases.example/", {"max_response_bytes": 16_777_217}),
    ("https://cases.example/", {"max_mutation_retries": True}),
    ("https://cases.example/", {"max_mutation_retries": 3}),
    ("https://cases.example/", {"max_mutation_retries": 300}),
    ("https://cases.example/", {"max_mutation_retries": "2"}),
    ("https://cases.example/", {"max_mutation_retries": -1}),
    ("https://cases.example/", {"trusted_root_certificates": b"x" * 1_048_577}),
    ("https://cases.example/", {"trusted_root_certificates": [48, 49]}),
    ("https://cases.example/", {"user_agent": "a\nb"}),
])
def test_constructor_configuration_failures(base_url, kwargs):
    with pytest.raises(CaseworkClientError) as excinfo:
        CaseworkClient(base_url, **kwargs)
    configuration_error(excinfo)


@pytest.mark.parametrize("value", [-1, float("nan"), float("inf"), 2.0 ** 64])
def test_timeout_conversion(value):
    with pytest.raises(CaseworkClientError) as excinfo:
        CaseworkClient("https://cases.example/", request_timeout_seconds=value)
    configuration_error(excinfo, "client timeouts must be finite non-negative seconds")


@pytest.mark.parametrize("args, kwargs, error", [
    ((), {}, TypeError),
    (("https://a.example/",), {"base_url": "https://a.example/"}, TypeError),
    (("https://a.example/",), {"unknown": 1}, TypeError),
    (("https://a.example/",) + (None,) * 7, {}, TypeError),
    ((1,), {}, TypeError),
    (("https://a.example/",), {"request_timeout_seconds": "1"}, TypeError),
    (("https://a.example/",), {"max_response_bytes": 1.5}, TypeError),
    (("https://a.example/",), {"max_response_bytes": -1}, OverflowError),
    (("https://a.example/",), {"user_agent": b"x"}, TypeError),
    (("https://a.example/",), {"trusted_root_certificates": "pem"}, TypeError),
    (("https://a.example/",), {"trusted_root_certificates": 5}, TypeError),
    (("https://a.example/",), {"trusted_root_certificates": [256]}, OverflowError),
])
def test_constructor_binding_and_types(args, kwargs, error):
    with pytest.raises(error) as excinfo:
        CaseworkClient(*args, **kwargs)
    assert not isinstance(excinfo.value, CaseworkClientError)


NOT_STR = "'int' object is not an instance of 'str'"
URL = "https://a.example/"
CALL = ("token", "profile", "source")
ITEM = "6ba7b810-9dad-11d1-80b4-00c04fd43000"


# A wrong Python type for one argument: the TypeError names the argument, then the original
# message; other exceptions pass through as raised.
@pytest.mark.parametrize("call, error, message", [
    (lambda: CaseworkClient(1), TypeError, "argument 'base_url': " + NOT_STR),
    (lambda: CaseworkClient(URL, "1"), TypeError,
     "argument 'request_timeout_seconds': must be real number, not str"),
    (lambda: CaseworkClient(URL, connect_timeout_seconds=[]), TypeError,
     "argument 'connect_timeout_seconds': must be real number, not list"),
    (lambda: CaseworkClient(URL, max_response_bytes=1.5), TypeError,
     "argument 'max_response_bytes': 'float' object cannot be interpreted as an integer"),
    (lambda: CaseworkClient(URL, max_response_bytes=-1), OverflowError,
     "can't convert negative int to unsigned"),
    (lambda: CaseworkClient(URL, user_agent=b"x"), TypeError,
     "argument 'user_agent': 'bytes' object is not an instance of 'str'"),
    (lambda: CaseworkClient(URL, trusted_root_certificates=5), TypeError,
     "argument 'trusted_root_certificates': 'int' object is not an instance of 'Sequence'"),
    (lambda: CaseworkClient(URL, trusted_root_certificates=[48, "1"]), TypeError,
     "argument 'trusted_root_certificates': 'str' object is not an instance of 'int'"),
    (lambda: CaseworkClient(URL, trusted_root_certificates=[256]), OverflowError,
     "an integer value is out of range for a byte"),
    (lambda: CaseworkClient(URL).list_work_items(5, "profile", "source", {}), TypeError,
     "argument 'token': " + NOT_STR),
    (lambda: CaseworkClient(URL).next_work_item("token", 5, "source"), TypeError,
     "argument 'profile': " + NOT_STR),
    (lambda: CaseworkClient(URL).get_work_item(*CALL, item_id=5), TypeError,
     "argument 'item_id': " + NOT_STR),
    (lambda: CaseworkClient(URL).work_item_history("token", "profile", None, ITEM), TypeError,
     "argument 'source_profile': 'None' is not an instance of 'str'"),
    (lambda: CaseworkClient(URL).holdings(b"token", "profile", "source"), TypeError,
     "argument 'token': 'bytes' object is not an instance of 'str'"),
    (lambda: CaseworkClient(URL).work_item_clocks(*CALL, 5), TypeError,
     "argument 'item_id': " + NOT_STR),
], ids=["base_url", "request_timeout_seconds", "connect_timeout_seconds",
        "max_response_bytes", "max_response_bytes overflow", "user_agent",
        "trusted_root_certificates", "trusted_root_certificates item",
        "trusted_root_certificates overflow", "list_work_items", "next_work_item",
        "get_work_item", "work_item_history", "holdings", "work_item_clocks"])
def test_argument_type_errors_name_the_argument(call, error, message):
    with pytest.raises(error) as excinfo:
        call()
    assert type(excinfo.value) is error
    assert str(excinfo.value) == message


def test_pinned_bundle_from_a_fake_service(fake_tls_server):
    CaseworkClient(fake_tls_server.base_url + "/",
                   trusted_root_certificates=fake_tls_server.ca_pem)
    CaseworkClient(fake_tls_server.base_url + "/",
                   trusted_root_certificates=bytearray(fake_tls_server.ca_pem))
