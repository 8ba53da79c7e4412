/*
 * Builds and sends the engine's statistics requests: reads of live data, release listings, the
 * latest release of a period, one release version and a release series, and the publish and
 * withdraw mutations. Each public request function hands its arguments to a matching prepare_*
 * function. That function checks them in a fixed order (dataset, then period or range, then
 * version, then access profile), so the first check that fails decides the error. If every check
 * passes, it assembles path segments and query pairs into a StatisticsRead or StatisticsMutation.
 * send_prepared then either returns the preparation's error unchanged or sends the prepared value
 * through the engine client.
 */
#include "vorn/statistics.h"

#include <charconv>

#include "platform/json_scan.h"
#include "platform/try.h"
#include "vorn/mutation_values.h"
#include "vorn/statistics_period.h"

namespace tabulon::vorn {
namespace {

// Wraps an invalid_request error as an unexpected value, so that each check below can return it
// directly as its failed result.
std::unexpected<EngineClientError> invalid(std::string_view message) {
  return std::unexpected(EngineClientError::invalid_request(message));
}

constexpr std::string_view kStatistics = "statistics";
constexpr std::string_view kReleases = "releases";
constexpr std::string_view kVersions = "versions";

std::expected<void, EngineClientError> check_dataset(std::string_view dataset) {
  // The character rule of an entity route: 1 to 64 bytes, a-z first, then a-z, 0-9, "_", "-".
  if (!is_entity_route(dataset)) return invalid(kStatisticalDatasetInvalid);
  return {};
}

// Refuses 0 as well as anything above kMaxReleaseVersion, so an accepted version lies in 1 to
// kMaxReleaseVersion.
std::expected<void, EngineClientError> check_version(std::uint64_t version) {
  if (version == 0 || version > kMaxReleaseVersion) return invalid(kStatisticsVersionInvalid);
  return {};
}

// A continuation must be non-empty and at most kMaxReleaseContinuationBytes long. Each character
// must be either a printable ASCII byte (0x20 to 0x7E) or a multi-byte sequence that
// json_internal::utf8_sequence accepts and that is not a C1 control. For example, "ab\x7F" fails
// at the DEL byte.
std::expected<void, EngineClientError> check_continuation(std::string_view text) {
  if (text.empty() || text.size() > kMaxReleaseContinuationBytes)
    return invalid(kStatisticsContinuationInvalid);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    if (*p < 0x80) {
      if (*p < 0x20 || *p == 0x7F) return invalid(kStatisticsContinuationInvalid);
      ++p;
      continue;
    }
    // A length of 0 is refused. Because the n == 0 test comes first, p[1] is read only after a
    // nonzero length has been returned for p.
    const std::size_t n = json_internal::utf8_sequence(p, end);
    // U+0080 to U+009F are written C2 80 to C2 9F.
    if (n == 0 || (p[0] == 0xC2 && p[1] <= 0x9F)) return invalid(kStatisticsContinuationInvalid);
    p += n;
  }
  return {};
}

// accessProfile, appended when a profile is given and valid.
std::expected<void, EngineClientError> append_profile(std::vector<QueryPair>& query,
                                                      std::optional<std::string_view> profile) {
  // An invalid profile ends the call with its error and leaves query untouched; otherwise the
  // returned pair is appended after any pairs already in query.
  TABULON_TRY_ASSIGN(auto pair, check_access_profile_id(profile));
  query.insert(query.end(), pair.begin(), pair.end());
  return {};
}

void append_final_selection(std::vector<QueryPair>& query, ReleaseSelection selection) {
  // Any adds no pair, so only Final narrows the request, with status=final.
  if (selection == ReleaseSelection::Final) query.emplace_back("status", "final");
}

// Twenty characters hold the largest uint64_t, 18446744073709551615, so to_chars cannot run out of
// room here.
std::string decimal(std::uint64_t value) {
  char digits[20];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
  return std::string(digits, end);
}

// The tail is joined to the dataset segment rather than added as its own segment. For example,
// "sales" with ":live" gives v1/statistics/sales:live.
std::vector<std::string> dataset_path(std::string_view dataset, std::string_view tail) {
  return {"v1", std::string(kStatistics), std::string(dataset) + std::string(tail)};
}

// Gives v1/statistics/<dataset>/releases/<period>, the base for latest-release, version, publish
// and withdraw paths.
std::vector<std::string> period_path(std::string_view dataset, std::string_view period) {
  return {"v1", std::string(kStatistics), std::string(dataset), std::string(kReleases),
          std::string(period)};
}

// .../releases/<period>/versions/<version>: one published version of a period.
std::vector<std::string> version_path(std::string_view dataset, std::string_view period,
                                      std::uint64_t version) {
  // For version 7 the result is v1/statistics/<dataset>/releases/<period>/versions/7.
  auto segments = period_path(dataset, period);
  segments.emplace_back(kVersions);
  segments.push_back(decimal(version));
  return segments;
}

// {"<name>":"<value>"}, written as every engine mutation text is.
SecretBytes single_member_body(std::string_view name, std::string_view value) {
  // A single member is trivially in sorted order, which object_from_sorted's name suggests it
  // expects of its members.
  JsonObject members;
  members.push_back(JsonMember{std::string(name), JsonValue::string(std::string(value))});
  SecretBytes body;
  // A text member always has a writing: only non-finite doubles have none.
  static_cast<void>(append_mutation_json(JsonValue::object_from_sorted(std::move(members)), body));
  return body;
}

}  // namespace

// Matching is exact and case-sensitive: "JSON" or " json" gives nullopt.
std::optional<StatisticsFormat> parse_statistics_format(std::string_view text) noexcept {
  if (text == "json") return StatisticsFormat::Json;
  if (text == "csv") return StatisticsFormat::Csv;
  return std::nullopt;
}

std::optional<ReleaseSelection> parse_statistics_selection(std::string_view text) noexcept {
  if (text == "any") return ReleaseSelection::Any;
  if (text == "final") return ReleaseSelection::Final;
  return std::nullopt;
}

// Compares against release_status_text, so the spelling lives only in that switch. A new
// enumerator has to be added both to this list and to the switch.
std::optional<ReleaseStatus> parse_release_status(std::string_view text) noexcept {
  for (const auto status : {ReleaseStatus::Provisional, ReleaseStatus::Final})
    if (text == release_status_text(status)) return status;
  return std::nullopt;
}

std::optional<WithdrawalReason> parse_withdrawal_reason(std::string_view text) noexcept {
  for (const auto reason : {WithdrawalReason::ComputationError, WithdrawalReason::SourceDataError,
                            WithdrawalReason::DisclosureRisk})
    if (text == withdrawal_reason_text(reason)) return reason;
  return std::nullopt;
}

// Every enumerator returns inside the switch. A value outside the enumeration reaches
// std::unreachable, so callers must pass only the listed enumerators.
std::string_view release_status_text(ReleaseStatus status) noexcept {
  switch (status) {
    case ReleaseStatus::Provisional:
      return "provisional";
    case ReleaseStatus::Final:
      return "final";
  }
  std::unreachable();
}

std::string_view withdrawal_reason_text(WithdrawalReason reason) noexcept {
  switch (reason) {
    case WithdrawalReason::ComputationError:
      return "computation-error";
    case WithdrawalReason::SourceDataError:
      return "source-data-error";
    case WithdrawalReason::DisclosureRisk:
      return "disclosure-risk";
  }
  std::unreachable();
}

// Only validates the period code through statistics_period_form. No parsed value is returned, and
// callers keep the original text for paths and queries.
std::expected<void, EngineClientError> parse_statistics_period(std::string_view code) {
  if (!statistics_period_form(code)) return invalid(kStatisticsPeriodInvalid);
  return {};
}

// Each bound is optional and validated on its own before its pair is added, always in the order
// from, then to. For example, only to="X" that passes the period check gives the single pair to=X.
std::expected<std::vector<QueryPair>, EngineClientError> build_period_range_query(
    std::optional<std::string_view> from, std::optional<std::string_view> to) {
  std::vector<QueryPair> query;
  if (from) {
    TABULON_TRY(parse_statistics_period(*from));
    query.emplace_back("from", std::string(*from));
  }
  if (to) {
    TABULON_TRY(parse_statistics_period(*to));
    query.emplace_back("to", std::string(*to));
  }
  return query;
}

// The live read goes to v1/statistics/<dataset>:live, with the optional period range and profile
// as query pairs.
std::expected<StatisticsRead, EngineClientError> prepare_statistics_live(
    std::string_view dataset, std::optional<std::string_view> from,
    std::optional<std::string_view> to, std::optional<std::string_view> access_profile,
    StatisticsFormat format) {
  TABULON_TRY(check_dataset(dataset));
  TABULON_TRY_ASSIGN(auto query, build_period_range_query(from, to));
  TABULON_TRY(append_profile(query, access_profile));
  return StatisticsRead{dataset_path(dataset, ":live"), std::move(query), format, true};
}

// top must be 1 to kMaxReleasePageSize when given. Both top and the continuation are validated
// before any pair is built. The query order is $top, $skiptoken, then the profile. Unlike the
// other reads, this listing is always JSON and passes false as its last field.
std::expected<StatisticsRead, EngineClientError> prepare_statistics_releases(
    std::string_view dataset, std::optional<std::uint16_t> top,
    std::optional<std::string_view> continuation, std::optional<std::string_view> access_profile) {
  TABULON_TRY(check_dataset(dataset));
  // Zero is refused explicitly, since a uint16_t page size of 0 would otherwise pass the
  // upper-bound test.
  if (top && (*top == 0 || *top > kMaxReleasePageSize)) return invalid(kStatisticsPageSizeInvalid);
  if (continuation) TABULON_TRY(check_continuation(*continuation));
  std::vector<QueryPair> query;
  if (top) query.emplace_back("$top", decimal(*top));
  if (continuation) query.emplace_back("$skiptoken", std::string(*continuation));
  TABULON_TRY(append_profile(query, access_profile));
  return StatisticsRead{
      {"v1", std::string(kStatistics), std::string(dataset), std::string(kReleases)},
      std::move(query), StatisticsFormat::Json, false};
}

// Reads the period path itself. With Final selection the query starts with status=final, before
// any profile pair.
std::expected<StatisticsRead, EngineClientError> prepare_statistics_latest_release(
    std::string_view dataset, std::string_view period, ReleaseSelection selection,
    std::optional<std::string_view> access_profile, StatisticsFormat format) {
  TABULON_TRY(check_dataset(dataset));
  TABULON_TRY(parse_statistics_period(period));
  std::vector<QueryPair> query;
  append_final_selection(query, selection);
  TABULON_TRY(append_profile(query, access_profile));
  return StatisticsRead{period_path(dataset, period), std::move(query), format, true};
}

// The version is checked after the dataset and period, so a bad period is reported ahead of a bad
// version.
std::expected<StatisticsRead, EngineClientError> prepare_statistics_release_version(
    std::string_view dataset, std::string_view period, std::uint64_t version,
    std::optional<std::string_view> access_profile, StatisticsFormat format) {
  TABULON_TRY(check_dataset(dataset));
  TABULON_TRY(parse_statistics_period(period));
  TABULON_TRY(check_version(version));
  std::vector<QueryPair> query;
  TABULON_TRY(append_profile(query, access_profile));
  auto segments = version_path(dataset, period, version);
  return StatisticsRead{std::move(segments), std::move(query), format, true};
}

// Here both bounds are required. Converting them to optional always yields values, so the query
// always holds from and to, then an optional status=final, then the profile.
std::expected<StatisticsRead, EngineClientError> prepare_statistics_release_series(
    std::string_view dataset, std::string_view from, std::string_view to,
    ReleaseSelection selection, std::optional<std::string_view> access_profile,
    StatisticsFormat format) {
  TABULON_TRY(check_dataset(dataset));
  TABULON_TRY_ASSIGN(auto query, build_period_range_query(from, to));
  append_final_selection(query, selection);
  TABULON_TRY(append_profile(query, access_profile));
  return StatisticsRead{
      {"v1", std::string(kStatistics), std::string(dataset), std::string(kReleases) + ":series"},
      std::move(query), format, true};
}

// The access profile is required here, so append_profile always validates one. The request goes to
// .../releases/<period>/versions with the body {"status":"provisional"} or {"status":"final"}, and
// 201 is passed as the mutation's status code.
std::expected<StatisticsMutation, EngineClientError> prepare_statistics_publish(
    std::string_view dataset, std::string_view period, std::string_view access_profile,
    ReleaseStatus status) {
  TABULON_TRY(check_dataset(dataset));
  TABULON_TRY(parse_statistics_period(period));
  std::vector<QueryPair> query;
  TABULON_TRY(append_profile(query, access_profile));
  auto segments = period_path(dataset, period);
  segments.emplace_back(kVersions);
  return StatisticsMutation{std::move(segments), std::move(query),
                            single_member_body("status", release_status_text(status)), 201};
}

// Targets .../releases/<period>/versions/<version>/withdrawal with a body such as
// {"reason":"disclosure-risk"}, and 200 is passed as the mutation's status code.
std::expected<StatisticsMutation, EngineClientError> prepare_statistics_withdraw(
    std::string_view dataset, std::string_view period, std::uint64_t version,
    std::string_view access_profile, WithdrawalReason reason) {
  TABULON_TRY(check_dataset(dataset));
  TABULON_TRY(parse_statistics_period(period));
  TABULON_TRY(check_version(version));
  std::vector<QueryPair> query;
  TABULON_TRY(append_profile(query, access_profile));
  auto segments = version_path(dataset, period, version);
  segments.emplace_back("withdrawal");
  return StatisticsMutation{std::move(segments), std::move(query),
                            single_member_body("reason", withdrawal_reason_text(reason)), 200};
}

// The views point into segments, so that vector must outlive every use of the result.
std::vector<std::string_view> statistics_segment_views(const std::vector<std::string>& segments) {
  return {segments.begin(), segments.end()};
}

std::expected<ResponseDocument, EngineClientError> send_statistics_read(
    const EngineClient& client, const StatisticsRead& read) {
  // The views borrow read.segments, which stays alive for the whole call because read is held by
  // reference.
  const auto segments = statistics_segment_views(read.segments);
  return statistics_read_request(client, segments, read.query, read.format, read.digest_required);
}

namespace {

// A prepared request sent, or the failure of its preparation.
std::expected<ResponseDocument, EngineClientError> send_prepared(
    const EngineClient& client, const std::expected<StatisticsRead, EngineClientError>& read) {
  // A failed preparation is returned as it is, so nothing reaches the client unless every check
  // passed.
  TABULON_TRY(read);
  return send_statistics_read(client, *read);
}

std::expected<ResponseDocument, EngineClientError> send_prepared(
    const EngineClient& client,
    const std::expected<StatisticsMutation, EngineClientError>& mutation,
    const IdempotencyKey& idempotency_key) {
  TABULON_TRY(mutation);
  return send_statistics_mutation(client, *mutation, idempotency_key);
}

}  // namespace

// This and each request function below only combine their prepare_* function with send_prepared.
// Validation rules therefore belong in the prepare_* functions.
std::expected<ResponseDocument, EngineClientError> statistics_live_request(
    const EngineClient& client, std::string_view dataset, std::optional<std::string_view> from,
    std::optional<std::string_view> to, std::optional<std::string_view> access_profile,
    StatisticsFormat format) {
  return send_prepared(client, prepare_statistics_live(dataset, from, to, access_profile, format));
}

std::expected<ResponseDocument, EngineClientError> statistics_releases_request(
    const EngineClient& client, std::string_view dataset, std::optional<std::uint16_t> top,
    std::optional<std::string_view> continuation, std::optional<std::string_view> access_profile) {
  return send_prepared(client,
                       prepare_statistics_releases(dataset, top, continuation, access_profile));
}

std::expected<ResponseDocument, EngineClientError> statistics_latest_release_request(
    const EngineClient& client, std::string_view dataset, std::string_view period,
    ReleaseSelection selection, std::optional<std::string_view> access_profile,
    StatisticsFormat format) {
  return send_prepared(client, prepare_statistics_latest_release(dataset, period, selection,
                                                                 access_profile, format));
}

std::expected<ResponseDocument, EngineClientError> statistics_release_version_request(
    const EngineClient& client, std::string_view dataset, std::string_view period,
    std::uint64_t version, std::optional<std::string_view> access_profile,
    StatisticsFormat format) {
  return send_prepared(client, prepare_statistics_release_version(dataset, period, version,
                                                                  access_profile, format));
}

std::expected<ResponseDocument, EngineClientError> statistics_release_series_request(
    const EngineClient& client, std::string_view dataset, std::string_view from,
    std::string_view to, ReleaseSelection selection,
    std::optional<std::string_view> access_profile, StatisticsFormat format) {
  return send_prepared(client, prepare_statistics_release_series(dataset, from, to, selection,
                                                                 access_profile, format));
}

// The idempotency key is passed through only to the sending step; preparation never sees it.
std::expected<ResponseDocument, EngineClientError> statistics_publish_request(
    const EngineClient& client, std::string_view dataset, std::string_view period,
    std::string_view access_profile, ReleaseStatus status, const IdempotencyKey& idempotency_key) {
  return send_prepared(client, prepare_statistics_publish(dataset, period, access_profile, status),
                       idempotency_key);
}

std::expected<ResponseDocument, EngineClientError> statistics_withdraw_request(
    const EngineClient& client, std::string_view dataset, std::string_view period,
    std::uint64_t version, std::string_view access_profile, WithdrawalReason reason,
    const IdempotencyKey& idempotency_key) {
  return send_prepared(
      client, prepare_statistics_withdraw(dataset, period, version, access_profile, reason),
      idempotency_key);
}

}  // namespace tabulon::vorn
