/*
 * Checks attachment slot data and builds the three attachment transfers. prepare_attachment_upload
 * binds bytes to a slot after a fixed order of checks. read_attachment_slot_state takes the slot's
 * member out of a single-record envelope and passes it to read_state for strict checking, and
 * attachment_slot_value_json writes the result back out with fixed keys. For every transfer,
 * check_slot and attachment_request_uri run before any request exists. Uploads and deletes become
 * MutationRequests whose answers read_written_record checks against slot_binding. Downloads are
 * sent directly, and their answers pass kDownloadFixedHeaders and the ordered kChecks before the
 * body is read within the slot's bound.
 */
#include "vorn/attachments.h"

#include <algorithm>
#include <array>
#include <limits>

#include "platform/try.h"
#include "vorn/media_type.h"
#include "vorn/pipeline.h"
#include "vorn/problem.h"
#include "vorn/record_writes.h"
#include "vorn/response_checks.h"
#include "vorn/transport.h"
#include "vorn/uri.h"

namespace tabulon::vorn {

namespace {

using K = ProtocolFailureKind;

// ---- state members

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// U+0000 to U+001F, U+007F and U+0080 to U+009F (in UTF-8: C2 80 to C2 9F).
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// A string member of 1 to `limit` bytes without a control character.
std::optional<std::string> read_bounded_text(const JsonValue* member, std::size_t limit) {
  // Absent and non-string members give nullopt, which read_state treats as a mismatch. The limit
  // counts bytes, not characters: 256 two-byte characters (512 bytes) pass a 512 limit, but 257 do
  // not.
  if (member == nullptr || !member->is_string()) return std::nullopt;
  const std::string& text = member->as_string();
  if (text.empty() || text.size() > limit || has_control_character(text)) return std::nullopt;
  return text;
}

std::optional<std::uint64_t> read_unsigned(const JsonValue* member, std::uint64_t maximum) {
  // Only values the JSON layer holds as unsigned integers qualify, so 1.0 and -5 fail here. Zero
  // is refused too, so the accepted range is 1 to `maximum` inclusive.
  if (member == nullptr || !member->is_uint()) return std::nullopt;
  const std::uint64_t value = member->as_uint();
  if (value < 1 || value > maximum) return std::nullopt;
  return value;
}

// Member counts for the two shapes. read_state compares them with the object's size, so once every
// expected name has been found, no unknown member can remain.
constexpr std::size_t kErasedMembers = 6;
constexpr std::size_t kFilledMembers = 10;
// Upper bound for byteSize in a state object; 16777216 itself is accepted.
constexpr std::uint64_t kMaxAttachmentBytes = 16777216;

// Checks members in a fixed order and stops at the first failure. Every failure is the same empty
// SlotValueMismatch, so callers cannot tell which rule broke.
std::expected<AttachmentSlotState, SlotValueMismatch> read_state(std::string_view slot_identifier,
                                                                 const JsonValue& value) {
  const auto mismatch = [] { return std::unexpected(SlotValueMismatch{}); };
  if (!value.is_object()) return mismatch();
  AttachmentSlotState state;
  const JsonValue* slot = value.find("slotId");
  // The slot id must equal the requested one byte for byte, so a state naming another slot under
  // this member is rejected.
  if (slot == nullptr || !slot->is_string() || slot->as_string() != slot_identifier)
    return mismatch();
  state.slot_identifier = slot->as_string();
  const JsonValue* filled = value.find("filled");
  // Only true is accepted. A state object with filled false is a mismatch, not an empty slot,
  // because an empty slot is expressed as null one level up.
  if (filled == nullptr || !filled->is_bool() || !filled->as_bool()) return mismatch();
  const auto version = read_unsigned(value.find("proposalVersion"),
                                     std::numeric_limits<std::uint32_t>::max());
  if (!version) return mismatch();
  state.proposal_version = static_cast<std::uint32_t>(*version);
  const JsonValue* sha256 = value.find("sha256");
  // Exactly 64 characters, each 0-9 or a-f; an upper-case digit fails.
  if (sha256 == nullptr || !sha256->is_string() || sha256->as_string().size() != 64 ||
      !std::all_of(sha256->as_string().begin(), sha256->as_string().end(), is_lower_hex))
    return mismatch();
  state.sha256 = sha256->as_string();
  const auto size = read_unsigned(value.find("byteSize"), kMaxAttachmentBytes);
  if (!size) return mismatch();
  state.byte_size = *size;
  const JsonValue* erased = value.find("erased");
  if (erased == nullptr || !erased->is_bool()) return mismatch();
  state.erased = erased->as_bool();

  // The count is taken before the last four members are looked up. With ten members where one name
  // is unknown, one expected name must be missing and its lookup fails; eleven members fail here.
  const std::size_t members = value.as_object().size();
  // An erased state carries only the six members read so far and leaves the optional fields unset.
  // For example, an erased object that also has contentType has seven members and is refused.
  if (state.erased) {
    if (members != kErasedMembers) return mismatch();  // the six read above, nothing more
    return state;
  }
  if (members != kFilledMembers) return mismatch();
  const JsonValue* content_type = value.find("contentType");
  if (content_type == nullptr || !content_type->is_string() ||
      !is_valid_media_type(content_type->as_string()))
    return mismatch();
  state.content_type = content_type->as_string();
  // Both are read before either is tested, so one check covers both; the limits are 64 and 512
  // bytes.
  state.uploaded_at = read_bounded_text(value.find("uploadedAt"), 64);
  state.uploaded_by = read_bounded_text(value.find("uploadedBy"), 512);
  if (!state.uploaded_at || !state.uploaded_by) return mismatch();
  const JsonValue* verification = value.find("verificationStatus");
  if (verification == nullptr || !verification->is_string()) return mismatch();
  // Matched case-sensitively against the four wire texts, so "Approved" yields nullopt and a
  // mismatch.
  state.verification_status = parse_verification_status(verification->as_string());
  if (!state.verification_status) return mismatch();
  return state;
}

JsonValue text_or_null(const std::optional<std::string>& text) {
  // Absent optional facts become JSON null, so each key is still written.
  return text ? JsonValue::string(*text) : JsonValue::null();
}

// ---- requests

std::unexpected<EngineClientError> refused(std::string_view message) {
  // Each pre-request refusal is an invalid_request error that carries one of the header's fixed
  // messages.
  return std::unexpected(EngineClientError::invalid_request(message));
}

// The checks every transfer makes first: the slot was selected through this client, and it
// advertises the route.
std::expected<void, EngineClientError> check_slot(const EngineClient& client,
                                                  const VornAttachmentSlot& slot,
                                                  bool route_advertised) {
  // Source strings are compared exactly, so a base URL that differs only by a trailing slash
  // counts as foreign. The source check runs first, so a foreign slot is refused even when the
  // route is also missing.
  if (client.source() != slot.source) return refused(kAttachmentSlotForeign);
  if (!route_advertised) return refused(kAttachmentRouteMissing);
  return {};
}

MutationRequest start_attachment_mutation(std::string method, std::string uri,
                                          RecordFormat format) {
  MutationRequest request;
  request.method = std::move(method);
  request.uri = std::move(uri);
  // The accept header is the media type of the requested record format, because the write answer
  // is read as a record envelope in that format.
  request.accept = std::string(record_media_type(format));
  return request;
}

void add_precondition(MutationRequest& request, const IdempotencyKey& idempotency_key,
                      std::string_view entity_tag) {
  // Appends idempotency-key and then if-match. For uploads these follow the content-type header
  // that was already pushed.
  set_idempotency_key_header(request, idempotency_key.view());
  request.headers.push_back(http::RequestHeader{"if-match", SecretBytes(entity_tag)});
}

// The collection a slot's written records must name.
BindingCore slot_binding(const VornAttachmentSlot& slot) {
  // Copies the slot's collection fields so read_written_record can require the written record to
  // name the same collection.
  BindingCore core;
  core.source = slot.source;
  core.tabulon_identifier = slot.tabulon_identifier;
  core.dataset_identifier = slot.dataset_identifier;
  core.revision = slot.revision;
  core.access_profile = slot.access_profile;
  core.entity_identifier = slot.entity_identifier;
  core.record_path = slot.record_path;
  return core;
}

// Header names paired with the values check_fixed_headers expects on a download answer; all four
// report a failure as CachePolicy.
constexpr std::array<FixedHeader, 4> kDownloadFixedHeaders{{
    {"cache-control", "no-store", K::CachePolicy},
    {"vary", "authorization", K::CachePolicy},
    {"content-disposition", "attachment", K::CachePolicy},
    {"x-content-type-options", "nosniff", K::CachePolicy},
}};

// The download's content type: one visible value that is a concrete media type.
std::expected<void, EngineClientError> check_download_media_type(ResponseCheckState& state) {
  // read_attachment_download_answer later dereferences this same header read and relies on this
  // check having passed.
  const auto media_type = read_content_type_header(state.headers);
  if (!media_type || !is_valid_media_type(*media_type))
    return std::unexpected(EngineClientError::protocol(state.status, K::MediaType, state.trace_id));
  return {};
}

// read_link_header, then no link at all.
std::expected<void, EngineClientError> check_no_link(ResponseCheckState& state) {
  // check_link applies its own rules first. Any link it leaves in the state is then refused,
  // because a download answer must carry none.
  TABULON_TRY(check_link(state));
  if (state.link)
    return std::unexpected(EngineClientError::protocol(state.status, K::ProfileLink, state.trace_id));
  return {};
}

}  // namespace

// ---- uploads

std::string_view attachment_upload_refusal_message(AttachmentUploadRefusal refusal) noexcept {
  // Every enumerator returns, so std::unreachable is reached only by a value outside the enum.
  switch (refusal) {
    case AttachmentUploadRefusal::NoUploadRoute:
      return "the Base Tabulon Engine attachment slot does not advertise an upload route";
    case AttachmentUploadRefusal::Empty:
      return "a Base Tabulon Engine attachment upload must contain at least one byte";
    case AttachmentUploadRefusal::TooLarge:
      return "a Base Tabulon Engine attachment upload exceeds the slot maximum byte size";
    case AttachmentUploadRefusal::NotMediaType:
      return "a Base Tabulon Engine attachment content type is not a concrete lowercase media "
             "type";
    case AttachmentUploadRefusal::NotAccepted:
      return "the Base Tabulon Engine attachment slot does not accept this content type";
  }
  std::unreachable();
}

bool slot_accepts_content_type(const VornAttachmentSlot& slot, std::string_view content_type) {
  // Exact byte comparison against each listed type: "IMAGE/PNG" does not match "image/png".
  return std::find(slot.content_types.begin(), slot.content_types.end(), content_type) !=
         slot.content_types.end();
}

// Checks run in enumerator order and the first failure wins, so an empty body with a bad type
// reports Empty. Size uses >, so a body of exactly maximum_bytes passes (8 of 8) and 9 fails.
// Dereferencing body assumes it is non-null.
std::expected<VornAttachmentUpload, AttachmentUploadRefusal> prepare_attachment_upload(
    const VornAttachmentSlot& slot, std::string_view content_type, AttachmentBytes body) {
  using R = AttachmentUploadRefusal;
  if (!slot.can_upload) return std::unexpected(R::NoUploadRoute);
  if (body->empty()) return std::unexpected(R::Empty);
  if (body->size() > slot.maximum_bytes) return std::unexpected(R::TooLarge);
  if (!is_valid_media_type(content_type)) return std::unexpected(R::NotMediaType);
  if (!slot_accepts_content_type(slot, content_type)) return std::unexpected(R::NotAccepted);
  // The body pointer is moved in, so the upload shares the caller's bytes instead of copying them.
  return VornAttachmentUpload{slot.slot_identifier, std::string(content_type), std::move(body)};
}

// ---- state

std::string_view verification_status_text(VerificationStatus status) noexcept {
  // These four texts are also the only ones parse_verification_status accepts.
  switch (status) {
    case VerificationStatus::NotRequired:
      return "notRequired";
    case VerificationStatus::Pending:
      return "pending";
    case VerificationStatus::Approved:
      return "approved";
    case VerificationStatus::Rejected:
      return "rejected";
  }
  std::unreachable();
}

std::optional<VerificationStatus> parse_verification_status(std::string_view text) noexcept {
  // Linear search over the four statuses through verification_status_text, so both directions use
  // one mapping.
  for (const auto status : {VerificationStatus::NotRequired, VerificationStatus::Pending,
                            VerificationStatus::Approved, VerificationStatus::Rejected}) {
    if (verification_status_text(status) == text) return status;
  }
  return std::nullopt;
}

std::expected<AttachmentSlotValue, SlotValueMismatch> read_attachment_slot_state(
    std::string_view slot_identifier, const RecordEnvelope& record) {
  // An envelope with zero or several records is a mismatch, not not-selected.
  if (record.records.size() != 1) return std::unexpected(SlotValueMismatch{});
  const JsonObject& data = record.records.front().domain_data;
  // The first member whose name equals the slot id is used.
  const auto member = std::find_if(data.begin(), data.end(),
                                   [&](const JsonMember& m) { return m.name == slot_identifier; });
  // Absent and null are separate successes; only a present, non-null value goes through
  // read_state.
  if (member == data.end()) return SlotNotSelected{};
  if (member->value.is_null()) return SlotEmpty{};
  TABULON_TRY_ASSIGN(auto state, read_state(slot_identifier, member->value));
  return state;
}

JsonValue attachment_slot_value_json(const AttachmentSlotValue& value) {
  // Keys in each object_from_sorted call are listed in ascending order ("kind" before "value",
  // "byte_size" through "verification_status"); keep that order when adding a key.
  const auto wrap = [](std::string_view kind, JsonValue inner) {
    return JsonValue::object_from_sorted({{"kind", JsonValue::string(std::string(kind))},
                                          {"value", std::move(inner)}});
  };
  if (std::holds_alternative<SlotNotSelected>(value)) return wrap("not-selected", JsonValue::null());
  if (std::holds_alternative<SlotEmpty>(value)) return wrap("empty", JsonValue::null());
  const auto& state = std::get<AttachmentSlotState>(value);
  // The status is turned into its wire text, for example Approved into "approved", so it goes
  // through text_or_null like the other optional facts.
  std::optional<std::string> verification;
  if (state.verification_status)
    verification = std::string(verification_status_text(*state.verification_status));
  return wrap("filled",
              JsonValue::object_from_sorted({
                  {"byte_size", JsonValue::uint(state.byte_size)},
                  {"content_type", text_or_null(state.content_type)},
                  {"erased", JsonValue::boolean(state.erased)},
                  {"proposal_version", JsonValue::uint(state.proposal_version)},
                  {"sha256", JsonValue::string(state.sha256)},
                  {"slot_identifier", JsonValue::string(state.slot_identifier)},
                  {"uploaded_at", text_or_null(state.uploaded_at)},
                  {"uploaded_by", text_or_null(state.uploaded_by)},
                  {"verification_status", text_or_null(verification)},
              }));
}

// ---- transfers

std::expected<std::string, EngineClientError> attachment_request_uri(
    const EngineClient& client, const VornAttachmentSlot& slot, const Uuid& record_identifier,
    std::optional<std::uint32_t> proposal_version) {
  // Example: record_path "/v1/records/person", a record id and slot "photo" give
  // "/v1/records/person/<canonical id>/attachments/photo". check_operation_path then refuses the
  // path if a part breaks its rules, such as an upper-case "Person".
  const std::string path = slot.record_path + "/" + format_uuid(record_identifier) +
                           "/attachments/" + slot.slot_identifier;
  TABULON_TRY_ASSIGN(auto segments, check_operation_path(path));
  std::vector<QueryPair> query;
  // proposalVersion is added first, so the query reads "?proposalVersion=1&accessProfile=clerk".
  // Uploads and deletes pass nullopt and send only the access profile.
  if (proposal_version) query.emplace_back("proposalVersion", std::to_string(*proposal_version));
  // The access profile is validated here as well; "Clerk" is refused as invalid_request.
  TABULON_TRY_ASSIGN(auto profile, check_access_profile_id(std::string_view(slot.access_profile)));
  query.insert(query.end(), profile.begin(), profile.end());
  return build_request_uri(client, segments, query);
}

std::expected<MutationRequest, EngineClientError> upload_attachment_mutation(
    const EngineClient& client, const VornAttachmentSlot& slot, const Uuid& record_identifier,
    std::string_view entity_tag, const VornAttachmentUpload& upload,
    const IdempotencyKey& idempotency_key, RecordFormat format) {
  // The route flag differs by transfer: can_upload here, can_remove for delete, can_download for
  // download.
  TABULON_TRY(check_slot(client, slot, slot.can_upload));
  // An upload prepared for another slot is refused, even though its bytes and type passed that
  // slot's checks.
  if (upload.slot_identifier != slot.slot_identifier) return refused(kAttachmentUploadForOtherSlot);
  TABULON_TRY_ASSIGN(auto uri,
                     attachment_request_uri(client, slot, record_identifier, std::nullopt));
  MutationRequest request = start_attachment_mutation("PATCH", std::move(uri), format);
  request.headers.push_back(http::RequestHeader{"content-type", SecretBytes(upload.content_type)});
  add_precondition(request, idempotency_key, entity_tag);
  // The shared pointer is copied, not the bytes, so repeated or concurrent sends reuse the same
  // immutable buffer.
  request.shared_body = upload.body;
  return request;
}

std::expected<MutationRequest, EngineClientError> delete_attachment_mutation(
    const EngineClient& client, const VornAttachmentSlot& slot, const Uuid& record_identifier,
    std::string_view entity_tag, const IdempotencyKey& idempotency_key, RecordFormat format) {
  TABULON_TRY(check_slot(client, slot, slot.can_remove));
  TABULON_TRY_ASSIGN(auto uri,
                     attachment_request_uri(client, slot, record_identifier, std::nullopt));
  MutationRequest request = start_attachment_mutation("DELETE", std::move(uri), format);
  add_precondition(request, idempotency_key, entity_tag);
  return request;
}

std::expected<RecordResult, EngineClientError> read_attachment_write_answer(
    http::HttpResponse& response, const EngineClient& client, const VornAttachmentSlot& slot,
    const Uuid& record_identifier, RecordFormat format) {
  return read_written_record(response, client, slot_binding(slot), format,
                             format_uuid(record_identifier));
}

std::expected<ResponseDocument, EngineClientError> read_attachment_download_answer(
    http::HttpResponse& response, const EngineClient& client, std::uint64_t slot_maximum_bytes) {
  const std::uint16_t status = response.status;
  // Any answer outside 2xx is read as a problem document.
  if (status < 200 || status > 299) return std::unexpected(parse_problem_response(response, client));
  ResponseCheckState state;
  state.status = status;
  state.headers = response.headers;
  state.fixed_headers = kDownloadFixedHeaders;
  state.entity_tag = HeaderRule::Forbidden;
  state.location = HeaderRule::Forbidden;
  // A 2xx other than 200 is a Status protocol error. check_trace_context's result is discarded so
  // a bad trace header cannot replace that error; only a valid one supplies the trace id.
  if (status != 200) {
    static_cast<void>(check_trace_context(state));  // the trace id comes along when valid
    return std::unexpected(EngineClientError::protocol(status, K::Status, state.trace_id));
  }
  // Passed in this order to run_response_checks.
  static constexpr std::array<ResponseCheck, 6> kChecks{
      check_trace_context, check_fixed_headers, check_download_media_type,
      check_entity_tag,    check_no_link,       check_location,
  };
  TABULON_TRY(run_response_checks(kChecks, state));
  // The body is read only after every header check passes, bounded by the slot maximum given by
  // the caller.
  TABULON_TRY_ASSIGN(auto body, read_bounded_body(response, client, slot_maximum_bytes));
  ResponseDocument document;
  document.body = std::move(body);
  document.body_in_sink = response.body_in_sink;
  // Both dereferences rely on the checks above: check_download_media_type found the header, and
  // trace_id is expected to be set once check_trace_context has passed.
  document.media_type = *read_content_type_header(state.headers);
  document.trace_id = std::move(*state.trace_id);
  return document;
}

std::expected<ResponseDocument, EngineClientError> download_attachment_request(
    const EngineClient& client, const VornAttachmentSlot& slot, const Uuid& record_identifier,
    std::uint32_t proposal_version, http::BodySink* sink) {
  TABULON_TRY(check_slot(client, slot, slot.can_download));
  // Version 0 is refused after the slot checks, so a foreign slot reports foreign even when the
  // version is 0.
  if (proposal_version == 0) return refused(kAttachmentProposalVersionNotPositive);
  TABULON_TRY_ASSIGN(auto uri,
                     attachment_request_uri(client, slot, record_identifier, proposal_version));
  http::HttpRequest request = start_engine_request(client, "GET", std::move(uri), "*/*");
  // Reading stops at the slot's bound, whatever the client's own bound allows.
  request.max_body_bytes = std::min(request.max_body_bytes, slot.maximum_bytes);
  // A length within that bound was accepted in advance: the buffer is made once, not regrown.
  request.reserve_declared_up_to = request.max_body_bytes;
  // With a sink, a body of declared length can be received into the sink's memory; the answer
  // reader records this through body_in_sink.
  request.body_sink = sink;
  TABULON_TRY(apply_authorization(request, client, true));
  TABULON_TRY_ASSIGN(auto response, execute_transport_request(request, client));
  return read_attachment_download_answer(response, client, slot.maximum_bytes);
}

}  // namespace tabulon::vorn
