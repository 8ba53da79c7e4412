/*
 * Tests the request assembly declared in casework/request.h by building requests against one
 * client and checking the headers, URLs and refusals they produce. Most tests start from a fresh
 * GET request, apply one header or check function, and compare header names in order, header
 * values, or the InvalidRequest message of a refusal. Table-driven loops pair inputs just inside
 * and just outside each limit: 128 and 129 bytes, 0 and -1, and the largest 64-bit value. Route
 * tests cover URL joining and percent-encoding, and which offered action routes are accepted. The
 * later tests cover offered action revisions and the consistency rules of a decision receipt.
 */
#include "casework/request.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "casework/testing/test_answers.h"

namespace tabulon::casework {
namespace {

using namespace testing;

// Returns the value of the first header whose name matches exactly, or nullopt; the names are
// compared case-sensitively, so callers pass them in lowercase.
std::optional<std::string_view> header_of(const PreparedRequest& r, std::string_view name) {
  for (const auto& h : r.request.headers) {
    if (h.name == name) return h.value.view();
  }
  return std::nullopt;
}

// Collects every header name in insertion order, so a test can check both which headers were added
// and their order.
std::vector<std::string> header_names(const PreparedRequest& r) {
  std::vector<std::string> names;
  for (const auto& h : r.request.headers) names.push_back(h.name);
  return names;
}

// Turns a result into one comparable string: "accepted" on success, otherwise the message of the
// error read as InvalidRequest.
std::string_view refusal(const std::expected<void, CaseworkError>& result) {
  if (result) return "accepted";
  return result.error().as_invalid_request()->message;
}

// Its base URL has a path ending in "/", so the route segments are appended after "api/", as
// RouteUrls shows.
class RequestTest : public ::testing::Test {
 protected:
  CaseworkClient client_ = make_client("https://cases.example/api/");
  PreparedRequest fresh() {
    // Gives each case a request with no headers, so that adding nothing can be checked by an empty
    // header list.
    return prepare_request(client_, "GET", *static_route_url(client_, "/v1/work-items"));
  }
};

TEST_F(RequestTest, CallerHeadersInOrder) {
  PreparedRequest r = fresh();
  // The first argument of call_context is the source profile; the token and profile defaults are
  // the values checked just below.
  ASSERT_TRUE(casework_request_headers(r, call_context("src.A:1")));
  EXPECT_EQ(header_names(r), (std::vector<std::string>{"authorization", "tabulon-casework-profile",
                                                       "accept", "tabulon-source-profile"}));
  EXPECT_EQ(header_of(r, "authorization"), "Bearer tok-123");
  EXPECT_EQ(header_of(r, "tabulon-casework-profile"), "caseworker");
  EXPECT_EQ(header_of(r, "accept"), "application/json");
  EXPECT_EQ(header_of(r, "tabulon-source-profile"), "src.A:1");

  PreparedRequest without_source = fresh();
  ASSERT_TRUE(casework_request_headers(without_source, call_context()));
  // With no source profile in the context, no tabulon-source-profile header is added.
  EXPECT_EQ(header_of(without_source, "tabulon-source-profile"), std::nullopt);

  PreparedRequest bearer = fresh();
  bearer_only_headers(bearer, call_context().token);
  EXPECT_EQ(header_names(bearer), (std::vector<std::string>{"authorization", "accept"}));
}

TEST_F(RequestTest, ProfileRules) {
  struct Case {
    std::string profile;
    bool accepted;
  };
  // Each length limit is tested at 128 bytes and at 129. The space case and the non-ASCII case
  // fail the character rule even though their length is allowed.
  for (const Case& c : {Case{std::string(128, 'a'), true}, Case{"aZ09-.:_", true},
                        Case{std::string(129, 'a'), false}, Case{"", false},
                        Case{"case worker", false}, Case{"caseworker\xC3\xA9", false}}) {
    PreparedRequest r = fresh();
    const auto result = casework_request_headers(r, call_context(std::nullopt, c.profile));
    EXPECT_EQ(result.has_value(), c.accepted) << c.profile;
    if (!c.accepted) {
      EXPECT_EQ(refusal(result), kProfileInvalid);
      // The profile is checked before anything is added, so a refused profile leaves the request
      // without headers, not even Authorization.
      EXPECT_TRUE(r.request.headers.empty());  // nothing was added
    }
    PreparedRequest s = fresh();
    // The same texts used as the source profile follow the same rules, but a refusal carries
    // kSourceProfileInvalid instead.
    const auto source = casework_request_headers(s, call_context(c.profile));
    EXPECT_EQ(source.has_value(), c.accepted) << c.profile;
    if (!c.accepted) {
      EXPECT_EQ(refusal(source), kSourceProfileInvalid);
    }
  }
}

TEST_F(RequestTest, SourceProfileRule) {
  using R = SourceProfileRule;
  // Only two cases refuse: Required without a source profile and Refused with one. NotTaken
  // accepts an empty context.
  EXPECT_EQ(refusal(check_source_profile_rule(R::Required, call_context())), kSourceProfileRequired);
  EXPECT_EQ(refusal(check_source_profile_rule(R::Required, call_context("s"))), "accepted");
  EXPECT_EQ(refusal(check_source_profile_rule(R::Optional, call_context())), "accepted");
  EXPECT_EQ(refusal(check_source_profile_rule(R::Optional, call_context("s"))), "accepted");
  EXPECT_EQ(refusal(check_source_profile_rule(R::Refused, call_context("s"))), kSourceProfileRefused);
  EXPECT_EQ(refusal(check_source_profile_rule(R::Refused, call_context())), "accepted");
  EXPECT_EQ(refusal(check_source_profile_rule(R::NotTaken, call_context())), "accepted");
}

TEST_F(RequestTest, RevisionsAndKeys) {
  struct Case {
    std::int64_t revision;
    std::string_view if_match;
  };
  // Each revision is paired with its expected If-Match text, which is the decimal digits between
  // double quotes. The largest int64 checks that the formatting does not overflow.
  for (const Case& c : {Case{0, "\"0\""}, Case{7, "\"7\""},
                        Case{std::numeric_limits<std::int64_t>::max(),
                             "\"9223372036854775807\""}}) {
    ASSERT_TRUE(check_expected_revision(c.revision));
    PreparedRequest r = fresh();
    ASSERT_TRUE(revision_mutation_headers(r, c.revision, "key-1"));
    // If-Match comes before idempotency-key, and the key is sent unchanged.
    EXPECT_EQ(header_names(r), (std::vector<std::string>{"if-match", "idempotency-key"}));
    EXPECT_EQ(header_of(r, "if-match"), c.if_match);
    EXPECT_EQ(header_of(r, "idempotency-key"), "key-1");
  }
  EXPECT_EQ(refusal(check_expected_revision(-1)), kRevisionInvalid);

  EXPECT_EQ(refusal(check_idempotency_key(std::string(128, '~'))), "accepted");
  // The cases are: one byte too many, empty, a space, DEL, and bytes above 0x7E. All of them fall
  // outside 1 to 128 bytes of 0x21 to 0x7E.
  for (std::string key : {std::string(129, 'k'), std::string(), std::string("a b"),
                          std::string("a\x7F"), std::string("\xC3\xA9")}) {
    EXPECT_EQ(refusal(check_idempotency_key(key)), kIdempotencyKeyInvalid) << key;
  }
  PreparedRequest r = fresh();
  // A line feed in If-Match makes the value unsendable and is reported as an item revision fault.
  // In the next call the If-Match is fine and only the key's carriage return is refused.
  EXPECT_EQ(refusal(mutation_precondition_headers(r, "\"1\"\n", "k")), kItemRevisionInvalid);
  EXPECT_EQ(refusal(mutation_precondition_headers(r, "\"1\"", "k\r")), kIdempotencyKeyInvalid);
  // Both calls used the same request and neither added a header, so both values are checked before
  // either header is written.
  EXPECT_TRUE(r.request.headers.empty());
}

TEST_F(RequestTest, RouteUrls) {
  EXPECT_EQ(*static_route_url(client_, "/v1/work-items"),
            "https://cases.example/api/v1/work-items");
  EXPECT_EQ(*static_route_url(client_, "/v1/work-items/next"),
            "https://cases.example/api/v1/work-items/next");
  // Any number of leading slashes is removed before splitting, whereas an empty segment inside the
  // route is refused.
  EXPECT_EQ(*static_route_url(client_, "//v1/holdings"),
            "https://cases.example/api/v1/holdings");
  EXPECT_EQ(failure(static_route_url(client_, "/v1//x")),
            CaseworkError::invalid_request(kRouteIdentifierInvalid));
  const std::array<std::string_view, 3> dotted{"v1", "work-items", ".."};
  EXPECT_EQ(failure(route_url(client_, dotted)),
            CaseworkError::invalid_request(kRouteIdentifierInvalid));
  const std::array<std::string_view, 3> encoded{"v1", "work-items", "a/b?c"};
  // Inside a segment, "/" and "?" are percent-encoded and stay part of that one segment.
  EXPECT_EQ(*route_url(client_, encoded), "https://cases.example/api/v1/work-items/a%2Fb%3Fc");
  // The joiner would drop these characters and address another resource.
  for (const std::string_view team : {"a\tb", "a\nb", "a\rb", "\t", "ab\r"}) {
    const std::array<std::string_view, 4> segments{"v1", "directory", "teams", team};
    EXPECT_EQ(failure(route_url(client_, segments)),
              CaseworkError::invalid_request(kRouteIdentifierInvalid));
  }

  const Uuid grant = *parse_uuid("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
  // Uppercase input to parse_uuid comes out in lowercase, hyphenated form in the URL.
  EXPECT_EQ(*task_assertion_url(client_, grant),
            "https://cases.example/api/v1/task-grants/6ba7b810-9dad-11d1-80b4-00c04fd430c8/"
            "assertion");
}

TEST(ActionRoute, AcceptedAndRefused) {
  const std::string id(kAttemptId);
  const std::string href = "/v1/work-items/" + id + "/claim";
  const auto accepted = validate_action_route(href, "claim");
  ASSERT_TRUE(accepted);
  // Element 2 of the returned array is the UUID segment, after "v1" and "work-items".
  EXPECT_EQ((*accepted)[2], id);

  const auto upper = validate_action_route("//v1/work-items/6BA7B8109DAD11D180B400C04FD430C8/claim",
                                           "claim");
  ASSERT_TRUE(upper);
  // The UUID segment is passed on unchanged, in uppercase and without hyphens, instead of being
  // rewritten into a canonical form.
  EXPECT_EQ((*upper)[2], "6BA7B8109DAD11D180B400C04FD430C8");  // passed on as written

  // The refused cases are: a trailing slash, a query or fragment, another action, a changed case
  // of "v1", a missing leading slash, a host or scheme, encoded dots or an encoded slash, a
  // backslash, an unbalanced brace, extra characters, a bare "..", and the empty text.
  for (const std::string& href : std::vector<std::string>{
           "/v1/work-items/" + id + "/claim/",
           "/v1/work-items/" + id + "/claim?x=1",
           "/v1/work-items/" + id + "/claim#f",
           "/v1/work-items/" + id + "/release",
           "/V1/work-items/" + id + "/claim",
           "v1/work-items/" + id + "/claim",
           std::string("//other.host/v1/work-items/") + id + "/claim",
           "https://cases.example/v1/work-items/" + id + "/claim",
           "/v1/work-items/%2e%2e/claim",
           "/v1/work-items/" + id + "\\..\\claim",
           "/v1/work-items/" + id + "%2Fclaim",
           "/v1/work-items/{" + id + "/claim",
           "/v1/work-items/x" + id + "/claim",
           "/v1/work-items/../claim",
           "",
       }) {
    EXPECT_EQ(failure(validate_action_route(href, "claim")),
              CaseworkError::invalid_request(kActionRouteInvalid))
        << href;
  }
  // A braced UUID reads as a UUID, but its braces would be sent percent-encoded: refused.
  EXPECT_FALSE(validate_action_route("/v1/work-items/{" + id + "}/claim", "claim"));
  // The urn:uuid: prefix is accepted as a readable UUID form that has no braces.
  EXPECT_TRUE(validate_action_route("/v1/work-items/urn:uuid:" + id + "/claim", "claim"));
}

TEST(ActionRevision, AcceptedAndRefused) {
  // A leading "+" is allowed, and "-0" counts as non-negative. The largest int64 is the upper
  // bound.
  for (std::string_view text : {"\"12\"", "\"+12\"", "\"-0\"", "\"0\"", "\"9223372036854775807\""}) {
    EXPECT_TRUE(validate_action_revision(text)) << text;
  }
  // Refusals include a missing quote, an empty value, a negative number, a decimal point, a space,
  // a sign with no digits, values beyond int64 (20 digits, and one past the maximum), an unclosed
  // quote, and a weak tag prefix.
  for (std::string_view text : {"12", "\"\"", "\"-1\"", "\"1.0\"", "\" 1\"", "\"+\"",
                                "\"12345678901234567890\"", "\"9223372036854775808\"", "\"1",
                                "W/\"1\""}) {
    EXPECT_EQ(refusal(validate_action_revision(text)), kActionRevisionInvalid) << text;
  }
}

TEST(IdentifierRecord, Consistency) {
  // With "approve" the outcome must be absent. The version grammar allows ".", "_" and uppercase
  // letters.
  const IdentifierRecordView approve{"policy-1", "v1.0_A", "approve", std::nullopt, std::nullopt};
  EXPECT_TRUE(validate_identifier_record(approve));
  const std::string outcome(128, 'o');
  const std::string label(120, 'l');
  // The outcome is at its 128-byte limit and the label at its 120-byte limit, so this case is
  // accepted.
  const IdentifierRecordView answer{"p", "1", "answer", outcome, label};
  EXPECT_TRUE(validate_identifier_record(answer));

  // Builds a valid "reject" record with an outcome, applies one edit, and validates it, so each
  // false case differs from the valid one by a single field.
  auto with = [](auto edit) {
    IdentifierRecordView r{"policy-1", "v1", "reject", std::string_view("denied"), std::nullopt};
    edit(r);
    return validate_identifier_record(r);
  };
  EXPECT_TRUE(with([](auto&) {}));
  // An outcome beside "approve" is refused, and so is a missing outcome beside "reject".
  EXPECT_FALSE(with([](auto& r) { r.decision = "approve"; }));
  EXPECT_FALSE(with([](auto& r) { r.outcome.reset(); }));
  EXPECT_FALSE(with([](auto& r) {
    r.outcome.reset();
    // A label without an outcome is refused.
    r.outcome_label = "label";
  }));
  // The policy identifier grammar refuses "_" and uppercase letters, although the version grammar
  // allows both.
  EXPECT_FALSE(with([](auto& r) { r.policy_id = "policy_1"; }));
  EXPECT_FALSE(with([](auto& r) { r.policy_id = "Policy"; }));
  EXPECT_FALSE(with([](auto& r) { r.policy_version = "v 1"; }));
  // A blank outcome and a control character are refused by the visible-text rule.
  EXPECT_FALSE(with([](auto& r) { r.outcome = "   "; }));
  EXPECT_FALSE(with([](auto& r) { r.outcome = "a\tb"; }));
  EXPECT_FALSE(with([](auto& r) { r.outcome = "a\xC2\x85"; }));
  const std::string long_outcome(129, 'o');
  // One byte over the limit is refused, for the outcome at 129 and for the label at 121.
  EXPECT_FALSE(with([&](auto& r) { r.outcome = long_outcome; }));
  const std::string long_label(121, 'l');
  EXPECT_FALSE(with([&](auto& r) { r.outcome_label = long_label; }));
}

}  // namespace
}  // namespace tabulon::casework
