// _tabulon_pytest_probe: exposes the engine module's conversion, argument binding, shared
// extractors, prepared objects and client errors to the tests, through the same entry glue.
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/json_value.h"
#include "platform/try.h"
#include "vorn/strict_json.h"
#include "python/common/binding.h"
#include "python/common/entry.h"
#include "python/common/extract.h"
#include "python/common/method_table.h"
#include "python/vorn/arguments.h"
#include "python/vorn/batch_direct.h"
#include "python/vorn/batch_method.h"
#include "vorn/batch.h"
#include "python/vorn/convert.h"
#include "python/vorn/mutation_text.h"
#include "python/vorn/write_methods.h"
#include "python/vorn/exception.h"
#include "python/vorn/prepared.h"
#include "python/vorn/read_arguments.h"
#include "python/vorn/record_results.h"
#include "python/vorn/results.h"
#include "vorn/pipeline.h"
#include "vorn/record_envelope.h"
#include "tests/probe/probe.h"

namespace tabulon::probe {

namespace {

using py::Outcome;
using py::Ref;

constexpr const char* kValue[] = {"value"};

// ---- Conversion -------------------------------------------------------------------------

// A JSON value as tagged tuples: ("null",), ("bool", b), ("uint", n), ("int", n),
// ("double", x), ("str", s), ("array", [..]), ("object", [(name, ..), ..]) in stored order.
Outcome describe(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::Null:
      return py::checked(Py_BuildValue("(s)", "null"));
    case JsonValue::Kind::Bool:
      return py::checked(Py_BuildValue("(sO)", "bool", value.as_bool() ? Py_True : Py_False));
    case JsonValue::Kind::UInt:
      return py::checked(Py_BuildValue("(sK)", "uint", value.as_uint()));
    case JsonValue::Kind::NegInt:
      return py::checked(Py_BuildValue("(sL)", "int", value.as_neg_int()));
    case JsonValue::Kind::Double:
      return py::checked(Py_BuildValue("(sd)", "double", value.as_double()));
    case JsonValue::Kind::String:
      return py::checked(Py_BuildValue("(ss#)", "str", value.as_string().data(),
                                       static_cast<Py_ssize_t>(value.as_string().size())));
    case JsonValue::Kind::Array: {
      Ref items = Ref::steal(PyList_New(0));
      if (!items) return py::raised();
      for (const JsonValue& item : value.as_array()) {
        auto described = describe(item);
        if (!described) return described;
        if (PyList_Append(items.get(), described->get()) < 0) return py::raised();
      }
      return py::checked(Py_BuildValue("(sO)", "array", items.get()));
    }
    case JsonValue::Kind::Object: {
      Ref members = Ref::steal(PyList_New(0));
      if (!members) return py::raised();
      for (const JsonMember& member : value.as_object()) {
        auto described = describe(member.value);
        if (!described) return described;
        Ref pair = Ref::steal(Py_BuildValue("(s#O)", member.name.data(),
                                            static_cast<Py_ssize_t>(member.name.size()),
                                            described->get()));
        if (!pair || PyList_Append(members.get(), pair.get()) < 0) return py::raised();
      }
      return py::checked(Py_BuildValue("(sO)", "object", members.get()));
    }
  }
  return py::internal_failure("unknown kind");
}

// The reverse of describe(); objects are sorted by name as JsonValue keeps them.
py::Expected<JsonValue> undescribe(PyObject* tagged) {
  const char* tag = nullptr;
  PyObject* payload = nullptr;
  if (!PyArg_ParseTuple(tagged, "s|O", &tag, &payload)) return py::raised();
  const std::string kind(tag);
  if (kind == "null") return JsonValue::null();
  if (kind == "bool") return JsonValue::boolean(PyObject_IsTrue(payload) == 1);
  if (kind == "uint") {
    const unsigned long long u = PyLong_AsUnsignedLongLong(payload);
    if (PyErr_Occurred() != nullptr) return py::raised();
    return JsonValue::uint(u);
  }
  if (kind == "int") {
    const long long i = PyLong_AsLongLong(payload);
    if (PyErr_Occurred() != nullptr) return py::raised();
    return JsonValue::integer(i);
  }
  if (kind == "double") return JsonValue::number(PyFloat_AsDouble(payload));
  if (kind == "str") {
    Py_ssize_t length = 0;
    const char* text = PyUnicode_AsUTF8AndSize(payload, &length);
    if (text == nullptr) return py::raised();
    return JsonValue::string(std::string(text, static_cast<std::size_t>(length)));
  }
  if (kind == "array" || kind == "object") {
    Ref iterator = Ref::steal(PyObject_GetIter(payload));
    if (!iterator) return py::raised();
    JsonArray items;
    JsonObject members;
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
      if (kind == "array") {
        auto value = undescribe(item.get());
        if (!value) return value;
        items.push_back(std::move(*value));
        continue;
      }
      const char* name = nullptr;
      PyObject* inner = nullptr;
      if (!PyArg_ParseTuple(item.get(), "sO", &name, &inner)) return py::raised();
      auto value = undescribe(inner);
      if (!value) return value;
      members.push_back(JsonMember{name, std::move(*value)});
    }
    if (PyErr_Occurred() != nullptr) return py::raised();
    if (kind == "array") return JsonValue::array(std::move(items));
    JsonValue object;
    if (!JsonValue::object_from_unsorted(std::move(members), object)) {
      PyErr_SetString(PyExc_ValueError, "a member name occurs twice");
      return py::raised();
    }
    return object;
  }
  PyErr_SetString(PyExc_ValueError, "unknown tag");
  return py::raised();
}

constexpr py::Signature kConvert{nullptr, "convert", kValue, 1, {}};

// convert(value): the tagged description of the converted value; ValueError with the
// conversion's message when it is refused.
Outcome convert(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  TABULON_TRY_ASSIGN(auto bound, py::bind_call(kConvert, args, nargs, kwnames));
  auto converted = vorn_py::convert_python_argument((bound)[0]);
  if (!converted) {
    PyErr_SetString(PyExc_ValueError, std::string(converted.error()).c_str());
    return py::raised();
  }
  return describe(*converted);
}

// Appends the buffer capacity of every string and member name in `value`, in stored order.
bool add_text_capacities(const JsonValue& value, PyObject* capacities) {
  const auto add = [capacities](const std::string& text) {
    Ref capacity = Ref::steal(PyLong_FromSize_t(text.capacity()));
    return capacity && PyList_Append(capacities, capacity.get()) == 0;
  };
  if (value.is_string()) return add(value.as_string());
  if (value.is_array()) {
    for (const JsonValue& item : value.as_array()) {
      if (!add_text_capacities(item, capacities)) return false;
    }
  }
  if (value.is_object()) {
    for (const JsonMember& member : value.as_object()) {
      if (!add(member.name) || !add_text_capacities(member.value, capacities)) return false;
    }
  }
  return true;
}

constexpr py::Signature kTextCapacities{nullptr, "text_capacities", kValue, 1, {}};

// text_capacities(value): the buffer capacities of the converted value's strings and names.
Outcome text_capacities(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  TABULON_TRY_ASSIGN(auto bound, py::bind_call(kTextCapacities, args, nargs, kwnames));
  auto converted = vorn_py::convert_python_argument((bound)[0]);
  if (!converted) {
    PyErr_SetString(PyExc_ValueError, std::string(converted.error()).c_str());
    return py::raised();
  }
  Ref capacities = Ref::steal(PyList_New(0));
  if (!capacities || !add_text_capacities(*converted, capacities.get())) return py::raised();
  return capacities;
}

constexpr py::Signature kToPython{nullptr, "to_python", kValue, 1, {}};

// to_python(tagged): the Python value built from a tagged description.
Outcome to_python(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  TABULON_TRY_ASSIGN(auto bound, py::bind_call(kToPython, args, nargs, kwnames));
  TABULON_TRY_ASSIGN(auto value, undescribe((bound)[0]));
  return vorn_py::json_to_python(value);
}

constexpr const char* kLevels[] = {"levels"};
constexpr py::Signature kNestedToPython{nullptr, "nested_to_python", kLevels, 1, {}};

// nested_to_python(levels): the Python value of `levels` arrays nested around null, converted
// as to_python converts. The JSON value is built and released without recursion, so that any
// depth reaches the conversion.
Outcome nested_to_python(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  TABULON_TRY_ASSIGN(auto bound, py::bind_call(kNestedToPython, args, nargs, kwnames));
  const Py_ssize_t levels = PyLong_AsSsize_t(bound[0]);
  if (levels == -1 && PyErr_Occurred() != nullptr) return py::raised();
  JsonValue value;
  for (Py_ssize_t i = 0; i < levels; ++i) {
    JsonArray items;
    items.push_back(std::move(value));
    value = JsonValue::array(std::move(items));
  }
  auto converted = vorn_py::json_to_python(value);
  while (value.is_array() && !value.as_array().empty()) {
    JsonValue inner = std::move(value.as_array().front());
    value = std::move(inner);
  }
  return converted;
}

constexpr const char* kData[] = {"data"};
constexpr const char* kConvertOption[] = {"convert", "direct"};
constexpr py::Signature kReadStrictJson{nullptr, "read_strict_json", kData, 1, kConvertOption};

// read_strict_json(data, *, convert=True, direct=False): a response body as the read methods
// take it: the engine's strict reader with the interpreter lock released, then the value
// converted to Python objects (None without conversion, for the benchmark's split); with
// direct=True, read straight into Python objects instead. ValueError with the reader's error
// text when it refuses.
Outcome read_strict_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  TABULON_TRY_ASSIGN(auto bound, py::bind_call(kReadStrictJson, args, nargs, kwnames));
  char* bytes = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize((bound)[0], &bytes, &size) < 0) return py::raised();
  const std::string_view text(bytes, static_cast<std::size_t>(size));
  if ((bound)[2] != nullptr && PyObject_IsTrue((bound)[2]) == 1) {
    auto read = vorn_py::strict_json_to_python(text);
    if (read) return std::move(*read);
    PyErr_SetString(PyExc_ValueError,
                    std::string(vorn::strict_json_error_text(read.error())).c_str());
    return py::raised();
  }
  std::expected<JsonValue, vorn::StrictJsonError> value;
  {
    py::ReleasedInterpreterLock released;
    value = vorn::parse_strict_json(text);
  }
  if (!value) {
    PyErr_SetString(PyExc_ValueError,
                    std::string(vorn::strict_json_error_text(value.error())).c_str());
    return py::raised();
  }
  if ((bound)[1] != nullptr && (bound)[1] == Py_False) return Ref::borrow(Py_None);
  return vorn_py::json_to_python(*value);
}

// ---- Binding ----------------------------------------------------------------------------

// Binds against `S` and gives {parameter: value} for the parameters that were given.
template <const py::Signature& S>
Outcome bind(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  TABULON_TRY_ASSIGN(auto bound, py::bind_call(S, args, nargs, kwnames));
  Ref given = Ref::steal(PyDict_New());
  if (!given) return py::raised();
  for (std::size_t i = 0; i < S.parameter_count(); ++i) {
    if ((bound)[i] == nullptr) continue;
    const char* name = i < S.positional.size() ? S.positional[i]
                                                : S.keyword_only[i - S.positional.size()];
    if (PyDict_SetItemString(given.get(), name, (bound)[i]) < 0) return py::raised();
  }
  return given;
}

constexpr const char* kGetRecordPositional[] = {"entity_route", "record_identifier"};
constexpr const char* kGetRecordKeywordOnly[] = {"select", "access_profile", "format",
                                                 "request_history_after_proposal_version"};
constexpr py::Signature kGetRecord{"BaseTabulonClient", "get_record", kGetRecordPositional, 2,
                                   kGetRecordKeywordOnly};
constexpr const char* kOpenapiPositional[] = {"access_profile"};
constexpr py::Signature kOpenapi{"BaseTabulonClient", "openapi", kOpenapiPositional, 0, {}};
constexpr const char* kChunkPositional[] = {"chunk_index", "items", "prefix_digest"};
constexpr py::Signature kChunk{nullptr, "encode_ingestion_chunk", kChunkPositional, 3, {}};
constexpr const char* kLookupPositional[] = {"entity_route", "selector", "values"};
constexpr const char* kLookupKeywordOnly[] = {"select", "access_profile", "format"};
constexpr py::Signature kLookup{"BaseTabulonClient", "lookup_record", kLookupPositional, 2,
                                kLookupKeywordOnly};
constexpr py::Signature kNothing{"VornIngestionPrefixDigest", "__new__", {}, 0, {}};

// ---- Method table -----------------------------------------------------------------------

// Module functions: no receiver to borrow.
struct ProbeFunctions {
  static constexpr const char* class_name = nullptr;
};

struct Echo {
  std::string text;
  std::optional<std::string> label;
  std::optional<std::vector<std::string>> items;
};

Outcome echo_to_python(const Echo& echo) {
  Ref label = echo.label ? Ref::steal(PyUnicode_FromStringAndSize(
                               echo.label->data(), static_cast<Py_ssize_t>(echo.label->size())))
                         : Ref::borrow(Py_None);
  if (!label) return py::raised();
  Ref items = Ref::borrow(Py_None);
  if (echo.items) {
    items = Ref::steal(PyLong_FromSize_t(echo.items->size()));
    if (!items) return py::raised();
  }
  return py::checked(Py_BuildValue("(s#OO)", echo.text.data(),
                                   static_cast<Py_ssize_t>(echo.text.size()), label.get(),
                                   items.get()));
}

// table_echo(text, label=None, *, items=None): (text, label, number of items or None), from a
// row of the method table, run without the interpreter lock.
constexpr auto kTableEcho = py::method<ProbeFunctions>(
    "table_echo",
    [](const std::string& text, const std::optional<std::string>& label,
       const std::optional<std::vector<std::string>>& items) {
      return Echo{text, label, items};
    },
    echo_to_python, py::positional<py::TextArgument>("text"),
    py::positional_or_none<py::OptionalTextArgument>("label"),
    py::keyword_only<py::TextSequenceArgument>("items"));

// ---- Extractors -------------------------------------------------------------------------

constexpr const char* kSelectParameter[] = {"select"};
constexpr const char* kBboxParameter[] = {"bbox"};
constexpr const char* kBytesParameter[] = {"data"};
constexpr const char* kBindingParameter[] = {"binding"};
constexpr py::Signature kSelect{nullptr, "extract_select", kSelectParameter, 0, {}};
constexpr py::Signature kBbox{nullptr, "extract_bbox", kBboxParameter, 0, {}};
constexpr py::Signature kBytes{nullptr, "extract_bytes", kBytesParameter, 1, {}};
constexpr py::Signature kBinding{nullptr, "extract_binding", kBindingParameter, 1, {}};

Outcome extract_select(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  TABULON_TRY_ASSIGN(auto bound, py::bind_call(kSelect, args, nargs, kwnames));
  TABULON_TRY_ASSIGN(auto select, vorn_py::extract_select_argument((bound)[0]));
  if (!select) return Ref::borrow(Py_None);
  Ref list = Ref::steal(PyList_New(0));
  if (!list) return py::raised();
  for (const std::string& text : *select) {
    Ref item = Ref::steal(
        PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    if (!item || PyList_Append(list.get(), item.get()) < 0) return py::raised();
  }
  return list;
}

Outcome extract_bbox(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  TABULON_TRY_ASSIGN(auto bound, py::bind_call(kBbox, args, nargs, kwnames));
  TABULON_TRY_ASSIGN(auto bbox, vorn_py::extract_bbox_argument((bound)[0]));
  if (!bbox) return Ref::borrow(Py_None);
  const auto& b = *bbox;
  return py::checked(Py_BuildValue("(ssss)", b.west.c_str(), b.south.c_str(), b.east.c_str(),
                                   b.north.c_str()));
}

Outcome extract_bytes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  TABULON_TRY_ASSIGN(auto bound, py::bind_call(kBytes, args, nargs, kwnames));
  TABULON_TRY_ASSIGN(auto bytes, py::extract_byte_sequence((bound)[0], "data"));
  return py::checked(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<Py_ssize_t>(bytes.size())));
}

// extract_binding(binding): the argument back when it is a VornCreateBinding.
Outcome extract_binding(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  TABULON_TRY_ASSIGN(auto bound, py::bind_call(kBinding, args, nargs, kwnames));
  return vorn_py::extract_create_binding_argument((bound)[0]);
}

// new_prepared_create(data): a VornPreparedCreate holding the bytes (of the probe's own copy
// of the engine classes).
Outcome new_prepared_create(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) {
  TABULON_TRY_ASSIGN(auto bound, py::bind_call(kBytes, args, nargs, kwnames));
  TABULON_TRY_ASSIGN(auto bytes, py::extract_secret_byte_sequence((bound)[0], "data"));
  return vorn_py::new_prepared_create_object(std::move(bytes));
}

// ---- Failures ---------------------------------------------------------------------------

constexpr const char* kMessage[] = {"message"};
constexpr py::Signature kMakeError{nullptr, "make_client_error", kMessage, 1, {}};

// make_client_error(message): an invalid-request client error with that message.
Outcome make_client_error(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
  TABULON_TRY_ASSIGN(auto bound, py::bind_call(kMakeError, args, nargs, kwnames));
  TABULON_TRY_ASSIGN(auto message, py::extract_text((bound)[0], "message"));
  return std::unexpected(vorn_py::make_client_error("invalid-request", message));
}

// A client error with every attribute set.
Outcome raise_full_client_error(PyObject*) {
  vorn_py::ClientErrorRecord record;
  record.message = "the engine answered with a problem";
  record.kind = "problem";
  record.code = "request.plan_refused";
  record.plan_refusal = "change_request.planner.disposition";
  record.refusal_code = "refusal";
  record.reason_code = "reason";
  record.field_path = "/data/name";
  record.status = 409;
  record.trace_id = "0af7651916cd43dd8448eb211c80319c";
  record.transport_kind = "timeout";
  record.token_kind = "refused";
  record.outcome_unknown = true;
  return std::unexpected(vorn_py::raise_client_error(std::move(record)));
}

Outcome fail_internally(PyObject*) { return py::internal_failure("the probe failed inside"); }
Outcome fail_internally_silently(PyObject*) { return py::internal_failure(""); }
Outcome throw_bad_alloc(PyObject*) { throw std::bad_alloc(); }
Outcome throw_logic_error(PyObject*) { throw std::logic_error("a secret value"); }
Outcome fail_without_error(PyObject*) { return py::raised(); }

constexpr const char* kErrorParameter[] = {"error"};
constexpr py::Signature kFailOver{nullptr, "fail_internally_over", kErrorParameter, 1, {}};

// fail_internally_over(error): an internal failure met while `error` is the pending error.
Outcome fail_internally_over(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
  TABULON_TRY_ASSIGN(auto bound, py::bind_call(kFailOver, args, nargs, kwnames));
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE((bound)[0])), (bound)[0]);
  return py::internal_failure("the probe failed over a pending error");
}
constexpr const char* kCheckRecordParameters[] = {"value", "format"};
constexpr py::Signature kCheckRecord{nullptr, "check_record", kCheckRecordParameters, 2, {}};

// record_body_to_python(body): what get_record does with an accepted answer's bytes (strict
// reader, envelope, record checks, the profile link of a root base path, result dictionary),
// for the benchmarks.
Outcome record_body_to_python(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
  TABULON_TRY_ASSIGN(auto bound, py::bind_call(kToPython, args, nargs, kwnames));
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize((bound)[0], &data, &size) < 0) return py::raised();
  const std::string trace = "0af7651916cd43dd8448eb211c80319c";
  auto envelope = vorn::parse_record_body(std::string_view(data, static_cast<std::size_t>(size)),
                                          vorn::RecordFormat::Json, 200, trace);
  if (!envelope) return py::internal_failure("the record body was refused");
  const std::string& entity = envelope->meta.entity_type_identifier;
  if (!vorn::check_record_projections(envelope->records, entity, 200, trace) ||
      !vorn::check_profile_link(vorn::expected_profile_link(entity, ""), entity, "", 200, trace)) {
    return py::internal_failure("the record was refused");
  }
  return vorn_py::record_result_to_python(
      {std::move(*envelope), trace, std::string("\"vorn-1\""), std::nullopt, std::nullopt});
}

constexpr const char* kPageParameters[] = {"body", "link"};
constexpr const char* kPageOptions[] = {"json_ld", "outline", "record"};
constexpr py::Signature kReadRecordPage{nullptr, "read_record_page", kPageParameters, 2,
                                        kPageOptions};

// The body read as the methods read it: straight into Python objects and the checks on the
// outline taken from them (outline=True), or whole without the interpreter lock, then the
// conversion of the envelope.
template <class IntoPython, class ReadWhole, class Value>
Outcome read_record_answer(vorn::CheckedResponse response, vorn::RecordFormat format,
                           bool outline, ReadWhole read_whole, Value value) {
  if (outline) {
    IntoPython reader;
    auto read = reader(std::move(response), format, "");
    if (!read) return std::unexpected(vorn_py::classify_client_error(read.error()));
    return value(*read, std::move(reader.value));
  }
  std::optional<decltype(read_whole(std::move(response), format, ""))> read;
  {
    py::ReleasedInterpreterLock released;
    read = read_whole(std::move(response), format, "");
  }
  if (!*read) return std::unexpected(vorn_py::classify_client_error(read->error()));
  return value(**read, py::Ref());
}

// read_record_page(body, link, *, json_ld=False, outline=True, record=False): the page value
// the list methods give for an accepted answer with this body and Link value (base path "/"):
// the body straight into Python objects and the checks on the outline taken from them, as the
// list methods read (with outline=False: the whole body through the envelope reader without
// the interpreter lock, then the conversion of the envelope). With record=True the body is
// read as one record, as get_record reads it, and the record's value is given. A refused
// answer raises the client's error, as the methods do.
Outcome read_record_page(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  TABULON_TRY_ASSIGN(auto bound, py::bind_call(kReadRecordPage, args, nargs, kwnames));
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(bound[0], &data, &size) < 0) return py::raised();
  TABULON_TRY_ASSIGN(auto link, py::extract_text(bound[1], "link"));
  const auto option = [&](std::size_t slot, bool absent) {
    return bound[slot] == nullptr ? absent : PyObject_IsTrue(bound[slot]) == 1;
  };
  const auto format = option(2, false) ? vorn::RecordFormat::JsonLd : vorn::RecordFormat::Json;
  const bool outline = option(3, true);
  vorn::CheckedResponse response;
  response.status = 200;
  response.trace_id = "0af7651916cd43dd8448eb211c80319c";
  response.link = std::move(link);
  response.body = SecretBytes(std::string_view(data, static_cast<std::size_t>(size)));
  if (option(4, false)) {
    return read_record_answer<vorn_py::RecordIntoPython>(
        std::move(response), format, outline, vorn::read_record_response,
        vorn_py::record_value_to_python);
  }
  return read_record_answer<vorn_py::PageIntoPython>(
      std::move(response), format, outline, vorn::read_record_list_response,
      [](vorn::RecordResult& page, py::Ref read) {
        return vorn_py::page_value_to_python(page, std::move(read));
      });
}

// The batch binding of the fake engine's person entity (the probe has engine classes of its
// own, so the module's binding objects are not taken).
const vorn::VornBatchBinding& person_batch_binding() {
  static const vorn::VornBatchBinding binding = [] {
    vorn::VornBatchBinding made;
    made.allow_create = made.allow_patch = true;
    made.maximum_items = 100;
    made.maximum_body_bytes = 1 << 20;
    made.readable_fields = {"birthDate", "email", "name", "photo", "status", "team"};
    made.create_writable_fields = {"birthDate", "email", "name", "status", "team"};
    made.create_required_fields = {"name", "status"};
    made.patch_writable_fields = {"email", "name", "status"};
    made.patch_removable_fields = {"email"};
    return made;
  }();
  return binding;
}

constexpr const char* kBatchBodyParameters[] = {"items", "change_context", "direct"};
constexpr py::Signature kBatchBody{nullptr, "batch_body", kBatchBodyParameters, 3, {}};

// batch_body(items, change_context, direct): the body batch_records would send for these
// arguments under the person batch binding, written by the direct road (None when it declines
// them) or read by the plain one. A refusal raises the method's client error.
Outcome batch_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = py::bind_call(kBatchBody, args, nargs, kwnames);
  if (!bound) return std::unexpected(bound.error());
  const vorn::VornBatchBinding& binding = person_batch_binding();
  PyObject* items = (*bound)[0];
  PyObject* context = (*bound)[1];
  std::expected<vorn::BatchRequest, vorn_py::ReadFailure> request;
  if (PyObject_IsTrue((*bound)[2]) == 1) {
    auto written = vorn_py::write_batch_request(binding, items, context);
    if (!written) return Ref::borrow(Py_None);
    request = std::move(*written);
  } else {
    request = vorn_py::read_batch_request(binding,
                                          *vorn_py::TakenJsonArgument::extract(items, "items"),
                                          *vorn_py::TakenJsonArgument::extract(context, ""));
  }
  if (!request) return std::unexpected(vorn_py::ReadReceiver::failure(request.error()));
  const std::string_view body = request->body.view();
  return py::checked(PyBytes_FromStringAndSize(body.data(), static_cast<Py_ssize_t>(body.size())));
}

constexpr const char* kCreateBodyParameters[] = {"data", "direct"};
constexpr py::Signature kCreateBody{nullptr, "create_body", kCreateBodyParameters, 2, {}};

// create_body(data, direct): the body create_record would send for this data, written by the
// direct writer (None when it declines the data) or built from its conversion. A refusal
// raises the method's client error.
Outcome create_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = py::bind_call(kCreateBody, args, nargs, kwnames);
  if (!bound) return std::unexpected(bound.error());
  std::optional<SecretBytes> body;
  if (PyObject_IsTrue((*bound)[1]) == 1) {
    auto written = vorn_py::write_create_body((*bound)[0]);
    if (!written) return Ref::borrow(Py_None);
    body = std::move(written->body);
  } else {
    const SecretBytes key("k");
    auto read = vorn_py::write_rows::read_create_arguments(
        *vorn_py::AnyJsonArgument::extract((*bound)[0], "data"), key, "json");
    if (!read) return std::unexpected(vorn_py::ReadReceiver::failure(read.error()));
    body = std::move(read->request.body);
  }
  return py::checked(
      PyBytes_FromStringAndSize(body->data(), static_cast<Py_ssize_t>(body->size())));
}

constexpr const char* kBatchAnswerParameters[] = {"body", "operations", "direct"};
constexpr py::Signature kBatchAnswer{nullptr, "batch_answer", kBatchAnswerParameters, 3, {}};

// batch_answer(body, operations, direct): the dictionary batch_records gives for an accepted
// batch answer with this body to a request of these item operations ("create" or "patch")
// under the person batch binding, read straight into Python objects (None when that road
// declines it) or through the answer tree. A refused answer raises the method's client error.
Outcome batch_answer(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = py::bind_call(kBatchAnswer, args, nargs, kwnames);
  if (!bound) return std::unexpected(bound.error());
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize((*bound)[0], &data, &size) < 0) return py::raised();
  auto names = py::extract_text_sequence((*bound)[1], "operations");
  if (!names) return std::unexpected(names.error());
  vorn::BatchRequest request{{}, {}, person_batch_binding()};
  for (const std::string& name : names->value_or(std::vector<std::string>{})) {
    const auto operation = vorn::read_batch_operation_name(name);
    if (!operation) return py::internal_failure("an operation is neither create nor patch");
    request.operations.push_back(*operation);
  }
  const std::string trace = "0af7651916cd43dd8448eb211c80319c";
  const std::string_view body(data, static_cast<std::size_t>(size));
  if (PyObject_IsTrue((*bound)[2]) == 1) {
    const Ref value = vorn_py::read_batch_value(body, request);
    if (!value) return Ref::borrow(Py_None);
    return vorn_py::complete_result(value, trace);
  }
  vorn::CheckedResponse response;
  response.status = 200;
  response.trace_id = trace;
  response.body = SecretBytes(body);
  auto answer = vorn::read_batch_response(std::move(response), request);
  if (!answer) return std::unexpected(vorn_py::classify_client_error(answer.error()));
  return vorn_py::batch_answer_to_python(std::move(*answer));
}

// check_record(value, format): the record-argument check; gives the record identifier.
Outcome check_record(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  TABULON_TRY_ASSIGN(auto bound, py::bind_call(kCheckRecord, args, nargs, kwnames));
  TABULON_TRY_ASSIGN(auto format, py::extract_text(bound[1], "format"));
  TABULON_TRY_ASSIGN(auto envelope,
                     vorn_py::check_record_argument(
                         bound[0], format == "json-ld" ? vorn::RecordFormat::JsonLd
                                                       : vorn::RecordFormat::Json));
  const std::string& id = envelope.records.front().record_identifier;
  return py::checked(PyUnicode_FromStringAndSize(id.data(), static_cast<Py_ssize_t>(id.size())));
}

Outcome report_call_depth(PyObject*) {
  return py::checked(PyBool_FromLong(py::inside_module_call() ? 1 : 0));
}

PyMethodDef functions[] = {
    py::fastcall_method<&convert>("convert", "convert(value)\n--\n\n"),
    py::fastcall_method<&to_python>("to_python", "to_python(value)\n--\n\n"),
    py::fastcall_method<&nested_to_python>("nested_to_python", nullptr),
    py::fastcall_method<&read_strict_json>("read_strict_json", "read_strict_json(data)\n--\n\n"),
    py::fastcall_method<&text_capacities>("text_capacities", nullptr),
    py::fastcall_method<&bind<kGetRecord>>("bind_get_record", nullptr),
    py::fastcall_method<&bind<kOpenapi>>("bind_openapi", nullptr),
    py::fastcall_method<&bind<kChunk>>("bind_chunk", nullptr),
    py::fastcall_method<&bind<kLookup>>("bind_lookup", nullptr),
    py::fastcall_method<&bind<kNothing>>("bind_nothing", nullptr),
    py::fastcall_method<&extract_select>("extract_select", nullptr),
    py::fastcall_method<&extract_bbox>("extract_bbox", nullptr),
    py::fastcall_method<&extract_bytes>("extract_bytes", nullptr),
    py::fastcall_method<&extract_binding>("extract_binding", nullptr),
    py::fastcall_method<&new_prepared_create>("new_prepared_create", nullptr),
    py::fastcall_method<&make_client_error>("make_client_error", nullptr),
    py::noargs_method<&raise_full_client_error>("raise_full_client_error", nullptr),
    py::noargs_method<&fail_internally>("fail_internally", nullptr),
    py::noargs_method<&fail_internally_silently>("fail_internally_silently", nullptr),
    py::noargs_method<&throw_bad_alloc>("throw_bad_alloc", nullptr),
    py::noargs_method<&throw_logic_error>("throw_logic_error", nullptr),
    py::noargs_method<&fail_without_error>("fail_without_error", nullptr),
    py::fastcall_method<&fail_internally_over>("fail_internally_over", nullptr),
    py::noargs_method<&report_call_depth>("inside_module_call", nullptr),
    py::fastcall_method<&record_body_to_python>("record_body_to_python", nullptr),
    py::fastcall_method<&check_record>("check_record", nullptr),
    py::fastcall_method<&read_record_page>("read_record_page", nullptr),
    py::fastcall_method<&batch_body>("batch_body", nullptr),
    py::fastcall_method<&batch_answer>("batch_answer", nullptr),
    py::fastcall_method<&create_body>("create_body", nullptr),
    py::method_def<kTableEcho>(),
    py::end_of_methods(),
};

int probe_exec(PyObject* module) noexcept {
  py::configure_binding_layer("_tabulon_pytest_probe");
  PyObject* cell = probe_cell_type();
  if (cell == nullptr) return -1;
  return PyModule_AddObjectRef(module, "ProbeCell", cell);
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&probe_exec)},
    {0, nullptr},
};

PyModuleDef probe_def = {
    PyModuleDef_HEAD_INIT, "_tabulon_pytest_probe", "Test-only access to the binding layer.", 0,
    functions, slots, nullptr, nullptr, nullptr,
};

}  // namespace

}  // namespace tabulon::probe

PyMODINIT_FUNC PyInit__tabulon_pytest_probe() {
  return PyModuleDef_Init(&tabulon::probe::probe_def);
}
