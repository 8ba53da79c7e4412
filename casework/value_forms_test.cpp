/*
 * Tests the text forms of casework values: timestamps read into an Instant and written back in
 * UTC, revisions read from JSON numbers, sha256 digest texts, and local identifiers. Timestamps
 * are read in a lenient default form or a strict form. The round-trip helper turns each outcome
 * into one comparable string, so reading and writing are checked together. Leap seconds are held
 * on second 59 with a nanosecond count of a second or more, and the tests pin which of those
 * instants can be written back.
 */
#include "casework/value_forms.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/json_document.h"

namespace tabulon::casework {
namespace {

// Reads and then writes a text, turning the two failure points into marker strings: "refused" when
// reading fails and "unwritable" when the read instant has no written form. Each case is then a
// single string comparison.
std::string round_trip(std::string_view text) {
  const auto instant = parse_date_time(text);
  if (!instant) return "refused";
  return format_date_time(*instant).value_or("unwritable");
}

// The lenient form accepts a lowercase t or z, a space as the separator, and a UTC suffix in
// either case. Any offset is subtracted to reach UTC, so 23:30 at -01:45 becomes 01:15 on the next
// day. Fractions are written in groups of three digits (.5 as .500, .0001 as .000100) and dropped
// when zero. Zeros after the ninth digit are read and discarded.
TEST(DateTime, ReadAndWritten) {
  struct Case {
    std::string_view text;
    std::string_view written;
  };
  // Years 1 to 9999 are writable. An offset can carry a readable time past either end, and year 0
  // shifted forward by two hours lands in year 1, so it is written.
  for (const Case& c : {
           Case{"2024-05-06T07:08:09Z", "2024-05-06T07:08:09Z"},
           Case{"2024-05-06t07:08:09z", "2024-05-06T07:08:09Z"},
           Case{"2024-05-06 07:08:09UTC", "2024-05-06T07:08:09Z"},
           Case{"2024-05-06T07:08:09utc", "2024-05-06T07:08:09Z"},
           Case{"2024-05-06T07:08:09+02:00", "2024-05-06T05:08:09Z"},
           Case{"2024-05-06T23:30:00-01:45", "2024-05-07T01:15:00Z"},
           Case{"2024-05-06T07:08:09.5Z", "2024-05-06T07:08:09.500Z"},
           Case{"2024-05-06T07:08:09.000Z", "2024-05-06T07:08:09Z"},
           Case{"2024-05-06T07:08:09.0001Z", "2024-05-06T07:08:09.000100Z"},
           Case{"2024-05-06T07:08:09.123456789Z", "2024-05-06T07:08:09.123456789Z"},
           Case{"2024-05-06T07:08:09.1234567890000Z", "2024-05-06T07:08:09.123456789Z"},
           Case{"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
           Case{"2000-02-29T00:00:00Z", "2000-02-29T00:00:00Z"},
           Case{"1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59.999Z"},
           Case{"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
           Case{"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"},
           // An offset moves these outside the writable years: read, but never written.
           Case{"0001-01-01T00:30:00+01:00", "unwritable"},
           Case{"9999-12-31T23:30:00-01:00", "unwritable"},
           Case{"0000-12-31T23:00:00-02:00", "0001-01-01T01:00:00Z"},
       }) {
    EXPECT_EQ(round_trip(c.text), c.written) << c.text;
  }
}

// Each text breaks one rule. Every field needs its full digit count. The zone is required and must
// be Z or a ±hh:mm offset with hours under 24 and minutes under 60. Days follow the Gregorian leap
// rule, so 2023 and 1900 have no February 29. Hour 24 and a stray second 60 are refused. A
// fraction needs a digit and no tenth non-zero one. No sign, surrounding space or other zone name
// is allowed.
TEST(DateTime, Refused) {
  for (std::string_view text : {
           "", "2024-05-06", "2024-05-06T07:08:09", "2024-05-06T07:08Z", "2024-5-06T07:08:09Z",
           "2024-05-06T7:08:09Z", "2024-05-06X07:08:09Z", "2024-05-06T07:08:09 Z",
           "2024-05-06T07:08:09+0200", "2024-05-06T07:08:09+02", "2024-05-06T07:08:09+24:00",
           "2024-05-06T07:08:09+02:60", "2024-13-06T07:08:09Z", "2024-00-06T07:08:09Z",
           "2023-02-29T07:08:09Z", "1900-02-29T00:00:00Z", "2024-04-31T00:00:00Z",
           "2024-05-06T24:00:00Z", "2024-05-06T07:60:00Z", "2024-12-31T12:00:60Z",
           "2024-05-06T07:08:09.Z", "2024-05-06T07:08:09.1234567891Z", "2024-05-06T07:08:09ZZ",
           "+2024-05-06T07:08:09Z", " 2024-05-06T07:08:09Z", "2024-05-06T07:08:09Z ",
           "2024-05-06T07:08:09GMT",
       }) {
    EXPECT_FALSE(parse_date_time(text).has_value()) << text;
  }
}

// The strict form refuses only the lenient spellings: lowercase letters, the space separator and
// the UTC suffix. Whenever it does read a text, it must give the same instant as the lenient form.
TEST(DateTime, StrictFormRefusesTheLeniencies) {
  struct Case {
    std::string_view text;
    bool strict;  // read in the strict form too
  };
  for (const Case& c : {
           Case{"2024-05-06T07:08:09Z", true},
           Case{"2024-05-06T07:08:09.123456789+02:00", true},
           Case{"2024-05-06T07:08:09-00:00", true},
           Case{"2024-05-06t07:08:09Z", false},
           Case{"2024-05-06 07:08:09Z", false},
           Case{"2024-05-06T07:08:09z", false},
           Case{"2024-05-06T07:08:09UTC", false},
           Case{"2024-05-06T07:08:09utc", false},
       }) {
    // The lenient read is asserted first, so a strict refusal is known to come from the form and
    // not from a bad case.
    const auto lenient = parse_date_time(c.text);
    ASSERT_TRUE(lenient.has_value()) << c.text;
    const auto strict = parse_date_time(c.text, DateTimeForm::Strict);
    EXPECT_EQ(strict.has_value(), c.strict) << c.text;
    if (strict) {
      EXPECT_EQ(*strict, *lenient) << c.text;
    }
  }
  // Neither form reads these: a second 60 away from a leap point, an offset without its colon or
  // minutes, and a missing zone.
  for (std::string_view text : {"2024-12-31T12:00:60Z", "2024-05-06T07:08:09+0200",
                                "2024-05-06T07:08:09", "2024-05-06T07:08:09+02"}) {
    EXPECT_FALSE(parse_date_time(text, DateTimeForm::Strict).has_value()) << text;
  }
}

// A leap second, in either form: 23:59:60 in UTC once the offset is applied, held on second 59
// and after it, written back as second 60.
TEST(DateTime, LeapSecond) {
  struct Case {
    std::string_view text;
    std::string_view written;  // "refused" when neither form reads it
  };
  // Second 60 is read only when the time, moved to UTC by its offset, is 23:59:60. So 18:29:60 at
  // -05:30 is read. By contrast, 00:59:60 at +00:59 lands on 00:00:60, and so does 23:59:60 at
  // -00:01 on the next day, so both are refused.
  for (const Case& c : {
           Case{"2016-12-31T23:59:60Z", "2016-12-31T23:59:60Z"},
           Case{"2016-12-31T23:59:60.25Z", "2016-12-31T23:59:60.250Z"},
           Case{"2017-01-01T00:59:60.5+01:00", "2016-12-31T23:59:60.500Z"},
           Case{"2016-12-31T18:29:60-05:30", "2016-12-31T23:59:60Z"},
           Case{"2015-06-30T23:59:60.999999999Z", "2015-06-30T23:59:60.999999999Z"},
           Case{"2016-12-31T12:00:60Z", "refused"},
           Case{"2016-12-31T23:58:60Z", "refused"},
           Case{"2016-12-31T00:00:60Z", "refused"},
           Case{"2016-12-31T23:59:60+01:00", "refused"},
           Case{"2016-12-31T23:59:60-00:01", "refused"},
           Case{"2017-01-01T00:59:60+00:59", "refused"},
           Case{"2016-12-31T23:59:61Z", "refused"},
       }) {
    EXPECT_EQ(round_trip(c.text), c.written) << c.text;
    // The two forms must agree on every case here, refusals included, since all these texts use
    // strict spellings.
    const auto strict = parse_date_time(c.text, DateTimeForm::Strict);
    EXPECT_EQ(strict, parse_date_time(c.text)) << c.text;
  }
  // A quarter second past second 60 is stored on second 59 with 1.25 seconds of nanoseconds.
  // Because of this, leap instants sort after 59.999999999 and before the next midnight.
  const auto leap = parse_date_time("2016-12-31T23:59:60.25Z", DateTimeForm::Strict);
  ASSERT_TRUE(leap.has_value());
  const auto before = parse_date_time("2016-12-31T23:59:59Z");
  EXPECT_EQ(*leap, (Instant{before->seconds, 1'250'000'000}));
  EXPECT_LT(*parse_date_time("2016-12-31T23:59:59.999999999Z"),
            *parse_date_time("2016-12-31T23:59:60Z"));
  EXPECT_LT(*parse_date_time("2016-12-31T23:59:60.999999999Z"),
            *parse_date_time("2017-01-01T00:00:00Z"));
  // A fractional second 59 under an offset is an ordinary instant, equal to its UTC spelling.
  EXPECT_EQ(parse_date_time("2016-12-31T23:59:59.5+01:00", DateTimeForm::Strict),
            parse_date_time("2016-12-31T22:59:59.5Z"));
  // The strict form refuses a lowercase t even on a leap second. The lenient form reads the space
  // and lowercase z spellings as the same leap instant.
  EXPECT_FALSE(parse_date_time("2016-12-31t23:59:60Z", DateTimeForm::Strict));
  EXPECT_EQ(parse_date_time("2016-12-31 23:59:60z"), parse_date_time("2016-12-31T23:59:60Z"));
  // Only the last second of a day can carry a leap second, and no more than one.
  EXPECT_FALSE(format_date_time(Instant{0, 1'000'000'000}));
  EXPECT_FALSE(format_date_time(Instant{59, 1'000'000'000}));
  EXPECT_FALSE(format_date_time(Instant{59, 2'000'000'000}));
  // Second 86399 ends the first day, yet two extra seconds would be two leaps, so it is not
  // written.
  EXPECT_FALSE(format_date_time(Instant{86399, 2'000'000'000}));
  // Seconds count from the Unix epoch, so -1 is the last second before it, and one extra second
  // there is written as second 60.
  EXPECT_EQ(format_date_time(Instant{-1, 1'000'000'000}), "1969-12-31T23:59:60Z");
}

// Revisions are JSON integers within the int64 range. One past the maximum is refused, as are
// fraction and exponent forms (even of integral values), strings, booleans and null.
TEST(Revision, Forms) {
  const auto read = [](std::string_view text) {
    // Every test text is valid JSON, so the parsed document is dereferenced directly.
    return read_revision(*read_json_document(text));
  };
  EXPECT_EQ(read("0"), 0);
  EXPECT_EQ(read("-1"), -1);
  EXPECT_EQ(read("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(read("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  for (std::string_view text : {"9223372036854775808", "1.0", "1e2", "\"1\"", "true", "null"}) {
    EXPECT_EQ(read(text), std::nullopt) << text;
  }
}

// A digest text is the lowercase prefix sha256: followed by exactly 64 lowercase hex digits.
// Uppercase in either part, other letters, another algorithm and the empty text are refused.
TEST(Digest, Forms) {
  const std::string hex(64, 'a');
  EXPECT_TRUE(is_sha256_digest("sha256:" + hex));
  EXPECT_TRUE(is_sha256_digest("sha256:0123456789abcdef" + std::string(48, '0')));
  for (const std::string& text :
       {"sha256:" + std::string(63, 'a'), "sha256:" + std::string(65, 'a'),
        "SHA256:" + hex, "sha256:A" + std::string(63, 'a'), "sha512:" + hex,
        "sha256:g" + std::string(63, 'a'), std::string()}) {
    EXPECT_FALSE(is_sha256_digest(text)) << text;
  }
}

TEST(Digest, OfBytes) {
  // These are the standard SHA-256 digests of the empty input and of "abc", in lowercase hex after
  // the prefix.
  EXPECT_EQ(sha256_digest_text(""),
            "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_digest_text("abc"),
            "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Any bytes, of any count, still give a text that passes the digest check.
  EXPECT_TRUE(is_sha256_digest(sha256_digest_text(std::string(1000, '\xff'))));
}

// A local identifier has 1 to 64 characters and starts with a lowercase letter, followed by
// lowercase letters, digits, underscores or hyphens. A leading digit or underscore, uppercase,
// dots and spaces are refused.
TEST(LocalIdentifier, Forms) {
  for (const std::string& text : {std::string("a"), std::string("a0_b-c"), std::string(64, 'z')}) {
    EXPECT_TRUE(is_local_identifier(text)) << text;
  }
  for (const std::string& text : {std::string(), std::string(65, 'a'), std::string("0a"),
                                  std::string("_a"), std::string("Ab"), std::string("a.b"),
                                  std::string("a b")}) {
    EXPECT_FALSE(is_local_identifier(text)) << text;
  }
}

}  // namespace
}  // namespace tabulon::casework
