/*
 * Gives Python a view of immediate actions. It wraps a target-condition answer's conditions and
 * trace identifier in a VornActionTargetConditions object whose `document` property rebuilds a
 * preconditions dict on each read. It turns an action invocation into a complete JSON result. It
 * also copies a binding or a conditions object out of its Python instance for the operation. The
 * state that new_action_target_conditions_object stores is what TargetConditionsArgument later
 * copies back out, so invoke_action receives exactly the conditions the earlier call handed to
 * Python.
 */
#include "python/vorn/action_methods.h"

#include <utility>

#include "platform/try.h"
#include "platform/uuid.h"
#include "python/common/entry.h"
#include "python/common/extract.h"
#include "python/common/instance.h"
#include "python/vorn/arguments.h"
#include "python/vorn/classes.h"
#include "python/vorn/convert.h"
#include "python/vorn/results.h"

namespace tabulon::vorn_py {

namespace {

// Borrows the native state held inside a VornActionTargetConditions instance; the reference is
// valid only while self is alive.
const TargetConditionsState& state_of(PyObject* self) {
  return py::native_value<TargetConditionsState>(self);
}

// A new dict is built on every read, so changing one returned dict never affects the next read.
// For example, a precondition key "a" with tag "t" gives {"preconditions": {"a": {"ifMatch":
// "t"}}}, and no preconditions give {"preconditions": {}}.
py::Outcome conditions_document(PyObject* self) {
  JsonObject preconditions;
  for (const auto& [key, tag] : state_of(self).conditions.preconditions)
    preconditions.push_back(JsonMember{
        key, JsonValue::object_from_sorted({JsonMember{"ifMatch", JsonValue::string(tag)}})});
  JsonObject document;
  document.push_back(
      JsonMember{"preconditions", JsonValue::object_from_sorted(std::move(preconditions))});
  return json_to_python(JsonValue::object_from_sorted(std::move(document)));
}

py::Outcome conditions_trace_id(PyObject* self) { return py::text_result(state_of(self).trace_id); }

// The property rows end with the terminating row that Python's type machinery scans for.
PyGetSetDef properties[] = {
    py::property<&conditions_document>(
        "document", "The preconditions document {\"preconditions\": {key: {\"ifMatch\": tag}}}."),
    py::property<&conditions_trace_id>("trace_id",
                                       "The trace identifier of the target-condition answer."),
    py::end_of_properties(),
};

// Identifiers reach the JSON as their formatted text.
JsonValue uuid_text(const Uuid& uuid) { return JsonValue::string(format_uuid(uuid)); }

}  // namespace

PyGetSetDef* action_target_conditions_properties() noexcept { return properties; }

// When the class's type object is unavailable, the Python error already raised is reported;
// otherwise the answer's conditions and trace identifier are moved into the new instance.
py::Outcome new_action_target_conditions_object(vorn::TargetConditionsAnswer answer) {
  PyTypeObject* type = action_target_conditions_type_object();
  if (type == nullptr) return py::raised();
  return py::new_instance(type, TargetConditionsState{std::move(answer.conditions),
                                                      std::move(answer.trace_id)});
}

// Each result item becomes one member, keyed by its effect, holding entity, recordId and revision.
// The three top-level members and the trace identifier then form the complete result.
py::Outcome action_result_to_python(const vorn::ActionInvocation& invocation) {
  const vorn::ActionResult& result = invocation.result;
  JsonObject results;
  results.reserve(result.results.size());
  for (const vorn::ActionResultItem& item : result.results) {
    results.push_back(JsonMember{
        item.effect, JsonValue::object_from_sorted({{"entity", JsonValue::string(item.entity)},
                                                    {"recordId", uuid_text(item.record_id)},
                                                    {"revision", JsonValue::integer(item.revision)}})});
  }
  // An action answer carries neither entity tag nor Location.
  return complete_json_result(
      JsonValue::object_from_sorted(
          {{"action", JsonValue::string(result.action)},
           {"applicationId", uuid_text(result.application_id)},
           {"results", JsonValue::object_from_sorted(std::move(results))}}),
      invocation.trace_id);
}

// The binding is copied out while the lock is held, so the exchange can later run without the
// lock. An object of another class fails inside extract_instance with this parameter named.
py::Expected<ImmediateActionBindingArgument::Value> ImmediateActionBindingArgument::extract(
    PyObject* slot, const char* parameter) {
  PyTypeObject* type = immediate_action_binding_type_object();
  if (type == nullptr) return py::raised();
  TABULON_TRY_ASSIGN(auto instance, py::extract_instance(slot, type, parameter));
  return py::native_value<vorn::VornImmediateActionBinding>(instance.get());
}

py::Expected<TargetConditionsArgument::Value> TargetConditionsArgument::extract(
    PyObject* slot, const char* parameter) {
  // An omitted argument and None both give an empty optional, which read_action_arguments passes
  // on as a null conditions pointer.
  if (slot == nullptr || slot == Py_None) return Value();
  PyTypeObject* type = action_target_conditions_type_object();
  if (type == nullptr) return py::raised();
  TABULON_TRY_ASSIGN(auto instance, py::extract_instance(slot, type, parameter));
  return Value(state_of(instance.get()).conditions);
}

}  // namespace tabulon::vorn_py
