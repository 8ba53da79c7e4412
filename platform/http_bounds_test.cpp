/*
 * Checks the pure HTTP client helpers against fixed cases: failure sentences, choice of a body
 * bound from the final status, the per-status bound list, the byte classes of header text, the
 * header count and byte limits, and BoundedBody. The BoundedBody tests pin how its buffer grows
 * and show that reading into a sink must end exactly like reading into the body's own buffer. Each
 * test builds its own values, so no state is shared and the tests may run in any order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/body_sink_test_support.h"
#include "platform/http_client.h"

namespace tabulon::http {
namespace {

TEST(TransportFailureText, EachKindHasItsSentence) {
  EXPECT_EQ(transport_failure_text(TransportFailureKind::Connect), "connection setup failed");
  EXPECT_EQ(transport_failure_text(TransportFailureKind::Timeout),
            "the configured timeout elapsed");
  EXPECT_EQ(transport_failure_text(TransportFailureKind::Exchange), "the exchange failed");
  EXPECT_EQ(transport_failure_text(TransportFailureKind::ResponseTooLarge),
            "the response body exceeded the configured maximum");
}

TEST(ResponseBodyBound, ChosenByTheFinalStatus) {
  HttpRequest plain;
  plain.max_body_bytes = 100;
  HttpRequest with_error = plain;
  with_error.max_error_body_bytes = 10;
  HttpRequest listed = with_error;
  ASSERT_TRUE(listed.status_body_bounds.add(200, 1000));
  ASSERT_TRUE(listed.status_body_bounds.add(404, 1));
  HttpRequest listed_no_error = plain;
  ASSERT_TRUE(listed_no_error.status_body_bounds.add(201, 7));
  struct Case {
    const HttpRequest* request;
    std::uint16_t status;
    std::uint64_t bound;
  };
  // A listed status wins; otherwise a non-empty list sends every other status, 2xx included, to
  // the error bound. So listed with 201 gives 10, while listed_no_error with 200 falls back to
  // max_body_bytes, 100, because it has no error bound.
  for (const Case& c : {Case{&plain, 200, 100}, Case{&plain, 404, 100},
                        Case{&with_error, 204, 100}, Case{&with_error, 299, 100},
                        Case{&with_error, 300, 10}, Case{&with_error, 503, 10},
                        Case{&listed, 200, 1000}, Case{&listed, 404, 1},
                        Case{&listed, 201, 10}, Case{&listed, 500, 10},
                        Case{&listed_no_error, 201, 7}, Case{&listed_no_error, 200, 100},
                        Case{&listed_no_error, 404, 100}}) {
    EXPECT_EQ(response_body_bound(*c.request, c.status), c.bound) << c.status;
  }
}

TEST(StatusBodyBounds, ALaterBoundReplacesAndTheListIsBounded) {
  StatusBodyBounds bounds;
  EXPECT_TRUE(bounds.empty());
  EXPECT_TRUE(bounds.add(200, 5));
  EXPECT_TRUE(bounds.add(200, 6));
  EXPECT_EQ(bounds.find(200), 6u);
  EXPECT_EQ(bounds.find(201), std::nullopt);
  // Together with 200 this fills the list to kCapacity entries; the next add of 299 as a new
  // status is refused, while replacing the bound of 200, already present, still succeeds.
  for (std::uint16_t s = 201; s < 201 + StatusBodyBounds::kCapacity - 1; ++s) {
    EXPECT_TRUE(bounds.add(s, 1));
  }
  EXPECT_FALSE(bounds.add(299, 1));
  EXPECT_TRUE(bounds.add(200, 7));
  EXPECT_EQ(bounds.find(200), 7u);
}

HeaderList headers_of_count(std::size_t n) {
  HeaderList headers;
  for (std::size_t i = 0; i < n; ++i) headers.push_back({"x-h", "v"});
  return headers;
}

// The wire's byte checks fold one table over the text; each byte, alone and after a good one,
// must be judged by the rule itself.
TEST(HeaderText, EachByteIsJudgedByItsRule) {
  for (int b = 0; b < 256; ++b) {
    const auto c = static_cast<unsigned char>(b);
    // Visible text excludes DEL and every byte from 0x80 up; a sendable value also accepts bytes
    // from 0x80 up. Both accept tab and refuse the other control bytes.
    const bool visible = c == 0x09 || (c >= 0x20 && c <= 0x7E);
    const bool sendable = c == 0x09 || (c >= 0x20 && c != 0x7F);
    const std::string alone(1, static_cast<char>(c));
    // The "ok" prefix makes a wrong byte count even when it is not the first byte of the text.
    const std::string after = "ok" + alone;
    EXPECT_EQ(is_visible_header_text(alone), visible) << b;
    EXPECT_EQ(is_visible_header_text(after), visible) << b;
    EXPECT_EQ(is_sendable_header_value(alone), sendable) << b;
    EXPECT_EQ(is_sendable_header_value(after), sendable) << b;
    // The request target's class, from the same table.
    const bool in_target = c != '\r' && c != '\n' && c != '\0' && c != ' ';
    EXPECT_EQ(detail::wire_bytes_are(after, detail::kRequestTargetByte), in_target) << b;
  }
  EXPECT_TRUE(is_visible_header_text(""));
  EXPECT_TRUE(is_sendable_header_value(""));
}

TEST(ResponseHeaderBounds, CountsEveryValueAndEveryByte) {
  struct Case {
    const char* what;
    HeaderList headers;
    HeaderBoundsCheck expected;
  };
  const std::vector<Case> cases = {
      {"no headers", {}, HeaderBoundsCheck::WithinBounds},
      {"64 values", headers_of_count(64), HeaderBoundsCheck::WithinBounds},
      {"65 values", headers_of_count(65), HeaderBoundsCheck::TooManyValues},
      {"9-byte name and 65,527-byte value", {{"x-padding", std::string(65527, 'a')}},
       HeaderBoundsCheck::WithinBounds},
      {"one byte more", {{"x-padding", std::string(65528, 'a')}},
       HeaderBoundsCheck::TooLarge},
      {"total across values",
       {{"a", std::string(40000, 'a')}, {"a", std::string(25534, 'a')}},
       HeaderBoundsCheck::WithinBounds},
      {"total across values, one over",
       {{"a", std::string(40000, 'a')}, {"a", std::string(25535, 'a')}},
       HeaderBoundsCheck::TooLarge},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_response_header_bounds(c.headers), c.expected) << c.what;
  }
}

TEST(ResponseHeaderBounds, TooManyValuesIsReportedWhenReachedFirst) {
  // The count is checked before the size, and the 65th header already fails the count, so the
  // 70,000-byte header that follows is never measured.
  HeaderList headers = headers_of_count(65);
  headers.push_back({"x-big", std::string(70000, 'a')});
  EXPECT_EQ(check_response_header_bounds(headers), HeaderBoundsCheck::TooManyValues);
}

// The span only views the string, so the string must outlive the call that uses the span.
std::span<const char> frame(const std::string& s) { return {s.data(), s.size()}; }

TEST(BoundedBody, ReadsUpToTheBoundAndRefusesMore) {
  const std::string ten(10, 'x');
  {
    BoundedBody body(10);
    EXPECT_FALSE(body.declare_length(10));
    EXPECT_FALSE(body.append(frame(ten)));
    EXPECT_EQ(body.take().view(), ten);
  }
  {
    BoundedBody body(10);
    EXPECT_FALSE(body.append(frame("abcdef")));
    EXPECT_EQ(body.append(frame("ghijk")), BodyReadError::ReadTooLarge);
  }
  {
    BoundedBody body(10);
    EXPECT_EQ(body.declare_length(11), BodyReadError::DeclaredTooLarge);
  }
  {
    BoundedBody body(0);
    EXPECT_FALSE(body.declare_length(0));
    EXPECT_FALSE(body.append(frame("")));
    EXPECT_TRUE(body.take().empty());
    BoundedBody refuses(0);
    EXPECT_EQ(refuses.append(frame("a")), BodyReadError::ReadTooLarge);
  }
}

TEST(BoundedBody, GrowsWithTheBytesNotWithTheDeclaredLength) {
  const std::string kilobytes(4096, 'x');
  {
    // 2^46 declared: what is held stays near what arrived.
    BoundedBody body(UINT64_MAX);
    // With 2^46 declared, an eighth of it is far more than has arrived, so the buffer only grows
    // with the bytes and stays under 64 KiB above what arrived.
    EXPECT_FALSE(body.declare_length(std::uint64_t{1} << 46));
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(body.append(frame(kilobytes)));
    EXPECT_LE(body.capacity(), 4 * kilobytes.size() + 65536);
  }
  {
    // An honest declared length is never exceeded.
    BoundedBody body(UINT64_MAX);
    EXPECT_FALSE(body.declare_length(3 * kilobytes.size()));
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(body.append(frame(kilobytes)));
    // At the first frame an eighth of 12,288 is 1,536, which is at most the 4,096 bytes needed, so
    // the buffer takes exactly 12,288 at once and never grows again.
    EXPECT_EQ(body.capacity(), 3 * kilobytes.size());
  }
  {
    // Once an eighth of an honest declared length has arrived, the buffer takes all of it at
    // once; before that it grows with the bytes.
    BoundedBody body(UINT64_MAX);
    EXPECT_FALSE(body.declare_length(64 * kilobytes.size()));
    for (int i = 0; i < 16; ++i) EXPECT_FALSE(body.append(frame(kilobytes)));
    EXPECT_EQ(body.capacity(), 65536u);
    // 69,632 bytes needed exceeds the 65,536 held, and an eighth of 262,144 is 32,768, which is
    // below 69,632, so this growth reserves the whole declared length.
    EXPECT_FALSE(body.append(frame(kilobytes)));  // the next growth: 68 KiB of 256 KiB arrived
    EXPECT_EQ(body.capacity(), 64 * kilobytes.size());
  }
  {
    // No declared length: the bound caps the buffer.
    BoundedBody body(5000);
    EXPECT_FALSE(body.append(frame(kilobytes)));
    // With nothing declared, the growth step is clipped to the bound of 5,000.
    EXPECT_EQ(body.capacity(), 5000u);
  }
}

TEST(BoundedBody, ASinkReceivesWhatTheOwnBufferWouldHave) {
  // Each case: the bound, the declared length, the frames; the body read into a sink must
  // end as the same body read without one: the same refusals, the same bytes.
  const struct {
    std::uint64_t bound;
    std::uint64_t declared;
    std::vector<std::string> frames;
  } cases[] = {
      {100, 11, {"hello", " ", "world"}},                  // the declared length exactly
      {100, 11, {"hello world"}},
      {100, 11, {"hello"}},                                // cut short
      {100, 5, {"hello", " world"}},                       // more than declared: spilled
      {100, 5, {"hel", "lo world and more"}},
      {12, 5, {"hello", " world", "!!"}},                  // spilled, then past the bound
      {100, 0, {}},                                        // nothing declared, nothing sent
      {100, 0, {"late"}},
  };
  for (const auto& c : cases) {
    // Both sink behaviours are tried: a sink that hands out memory of the declared size, and one
    // that does not, which forces the body's own buffer.
    for (const bool gives : {true, false}) {
      BoundedBody plain(c.bound);
      BoundedBody sunk(c.bound);
      VectorSink sink(gives);
      ASSERT_FALSE(plain.declare_length(c.declared));
      ASSERT_FALSE(sunk.declare_length(c.declared));
      plain.reserve_declared_length();
      sunk.reserve_declared_length(&sink);
      // The sink is asked once, and only when a positive length was declared.
      EXPECT_EQ(sink.asked(), c.declared > 0 ? 1 : 0);
      std::optional<BodyReadError> plain_error, sunk_error;
      for (const std::string& f : c.frames) {
        if (!plain_error) plain_error = plain.append(frame(f));
        if (!sunk_error) sunk_error = sunk.append(frame(f));
      }
      EXPECT_EQ(sunk_error, plain_error) << c.frames.size();
      // After a refusal the body is not taken, as in the case that goes past the bound at 5 + 6 +
      // 2 = 13 bytes of 12.
      if (plain_error) continue;
      const std::string expected(plain.take().view());
      const bool in_sink = sunk.received_into_sink();
      const std::string own(sunk.take().view());
      // The bytes stay in the sink only when they exactly fill the declared length. A short body,
      // or one that spills past the declared length, is copied into the body's own buffer, and
      // take then returns that buffer.
      EXPECT_EQ(in_sink, gives && c.declared > 0 && expected.size() == c.declared);
      EXPECT_EQ(in_sink ? sink.held() : own, expected);
      if (in_sink) {
        EXPECT_TRUE(own.empty());
      }
    }
  }
}

TEST(BoundedBody, FailuresMapToTransportKinds) {
  using enum BodyReadError;
  // Every error except StreamFailed maps to ResponseTooLarge whatever the deadline says; only
  // StreamFailed splits into Timeout or Exchange by whether the deadline expired.
  EXPECT_EQ(body_read_failure_kind(DeclaredTooLarge, false),
            TransportFailureKind::ResponseTooLarge);
  EXPECT_EQ(body_read_failure_kind(ReadTooLarge, true), TransportFailureKind::ResponseTooLarge);
  EXPECT_EQ(body_read_failure_kind(LengthOverflow, false),
            TransportFailureKind::ResponseTooLarge);
  EXPECT_EQ(body_read_failure_kind(StreamFailed, true), TransportFailureKind::Timeout);
  EXPECT_EQ(body_read_failure_kind(StreamFailed, false), TransportFailureKind::Exchange);
}

}  // namespace
}  // namespace tabulon::http
