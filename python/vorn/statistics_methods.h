// Rows of the statistics methods of BaseTabulonClient (included by the class's method table).
// Each method reads its own argument texts first (format, selection, status, reason,
// idempotency key: bare sentences), then runs one statistics request with the interpreter lock
// released, whose checks reach Python with the request prefix. The answer body comes back as
// bytes, never parsed into Python values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secret.h"

#include "python/common/method_table.h"
#include "python/vorn/read_arguments.h"
#include "python/vorn/read_methods.h"
#include "python/vorn/results.h"
#include "vorn/mutation_values.h"
#include "vorn/statistics.h"

namespace tabulon::vorn_py::statistics_rows {

using OptionalText = py::OptionalTextArgument;
using Text = py::TextArgument;
using Document = std::expected<vorn::ResponseDocument, ReadFailure>;
using vorn::EngineClient;


inline Document statistics_live(const EngineClient& engine, const std::string& dataset,
                                const std::optional<std::string>& from,
                                const std::optional<std::string>& to,
                                const std::optional<std::string>& profile,
                                const std::string& format) {
  // An unparsed format is refused before any request is made. from and to go through unchecked as
  // views, and None means no bound.
  const auto parsed_format = vorn::parse_statistics_format(format);
  if (!parsed_format) return refused(vorn::kStatisticsFormatInvalid);
  return lift(vorn::statistics_live_request(engine, dataset, view_of(from), view_of(to),
                                            view_of(profile), *parsed_format));
}

// This method has no format or selection. top arrives already converted to a 16-bit value by
// OptionalUint16Argument, and skip_token is passed on as received.
inline Document statistics_releases(const EngineClient& engine, const std::string& dataset,
                                    const std::optional<std::uint16_t>& top,
                                    const std::optional<std::string>& skip_token,
                                    const std::optional<std::string>& profile) {
  // Only lift stands between the request and Python, so every refusal here comes from the request
  // itself.
  return lift(vorn::statistics_releases_request(engine, dataset, top, view_of(skip_token),
                                                view_of(profile)));
}

inline Document statistics_latest_release(const EngineClient& engine, const std::string& dataset,
                                          const std::string& period, const std::string& selection,
                                          const std::optional<std::string>& profile,
                                          const std::string& format) {
  // The selection is checked before the format, so input with both invalid is refused with
  // kStatisticsSelectionInvalid.
  const auto parsed_selection = vorn::parse_statistics_selection(selection);
  if (!parsed_selection) return refused(vorn::kStatisticsSelectionInvalid);
  const auto parsed_format = vorn::parse_statistics_format(format);
  if (!parsed_format) return refused(vorn::kStatisticsFormatInvalid);
  return lift(vorn::statistics_latest_release_request(engine, dataset, period, *parsed_selection,
                                                      view_of(profile), *parsed_format));
}

// The version is sent as the full 64-bit value with no zero check here. Only the format is parsed
// locally.
inline Document statistics_release_version(const EngineClient& engine, const std::string& dataset,
                                           const std::string& period, const std::uint64_t& version,
                                           const std::optional<std::string>& profile,
                                           const std::string& format) {
  const auto parsed_format = vorn::parse_statistics_format(format);
  if (!parsed_format) return refused(vorn::kStatisticsFormatInvalid);
  return lift(vorn::statistics_release_version_request(engine, dataset, period, version,
                                                       view_of(profile), *parsed_format));
}

inline Document statistics_release_series(const EngineClient& engine, const std::string& dataset,
                                          const std::string& from, const std::string& to,
                                          const std::string& selection,
                                          const std::optional<std::string>& profile,
                                          const std::string& format) {
  // As in statistics_latest_release, selection comes first, then format. The from and to periods
  // are required here, not optional.
  const auto parsed_selection = vorn::parse_statistics_selection(selection);
  if (!parsed_selection) return refused(vorn::kStatisticsSelectionInvalid);
  const auto parsed_format = vorn::parse_statistics_format(format);
  if (!parsed_format) return refused(vorn::kStatisticsFormatInvalid);
  return lift(vorn::statistics_release_series_request(engine, dataset, from, to, *parsed_selection,
                                                      view_of(profile), *parsed_format));
}

// The key's copy (a SecretBytes of the argument) and the checked key are both wiped when
// released, whichever way the call ends.
inline Document statistics_publish(const EngineClient& engine, const std::string& dataset,
                                   const std::string& period, const std::string& status,
                                   const std::string& profile, const SecretBytes& key) {
  // The status is parsed before the key is touched, so a bad status is refused without the key
  // being checked.
  const auto parsed_status = vorn::parse_release_status(status);
  if (!parsed_status) return refused(vorn::kReleaseStatusInvalid);
  // The key is checked from a view of the secret bytes. Only the checked key, never the raw
  // argument, goes to the request.
  const auto checked_key = vorn::make_idempotency_key(key.view());
  if (!checked_key) return refused(vorn::kIdempotencyKeyInvalid);
  // Unlike the reads, the access profile here is a required text and is passed directly rather
  // than as an optional view.
  return lift(vorn::statistics_publish_request(engine, dataset, period, profile, *parsed_status,
                                               *checked_key));
}

inline Document statistics_withdraw(const EngineClient& engine, const std::string& dataset,
                                    const std::string& period, const std::uint64_t& version,
                                    const std::string& reason, const std::string& profile,
                                    const SecretBytes& key) {
  // Same order as statistics_publish: the withdrawal reason is parsed first, then the key. Each
  // failure has its own refusal code.
  const auto parsed_reason = vorn::parse_withdrawal_reason(reason);
  if (!parsed_reason) return refused(vorn::kWithdrawalReasonInvalid);
  const auto checked_key = vorn::make_idempotency_key(key.view());
  if (!checked_key) return refused(vorn::kIdempotencyKeyInvalid);
  return lift(vorn::statistics_withdraw_request(engine, dataset, period, version, profile,
                                                *parsed_reason, *checked_key));
}

// Every statistics row uses response_document_to_python as its converter, so each answer reaches
// Python as a dict holding the raw body as bytes. The format keyword defaults to "json".
inline constexpr auto kStatisticsLive = py::method<ReadReceiver>(
    "statistics_live", &statistics_live, response_document_to_python,
    py::positional<Text>("dataset"), py::keyword_only<OptionalText>("from_period"),
    py::keyword_only<OptionalText>("to_period"), py::keyword_only<OptionalText>("access_profile"),
    py::keyword_only<FormatArgument>("format", "\"json\""));

// top and skip_token are keyword-only and may be omitted, which leaves them unset in the request.
inline constexpr auto kStatisticsReleases = py::method<ReadReceiver>(
    "statistics_releases", &statistics_releases, response_document_to_python,
    py::positional<Text>("dataset"), py::keyword_only<OptionalUint16Argument>("top"),
    py::keyword_only<OptionalText>("skip_token"),
    py::keyword_only<OptionalText>("access_profile"));

// selection is a required positional text. Its allowed values are checked by
// parse_statistics_selection, not by the argument reader.
inline constexpr auto kStatisticsLatestRelease = py::method<ReadReceiver>(
    "statistics_latest_release", &statistics_latest_release, response_document_to_python,
    py::positional<Text>("dataset"), py::positional<Text>("period"),
    py::positional<Text>("selection"), py::keyword_only<OptionalText>("access_profile"),
    py::keyword_only<FormatArgument>("format", "\"json\""));

// Uint64Argument converts the version from Python before the function runs, so the function only
// ever sees an unsigned value.
inline constexpr auto kStatisticsReleaseVersion = py::method<ReadReceiver>(
    "statistics_release_version", &statistics_release_version, response_document_to_python,
    py::positional<Text>("dataset"), py::positional<Text>("period"),
    py::positional<Uint64Argument>("version"), py::keyword_only<OptionalText>("access_profile"),
    py::keyword_only<FormatArgument>("format", "\"json\""));

// The period bounds are positional and required here, while statistics_live takes them as optional
// keywords.
inline constexpr auto kStatisticsReleaseSeries = py::method<ReadReceiver>(
    "statistics_release_series", &statistics_release_series, response_document_to_python,
    py::positional<Text>("dataset"), py::positional<Text>("from_period"),
    py::positional<Text>("to_period"), py::positional<Text>("selection"),
    py::keyword_only<OptionalText>("access_profile"),
    py::keyword_only<FormatArgument>("format", "\"json\""));

// The publish row uses ReadReceiver like the reads, and every argument is positional and required.
// The idempotency key is read through SecretTextArgument, which yields the SecretBytes parameter.
inline constexpr auto kStatisticsPublish = py::method<ReadReceiver>(
    "statistics_publish", &statistics_publish, response_document_to_python,
    py::positional<Text>("dataset"), py::positional<Text>("period"),
    py::positional<Text>("status"), py::positional<Text>("access_profile"),
    py::positional<py::SecretTextArgument>("idempotency_key"));

// Withdraw takes the version and reason positionally, then the profile and the secret key. These
// map one to one onto statistics_withdraw's parameters after the engine.
inline constexpr auto kStatisticsWithdraw = py::method<ReadReceiver>(
    "statistics_withdraw", &statistics_withdraw, response_document_to_python,
    py::positional<Text>("dataset"), py::positional<Text>("period"),
    py::positional<Uint64Argument>("version"), py::positional<Text>("reason"),
    py::positional<Text>("access_profile"),
    py::positional<py::SecretTextArgument>("idempotency_key"));

}  // namespace tabulon::vorn_py::statistics_rows
