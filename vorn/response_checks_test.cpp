/*
 * Unit tests for the header readers and the check sequence declared in response_checks.h. Each
 * test builds a small header list with `one` or `twice`, passes it to one reader, and compares the
 * returned value or EngineClientError with a hand-built expectation. The cases pin byte-exact
 * limits: 7 against 8 and 256 against 257 byte tags, and 64 against 65 byte versions. They also
 * pin the repetition rule: a header sent twice is refused, or dropped silently by the readers that
 * never fail. The last test shows that a sequence stops at its first failing step.
 */
#include "vorn/response_checks.h"

#include <gtest/gtest.h>

#include <string>

#include "vorn/testing/test_answers.h"

namespace tabulon::vorn {
namespace {

using K = ProtocolFailureKind;
// The trace id passed to every reader, so the expected errors carry it; tests that pass
// std::nullopt instead expect an error built without a trace id.
const TraceIdText kTrace = std::string(testing::kTraceId);

// A list with a single header; `twice` repeats the same name and value so the readers' repetition
// rule can be exercised.
http::HeaderList one(std::string_view name, std::string_view value) {
  return {{std::string(name), std::string(value)}};
}
http::HeaderList twice(std::string_view name, std::string_view value) {
  return {{std::string(name), std::string(value)}, {std::string(name), std::string(value)}};
}

// find_header matches names regardless of case and counts every match; with two matches `first` is
// the earlier one and single() yields null. The visibility check accepts tab and space but refuses
// DEL, non-ASCII bytes and CR.
TEST(HeaderAccessTest, NamesCompareCaseInsensitively) {
  const http::HeaderList headers{{"ETag", "\"vorn-a\""}, {"x", "1"}, {"etag", "\"vorn-b\""}};
  const auto found = find_header(headers, "etag");
  EXPECT_EQ(found.count, 2u);
  EXPECT_EQ(*found.first, "\"vorn-a\"");
  EXPECT_EQ(found.single(), nullptr);
  EXPECT_EQ(find_header(headers, "absent").count, 0u);
  EXPECT_TRUE(is_visible_header_text("a\tb ~"));
  EXPECT_FALSE(is_visible_header_text("a\x7F"));
  EXPECT_FALSE(is_visible_header_text("caf\xC3\xA9"));
  EXPECT_FALSE(is_visible_header_text("a\rb"));
}

// The lengths come from the quote, the five prefix bytes "vorn-", the x's and the closing quote: 1
// + 5 + 249 + 1 = 256 bytes is the largest accepted tag, and 250 x's give 257. The prefix is
// case-sensitive, and weak tags, spaces, inner quotes, a missing closing quote and non-ASCII bytes
// are refused.
TEST(StrongEngineTagTest, Grammar) {
  const struct {
    std::string tag;
    bool strong;
  } cases[] = {
      {"\"vorn-a\"", true},                               // 8 bytes
      {"\"vorn-\"", false},                               // 7 bytes
      {"W/\"vorn-a\"", false},                            // weak
      {"\"vorn-" + std::string(249, 'x') + "\"", true},   // 256 bytes
      {"\"vorn-" + std::string(250, 'x') + "\"", false},  // 257 bytes
      {"\"vorn-a b\"", false},
      {"\"vorn-a\"b\"", false},
      {"\"vorn-!#~\"", true},
      {"\"Vorn-a\"", false},
      {"\"other-a\"", false},
      {"\"vorn-a", false},
      {"\"vorn-\xC3\xA9\"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_strong_engine_tag(c.tag), c.strong) << c.tag;
    // parse_strong_etag returns the input text unchanged exactly when is_strong_engine_tag accepts
    // it, and nothing otherwise.
    EXPECT_EQ(parse_strong_etag(c.tag), c.strong ? std::optional(c.tag) : std::nullopt);
  }
}

// An absent etag is not an error; repeated, weak and empty values all give the same EntityTag
// error carrying the given status and trace id.
TEST(HeaderReadersTest, EntityTag) {
  EXPECT_EQ(read_entity_tag_header(200, {}, kTrace).value(), std::nullopt);
  EXPECT_EQ(read_entity_tag_header(200, one("etag", "\"vorn-1\""), kTrace).value(),
            std::optional<std::string>("\"vorn-1\""));
  for (const auto& headers : {twice("etag", "\"vorn-1\""), one("etag", "W/\"vorn-1\""),
                              one("etag", "")}) {
    EXPECT_EQ(read_entity_tag_header(201, headers, kTrace).error(),
              EngineClientError::protocol(201, K::EntityTag, kTrace));
  }
}

// An empty link value is kept as an empty string, which differs from the nothing returned for an
// absent header; repeated or non-ASCII values give ProfileLink.
TEST(HeaderReadersTest, Link) {
  EXPECT_EQ(read_link_header(200, {}, kTrace).value(), std::nullopt);
  EXPECT_EQ(read_link_header(200, one("link", ""), kTrace).value(), std::optional<std::string>(""));
  EXPECT_EQ(read_link_header(200, one("link", "<https://x/p>; rel=\"profile\""), kTrace).value(),
            std::optional<std::string>("<https://x/p>; rel=\"profile\""));
  for (const auto& headers : {twice("link", "<a>"), one("link", "<\xC3\xA9>")}) {
    EXPECT_EQ(read_link_header(200, headers, kTrace).error(),
              EngineClientError::protocol(200, K::ProfileLink, kTrace));
  }
}

// Only a relative operation path is accepted: a repeat, an absolute URL, a trailing slash, an
// uppercase segment and an empty value all give Location.
TEST(HeaderReadersTest, Location) {
  EXPECT_EQ(read_location_header(201, {}, kTrace).value(), std::nullopt);
  EXPECT_EQ(read_location_header(201, one("location", "/v1/records/case/0a1b"), kTrace).value(),
            std::optional<std::string>("/v1/records/case/0a1b"));
  for (const auto& headers :
       {twice("location", "/v1/a"), one("location", "https://engine.example/v1/a"),
        one("location", "/v1/a/"), one("location", "/v1/A"), one("location", "")}) {
    EXPECT_EQ(read_location_header(201, headers, kTrace).error(),
              EngineClientError::protocol(201, K::Location, kTrace));
  }
}

// The engine version reader never errors: it keeps a 64-byte value, finds the header under any
// name case, and turns a 65-byte value, a space, an underscore, an empty value, a repeat or an
// absent header into nothing.
TEST(HeaderReadersTest, EngineVersionIsKeptOrSilentlyDropped) {
  const struct {
    http::HeaderList headers;
    std::optional<std::string> version;
  } cases[] = {
      {one("tabulon-engine-version", "2.14.0+build-7"), "2.14.0+build-7"},
      {one("Tabulon-Engine-Version", std::string(64, '1')), std::string(64, '1')},
      {one("tabulon-engine-version", std::string(65, '1')), std::nullopt},
      {one("tabulon-engine-version", "2.14 beta"), std::nullopt},
      {one("tabulon-engine-version", ""), std::nullopt},
      {one("tabulon-engine-version", "2_1"), std::nullopt},
      {twice("tabulon-engine-version", "2.1"), std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_engine_version_header(c.headers), c.version);
}

// content-type keeps an empty value but drops a repeat or a control byte. require_header_value
// compares bytes exactly, so an absent header, a repeat, a list value and a different case are all
// refused; with no trace id the error has none.
TEST(HeaderReadersTest, ContentTypeAndRequiredValues) {
  EXPECT_EQ(read_content_type_header(one("content-type", "text/csv")),
            std::optional<std::string>("text/csv"));
  EXPECT_EQ(read_content_type_header(one("content-type", "")), std::optional<std::string>(""));
  EXPECT_EQ(read_content_type_header(twice("content-type", "text/csv")), std::nullopt);
  EXPECT_EQ(read_content_type_header(one("content-type", "t\x01")), std::nullopt);

  const auto ok = require_header_value(200, one("cache-control", "no-store"), "cache-control",
                                       "no-store", K::CachePolicy, kTrace);
  EXPECT_TRUE(ok.has_value());
  for (const auto& headers : {http::HeaderList{}, twice("cache-control", "no-store"),
                              one("cache-control", "no-store, private"),
                              one("cache-control", "No-Store")}) {
    EXPECT_EQ(require_header_value(409, headers, "cache-control", "no-store", K::CachePolicy,
                                   std::nullopt)
                  .error(),
              EngineClientError::protocol(409, K::CachePolicy));
  }
}

TEST(HeaderReadersTest, ReprDigest) {
  // SHA-256 of the empty text.
  const std::string good = "sha-256=:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=:";
  // `text` keeps the header verbatim, and `sha256` holds the 32 decoded bytes, checked here at the
  // first and last positions.
  const auto digest = read_repr_digest_header(200, one("repr-digest", good), kTrace, true);
  ASSERT_TRUE(digest.has_value() && digest->has_value());
  EXPECT_EQ((*digest)->text, good);
  EXPECT_EQ((*digest)->sha256[0], 0xE3);
  EXPECT_EQ((*digest)->sha256[31], 0x55);

  // With `required` false an absent header gives nothing; with `required` true the same absence
  // gives RepresentationDigest.
  EXPECT_EQ(read_repr_digest_header(200, {}, kTrace, false).value(), std::nullopt);
  const auto refused = EngineClientError::protocol(200, K::RepresentationDigest, kTrace);
  EXPECT_EQ(read_repr_digest_header(200, {}, kTrace, true).error(), refused);
  // 43 base64 characters plus one "=" decode to exactly 32 bytes. Each line breaks one part of
  // that form, and canonical base64 also needs the unused low bits of the last character to be
  // zero.
  const std::string bad[] = {
      "sha-256=:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU:",     // no final "="
      "sha-512=:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=:",    // another algorithm
      "sha-256=:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuA==:",    // 31 bytes
      "sha-256=:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFUA:",    // 33 bytes, no padding
      "sha-256=:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFV=:",    // trailing bits set
      "sha-256=:47DEQpj8HBSa-_TImW+5JCeuQeRkm5NMpJWZG3hSuFU=:",    // base64url alphabet
      "sha-256=47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=",      // no colons
      "sha-256=:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=:, sha-256=:x:",
  };
  // Malformed values are refused even when the header is optional; `required` only governs
  // absence.
  for (const auto& value : bad) {
    EXPECT_EQ(read_repr_digest_header(200, one("repr-digest", value), kTrace, false).error(),
              refused)
        << value;
  }
  // A repeated header is refused even when both copies are the good value.
  EXPECT_EQ(read_repr_digest_header(200, twice("repr-digest", good), kTrace, false).error(),
            refused);
}

// A check sequence stops at its first failure: a response with neither traceparent nor
// content-type fails on the trace context, without a trace id.
TEST(CheckSequenceTest, FirstFailureWins) {
  // The only header is a malformed etag. Trace context runs before the entity-tag step in
  // kSuccessReadChecks, so the error is TraceContext, and no trace id is recorded because that
  // step failed.
  ResponseCheckState state;
  state.status = 200;
  http::HeaderList headers = one("etag", "bad");
  state.headers = headers;
  state.media_type = "application/json";
  EXPECT_EQ(run_response_checks(kSuccessReadChecks, state).error(),
            EngineClientError::protocol(200, K::TraceContext));
  EXPECT_FALSE(state.trace_id.has_value());
}

}  // namespace
}  // namespace tabulon::vorn
