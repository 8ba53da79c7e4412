/*
 * Implements batch_records for Python by two roads. The direct road writes a create-only batch
 * straight from the Python items, reads the change context, finishes the body, sends it without
 * the interpreter lock, and reads the answer straight into Python when it fits. Whenever
 * write_create_items declines, the plain road converts items and context to JSON under the lock.
 * Without the lock, it then reads each item into a BatchBuilder, builds the body, checks the
 * idempotency key and executes the exchange. Either road ends in a Python outcome carrying the
 * trace id.
 */
#include "python/vorn/batch_method.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>

#include "platform/try.h"
#include "python/common/entry.h"
#include "python/vorn/batch_direct.h"
#include "python/vorn/convert.h"
#include "python/vorn/results.h"

namespace tabulon::vorn_py {

namespace {

using vorn::BatchBuilder;
using vorn::BatchError;
using vorn::ChangeContext;

// Fixed refusal texts; none of them includes the refused value.
constexpr std::string_view kItemsNotSequence = "items must be a sequence";
constexpr std::string_view kItemNotMapping = "every batch item must be a mapping";
constexpr std::string_view kItemOperationNotString = "every batch item operation must be a string";
constexpr std::string_view kItemOperationUnsupported = "batch item operation is unsupported";
constexpr std::string_view kPatchItemMember = "patch batch item contains an unsupported field";
constexpr std::string_view kItemRecordIdentifier = "batch record_identifier must be a UUID";
constexpr std::string_view kItemEtagType = "batch etag must be a string";
constexpr std::string_view kItemEtagWeak =
    "batch etag must be a strong Base Tabulon Engine entity tag";
constexpr std::string_view kPatchItemOperations = "patch batch item requires operations";
constexpr std::string_view kCreateItemMember = "create batch item contains an unsupported field";
constexpr std::string_view kCreateItemData = "create batch item data must be a mapping";
constexpr std::string_view kContextNotMapping = "change_context must be a mapping";
constexpr std::string_view kContextMember = "change_context contains an unsupported field";
constexpr std::string_view kContextKindType = "change_context kind must be a string";
constexpr std::string_view kCorrectionWithoutCode = "a correction requires reason_code";
constexpr std::string_view kChangeWithCode = "an ordinary change must not have reason_code";
constexpr std::string_view kContextKindUnsupported = "change_context kind is unsupported";
constexpr std::string_view kReasonTextType = "change_context reason_text must be a string";
constexpr std::string_view kReferencesNotSequence =
    "change_context source_references must be a sequence";
constexpr std::string_view kReferenceType =
    "every change_context source reference must be a string";

// Maps a BatchError to its fixed message.
std::unexpected<ReadFailure> refused_for(BatchError error) {
  return refused(vorn::batch_error_message(error));
}

// Every member name of `object` is one of `allowed`.
bool members_within(const JsonValue& object, std::initializer_list<std::string_view> allowed) {
  // A linear search over a few names; an empty object passes.
  for (const JsonMember& member : object.as_object())
    if (std::find(allowed.begin(), allowed.end(), member.name) == allowed.end()) return false;
  return true;
}

// The builder is moved in and handed back, so the state built up by earlier items passes through
// each item in order.
std::expected<BatchBuilder, ReadFailure> read_patch_item(BatchBuilder builder, JsonValue& item) {
  if (!members_within(item, {"operation", "record_identifier", "etag", "operations"}))
    return refused(kPatchItemMember);
  const JsonValue* identifier = item.find("record_identifier");
  if (identifier == nullptr || !identifier->is_string()) return refused(kItemRecordIdentifier);
  const auto record_id = read_record_identifier(identifier->as_string());
  if (!record_id) return refused(kItemRecordIdentifier);
  const JsonValue* etag = item.find("etag");
  if (etag == nullptr || !etag->is_string()) return refused(kItemEtagType);
  // A missing or non-string etag and a weak etag get distinct messages.
  if (!check_entity_tag(etag->as_string())) return refused(kItemEtagWeak);
  const JsonValue* operations = item.find("operations");
  // Only an absent member is refused here; any other value, null included, is judged by
  // read_patch_operations.
  if (operations == nullptr) return refused(kPatchItemOperations);
  auto patch = read_patch_operations(*operations);
  if (!patch) return refused(patch.error());
  // The builder is consumed here; on failure the batch error is mapped to its message.
  auto pushed = vorn::check_batch_patch_item(std::move(builder), *record_id, etag->as_string(),
                                             std::move(*patch));
  if (!pushed) return refused_for(pushed.error());
  return std::move(*pushed);
}

std::expected<BatchBuilder, ReadFailure> read_create_item(BatchBuilder builder, JsonValue& item) {
  if (!members_within(item, {"operation", "data"})) return refused(kCreateItemMember);
  // Indexing [0] is in bounds, because read_item has already found "operation".
  JsonObject& members = item.as_object();
  // "data" sorts before "operation": when present it is the first member.
  if (members[0].name != "data" || !members[0].value.is_object()) return refused(kCreateItemData);
  // The data is moved out of the item; the item is not read again afterwards.
  auto body = vorn::build_create_body(std::move(members[0].value));
  if (!body) return refused(vorn::mutation_error_message(body.error()));
  auto pushed = vorn::check_batch_create_item(std::move(builder), std::move(*body));
  if (!pushed) return refused_for(pushed.error());
  return std::move(*pushed);
}

std::expected<BatchBuilder, ReadFailure> read_item(BatchBuilder builder, JsonValue& item) {
  if (!item.is_object()) return refused(kItemNotMapping);
  const JsonValue* operation = item.find("operation");
  if (operation == nullptr || !operation->is_string()) return refused(kItemOperationNotString);
  const auto kind = vorn::read_batch_operation_name(operation->as_string());
  if (!kind) return refused(kItemOperationUnsupported);
  // Every kind other than Patch is read as a create item.
  return *kind == vorn::BatchOperation::Patch ? read_patch_item(std::move(builder), item)
                                              : read_create_item(std::move(builder), item);
}

std::expected<ChangeContext, ReadFailure> read_change_context(const JsonValue& value) {
  if (!value.is_object()) return refused(kContextNotMapping);
  if (!members_within(value, {"kind", "reason_code", "reason_text", "source_references"}))
    return refused(kContextMember);
  const JsonValue* kind = value.find("kind");
  if (kind == nullptr || !kind->is_string()) return refused(kContextKindType);
  const JsonValue* code = value.find("reason_code");
  // The ordinary-change context is the default; a correction replaces it.
  std::expected<ChangeContext, BatchError> context = vorn::change_context();
  if (kind->as_string() == "correction") {
    if (code == nullptr || !code->is_string()) return refused(kCorrectionWithoutCode);
    context = vorn::correction_context(code->as_string());
  } else if (kind->as_string() == "change") {
    // find returns a member even when its value is null, so reason_code: null is refused for
    // "change" too.
    if (code != nullptr) return refused(kChangeWithCode);
  } else {
    return refused(kContextKindUnsupported);
  }
  // correction_context can itself fail, for example on its reason code, and is checked here.
  if (!context) return refused_for(context.error());
  if (const JsonValue* text = value.find("reason_text")) {
    if (!text->is_string()) return refused(kReasonTextType);
    context = vorn::set_change_reason_text(std::move(*context), text->as_string());
    if (!context) return refused_for(context.error());
  }
  if (const JsonValue* references = value.find("source_references")) {
    if (!references->is_array()) return refused(kReferencesNotSequence);
    // References are added in list order, and each addition can fail separately.
    for (const JsonValue& reference : references->as_array()) {
      if (!reference.is_string()) return refused(kReferenceType);
      context = vorn::add_change_source_reference(std::move(*context), reference.as_string());
      if (!context) return refused_for(context.error());
    }
  }
  return std::move(*context);
}

JsonValue result_item_json(vorn::BatchResultItem item) {
  // Members in byte order: data, etag, id, operation, revision.
  JsonObject members;
  members.reserve(5);
  members.push_back({"data", std::move(item.data)});
  members.push_back({"etag", JsonValue::string(std::move(item.etag))});
  members.push_back({"id", JsonValue::string(std::move(item.id))});
  members.push_back(
      {"operation", JsonValue::string(std::string(vorn::batch_operation_name(item.operation)))});
  members.push_back({"revision", JsonValue::uint(item.revision)});
  return JsonValue::object_from_sorted(std::move(members));
}

// The change context argument converted and read; nothing for None or left out.
std::expected<std::optional<ChangeContext>, ReadFailure> read_context_argument(
    const TakenJsonArgument::Value& change_context) {
  // Given as None is the same as left out.
  const auto& context_value = change_context.converted;
  // Not given (no conversion attempted) and None both give no context. A conversion error is
  // refused only after these checks.
  if (!context_value || (*context_value && (*context_value)->is_null())) return std::nullopt;
  if (!*context_value) return refused(context_value->error());
  TABULON_TRY_ASSIGN(ChangeContext context, read_change_context(**context_value));
  return std::optional<ChangeContext>(std::move(context));
}

std::expected<vorn::IdempotencyKey, ReadFailure> read_key(const SecretBytes& idempotency_key) {
  auto key = vorn::make_idempotency_key(idempotency_key.view());
  // A fixed text, so the key itself is never echoed back.
  if (!key) return refused(vorn::kIdempotencyKeyInvalid);
  return std::move(*key);
}

// The plain road without the interpreter lock: the converted arguments read into the request,
// the key checked, the exchange.
std::expected<vorn::BatchAnswer, ReadFailure> read_and_send(
    const vorn::EngineClient& engine, const vorn::VornBatchBinding& binding,
    const TakenJsonArgument::Value& items, const SecretBytes& idempotency_key,
    const TakenJsonArgument::Value& change_context) {
  // Items are read before the key, so an item error is reported ahead of a key error.
  TABULON_TRY_ASSIGN(vorn::BatchRequest request,
                     read_batch_request(binding, items, change_context));
  TABULON_TRY_ASSIGN(const vorn::IdempotencyKey key, read_key(idempotency_key));
  return lift(vorn::execute_batch(engine, binding, std::move(request), key));
}

// The direct road from the written request on: the key checked, the exchange without the
// interpreter lock, the answer read straight into Python objects when they fit it, else by the
// answer tree without the lock.
std::expected<py::Outcome, ReadFailure> send_written(const vorn::EngineClient& engine,
                                                     const vorn::VornBatchBinding& binding,
                                                     vorn::BatchRequest request,
                                                     const SecretBytes& idempotency_key) {
  // The key is checked before anything is sent.
  TABULON_TRY_ASSIGN(const vorn::IdempotencyKey key, read_key(idempotency_key));
  // Only C++ state is touched inside the lambda, which lets it run without the interpreter lock.
  auto response = py::without_interpreter_lock(
      [&] { return vorn::send_batch(engine, binding, request, key); });
  if (!response) return std::unexpected(ReadFailure(std::move(response.error())));
  // read_batch_value returns null without a Python error when it declines, so the fallback below
  // starts cleanly; the response is moved only there.
  if (const py::Ref value = read_batch_value(response->body.view(), request))
    return complete_result(value, response->trace_id);
  auto answer = py::without_interpreter_lock(
      [&] { return vorn::read_batch_response(std::move(*response), request); });
  if (!answer) return std::unexpected(ReadFailure(std::move(answer.error())));
  return batch_answer_to_python(std::move(*answer));
}

}  // namespace

// A null slot leaves `converted` empty, which is distinct from None. Conversion errors are stored
// rather than raised, so this never fails.
py::Expected<TakenJsonArgument::Value> TakenJsonArgument::extract(PyObject* slot,
                                                                  const char* /*parameter*/) {
  Value value;
  if (slot != nullptr) value.converted = convert_python_argument(slot);
  return value;
}

std::expected<vorn::BatchRequest, ReadFailure> read_batch_request(
    const vorn::VornBatchBinding& binding, const TakenJsonArgument::Value& items,
    const TakenJsonArgument::Value& change_context) {
  // Requires that items was given, so that `converted` holds a result.
  auto& converted = *items.converted;
  if (!converted) return refused(converted.error());
  if (!converted->is_array()) return refused(kItemsNotSequence);

  BatchBuilder builder(binding);
  for (JsonValue& item : converted->as_array()) {
    // The first failing item ends the read with that item's refusal.
    TABULON_TRY_ASSIGN(builder, read_item(std::move(builder), item));
  }
  // The context is read only after every item has passed.
  TABULON_TRY_ASSIGN(builder.change_context, read_context_argument(change_context));
  auto request = vorn::build_batch_body(std::move(builder));
  if (!request) return refused_for(request.error());
  return std::move(*request);
}

std::optional<std::expected<vorn::BatchRequest, ReadFailure>> write_batch_request(
    const vorn::VornBatchBinding& binding, PyObject* items, PyObject* change_context) {
  // Only a decline here falls back to the plain road. Once the items are written, a context or
  // finish failure is final.
  auto request = write_create_items(binding, items);
  if (!request) return std::nullopt;
  // A null slot extracts as not given, which gives no context.
  const auto context = read_context_argument(*TakenJsonArgument::extract(change_context, ""));
  if (!context) return std::unexpected(context.error());
  if (auto ok = vorn::finish_batch_body(*request, *context, true); !ok)
    return refused_for(ok.error());
  return std::move(*request);
}

std::expected<py::Outcome, ReadFailure> batch_records(const vorn::EngineClient& engine,
                                                      const vorn::VornBatchBinding& binding,
                                                      const py::Ref& items,
                                                      const SecretBytes& idempotency_key,
                                                      const py::Ref& change_context) {
  // An engaged outer optional means the direct road took the batch, and its result, success or
  // refusal, is final.
  if (auto written = write_batch_request(binding, items.get(), change_context.get())) {
    TABULON_TRY_ASSIGN(vorn::BatchRequest request, std::move(*written));
    return send_written(engine, binding, std::move(request), idempotency_key);
  }
  // Conversion needs the lock, so it happens here; the lambda below only reads these values.
  const auto items_value = *TakenJsonArgument::extract(items.get(), "");
  const auto context_value = *TakenJsonArgument::extract(change_context.get(), "");
  TABULON_TRY_ASSIGN(vorn::BatchAnswer answer, py::without_interpreter_lock([&] {
                       return read_and_send(engine, binding, items_value, idempotency_key,
                                            context_value);
                     }));
  return batch_answer_to_python(std::move(answer));
}

// Item data and strings are moved out of the answer into the JSON tree.
py::Outcome batch_answer_to_python(vorn::BatchAnswer answer) {
  JsonArray results;
  results.reserve(answer.result.results.size());
  for (vorn::BatchResultItem& item : answer.result.results)
    results.push_back(result_item_json(std::move(item)));
  JsonObject members;
  members.push_back({"results", JsonValue::array(std::move(results))});
  members.push_back({"snapshot", JsonValue::string(std::move(answer.result.snapshot))});
  return complete_json_result(JsonValue::object_from_sorted(std::move(members)), answer.trace_id);
}

}  // namespace tabulon::vorn_py
