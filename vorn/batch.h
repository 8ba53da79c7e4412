// Batches: several record creates and patches of one entity in one engine request. Items are
// checked against the selected batch binding as they are pushed, the body is written once and
// bounded by the binding, sent to "<record path>:batch" under the mutation retry loop, and the
// engine's answer is read strictly against the request it answers.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json_value.h"
#include "platform/secret.h"
#include "platform/uuid.h"
#include "vorn/bindings.h"
#include "vorn/config.h"
#include "vorn/error.h"
#include "vorn/mutation.h"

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

// ---- the request

// What build_batch_body made: the exact body text, each item's operation in order, and a full
// copy of the binding the items were checked against.
struct BatchRequest {
  SecretBytes body;
  std::vector<BatchOperation> operations;
  VornBatchBinding binding;
};

// Every member of two bindings equal: identity texts, request-body schema, both bounds, both
// permission flags and the five field sets in order.
bool batch_bindings_equal(const VornBatchBinding& a, const VornBatchBinding& b);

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
// was built for this client's source and for a binding equal to `binding` in every member;
// else invalid-request kBatchRequestForeign.
std::expected<void, EngineClientError> check_batch_request_binding(const EngineClient& client,
                                                                   const VornBatchBinding& binding,
                                                                   const BatchRequest& request);

// "<record path>:batch".
std::string batch_operation_path(const VornBatchBinding& binding);

// The answer of an exchange read against its request: a mismatching one is Protocol(body) with
// status 200 and the answer's trace identifier.
std::expected<BatchAnswer, EngineClientError> read_batch_answer(ActionAnswer answer,
                                                                const BatchRequest& request);

// Checks the request against the binding, sends it (POST "<record path>:batch" under the
// binding's access profile and the caller's key, resent identically while the outcome is
// unknown) and reads the answer. Nothing is sent when a check fails.
template <class Sleeper = ThreadSleeper>
std::expected<BatchAnswer, EngineClientError> execute_batch(const EngineClient& client,
                                                            const VornBatchBinding& binding,
                                                            BatchRequest request,
                                                            std::string_view idempotency_key,
                                                            Sleeper&& sleep = Sleeper{}) {
  if (auto ok = check_batch_request_binding(client, binding, request); !ok)
    return std::unexpected(std::move(ok.error()));
  auto answer = send_action_request(client, batch_operation_path(binding),
                                    binding.core.access_profile, request.body.view(),
                                    idempotency_key, std::forward<Sleeper>(sleep));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return read_batch_answer(std::move(*answer), request);
}

}  // namespace tabulon::vorn
