// Batches: several record creates and patches of one entity in one engine request. Items are
// checked against the selected batch binding as they are pushed, the body is written once and
// bounded by the binding, sent to "<record path>:batch" under the mutation retry loop, and the
// engine's answer is read strictly against the request it answers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json_value.h"
#include "platform/secret.h"
#include "platform/try.h"
#include "platform/uuid.h"
#include "vorn/bindings.h"
#include "vorn/config.h"
#include "vorn/error.h"
#include "vorn/mutation.h"
#include "vorn/mutation_values.h"

namespace tabulon::vorn {

enum class BatchOperation : std::uint8_t { Create, Patch };

// Exactly "create" or "patch" (case-sensitive); nothing for any other text.
std::optional<BatchOperation> read_batch_operation_name(std::string_view text) noexcept;
std::string_view batch_operation_name(BatchOperation operation) noexcept;

enum class BatchError : std::uint8_t {
  OperationNotPermitted,
  ItemMismatch,
  NoItems,
  TooManyItems,
  OversizedBatchBody,
  InvalidCorrectionReasonCode,
  InvalidReasonText,
  InvalidSourceReference,
  TooManySourceReferences,
  UnencodableBatchBody,
  BatchResponseMismatch,
};

std::string_view batch_error_message(BatchError error) noexcept;

inline constexpr std::string_view kBatchRequestForeign =
    "the Base Tabulon Engine batch request belongs to another selected operation";

// ---- change context

enum class ChangeKind : std::uint8_t { Change, Correction };

inline constexpr std::size_t kMaxReasonCodeBytes = 64;
inline constexpr std::size_t kMaxReasonTextBytes = 4096;
inline constexpr std::size_t kMaxSourceReferenceBytes = 256;
inline constexpr std::size_t kMaxSourceReferences = 16;
inline constexpr std::size_t kMaxChangeContextBytes = 16384;

// Why a batch is made. Only lengths are checked; the texts may hold any characters.
struct ChangeContext {
  ChangeKind kind = ChangeKind::Change;
  std::optional<std::string> reason_code;  // a correction's, 1 to 64 bytes
  std::optional<std::string> reason_text;  // 1 to 4096 bytes
  std::vector<std::string> source_references;  // 0 to 16, each 1 to 256 bytes, caller's order
};

// An ordinary change: no reason code.
inline ChangeContext change_context() { return ChangeContext{}; }
// A correction with its reason code (1 to 64 bytes, else InvalidCorrectionReasonCode).
std::expected<ChangeContext, BatchError> correction_context(std::string reason_code);
// Sets (or replaces) the reason text: 1 to 4096 bytes, else InvalidReasonText.
std::expected<ChangeContext, BatchError> set_change_reason_text(ChangeContext context,
                                                                std::string text);
// Appends a source reference: a 17th is TooManySourceReferences whatever its length; otherwise
// 1 to 256 bytes, else InvalidSourceReference.
std::expected<ChangeContext, BatchError> add_change_source_reference(ChangeContext context,
                                                                     std::string reference);

// ---- items and the builder

// One checked item. Its text is the writer's text of the value the item's checked body read
// back to (a create's data object, a patch's operation array), so the batch body holds exactly
// the bytes that writing that value again would give.
struct BatchItem {
  BatchOperation operation = BatchOperation::Create;
  SecretBytes text;  // create: the whole {"data":...} body; patch: the JSON Patch array
  Uuid record_id{};  // patch only
  std::string etag;  // patch only: the strong tag, quotes included
};

// The items pushed so far for one selected binding (borrowed: it outlives the builder), at
// most the binding's maximum item count, and the optional change context.
struct BatchBuilder {
  explicit BatchBuilder(const VornBatchBinding& selected) noexcept : binding(&selected) {}
  const VornBatchBinding* binding;
  std::vector<BatchItem> items;
  std::optional<ChangeContext> change_context;
};

// Appends the item, or TooManyItems when the builder holds the binding's maximum already.
std::expected<void, BatchError> push_batch_item(BatchBuilder& builder, BatchItem item);

// A create item: the binding permits creates (OperationNotPermitted); the create carries no
// recovered identity, its fields lie within the create-writable set and hold every required
// field, and its body reads back as an object whose "data" is an object (ItemMismatch); then
// pushed. A failure drops the builder.
std::expected<BatchBuilder, BatchError> check_batch_create_item(BatchBuilder builder,
                                                                RecordCreateRequest request);
// The binding's rules on a create item's top-level field names (ascending, distinct):
// OperationNotPermitted when the binding permits no creates, ItemMismatch when a name lies
// outside the create-writable set or a required name is missing.
template <class Name>
std::expected<void, BatchError> check_batch_create_fields(const VornBatchBinding& binding,
                                                          const std::vector<Name>& fields);

// The read-back rule of a create item, judged without building a value on the text of its
// data object (`data`, the <object> of its checked body {"data":<object>}): true when the
// strict reader reads that body as an object whose "data" member is an object. False when it
// does not, and also when the walk cannot tell (a member name out of ascending byte order,
// which might repeat one): only the strict reader then decides.
bool create_data_reads_back(std::string_view data);

// A patch item: the binding permits patches; every field check passes against the readable,
// patch-writable and removable sets, and the patch text reads back as an array (ItemMismatch);
// then pushed with the record identifier and entity tag.
std::expected<BatchBuilder, BatchError> check_batch_patch_item(BatchBuilder builder,
                                                               const Uuid& record_id,
                                                               std::string etag,
                                                               RecordPatchRequest request);

// The change context object in its member order; false when the writer fails.
bool write_change_context(const ChangeContext& context, SecretBytes& out);

// ---- the request

// What build_batch_body made: the exact body text, each item's operation in order, and a full
// copy of the binding the items were checked against.
struct BatchRequest {
  SecretBytes body;
  std::vector<BatchOperation> operations;
  VornBatchBinding binding;
};

// Writes {"items":[...],"changeContext":{...}}: NoItems without items, UnencodableBatchBody
// when the writer fails, OversizedBatchBody beyond the binding's maximum body bytes or for a
// change context over 16,384 bytes written alone.
std::expected<BatchRequest, BatchError> build_batch_body(BatchBuilder&& builder);

// The end of a body whose items `request` holds already (`{"items":[` and the items, each
// written by the writer; `written` false when it failed): "]", the change context, "}", then
// the checks of build_batch_body after its items.
std::expected<void, BatchError> finish_batch_body(BatchRequest& request,
                                                  const std::optional<ChangeContext>& context,
                                                  bool written);

// ---- the answer

struct BatchResultItem {
  BatchOperation operation = BatchOperation::Create;
  std::string id;  // canonical lowercase hyphenated UUID
  std::uint64_t revision = 0;  // 1 to 2^63 - 1
  std::string etag;            // a strong engine tag
  JsonValue data;              // an object, every member readable under the binding
};

struct BatchResult {
  std::string snapshot;  // "vorn1_" and a canonical UUID
  std::vector<BatchResultItem> results;  // one per request item, in item order
};

// The answer body read strictly: an object of exactly "snapshot" and "results", one result per
// request item, each of exactly "operation" (the item's), "id", "revision", "etag" and "data".
// Any broken rule is BatchResponseMismatch.
std::expected<BatchResult, BatchError> parse_batch_response(std::string_view body,
                                                            const BatchRequest& request);
// The same rules on an answer already read by the strict reader (its data objects are moved
// into the result).
std::expected<BatchResult, BatchError> read_batch_result(JsonValue answer,
                                                         const BatchRequest& request);

// A batch answer with the trace identifier of the exchange. A batch answer never carries an
// entity tag or a Location (the answer checks refuse one that does).
struct BatchAnswer {
  BatchResult result;
  std::string trace_id;
};

// The checks made before a batch is sent: the client's source is the binding's, the request
// was built for this client's source and for a binding equal to `binding` in every member
// (identity texts, request-body schema, both bounds, both permission flags, the five field
// sets); else invalid-request kBatchRequestForeign.
std::expected<void, EngineClientError> check_batch_request_binding(const EngineClient& client,
                                                                   const VornBatchBinding& binding,
                                                                   const BatchRequest& request);

// "<record path>:batch".
std::string batch_operation_path(const VornBatchBinding& binding);

// The answer of an exchange read against its request: a mismatching one is Protocol(body) with
// status 200 and the answer's trace identifier.
std::expected<BatchAnswer, EngineClientError> read_batch_answer(ActionAnswer answer,
                                                                const BatchRequest& request);
// The same from the checked answer: its body read by the strict reader (a refusal is
// Protocol(body) with the answer's status), then read_batch_answer.
std::expected<BatchAnswer, EngineClientError> read_batch_response(CheckedResponse&& response,
                                                                  const BatchRequest& request);

// The exchange of execute_batch up to the answer's checks, its body left unread: the request
// checked against the binding, sent under the retry loop, the answer of status 200 checked as
// every action answer is (read_batch_response reads it as execute_batch would have). The body
// moves into the exchange, which sends it from where it was written; the request keeps what
// reading the answer needs.
template <class Sleeper = ThreadSleeper>
std::expected<CheckedResponse, EngineClientError> send_batch(
    const EngineClient& client, const VornBatchBinding& binding, BatchRequest& request,
    const IdempotencyKey& idempotency_key, Sleeper&& sleep = Sleeper{}) {
  TABULON_TRY(check_batch_request_binding(client, binding, request));
  TABULON_TRY_ASSIGN(MutationRequest mutation,
                     action_mutation_request(client, batch_operation_path(binding),
                                             binding.core.access_profile, {},
                                             idempotency_key.view()));
  mutation.body = std::move(request.body);
  return send_mutation<CheckedResponse>(
      client, mutation,
      [&](http::HttpResponse& response) {
        return check_json_mutation_response(response, client, 200);
      },
      std::forward<Sleeper>(sleep));
}

// Checks the request against the binding, sends it (POST "<record path>:batch" under the
// binding's access profile and the caller's key, resent identically while the outcome is
// unknown) and reads the answer. Nothing is sent when a check fails.
template <class Sleeper = ThreadSleeper>
std::expected<BatchAnswer, EngineClientError> execute_batch(const EngineClient& client,
                                                            const VornBatchBinding& binding,
                                                            BatchRequest request,
                                                            const IdempotencyKey& idempotency_key,
                                                            Sleeper&& sleep = Sleeper{}) {
  TABULON_TRY_ASSIGN(CheckedResponse answer,
                     send_batch(client, binding, request, idempotency_key,
                                std::forward<Sleeper>(sleep)));
  return read_batch_response(std::move(answer), request);
}

template <class Name>
std::expected<void, BatchError> check_batch_create_fields(const VornBatchBinding& binding,
                                                          const std::vector<Name>& fields) {
  if (!binding.allow_create) return std::unexpected(BatchError::OperationNotPermitted);
  // Both sets ascending: the fields within the writable set, the required set within the fields.
  const auto before = [](std::string_view a, std::string_view b) { return a < b; };
  if (!std::includes(binding.create_writable_fields.begin(), binding.create_writable_fields.end(),
                     fields.begin(), fields.end(), before) ||
      !std::includes(fields.begin(), fields.end(), binding.create_required_fields.begin(),
                     binding.create_required_fields.end(), before))
    return std::unexpected(BatchError::ItemMismatch);
  return {};
}

}  // namespace tabulon::vorn
