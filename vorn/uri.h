// Request URIs of the engine client and the small grammars every request builder shares:
// entity routes, access profiles, operation paths, record identifiers and query strings.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json_value.h"
#include "vorn/error.h"

namespace tabulon::vorn {

class EngineClient;

// One query parameter: the name (a fixed text of the program, sent as it is) and the value
// (percent-encoded when sent).
using QueryPair = std::pair<std::string, std::string>;

inline constexpr std::size_t kMaxRequestUriBytes = 16384;
inline constexpr std::size_t kMaxEncodedQueryBytes = 16384;

inline constexpr std::string_view kRouteCannotBeEncoded = "a route identifier cannot be encoded";
inline constexpr std::string_view kRequestUriTooLong =
    "the Base Tabulon Engine request URI exceeds the client bound";
inline constexpr std::string_view kAccessProfileInvalid =
    "the Base Tabulon Engine access profile identifier is invalid";
inline constexpr std::string_view kOperationPathInvalid =
    "the selected Base Tabulon Engine operation path is invalid";

// The query text: "name=value" pairs joined with "&"; every value byte other than ASCII
// letters, digits, "-", ".", "_" and "~" is written as "%" and two upper-case hex digits.
// An empty list gives the empty text.
std::string percent_encode_query_value(std::span<const QueryPair> pairs);

// The request URL: the segments joined onto the client's base URL, each as one
// percent-encoded segment, then "?" and the query when there is at least one pair.
// Fails with Configuration "a route identifier cannot be encoded" for an empty, "." or ".."
// segment, and with InvalidRequest when the URL exceeds 16384 bytes.
std::expected<std::string, EngineClientError> build_request_uri(
    const EngineClient& client, std::span<const std::string_view> segments,
    std::span<const QueryPair> query);

// 1 to 64 bytes: a lower-case ASCII letter, then lower-case letters, digits, "_" or "-".
bool is_entity_route(std::string_view text) noexcept;

// 1 to 128 bytes: "_" or a lower-case letter, then lower-case letters, digits, "-", "." or "_".
bool is_access_profile_id(std::string_view text) noexcept;

// No profile: no pairs. A valid profile: the one pair accessProfile=profile. Otherwise
// InvalidRequest "the Base Tabulon Engine access profile identifier is invalid".
std::expected<std::vector<QueryPair>, EngineClientError> check_access_profile_id(
    const std::optional<std::string_view>& profile);

// A path of 2 to 2048 bytes, "/" first and not last, no "#", "%", "?" or "\", every segment
// 1 to 128 lower-case letters, digits, "_" or "-". Gives the segments (views into `path`), or
// InvalidRequest "the selected Base Tabulon Engine operation path is invalid".
std::expected<std::vector<std::string_view>, EngineClientError> check_operation_path(
    std::string_view path);

// The canonical 36-character lower-case text of a record identifier, as a JSON string.
JsonValue format_record_uuid(const std::array<std::uint8_t, 16>& uuid);

}  // namespace tabulon::vorn
