// The header readers and check steps that every engine answer goes through before its body is
// used. A check sequence is a table of steps run in order over one ResponseCheckState; the
// first failing step decides the result and later steps do not run.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/http_client.h"
#include "vorn/error.h"

namespace tabulon::vorn {

// ---- header access ------------------------------------------------------------------------

using http::find_header;
using http::HeaderValues;
using http::is_visible_header_text;

// ---- header readers -----------------------------------------------------------------------

using TraceIdText = std::optional<std::string>;

// A strong engine tag: 8 to 256 bytes, "\"vorn-" first, "\"" last, only "!" and "#" to "~"
// between the quotes.
bool is_strong_engine_tag(std::string_view text) noexcept;
std::optional<std::string> parse_strong_etag(std::string_view text);

// `etag`: absent gives nothing; repeated, not visible or not a strong engine tag gives
// Protocol(entity-tag).
std::expected<std::optional<std::string>, EngineClientError> read_entity_tag_header(
    std::uint16_t status, std::span<const http::Header> headers, const TraceIdText& trace_id);
// `link`: absent gives nothing; a single visible value (possibly empty) gives its text;
// repeated or not visible gives Protocol(profile-link).
std::expected<std::optional<std::string>, EngineClientError> read_link_header(
    std::uint16_t status, std::span<const http::Header> headers, const TraceIdText& trace_id);
// `location`: absent gives nothing; a single visible value that is an operation path gives its
// text; anything else gives Protocol(location).
std::expected<std::optional<std::string>, EngineClientError> read_location_header(
    std::uint16_t status, std::span<const http::Header> headers, const TraceIdText& trace_id);
// `tabulon-engine-version`: present once, visible, 1 to 64 bytes of ASCII letters, digits,
// "+", "-" and "."; nothing otherwise. Never fails.
std::optional<std::string> read_engine_version_header(std::span<const http::Header> headers);
// `content-type`: the single visible value (possibly empty); nothing otherwise.
std::optional<std::string> read_content_type_header(std::span<const http::Header> headers);
// The named header must be present once, visible and byte-equal to `expected`; otherwise
// Protocol(status, kind, trace id).
std::expected<void, EngineClientError> require_header_value(
    std::uint16_t status, std::span<const http::Header> headers, std::string_view name,
    std::string_view expected, ProtocolFailureKind kind, const TraceIdText& trace_id);

// A `repr-digest` value: "sha-256=:" + canonical base64 of 32 bytes + ":" (54 bytes).
struct ReprDigest {
  std::string text;
  std::array<std::uint8_t, 32> sha256{};
  friend bool operator==(const ReprDigest&, const ReprDigest&) = default;
};
std::expected<std::optional<ReprDigest>, EngineClientError> read_repr_digest_header(
    std::uint16_t status, std::span<const http::Header> headers, const TraceIdText& trace_id,
    bool required);

// ---- check sequences ----------------------------------------------------------------------

enum class HeaderRule : std::uint8_t { Forbidden, Optional, Required };

// A header whose value an operation's contract fixes.
struct FixedHeader {
  std::string_view name;
  std::string_view value;
  ProtocolFailureKind kind;
};

// The settings of one check sequence and what its steps read from the answer.
struct ResponseCheckState {
  // Settings.
  std::uint16_t status = 0;
  std::span<const http::Header> headers;
  std::string_view media_type;  // the exact `content-type` the answer must carry
  std::span<const FixedHeader> fixed_headers;
  HeaderRule entity_tag = HeaderRule::Forbidden;
  HeaderRule location = HeaderRule::Forbidden;
  // Findings.
  TraceIdText trace_id;
  std::optional<std::string> entity_tag_value;
  std::optional<std::string> link;
  std::optional<std::string> location_value;
  std::optional<std::string> engine_version;
};

using ResponseCheck = std::expected<void, EngineClientError> (*)(ResponseCheckState&);

// A single canonical `traceparent` (Protocol(trace-context), without trace id, otherwise);
// records the trace id for every later step.
std::expected<void, EngineClientError> check_trace_context(ResponseCheckState& state);
// Every header of `fixed_headers`, in order, through require_header_value.
std::expected<void, EngineClientError> check_fixed_headers(ResponseCheckState& state);
// `content-type` present once and byte-equal to `media_type` (Protocol(media-type)).
std::expected<void, EngineClientError> check_media_type(ResponseCheckState& state);
// read_entity_tag_header, then the `entity_tag` rule (Protocol(entity-tag)).
std::expected<void, EngineClientError> check_entity_tag(ResponseCheckState& state);
// read_link_header; the value is kept for the body readers.
std::expected<void, EngineClientError> check_link(ResponseCheckState& state);
// read_location_header, then the `location` rule (Protocol(location)).
std::expected<void, EngineClientError> check_location(ResponseCheckState& state);
// read_engine_version_header; never fails.
std::expected<void, EngineClientError> check_engine_version(ResponseCheckState& state);

// Runs the steps in order; the first failure is the result.
std::expected<void, EngineClientError> run_response_checks(std::span<const ResponseCheck> steps,
                                                           ResponseCheckState& state);

// The header checks of a successful read, in order: trace context, media type, entity tag,
// link, location, engine version.
inline constexpr std::array<ResponseCheck, 6> kSuccessReadChecks{
    check_trace_context, check_media_type, check_entity_tag,
    check_link,          check_location,   check_engine_version,
};
// The header checks of a problem answer, in order: trace context, fixed headers
// (`cache-control: no-store`), media type.
inline constexpr std::array<ResponseCheck, 3> kProblemChecks{
    check_trace_context, check_fixed_headers, check_media_type,
};

}  // namespace tabulon::vorn
