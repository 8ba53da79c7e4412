// The answer head's own rules: which status lines an HTTP/1.1 connection may carry, which
// header fields say without doubt where a body ends, and which declare a body.
#include "platform/http_transfer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tabulon::http::detail {
namespace {

// Names are given already lowercased, as on_header_line stores them: read_body_framing and
// declares_body compare names exactly, so "Content-Length" written here would be passed over as an
// unrelated field.
Header length(std::string value) { return {"content-length", std::move(value)}; }
Header coding(std::string value) { return {"transfer-encoding", std::move(value)}; }

// Each refused line fails one check of read_status_line. The prefix is matched case-sensitively,
// and only for versions 1.0 and 1.1. The three bytes after it must be digits, so "HTTP/1.1  200"
// fails on its second space. The byte after them must be a space or the end of the line, so "2000"
// and a tab fail, while "503 " with an empty reason passes.
TEST(ReadStatusLine, TakesOnlyHttp1StatusLines) {
  struct Case {
    const char* line;
    std::optional<std::uint16_t> status;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK", 200},
      {"HTTP/1.0 404 Not Found", 404},
      {"HTTP/1.1 204", 204},
      {"HTTP/1.1 100 Continue", 100},
      {"HTTP/1.1 503 ", 503},
      {"HTTP/2 200", std::nullopt},
      {"HTTP/2.0 200 OK", std::nullopt},
      {"HTTP/1.2 200 OK", std::nullopt},
      {"HTTP/3 200", std::nullopt},
      {"http/1.1 200 OK", std::nullopt},
      {"HTTP/1.1 20 OK", std::nullopt},
      {"HTTP/1.1 2000 OK", std::nullopt},
      {"HTTP/1.1 2x0 OK", std::nullopt},
      {"HTTP/1.1  200 OK", std::nullopt},
      {"HTTP/1.1 200\tOK", std::nullopt},
      {"HTTP/1.1", std::nullopt},
      {"", std::nullopt},
  };
  // The streamed line names the failing case in the test output.
  for (const Case& c : cases) EXPECT_EQ(read_status_line(c.line), c.status) << c.line;
}

// Lengths are compared as text, so "5, 05" is refused though both read as 5. Empty elements are
// skipped in a Transfer-Encoding (", chunked,") but fail the digit test in a Content-Length
// ("5,"). "chunked, chunked" is refused because the second chunked finds chunked already last and
// marks it earlier. "chunked;x=1" is refused because the whole element must equal chunked.
TEST(FramesBodyUnambiguously, AcceptsOneLengthOrChunkedLast) {
  struct Case {
    const char* what;
    std::vector<Header> headers;
    bool unambiguous;
  };
  const std::vector<Case> cases = {
      {"neither", {{"content-type", "text/plain"}}, true},
      {"a length", {length("5")}, true},
      {"a length of zero", {length("0")}, true},
      {"leading zeros", {length("005")}, true},
      {"one length twice in a list", {length("5, 5")}, true},
      {"one length in two fields", {length("5"), length("5")}, true},
      {"chunked", {coding("chunked")}, true},
      {"chunked in capitals", {coding("Chunked")}, true},
      {"a coding, then chunked", {coding("gzip, chunked")}, true},
      {"codings over two fields", {coding("gzip"), coding("chunked")}, true},
      {"empty list elements", {coding(", chunked,")}, true},
      {"a signed length", {length("+5")}, false},
      {"a negative length", {length("-5")}, false},
      {"a length with letters", {length("5abc")}, false},
      {"two lengths in one value", {length("5 9")}, false},
      {"two lengths in a list", {length("5, 9")}, false},
      {"the same length written two ways", {length("5, 05")}, false},
      {"an empty list element", {length("5,")}, false},
      {"an empty length", {length("")}, false},
      {"two fields that differ", {length("5"), length("9")}, false},
      {"chunked and a length", {coding("chunked"), length("5")}, false},
      {"a length and chunked", {length("5"), coding("chunked")}, false},
      {"chunked, then identity", {coding("chunked, identity")}, false},
      {"identity alone", {coding("identity")}, false},
      {"gzip last", {coding("chunked"), coding("gzip")}, false},
      {"chunked twice", {coding("chunked, chunked")}, false},
      {"chunked with a parameter", {coding("chunked;x=1")}, false},
      {"an empty coding", {coding("")}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frames_body_unambiguously(c.headers), c.unambiguous) << c.what;
  }
}

TEST(ReadBodyFraming, TellsABodyDelimitedByTheClose) {
  struct Case {
    const char* what;
    std::vector<Header> headers;
    bool delimited_by_close;
  };
  // A Content-Length of "0" still frames the body, since delimited_by_close looks only at whether
  // the digits are empty, not at their value.
  const std::vector<Case> cases = {
      {"neither", {{"content-type", "text/plain"}}, true},
      {"a length of zero", {length("0")}, false},
      {"a length of zeros", {length("00, 00")}, false},
      {"a length", {length("5")}, false},
      {"a length with leading zeros", {length("05")}, false},
      {"chunked", {coding("chunked")}, false},
      {"a coding, then chunked", {coding("gzip, chunked")}, false},
  };
  for (const Case& c : cases) {
    const std::optional<BodyFraming> framing = read_body_framing(c.headers);
    // Every case here frames its body without doubt; asserting stops the case before an empty
    // optional is dereferenced.
    ASSERT_TRUE(framing.has_value()) << c.what;
    EXPECT_EQ(framing->delimited_by_close(), c.delimited_by_close) << c.what;
  }
}

// What a 204 must not declare, read from its fields as they stand: ambiguous as framing or not.
TEST(DeclaresBody, ByAnyLengthButZerosAndByAnyCoding) {
  // Unlike framing, fields are not checked for agreement, so "0" in two fields declares nothing
  // while "0" then "5" declares a body. An empty value, or a trailing empty element as in "0,",
  // fails is_digits and so declares a body, as does any Transfer-Encoding, whatever its coding.
  struct Case {
    const char* what;
    std::vector<Header> headers;
    bool declares_body;
  };
  const std::vector<Case> cases = {
      {"neither", {{"content-type", "text/plain"}}, false},
      {"a length of zero", {length("0")}, false},
      {"a length of zeros", {length("00, 00")}, false},
      {"zero in two fields", {length("0"), length("0")}, false},
      {"a length", {length("5")}, true},
      {"a length with leading zeros", {length("05")}, true},
      {"zero, then a length", {length("0"), length("5")}, true},
      {"zero with letters", {length("0abc")}, true},
      {"a signed zero", {length("+0")}, true},
      {"an empty length", {length("")}, true},
      {"zero and an empty list element", {length("0,")}, true},
      {"chunked", {coding("chunked")}, true},
      {"a coding, then chunked", {coding("gzip, chunked")}, true},
      {"identity", {coding("identity")}, true},
      {"gzip", {coding("gzip")}, true},
      {"an empty coding", {coding("")}, true},
      {"a length of zero and chunked", {length("0"), coding("chunked")}, true},
      {"a length and chunked", {length("12"), coding("chunked")}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(declares_body(c.headers), c.declares_body) << c.what;
}

}  // namespace
}  // namespace tabulon::http::detail
