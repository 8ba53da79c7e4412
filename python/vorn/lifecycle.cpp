/*
 * Provides the Python classes for lifecycle actions and retained request history, and the client
 * functions that derive and execute lifecycle actions. A VornLifecycleAction exposes its
 * operation, its href and a decision body that is rebuilt on each read, and with_reason returns a
 * new action. Request history is decoded from the first record of a checked envelope and exposed
 * as a page of retained proposals with their result references, which find_proposal and
 * find_application search. LifecycleReceiver::failure turns each kind of LifecycleFailure into a
 * Python exception. Executed actions are rebuilt as key-sorted JSON and returned in the five-key
 * result dictionary.
 */
#include "python/vorn/lifecycle.h"

#include <utility>

#include "platform/try.h"
#include "python/common/entry.h"
#include "python/common/extract.h"
#include "python/common/instance.h"
#include "python/common/method_table.h"
#include "python/vorn/classes.h"
#include "python/vorn/convert.h"
#include "python/vorn/exception.h"
#include "python/vorn/proposal_reference.h"
#include "python/vorn/results.h"
#include "vorn/mutation_values.h"
#include "vorn/record_format.h"

namespace tabulon::vorn_py {

namespace {

using py::Ref;
using vorn::RequestResultReference;
using vorn::RetainedRequestHistoryPage;
using vorn::RetainedRequestProposal;
using vorn::VornLifecycleAction;

// Client error kind used for argument refusals from actions, pages and the lifecycle functions.
constexpr const char* kInvalidRequest = "invalid-request";
constexpr std::string_view kHistoryInvalid = "record request history does not conform";
constexpr std::string_view kApplicationIdentifierNotUuid = "application_identifier must be a UUID";

// Wraps the message as the ArgumentRefusal alternative of LifecycleFailure.
std::unexpected<LifecycleFailure> refuse(std::string_view message) {
  return std::unexpected(LifecycleFailure(ArgumentRefusal{message}));
}

// A failed type lookup raises. Otherwise the value is moved into a new instance of that class.
template <class T>
py::Outcome new_object(vorn_py::VornClass which, T value) {
  PyTypeObject* type = type_object(which);
  if (type == nullptr) return py::raised();
  return py::new_instance(type, std::move(value));
}

// Each element is copied into a new object, and PyList_SET_ITEM takes ownership of the released
// reference. If any object fails, that failure is returned, and dropping the list releases the
// items placed so far. An empty vector yields an empty list.
template <class T, vorn_py::VornClass Which>
py::Outcome list_of(const std::vector<T>& values) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
  if (!list) return py::raised();
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto object = new_object(Which, values[i]);
    if (!object) return object;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), object->release());
  }
  return list;
}

JsonValue text(std::string_view value) { return JsonValue::string(std::string(value)); }

// An absent value gives a default-constructed JsonValue, so the key stays present in the object.
template <class T, class Make>
JsonValue or_null(const std::optional<T>& value, Make&& make) {
  return value ? make(*value) : JsonValue();
}

// If object_from_unsorted refuses the members, the process aborts. Every caller in this file
// passes a fixed set of distinct literal keys.
JsonValue sorted(JsonObject members) {
  JsonValue out;
  if (!JsonValue::object_from_unsorted(std::move(members), out)) std::abort();
  return out;
}

// A review that is not required is written as {"review": {"type": "none"}}. A required review also
// carries authority and policy_id.
JsonValue proposal_value(const vorn::ProposalReview& review) {
  JsonObject inner{{"type", text(review.required ? "required" : "none")}};
  if (review.required) {
    inner.push_back({"authority", text(review.authority)});
    inner.push_back({"policy_id", text(review.policy_id)});
  }
  return sorted({{"review", sorted(std::move(inner))}});
}

// The request object always carries all five keys, with absent ones filled in by or_null.
// actor_reference, by contrast, is left out entirely when absent.
JsonValue execution_value(const vorn::LifecycleExecution& execution) {
  const vorn::LifecycleExecutionRequest& r = execution.request;
  const auto application = [](const vorn::ExecutedApplication& a) {
    return sorted({{"id", text(a.application_id)},
                   {"proposal_version", JsonValue::uint(a.proposal_version)},
                   {"effect_digest", text(a.effect_digest)},
                   {"applied_at", text(a.applied_at)}});
  };
  JsonValue request = sorted({
      {"vorn_state", text(vorn::lifecycle_state_text(r.vorn_state))},
      {"proposal_version", or_null(r.proposal_version, [](std::uint32_t v) { return JsonValue::uint(v); })},
      {"effect_digest", or_null(r.effect_digest, text)},
      {"proposal", or_null(r.proposal, proposal_value)},
      {"application", or_null(r.application, application)},
  });
  JsonObject members{{"id", text(execution.id)},
                     {"revision", JsonValue::uint(execution.revision)},
                     {"snapshot", text(execution.snapshot)},
                     {"request", std::move(request)}};
  if (execution.actor_reference) members.push_back({"actor_reference", text(*execution.actor_reference)});
  return sorted(std::move(members));
}

// ---- VornLifecycleAction

const VornLifecycleAction& action_of(PyObject* self) {
  return py::native_value<VornLifecycleAction>(self);
}

py::Outcome action_operation(PyObject* self) {
  return py::text_result(std::string(vorn::lifecycle_operation_text(action_of(self).operation)));
}

py::Outcome action_href(PyObject* self) { return py::text_result(action_of(self).href); }

// The body is rebuilt on every read. An action without a decision body gives an internal failure
// rather than None.
py::Outcome action_body(PyObject* self) {
  auto body = vorn::build_decision_body(action_of(self));
  if (!body) return py::internal_failure("a lifecycle action without a decision body");
  return json_to_python(*body);
}

// borrow() hands out a plain pointer, with no borrow counter. Refusals become invalid-request
// client errors.
struct ActionReceiver {
  static constexpr const char* class_name = "VornLifecycleAction";
  static py::Expected<const VornLifecycleAction*> borrow(PyObject* self) { return &action_of(self); }
  static const VornLifecycleAction& target(const VornLifecycleAction* action) noexcept {
    return *action;
  }
  static py::Failure failure(const ArgumentRefusal& refusal) {
    return make_client_error(kInvalidRequest, refusal.message);
  }
};

// Returns a changed copy and leaves the original action untouched. Any refusal from
// vorn::with_reason is reported as kApplicationReasonInvalid.
std::expected<VornLifecycleAction, ArgumentRefusal> with_reason(const VornLifecycleAction& action,
                                                                const std::string& reason) {
  auto copy = vorn::with_reason(action, reason);
  if (!copy) return std::unexpected(ArgumentRefusal{vorn::kApplicationReasonInvalid});
  return std::move(*copy);
}

py::Outcome new_action(VornLifecycleAction action) {
  return new_object(VornClass::lifecycle_action, std::move(action));
}

// Runs with the interpreter lock held and answers with a new VornLifecycleAction.
constexpr auto kWithReason =
    py::method<ActionReceiver>("with_reason", &with_reason, &new_action,
                               py::positional<py::TextArgument>("reason"))
        .holding_interpreter_lock();

PyGetSetDef action_properties[] = {
    py::property<&action_operation>("operation", nullptr),
    py::property<&action_href>("href", nullptr),
    py::property<&action_body>("body", nullptr),
    py::end_of_properties(),
};

PyMethodDef action_methods[] = {
    py::method_def<kWithReason>(),
    py::end_of_methods(),
};

// ---- request history classes

py::Outcome bool_result(bool value) { return Ref::steal(PyBool_FromLong(value ? 1 : 0)); }
// Returns None as a new reference.
py::Outcome none() { return Ref::borrow(Py_None); }

const RetainedRequestProposal& proposal_of(PyObject* self) {
  return py::native_value<RetainedRequestProposal>(self);
}

py::Outcome proposal_request_identifier(PyObject* self) {
  return py::text_result(vorn::uuid_text(proposal_of(self).request_id));
}
py::Outcome proposal_version(PyObject* self) {
  return py::unsigned_result(proposal_of(self).proposal_version);
}
py::Outcome proposal_state(PyObject* self) {
  return py::text_result(std::string(vorn::lifecycle_state_text(proposal_of(self).vorn_state)));
}
py::Outcome proposal_current(PyObject* self) { return bool_result(proposal_of(self).current); }
py::Outcome proposal_detail_erased(PyObject* self) {
  return bool_result(proposal_of(self).detail_erased);
}
// None when the proposal has no application id.
py::Outcome proposal_application(PyObject* self) {
  const auto& id = proposal_of(self).application_id;
  return id ? py::text_result(vorn::uuid_text(*id)) : none();
}
py::Outcome proposal_link_count(PyObject* self) {
  return py::unsigned_result(proposal_of(self).result_link_count);
}
// Builds a new list on every read, with each reference copied into a new
// VornRequestResultReference object.
py::Outcome proposal_references(PyObject* self) {
  return list_of<RequestResultReference, VornClass::request_result_reference>(
      proposal_of(self).result_links);
}

// Every property is read-only.
PyGetSetDef proposal_properties[] = {
    py::property<&py::text_field_getter<RetainedRequestProposal,
                                        &RetainedRequestProposal::request_entity_id>>(
        "request_entity_identifier", nullptr),
    py::property<&proposal_request_identifier>("request_identifier", nullptr),
    py::property<&proposal_version>("proposal_version", nullptr),
    py::property<&proposal_state>("vorn_state", nullptr),
    py::property<&proposal_current>("current", nullptr),
    py::property<&proposal_detail_erased>("detail_erased", nullptr),
    py::property<&proposal_application>("application_identifier", nullptr),
    py::property<&proposal_link_count>("result_link_count", nullptr),
    py::property<&proposal_references>("result_references", nullptr),
    py::end_of_properties(),
};

// The target record id is returned as UUID text.
py::Outcome reference_record(PyObject* self) {
  return py::text_result(
      vorn::uuid_text(py::native_value<RequestResultReference>(self).target_record_id));
}

PyGetSetDef reference_properties[] = {
    py::property<&py::text_field_getter<RequestResultReference,
                                        &RequestResultReference::target_entity_id>>(
        "target_entity_identifier", nullptr),
    py::property<&reference_record>("target_record_identifier", nullptr),
    py::property<&py::unsigned_field_getter<RequestResultReference,
                                            &RequestResultReference::target_revision>>(
        "target_revision", nullptr),
    py::end_of_properties(),
};

const RetainedRequestHistoryPage& page_of(PyObject* self) {
  return py::native_value<RetainedRequestHistoryPage>(self);
}

py::Outcome page_proposals(PyObject* self) {
  return list_of<RetainedRequestProposal, VornClass::retained_request_proposal>(
      page_of(self).proposals);
}
// None when there is no next page.
py::Outcome page_next(PyObject* self) {
  const auto& next = page_of(self).next_after_proposal_version;
  return next ? py::unsigned_result(*next) : none();
}

// Same as ActionReceiver, except that failures arrive as bare messages from the find functions.
struct PageReceiver {
  static constexpr const char* class_name = "VornRetainedRequestHistoryPage";
  static py::Expected<const RetainedRequestHistoryPage*> borrow(PyObject* self) {
    return &page_of(self);
  }
  static const RetainedRequestHistoryPage& target(const RetainedRequestHistoryPage* page) noexcept {
    return *page;
  }
  static py::Failure failure(std::string_view message) {
    return make_client_error(kInvalidRequest, message);
  }
};

using FoundProposal = std::expected<std::optional<RetainedRequestProposal>, std::string_view>;

// check_proposal_reference gives one of three results: an error message, which becomes an
// invalid-request error; an empty optional when no proposal matches; or a copy of the matching
// proposal.
FoundProposal find_proposal(const RetainedRequestHistoryPage& page, const std::string& entity,
                            const std::string& request_identifier, const std::uint64_t& version) {
  return check_proposal_reference<RetainedRequestProposal>(page.proposals, entity,
                                                           request_identifier, version);
}

// The application id is parsed first, so malformed text is refused before any search. A proposal
// that matches but is bound to a different application id gives an empty result rather than an
// error.
FoundProposal find_application(const RetainedRequestHistoryPage& page, const std::string& entity,
                               const std::string& request_identifier, const std::uint64_t& version,
                               const std::string& application_identifier) {
  const auto application = parse_uuid_text(application_identifier);
  if (!application) return std::unexpected(kApplicationIdentifierNotUuid);
  auto found = find_proposal(page, entity, request_identifier, version);
  if (!found || !*found) return found;
  if ((*found)->application_id != *application) return std::optional<RetainedRequestProposal>();
  return found;
}

// An empty result becomes None, and a found proposal becomes a new VornRetainedRequestProposal.
py::Outcome proposal_or_none(std::optional<RetainedRequestProposal> proposal) {
  if (!proposal) return none();
  return new_object(VornClass::retained_request_proposal, std::move(*proposal));
}

using py::TextArgument;
constexpr auto kFindProposal =
    py::method<PageReceiver>("find_proposal", &find_proposal, &proposal_or_none,
                             py::positional<TextArgument>("request_entity_identifier"),
                             py::positional<TextArgument>("request_identifier"),
                             py::positional<Uint64Argument>("proposal_version"))
        .holding_interpreter_lock();
constexpr auto kFindApplication =
    py::method<PageReceiver>("find_application", &find_application, &proposal_or_none,
                             py::positional<TextArgument>("request_entity_identifier"),
                             py::positional<TextArgument>("request_identifier"),
                             py::positional<Uint64Argument>("proposal_version"),
                             py::positional<TextArgument>("application_identifier"))
        .holding_interpreter_lock();

PyGetSetDef page_properties[] = {
    py::property<&page_proposals>("proposals", nullptr),
    py::property<&page_next>("next_after_proposal_version", nullptr),
    py::end_of_properties(),
};

PyMethodDef page_methods[] = {
    py::method_def<kFindProposal>(),
    py::method_def<kFindApplication>(),
    py::end_of_methods(),
};

}  // namespace

// The alternatives are tested in order. An already-raised failure passes through unchanged. An
// argument refusal becomes invalid-request. A binding error becomes a lifecycle-promotion error,
// with code "authority" for AuthorityMismatch and "binding" for any other binding error. Whatever
// is left is read as an EngineClientError and classified.
py::Failure LifecycleReceiver::failure(const LifecycleFailure& failure) {
  if (const auto* raised = std::get_if<py::Failure>(&failure)) return *raised;
  if (const auto* refusal = std::get_if<ArgumentRefusal>(&failure))
    return make_client_error(kInvalidRequest, refusal->message);
  if (const auto* binding = std::get_if<vorn::LifecycleBindingError>(&failure)) {
    ClientErrorRecord record;
    record.kind = "lifecycle-promotion";
    if (*binding == vorn::LifecycleBindingError::AuthorityMismatch) {
      record.code = "authority";
      record.message = "Base Tabulon Engine lifecycle authority does not conform";
    } else {
      record.code = "binding";
      record.message = "Base Tabulon Engine lifecycle action is not bound to its authority and record";
    }
    return raise_client_error(std::move(record));
  }
  return classify_client_error(std::get<vorn::EngineClientError>(failure));
}

// The format is parsed first, so an unknown format is refused with kFormatInvalid before the
// record is examined. A failed record check is moved into the failure as it stands.
std::expected<vorn::RecordEnvelope, LifecycleFailure> lifecycle_record_argument(
    const py::Ref& record, const std::string& format) {
  const auto parsed = vorn::parse_record_format(format);
  if (!parsed) return refuse(kFormatInvalid);
  auto envelope = check_record_argument(record.get(), *parsed);
  if (!envelope) return std::unexpected(LifecycleFailure(std::move(envelope.error())));
  return std::move(*envelope);
}

// Refuses any object that is not a VornLifecycleAction or a subclass of it, and returns a copy of
// its action.
py::Expected<VornLifecycleAction> LifecycleActionArgument::extract(PyObject* slot,
                                                                   const char* parameter) {
  PyTypeObject* type = lifecycle_action_type_object();
  if (type == nullptr) return py::raised();
  TABULON_TRY_ASSIGN(auto instance, py::extract_instance(slot, type, parameter));
  return action_of(instance.get());
}

// The record is checked before derivation. Derivation takes the engine's source, the authority
// object's native VornLifecycleAuthority and the checked envelope.
std::expected<std::vector<VornLifecycleAction>, LifecycleFailure> lifecycle_actions(
    const vorn::EngineClient& engine, const py::Ref& authority, const py::Ref& record,
    const std::string& format) {
  TABULON_TRY_ASSIGN(auto envelope, lifecycle_record_argument(record, format));
  auto actions = vorn::derive_lifecycle_actions(
      engine.source(), py::native_value<vorn::VornLifecycleAuthority>(authority.get()), envelope);
  if (!actions) return std::unexpected(LifecycleFailure(actions.error()));
  return std::move(*actions);
}

py::Outcome lifecycle_action_list_to_python(std::vector<VornLifecycleAction> actions) {
  return list_of<VornLifecycleAction, VornClass::lifecycle_action>(actions);
}

// The idempotency key is validated before any exchange. A key that make_idempotency_key rejects is
// refused with kIdempotencyKeyInvalid.
std::expected<vorn::LifecycleAnswer, LifecycleFailure> execute_lifecycle_action(
    const vorn::EngineClient& engine, const VornLifecycleAction& action,
    const SecretBytes& idempotency_key) {
  const auto key = vorn::make_idempotency_key(idempotency_key.view());
  if (!key) return refuse(vorn::kIdempotencyKeyInvalid);
  auto answer = vorn::lifecycle_action_request(engine, action, *key);
  if (!answer) return std::unexpected(LifecycleFailure(std::move(answer.error())));
  return std::move(*answer);
}

py::Outcome lifecycle_result_to_python(const vorn::LifecycleAnswer& answer) {
  // The value is converted first, so a conversion failure returns before any other part of the
  // result is built.
  auto value = json_to_python(execution_value(answer.execution));
  if (!value) return value;
  Ref kind = text_object("complete");
  Ref trace_id = text_object(answer.trace_id);
  Ref etag = Ref::borrow(Py_None);  // the answer carries neither: the frame refuses both
  Ref location = Ref::borrow(Py_None);
  return dict_of({{"kind", &kind},
                  {"value", &*value},
                  {"trace_id", &trace_id},
                  {"etag", &etag},
                  {"location", &location}});
}

// Only the envelope's first record is decoded. A section that fails to decode is refused. A
// missing section, or a section without history, gives None. If any proposal's request_entity_id
// differs from the envelope's entity type identifier, the whole history is refused.
std::expected<std::optional<RetainedRequestHistoryPage>, LifecycleFailure> request_history(
    const vorn::EngineClient&, const py::Ref& record, const std::string& format) {
  TABULON_TRY_ASSIGN(auto envelope, lifecycle_record_argument(record, format));
  auto section = vorn::decode_request_history(envelope.records.front());
  if (!section) return refuse(kHistoryInvalid);
  if (!*section || !(*section)->history) return std::nullopt;
  for (const RetainedRequestProposal& proposal : (*section)->history->proposals)
    if (proposal.request_entity_id != envelope.meta.entity_type_identifier)
      return refuse(kHistoryInvalid);
  return std::move((*section)->history);
}

// No history becomes None, and a history becomes a new VornRetainedRequestHistoryPage.
py::Outcome history_page_to_python(std::optional<RetainedRequestHistoryPage> page) {
  if (!page) return none();
  return new_object(VornClass::retained_request_history_page, std::move(*page));
}

// Accessors that hand the static property and method tables to the class definitions.
PyGetSetDef* lifecycle_action_properties() noexcept { return action_properties; }
PyMethodDef* lifecycle_action_methods() noexcept { return action_methods; }
PyGetSetDef* history_page_properties() noexcept { return page_properties; }
PyMethodDef* history_page_methods() noexcept { return page_methods; }
PyGetSetDef* retained_proposal_properties() noexcept { return proposal_properties; }
PyGetSetDef* result_reference_properties() noexcept { return reference_properties; }

}  // namespace tabulon::vorn_py
