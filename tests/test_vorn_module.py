"""tabulon_vorn_client start-up, class shells, exception, and the entry glue.

The binding layer, the shared extractors and the entry barrier have no Python surface of their
own until method bodies use them; the test probe `_tabulon_pytest_probe` reaches them through
the same entry glue. Objects the probe makes belong to the probe's own copy of the classes.
"""

import importlib
import os
import subprocess
import sys
import threading
import time
import weakref

import pytest

import _tabulon_pytest_probe as probe
import tabulon_vorn_client as vorn

CLASS_NAMES = [
    "BaseTabulonClient",
    "PrivateKeyJwt",
    "VornMetadata",
    "VornCreateBinding",
    "VornPatchBinding",
    "VornImmediateActionBinding",
    "VornIngestionChunk",
    "VornIngestionPrefixDigest",
    "VornTombstoneBinding",
    "VornBatchBinding",
    "VornActionTargetConditions",
    "VornLifecycleAuthority",
    "VornLifecycleAction",
    "VornRequestResultReference",
    "VornRetainedRequestProposal",
    "VornRetainedRequestHistoryPage",
    "VornPreparedCreate",
    "VornPreparedAction",
    "VornPreparedLifecycle",
    "VornRecoveredCreate",
    "VornRecoveredAction",
    "VornRecoveredLifecycle",
    "VornAttachmentSlot",
    "VornAttachmentUpload",
]
PUBLIC_NAMES = CLASS_NAMES + ["BaseTabulonClientError", "encode_ingestion_chunk", "__version__"]
# Classes that Python code may call once their constructors exist.
CONSTRUCTIBLE = {"BaseTabulonClient", "PrivateKeyJwt", "VornIngestionPrefixDigest"}

Py_TPFLAGS_BASETYPE = 1 << 10
Py_TPFLAGS_HAVE_GC = 1 << 14


# ---- Start-up --------------------------------------------------------------------------


def test_public_names_in_order():
    # encode_ingestion_chunk joins __all__ (in its place) together with its body.
    expected = [n for n in PUBLIC_NAMES if n != "encode_ingestion_chunk" or hasattr(vorn, n)]
    assert vorn.__all__ == expected
    for name in vorn.__all__:
        assert getattr(vorn, name) is not None


# BaseTabulonClient's methods in the order of its method list.
CLIENT_METHODS = """
    health ready openapi tabulon_metadata statistics_live statistics_releases
    statistics_latest_release statistics_release_version statistics_release_series
    statistics_publish statistics_withdraw tabulon_contract entity_schema get_record
    get_geojson_record list_geojson_records continue_geojson_list record_revisions
    get_record_revision list_records list_current_records continue_current_list
    list_records_as_of continue_as_of_list list_snapshot_records continue_snapshot_list
    list_relationship_records continue_relationship_list continue_list lookup_record
    create_record prepare_create recover_create execute_recovered_create patch_record
    action_target_conditions invoke_action prepare_action recover_action
    execute_recovered_action tombstone_record batch_records create_ingestion_run
    list_ingestion_runs read_ingestion_run submit_ingestion_chunk cancel_ingestion_run
    ingestion_chunk_receipt upload_attachment download_attachment delete_attachment
    lifecycle_actions request_history prepare_lifecycle_action recover_lifecycle_action
    execute_recovered_lifecycle_action execute_lifecycle_action
""".split()


def test_client_method_list_in_order():
    methods = [name for name, value in vars(vorn.BaseTabulonClient).items()
               if type(value).__name__ == "method_descriptor"]
    assert len(CLIENT_METHODS) == 57
    assert methods == CLIENT_METHODS


def test_version_and_module_doc():
    assert vorn.__version__ == "0.41.0"
    assert vorn.__doc__ == ""


def test_reimport_gives_the_same_classes_and_exception():
    first = sys.modules.pop("tabulon_vorn_client")
    try:
        second = importlib.import_module("tabulon_vorn_client")
        assert second is not first
        assert second.__all__ == first.__all__
        for name in CLASS_NAMES + ["BaseTabulonClientError"]:
            assert getattr(second, name) is getattr(first, name)
    finally:
        sys.modules["tabulon_vorn_client"] = first


# ---- Class shells ----------------------------------------------------------------------


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_class_shell(name):
    cls = getattr(vorn, name)
    assert cls.__module__ == "tabulon_vorn_client"
    assert cls.__name__ == name and cls.__qualname__ == name
    assert cls.__bases__ == (object,)
    assert not cls.__flags__ & Py_TPFLAGS_BASETYPE
    assert not cls.__flags__ & Py_TPFLAGS_HAVE_GC
    assert cls.__dictoffset__ == 0 and cls.__weakrefoffset__ == 0
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})
    with pytest.raises(TypeError):
        cls.injected = 1
    # A monkey-patched constructor could otherwise make instances without a native value.
    with pytest.raises(TypeError):
        cls.__new__ = lambda c: object.__new__(c)


@pytest.mark.parametrize("name", sorted(set(CLASS_NAMES) - CONSTRUCTIBLE))
def test_classes_without_constructor_refuse_construction(name):
    cls = getattr(vorn, name)
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        object.__new__(cls)


def test_text_signatures_and_docstrings():
    client = vorn.BaseTabulonClient
    assert client.__text_signature__ == (
        "(base_url, authorization=None, request_timeout_seconds=None, "
        "connect_timeout_seconds=None, user_agent=None, max_response_bytes=None, "
        "trusted_root_certificates=None, max_mutation_retries=None)"
    )
    assert client.__doc__ == ""
    assert vorn.PrivateKeyJwt.__text_signature__ == "(config)"
    assert vorn.PrivateKeyJwt.__doc__ == (
        "Synchronous wrapper over the canonical shared OAuth provider."
    )
    digest = vorn.VornIngestionPrefixDigest
    assert digest.__text_signature__ == "()"
    lines = digest.__doc__.split("\n")
    assert len(lines) == 6
    assert lines[0] == "Accumulate the raw source bytes of one ingestion input and derive the"
    assert lines[3] == "is `e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855`."
    assert lines[5] == "opaque value and cannot re-derive the raw bytes."
    chunk = vorn.VornIngestionChunk
    assert chunk.__text_signature__ is None
    assert chunk.__doc__.split("\n")[0] == (
        "One bounded, digest-bound chunk of an ingestion run. The chunk digest is"
    )
    assert len(chunk.__doc__.split("\n")) == 2
    documented = {"BaseTabulonClient", "PrivateKeyJwt", "VornIngestionPrefixDigest",
                  "VornIngestionChunk"}
    for name in set(CLASS_NAMES) - documented:
        assert getattr(vorn, name).__doc__ is None, name


def test_prepared_object_is_redacted_and_closed():
    # The probe's own copy of VornPreparedCreate, holding a document.
    prepared = probe.new_prepared_create(b'{"idempotencyKey":"secret-key"}')
    assert type(prepared).__name__ == "VornPreparedCreate"
    assert repr(prepared) == "VornPreparedCreate(<redacted>)"
    assert "secret" not in str(prepared)
    with pytest.raises(AttributeError):
        prepared.document = b""
    with pytest.raises(TypeError):
        weakref.ref(prepared)
    del prepared  # released (and wiped) without trouble


# ---- Exception -------------------------------------------------------------------------


def test_exception_type():
    error = vorn.BaseTabulonClientError
    assert error.__module__ == "tabulon_vorn_client"
    assert error.__name__ == "BaseTabulonClientError"
    assert error.__doc__ == "A stable, value-free Base Tabulon Engine client failure."
    assert error.__bases__ == (Exception,)

    class Derived(error):
        pass

    assert issubclass(Derived, Exception)


ATTRIBUTES = [
    "kind", "code", "plan_refusal", "refusal_code", "reason_code", "field_path",
    "status", "trace_id", "transport_kind", "token_kind", "outcome_unknown",
]


def test_client_error_from_kind_and_message():
    with pytest.raises(Exception) as caught:
        probe.make_client_error("the expected revision is invalid")
    error = caught.value
    assert type(error).__name__ == "BaseTabulonClientError"
    assert error.args == ("the expected revision is invalid",)
    assert list(vars(error)) == ATTRIBUTES
    assert error.kind == "invalid-request"
    assert error.outcome_unknown is False
    assert all(getattr(error, name) is None for name in ATTRIBUTES[1:-1])


def test_client_error_carries_every_attribute_in_order():
    with pytest.raises(Exception) as caught:
        probe.raise_full_client_error()
    error = caught.value
    assert list(vars(error)) == ATTRIBUTES
    assert [getattr(error, name) for name in ATTRIBUTES] == [
        "problem", "request.plan_refused", "change_request.planner.disposition", "refusal",
        "reason", "/data/name", 409, "0af7651916cd43dd8448eb211c80319c", "timeout", "refused",
        True,
    ]


# ---- Argument binding ------------------------------------------------------------------

GET_RECORD = "BaseTabulonClient.get_record()"
BINDING_ERRORS = [
    pytest.param(probe.bind_get_record, ("route",), {},
                 f"{GET_RECORD} missing 1 required positional argument: 'record_identifier'",
                 id="missing-one"),
    pytest.param(probe.bind_get_record, (), {},
                 f"{GET_RECORD} missing 2 required positional arguments: "
                 "'entity_route' and 'record_identifier'", id="missing-two"),
    pytest.param(probe.bind_chunk, (), {},
                 "encode_ingestion_chunk() missing 3 required positional arguments: "
                 "'chunk_index', 'items', and 'prefix_digest'", id="missing-three"),
    pytest.param(probe.bind_chunk, (), {"items": []},
                 "encode_ingestion_chunk() missing 2 required positional arguments: "
                 "'chunk_index' and 'prefix_digest'", id="missing-around-keyword"),
    pytest.param(probe.bind_get_record, ("a", "b", "c"), {},
                 f"{GET_RECORD} takes 2 positional arguments but 3 were given",
                 id="too-many-all-required"),
    pytest.param(probe.bind_get_record, ("a", "b", ["field"]), {},
                 f"{GET_RECORD} takes 2 positional arguments but 3 were given",
                 id="keyword-only-given-positionally"),
    pytest.param(probe.bind_openapi, (None, None), {},
                 "BaseTabulonClient.openapi() takes from 0 to 1 positional arguments "
                 "but 2 were given", id="too-many-some-optional"),
    pytest.param(probe.bind_lookup, ("a", "b", None, None), {},
                 "BaseTabulonClient.lookup_record() takes from 2 to 3 positional arguments "
                 "but 4 were given", id="too-many-from-to"),
    pytest.param(probe.bind_nothing, (1,), {},
                 "VornIngestionPrefixDigest.__new__() takes 0 positional arguments "
                 "but 1 was given", id="one-was-given"),
    pytest.param(probe.bind_get_record, ("a", "b"), {"top": 5},
                 f"{GET_RECORD} got an unexpected keyword argument 'top'", id="unexpected"),
    pytest.param(probe.bind_get_record, ("a", "b"), {"select\0x": 1},
                 f"{GET_RECORD} got an unexpected keyword argument 'select\0x'",
                 id="unexpected-with-nul"),
    pytest.param(probe.ProbeCell, ("a",), {"text\0": 1},
                 "ProbeCell.__new__() got an unexpected keyword argument 'text\0'",
                 id="constructor-unexpected-with-nul"),
    pytest.param(probe.bind_get_record, ("a",), {"entity_route": "b"},
                 f"{GET_RECORD} got multiple values for argument 'entity_route'",
                 id="given-twice"),
    pytest.param(probe.bind_get_record, ("a", "b", "c"), {"bogus": 1},
                 f"{GET_RECORD} takes 2 positional arguments but 3 were given",
                 id="count-checked-before-keywords"),
    pytest.param(probe.bind_get_record, (), {"bogus": 1},
                 f"{GET_RECORD} got an unexpected keyword argument 'bogus'",
                 id="keywords-checked-before-missing"),
    pytest.param(probe.ProbeCell, (), {},
                 "ProbeCell.__new__() missing 1 required positional argument: 'text'",
                 id="constructor-missing"),
    pytest.param(probe.ProbeCell, ("a", 1, 2), {},
                 "ProbeCell.__new__() takes from 1 to 2 positional arguments but 3 were given",
                 id="constructor-too-many"),
    pytest.param(probe.ProbeCell, ("a",), {"text": "b"},
                 "ProbeCell.__new__() got multiple values for argument 'text'",
                 id="constructor-given-twice"),
    pytest.param(probe.ProbeCell, ("a",), {"colour": 1},
                 "ProbeCell.__new__() got an unexpected keyword argument 'colour'",
                 id="constructor-unexpected"),
]


@pytest.mark.parametrize("function, args, kwargs, message", BINDING_ERRORS)
def test_binding_errors(function, args, kwargs, message):
    with pytest.raises(TypeError) as caught:
        function(*args, **kwargs)
    assert str(caught.value) == message
    assert not hasattr(caught.value, "__notes__")


def test_binding_fills_the_given_slots():
    assert probe.bind_get_record("r", "id") == {"entity_route": "r", "record_identifier": "id"}
    assert probe.bind_get_record(record_identifier="id", entity_route="r", select=("a",)) == {
        "entity_route": "r", "record_identifier": "id", "select": ("a",)}
    assert probe.bind_lookup("r", "sel", None, format="json") == {
        "entity_route": "r", "selector": "sel", "values": None, "format": "json"}
    assert probe.bind_openapi() == {}
    assert probe.bind_nothing() == {}
    cell = probe.ProbeCell(count=3, text="t")
    assert (cell.text, cell.count) == ("t", 3)


def test_method_table_row():
    # One parameter list gives the binding, the text signature and the extraction order.
    assert probe.table_echo.__text_signature__ == "(text, label=None, *, items=None)"
    assert probe.table_echo("t") == ("t", None, None)
    assert probe.table_echo("t", "l", items=["a", "b"]) == ("t", "l", 2)
    assert probe.table_echo(label=None, text="t") == ("t", None, None)
    with pytest.raises(TypeError) as caught:
        probe.table_echo("t", "l", ["a"])
    assert str(caught.value) == (
        "table_echo() takes from 1 to 2 positional arguments but 3 were given")
    with pytest.raises(TypeError) as caught:
        probe.table_echo(1, items="x")
    assert caught.value.__notes__ == ["while processing 'text'"]  # parameter order
    with pytest.raises(TypeError) as caught:
        probe.table_echo("t", items="x")
    assert caught.value.__notes__ == ["while processing 'items'"]


# ---- Shared extractors -----------------------------------------------------------------


class FailingSequence:
    def __len__(self):
        return 2

    def __getitem__(self, index):
        raise KeyError("boom")


class LengthFails:
    """A sequence of one "a" whose __len__ raises `error`."""

    def __init__(self, error):
        self.error = error

    def __len__(self):
        raise self.error

    def __getitem__(self, index):
        if index:
            raise IndexError(index)
        return "a"


def generator():
    yield "a"


SEQUENCE_TEXT = "a str is not accepted where a sequence is expected"
EXTRACTOR_ERRORS = [
    # select
    pytest.param(probe.extract_select, "field", TypeError, SEQUENCE_TEXT, "select",
                 id="select-str"),
    pytest.param(probe.extract_select, ["a", 1], TypeError,
                 "'int' object is not an instance of 'str'", "select", id="select-int-item"),
    pytest.param(probe.extract_select, {"a"}, TypeError,
                 "'set' object is not an instance of 'Sequence'", "select", id="select-set"),
    pytest.param(probe.extract_select, generator(), TypeError,
                 "'generator' object is not an instance of 'Sequence'", "select",
                 id="select-generator"),
    pytest.param(probe.extract_select, FailingSequence(), KeyError, "'boom'", "select",
                 id="select-iteration-error"),
    pytest.param(probe.extract_select, ["\ud800"], UnicodeEncodeError, None, "select",
                 id="select-surrogate"),
    pytest.param(probe.extract_select, LengthFails(ValueError("no length")), ValueError,
                 "no length", "select", id="select-length-error"),
    # bbox
    pytest.param(probe.extract_bbox, ["1", "2", "3", "4"], TypeError,
                 "'list' object is not an instance of 'tuple'", "bbox", id="bbox-list"),
    pytest.param(probe.extract_bbox, ("1", "2", "3"), ValueError,
                 "expected tuple of length 4, but got tuple of length 3", "bbox",
                 id="bbox-three"),
    pytest.param(probe.extract_bbox, (1, 2, 3, 4), TypeError,
                 "'int' object is not an instance of 'str'", "bbox", id="bbox-numbers"),
    # byte sequences
    pytest.param(probe.extract_bytes, "text", TypeError, SEQUENCE_TEXT, "data", id="bytes-str"),
    pytest.param(probe.extract_bytes, [1, 300], OverflowError, None, "data", id="bytes-300"),
    pytest.param(probe.extract_bytes, [-1], OverflowError, None, "data", id="bytes-negative"),
    pytest.param(probe.extract_bytes, LengthFails(ValueError("no length")), ValueError,
                 "no length", "data", id="bytes-length-error"),
    pytest.param(probe.extract_bytes, [1.0], TypeError,
                 "'float' object is not an instance of 'int'", "data", id="bytes-float-item"),
    pytest.param(probe.extract_bytes, 5, TypeError,
                 "'int' object is not an instance of 'Sequence'", "data", id="bytes-int"),
    pytest.param(probe.extract_bytes, None, TypeError,
                 "'None' is not an instance of 'Sequence'", "data", id="bytes-none"),
    # own-class arguments
    pytest.param(probe.extract_binding, {}, TypeError,
                 "'dict' object is not an instance of 'VornCreateBinding'", "binding",
                 id="binding-dict"),
    pytest.param(probe.extract_binding, None, TypeError,
                 "'None' is not an instance of 'VornCreateBinding'", "binding",
                 id="binding-none"),
]


@pytest.mark.parametrize("function, value, error, message, parameter", EXTRACTOR_ERRORS)
def test_extractor_errors_keep_type_and_gain_a_note(function, value, error, message, parameter):
    with pytest.raises(error) as caught:
        function(value)
    if message is not None:
        assert str(caught.value) == message
    assert caught.value.__notes__ == [f"while processing '{parameter}'"]


def test_own_class_mismatch_names_the_argument_class():
    prepared = probe.new_prepared_create(b"x")
    with pytest.raises(TypeError) as caught:
        probe.extract_binding(prepared)
    assert str(caught.value) == (
        "'VornPreparedCreate' object is not an instance of 'VornCreateBinding'"
    )


def test_extractors_accept():
    assert probe.extract_select() is None
    assert probe.extract_select(None) is None
    assert probe.extract_select(("a", "b")) == ["a", "b"]
    assert probe.extract_select(["a", "a", ""]) == ["a", "a", ""]
    # A sequence that cannot tell its length is only read without a reservation.
    assert probe.extract_select(LengthFails(TypeError("no length"))) == ["a"]
    assert probe.extract_bbox(None) is None
    assert probe.extract_bbox(("-180", "-90", "180", "90")) == ("-180", "-90", "180", "90")
    assert probe.extract_bytes(b"\x00\xff") == b"\x00\xff"
    assert probe.extract_bytes(bytearray(b"ab")) == b"ab"
    assert probe.extract_bytes([0, 255, True]) == b"\x00\xff\x01"
    assert probe.extract_bytes((7,)) == b"\x07"


# ---- Entry barrier ---------------------------------------------------------------------


def test_internal_fault_is_a_base_exception_with_the_message():
    with pytest.raises(BaseException) as caught:
        probe.fail_internally()
    fault = type(caught.value)
    assert fault.__name__ == "InternalFault"
    assert issubclass(fault, BaseException) and not issubclass(fault, Exception)
    assert caught.value.args == ("the probe failed inside",)
    with pytest.raises(fault) as silent:
        probe.fail_internally_silently()
    assert str(silent.value)


def test_internal_fault_keeps_the_pending_error_as_its_cause():
    pending = KeyError("first")
    with pytest.raises(BaseException) as caught:
        probe.fail_internally_over(pending)
    assert type(caught.value).__name__ == "InternalFault"
    assert caught.value.args == ("the probe failed over a pending error",)
    assert caught.value.__cause__ is pending
    assert caught.value.__context__ is pending


def test_internal_fault_first_raised_over_a_pending_error():
    # In a fresh interpreter the fault's type is created on that failure path.
    script = (
        "import _tabulon_pytest_probe as probe\n"
        "try:\n"
        "    probe.fail_internally_over(KeyError('first'))\n"
        "except BaseException as error:\n"
        "    print(type(error).__qualname__, repr(error.__cause__))\n"
    )
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         timeout=60, env=env)
    assert run.returncode == 0, run.stderr
    assert run.stdout == "InternalFault KeyError('first')\n"


def test_cpp_exceptions_never_cross_the_boundary():
    with pytest.raises(MemoryError):
        probe.throw_bad_alloc()
    with pytest.raises(SystemError) as caught:
        probe.throw_logic_error()
    assert "secret" not in str(caught.value)
    with pytest.raises(SystemError):
        probe.fail_without_error()


def test_entry_marks_the_module_call():
    assert probe.inside_module_call() is True


# ---- Borrows ---------------------------------------------------------------------------

SHARED_REFUSED = "the object is being changed by another call and cannot be used now"
EXCLUSIVE_REFUSED = "the object is in use by another call and cannot be changed now"


def test_borrow_conflicts_and_release_on_every_path():
    cell = probe.ProbeCell("t")
    assert cell.share(lambda: cell.share(cell.peek)) == "t"
    with pytest.raises(RuntimeError) as caught:
        cell.modify(cell.peek)
    assert str(caught.value) == SHARED_REFUSED
    with pytest.raises(RuntimeError) as caught:
        cell.modify(lambda: cell.modify(lambda: None))
    assert str(caught.value) == EXCLUSIVE_REFUSED
    with pytest.raises(RuntimeError) as caught:
        cell.share(lambda: cell.modify(lambda: None))
    assert str(caught.value) == EXCLUSIVE_REFUSED
    assert cell.count == 0  # no refused call changed the object
    cell.modify(lambda: None)
    assert cell.count == 1
    assert cell.peek() == "t"


def test_shared_borrows_from_many_threads_never_conflict():
    cell = probe.ProbeCell("t")
    errors = []

    def worker():
        try:
            for _ in range(20):
                cell.share(lambda: time.sleep(0.001))
        except BaseException as error:  # noqa: BLE001 - collected for the assertion
            errors.append(error)

    threads = [threading.Thread(target=worker) for _ in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []


def test_instance_machinery():
    cell = probe.ProbeCell("t\u00e9xt", 2**64 - 1)
    assert cell.text == "t\u00e9xt"
    assert cell.count == 2**64 - 1
    assert repr(cell) == "ProbeCell(<redacted>)"
    with pytest.raises(AttributeError):
        cell.text = "other"
    with pytest.raises(AttributeError):
        cell.extra = 1
    assert probe.ProbeCell.share.__text_signature__ == "($self, callback)"
