/*
 * Checks the answers to engine write requests and builds those requests. check_write_head handles
 * status and headers: non-2xx answers become problem errors, and a wrong 2xx status becomes a
 * protocol error carrying a trace id when there is one. The mutation variant then requires an
 * entity tag and reads a Location held to a base path. The JSON variant forbids entity tag, Link
 * and Location. Both read the body within the client's size limit. Request builders validate
 * operation paths, hrefs and access profiles before joining them onto the client's base URL.
 */
#include "vorn/mutation.h"

#include <algorithm>
#include <array>

#include "platform/try.h"
#include "vorn/problem.h"
#include "vorn/response_checks.h"
#include "vorn/strict_json.h"
#include "vorn/uri.h"

namespace tabulon::vorn {

namespace {

using K = ProtocolFailureKind;

// Headers every write answer must carry with exactly these values; a mismatch fails as
// CachePolicy.
constexpr std::array<FixedHeader, 2> kWriteCacheHeaders{{
    {"cache-control", "no-store", K::CachePolicy},
    {"vary", "authorization, accept", K::CachePolicy},
}};

std::unexpected<EngineClientError> protocol(std::uint16_t status, K kind,
                                            const TraceIdText& trace_id) {
  return std::unexpected(EngineClientError::protocol(status, kind, trace_id));
}

}  // namespace

std::expected<ResponseCheckState, EngineClientError> check_write_head(
    http::HttpResponse& response, const EngineClient& client, std::uint16_t expected_status,
    std::string_view media_type) {
  const std::uint16_t status = response.status;
  // Failures are answered as problem documents before any header of the write rule is checked.
  if (status < 200 || status > 299) return std::unexpected(parse_problem_response(response, client));
  ResponseCheckState state;
  state.status = status;
  state.headers = response.headers;
  state.media_type = media_type;
  state.fixed_headers = kWriteCacheHeaders;
  // Any 2xx other than the expected status fails here, before the headers are checked.
  if (status != expected_status) {
    // The trace identifier comes along when the answer carries a valid one.
    static_cast<void>(check_trace_context(state));
    return protocol(status, K::Status, state.trace_id);
  }
  // Checks run in this order and stop at the first failure.
  static constexpr std::array<ResponseCheck, 3> kHead{check_trace_context, check_fixed_headers,
                                                      check_media_type};
  TABULON_TRY(run_response_checks(kHead, state));
  return state;
}

namespace {

// A Location held to the write rule: present exactly when required; a required one begins
// with the base path, and what follows it is an operation path.
std::expected<std::optional<std::string>, EngineClientError> read_write_location(
    const ResponseCheckState& state, const WriteExpectation& expect) {
  const HeaderValues location = find_header(state.headers, "location");
  if (location.count == 0) {
    if (expect.location_required) return protocol(state.status, K::Location, state.trace_id);
    return std::nullopt;
  }
  const std::string* value = location.single();
  // More than one Location, invisible characters, or a Location on an answer that must not carry
  // one all fail the same way.
  if (value == nullptr || !is_visible_header_text(*value) || !expect.location_required)
    return protocol(state.status, K::Location, state.trace_id);
  const std::string_view text = *value;
  // The remainder after the base path must itself be a valid operation path.
  if (!text.starts_with(expect.location_base_path) ||
      !check_operation_path(text.substr(expect.location_base_path.size())))
    return protocol(state.status, K::Location, state.trace_id);
  return *value;
}

// check_link runs first, so a malformed Link fails as check_link reports it and a well-formed one
// fails as ProfileLink.
std::expected<void, EngineClientError> check_no_link(ResponseCheckState& state) {
  TABULON_TRY(check_link(state));
  if (state.link) return protocol(state.status, K::ProfileLink, state.trace_id);
  return {};
}

// Bytes allowed in a batch route name: lower-case letters, digits, "_" and "-".
bool is_route_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

// A request already marked unbuildable is left untouched. A key with a control byte other than
// tab, or with DEL, marks the request unbuildable instead of sending the header.
void set_idempotency_key_header(MutationRequest& request, std::string_view key) {
  if (request.unbuildable) return;
  const bool sendable = std::none_of(key.begin(), key.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != 0x09) || c == 0x7F;
  });
  if (!sendable) {
    request.unbuildable = true;
    return;
  }
  request.headers.push_back(http::RequestHeader{"idempotency-key", SecretBytes(key)});
}

std::expected<CheckedResponse, EngineClientError> check_mutation_response(
    http::HttpResponse& response, const EngineClient& client, const WriteExpectation& expect) {
  TABULON_TRY_ASSIGN(auto state,
                     check_write_head(response, client, expect.status, expect.media_type));
  // Mutation answers must carry an entity tag, unlike JSON mutation answers where it is forbidden.
  state.entity_tag = HeaderRule::Required;
  static constexpr std::array<ResponseCheck, 2> kTagAndLink{check_entity_tag, check_link};
  TABULON_TRY(run_response_checks(kTagAndLink, state));
  // The Location is read after the tag and link checks, so their failures take precedence.
  TABULON_TRY_ASSIGN(auto location, read_write_location(state, expect));
  state.location_value = std::move(location);
  TABULON_TRY_ASSIGN(auto body, read_bounded_body(response, client, client.max_response_bytes()));
  return make_checked_response(state, std::move(body), expect.media_type);
}

std::expected<CheckedResponse, EngineClientError> check_json_mutation_response(
    http::HttpResponse& response, const EngineClient& client, std::uint16_t expected_status) {
  constexpr std::string_view kJson = "application/json";
  TABULON_TRY_ASSIGN(auto state, check_write_head(response, client, expected_status, kJson));
  state.entity_tag = HeaderRule::Forbidden;
  state.location = HeaderRule::Forbidden;
  // Each is read by its reader first, so a malformed value fails the same way as a present one.
  static constexpr std::array<ResponseCheck, 3> kNoneOfThem{check_entity_tag, check_no_link,
                                                            check_location};
  TABULON_TRY(run_response_checks(kNoneOfThem, state));
  TABULON_TRY_ASSIGN(auto body, read_bounded_body(response, client, client.max_response_bytes()));
  return make_checked_response(state, std::move(body), kJson);
}

// The request body points into `body`, which stays valid because the request is executed before
// this function returns.
std::expected<CheckedResponse, EngineClientError> post_json_request(
    const EngineClient& client, std::span<const std::string_view> segments,
    std::span<const QueryPair> query, std::optional<std::string_view> content_type,
    std::string_view body, std::uint16_t expected_status, ConnectionUse connection) {
  TABULON_TRY_ASSIGN(auto uri, build_request_uri(client, segments, query));
  http::HttpRequest request = start_engine_request(client, "POST", std::move(uri), "application/json");
  // Fresh delivery sends the request once on a new connection.
  if (connection == ConnectionUse::Fresh) request.delivery = http::Delivery::OnceOnFreshConnection;
  if (content_type)
    request.headers.push_back(http::RequestHeader{"content-type", SecretBytes(*content_type)});
  request.body = std::span<const char>(body.data(), body.size());
  TABULON_TRY(apply_authorization(request, client, true));
  TABULON_TRY_ASSIGN(auto response, execute_transport_request(request, client));
  return check_json_mutation_response(response, client, expected_status);
}

// `object` must be an object whose members are sorted by name. The "operation" member is replaced
// if present or inserted at its sorted position, so the order is kept.
void write_operation_member(JsonValue& object, bool create) {
  JsonObject& members = object.as_object();
  JsonValue kind = JsonValue::string(create ? "create" : "patch");
  const auto at = std::lower_bound(members.begin(), members.end(), std::string_view("operation"),
                                   [](const JsonMember& m, std::string_view n) { return m.name < n; });
  if (at != members.end() && at->name == "operation") {
    at->value = std::move(kind);
  } else {
    members.insert(at, JsonMember{"operation", std::move(kind)});
  }
}

bool string_lists_equal(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return a == b;
}

// A path not ending in ":batch" is held to the general operation path rule. A batch path must be
// "/v1/records/" plus a route of 1 to 128 route bytes plus ":batch", at most 2048 bytes and free
// of "#", "%", "?" and "\".
std::expected<std::vector<std::string>, EngineClientError> check_action_operation_path(
    std::string_view path) {
  constexpr std::string_view kBatch = ":batch";
  if (path.size() <= 5 || !path.ends_with(kBatch)) {
    TABULON_TRY_ASSIGN(auto segments, check_operation_path(path));
    return std::vector<std::string>(segments.begin(), segments.end());
  }
  const auto invalid = [] {
    return std::unexpected(EngineClientError::invalid_request(kOperationPathInvalid));
  };
  constexpr std::string_view kRecords = "/v1/records/";
  if (path.size() < 12 || path.size() > 2048 || !path.starts_with(kRecords) ||
      path.find_first_of("#%?\\") != std::string_view::npos)
    return invalid();
  // For "/v1/records/case:batch" the route is "case"; the colon form then becomes the single third
  // segment.
  const std::string_view route = path.substr(kRecords.size(), path.size() - kRecords.size() - kBatch.size());
  if (route.empty() || route.size() > 128 || !std::all_of(route.begin(), route.end(), is_route_byte))
    return invalid();
  return std::vector<std::string>{"v1", "records", std::string(route) + std::string(kBatch)};
}

// Requires status 200 under the JSON mutation rule; a body that is not strict JSON is a Body
// protocol error carrying the status and trace id.
std::expected<ActionAnswer, EngineClientError> read_action_response(http::HttpResponse& response,
                                                                    const EngineClient& client) {
  TABULON_TRY_ASSIGN(auto checked, check_json_mutation_response(response, client, 200));
  auto value = parse_strict_json(checked.body.view());
  if (!value)
    return std::unexpected(
        EngineClientError::protocol(checked.status, K::Body, checked.trace_id));
  return ActionAnswer{std::move(*value), checked.status, std::move(checked.trace_id)};
}

std::expected<MutationRequest, EngineClientError> action_mutation_request(
    const EngineClient& client, std::string_view operation_path, std::string_view access_profile,
    std::string_view body, std::optional<std::string_view> idempotency_key) {
  TABULON_TRY_ASSIGN(auto segments, check_action_operation_path(operation_path));
  TABULON_TRY_ASSIGN(auto query, check_access_profile_id(access_profile));
  const std::vector<std::string_view> views(segments.begin(), segments.end());
  TABULON_TRY_ASSIGN(auto uri, build_request_uri(client, views, query));
  MutationRequest request{"POST", std::move(uri), "application/json", {}, SecretBytes(body), false};
  request.headers.push_back(http::RequestHeader{"content-type", SecretBytes("application/json")});
  // The key is sent only when given; a key it refuses leaves the request marked unbuildable rather
  // than returning an error here.
  if (idempotency_key) set_idempotency_key_header(request, *idempotency_key);
  return request;
}

// The href must be a path, then "?accessProfile=", then a profile that takes the whole rest of the
// query, so any further parameter becomes part of the profile text and is judged by the profile
// grammar.
std::expected<std::string, EngineClientError> check_lifecycle_href(const EngineClient& client,
                                                                   std::string_view href) {
  const auto invalid = [] {
    return std::unexpected(
        EngineClientError::invalid_request("the Base Tabulon Engine lifecycle action href is invalid"));
  };
  const std::size_t mark = href.find('?');
  if (mark == std::string_view::npos) return invalid();
  const std::string_view query = href.substr(mark + 1);
  constexpr std::string_view kProfile = "accessProfile=";
  if (!query.starts_with(kProfile)) return invalid();
  const std::string_view profile = query.substr(kProfile.size());
  // The access-profile grammar of every request, "_" first included: a narrower rule would
  // refuse every lifecycle action offered under such a profile.
  if (!is_access_profile_id(profile)) return invalid();
  // Only the path part is checked and joined onto the base URL.
  TABULON_TRY_ASSIGN(auto segments, check_operation_path(href.substr(0, mark)));
  auto joined = join_url_path_segments(client.base_url(), segments);
  if (!joined) return std::unexpected(EngineClientError::configuration(kRouteCannotBeEncoded));
  // The query is appended exactly as given, with no re-encoding, and the whole URI is then held to
  // the request URI length limit.
  std::string uri = joined->str() + "?" + std::string(query);
  if (uri.size() > kMaxRequestUriBytes)
    return std::unexpected(EngineClientError::invalid_request(kRequestUriTooLong));
  return uri;
}

}  // namespace tabulon::vorn
