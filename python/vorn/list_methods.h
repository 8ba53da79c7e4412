// Rows of the record list methods and their continuation methods (included by the class's
// method table). The list methods check their arguments in the documented order before one
// page is read; the continue methods decode the continuation strictly, rebuild and re-check
// it, then read the next page.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/try.h"
#include "python/common/method_table.h"
#include "python/vorn/read_arguments.h"
#include "python/vorn/record_results.h"
#include "vorn/bbox.h"
#include "vorn/record_lists.h"

namespace tabulon::vorn_py::list_rows {

// The range 1 to 100 that this message names is the one list_options_from_arguments enforces, so a
// change to either must be made in both.
inline constexpr std::string_view kTopInvalid = "Base Tabulon Engine $top must be between 1 and 100";
// Each continuation label replaces whatever the decoder reported when it cannot read the
// continuation; failures of the later rebuild step keep their own message instead.
inline constexpr std::string_view kPlainContinuationInvalid = "continuation is invalid";
inline constexpr std::string_view kCurrentContinuationInvalid =
    "current-list continuation is invalid";
inline constexpr std::string_view kAsOfContinuationInvalid = "as-of continuation is invalid";
inline constexpr std::string_view kSnapshotContinuationInvalid =
    "snapshot continuation is invalid";
inline constexpr std::string_view kRelationshipContinuationInvalid =
    "relationship continuation is invalid";

using OptionalText = py::OptionalTextArgument;
using Text = py::TextArgument;
using TextList = std::optional<std::vector<std::string>>;
using Options = std::expected<vorn::ListQueryOptions, ReadFailure>;

// Read options, top, filter, orderby (the count needs no check).
inline Options list_options_from_arguments(const std::optional<std::uint32_t>& top,
                                           const TextList& select,
                                           const std::optional<std::string>& profile,
                                           const std::string& format,
                                           const std::optional<std::string>& filter,
                                           const std::optional<std::string>& orderby,
                                           const std::optional<bool>& count) {
  // Format, select and profile are checked first, so a bad format is reported before a bad top,
  // filter or orderby; a refusal here returns at once and nothing after it is checked.
  TABULON_TRY_ASSIGN(auto read, read_options_from_arguments(format, select, profile));
  vorn::ListQueryOptions options;
  options.read = std::move(read);
  // An absent top passes unchecked; a present one must lie in 1..100, so 0 and 101 are refused
  // while 1 and 100 pass.
  if (top && (*top < 1 || *top > 100)) return refused(kTopInvalid);
  options.top = top;
  if (filter) {
    // The filter text is only checked here; once it passes, the original text is stored unchanged,
    // and an absent filter is never checked.
    if (auto ok = vorn::check_filter_expression(*filter); !ok) return refused(ok.error());
    options.filter = filter;
  }
  if (orderby) {
    // The orderby text gets the same check-then-store treatment as filter, and it is checked only
    // after filter, so when both are bad the filter's message is the one returned.
    if (auto ok = vorn::check_ordering_expression(*orderby); !ok) return refused(ok.error());
    options.orderby = orderby;
  }
  // The count flag is copied as given, including absence, because it has no range or syntax to
  // check.
  options.count = count;
  return options;
}

// Only this list form accepts a bounding box; the other list methods build the same options
// without one.
inline auto list_records(const vorn::EngineClient& engine, const std::string& route,
                         const std::optional<std::uint32_t>& top, const TextList& select,
                         const std::optional<std::string>& profile, const std::string& format,
                         const std::optional<std::string>& filter,
                         const std::optional<std::string>& orderby,
                         const std::optional<bool>& count,
                         const std::optional<BoundingBoxTexts>& bbox)
    -> std::expected<vorn::AnsweredListPage<vorn::ListContinuation>, ReadFailure> {
  TABULON_TRY_ASSIGN(
      auto options,
      list_options_from_arguments(top, select, profile, format, filter, orderby, count));
  // The box is checked only after every shared option has passed, and the four edges are passed in
  // west, south, east, north order; a refusal carries the check's own message.
  if (bbox) {
    auto box = vorn::check_bbox_argument(bbox->west, bbox->south, bbox->east, bbox->north);
    if (!box) return refused(box.error());
    options.bbox = std::move(*box);
  }
  // lift turns the request's result into this method's ReadFailure-or-page type, so engine
  // failures and argument refusals travel on the same error channel.
  return lift(vorn::list_records_request(engine, route, options));
}

inline auto list_current_records(const vorn::EngineClient& engine, const std::string& route,
                                 const std::optional<std::uint32_t>& top, const TextList& select,
                                 const std::optional<std::string>& profile,
                                 const std::string& format,
                                 const std::optional<std::string>& filter,
                                 const std::optional<std::string>& orderby,
                                 const std::optional<bool>& count)
    -> std::expected<vorn::AnsweredListPage<vorn::ListContinuation>, ReadFailure> {
  TABULON_TRY_ASSIGN(
      auto options,
      list_options_from_arguments(top, select, profile, format, filter, orderby, count));
  return lift(vorn::list_current_records_request(engine, route, options));
}

inline auto list_records_as_of(const vorn::EngineClient& engine, const std::string& route,
                               const std::string& as_of, const std::optional<std::uint32_t>& top,
                               const TextList& select, const std::optional<std::string>& profile,
                               const std::string& format,
                               const std::optional<std::string>& filter,
                               const std::optional<std::string>& orderby,
                               const std::optional<bool>& count)
    -> std::expected<vorn::AnsweredListPage<vorn::AsOfContinuation>, ReadFailure> {
  // The instant is checked before any shared option, so a bad as_of is reported ahead of a bad
  // format or top; the parsed value is discarded and the raw as_of text is what the request
  // receives.
  if (auto ok = vorn::parse_as_of_instant(as_of); !ok) return refused(ok.error());
  TABULON_TRY_ASSIGN(
      auto options,
      list_options_from_arguments(top, select, profile, format, filter, orderby, count));
  return lift(vorn::list_records_as_of_request(engine, route, as_of, options));
}

inline auto list_snapshot_records(const vorn::EngineClient& engine, const std::string& route,
                                  const std::optional<std::string>& snapshot,
                                  const std::optional<std::string>& valid_at,
                                  const std::optional<std::uint32_t>& top, const TextList& select,
                                  const std::optional<std::string>& profile,
                                  const std::string& format,
                                  const std::optional<std::string>& filter,
                                  const std::optional<std::string>& orderby,
                                  const std::optional<bool>& count)
    -> std::expected<vorn::AnsweredSnapshotPage, ReadFailure> {
  TABULON_TRY_ASSIGN(
      auto options,
      list_options_from_arguments(top, select, profile, format, filter, orderby, count));
  // An absent snapshot skips this check, and a present one must satisfy is_snapshot_reference;
  // both checks here run only after the shared options pass.
  if (snapshot && !vorn::is_snapshot_reference(*snapshot)) {
    return refused(vorn::kSnapshotReferenceInvalid);
  }
  std::optional<std::string> sent_valid_at;
  // Unlike as_of, the value returned by parse_snapshot_validity is what gets sent, not the
  // caller's valid_at text; without a valid_at, the request receives an empty optional.
  if (valid_at) {
    auto value = vorn::parse_snapshot_validity(*valid_at);
    if (!value) return refused(value.error());
    sent_valid_at = std::move(*value);
  }
  return lift(
      vorn::list_snapshot_records_request(engine, route, options, snapshot, sent_valid_at));
}

// The identifier and path route are forwarded without any check in this function; only the shared
// options are validated before the request.
inline auto list_relationship_records(
    const vorn::EngineClient& engine, const std::string& route, const std::string& identifier,
    const std::string& path_route, const std::optional<std::uint32_t>& top,
    const TextList& select, const std::optional<std::string>& profile, const std::string& format,
    const std::optional<std::string>& filter, const std::optional<std::string>& orderby,
    const std::optional<bool>& count)
    -> std::expected<vorn::AnsweredListPage<vorn::RelationshipContinuation>, ReadFailure> {
  TABULON_TRY_ASSIGN(
      auto options,
      list_options_from_arguments(top, select, profile, format, filter, orderby, count));
  return lift(
      vorn::list_relationship_records_request(engine, route, identifier, path_route, options));
}

// Decodes the continuation with `read` (a refusal is `label`), rebuilds it with `rebuild` (its
// message), then reads the next page with `request`.
template <class Read, class Rebuild, class Request>
auto continue_page(const vorn::EngineClient& engine, const AnyJsonArgument::Value& argument,
                   std::string_view label, Read read, Rebuild rebuild, Request request)
    -> decltype(lift(request(engine, *rebuild(*read(*argument))))) {
  // The continuation argument arrives as a result that may already hold a read failure; that
  // failure is refused here before any decoding is tried.
  if (!argument) return refused(argument.error());
  // The return type is named through decltype over the same read, rebuild and request chain, so
  // each continue method's page type follows from the functions passed in.
  auto decoded = read(*argument);
  // The decoder's own error is dropped and replaced by the caller's label, so every unreadable
  // continuation of one kind gives the same message.
  if (!decoded) return refused(label);
  // Rebuilding re-checks the decoded projection; its refusal keeps the rebuild function's message,
  // unlike the decode step above it.
  auto token = rebuild(std::move(*decoded));
  if (!token) return refused(token.error());
  return lift(request(engine, *token));
}

// Plain and current continuations share one decoder and one token check, and differ only in the
// label and the request that reads the next page.
inline auto continue_list(const vorn::EngineClient& engine, const AnyJsonArgument::Value& argument) {
  return continue_page(engine, argument, kPlainContinuationInvalid,
                       vorn::read_continuation_projection, vorn::check_continuation_token,
                       vorn::continue_list_request);
}

inline auto continue_current_list(const vorn::EngineClient& engine,
                                  const AnyJsonArgument::Value& argument) {
  return continue_page(engine, argument, kCurrentContinuationInvalid,
                       vorn::read_continuation_projection, vorn::check_continuation_token,
                       vorn::continue_current_list_request);
}

// As-of, snapshot and relationship continuations each use their own decoder and rebuild step, so a
// continuation can only be continued by the method of the kind it names.
inline auto continue_as_of_list(const vorn::EngineClient& engine,
                                const AnyJsonArgument::Value& argument) {
  return continue_page(engine, argument, kAsOfContinuationInvalid, vorn::read_as_of_projection,
                       vorn::as_of_continuation_from_projection,
                       vorn::continue_as_of_list_request);
}

inline auto continue_snapshot_list(const vorn::EngineClient& engine,
                                   const AnyJsonArgument::Value& argument) {
  return continue_page(engine, argument, kSnapshotContinuationInvalid,
                       vorn::read_snapshot_projection, vorn::snapshot_continuation_from_projection,
                       vorn::continue_snapshot_list_request);
}

inline auto continue_relationship_list(const vorn::EngineClient& engine,
                                       const AnyJsonArgument::Value& argument) {
  return continue_page(engine, argument, kRelationshipContinuationInvalid,
                       vorn::read_relationship_projection,
                       vorn::relationship_continuation_from_projection,
                       vorn::continue_relationship_list_request);
}

// The keyword names here follow the parameter order top, select, profile, format, filter, orderby,
// count of the list functions, with access_profile feeding profile; reordering one side without
// the other would bind arguments to the wrong parameters.
#define TABULON_LIST_OPTIONS                                                                \
  py::keyword_only<OptionalUint32Argument>("top"), py::keyword_only<SelectArgument>("select"), \
      py::keyword_only<OptionalText>("access_profile"),                                     \
      py::keyword_only<FormatArgument>("format", "\"json\""),                              \
      py::keyword_only<OptionalText>("filter"), py::keyword_only<OptionalText>("orderby"),  \
      py::keyword_only<OptionalBoolArgument>("count")

// bbox comes after the shared options, matching its place as the last parameter of list_records.
inline constexpr auto kListRecords = py::method<ReadReceiver>(
    "list_records", &list_records, page_result_to_python<vorn::ListContinuation>,
    py::positional<Text>("entity_route"), TABULON_LIST_OPTIONS,
    py::keyword_only<BboxArgument>("bbox"));

inline constexpr auto kListCurrentRecords = py::method<ReadReceiver>(
    "list_current_records", &list_current_records,
    page_result_to_python<vorn::ListContinuation>, py::positional<Text>("entity_route"),
    TABULON_LIST_OPTIONS);

inline constexpr auto kListRecordsAsOf = py::method<ReadReceiver>(
    "list_records_as_of", &list_records_as_of, page_result_to_python<vorn::AsOfContinuation>,
    py::positional<Text>("entity_route"), py::positional<Text>("as_of"), TABULON_LIST_OPTIONS);

// The snapshot and valid_at keywords come before the shared options because list_snapshot_records
// takes them before top, and its page converter is the snapshot one rather than
// page_result_to_python.
inline constexpr auto kListSnapshotRecords = py::method<ReadReceiver>(
    "list_snapshot_records", &list_snapshot_records, snapshot_page_to_python,
    py::positional<Text>("entity_route"), py::keyword_only<OptionalText>("snapshot"),
    py::keyword_only<OptionalText>("valid_at"), TABULON_LIST_OPTIONS);

// Three positional texts, route, identifier and path route, precede the shared options in the
// order list_relationship_records takes them.
inline constexpr auto kListRelationshipRecords = py::method<ReadReceiver>(
    "list_relationship_records", &list_relationship_records,
    page_result_to_python<vorn::RelationshipContinuation>, py::positional<Text>("entity_route"),
    py::positional<Text>("record_identifier"), py::positional<Text>("path_route"),
    TABULON_LIST_OPTIONS);

#undef TABULON_LIST_OPTIONS

// Each continue row takes its continuation as any JSON value, so a malformed one is refused inside
// continue_page rather than by the argument reader.
inline constexpr auto kContinueList = py::method<ReadReceiver>(
    "continue_list", &continue_list, page_result_to_python<vorn::ListContinuation>,
    py::positional<AnyJsonArgument>("continuation"));
inline constexpr auto kContinueCurrentList = py::method<ReadReceiver>(
    "continue_current_list", &continue_current_list,
    page_result_to_python<vorn::ListContinuation>, py::positional<AnyJsonArgument>("continuation"));
inline constexpr auto kContinueAsOfList = py::method<ReadReceiver>(
    "continue_as_of_list", &continue_as_of_list, page_result_to_python<vorn::AsOfContinuation>,
    py::positional<AnyJsonArgument>("continuation"));
// The snapshot continue row returns through snapshot_page_to_python, matching
// list_snapshot_records, so both calls yield pages of the same shape.
inline constexpr auto kContinueSnapshotList = py::method<ReadReceiver>(
    "continue_snapshot_list", &continue_snapshot_list, snapshot_page_to_python,
    py::positional<AnyJsonArgument>("continuation"));
inline constexpr auto kContinueRelationshipList = py::method<ReadReceiver>(
    "continue_relationship_list", &continue_relationship_list,
    page_result_to_python<vorn::RelationshipContinuation>,
    py::positional<AnyJsonArgument>("continuation"));

}  // namespace tabulon::vorn_py::list_rows
