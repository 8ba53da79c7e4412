/*
 * Checks how trace identifiers are read, both from headers through find_traceparent_header
 * (reached via the read helper) and through parse_trace_id and TraceId::parse. One test accepts
 * the canonical header and a name in mixed case. The other two walk tables of inputs that must be
 * refused, and each case carries the exact error it must produce. If a change alters which error
 * wins, the failure names the case.
 */
#include "platform/trace_context.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tabulon {
namespace {

// A canonical value: version 00, a 32-digit trace identifier, a 16-digit parent identifier and
// flags 01. The refusal cases below each alter one part of it.
constexpr const char* kValid = "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01";

// Takes the headers by value so a braced list can be passed. The vector lives for the whole call,
// so the span handed on stays valid.
std::expected<TraceId, TraceparentError> read(std::vector<http::Header> headers) {
  return find_traceparent_header(headers);
}

TEST(TraceContext, ReadsTheCanonicalHeader) {
  auto id = read({{"content-type", "application/json"}, {"traceparent", kValid}});
  ASSERT_TRUE(id.has_value());
  // Only the trace identifier, the second of the four parts, is kept. The version, parent
  // identifier and flags are read but not returned.
  EXPECT_EQ(id->text(), "0af7651916cd43dd8448eb211c80319c");
  EXPECT_EQ(id->to_string(), "0af7651916cd43dd8448eb211c80319c");

  // Names compare case-insensitively; any flags value is accepted.
  auto mixed = read({{"TraceParent", "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-ff"}});
  ASSERT_TRUE(mixed.has_value());
  // Equal texts give equal identifiers, since the defaulted comparison covers the 32 stored
  // characters.
  EXPECT_EQ(*mixed, *id);
}

// Each case must fail with its own error. Counting comes before judging: two traceparent headers
// give Repeated even when one is malformed. A header that merely starts with the name, such as
// traceparent-x, counts as absent.
TEST(TraceContext, RefusesEverythingButOneCanonicalValue) {
  struct Case {
    const char* what;
    std::vector<http::Header> headers;
    TraceparentError error;
  };
  using E = TraceparentError;
  const std::vector<Case> cases = {
      {"no headers", {}, E::Absent},
      {"other headers only", {{"tracestate", "a=b"}, {"traceparent-x", kValid}}, E::Absent},
      {"two values", {{"traceparent", kValid}, {"traceparent", kValid}}, E::Repeated},
      {"two values, one malformed", {{"traceparent", "x"}, {"Traceparent", kValid}}, E::Repeated},
      {"uppercase trace id",
       {{"traceparent", "00-0AF7651916CD43DD8448EB211C80319C-b7ad6b7169203331-01"}}, E::Malformed},
      {"uppercase flags",
       {{"traceparent", "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-0A"}}, E::Malformed},
      {"version 01", {{"traceparent", "01-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01"}},
       E::Malformed},
      {"version ff", {{"traceparent", "ff-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01"}},
       E::Malformed},
      {"all-zero trace id",
       {{"traceparent", "00-00000000000000000000000000000000-b7ad6b7169203331-01"}}, E::Malformed},
      {"all-zero parent id",
       {{"traceparent", "00-0af7651916cd43dd8448eb211c80319c-0000000000000000-01"}}, E::Malformed},
      {"fifth part",
       {{"traceparent", "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01-extra"}},
       E::Malformed},
      {"three parts", {{"traceparent", "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331"}},
       E::Malformed},
      {"empty value", {{"traceparent", ""}}, E::Malformed},
      {"short trace id",
       {{"traceparent", "00-0af7651916cd43dd8448eb211c80319-b7ad6b7169203331-01"}}, E::Malformed},
      {"long parent id",
       {{"traceparent", "00-0af7651916cd43dd8448eb211c80319c-b7ad6b71692033310-01"}},
       E::Malformed},
      {"one flag digit", {{"traceparent", "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-1"}},
       E::Malformed},
      {"non-hex digit",
       {{"traceparent", "00-0af7651916cd43dd8448eb211c80319g-b7ad6b7169203331-01"}}, E::Malformed},
      {"space inside",
       {{"traceparent", "00-0af7651916cd43dd8448eb211c80319c -b7ad6b7169203331-01"}}, E::Malformed},
      {"tab at the end",
       {{"traceparent", "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01\t"}}, E::Malformed},
      {"byte above 0x7e",
       {{"traceparent", "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-\xc3\xa9"}},
       E::Malformed},
      {"comma-joined values", {{"traceparent", std::string(kValid) + "," + kValid}}, E::Malformed},
  };
  // The ASSERT stops at the first case that wrongly succeeds, because r.error() on a value is not
  // allowed. The case name is streamed so the failing row is named.
  for (const Case& c : cases) {
    auto r = read(c.headers);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

// A non-string member is refused with kTraceIdNotString before its text is looked at. A string of
// the wrong length or case, or of all zeros, gets kTraceIdInvalid, and surrounding spaces are not
// trimmed.
TEST(TraceContext, ParsesTraceIdMembers) {
  struct Case {
    const char* what;
    JsonValue member;
    std::optional<std::string_view> error;
  };
  const std::vector<Case> cases = {
      {"valid", JsonValue::string("4bf92f3577b34da6a3ce929d0e0e4736"), std::nullopt},
      {"31 characters", JsonValue::string("4bf92f3577b34da6a3ce929d0e0e473"), kTraceIdInvalid},
      {"33 characters", JsonValue::string("4bf92f3577b34da6a3ce929d0e0e47361"), kTraceIdInvalid},
      {"uppercase", JsonValue::string("4BF92F3577B34DA6A3CE929D0E0E4736"), kTraceIdInvalid},
      {"all zeros", JsonValue::string(std::string(32, '0')), kTraceIdInvalid},
      {"surrounding space", JsonValue::string(" 4bf92f3577b34da6a3ce929d0e0e473"), kTraceIdInvalid},
      {"number", JsonValue::uint(1), kTraceIdNotString},
      {"null", JsonValue::null(), kTraceIdNotString},
  };
  for (const Case& c : cases) {
    auto r = parse_trace_id(c.member);
    if (!c.error) {
      ASSERT_TRUE(r.has_value()) << c.what;
      // A valid member yields an identifier that spells exactly the member's text.
      EXPECT_EQ(r->text(), c.member.as_string());
    } else {
      ASSERT_FALSE(r.has_value()) << c.what;
      EXPECT_EQ(r.error(), *c.error) << c.what;
    }
  }
  // Empty text is refused too, being shorter than 32 digits.
  EXPECT_FALSE(TraceId::parse("").has_value());
}

}  // namespace
}  // namespace tabulon
