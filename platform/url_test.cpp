/*
 * Tests parse_url, both path joins, validate_base_url and is_https_or_loopback_http against tables
 * of inputs and the exact text or error each must give. Each table runs in a loop that tags a
 * failure with its input, so one bad case does not hide the others. must_parse builds the Url
 * inputs for the later tests, so a parse that fails there shows up as a failed expectation and not
 * as a crash.
 */
#include "platform/url.h"

#include <gtest/gtest.h>

#include <vector>

namespace tabulon {
namespace {

Url must_parse(std::string_view text) {
  auto url = parse_url(text);
  EXPECT_TRUE(url.has_value()) << text;
  // On a failed parse the expectation above records the failure and a default Url with an empty
  // serialisation is returned, so the calling test goes on and fails on its own comparison.
  return url.value_or(Url());
}

TEST(ParseUrl, SerialisesHttpUrlsInTheirCanonicalForm) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"HTTPS://Example.COM", "https://example.com/"},
      {"https://example.com:443/a", "https://example.com/a"},
      {"http://example.com:80/", "http://example.com/"},
      {"http://example.com:8080/", "http://example.com:8080/"},
      {"https://example.com:80/", "https://example.com:80/"},
      {"http://example.com:/x", "http://example.com/x"},
      {"https://example.com:00443/", "https://example.com/"},
      {"https://b\xc3\xbc" "cher.example/", "https://xn--bcher-kva.example/"},
      {"https://B%C3%BCcher.example/", "https://xn--bcher-kva.example/"},
      {"https://xn--bcher-kva.example/", "https://xn--bcher-kva.example/"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://1.0x/", "http://1.0.0.0/"},
      {"http://0177.0.0.01/", "http://127.0.0.1/"},
      {"http://127.1./", "http://127.0.0.1/"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
      {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
      {"https://h/a/./b/../c", "https://h/a/c"},
      {"https://h/a/%2e%2E/c", "https://h/c"},
      {"https://h/a/b/..", "https://h/a/"},
      {"https://h/../..", "https://h/"},
      {"https://h/a%2fb/%41", "https://h/a%2fb/%41"},
      {"https://h/p?q=1&r=%20#frag", "https://h/p?q=1&r=%20#frag"},
      {"https://h/\xc3\xa9?\xc3\xa9#\xc3\xa9", "https://h/%C3%A9?%C3%A9#%C3%A9"},
      {"http://1.2.3.4x/", "http://1.2.3.4x/"},
      {"http://1.2.3.4x:8080/a", "http://1.2.3.4x:8080/a"},
      {"https://h?", "https://h/?"},
      {"https://h#", "https://h/#"},
      {"https://user:pw@h/", "https://user:pw@h/"},
      {"https://@h/", "https://h/"},
      {"MAILTO:a@b", "mailto:a@b"},
  };
  for (const auto& [input, expected] : cases) {
    // str() on the temporary returned by must_parse picks the rvalue overload, which moves the
    // serialisation out without a copy.
    EXPECT_EQ(must_parse(input).str(), expected) << input;
  }
}

// One URL with every part set. The scheme and host come back lower-cased, the query and fragment
// without "?" and "#", and port 8443 is kept because it is not the https default.
TEST(ParseUrl, ExposesTheParts) {
  const Url url = must_parse("https://u:p@Host.example:8443/a/b?x=1#f");
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_EQ(url.username(), "u");
  EXPECT_EQ(url.password(), "p");
  EXPECT_EQ(url.host_kind(), Url::HostKind::Domain);
  EXPECT_EQ(url.host(), "host.example");
  EXPECT_EQ(url.port(), 8443);
  EXPECT_EQ(url.path(), "/a/b");
  EXPECT_EQ(url.query(), "x=1");
  EXPECT_EQ(url.fragment(), "f");
  EXPECT_FALSE(url.cannot_be_a_base());
  EXPECT_TRUE(must_parse("mailto:a@b").cannot_be_a_base());
  EXPECT_EQ(must_parse("http://10.1.2.3/").ipv4(), 0x0A010203u);
}

TEST(ParseUrl, RefusesWhatCannotBeAnHttpUrl) {
  const std::vector<std::pair<const char*, UrlParseError>> cases = {
      {"", UrlParseError::Malformed},
      {"example.com/path", UrlParseError::Malformed},
      {"https://h/a b", UrlParseError::Malformed},
      {"https://h/a\\b", UrlParseError::Malformed},
      {"http:example.com", UrlParseError::Malformed},
      {"http:///path", UrlParseError::InvalidHost},
      {"https://ex%00ample.com/", UrlParseError::InvalidHost},
      {"https://ex%2Fample.com/", UrlParseError::InvalidHost},
      // Hosts whose serialisation would not parse again.
      {"https://bple%22/", UrlParseError::InvalidHost},
      {"https://a%60b/", UrlParseError::InvalidHost},
      {"https://a%7Bb%7D/", UrlParseError::InvalidHost},
      {"https://a\xef\xbc\x82" "b/", UrlParseError::InvalidHost},  // full-width quotation mark
      {"http://256.0.0.1/", UrlParseError::InvalidHost},
      {"http://1.2.3.4.5/", UrlParseError::InvalidHost},
      {"http://1.2.3.4.5:80/", UrlParseError::InvalidHost},
      {"http://[::1]x/", UrlParseError::Malformed},
      {"http://0x100000000/", UrlParseError::InvalidHost},
      {"http://1.09/", UrlParseError::InvalidHost},
      {"https://[v1.x]/", UrlParseError::InvalidHost},
      {"https://xn--a/", UrlParseError::InvalidHost},
      {"https://h:65536/", UrlParseError::InvalidPort},
      {"https://h:99999999999999999999/", UrlParseError::InvalidPort},
  };
  for (const auto& [input, expected] : cases) {
    auto url = parse_url(input);
    // The streamed message is evaluated only when the assertion fails, that is only when a Url was
    // produced, so url-> is dereferenced only when it holds a value.
    ASSERT_FALSE(url.has_value()) << input << " gave " << url->str();
    EXPECT_EQ(url.error(), expected) << input;
  }
}

TEST(JoinUrlPathSegments, AppendsEncodedSegmentsAndKeepsTheQuery) {
  struct Case {
    const char* base;
    std::vector<std::string_view> segments;
    const char* expected;
  };
  // Both "/api/?x=1" and "/api?x=1" give "/api/v1/records/a%2Fb?x=1": the trailing slash is
  // dropped first, and "/" inside a segment is encoded. "%" is encoded too, so "%2e%2e" becomes
  // "%252e%252e" and can never read as a dot segment. With no segments the base comes back as it
  // was, even one that cannot be a base.
  const std::vector<Case> cases = {
      {"https://h/api/?x=1", {"v1", "records", "a/b"}, "https://h/api/v1/records/a%2Fb?x=1"},
      {"https://h/api?x=1", {"v1", "records", "a/b"}, "https://h/api/v1/records/a%2Fb?x=1"},
      {"https://h/", {"v1"}, "https://h/v1"},
      {"https://h", {"v1", "tabulon"}, "https://h/v1/tabulon"},
      {"https://h/api#top", {"x"}, "https://h/api/x#top"},
      {"https://h/a", {"with space"}, "https://h/a/with%20space"},
      {"https://h/a", {"%2e%2e", "100%"}, "https://h/a/%252e%252e/100%25"},
      {"https://h/a", {"\"#<>?`{}"}, "https://h/a/%22%23%3C%3E%3F%60%7B%7D"},
      {"https://h/a", {"a\\b"}, "https://h/a/a%5Cb"},
      {"https://h/a", {"t\tl\nc\r."}, "https://h/a/tlc."},
      {"https://h/a", {std::string_view("\x01\x7f", 2)}, "https://h/a/%01%7F"},
      {"https://h/a", {"b\xc3\xbc"}, "https://h/a/b%C3%BC"},
      {"https://h/a", {"!$&'()*+,;=:@[]^|~"}, "https://h/a/!$&'()*+,;=:@[]^|~"},
      {"https://h/a", {"..."}, "https://h/a/..."},
      {"foo://h/a", {"a\\b"}, "foo://h/a/a\\b"},
      {"https://h/base/", {}, "https://h/base/"},
      {"mailto:a@b", {}, "mailto:a@b"},
  };
  for (const auto& c : cases) {
    const Url base = must_parse(c.base);
    const std::string before = base.str();
    auto joined = join_url_path_segments(base, c.segments);
    ASSERT_TRUE(joined.has_value()) << c.base;
    EXPECT_EQ(joined->str(), c.expected) << c.base;
    // The text-only join must agree with the Url join byte for byte.
    EXPECT_EQ(join_url_path_segments_text(base, c.segments), c.expected) << c.base;
    // The base keeps its serialisation after both joins.
    EXPECT_EQ(base.str(), before);
  }
}

TEST(JoinUrlPathSegments, RefusesSegmentsBeforeLookingAtTheBase) {
  struct Case {
    const char* base;
    std::vector<std::string_view> segments;
    JoinError expected;
  };
  // The first refused segment names the error, so {".", ""} is DotSegment and {"", ".."} is
  // EmptySegment. "mailto:a@b" with ".." is also DotSegment; CannotBeABase comes only with a valid
  // segment such as "x".
  const std::vector<Case> cases = {
      {"https://h/a", {"v1", ""}, JoinError::EmptySegment},
      {"https://h/a", {".", ""}, JoinError::DotSegment},
      {"https://h/a", {"", ".."}, JoinError::EmptySegment},
      {"https://h/a", {"v1", ".."}, JoinError::DotSegment},
      // Judged on the text as it would be written: these would become "..", "." and "".
      {"https://h/a", {"\t..\n"}, JoinError::DotSegment},
      {"https://h/a", {".\r"}, JoinError::DotSegment},
      {"https://h/a", {"\t\n"}, JoinError::EmptySegment},
      {"mailto:a@b", {".."}, JoinError::DotSegment},
      {"mailto:a@b", {"x"}, JoinError::CannotBeABase},
  };
  for (const auto& c : cases) {
    auto joined = join_url_path_segments(must_parse(c.base), c.segments);
    ASSERT_FALSE(joined.has_value()) << c.base;
    EXPECT_EQ(joined.error(), c.expected) << c.base;
    const auto text = join_url_path_segments_text(must_parse(c.base), c.segments);
    // The text-only join must refuse with the same error.
    EXPECT_EQ(text, std::unexpected(c.expected)) << c.base;
  }
}

TEST(ValidateBaseUrl, AcceptsServiceRootsOnly) {
  const std::vector<std::pair<const char*, std::optional<BaseUrlError>>> cases = {
      {"https://engine.example/", std::nullopt},
      {"https://engine.example/a", std::nullopt},
      {"https://engine.example/a/", std::nullopt},
      {"http://127.0.0.1:8080/", std::nullopt},
      {"http://[::1]/", std::nullopt},
      {"http://localhost/", std::nullopt},
      {"https://user@engine.example/", BaseUrlError::CredentialsQueryOrFragment},
      {"https://:pw@engine.example/", BaseUrlError::CredentialsQueryOrFragment},
      {"https://engine.example/?", BaseUrlError::CredentialsQueryOrFragment},
      {"https://engine.example/#", BaseUrlError::CredentialsQueryOrFragment},
      {"https://engine.example/?a=1", BaseUrlError::CredentialsQueryOrFragment},
      {"http://user@example.com/?x", BaseUrlError::CredentialsQueryOrFragment},
      {"http://engine.example/", BaseUrlError::SchemeNotAllowed},
      {"ftp://engine.example/", BaseUrlError::SchemeNotAllowed},
      {"https://engine.example/a//b", BaseUrlError::EmptyPathSegment},
      {"https://engine.example//", BaseUrlError::EmptyPathSegment},
  };
  for (const auto& [input, expected] : cases) {
    auto checked = validate_base_url(must_parse(input));
    if (expected) {
      ASSERT_FALSE(checked.has_value()) << input;
      EXPECT_EQ(checked.error(), *expected) << input;
    } else {
      ASSERT_TRUE(checked.has_value()) << input;
      // An accepted URL comes back with the serialisation of a fresh parse of its input.
      EXPECT_EQ(checked->str(), must_parse(input).str());
    }
  }
}

TEST(IsHttpsOrLoopbackHttp, AllowsPlainHttpOnlyToLoopback) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"https://anything.example/", true},
      {"https://127.0.0.1/", true},
      {"http://localhost/", true},
      {"http://LOCALHOST:9000/", true},
      {"http://127.0.0.1/", true},
      {"http://127.255.10.1/", true},
      {"http://0x7f000001/", true},
      {"http://[::1]:8080/", true},
      {"http://localhost./", false},
      {"http://a.localhost/", false},
      {"http://notlocalhost/", false},
      {"http://128.0.0.1/", false},
      {"http://10.0.0.1/", false},
      {"http://[::ffff:127.0.0.1]/", false},
      {"http://[::2]/", false},
      {"http://[::]/", false},
      {"ws://localhost/", false},
      {"ftp://127.0.0.1/", false},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(is_https_or_loopback_http(must_parse(input)), expected) << input;
  }
}

}  // namespace
}  // namespace tabulon
