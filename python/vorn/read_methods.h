// Rows of the record read methods of BaseTabulonClient (included by the class's method
// table). Each method checks its arguments in the order its documentation gives, then runs
// one read with the interpreter lock released.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/try.h"
#include "python/common/method_table.h"
#include "python/vorn/arguments.h"
#include "python/vorn/read_arguments.h"
#include "python/vorn/record_results.h"
#include "python/vorn/results.h"
#include "vorn/record_reads.h"

namespace tabulon::vorn_py::read_rows {

using OptionalText = py::OptionalTextArgument;
using Text = py::TextArgument;
using TextList = std::optional<std::vector<std::string>>;

// The answer's body is read under the interpreter lock, straight into the result's objects.
inline std::expected<vorn::AnsweredRecord, ReadFailure> get_record(
    const vorn::EngineClient& engine, const std::string& route, const std::string& identifier,
    const TextList& select, const std::optional<std::string>& profile, const std::string& format,
    const std::optional<std::uint32_t>& history_cursor) {
  // The format, select and profile checks come first, so a bad format is reported even when the
  // history cursor is also zero.
  TABULON_TRY_ASSIGN(auto options, read_options_from_arguments(format, select, profile));
  if (history_cursor) {
    // A cursor of zero is refused here and never sent. For example, 1 becomes
    // options.request_history_cursor = 1, while an absent cursor leaves that option unset.
    if (*history_cursor == 0) return refused(kHistoryVersionNotPositive);
    options.request_history_cursor = *history_cursor;
  }
  // The answer comes back with its body unread. The row's converter, answered_record_to_python,
  // reads that body later under the interpreter lock.
  return lift(vorn::get_record_answer(engine, route, identifier, options));
}

inline std::expected<vorn::RecordResult, ReadFailure> lookup_record(
    const vorn::EngineClient& engine, const std::string& route, const std::string& selector,
    const JsonConversionArgument::Value& values, const TextList& select,
    const std::optional<std::string>& profile, const std::string& format) {
  // The selector is checked before anything else. So an invalid selector is refused even when
  // format, select or profile are also invalid.
  if (!vorn::is_entity_route(selector)) return refused(vorn::kLookupSelectorInvalid);
  TABULON_TRY_ASSIGN(auto options, read_options_from_arguments(format, select, profile));
  // values starts empty and stays empty when Python passed None for the positional-or-None
  // "values" argument.
  vorn::LookupRequest lookup{selector, std::nullopt, std::move(options)};
  if (values) {
    // An engaged values whose inner result failed means the JSON conversion of the Python argument
    // failed. That conversion error is reported only now, after the selector and option checks.
    if (!*values) return refused(values->error());
    // The converted JSON is checked again by read_lookup_values, and its own refusal is reported
    // as it stands.
    auto read = vorn::read_lookup_values(**values);
    if (!read) return refused(read.error());
    lookup.values = std::move(*read);
  }
  return lift(vorn::lookup_record_request(engine, route, lookup));
}

// The revision goes to the request as received, with no zero check here, unlike the history cursor
// of get_record.
inline std::expected<vorn::RecordRevision, ReadFailure> get_record_revision(
    const vorn::EngineClient& engine, const std::string& route, const std::string& identifier,
    const std::uint64_t& revision, const TextList& select,
    const std::optional<std::string>& profile, const std::string& format) {
  TABULON_TRY_ASSIGN(auto options, read_options_from_arguments(format, select, profile));
  return lift(vorn::get_record_revision_request(engine, route, identifier, revision, options));
}

// Unlike the other reads, this one takes no format or select, and it returns the engine's error
// type directly without lift.
inline std::expected<vorn::ResponseDocument, vorn::EngineClientError> record_revisions(
    const vorn::EngineClient& engine, const std::string& route, const std::string& identifier,
    const std::optional<std::string>& profile) {
  // The profile is passed on as a view of the optional, so None reaches the request as an absent
  // profile.
  return vorn::record_revisions_request(engine, route, identifier, view_of(profile));
}

// Each row gives the receiver, the Python name, the function, the result converter, then the
// arguments in the order of the function's parameters after the engine. The format keyword
// defaults to the Python literal "json". request_history_after_proposal_version feeds
// history_cursor.
inline constexpr auto kGetRecord = py::method<ReadReceiver>(
    "get_record", &get_record, answered_record_to_python, py::positional<Text>("entity_route"),
    py::positional<Text>("record_identifier"), py::keyword_only<SelectArgument>("select"),
    py::keyword_only<OptionalText>("access_profile"),
    py::keyword_only<FormatArgument>("format", "\"json\""),
    py::keyword_only<OptionalUint32Argument>("request_history_after_proposal_version"));

// This row uses EngineReceiver where the others use ReadReceiver. Its access_profile may be given
// positionally as None.
inline constexpr auto kRecordRevisions = py::method<EngineReceiver>(
    "record_revisions", &record_revisions, response_document_to_python,
    py::positional<Text>("entity_route"), py::positional<Text>("record_identifier"),
    py::positional_or_none<OptionalText>("access_profile"));

// record_revision_to_python hands the revision's document to response_document_to_python, so the
// body reaches Python as bytes.
inline constexpr auto kGetRecordRevision = py::method<ReadReceiver>(
    "get_record_revision", &get_record_revision, record_revision_to_python,
    py::positional<Text>("entity_route"), py::positional<Text>("record_identifier"),
    py::positional<Uint64Argument>("revision"), py::keyword_only<SelectArgument>("select"),
    py::keyword_only<OptionalText>("access_profile"),
    py::keyword_only<FormatArgument>("format", "\"json\""));

// "values" is positional but may be None, which leaves the lookup without values.
inline constexpr auto kLookupRecord = py::method<ReadReceiver>(
    "lookup_record", &lookup_record, record_result_to_python, py::positional<Text>("entity_route"),
    py::positional<Text>("selector"), py::positional_or_none<JsonConversionArgument>("values"),
    py::keyword_only<SelectArgument>("select"), py::keyword_only<OptionalText>("access_profile"),
    py::keyword_only<FormatArgument>("format", "\"json\""));

}  // namespace tabulon::vorn_py::read_rows
