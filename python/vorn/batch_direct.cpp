#include "python/vorn/batch_direct.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/uuid.h"
#include "python/common/extract.h"
#include "python/common/json_convert.h"
#include "python/vorn/convert.h"
#include "python/vorn/mutation_text.h"
#include "vorn/response_checks.h"
#include "vorn/strict_json.h"

namespace tabulon::vorn_py {

namespace {

constexpr std::string_view kSnapshotPrefix = "vorn1_";
// {"data": and } around a create item's data object in its checked body.
constexpr std::size_t kCreateBodyFrame = 9;

// The UTF-8 of an exact str (no Python error is left), else nothing.
std::optional<std::string_view> exact_text(PyObject* object) {
  if (!PyUnicode_CheckExact(object)) return std::nullopt;
  return py::str_utf8(object);
}

// One item read as a create item: its data mapping, or null.
PyObject* create_item_data(MutationTextWriter& writer, PyObject* item) {
  if (!PyDict_Check(item) || PyDict_GET_SIZE(item) != 2 || !writer.count_value()) return nullptr;
  PyObject* data = nullptr;
  bool create = false;
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(item, &position, &key, &value)) {
    const auto name = PyUnicode_CheckExact(key) ? writer.text(key) : std::nullopt;
    if (name == "operation") {
      create = writer.count_value() && writer.text(value) == "create";
    } else if (name == "data") {
      data = value;
    } else {
      return nullptr;
    }
  }
  return create ? data : nullptr;
}

// Whether the member names of a result's data lie in the readable set, each distinct key str
// looked up once (the strict read makes one str of each name it meets again).
class ReadableNames {
 public:
  explicit ReadableNames(const std::vector<std::string>& readable) : readable_(readable) {}

  bool all_readable(PyObject* data) {
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(data, &position, &key, &value)) {
      if (!readable(key)) return false;
    }
    return true;
  }

 private:
  bool readable(PyObject* key) {
    for (const auto& [known, result] : seen_)
      if (known == key) return result;
    const auto name = exact_text(key);
    const bool result = name && std::binary_search(readable_.begin(), readable_.end(), *name,
                                                   [](std::string_view a, std::string_view b) {
                                                     return a < b;
                                                   });
    if (seen_.size() < kSeen) seen_.emplace_back(key, result);
    return result;
  }

  static constexpr std::size_t kSeen = 64;
  const std::vector<std::string>& readable_;
  std::vector<std::pair<PyObject*, bool>> seen_;
};

// One element of "results" against the operation of the item at its position: exactly
// "data", "etag", "id", "operation", "revision" (the read keeps them in this order).
bool result_item_fits(PyObject* element, vorn::BatchOperation expected, ReadableNames& names) {
  static constexpr std::array<std::string_view, 5> kMembers{"data", "etag", "id", "operation",
                                                            "revision"};
  if (!PyDict_CheckExact(element) ||
      static_cast<std::size_t>(PyDict_GET_SIZE(element)) != kMembers.size())
    return false;
  std::array<PyObject*, kMembers.size()> members{};
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  for (std::size_t i = 0; i < kMembers.size(); ++i) {
    if (!PyDict_Next(element, &position, &key, &members[i]) || exact_text(key) != kMembers[i])
      return false;
  }
  const auto [data, etag, id, operation, revision] = members;
  const auto operation_text = exact_text(operation);
  if (!operation_text || vorn::read_batch_operation_name(*operation_text) != expected)
    return false;
  const auto id_text = exact_text(id);
  if (!id_text || !parse_canonical_uuid(*id_text)) return false;
  // 1 to 2^63 - 1: an int the reader made of an integer literal (a float is no revision).
  if (!PyLong_CheckExact(revision)) return false;
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(revision, &overflow);
  if (overflow != 0 || number < 1) return false;
  const auto tag = exact_text(etag);
  if (!tag || !vorn::is_strong_engine_tag(*tag)) return false;
  return PyDict_CheckExact(data) && names.all_readable(data);
}

// Every rule of read_batch_result on the answer read into Python objects.
bool answer_fits(PyObject* answer, const vorn::BatchRequest& request) {
  if (!PyDict_CheckExact(answer) || PyDict_GET_SIZE(answer) != 2) return false;
  // Members in byte order: results, snapshot.
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* results = nullptr;
  PyObject* snapshot = nullptr;
  if (!PyDict_Next(answer, &position, &key, &results) || exact_text(key) != "results" ||
      !PyDict_Next(answer, &position, &key, &snapshot) || exact_text(key) != "snapshot")
    return false;
  const auto snapshot_text = exact_text(snapshot);
  if (!snapshot_text || !snapshot_text->starts_with(kSnapshotPrefix) ||
      !parse_canonical_uuid(snapshot_text->substr(kSnapshotPrefix.size())))
    return false;
  if (!PyList_CheckExact(results) ||
      static_cast<std::size_t>(PyList_GET_SIZE(results)) != request.operations.size())
    return false;
  ReadableNames names(request.binding.readable_fields);
  for (std::size_t i = 0; i < request.operations.size(); ++i) {
    if (!result_item_fits(PyList_GET_ITEM(results, static_cast<Py_ssize_t>(i)),
                          request.operations[i], names))
      return false;
  }
  return true;
}

}  // namespace

std::optional<vorn::BatchRequest> write_create_items(const vorn::VornBatchBinding& binding,
                                                     PyObject* items) {
  if (!PyList_Check(items) && !PyTuple_Check(items)) return std::nullopt;
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(items);
  if (count == 0 || static_cast<std::size_t>(count) > binding.maximum_items)
    return std::nullopt;
  PyObject* const* item = PySequence_Fast_ITEMS(items);

  vorn::BatchRequest request{{}, {}, binding};
  SecretBytes& out = request.body;
  request.operations.reserve(static_cast<std::size_t>(count));
  MutationTextWriter writer(out, kArgumentLimits);
  if (!writer.count_value()) return std::nullopt;  // the sequence itself
  out.append(R"({"items":[)");
  std::vector<std::string_view> fields;
  for (Py_ssize_t i = 0; i < count; ++i) {
    // Items lie at depth 2 of the argument, their data at depth 3.
    PyObject* data = create_item_data(writer, item[i]);
    if (data == nullptr) return std::nullopt;
    if (i != 0) out.push_back(',');
    out.append(R"({"operation":"create","data":)");
    const std::size_t start = out.size();
    fields.clear();
    if (!writer.data_object(data, 3, fields)) return std::nullopt;
    const std::string_view written = out.view().substr(start);
    if (written.size() + kCreateBodyFrame > vorn::kMaxMutationBodyBytes ||
        !vorn::check_batch_create_fields(binding, fields) ||
        !vorn::create_data_reads_back(written))
      return std::nullopt;
    out.push_back('}');
    request.operations.push_back(vorn::BatchOperation::Create);
    if (out.size() > binding.maximum_body_bytes) return std::nullopt;
    // Room for as many items again as the first took, and a little: most bodies are then
    // written without moving.
    if (i == 0) out.reserve(std::min<std::uint64_t>(binding.maximum_body_bytes + 1,
                                                    out.size() * (count + count / 8 + 1)));
  }
  return request;
}

py::Ref read_batch_value(std::string_view body, const vorn::BatchRequest& request) {
  py::Ref answer = py::json_text_to_python(body, vorn::strict_json_rules());
  if (!answer || !answer_fits(answer.get(), request)) return {};
  return answer;
}

}  // namespace tabulon::vorn_py
