// Collection reads: the first page of each list form and its continuation, one page per call.
// A page with a next cursor yields the form's continuation; a continued page must name the
// collection its continuation was issued for.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/try.h"
#include "vorn/config.h"
#include "vorn/continuation.h"
#include "vorn/error.h"
#include "vorn/pipeline.h"
#include "vorn/read_query.h"
#include "vorn/record_envelope.h"

namespace tabulon::vorn {

inline constexpr std::string_view kFilterInvalid =
    "the Base Tabulon Engine filter expression is invalid";
inline constexpr std::string_view kOrderingInvalid =
    "the Base Tabulon Engine ordering expression is invalid";

// 1 to 16,384 bytes without control bytes (0x00-0x1F, 0x7F).
std::expected<void, std::string_view> check_filter_expression(std::string_view filter);
// 1 to 128 bytes under the same byte rule.
std::expected<void, std::string_view> check_ordering_expression(std::string_view ordering);

template <class Continuation>
struct ListPageResult {
  RecordListPage page;
  std::optional<Continuation> continuation;  // none after the last page
};

// The members a snapshot page carries beside the envelope's own.
struct SnapshotPageMembers {
  std::string snapshot;
  std::optional<std::string> valid_at;
  std::optional<std::uint64_t> count;
};

struct SnapshotPageResult {
  ListPageResult<SnapshotContinuation> list;
  SnapshotPageMembers members;
};

// A page request sent and answered, its answer not read yet. Reading is left to the caller so
// that it can read the body into its own objects (and where it likes: the Python module reads
// with the interpreter lock held, the exchange runs without it). `finish` reads the answer
// with `read` (CheckedResponse&&, RecordFormat, std::string_view base path) ->
// std::expected<RecordListPage, EngineClientError>, read_record_list_response or a reader that
// accepts and refuses exactly as it does, then holds the page against the continuation it
// answers and builds the next continuation.
template <class Result>
struct AnsweredPage {
  CheckedResponse response;
  RecordFormat format = RecordFormat::Json;
  std::string base_path;
  std::move_only_function<std::expected<Result, EngineClientError>(RecordListPage&&)> finish_page;

  template <class Read>
  std::expected<Result, EngineClientError> finish(Read&& read) && {
    TABULON_TRY_ASSIGN(
        auto page,
        std::forward<Read>(read)(std::move(response), format, std::string_view(base_path)));
    return finish_page(std::move(page));
  }
};

template <class Continuation>
using AnsweredListPage = AnsweredPage<ListPageResult<Continuation>>;
using AnsweredSnapshotPage = AnsweredPage<SnapshotPageResult>;

// The page's top-level extension members: "snapshot" (a snapshot reference), optional
// "validAt" (a validity value, given back in its sent form) and "count" (0 to 2^63 - 1), and
// nothing else; otherwise Protocol(200, body).
std::expected<SnapshotPageMembers, EngineClientError> check_snapshot_parameters(
    const RecordListPage& page);

std::expected<AnsweredListPage<ListContinuation>, EngineClientError> list_records_request(
    const EngineClient& client, std::string_view route, const ListQueryOptions& options);
std::expected<AnsweredListPage<ListContinuation>, EngineClientError> continue_list_request(
    const EngineClient& client, const ListContinuation& continuation);

std::expected<AnsweredListPage<ListContinuation>, EngineClientError> list_current_records_request(
    const EngineClient& client, std::string_view route, const ListQueryOptions& options);
std::expected<AnsweredListPage<ListContinuation>, EngineClientError> continue_current_list_request(
    const EngineClient& client, const ListContinuation& continuation);

// `as_of` must already be canonical UTC RFC 3339.
std::expected<AnsweredListPage<AsOfContinuation>, EngineClientError> list_records_as_of_request(
    const EngineClient& client, std::string_view route, std::string_view as_of,
    const ListQueryOptions& options);
std::expected<AnsweredListPage<AsOfContinuation>, EngineClientError> continue_as_of_list_request(
    const EngineClient& client, const AsOfContinuation& continuation);

// The snapshot reference and the validity value (its sent form) are checked by the caller.
std::expected<AnsweredSnapshotPage, EngineClientError> list_snapshot_records_request(
    const EngineClient& client, std::string_view route, const ListQueryOptions& options,
    const std::optional<std::string>& snapshot, const std::optional<std::string>& valid_at);
std::expected<AnsweredSnapshotPage, EngineClientError> continue_snapshot_list_request(
    const EngineClient& client, const SnapshotContinuation& continuation);

std::expected<AnsweredListPage<RelationshipContinuation>, EngineClientError>
list_relationship_records_request(const EngineClient& client, std::string_view route,
                                  std::string_view record_identifier, std::string_view path_route,
                                  const ListQueryOptions& options);
std::expected<AnsweredListPage<RelationshipContinuation>, EngineClientError>
continue_relationship_list_request(const EngineClient& client,
                                   const RelationshipContinuation& continuation);

}  // namespace tabulon::vorn
