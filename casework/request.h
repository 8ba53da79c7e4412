// Assembling a casework request: the URL on the client's base URL, the caller's identity
// headers, and a mutation's precondition and idempotency key. Every check runs before anything
// is sent and fails as InvalidRequest with a fixed sentence that never repeats the value.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "casework/config.h"
#include "casework/error.h"
#include "platform/bearer.h"
#include "platform/http_client.h"
#include "platform/url.h"
#include "platform/uuid.h"

namespace tabulon::casework {

inline constexpr std::string_view kSourceProfileRequired =
    "this operation requires an explicit source profile";
inline constexpr std::string_view kSourceProfileRefused =
    "this operation does not accept a source profile";
inline constexpr std::string_view kRevisionInvalid = "the expected revision is invalid";
inline constexpr std::string_view kIdempotencyKeyInvalid = "the idempotency key is invalid";
inline constexpr std::string_view kProfileInvalid = "the selected Duvorozi profile is invalid";
inline constexpr std::string_view kSourceProfileInvalid = "the selected source profile is invalid";
inline constexpr std::string_view kItemRevisionInvalid = "the item revision is invalid";
inline constexpr std::string_view kRouteIdentifierInvalid = "a route identifier is invalid";
inline constexpr std::string_view kActionRouteInvalid =
    "the offered Duvorozi action route is invalid";
inline constexpr std::string_view kActionRevisionInvalid = "the offered action revision is invalid";
inline constexpr std::string_view kRequestNotPrepared =
    "the request could not be prepared for sending";

inline constexpr std::size_t kMaxProfileBytes = 128;
inline constexpr std::size_t kMaxIdempotencyKeyBytes = 128;

// The caller's identity for one call.
struct CaseworkCallContext {
  BearerToken token;
  std::string profile;
  std::optional<std::string> source_profile;
};

// A profile name: 1 to 128 bytes, each an ASCII letter, a digit, "-", ".", ":" or "_".
bool is_profile_text(std::string_view text) noexcept;
// A route text's segments: leading "/" removed, then split at every "/" (empty ones kept).
std::vector<std::string_view> split_route(std::string_view route);

// Whether an operation requires, allows or refuses a source profile. NotTaken operations have
// no source profile at all and never send the header.
enum class SourceProfileRule : std::uint8_t { Required, Optional, Refused, NotTaken };
// The first check of every operation.
std::expected<void, CaseworkError> check_source_profile_rule(SourceProfileRule rule,
                                                             const CaseworkCallContext& context);

// A request being assembled: it owns its body, and remembers a body that could not be written
// (the senders then refuse it with kRequestNotPrepared).
struct PreparedRequest {
  const CaseworkClient* client = nullptr;  // whose HTTP client sends it
  http::HttpRequest request;
  std::string body;
  bool has_body = false;
  bool failed = false;
};

// `method` to `url` (a URL's serialisation, as route_url gives it), bounds of the client
// (success bodies within max_response_bytes, other answers within the problem bound).
PreparedRequest prepare_request(const CaseworkClient& client, std::string_view method,
                                std::string url);
// Sets the body, and `content-type: application/json` unless the request has a content type.
void set_json_body(PreparedRequest& request, std::string body);

// Authorization, tabulon-casework-profile, Accept: application/json, and tabulon-source-profile
// when the context has one. The profile is checked before any header is added.
std::expected<void, CaseworkError> casework_request_headers(PreparedRequest& request,
                                                            const CaseworkCallContext& context);
// Only Authorization and Accept: application/json (operations without a profile).
void bearer_only_headers(PreparedRequest& request, const BearerToken& token);

// 0 or more, else kRevisionInvalid.
std::expected<void, CaseworkError> check_expected_revision(std::int64_t revision);
// 1 to 128 bytes of 0x21 to 0x7E, else kIdempotencyKeyInvalid.
std::expected<void, CaseworkError> check_idempotency_key(std::string_view key);

// If-Match, then idempotency-key, both unchanged; each must be a sendable header value.
std::expected<void, CaseworkError> mutation_precondition_headers(PreparedRequest& request,
                                                                 std::string_view if_match,
                                                                 std::string_view key);
// idempotency-key alone, unchanged (a checked key is always sendable).
void idempotency_key_header(PreparedRequest& request, std::string_view key);
// If-Match is the revision's decimal digits between double quotes.
std::expected<void, CaseworkError> revision_mutation_headers(PreparedRequest& request,
                                                             std::int64_t revision,
                                                             std::string_view key);

// The start of a mutation under an expected revision, in this order: the revision is 0 or more,
// the key is 1 to 128 bytes of 0x21 to 0x7E, the segments join onto the base URL; then `method`
// prepared on that URL.
std::expected<PreparedRequest, CaseworkError> prepare_versioned_request(
    const CaseworkClient& client, std::string_view method,
    std::span<const std::string_view> segments, std::int64_t revision, std::string_view key);
// The caller headers, then If-Match with the revision and idempotency-key with the key.
std::expected<void, CaseworkError> versioned_request_headers(PreparedRequest& request,
                                                             const CaseworkCallContext& context,
                                                             std::int64_t revision,
                                                             std::string_view key);

// The serialisation of the segments joined onto the base URL; a refused segment (empty, "."
// or "..", or holding a tab, line feed or carriage return) gives kRouteIdentifierInvalid.
std::expected<std::string, CaseworkError> route_url(const CaseworkClient& client,
                                                    std::span<const std::string_view> segments);
// A fixed route ("/v1/work-items", ...): leading slashes removed, split at "/", joined.
std::expected<std::string, CaseworkError> static_route_url(const CaseworkClient& client,
                                                           std::string_view route);
// base URL + /v1/task-grants/{grant id, lowercase hyphenated}/assertion.
std::expected<std::string, CaseworkError> task_assertion_url(const CaseworkClient& client,
                                                             const Uuid& grant_id);

// An offered action's `href`: exactly /v1/work-items/{UUID}/{segment} (leading slashes removed;
// no "?" or "#"), the UUID in a readable form other than braces. The four segments as written.
std::expected<std::array<std::string_view, 4>, CaseworkError> validate_action_route(
    std::string_view href, std::string_view expected_segment);
// An offered `ifMatch`: a non-negative signed 64-bit decimal integer between double quotes.
std::expected<void, CaseworkError> validate_action_revision(std::string_view if_match);

// At most `max_bytes` of UTF-8 without a control character (U+0000 to U+001F, U+007F to
// U+009F), and not blank: at least one character outside Unicode White_Space.
bool is_visible_text(std::string_view text, std::size_t max_bytes) noexcept;

// The members of a review decision receipt that its consistency check reads.
struct IdentifierRecordView {
  std::string_view policy_id;
  std::string_view policy_version;
  std::string_view decision;
  std::optional<std::string_view> outcome;
  std::optional<std::string_view> outcome_label;
};
// True when the policy identifier and version follow their grammars, an outcome is present
// exactly when the decision is not "approve", and the outcome and its label are visible texts
// of at most 128 and 120 bytes (a label only beside an outcome).
bool validate_identifier_record(const IdentifierRecordView& record) noexcept;

}  // namespace tabulon::casework
