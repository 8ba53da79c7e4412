/*
 * Builds and sends paged GET requests for record lists in plain, current, as-of, snapshot and
 * relationship forms, each with a first-page and a continued-page entry point, and checks each
 * answered page. Every entry point checks its route, builds the query and sends one request under
 * v1/records, then returns the response together with a PageFinish callable. The caller reads the
 * answer into a RecordResult and passes it to that callable. The callable refuses a continued page
 * from another collection, turns the next cursor into a base continuation and lets the form add
 * its own state. Snapshot pages get a second stage that checks the page's snapshot members against
 * the request.
 */
#include "vorn/record_lists.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "vorn/pipeline.h"
#include "vorn/record_reads.h"

namespace tabulon::vorn {
namespace {

// Limits count bytes of the expression text, not characters.
constexpr std::size_t kMaxFilterBytes = 16384;
constexpr std::size_t kMaxOrderingBytes = 128;

// True only for non-empty text within bound that holds no C0 control byte or DEL; bytes from 0x80
// up pass, so UTF-8 text is allowed. For example, text containing a tab fails, and 129 bytes fail
// the ordering bound.
bool is_bounded_expression(std::string_view text, std::size_t bound) {
  return !text.empty() && text.size() <= bound &&
         std::none_of(text.begin(), text.end(), [](char ch) {
           // The cast keeps bytes from 0x80 up from reading as negative where char is signed,
           // which would make them compare below 0x20.
           const auto c = static_cast<unsigned char>(ch);
           return c < 0x20 || c == 0x7F;
         });
}

using Failure = std::unexpected<EngineClientError>;

// The request itself succeeded, so a refused page is reported as a Body protocol failure with
// status 200 and the page's own trace id.
Failure page_failure(const RecordResult& page) {
  return Failure(EngineClientError::protocol(200, ProtocolFailureKind::Body, page.trace_id));
}

// Refuses a malformed route as the caller's invalid request before anything is sent.
std::expected<void, EngineClientError> check_route(std::string_view route) {
  if (!is_entity_route(route)) return Failure(EngineClientError::invalid_request(kEntityRouteInvalid));
  return {};
}

// One page GET of the segments under "v1", "records"; the answer is read by its receiver.
std::expected<CheckedResponse, EngineClientError> send_page_request(
    const EngineClient& client, std::vector<std::string> segments, std::vector<QueryPair> query,
    RecordFormat format) {
  // For example, segments {"people:current"} become v1, records, people:current; the route and its
  // suffix share one segment.
  segments.insert(segments.begin(), {"v1", "records"});
  // The Accept media type follows the chosen format, so a Json read asks for application/json.
  return send_engine_request({.client = client,
                              .path_segments = std::move(segments),
                              .query = std::move(query),
                              .accept = std::string(record_media_type(format)),
                              .authorize = true,
                              .expect_no_entity_tag = true});
}

// All three identifiers must match the ones the continuation was made from.
bool same_collection(const RecordMeta& meta, const ListContinuation& continuation) {
  return meta.tabulon_identifier == continuation.tabulon_identifier &&
         meta.dataset_identifier == continuation.dataset_identifier &&
         meta.entity_type_identifier == continuation.entity_type_identifier;
}

// The page's base continuation, or none after the last page; a refused token is the page's
// fault.
std::expected<std::optional<ListContinuation>, EngineClientError> base_continuation(
    const RecordResult& page, std::string_view route, RecordFormat format,
    const std::optional<std::string>& access_profile) {
  // Reads page_info directly, so the page must be a list envelope; an absent cursor marks the last
  // page and yields no continuation.
  const auto& cursor = page.envelope.page_info->next_cursor;
  if (!cursor) return std::nullopt;
  auto token = continuation_from_page(route, *cursor, format, access_profile, page.envelope.meta);
  // A cursor the token builder refuses is blamed on the page, not on the caller.
  if (!token) return page_failure(page);
  return std::optional<ListContinuation>(std::move(*token));
}

// Where a page of one request is read: its route, representation and access profile, the
// continuation it answers (if any), and `extend` (base token, page -> the form's token, or a
// refusal text), which owns what it uses: the page is finished after the request returns.
template <class Continuation, class Extend>
struct PageFinish {
  std::string route;
  RecordFormat format;
  std::optional<std::string> access_profile;
  // Set only when the page answers a continuation; then the page's meta must name the same
  // collection.
  std::optional<ListContinuation> answered;
  // Called only when the page has a next cursor; its refusal text is not passed on.
  Extend extend;

  // Order: the collection check, then the base token, then the form's extension; a last page
  // returns with no continuation and extend is never called.
  std::expected<ListPageResult<Continuation>, EngineClientError> operator()(RecordResult&& page) {
    if (answered && !same_collection(page.envelope.meta, *answered)) return page_failure(page);
    auto base = base_continuation(page, route, format, access_profile);
    if (!base) return Failure(std::move(base.error()));
    // The page moves into the result first, so extend reads it there.
    ListPageResult<Continuation> result{std::move(page), std::nullopt};
    if (*base) {
      auto token = extend(std::move(**base), result.page);
      if (!token) return page_failure(result.page);
      result.continuation = std::move(*token);
    }
    return result;
  }
};

// Sends a page request; PageFinish reads nothing until the answer is finished.
template <class Continuation, class Extend>
std::expected<AnsweredListPage<Continuation>, EngineClientError> send_list_page(
    const EngineClient& client, std::vector<std::string> segments,
    std::expected<std::vector<QueryPair>, EngineClientError>&& query, std::string_view route,
    RecordFormat format, const std::optional<std::string>& access_profile,
    const ListContinuation* answered, Extend extend) {
  // A query that failed to build is returned before any request is sent.
  if (!query) return Failure(std::move(query.error()));
  auto response = send_page_request(client, std::move(segments), std::move(*query), format);
  if (!response) return Failure(std::move(response.error()));
  // The continuation is copied because the finish callable runs after this call returns and must
  // not point at the caller's token.
  std::optional<ListContinuation> answered_copy;
  if (answered) answered_copy = *answered;
  return AnsweredListPage<Continuation>{
      std::move(*response), format, record_base_path(client),
      PageFinish<Continuation, Extend>{std::string(route), format, access_profile,
                                       std::move(answered_copy), std::move(extend)}};
}

// Base and current lists carry nothing beyond the base token and never refuse.
const auto plain_extend = [](ListContinuation base, const RecordResult&) {
  return std::expected<ListContinuation, std::string_view>(std::move(base));
};

// Shared by the plain and current first pages, with suffix "" or ":current". No answered
// continuation is passed, so the first page skips the collection check.
std::expected<AnsweredListPage<ListContinuation>, EngineClientError> first_base_page(
    const EngineClient& client, std::string_view route, std::string_view suffix,
    const ListQueryOptions& options) {
  if (auto ok = check_route(route); !ok) return Failure(std::move(ok.error()));
  return send_list_page<ListContinuation>(
      client, {std::string(route) + std::string(suffix)}, build_list_query(options), route,
      options.read.format, options.read.access_profile, nullptr, plain_extend);
}

// Only the stored access profile and skiptoken are sent; the first request's other options are not
// repeated.
std::expected<AnsweredListPage<ListContinuation>, EngineClientError> continued_base_page(
    const EngineClient& client, const ListContinuation& c, std::string_view suffix) {
  if (auto ok = check_route(c.route); !ok) return Failure(std::move(ok.error()));
  return send_list_page<ListContinuation>(
      client, {c.route + std::string(suffix)},
      build_continuation_query(c.access_profile, c.skiptoken), c.route, c.format,
      c.access_profile, &c, plain_extend);
}

// Two stages: the shared page finish, then a check of the snapshot members on every page,
// including a last page that the extend step never sees.
std::expected<AnsweredSnapshotPage, EngineClientError> snapshot_page(
    const EngineClient& client, std::string_view route, RecordFormat format,
    const std::optional<std::string>& access_profile,
    std::expected<std::vector<QueryPair>, EngineClientError>&& query,
    const ListContinuation* answered, const std::optional<std::string>& snapshot,
    const std::optional<std::string>& valid_at) {
  auto list = send_list_page<SnapshotContinuation>(
      client, {std::string(route) + ":snapshot"}, std::move(query), route, format,
      access_profile, answered,
      [](ListContinuation base, const RecordResult& page)
          -> std::expected<SnapshotContinuation, std::string_view> {
        // Only reached for a page with a next cursor; the members are checked below for
        // every page.
        auto read = check_snapshot_parameters(page);
        // Any fault in the members becomes the snapshot-reference refusal text, which PageFinish
        // turns into a Body failure.
        if (!read) return std::unexpected(kSnapshotReferenceInvalid);
        return snapshot_continuation_from_projection(
            {std::move(base), read->snapshot, read->valid_at});
      });
  if (!list) return Failure(std::move(list.error()));
  // Wraps the list finish so callers get a SnapshotPageResult; snapshot and valid_at are copied
  // into the callable.
  return AnsweredSnapshotPage{
      std::move(list->response), list->format, std::move(list->base_path),
      [finish = std::move(list->finish_page), snapshot, valid_at](
          RecordResult&& page) mutable -> std::expected<SnapshotPageResult, EngineClientError> {
        auto list = finish(std::move(page));
        if (!list) return Failure(std::move(list.error()));
        // Checked again here so a last page with no next cursor is checked too.
        auto read = check_snapshot_parameters(list->page);
        if (!read) return Failure(std::move(read.error()));
        // On the first page the request's values (absent ones included) must come back; on a
        // continued page the continuation's.
        if ((snapshot && read->snapshot != *snapshot) || read->valid_at != valid_at) {
          // Reached on a mismatch. For example, a first request without a snapshot accepts
          // whatever snapshot the engine names, but an absent valid_at must come back absent, and
          // a given one must match exactly.
          return page_failure(list->page);
        }
        return SnapshotPageResult{std::move(*list), std::move(*read)};
      }};
}

}  // namespace

// Example: 16384 bytes pass, while 16385 bytes or empty text give kFilterInvalid.
std::expected<void, std::string_view> check_filter_expression(std::string_view filter) {
  if (!is_bounded_expression(filter, kMaxFilterBytes)) return std::unexpected(kFilterInvalid);
  return {};
}

// The same rule with a 128-byte bound.
std::expected<void, std::string_view> check_ordering_expression(std::string_view ordering) {
  if (!is_bounded_expression(ordering, kMaxOrderingBytes)) {
    return std::unexpected(kOrderingInvalid);
  }
  return {};
}

// Every top-level extension must be snapshot, validAt or count, and any other name refuses the
// page. snapshot is required, while validAt and count are optional. For a repeated name the later
// value is stored.
std::expected<SnapshotPageMembers, EngineClientError> check_snapshot_parameters(
    const RecordResult& page) {
  SnapshotPageMembers members;
  bool has_snapshot = false;
  for (const JsonMember& member : page.envelope.extensions) {
    if (member.name == "snapshot") {
      if (!member.value.is_string() || !is_snapshot_reference(member.value.as_string())) {
        return page_failure(page);
      }
      members.snapshot = member.value.as_string();
      has_snapshot = true;
    } else if (member.name == "validAt") {
      if (!member.value.is_string()) return page_failure(page);
      auto value = parse_snapshot_validity(member.value.as_string());
      if (!value) return page_failure(page);
      members.valid_at = std::move(*value);
    } else if (member.name == "count") {
      // count must be an unsigned integer no larger than 9223372036854775807, the largest signed
      // 64-bit value.
      if (!member.value.is_uint() || member.value.as_uint() > 9223372036854775807ULL) {
        return page_failure(page);
      }
      members.count = member.value.as_uint();
    } else {
      return page_failure(page);
    }
  }
  // A page without a snapshot member is refused even if every other member is valid.
  if (!has_snapshot) return page_failure(page);
  return members;
}

// The plain and current forms differ only by the ":current" suffix on the route segment.
std::expected<AnsweredListPage<ListContinuation>, EngineClientError> list_records_request(
    const EngineClient& client, std::string_view route, const ListQueryOptions& options) {
  return first_base_page(client, route, "", options);
}

std::expected<AnsweredListPage<ListContinuation>, EngineClientError> continue_list_request(
    const EngineClient& client, const ListContinuation& continuation) {
  return continued_base_page(client, continuation, "");
}

std::expected<AnsweredListPage<ListContinuation>, EngineClientError> list_current_records_request(
    const EngineClient& client, std::string_view route, const ListQueryOptions& options) {
  return first_base_page(client, route, ":current", options);
}

std::expected<AnsweredListPage<ListContinuation>, EngineClientError> continue_current_list_request(
    const EngineClient& client, const ListContinuation& continuation) {
  return continued_base_page(client, continuation, ":current");
}

// as_of is copied into the lambda as a string because the view may not outlive the request; each
// next token keeps the same as-of value.
std::expected<AnsweredListPage<AsOfContinuation>, EngineClientError> list_records_as_of_request(
    const EngineClient& client, std::string_view route, std::string_view as_of,
    const ListQueryOptions& options) {
  if (auto ok = check_route(route); !ok) return Failure(std::move(ok.error()));
  return send_list_page<AsOfContinuation>(
      client, {std::string(route) + ":as-of"}, build_as_of_list_query(as_of, options), route,
      options.read.format, options.read.access_profile, nullptr,
      [as_of = std::string(as_of)](ListContinuation base, const RecordResult&) {
        return as_of_continuation_from_projection({std::move(base), as_of});
      });
}

std::expected<AnsweredListPage<AsOfContinuation>, EngineClientError> continue_as_of_list_request(
    const EngineClient& client, const AsOfContinuation& continuation) {
  // The route is checked again because the token comes from the caller.
  const ListContinuation& c = continuation.base;
  if (auto ok = check_route(c.route); !ok) return Failure(std::move(ok.error()));
  return send_list_page<AsOfContinuation>(
      client, {c.route + ":as-of"}, build_continuation_query(c.access_profile, c.skiptoken),
      c.route, c.format, c.access_profile, &c,
      [as_of = continuation.as_of](ListContinuation base, const RecordResult&) {
        return as_of_continuation_from_projection({std::move(base), as_of});
      });
}

std::expected<AnsweredSnapshotPage, EngineClientError> list_snapshot_records_request(
    const EngineClient& client, std::string_view route, const ListQueryOptions& options,
    const std::optional<std::string>& snapshot, const std::optional<std::string>& valid_at) {
  if (auto ok = check_route(route); !ok) return Failure(std::move(ok.error()));
  return snapshot_page(client, route, options.read.format, options.read.access_profile,
                       build_snapshot_list_query(options, snapshot, valid_at), nullptr, snapshot,
                       valid_at);
}

// The token's snapshot and valid_at become the values each continued page must echo.
std::expected<AnsweredSnapshotPage, EngineClientError> continue_snapshot_list_request(
    const EngineClient& client, const SnapshotContinuation& continuation) {
  const ListContinuation& c = continuation.base;
  if (auto ok = check_route(c.route); !ok) return Failure(std::move(ok.error()));
  return snapshot_page(client, c.route, c.format, c.access_profile,
                       build_continuation_query(c.access_profile, c.skiptoken), &c,
                       continuation.snapshot, continuation.valid_at);
}

// The route, record identifier and path route are sent as separate segments. The identifier must
// be a canonical UUID, and the path route must pass the same route check.
std::expected<AnsweredListPage<RelationshipContinuation>, EngineClientError>
list_relationship_records_request(const EngineClient& client, std::string_view route,
                                  std::string_view record_identifier, std::string_view path_route,
                                  const ListQueryOptions& options) {
  if (auto ok = check_route(route); !ok) return Failure(std::move(ok.error()));
  if (!parse_canonical_uuid(record_identifier)) {
    return Failure(EngineClientError::invalid_request(kRecordIdentifierInvalid));
  }
  if (auto ok = check_route(path_route); !ok) return Failure(std::move(ok.error()));
  return send_list_page<RelationshipContinuation>(
      client, {std::string(route), std::string(record_identifier), std::string(path_route)},
      build_list_query(options), route, options.read.format, options.read.access_profile,
      nullptr,
      [root = std::string(record_identifier), path = std::string(path_route)](
          ListContinuation base, const RecordResult&) {
        // Each next token carries the root identifier and path, so the continued request rebuilds
        // the same segments.
        return relationship_continuation_from_projection({std::move(base), root, path});
      });
}

std::expected<AnsweredListPage<RelationshipContinuation>, EngineClientError>
continue_relationship_list_request(const EngineClient& client,
                                   const RelationshipContinuation& continuation) {
  // Only the route is checked again; the root identifier and path route are sent as stored in the
  // token.
  const ListContinuation& c = continuation.base;
  if (auto ok = check_route(c.route); !ok) return Failure(std::move(ok.error()));
  return send_list_page<RelationshipContinuation>(
      client, {c.route, continuation.root_record_identifier, continuation.path_route},
      build_continuation_query(c.access_profile, c.skiptoken), c.route, c.format,
      c.access_profile, &c,
      [root = continuation.root_record_identifier, path = continuation.path_route](
          ListContinuation base, const RecordResult&) {
        return relationship_continuation_from_projection({std::move(base), root, path});
      });
}

}  // namespace tabulon::vorn
