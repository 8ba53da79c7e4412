// Statistics requests without a network: the argument rules, the paths, queries and bodies of
// the seven requests, and the contract of their answers checked on answers built in memory.
#include "vorn/statistics.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "vorn/internal/statistics_period.h"
#include "vorn/testing/repr_digest_test_support.h"
#include "vorn/testing/test_answers.h"

namespace tabulon::vorn {
namespace {

using namespace testing;
using K = ProtocolFailureKind;
using F = StatisticsFormat;
using Pairs = std::vector<QueryPair>;
using Segments = std::vector<std::string>;

// Builds the refusal that each `prepare_*` and `parse_*` function is expected to return for a bad
// argument, so refusals compare by equality with one of the message constants.
EngineClientError invalid(std::string_view message) {
  return EngineClientError::invalid_request(message);
}

// ---- values -------------------------------------------------------------------------------

TEST(StatisticsPeriod, Forms) {
  // Each code is paired with its expected shape, or nullopt for a refusal. The boundaries covered
  // are leap years (2024 and 2000 accept Feb 29, 2023 and 1900 do not), 30 and 31 day months, the
  // year 9999 where the last quarter, month and day are refused, wrong lengths such as 5, 8 and 11
  // bytes, lowercase `q`, other separators, signs and non-digits inside fields.
  const std::pair<std::string_view, std::optional<PeriodForm>> cases[] = {
      {"2024", PeriodForm::Year},        {"2024-Q1", PeriodForm::Quarter},
      {"2024-12", PeriodForm::Month},    {"2024-02-29", PeriodForm::Day},
      {"2000-02-29", PeriodForm::Day},   {"0001-01-01", PeriodForm::Day},
      {"9998", PeriodForm::Year},        {"9999-Q3", PeriodForm::Quarter},
      {"9999-11", PeriodForm::Month},    {"9999-12-30", PeriodForm::Day},
      {"2024-01-31", PeriodForm::Day},   {"2024-04-30", PeriodForm::Day},
      {"0000", std::nullopt},            {"2024-q1", std::nullopt},
      {"2024-Q0", std::nullopt},         {"2024-Q5", std::nullopt},
      {"2024-00", std::nullopt},         {"2024-13", std::nullopt},
      {"2024-1", std::nullopt},          {"24", std::nullopt},
      {"2023-02-29", std::nullopt},      {"1900-02-29", std::nullopt},
      {"2024-04-31", std::nullopt},      {"2024/01", std::nullopt},
      {"9999", std::nullopt},            {"9999-Q4", std::nullopt},
      {"9999-12", std::nullopt},         {"9999-12-31", std::nullopt},
      {"", std::nullopt},                {"20245", std::nullopt},
      {"2024-Q12", std::nullopt},        {"2024-01-1", std::nullopt},
      {"2024-01-001", std::nullopt},     {"2024-01-00", std::nullopt},
      {"2024 01", std::nullopt},         {"+024", std::nullopt},
      {"2024-0a", std::nullopt},         {"2024-01-0a", std::nullopt},
      {"2024-01/01", std::nullopt},      {"2024-1-01", std::nullopt},
  };
  // The period parser must accept exactly the codes that have a shape, so both functions are
  // checked on every case.
  for (const auto& [code, form] : cases) {
    EXPECT_EQ(statistics_period_form(code), form) << code;
    EXPECT_EQ(parse_statistics_period(code).has_value(), form.has_value()) << code;
  }
  // A refused code carries the period message, here for month 13.
  EXPECT_EQ(parse_statistics_period("2024-13").error(), invalid(kStatisticsPeriodInvalid));
}

// Each argument word must match exactly in lowercase: capitals, trailing spaces, underscores in
// place of hyphens and unknown words are all refused.
TEST(StatisticsValues, ArgumentTexts) {
  EXPECT_EQ(parse_statistics_format("json"), F::Json);
  EXPECT_EQ(parse_statistics_format("csv"), F::Csv);
  EXPECT_EQ(parse_statistics_selection("any"), ReleaseSelection::Any);
  EXPECT_EQ(parse_statistics_selection("final"), ReleaseSelection::Final);
  EXPECT_EQ(parse_release_status("provisional"), ReleaseStatus::Provisional);
  EXPECT_EQ(parse_release_status("final"), ReleaseStatus::Final);
  EXPECT_EQ(parse_withdrawal_reason("computation-error"), WithdrawalReason::ComputationError);
  EXPECT_EQ(parse_withdrawal_reason("source-data-error"), WithdrawalReason::SourceDataError);
  EXPECT_EQ(parse_withdrawal_reason("disclosure-risk"), WithdrawalReason::DisclosureRisk);
  for (std::string_view text : {"", "CSV", "Json", "json ", "json-ld"})
    EXPECT_EQ(parse_statistics_format(text), std::nullopt) << text;
  for (std::string_view text : {"", "Any", "FINAL", "all"})
    EXPECT_EQ(parse_statistics_selection(text), std::nullopt) << text;
  for (std::string_view text : {"", "Final", "draft", "provisional "})
    EXPECT_EQ(parse_release_status(text), std::nullopt) << text;
  for (std::string_view text : {"", "disclosure_risk", "Disclosure-Risk", "other"})
    EXPECT_EQ(parse_withdrawal_reason(text), std::nullopt) << text;
}

// Returns nullopt when the releases request is accepted, and otherwise its refusal, so each case
// is checked with one comparison of optionals.
std::optional<EngineClientError> releases_refusal(std::string_view dataset,
                                                  std::optional<std::uint16_t> top,
                                                  std::optional<std::string_view> continuation,
                                                  std::optional<std::string_view> profile = {}) {
  auto read = prepare_statistics_releases(dataset, top, continuation, profile);
  if (read) return std::nullopt;
  return read.error();
}

// The limits shown are these: a dataset of 1 to 64 bytes that starts with a lowercase letter, with
// hyphens and underscores allowed after the first byte; a page size of 1 to 100; and a
// continuation of 1 to `kMaxReleaseContinuationBytes` bytes of valid UTF-8 without tab, DEL or the
// C1 controls tested, while U+00A0, spaces and accented letters pass.
TEST(StatisticsValues, DatasetPageSizeContinuationAndProfile) {
  const std::string longest(64, 'd');
  const std::string over_longest = longest + "d";
  const std::optional<EngineClientError> ok;
  const auto dataset = invalid(kStatisticalDatasetInvalid);
  const auto page = invalid(kStatisticsPageSizeInvalid);
  const auto cont = invalid(kStatisticsContinuationInvalid);
  // `letters` sits exactly at the continuation limit and passes; `too_long` is one byte over and
  // is refused.
  const std::string letters(kMaxReleaseContinuationBytes, 'a');
  const std::string too_long(kMaxReleaseContinuationBytes + 1, 'a');
  // The defaults make a valid request, so each case changes only the argument it tests.
  struct Case {
    std::string_view name;
    std::optional<EngineClientError> refusal;
    std::string_view dataset = "population";
    std::optional<std::uint16_t> top{};
    std::optional<std::string_view> continuation{};
    std::optional<std::string_view> profile{};
  };
  // The last three cases break several arguments at once, and the expected refusal names the first
  // one in the order dataset, page size, continuation, profile.
  const Case cases[] = {
      {"one letter", ok, "p"},
      {"64 bytes", ok, longest},
      {"empty dataset", dataset, ""},
      {"65 bytes", dataset, over_longest},
      {"digit first", dataset, "1pop"},
      {"underscore first", dataset, "_pop"},
      {"upper case", dataset, "Population"},
      {"dot", dataset, "pop.total"},
      {"hyphen and underscore later", ok, "pop-total_2"},
      {"page 1", ok, "population", 1},
      {"page 100", ok, "population", 100},
      {"page 0", page, "population", 0},
      {"page 101", page, "population", 101},
      {"continuation of the longest", ok, "population", {}, letters},
      {"continuation too long", cont, "population", {}, too_long},
      {"empty continuation", cont, "population", {}, ""},
      {"tab", cont, "population", {}, "a\tb"},
      {"DEL", cont, "population", {}, "a\x7f"},
      {"U+0085", cont, "population", {}, "a\xc2\x85"},
      {"U+009F", cont, "population", {}, "\xc2\x9f"},
      {"U+00A0", ok, "population", {}, "a\xc2\xa0"},
      {"space and letters", ok, "population", {}, "next page \xc3\xa9t\xc3\xa9"},
      {"not UTF-8", cont, "population", {}, "a\xff"},
      {"cut UTF-8", cont, "population", {}, "a\xc3"},
      {"profile", ok, "population", {}, {}, "_clerk.v2"},
      {"bad profile", invalid(kAccessProfileInvalid), "population", {}, {}, "Clerk"},
      // The order of the checks: dataset, page size, continuation, profile.
      {"dataset first", dataset, "", 0, "", "Clerk"},
      {"page size second", page, "population", 0, "", "Clerk"},
      {"continuation third", cont, "population", 5, "", "Clerk"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(releases_refusal(c.dataset, c.top, c.continuation, c.profile), c.refusal) << c.name;
  }
}

// A version must be 1 to 9223372036854775807, the largest signed 64-bit value; 0, that value plus
// one, and all bits set are refused, the same way by the version read and by the withdrawal.
TEST(StatisticsValues, Versions) {
  for (const std::uint64_t version : {1ULL, 9223372036854775807ULL}) {
    EXPECT_TRUE(prepare_statistics_release_version("gdp", "2024", version, {}, F::Json));
    EXPECT_TRUE(prepare_statistics_withdraw("gdp", "2024", version, "editor",
                                            WithdrawalReason::DisclosureRisk));
  }
  for (const std::uint64_t version : {0ULL, 9223372036854775808ULL, ~0ULL}) {
    EXPECT_EQ(prepare_statistics_release_version("gdp", "2024", version, {}, F::Json).error(),
              invalid(kStatisticsVersionInvalid));
    EXPECT_EQ(prepare_statistics_withdraw("gdp", "2024", version, "editor",
                                          WithdrawalReason::DisclosureRisk)
                  .error(),
              invalid(kStatisticsVersionInvalid));
  }
}

// ---- requests -----------------------------------------------------------------------------

struct Built {
  Segments segments;
  Pairs query;
  F format;
  bool digest_required;
};

// On a refused read this records a test failure and returns an empty `Built`, so the test goes on
// and its later comparisons fail instead of dereferencing an empty expected.
Built built(const std::expected<StatisticsRead, EngineClientError>& read) {
  if (!read) {
    ADD_FAILURE() << read.error();
    return {};
  }
  return {read->segments, read->query, read->format, read->digest_required};
}

TEST(StatisticsRequests, ReadsPathsQueriesAndFormats) {
  using O = std::optional<std::string_view>;
  // Live: no query at all without arguments; each of from and to only when given.
  auto live = built(prepare_statistics_live("gdp", {}, {}, {}, F::Json));
  // `gdp:live` is one path segment, with the suffix joined to the dataset name.
  EXPECT_EQ(live.segments, (Segments{"v1", "statistics", "gdp:live"}));
  EXPECT_TRUE(live.query.empty());
  EXPECT_EQ(live.format, F::Json);
  // Live reads, latest releases and single versions require a digest in the answer; the release
  // list does not.
  EXPECT_TRUE(live.digest_required);
  live = built(prepare_statistics_live("gdp", {}, O("2024-Q2"), {}, F::Csv));
  EXPECT_EQ(live.query, (Pairs{{"to", "2024-Q2"}}));
  EXPECT_EQ(live.format, F::Csv);
  // A from later than to is sent as it is.
  live = built(prepare_statistics_live("gdp", O("2025"), O("2024"), O("analyst"), F::Json));
  EXPECT_EQ(live.query, (Pairs{{"from", "2025"}, {"to", "2024"}, {"accessProfile", "analyst"}}));

  auto releases = built(prepare_statistics_releases("gdp", 25, "c-1", O("analyst")));
  EXPECT_EQ(releases.segments, (Segments{"v1", "statistics", "gdp", "releases"}));
  // Page size and continuation go out as `$top` and `$skiptoken`, with the size written in
  // decimal.
  EXPECT_EQ(releases.query,
            (Pairs{{"$top", "25"}, {"$skiptoken", "c-1"}, {"accessProfile", "analyst"}}));
  EXPECT_EQ(releases.format, F::Json);
  EXPECT_FALSE(releases.digest_required);
  // With no page size, continuation or profile, the release list has an empty query.
  EXPECT_TRUE(built(prepare_statistics_releases("gdp", {}, {}, {})).query.empty());

  auto latest =
      built(prepare_statistics_latest_release("gdp", "2024-03", ReleaseSelection::Final,
                                              O("analyst"), F::Csv));
  EXPECT_EQ(latest.segments, (Segments{"v1", "statistics", "gdp", "releases", "2024-03"}));
  // Selecting Final adds `status=final`; Any adds nothing, as the empty query below shows.
  EXPECT_EQ(latest.query, (Pairs{{"status", "final"}, {"accessProfile", "analyst"}}));
  EXPECT_TRUE(latest.digest_required);
  latest = built(
      prepare_statistics_latest_release("gdp", "2024-03", ReleaseSelection::Any, {}, F::Json));
  EXPECT_TRUE(latest.query.empty());

  auto version =
      built(prepare_statistics_release_version("gdp", "2024-03-31", 42, O("analyst"), F::Json));
  // The version number becomes a decimal path segment after `versions`.
  EXPECT_EQ(version.segments,
            (Segments{"v1", "statistics", "gdp", "releases", "2024-03-31", "versions", "42"}));
  EXPECT_EQ(version.query, (Pairs{{"accessProfile", "analyst"}}));

  auto series = built(prepare_statistics_release_series("gdp", "2020", "2024",
                                                        ReleaseSelection::Final, O("a"), F::Csv));
  EXPECT_EQ(series.segments, (Segments{"v1", "statistics", "gdp", "releases:series"}));
  // The series query always starts with `from` and `to`, then the optional status and profile.
  EXPECT_EQ(series.query,
            (Pairs{{"from", "2020"}, {"to", "2024"}, {"status", "final"}, {"accessProfile", "a"}}));
  series = built(
      prepare_statistics_release_series("gdp", "2020", "2024", ReleaseSelection::Any, {}, F::Csv));
  EXPECT_EQ(series.query, (Pairs{{"from", "2020"}, {"to", "2024"}}));
}

// A publication posts to the release's `versions` collection and expects 201; a withdrawal posts
// to the version's `withdrawal` segment and expects 200. Both always carry the profile, and each
// body is one compact JSON member holding the lowercase, hyphenated word.
TEST(StatisticsRequests, MutationsPathsBodiesAndStatuses) {
  auto publish = prepare_statistics_publish("gdp", "2024-Q4", "editor", ReleaseStatus::Final);
  ASSERT_TRUE(publish);
  EXPECT_EQ(publish->segments,
            (Segments{"v1", "statistics", "gdp", "releases", "2024-Q4", "versions"}));
  EXPECT_EQ(publish->query, (Pairs{{"accessProfile", "editor"}}));
  EXPECT_EQ(publish->body.view(), R"({"status":"final"})");
  EXPECT_EQ(publish->expected_status, 201);
  EXPECT_EQ(prepare_statistics_publish("gdp", "2024", "e", ReleaseStatus::Provisional)->body.view(),
            R"({"status":"provisional"})");

  auto withdraw = prepare_statistics_withdraw("gdp", "2024-Q4", 3, "editor",
                                              WithdrawalReason::DisclosureRisk);
  ASSERT_TRUE(withdraw);
  EXPECT_EQ(withdraw->segments, (Segments{"v1", "statistics", "gdp", "releases", "2024-Q4",
                                          "versions", "3", "withdrawal"}));
  EXPECT_EQ(withdraw->query, (Pairs{{"accessProfile", "editor"}}));
  EXPECT_EQ(withdraw->body.view(), R"({"reason":"disclosure-risk"})");
  EXPECT_EQ(withdraw->expected_status, 200);
  EXPECT_EQ(prepare_statistics_withdraw("gdp", "2024", 1, "e", WithdrawalReason::ComputationError)
                ->body.view(),
            R"({"reason":"computation-error"})");
}

// Each call breaks its arguments from a chosen point on, so the refusal shows which check runs
// first: "x" is not a period and "P" is not a valid profile because of its capital letter.
TEST(StatisticsRequests, CheckOrder) {
  using O = std::optional<std::string_view>;
  const auto dataset = invalid(kStatisticalDatasetInvalid);
  const auto period = invalid(kStatisticsPeriodInvalid);
  const auto version = invalid(kStatisticsVersionInvalid);
  const auto profile = invalid(kAccessProfileInvalid);
  // Live: dataset, from, to, profile.
  EXPECT_EQ(prepare_statistics_live("", O("x"), O("y"), O("P"), F::Json).error(), dataset);
  EXPECT_EQ(prepare_statistics_live("gdp", O("x"), O("2024"), O("P"), F::Json).error(), period);
  EXPECT_EQ(prepare_statistics_live("gdp", O("2024"), O("y"), O("P"), F::Json).error(), period);
  EXPECT_EQ(prepare_statistics_live("gdp", O("2024"), O("2024"), O("P"), F::Json).error(), profile);
  // Latest: dataset, period, profile.
  EXPECT_EQ(prepare_statistics_latest_release("Gdp", "x", ReleaseSelection::Any, O("P"), F::Json)
                .error(),
            dataset);
  EXPECT_EQ(prepare_statistics_latest_release("gdp", "x", ReleaseSelection::Any, O("P"), F::Json)
                .error(),
            period);
  // Version: dataset, period, version, profile.
  EXPECT_EQ(prepare_statistics_release_version("gdp", "x", 0, O("P"), F::Json).error(), period);
  EXPECT_EQ(prepare_statistics_release_version("gdp", "2024", 0, O("P"), F::Json).error(), version);
  EXPECT_EQ(prepare_statistics_release_version("gdp", "2024", 1, O("P"), F::Json).error(), profile);
  // Series: dataset, from, to, profile.
  EXPECT_EQ(
      prepare_statistics_release_series("gdp", "2024", "y", ReleaseSelection::Any, O("P"), F::Json)
          .error(),
      period);
  // Publish and withdraw: the profile is required and checked last.
  EXPECT_EQ(prepare_statistics_publish("gdp", "x", "P", ReleaseStatus::Final).error(), period);
  EXPECT_EQ(prepare_statistics_publish("gdp", "2024", "P", ReleaseStatus::Final).error(), profile);
  // The publication profile is not optional, so an empty one is refused as invalid.
  EXPECT_EQ(prepare_statistics_publish("gdp", "2024", "", ReleaseStatus::Final).error(), profile);
  EXPECT_EQ(
      prepare_statistics_withdraw("gdp", "2024", 0, "P", WithdrawalReason::DisclosureRisk).error(),
      version);
  EXPECT_EQ(
      prepare_statistics_withdraw("gdp", "2024", 1, "P", WithdrawalReason::DisclosureRisk).error(),
      profile);
}

// ---- answers ------------------------------------------------------------------------------

constexpr std::string_view kJsonBody = R"({"period":"2024","value":12.5})";
// The CSV body uses CRLF line ends, and they must come back byte for byte.
constexpr std::string_view kCsvBody = "period,value\r\n2024,12.5\r\n";
constexpr std::string_view kCsvType = "text/csv; charset=utf-8";

// A healthy statistics answer of the format with a digest of its body.
http::HttpResponse answer(std::string_view body, std::string_view content_type,
                          std::uint16_t status = 200) {
  // The extra `tabulon-engine-version` header is not part of the checked contract, and the
  // accepted cases show that it does not cause a failure.
  return response_of(status,
                     {{"traceparent", std::string(kTraceparent)},
                      {"cache-control", "no-store"},
                      {"vary", "authorization, accept"},
                      {"content-type", std::string(content_type)},
                      {"repr-digest", repr_digest_of(body)},
                      {"tabulon-engine-version", "2.3.1"}},
                     body);
}

http::HttpResponse json_answer(std::string_view body = kJsonBody, std::uint16_t status = 200) {
  return answer(body, "application/json", status);
}
http::HttpResponse csv_answer(std::string_view body = kCsvBody) { return answer(body, kCsvType); }

// Removes every copy of the header, then adds it back once if a value is given, so nullopt deletes
// the header and a value replaces it.
http::HttpResponse edited(http::HttpResponse r, std::string_view name,
                          std::optional<std::string_view> value) {
  r.headers = without(std::move(r.headers), name);
  if (value) r.headers = with(std::move(r.headers), name, *value);
  return r;
}

// The answer with a second copy of one of its headers.
http::HttpResponse doubled(http::HttpResponse r, std::string_view name) {
  // Each header with the exact name gets one more copy appended at the end, so a header that
  // appeared once appears twice.
  for (const http::Header& h : http::HeaderList(r.headers))
    if (h.name == name) r.headers.push_back(h);
  return r;
}

class StatisticsAnswerTest : public ::testing::Test {
 protected:
  // These tests pass answers built in memory straight to `read_statistics_answer`, together with
  // this client.
  const EngineClient client = make_client("http://127.0.0.1:9/engine/");
};

// The fields are the expected status, the format, whether a digest is required, and a flag set
// only for the publication and withdrawal checks; under that flag a Link header fails with
// ProfileLink, while reads accept a Link.
constexpr StatisticsCheck kJsonRead{200, F::Json, true, false};
constexpr StatisticsCheck kCsvRead{200, F::Csv, true, false};
constexpr StatisticsCheck kListRead{200, F::Json, false, false};
constexpr StatisticsCheck kPublish{201, F::Json, true, true};
constexpr StatisticsCheck kWithdraw{200, F::Json, true, true};

// An accepted answer keeps its body bytes and media type exactly as received, takes its trace id
// from traceparent, and has no entity tag when no etag is sent.
TEST_F(StatisticsAnswerTest, AcceptedAnswersKeepTheirBytes) {
  auto json = json_answer();
  auto document = read_statistics_answer(json, client, kJsonRead);
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ(document->body.view(), kJsonBody);
  EXPECT_EQ(document->media_type, "application/json");
  EXPECT_EQ(document->repr_digest, repr_digest_of(kJsonBody));
  EXPECT_EQ(document->trace_id, kTraceId);
  EXPECT_EQ(document->entity_tag, std::nullopt);

  auto csv = csv_answer();
  document = read_statistics_answer(csv, client, kCsvRead);
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ(document->body.view(), kCsvBody);
  EXPECT_EQ(document->media_type, kCsvType);

  // An empty CSV body is an answer; an empty JSON body is not JSON.
  auto empty_csv = csv_answer("");
  document = read_statistics_answer(empty_csv, client, kCsvRead);
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ(document->body.view(), "");
  auto empty_json = json_answer("");
  EXPECT_EQ(read_statistics_answer(empty_json, client, kJsonRead).error(),
            EngineClientError::protocol(200, K::Body, kTrace));

  // A release list may come without a digest; the digest is then absent.
  auto list = edited(json_answer(), "repr-digest", std::nullopt);
  document = read_statistics_answer(list, client, kListRead);
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ(document->repr_digest, std::nullopt);

  // A read may carry a Link; the publication and withdrawal answers have their own status.
  auto linked = edited(json_answer(), "link", "</v1/statistics/gdp/releases>; rel=\"up\"");
  EXPECT_TRUE(read_statistics_answer(linked, client, kJsonRead));
  auto created = json_answer(kJsonBody, 201);
  EXPECT_TRUE(read_statistics_answer(created, client, kPublish));
}

TEST_F(StatisticsAnswerTest, ContractBreaches) {
  // Most failures here come from a 200 answer with a trace; the cases with another status or no
  // traceparent build their own expected error.
  const auto protocol = [](K kind) { return EngineClientError::protocol(200, kind, kTrace); };
  // Changes one character of the encoded value to another letter, so the header keeps its form but
  // no longer matches the body.
  std::string one_bit_off = repr_digest_of(kJsonBody);
  one_bit_off[9] = one_bit_off[9] == 'A' ? 'B' : 'A';
  std::string csv_digest_of_other = repr_digest_of("other");
  struct Case {
    std::string_view name;
    http::HttpResponse response;
    StatisticsCheck check;
    EngineClientError failure;
  };
  // The media type must equal the expected text exactly, with no added, missing or recased charset
  // and a single copy. The digest must be present when required, match the body, use the algorithm
  // sent and appear once. Vary must list authorization then accept, with cache-control no-store;
  // any etag or Location is refused. Publication and withdrawal statuses are fixed, traceparent is
  // required, and JSON bodies must have unique members, exact numbers and no trailing text.
  Case cases[] = {
      {"csv without charset", edited(csv_answer(), "content-type", "text/csv"), kCsvRead,
       protocol(K::MediaType)},
      {"csv charset in capitals", edited(csv_answer(), "content-type", "text/csv; charset=UTF-8"),
       kCsvRead, protocol(K::MediaType)},
      {"csv without the space", edited(csv_answer(), "content-type", "text/csv;charset=utf-8"),
       kCsvRead, protocol(K::MediaType)},
      {"json with a charset",
       edited(json_answer(), "content-type", "application/json; charset=utf-8"), kJsonRead,
       protocol(K::MediaType)},
      {"json asked, csv served", csv_answer(kJsonBody), kJsonRead, protocol(K::MediaType)},
      {"content type twice", doubled(json_answer(), "content-type"), kJsonRead,
       protocol(K::MediaType)},
      {"live read without digest", edited(json_answer(), "repr-digest", std::nullopt), kJsonRead,
       protocol(K::RepresentationDigest)},
      {"list with a digest of other bytes",
       edited(json_answer(), "repr-digest", csv_digest_of_other), kListRead,
       protocol(K::RepresentationDigest)},
      {"one bit off", edited(json_answer(), "repr-digest", one_bit_off), kJsonRead,
       protocol(K::RepresentationDigest)},
      {"digest of another algorithm",
       edited(json_answer(), "repr-digest", "sha-512=:" + sha256_base64(kJsonBody) + ":"),
       kJsonRead, protocol(K::RepresentationDigest)},
      {"digest twice", doubled(json_answer(), "repr-digest"), kJsonRead,
       protocol(K::RepresentationDigest)},
      {"vary reversed", edited(json_answer(), "vary", "accept, authorization"), kJsonRead,
       protocol(K::CachePolicy)},
      {"vary missing", edited(json_answer(), "vary", std::nullopt), kJsonRead,
       protocol(K::CachePolicy)},
      {"cache-control private", edited(json_answer(), "cache-control", "private"), kJsonRead,
       protocol(K::CachePolicy)},
      {"strong etag", edited(json_answer(), "etag", "\"vorn-3f2a9c\""), kJsonRead,
       protocol(K::EntityTag)},
      {"malformed etag", edited(json_answer(), "etag", "W/\"x\""), kJsonRead,
       protocol(K::EntityTag)},
      {"location", edited(json_answer(), "location", "/v1/statistics/gdp"), kJsonRead,
       protocol(K::Location)},
      {"publish with link", edited(json_answer(kJsonBody, 201), "link", "</x>; rel=\"up\""),
       kPublish, EngineClientError::protocol(201, K::ProfileLink, kTrace)},
      {"publish answered 200", json_answer(), kPublish, protocol(K::Status)},
      {"withdrawal answered 201", json_answer(kJsonBody, 201), kWithdraw,
       EngineClientError::protocol(201, K::Status, kTrace)},
      {"no traceparent", edited(json_answer(), "traceparent", std::nullopt), kJsonRead,
       EngineClientError::protocol(200, K::TraceContext)},
      {"duplicate member", json_answer(R"({"a":1,"a":2})"), kJsonRead, protocol(K::Body)},
      {"inexact number", json_answer(R"({"a":1.00000000000000000001})"), kJsonRead,
       protocol(K::Body)},
      {"trailing text", json_answer(R"({"a":1} x)"), kJsonRead, protocol(K::Body)},
  };
  // `ASSERT_FALSE` stops at the first case that is accepted, so the cases after it are not run.
  for (Case& c : cases) {
    auto result = read_statistics_answer(c.response, client, c.check);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.failure) << c.name;
  }
}

// A CSV answer is never parsed as JSON, so bodies that fail the JSON checks still pass as CSV. A
// problem answer goes to the problem path, even under the publication check, and yields the
// registered failure for its code.
TEST_F(StatisticsAnswerTest, JsonBreachesPassAsCsvAndProblemsTakeTheProblemPath) {
  for (std::string_view body :
       {R"({"a":1,"a":2})", R"({"a":1.00000000000000000001})", "not json"}) {
    auto csv = csv_answer(body);
    EXPECT_TRUE(read_statistics_answer(csv, client, kCsvRead)) << body;
  }
  auto problem = problem_response(
      409, registered_problem(EngineProblemCode::StatisticalDatasetVersionConflict));
  EXPECT_EQ(read_statistics_answer(problem, client, kPublish).error(),
            registered_failure(EngineProblemCode::StatisticalDatasetVersionConflict));
}

TEST_F(StatisticsAnswerTest, BodyBeyondTheBoundAndDigestAfterTheBody) {
  // The 8-byte bound is smaller than `kJsonBody`, so a body that is otherwise valid fails as
  // ResponseTooLarge.
  const EngineClient small = make_client("http://127.0.0.1:9/", {.max_response_bytes = 8});
  auto large = json_answer();
  EXPECT_EQ(read_statistics_answer(large, small, kJsonRead).error(),
            EngineClientError::transport(http::TransportFailureKind::ResponseTooLarge));
  // A malformed digest fails before the body is read: the bound is not reached.
  auto malformed = edited(json_answer(), "repr-digest", "sha-256=:abc:");
  EXPECT_EQ(read_statistics_answer(malformed, small, kJsonRead).error(),
            EngineClientError::protocol(200, K::RepresentationDigest, kTrace));
}

}  // namespace
}  // namespace tabulon::vorn
