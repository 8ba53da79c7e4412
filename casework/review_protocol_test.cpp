/*
 * Checks the review protocol's validators against inputs just inside and just outside each limit:
 * digest text, bounded text, JSON value count, depth and integer range, canonical JSON, create and
 * cancel request bounds, and result verification. Most tests are tables of cases that compare the
 * error kind a check reports, or its absence, with the expected one. `failure_of` turns a check
 * into an optional error kind so the tables can hold it. The last test confirms that each error
 * kind has a non-empty message.
 */
#include "casework/review_protocol.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "casework/testing/review_answers.h"

namespace tabulon::casework {
namespace {

using namespace testing;
using E = ReviewProtocolError;

// A passing check gives nullopt and a failing one gives its error kind, so a case table can write
// "passes" as std::nullopt and compare it with EXPECT_EQ.
std::optional<E> failure_of(const ReviewCheck& check) {
  if (check) return std::nullopt;
  return check.error();
}

// Concatenates `piece` `times` times, and gives an empty string for zero. The tests use it to
// build text of an exact byte length or depth.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out.append(piece);
  return out;
}

// `depth` arrays, one inside the other: the innermost sits at level `depth`.
JsonValue nested(std::size_t depth) {
  // For example, nested(3) is "[[[]]]": the outer array is at level 1 and the empty innermost
  // array is at level 3.
  return json_of(repeat("[", depth) + repeat("]", depth));
}

TEST(ReviewDigest, OnlyTheLowercaseForm) {
  // Sixteen hex digits four times over give the 64 lowercase digits that a digest body needs.
  const std::string hex = repeat("0123456789abcdef", 4);
  EXPECT_EQ(parse_sha256_digest("sha256:" + hex), "sha256:" + hex);
  for (const std::string& text :
       {"sha256:" + hex.substr(1), "sha256:" + hex + "0", "SHA256:" + hex,
        "sha256:" + hex.substr(0, 63) + "F", std::string("sha256:"), std::string()}) {
    // The cases, in order, are 63 digits, 65 digits, an uppercase prefix, an uppercase final
    // digit, the prefix alone, and empty text. All of them must fail with Digest.
    EXPECT_EQ(parse_sha256_digest(text).error(), E::Digest) << text;
  }
  EXPECT_EQ(describe_review_protocol_error(E::Digest), "digest must be a lowercase sha256 digest");
  EXPECT_EQ(sha256_digest_text(""),
            "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // 71 is the 7 bytes of "sha256:" plus 64 hex digits, whatever the input.
  EXPECT_EQ(sha256_digest_text("anything at all").size(), 71u);
}

TEST(ReviewBoundedText, BlankSizeAndControls) {
  struct Case {
    std::string text;
    bool passes;
  };
  // The cases put the limit at 128 bytes, not characters. The euro sign is 3 bytes in UTF-8, so 42
  // of them plus "ab" make 128 bytes and pass, while 43 make 129 and fail. Text that is empty or
  // only white space fails, and so does tab, newline, C1 U+0085 or DEL. U+3000, U+2028 and U+205F
  // are accepted next to a visible character.
  const Case cases[] = {
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {repeat("\u20ac", 42) + "ab", true},   // 128 bytes
      {repeat("\u20ac", 43), false},         // 43 characters, 129 bytes
      {" a ", true},
      {"   ", false},
      {"", false},
      {"a\tb", false},
      {"a\nb", false},
      {"a\u0085b", false},                   // a C1 control, though white space
      {"a\u007fb", false},
      {"\u00a0\u00a0", false},                // only white space
      {"\u3000\u2028x\u205f", true},
      {"\u00a0a\u00a0", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_bounded_text(c.text, kMaxShortTextBytes).has_value(), c.passes) << c.text;
  }
  // The optional form accepts white-space-only text such as "   " but still rejects empty text,
  // 129 bytes and controls.
  EXPECT_TRUE(check_optional_bounded_text("   "));
  EXPECT_TRUE(check_optional_bounded_text(std::string(128, 'x')));
  EXPECT_FALSE(check_optional_bounded_text(std::string(129, 'x')));
  EXPECT_FALSE(check_optional_bounded_text(""));
  EXPECT_FALSE(check_optional_bounded_text("a\tb"));
}

TEST(ReviewJsonComplexity, ValuesDepthAndIntegers) {
  struct Case {
    std::string_view name;
    JsonValue value;
    std::optional<E> failure;
  };
  // The array counts as a value itself: 4095 zeros plus the enclosing array make 4096, which
  // passes, and one more zero fails. Depth passes at 32 and fails at 33. The integer range is
  // ±(2^53 − 1). The double 1e300 passes, so the range check applies only to integers.
  const Case cases[] = {
      {"4096 values", json_of("[" + repeat("0,", 4094) + "0]"), std::nullopt},
      {"4097 values", json_of("[" + repeat("0,", 4095) + "0]"), E::Complexity},
      {"4097 values in objects",
       json_of("[" + repeat("{\"a\":1},", 2047) + "{\"a\":1},0]"), E::Complexity},
      {"depth 32", nested(32), std::nullopt},
      {"depth 33", nested(33), E::Complexity},
      {"2^53 - 1", json_of("[9007199254740991,-9007199254740991]"), std::nullopt},
      {"2^53", json_of("9007199254740992"), E::IntegerRange},
      {"-2^53", json_of("-9007199254740992"), E::IntegerRange},
      {"2^63", json_of("9223372036854775808"), E::IntegerRange},
      {"a double", json_of("1e300"), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_of(check_json_complexity(c.value)), c.failure) << c.name;
  }
}

// Both elements break a limit, and only the first failure met is reported, so which error comes
// back pins down the order of the walk.
TEST(ReviewJsonComplexity, TheLastElementIsTakenFirst) {
  // A deep array first and a large integer last: the integer is met first.
  JsonArray elements;
  elements.push_back(nested(40));
  elements.push_back(JsonValue::uint(9007199254740992u));
  EXPECT_EQ(failure_of(check_json_complexity(JsonValue::array(std::move(elements)))),
            E::IntegerRange);
  JsonArray reversed;
  reversed.push_back(JsonValue::uint(9007199254740992u));
  reversed.push_back(nested(40));
  EXPECT_EQ(failure_of(check_json_complexity(JsonValue::array(std::move(reversed)))),
            E::Complexity);
}

TEST(ReviewCanonicalJson, MeasuresTheCanonicalText) {
  // The canonical text sorts keys, writes 1.0 as 1 and leaves out white space.
  EXPECT_EQ(canonical_review_json(json_of(R"({"b":1.0,"a":[true,null]})")),
            R"({"a":[true,null],"b":1})");
  // Canonicalising runs the complexity check too, so text that is too deep gives Complexity and no
  // text.
  EXPECT_EQ(canonical_review_json(nested(33)).error(), E::Complexity);
  // The whole request: member order of the canonical text, and the context's members.
  ReviewCreateRequest request = create_request();
  request.initiator = HumanIdentity{"idp", "u-1"};
  // Keys come in byte order at every level, and a submitted context is written as a snapshot
  // object next to the strategy "submitted".
  EXPECT_EQ(review_create_request_value(request),
            R"({"context":{"snapshot":{"title":"A"},"strategy":"submitted"},)"
            R"("initiator":{"issuer":"idp","subject":"u-1"},"kind":"peer-review",)"
            R"("requesterReference":"ref-1","subject":{"digest":")" +
                std::string(kSubjectDigest) + R"(","id":"c-1","source":"records",)"
                R"("type":"case","version":"7"}})");
}

TEST(ReviewCreateRequestBounds, EachStepInOrder) {
  const auto with = [](auto change) {
    ReviewCreateRequest request = create_request();
    change(request);
    return request;
  };
  // A snapshot object of exactly `size` canonical bytes.
  const auto snapshot_of = [](std::size_t size) {
    // The wrapper {"a":"…"} adds 8 bytes (6 before the x's and 2 after), so `size - 8` x's give
    // exactly `size` canonical bytes. `size` must be at least 8.
    return SubmittedContext{json_of(R"({"a":")" + std::string(size - 8, 'x') + "\"}")};
  };
  struct Case {
    std::string_view name;
    ReviewCreateRequest request;
    std::optional<E> failure;
  };
  // The limits these cases show are 128 bytes for kind and subject texts, 256 for the requester
  // reference, 65,536 canonical bytes for the snapshot and 16,384 for the result constraints
  // (16,376 c's plus the 8 wrapper bytes). An integer of 2^53 + 1 in the snapshot fails
  // IntegerRange. Snapshot depth is measured inside the whole request, where the snapshot's root
  // sits at level 3.
  const Case cases[] = {
      {"valid", create_request(), std::nullopt},
      {"kind 129 bytes", with([](auto& r) { r.kind = std::string(129, 'k'); }), E::RequiredText},
      {"kind blank, reference too long",
       with([](auto& r) {
         r.kind = " ";
         r.requester_reference = std::string(257, 'r');
       }),
       E::RequiredText},
      {"reference 256 bytes", with([](auto& r) { r.requester_reference = std::string(256, 'r'); }),
       std::nullopt},
      {"initiator issuer empty", with([](auto& r) { r.initiator = HumanIdentity{"", "u"}; }),
       E::RequiredText},
      {"initiator subject with a tab",
       with([](auto& r) { r.initiator = HumanIdentity{"i", "u\tv"}; }), E::RequiredText},
      {"subject version blank", with([](auto& r) { r.subject.version = "  "; }),
       E::RequiredText},
      {"snapshot an array",
       with([](auto& r) { r.context = SubmittedContext{json_of("[1]")}; }), E::ContextObject},
      {"snapshot null", with([](auto& r) { r.context = SubmittedContext{}; }),
       E::ContextObject},
      {"snapshot 65,536 bytes", with([&](auto& r) { r.context = snapshot_of(65536); }),
       std::nullopt},
      {"snapshot 65,537 bytes", with([&](auto& r) { r.context = snapshot_of(65537); }),
       E::ContextBound},
      {"snapshot with an inexact integer",
       with([](auto& r) { r.context = SubmittedContext{json_of(R"({"n":9007199254740993})")}; }),
       E::IntegerRange},
      {"snapshot 32 deep", with([](auto& r) {
         // The object plus 31 arrays make 32 levels, which lie at levels 3 to 34 of the request,
         // past the limit of 32.
         r.context = SubmittedContext{json_of(R"({"a":)" + repeat("[", 31) + repeat("]", 31) + "}")};
       }),
       E::Complexity},
      {"snapshot 30 deep", with([](auto& r) {
         // The object plus 29 arrays make 30 levels, at levels 3 to 32 of the request, which is
         // exactly the limit.
         r.context = SubmittedContext{json_of(R"({"a":)" + repeat("[", 29) + repeat("]", 29) + "}")};
       }),
       std::nullopt},
      {"source reference", with([](auto& r) { r.context = SourceContext{{"rec/1"}}; }),
       std::nullopt},
      {"source reference blank", with([](auto& r) { r.context = SourceContext{{""}}; }),
       E::RequiredText},
      {"constraints a string",
       with([](auto& r) { r.result_constraints = JsonValue::string("x"); }),
       E::ResultPayloadObject},
      {"constraints 16,384 bytes",
       with([](auto& r) {
         r.result_constraints = json_of(R"({"a":")" + std::string(16376, 'c') + "\"}");
       }),
       std::nullopt},
      {"constraints 16,385 bytes",
       with([](auto& r) {
         r.result_constraints = json_of(R"({"a":")" + std::string(16377, 'c') + "\"}");
       }),
       E::ResultBound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_of(check_create_request_bounds(c.request)), c.failure) << c.name;
  }
}

TEST(ReviewCreateRequestBounds, ASnapshotAtLevelThreeFailsOnlyAsPartOfTheRequest) {
  // 31 levels pass the snapshot's own measure (its root at level 1) but sit at levels 3 to 33
  // of the whole request.
  ReviewCreateRequest request = create_request();
  const JsonValue snapshot =
      json_of(R"({"a":)" + repeat("[", 30) + repeat("]", 30) + "}");
  // These asserts show the snapshot passes on its own, so the Complexity below can come only from
  // where it sits in the request.
  ASSERT_TRUE(check_json_complexity(snapshot));
  ASSERT_TRUE(canonical_review_json(snapshot));
  request.context = SubmittedContext{snapshot};
  EXPECT_EQ(failure_of(check_create_request_bounds(request)), E::Complexity);
}

TEST(ReviewCancelRequestBounds, SubjectThenReason) {
  // The reason may be up to 256 bytes and must not be blank. A 129-byte subject id fails with the
  // same RequiredText kind.
  ReviewCancelRequest request{review_subject(), "no longer needed"};
  EXPECT_TRUE(check_cancel_request_bounds(request));
  request.reason = std::string(256, 'r');
  EXPECT_TRUE(check_cancel_request_bounds(request));
  request.reason = std::string(257, 'r');
  EXPECT_EQ(failure_of(check_cancel_request_bounds(request)), E::RequiredText);
  request.reason = " ";
  EXPECT_EQ(failure_of(check_cancel_request_bounds(request)), E::RequiredText);
  request = ReviewCancelRequest{review_subject(), "r"};
  request.subject.id = std::string(129, 'i');
  EXPECT_EQ(failure_of(check_cancel_request_bounds(request)), E::RequiredText);
}

// An approved result with no outcome or result, whose availability ends just after completion.
// Each case in the verify test changes only what it names.
ReviewResult sample_result() {
  ReviewResult result;
  result.result_id = *parse_uuid("0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d");
  result.request_id = review_request_id();
  result.subject = review_subject();
  result.policy = review_policy();
  result.submission_digest = std::string(kSubmissionDigest);
  result.status = ReviewResultStatus::Approved;
  result.completed_at = Instant{1000, 0};
  // Instant{1000, 1} is later than Instant{1000, 0}, so the availability order holds. The test
  // below also treats Instant{999, 999999999} as earlier than Instant{1000, 0}.
  result.available_until = Instant{1000, 1};
  return result;
}

TEST(VerifyReviewResult, EachRuleInOrder) {
  using S = ReviewResultStatus;
  const auto with = [](auto change) {
    ReviewResult result = sample_result();
    change(result);
    return result;
  };
  struct Case {
    std::string_view name;
    ReviewResult result;
    std::optional<E> failure;
  };
  // Rules the cases pin down: a nil result id fails but a nil request id passes. A nil result id
  // is reported before an availability order that is also broken. The outcome's size and the
  // result's object form and size are checked before the status rules. Approved and Superseded
  // take no outcome, Cancelled takes no result, Rejected needs an outcome, and Answered accepts
  // both an outcome and an object result.
  const Case cases[] = {
      {"approved, bare", sample_result(), std::nullopt},
      {"nil result id, equal instants", with([](auto& r) {
         r.result_id = Uuid{};
         r.available_until = r.completed_at;
       }),
       E::NilCorrelationId},
      {"nil request id", with([](auto& r) { r.request_id = Uuid{}; }), std::nullopt},
      {"policy version blank", with([](auto& r) { r.policy.version = "\t"; }), E::RequiredText},
      {"available until equals completed", with([](auto& r) { r.available_until = r.completed_at; }),
       E::AvailabilityOrder},
      {"available until earlier",
       with([](auto& r) { r.available_until = Instant{999, 999999999}; }), E::AvailabilityOrder},
      {"outcome 129 bytes", with([](auto& r) {
         r.status = S::Rejected;
         r.outcome = std::string(129, 'o');
       }),
       E::RequiredText},
      {"result an array", with([](auto& r) {
         r.status = S::Answered;
         r.outcome = "ok";
         r.result = json_of("[]");
       }),
       E::ResultPayloadObject},
      {"result 16,385 bytes", with([](auto& r) {
         r.status = S::Answered;
         r.outcome = "ok";
         r.result = json_of(R"({"a":")" + std::string(16377, 'c') + "\"}");
       }),
       E::ResultBound},
      {"approved with an outcome", with([](auto& r) { r.outcome = "ok"; }), E::TerminalStatus},
      {"cancelled with a result", with([](auto& r) {
         r.status = S::Cancelled;
         r.result = json_of("{}");
       }),
       E::TerminalStatus},
      {"superseded, bare", with([](auto& r) { r.status = S::Superseded; }), std::nullopt},
      {"rejected without an outcome", with([](auto& r) { r.status = S::Rejected; }),
       E::TerminalStatus},
      {"changes requested with an outcome", with([](auto& r) {
         r.status = S::ChangesRequested;
         r.outcome = "fix";
       }),
       std::nullopt},
      {"answered with an outcome and a result", with([](auto& r) {
         r.status = S::Answered;
         r.outcome = "ok";
         r.result = json_of(R"({"score":1.5})");
       }),
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_of(verify_review_result(c.result)), c.failure) << c.name;
  }
}

TEST(ReviewProtocolError, EveryKindHasItsMessage) {
  EXPECT_EQ(describe_review_protocol_error(E::NilCorrelationId),
            "a correlation identifier cannot be the nil UUID");
  EXPECT_EQ(describe_review_protocol_error(E::RequiredText),
            "a required text value is empty, unbounded, or contains controls");
  // Walks each integer value from 0 up to that of NilCorrelationId and takes that value as the
  // upper end of the kinds.
  for (int kind = 0; kind <= static_cast<int>(E::NilCorrelationId); ++kind) {
    EXPECT_FALSE(describe_review_protocol_error(static_cast<E>(kind)).empty());
  }
}

}  // namespace
}  // namespace tabulon::casework
