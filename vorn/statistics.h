// Statistical dataset releases: live figures, the list of releases, the latest release of a
// period, one release version, a series of releases, publishing a release version and
// withdrawing one. Each request checks its arguments before anything is sent, then builds its
// path, query and body and hands them to a statistics exchange. A dataset is named only by its
// identifier: whether it, a period or a version exists is for the engine to answer.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/secret.h"
#include "vorn/config.h"
#include "vorn/documents.h"
#include "vorn/error.h"
#include "vorn/mutation_values.h"
#include "vorn/statistics_exchange.h"
#include "vorn/uri.h"

namespace tabulon::vorn {

// ---- values

inline constexpr std::string_view kStatisticalDatasetInvalid =
    "the statistical dataset identifier is invalid";
inline constexpr std::string_view kStatisticsPeriodInvalid =
    "the statistics period code is invalid";
inline constexpr std::string_view kStatisticsVersionInvalid =
    "the statistics release version is invalid";
inline constexpr std::string_view kStatisticsPageSizeInvalid =
    "the statistics release page size is invalid";
inline constexpr std::string_view kStatisticsContinuationInvalid =
    "the statistics release continuation is invalid";

// The sentences of the argument texts that the Python methods read themselves.
inline constexpr std::string_view kStatisticsFormatInvalid =
    "statistics format must be json or csv";
inline constexpr std::string_view kStatisticsSelectionInvalid =
    "statistics release selection must be any or final";
inline constexpr std::string_view kReleaseStatusInvalid =
    "statistics release status must be provisional or final";
inline constexpr std::string_view kWithdrawalReasonInvalid =
    "statistics withdrawal reason is invalid";

// Which release of a period a read takes: any, or only a final one (`status=final`).
enum class ReleaseSelection : std::uint8_t { Any, Final };
// The status of a published release version.
enum class ReleaseStatus : std::uint8_t { Provisional, Final };
// Why a release version is withdrawn.
enum class WithdrawalReason : std::uint8_t { ComputationError, SourceDataError, DisclosureRisk };

// Exact, case-sensitive texts: "json" / "csv"; "any" / "final"; "provisional" / "final";
// "computation-error" / "source-data-error" / "disclosure-risk". Nothing for any other text.
std::optional<StatisticsFormat> parse_statistics_format(std::string_view text) noexcept;
std::optional<ReleaseSelection> parse_statistics_selection(std::string_view text) noexcept;
std::optional<ReleaseStatus> parse_release_status(std::string_view text) noexcept;
std::optional<WithdrawalReason> parse_withdrawal_reason(std::string_view text) noexcept;

std::string_view release_status_text(ReleaseStatus status) noexcept;
std::string_view withdrawal_reason_text(WithdrawalReason reason) noexcept;

// Release versions run from 1 to 2^63 - 1; a page of releases holds 1 to 100; a continuation
// is 1 to 10978 bytes of UTF-8 without control characters (C0, DEL and C1).
inline constexpr std::uint64_t kMaxReleaseVersion = 9'223'372'036'854'775'807ULL;
inline constexpr std::uint16_t kMaxReleasePageSize = 100;
inline constexpr std::size_t kMaxReleaseContinuationBytes = 10978;

// A statistics period code (statistics_period_form); the code is sent unchanged.
std::expected<void, EngineClientError> parse_statistics_period(std::string_view code);

// ("from", from) when given, then ("to", to) when given; from is checked first.
std::expected<std::vector<QueryPair>, EngineClientError> build_period_range_query(
    std::optional<std::string_view> from, std::optional<std::string_view> to);

// ---- requests, checked and built

// A statistics GET: the unencoded path segments under the base URL, the query pairs in
// sending order, the representation, and whether the answer must prove its body.
struct StatisticsRead {
  std::vector<std::string> segments;
  std::vector<QueryPair> query;
  StatisticsFormat format = StatisticsFormat::Json;
  bool digest_required = true;
};

// A statistics POST: segments, query pairs, the compact JSON body and the success status.
struct StatisticsMutation {
  std::vector<std::string> segments;
  std::vector<QueryPair> query;
  SecretBytes body;
  std::uint16_t expected_status = 200;
};

// Each checks its arguments in this order and stops at the first failure (InvalidRequest with
// the sentences above, or the access profile's): the dataset, then the periods (from before
// to), the version or page size and continuation, then the access profile.
//
// v1/statistics/{dataset}:live ? from, to, accessProfile                  (digest required)
std::expected<StatisticsRead, EngineClientError> prepare_statistics_live(
    std::string_view dataset, std::optional<std::string_view> from,
    std::optional<std::string_view> to, std::optional<std::string_view> access_profile,
    StatisticsFormat format);
// v1/statistics/{dataset}/releases ? $top, $skiptoken, accessProfile   (JSON, digest optional)
std::expected<StatisticsRead, EngineClientError> prepare_statistics_releases(
    std::string_view dataset, std::optional<std::uint16_t> top,
    std::optional<std::string_view> continuation, std::optional<std::string_view> access_profile);
// v1/statistics/{dataset}/releases/{period} ? status=final, accessProfile
std::expected<StatisticsRead, EngineClientError> prepare_statistics_latest_release(
    std::string_view dataset, std::string_view period, ReleaseSelection selection,
    std::optional<std::string_view> access_profile, StatisticsFormat format);
// v1/statistics/{dataset}/releases/{period}/versions/{version} ? accessProfile
std::expected<StatisticsRead, EngineClientError> prepare_statistics_release_version(
    std::string_view dataset, std::string_view period, std::uint64_t version,
    std::optional<std::string_view> access_profile, StatisticsFormat format);
// v1/statistics/{dataset}/releases:series ? from, to, status=final, accessProfile
std::expected<StatisticsRead, EngineClientError> prepare_statistics_release_series(
    std::string_view dataset, std::string_view from, std::string_view to,
    ReleaseSelection selection, std::optional<std::string_view> access_profile,
    StatisticsFormat format);
// POST v1/statistics/{dataset}/releases/{period}/versions ? accessProfile, {"status":...}, 201
std::expected<StatisticsMutation, EngineClientError> prepare_statistics_publish(
    std::string_view dataset, std::string_view period, std::string_view access_profile,
    ReleaseStatus status);
// POST .../releases/{period}/versions/{version}/withdrawal ? accessProfile, {"reason":...}, 200
std::expected<StatisticsMutation, EngineClientError> prepare_statistics_withdraw(
    std::string_view dataset, std::string_view period, std::uint64_t version,
    std::string_view access_profile, WithdrawalReason reason);

// ---- sending

std::expected<ResponseDocument, EngineClientError> send_statistics_read(
    const EngineClient& client, const StatisticsRead& read);

std::vector<std::string_view> statistics_segment_views(const std::vector<std::string>& segments);

// The POST under the caller's checked key; the key is only copied into the request header.
template <class Sleeper = ThreadSleeper>
std::expected<ResponseDocument, EngineClientError> send_statistics_mutation(
    const EngineClient& client, const StatisticsMutation& mutation,
    const IdempotencyKey& idempotency_key, Sleeper&& sleep = Sleeper{}) {
  const auto segments = statistics_segment_views(mutation.segments);
  return statistics_mutation_request(client, segments, mutation.query, mutation.body.view(),
                                     idempotency_key, mutation.expected_status,
                                     std::forward<Sleeper>(sleep));
}

// ---- the seven operations: prepare, then send

std::expected<ResponseDocument, EngineClientError> statistics_live_request(
    const EngineClient& client, std::string_view dataset, std::optional<std::string_view> from,
    std::optional<std::string_view> to, std::optional<std::string_view> access_profile,
    StatisticsFormat format);
std::expected<ResponseDocument, EngineClientError> statistics_releases_request(
    const EngineClient& client, std::string_view dataset, std::optional<std::uint16_t> top,
    std::optional<std::string_view> continuation, std::optional<std::string_view> access_profile);
std::expected<ResponseDocument, EngineClientError> statistics_latest_release_request(
    const EngineClient& client, std::string_view dataset, std::string_view period,
    ReleaseSelection selection, std::optional<std::string_view> access_profile,
    StatisticsFormat format);
std::expected<ResponseDocument, EngineClientError> statistics_release_version_request(
    const EngineClient& client, std::string_view dataset, std::string_view period,
    std::uint64_t version, std::optional<std::string_view> access_profile,
    StatisticsFormat format);
std::expected<ResponseDocument, EngineClientError> statistics_release_series_request(
    const EngineClient& client, std::string_view dataset, std::string_view from,
    std::string_view to, ReleaseSelection selection,
    std::optional<std::string_view> access_profile, StatisticsFormat format);
std::expected<ResponseDocument, EngineClientError> statistics_publish_request(
    const EngineClient& client, std::string_view dataset, std::string_view period,
    std::string_view access_profile, ReleaseStatus status, const IdempotencyKey& idempotency_key);
std::expected<ResponseDocument, EngineClientError> statistics_withdraw_request(
    const EngineClient& client, std::string_view dataset, std::string_view period,
    std::uint64_t version, std::string_view access_profile, WithdrawalReason reason,
    const IdempotencyKey& idempotency_key);

}  // namespace tabulon::vorn
