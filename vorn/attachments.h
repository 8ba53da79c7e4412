// Governed attachment slots: the bytes an upload binds to a slot, the engine-owned state a
// record carries for a slot, and the three transfers (PATCH upload, DELETE, GET download) on
// the slot's route under the record.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/http_client.h"
#include "platform/json_value.h"
#include "platform/retry.h"
#include "platform/try.h"
#include "platform/uuid.h"
#include "vorn/bindings.h"
#include "vorn/config.h"
#include "vorn/documents.h"
#include "vorn/error.h"
#include "vorn/mutation.h"
#include "vorn/mutation_values.h"
#include "vorn/record_envelope.h"
#include "vorn/record_format.h"

namespace tabulon::vorn {

inline constexpr std::string_view kAttachmentSlotForeign =
    "the Base Tabulon Engine attachment slot belongs to another client source";
inline constexpr std::string_view kAttachmentRouteMissing =
    "the Base Tabulon Engine attachment slot does not advertise this route";
inline constexpr std::string_view kAttachmentUploadForOtherSlot =
    "the Base Tabulon Engine attachment upload was prepared for another slot";
inline constexpr std::string_view kAttachmentProposalVersionNotPositive =
    "the Base Tabulon Engine attachment proposal version must be positive";
inline constexpr std::string_view kAttachmentSlotValueMismatch =
    "a Base Tabulon Engine attachment slot value does not match the served contract";

// ---- uploads

// Exact content bytes: immutable once made, shared by the upload and every request that sends
// it (an upload may be sent any number of times, by several threads). Content, not a secret:
// never wiped.
using AttachmentBytes = std::shared_ptr<const std::vector<unsigned char>>;

struct VornAttachmentUpload {
  std::string slot_identifier;  // of the slot that prepared it
  std::string content_type;     // a concrete media type the slot accepts
  AttachmentBytes body;         // 1 to the slot's maximum bytes; never null
};

// Why a slot refused to bind bytes, in the order the checks run.
enum class AttachmentUploadRefusal : std::uint8_t {
  NoUploadRoute,
  Empty,
  TooLarge,
  NotMediaType,
  NotAccepted,
};
std::string_view attachment_upload_refusal_message(AttachmentUploadRefusal refusal) noexcept;

// The slot's upload route, then at least one byte, at most the slot's maximum, a concrete
// media type, one the slot lists (byte for byte). `body` must not be null.
std::expected<VornAttachmentUpload, AttachmentUploadRefusal> prepare_attachment_upload(
    const VornAttachmentSlot& slot, std::string_view content_type, AttachmentBytes body);

// Byte-equal to one of the slot's content types (no folding, no parameter stripping).
bool slot_accepts_content_type(const VornAttachmentSlot& slot, std::string_view content_type);

// ---- the slot's state in a record

enum class VerificationStatus : std::uint8_t { NotRequired, Pending, Approved, Rejected };
// "notRequired", "pending", "approved", "rejected".
std::string_view verification_status_text(VerificationStatus status) noexcept;
std::optional<VerificationStatus> parse_verification_status(std::string_view text) noexcept;

// A filled slot. An erased one has no content type, upload facts or verification status.
struct AttachmentSlotState {
  std::string slot_identifier;
  std::uint32_t proposal_version = 0;  // 1 to 2^32 - 1
  std::string sha256;                  // 64 lower-case hexadecimal digits
  std::uint64_t byte_size = 0;         // 1 to 16,777,216
  bool erased = false;
  std::optional<std::string> content_type;
  std::optional<std::string> uploaded_at;  // 1 to 64 bytes, no control character
  std::optional<std::string> uploaded_by;  // 1 to 512 bytes, no control character
  std::optional<VerificationStatus> verification_status;
  friend bool operator==(const AttachmentSlotState&, const AttachmentSlotState&) = default;
};

struct SlotNotSelected {
  friend bool operator==(SlotNotSelected, SlotNotSelected) = default;
};
struct SlotEmpty {
  friend bool operator==(SlotEmpty, SlotEmpty) = default;
};
using AttachmentSlotValue = std::variant<SlotNotSelected, SlotEmpty, AttachmentSlotState>;

// The one refusal of the state reader: the member breaks the served slot's rules.
struct SlotValueMismatch {
  friend bool operator==(SlotValueMismatch, SlotValueMismatch) = default;
};

// The member of the record's domain data named by the slot identifier: absent is
// not-selected, null is empty, otherwise the state object read strictly (its members by the
// rules above, ten of them, or exactly six when erased).
std::expected<AttachmentSlotValue, SlotValueMismatch> read_attachment_slot_state(
    std::string_view slot_identifier, const RecordEnvelope& record);

// {"kind": "not-selected" | "empty" | "filled", "value": null | the state}; the state's keys
// are the Python-facing names ("byte_size", "content_type", ...), absent facts null.
JsonValue attachment_slot_value_json(const AttachmentSlotValue& value);

// ---- transfers

// The slot's record path, "/", the identifier (canonical form), "/attachments/", the slot
// identifier, checked as an operation path; then `proposalVersion` (downloads) and
// `accessProfile`.
std::expected<std::string, EngineClientError> attachment_request_uri(
    const EngineClient& client, const VornAttachmentSlot& slot, const Uuid& record_identifier,
    std::optional<std::uint32_t> proposal_version);

// The PATCH of an upload, assembled: the source, route and slot checks first, then the URI;
// `accept` and the format's media type, `content-type`, `idempotency-key`, `if-match`, and the
// upload's bytes (shared, not copied).
std::expected<MutationRequest, EngineClientError> upload_attachment_mutation(
    const EngineClient& client, const VornAttachmentSlot& slot, const Uuid& record_identifier,
    std::string_view entity_tag, const VornAttachmentUpload& upload,
    const IdempotencyKey& idempotency_key, RecordFormat format);

// The DELETE that empties the slot: no `content-type` and no body.
std::expected<MutationRequest, EngineClientError> delete_attachment_mutation(
    const EngineClient& client, const VornAttachmentSlot& slot, const Uuid& record_identifier,
    std::string_view entity_tag, const IdempotencyKey& idempotency_key, RecordFormat format);

// One write answer, read exactly as the answer to a record PATCH: status 200, the format's
// media type, no Location, the record envelope, the written record bound to the slot's
// collection, and its identifier equal to the requested one.
std::expected<RecordResult, EngineClientError> read_attachment_write_answer(
    http::HttpResponse& response, const EngineClient& client, const VornAttachmentSlot& slot,
    const Uuid& record_identifier, RecordFormat format);

// Sends an assembled upload or delete through the mutation retry loop.
template <class Sleeper = ThreadSleeper>
std::expected<RecordResult, EngineClientError> attachment_mutation_request(
    const EngineClient& client, const VornAttachmentSlot& slot, const Uuid& record_identifier,
    const MutationRequest& request, RecordFormat format, Sleeper&& sleep = Sleeper{}) {
  return send_mutation<RecordResult>(
      client, request,
      [&](http::HttpResponse& response) {
        return read_attachment_write_answer(response, client, slot, record_identifier, format);
      },
      std::forward<Sleeper>(sleep));
}

template <class Sleeper = ThreadSleeper>
std::expected<RecordResult, EngineClientError> upload_attachment_request(
    const EngineClient& client, const VornAttachmentSlot& slot, const Uuid& record_identifier,
    std::string_view entity_tag, const VornAttachmentUpload& upload,
    const IdempotencyKey& idempotency_key, RecordFormat format, Sleeper&& sleep = Sleeper{}) {
  TABULON_TRY_ASSIGN(auto request,
                     upload_attachment_mutation(client, slot, record_identifier, entity_tag, upload,
                                                idempotency_key, format));
  return attachment_mutation_request(client, slot, record_identifier, request, format,
                                     std::forward<Sleeper>(sleep));
}

template <class Sleeper = ThreadSleeper>
std::expected<RecordResult, EngineClientError> delete_attachment_request(
    const EngineClient& client, const VornAttachmentSlot& slot, const Uuid& record_identifier,
    std::string_view entity_tag, const IdempotencyKey& idempotency_key, RecordFormat format,
    Sleeper&& sleep = Sleeper{}) {
  TABULON_TRY_ASSIGN(auto request,
                     delete_attachment_mutation(client, slot, record_identifier, entity_tag,
                                                idempotency_key, format));
  return attachment_mutation_request(client, slot, record_identifier, request, format,
                                     std::forward<Sleeper>(sleep));
}

// The GET of the bytes the slot holds for one proposal version (at least 1): `accept: */*`,
// authorised, sent once. The answer's contract: status 200, traceparent, cache-control
// "no-store", vary "authorization", content-disposition "attachment", x-content-type-options
// "nosniff", a concrete media type, no etag, link or location; the body within the smaller of
// the slot's maximum and the client's response bound. The document keeps the body as
// received and the media type. With a sink, a body whose length the answer declares is
// received into the sink's memory (ResponseDocument::body_in_sink).
std::expected<ResponseDocument, EngineClientError> download_attachment_request(
    const EngineClient& client, const VornAttachmentSlot& slot, const Uuid& record_identifier,
    std::uint32_t proposal_version, http::BodySink* sink = nullptr);

// The download answer's checks alone (status, headers, then the bounded body).
std::expected<ResponseDocument, EngineClientError> read_attachment_download_answer(
    http::HttpResponse& response, const EngineClient& client, std::uint64_t slot_maximum_bytes);

}  // namespace tabulon::vorn
