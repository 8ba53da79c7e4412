/*
 * Builds the JSON body of an engine batch request and checks the engine's answer against it.
 * Create and patch items are checked against a VornBatchBinding and pushed into a BatchBuilder, up
 * to the binding's item limit. build_batch_body then writes the items in order, records each
 * item's operation, and appends an optional change context. finish_batch_body refuses the result
 * if it cannot be encoded or passes the byte bounds. read_batch_result pairs each element of the
 * answer with the operation recorded at the same position, so an answer must be read with the
 * request that produced it.
 */
#include "vorn/batch.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/try.h"
#include "vorn/response_checks.h"
#include "vorn/strict_json.h"

namespace tabulon::vorn {

namespace {

constexpr std::string_view kSnapshotPrefix = "vorn1_";
// Revisions must also fit a signed 64-bit integer, so larger unsigned values read from the answer
// are refused.
constexpr std::uint64_t kMaxRevision = INT64_MAX;

std::unexpected<BatchError> mismatch() {
  return std::unexpected(BatchError::BatchResponseMismatch);
}

// Empty text is refused as well as text longer than maximum bytes.
bool within(std::string_view text, std::size_t maximum) {
  return !text.empty() && text.size() <= maximum;
}

// Both ascending and distinct: every member name of `data` is in `readable`.
bool names_within(const JsonObject& data, const std::vector<std::string>& readable) {
  // Both sequences are walked once in step: readable names smaller than the current member are
  // skipped, and a member with no equal readable name fails. For example, readable [a, c, d]
  // accepts data {c, d} but refuses {b}. An empty data object passes.
  auto field = readable.begin();
  for (const JsonMember& member : data) {
    while (field != readable.end() && *field < member.name) ++field;
    if (field == readable.end() || *field != member.name) return false;
    ++field;
  }
  return true;
}

// One element of "results", paired with the request item at its position.
std::expected<BatchResultItem, BatchError> parse_batch_result_item(
    JsonValue& element, BatchOperation expected, const VornBatchBinding& binding) {
  // Requiring exactly five members and checking each name at its position refuses missing, extra
  // or misordered members.
  if (!element.is_object() || element.as_object().size() != 5) return mismatch();
  JsonObject& members = element.as_object();
  // Members in byte order: data, etag, id, operation, revision.
  JsonMember& data = members[0];
  const JsonMember& etag = members[1];
  const JsonMember& id = members[2];
  const JsonMember& operation = members[3];
  const JsonMember& revision = members[4];
  if (data.name != "data" || etag.name != "etag" || id.name != "id" ||
      operation.name != "operation" || revision.name != "revision")
    return mismatch();

  if (!operation.value.is_string()) return mismatch();
  const auto read_operation = read_batch_operation_name(operation.value.as_string());
  // The result's operation must match the one sent at the same position in the request.
  if (!read_operation || *read_operation != expected) return mismatch();
  if (!id.value.is_string() || !parse_canonical_uuid(id.value.as_string())) return mismatch();
  // Accepted revisions run from 1 to kMaxRevision inclusive.
  if (!revision.value.is_uint() || revision.value.as_uint() < 1 ||
      revision.value.as_uint() > kMaxRevision)
    return mismatch();
  if (!etag.value.is_string() || !is_strong_engine_tag(etag.value.as_string())) return mismatch();
  // The data object may hold only readable fields of the binding.
  if (!data.value.is_object() || !names_within(data.value.as_object(), binding.readable_fields))
    return mismatch();
  // The data value is moved out of the parsed answer, which is why the element is taken by
  // non-const reference.
  return BatchResultItem{expected, id.value.as_string(), revision.value.as_uint(),
                         etag.value.as_string(), std::move(data.value)};
}

}  // namespace

// Only these exact lowercase names are read; any other text gives nullopt.
std::optional<BatchOperation> read_batch_operation_name(std::string_view text) noexcept {
  if (text == "create") return BatchOperation::Create;
  if (text == "patch") return BatchOperation::Patch;
  return std::nullopt;
}

std::string_view batch_operation_name(BatchOperation operation) noexcept {
  switch (operation) {
    case BatchOperation::Create:
      return "create";
    case BatchOperation::Patch:
      return "patch";
  }
  // Every enumerator returns above, so this is reached only with a value outside them.
  std::unreachable();
}

std::string_view batch_error_message(BatchError error) noexcept {
  switch (error) {
    case BatchError::OperationNotPermitted:
      return "the Base Tabulon Engine batch binding does not permit that operation";
    case BatchError::ItemMismatch:
      return "the Base Tabulon Engine batch item does not match the selected operation";
    case BatchError::NoItems:
      return "the Base Tabulon Engine batch must contain at least one item";
    case BatchError::TooManyItems:
      return "the Base Tabulon Engine batch has too many items";
    case BatchError::OversizedBatchBody:
      return "the Base Tabulon Engine batch body exceeds the selected operation bound";
    case BatchError::InvalidCorrectionReasonCode:
      return "the Base Tabulon Engine correction reason code is invalid";
    case BatchError::InvalidReasonText:
      return "the Base Tabulon Engine change reason text is invalid";
    case BatchError::InvalidSourceReference:
      return "the Base Tabulon Engine change source reference is invalid";
    case BatchError::TooManySourceReferences:
      return "the Base Tabulon Engine change context has too many source references";
    case BatchError::UnencodableBatchBody:
      return "the Base Tabulon Engine batch body could not be encoded";
    case BatchError::BatchResponseMismatch:
      return "the Base Tabulon Engine batch response does not match the selected operation";
  }
  std::unreachable();
}

// ---- change context

std::expected<ChangeContext, BatchError> correction_context(std::string reason_code) {
  // The code must be non-empty and at most kMaxReasonCodeBytes long. The new context starts with
  // no reason text and no source references.
  if (!within(reason_code, kMaxReasonCodeBytes))
    return std::unexpected(BatchError::InvalidCorrectionReasonCode);
  return ChangeContext{ChangeKind::Correction, std::move(reason_code), std::nullopt, {}};
}

std::expected<ChangeContext, BatchError> set_change_reason_text(ChangeContext context,
                                                                std::string text) {
  // On success the given context comes back with the text set, replacing any earlier text.
  if (!within(text, kMaxReasonTextBytes)) return std::unexpected(BatchError::InvalidReasonText);
  context.reason_text = std::move(text);
  return context;
}

std::expected<ChangeContext, BatchError> add_change_source_reference(ChangeContext context,
                                                                     std::string reference) {
  // The count is checked first, so a full list reports TooManySourceReferences even for an invalid
  // reference.
  if (context.source_references.size() >= kMaxSourceReferences)
    return std::unexpected(BatchError::TooManySourceReferences);
  if (!within(reference, kMaxSourceReferenceBytes))
    return std::unexpected(BatchError::InvalidSourceReference);
  context.source_references.push_back(std::move(reference));
  return context;
}

// ---- items and the body

std::expected<void, BatchError> push_batch_item(BatchBuilder& builder, BatchItem item) {
  // The binding is dereferenced unchecked, so every builder needs one. Checking before the push
  // keeps at most maximum_items items.
  if (builder.items.size() >= builder.binding->maximum_items)
    return std::unexpected(BatchError::TooManyItems);
  builder.items.push_back(std::move(item));
  return {};
}

std::expected<BatchBuilder, BatchError> check_batch_create_item(BatchBuilder builder,
                                                                RecordCreateRequest request) {
  const VornBatchBinding& binding = *builder.binding;
  if (!binding.allow_create) return std::unexpected(BatchError::OperationNotPermitted);
  // A create request with recovery set is refused as a mismatch.
  if (request.recovery) return std::unexpected(BatchError::ItemMismatch);
  TABULON_TRY(check_batch_create_fields(binding, request.fields));
  // The body is parsed back to confirm that it has an object-valued data member. build_batch_body
  // relies on this when it splices the body in after its opening brace.
  const auto read_back = parse_strict_json(request.body.view());
  const JsonValue* data = read_back ? read_back->find("data") : nullptr;
  if (data == nullptr || !data->is_object()) return std::unexpected(BatchError::ItemMismatch);
  BatchItem item{BatchOperation::Create, std::move(request.body), {}, {}};
  TABULON_TRY(push_batch_item(builder, std::move(item)));
  return builder;
}

std::expected<BatchBuilder, BatchError> check_batch_patch_item(BatchBuilder builder,
                                                               const Uuid& record_id,
                                                               std::string etag,
                                                               RecordPatchRequest request) {
  const VornBatchBinding& binding = *builder.binding;
  if (!binding.allow_patch) return std::unexpected(BatchError::OperationNotPermitted);
  if (!check_patch_fields_against_binding(request.checks, binding.readable_fields,
                                          binding.patch_writable_fields,
                                          binding.patch_removable_fields))
    return std::unexpected(BatchError::ItemMismatch);
  const auto read_back = parse_strict_json(request.body.view());
  // A patch body must read back as a JSON array; it is written unchanged as the item's patch
  // member.
  if (!read_back || !read_back->is_array()) return std::unexpected(BatchError::ItemMismatch);
  TABULON_TRY(push_batch_item(
      builder, {BatchOperation::Patch, std::move(request.body), record_id, std::move(etag)}));
  return builder;
}

bool write_change_context(const ChangeContext& context, SecretBytes& out) {
  // The kind always opens the object. The optional members follow with leading commas, in the
  // order reasonCode, reasonText, sourceReferences.
  out.append(context.kind == ChangeKind::Correction ? R"({"kind":"correction")"
                                                    : R"({"kind":"change")");
  bool written = true;
  const auto field = [&](std::string_view name, const std::optional<std::string>& value) {
    if (!value) return;
    out.append(name);
    // A failed encoding is remembered in written while writing goes on, so the caller gets a
    // single false at the end.
    written = written && append_mutation_json(JsonValue::string(*value), out);
  };
  field(R"(,"reasonCode":)", context.reason_code);
  field(R"(,"reasonText":)", context.reason_text);
  if (!context.source_references.empty()) {
    out.append(R"(,"sourceReferences":[)");
    bool first = true;
    for (const std::string& reference : context.source_references) {
      if (!first) out.push_back(',');
      first = false;
      written = written && append_mutation_json(JsonValue::string(reference), out);
    }
    out.push_back(']');
  }
  out.push_back('}');
  return written;
}

std::expected<BatchRequest, BatchError> build_batch_body(BatchBuilder&& builder) {
  if (builder.items.empty()) return std::unexpected(BatchError::NoItems);
  const VornBatchBinding& binding = *builder.binding;
  BatchRequest request{{}, {}, binding};
  SecretBytes& out = request.body;
  std::size_t size = 0;
  // Each item is estimated as its text plus 160 bytes of framing. The reservation is capped at one
  // byte past the body bound. For example, two 100-byte items reserve 2·260+64 = 584 bytes unless
  // the bound is lower.
  for (const BatchItem& item : builder.items) size += item.text.size() + 160;
  out.reserve(std::min<std::uint64_t>(size + 64, binding.maximum_body_bytes + 1));
  request.operations.reserve(builder.items.size());

  bool written = true;
  out.append(R"({"items":[)");
  for (const BatchItem& item : builder.items) {
    // A comma goes before every item but the first, judged by whether an operation has been
    // recorded yet.
    if (!request.operations.empty()) out.push_back(',');
    request.operations.push_back(item.operation);
    if (item.operation == BatchOperation::Create) {
      // {"data":<object>} becomes {"operation":"create","data":<object>}.
      out.append(R"({"operation":"create",)");
      // Dropping the first byte, the opening brace of the create body, splices its data member
      // into the item object. The body's own closing brace then closes the item.
      out.append(item.text.view().substr(1));
    } else {
      out.append(R"({"operation":"patch","recordId":")");
      out.append(format_uuid(item.record_id));
      out.append(R"(","ifMatch":)");
      // A failure to encode the etag is recorded in written and refused by finish_batch_body.
      written = written && append_mutation_json(JsonValue::string(item.etag), out);
      out.append(R"(,"patch":)");
      out.append(item.text.view());
      out.push_back('}');
    }
    // Once the bound is passed, writing stops and operations holds only the items written so far.
    // The body is still closed, and finish_batch_body then refuses it.
    if (out.size() > binding.maximum_body_bytes) break;  // refused below, once written
  }
  TABULON_TRY(finish_batch_body(request, builder.change_context, written));
  return request;
}

std::expected<void, BatchError> finish_batch_body(BatchRequest& request,
                                                  const std::optional<ChangeContext>& context,
                                                  bool written) {
  SecretBytes& out = request.body;
  // Closes the items array, then adds the optional changeContext member and closes the outer
  // object.
  out.push_back(']');
  if (context) {
    out.append(R"(,"changeContext":)");
    written = written && write_change_context(*context, out);
  }
  out.push_back('}');
  // Encoding failures are reported ahead of size, so a body both unencodable and too large reports
  // UnencodableBatchBody.
  if (!written) return std::unexpected(BatchError::UnencodableBatchBody);
  if (out.size() > request.binding.maximum_body_bytes)
    return std::unexpected(BatchError::OversizedBatchBody);
  // The context is written again on its own to check it against kMaxChangeContextBytes. Passing
  // that bound also reports OversizedBatchBody.
  if (context) {
    SecretBytes alone;
    if (!write_change_context(*context, alone) || alone.size() > kMaxChangeContextBytes)
      return std::unexpected(BatchError::OversizedBatchBody);
  }
  return {};
}

bool create_data_reads_back(std::string_view data) {
  // Inside {"data": and }: the one member, an object, read one level down.
  return data.starts_with('{') && strict_json_accepts_sorted(data, 1);
}

// ---- bindings

std::expected<void, EngineClientError> check_batch_request_binding(const EngineClient& client,
                                                                   const VornBatchBinding& binding,
                                                                   const BatchRequest& request) {
  // The client, the binding passed in and the binding stored in the request must share one source.
  // The stored binding must also equal the one passed, or the request is refused as foreign.
  const bool same_source =
      client.source() == binding.core.source && request.binding.core.source == client.source();
  if (!same_source || !(request.binding == binding))
    return std::unexpected(EngineClientError::invalid_request(kBatchRequestForeign));
  return {};
}

std::string batch_operation_path(const VornBatchBinding& binding) {
  // For example, a record path of /records gives /records:batch.
  return binding.core.record_path + ":batch";
}

// ---- the answer

std::expected<BatchResult, BatchError> read_batch_result(JsonValue answer,
                                                         const BatchRequest& request) {
  // Exactly two members, checked by name at their positions, so missing or extra members are
  // refused.
  if (!answer.is_object() || answer.as_object().size() != 2) return mismatch();
  JsonObject& members = answer.as_object();
  // Members in byte order: results, snapshot.
  JsonMember& results = members[0];
  const JsonMember& snapshot = members[1];
  if (results.name != "results" || snapshot.name != "snapshot") return mismatch();

  if (!snapshot.value.is_string()) return mismatch();
  const std::string_view snapshot_text = snapshot.value.as_string();
  // The snapshot must be kSnapshotPrefix followed directly by a canonical UUID.
  if (!snapshot_text.starts_with(kSnapshotPrefix) ||
      !parse_canonical_uuid(snapshot_text.substr(kSnapshotPrefix.size())))
    return mismatch();

  if (!results.value.is_array()) return mismatch();
  JsonArray& elements = results.value.as_array();
  // There must be one result per recorded operation. The first element that fails its check ends
  // reading with a mismatch.
  if (elements.size() != request.operations.size()) return mismatch();
  BatchResult result{snapshot.value.as_string(), {}};
  result.results.reserve(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    TABULON_TRY_ASSIGN(
        auto item,
        parse_batch_result_item(elements[i], request.operations[i], request.binding));
    result.results.push_back(std::move(item));
  }
  return result;
}

std::expected<BatchResult, BatchError> parse_batch_response(std::string_view body,
                                                            const BatchRequest& request) {
  auto value = parse_strict_json(body);
  // Unparsable JSON is a plain mismatch here, unlike read_batch_response, which reports it as a
  // protocol body failure.
  if (!value) return mismatch();
  return read_batch_result(std::move(*value), request);
}

std::expected<BatchAnswer, EngineClientError> read_batch_response(CheckedResponse&& response,
                                                                  const BatchRequest& request) {
  auto value = parse_strict_json(response.body.view());
  // A body that does not parse becomes a protocol failure carrying the response status and trace
  // id.
  if (!value)
    return std::unexpected(
        EngineClientError::protocol(response.status, ProtocolFailureKind::Body,
                                    response.trace_id));
  return read_batch_answer(
      ActionAnswer{std::move(*value), response.status, std::move(response.trace_id)}, request);
}

std::expected<BatchAnswer, EngineClientError> read_batch_answer(ActionAnswer answer,
                                                                const BatchRequest& request) {
  auto result = read_batch_result(std::move(answer.value), request);
  // Any shape mismatch becomes a protocol body failure with the answer's status and trace id; the
  // specific BatchError is not kept.
  if (!result)
    return std::unexpected(
        EngineClientError::protocol(answer.status, ProtocolFailureKind::Body, answer.trace_id));
  return BatchAnswer{std::move(*result), std::move(answer.trace_id)};
}

}  // namespace tabulon::vorn
