// The shared value readers of the contract: grammars, integers, lists, digests, coordinates.
#include "vorn/internal/contract_values.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "vorn/testing/contract_test_support.h"

namespace tabulon::vorn {
namespace {

using namespace testing;
using E = ContractReadError;

// Turns success into nullopt, so a single EXPECT_EQ can compare both outcomes against kOk or an
// error code.
template <class T>
std::optional<E> code(const std::expected<T, E>& result) {
  return result ? std::nullopt : std::optional(result.error());
}

constexpr std::optional<E> kOk = std::nullopt;

TEST(ContractValues, Identifiers) {
  // This is exactly 128 bytes, the longest identifier. Adding "x" makes 129, which gives
  // InvalidValue.
  const std::string k128 = "a" + std::string(127, '-');
  for (const auto& [text, expected] : std::initializer_list<std::pair<std::string, std::optional<E>>>{
           {R"("a")", kOk},
           {"\"" + k128 + "\"", kOk},
           {"\"" + k128 + "x\"", E::InvalidValue},
           {R"("Records")", E::InvalidValue},
           {R"("1abc")", E::InvalidValue},
           {R"("")", E::InvalidValue},
           {R"("a.b_c-9")", kOk},
           {"5", E::Shape},
           {"null", E::Shape},
       }) {
    EXPECT_EQ(code(parse_identifier(json(text))), expected) << text;
  }
}

TEST(ContractValues, TextsAndApiNames) {
  // 65536 bytes pass and 65537 fail, which brackets the bounded-text limit.
  const std::string longest(65536, 't');
  EXPECT_EQ(code(parse_bounded_text(JsonValue::string(longest))), kOk);
  EXPECT_EQ(code(parse_bounded_text(JsonValue::string(longest + "t"))), E::InvalidValue);
  // A tab is 0x09, below 0x20, so it is rejected as a control byte.
  EXPECT_EQ(code(parse_bounded_text(json(R"("a\tb")"))), E::InvalidValue);
  // U+0085 encodes as C2 85, a C1 control, while é (C3 A9) and U+00A0 (C2 A0) below are accepted.
  EXPECT_EQ(code(parse_bounded_text(json(R"("a\u0085b")"))), E::InvalidValue);
  EXPECT_EQ(code(parse_bounded_text(json(R"("a\u007fb")"))), E::InvalidValue);
  EXPECT_EQ(code(parse_bounded_text(json(R"("caf\u00e9 \u00a0")"))), kOk);

  EXPECT_EQ(code(parse_short_text(JsonValue::string(std::string(128, 's')))), kOk);
  EXPECT_EQ(code(parse_short_text(JsonValue::string(std::string(129, 's')))), E::InvalidValue);
  EXPECT_EQ(code(parse_short_text(JsonValue::string(""))), E::InvalidValue);
  // A non-string reports Shape, not InvalidValue.
  EXPECT_EQ(code(parse_short_text(JsonValue::uint(1))), E::Shape);

  for (const auto& [text, expected] : std::initializer_list<std::pair<const char*, std::optional<E>>>{
           {"Name_2x", kOk}, {"_name", E::InvalidValue}, {"2name", E::InvalidValue},
           {"full-name", E::InvalidValue}, {"", E::InvalidValue}}) {
    EXPECT_EQ(code(parse_api_name(JsonValue::string(text))), expected) << text;
  }
  EXPECT_EQ(code(parse_api_name(JsonValue::string(std::string(129, 'a')))), E::InvalidValue);
  // A single bad element fails the whole list.
  EXPECT_EQ(code(parse_api_name_list(json(R"(["a","b-"])"))), E::InvalidValue);
}

TEST(ContractValues, ListsAndRepeats) {
  EXPECT_EQ(code(parse_identifier_list(json(R"(["a",1])"))), E::Shape);
  auto repeated = parse_identifier_list(json(R"(["a","b","a"])"));
  ASSERT_TRUE(repeated.has_value());
  // The list reader accepts repeats, so uniqueness has to be checked as a separate step.
  EXPECT_EQ(check_unique_texts(*repeated).error(), E::Duplicate);
  // Long lists take the sorted path.
  std::vector<std::string> many;
  // 100 entries is more than 16, so check_unique_texts goes through the sorted path.
  for (int i = 0; i < 100; ++i) many.push_back("n" + std::to_string(i));
  EXPECT_TRUE(check_unique_texts(many).has_value());
  many.push_back("n42");
  EXPECT_EQ(check_unique_texts(many).error(), E::Duplicate);
  EXPECT_EQ(code(parse_bounded_text_list(json("{}"))), E::Shape);
}

TEST(ContractValues, PositiveSafeIntegers) {
  for (const auto& [text, expected] : std::initializer_list<std::pair<const char*, std::optional<E>>>{
           {"1", kOk}, {"9007199254740991", kOk}, {"0", E::Shape}, {"-1", E::Shape},
           {"2.5", E::Shape}, {"1.0", E::Shape}, {R"("5")", E::Shape},
           {"9007199254740992", E::Shape}, {"null", E::Shape}}) {
    EXPECT_EQ(code(parse_positive_safe_integer(json(text))), expected) << text;
  }
}

TEST(ContractValues, Sha256Digests) {
  const std::string hex(64, 'f');
  EXPECT_TRUE(is_sha256_digest_text("sha256:" + hex));
  EXPECT_FALSE(is_sha256_digest_text("sha256:" + hex.substr(1)));
  EXPECT_FALSE(is_sha256_digest_text("sha256:" + hex + "f"));
  // The digest must be lowercase hex, so an uppercase F fails even though the length is right.
  EXPECT_FALSE(is_sha256_digest_text("sha256:F" + hex.substr(1)));
  EXPECT_FALSE(is_sha256_digest_text("sha512:" + hex));
}

TEST(ContractValues, CoordinatesAndBoundingBoxes) {
  const auto coordinate = [](const char* text) {
    return code(parse_coordinate_text(JsonValue::string(text), 7, -180, 180));
  };
  EXPECT_EQ(coordinate("12.1234567"), kOk);
  EXPECT_EQ(coordinate("12.12345678"), E::Shape);
  EXPECT_EQ(coordinate("180"), kOk);
  // Seven fraction digits pass the fraction check, so this case is rejected by the range check
  // alone.
  EXPECT_EQ(coordinate("180.0000001"), E::Shape);
  EXPECT_EQ(coordinate("-180"), kOk);
  EXPECT_EQ(coordinate("1e999"), E::Shape);
  EXPECT_EQ(coordinate("nan"), E::Shape);
  EXPECT_EQ(coordinate("inf"), E::Shape);
  EXPECT_EQ(coordinate(""), E::Shape);
  EXPECT_EQ(code(parse_coordinate_text(JsonValue::uint(5), 7, -180, 180)), E::Shape);

  const auto bbox = [](const char* text) {
    auto checked = check_declared_bbox(json(text), 3);
    return checked ? std::nullopt : std::optional(checked.error());
  };
  EXPECT_EQ(bbox(R"({"west":"10","south":"0","east":"-10","north":"1"})"), E::Shape);
  // Zero width and zero height are both accepted, since only west > east or south > north is
  // rejected.
  EXPECT_EQ(bbox(R"({"west":"10","south":"0","east":"10","north":"0"})"), kOk);
  EXPECT_EQ(bbox(R"({"west":"10","south":"0","east":"10"})"), E::Shape);
  // "90.000" has three fraction digits, which is exactly the max_fraction of 3.
  EXPECT_EQ(bbox(R"({"west":"1.5","south":"-90","east":"2.125","north":"90.000"})"), kOk);
}

// A Python program may set a locale whose decimal separator is a comma; the coordinates of the
// contract are read the same under it. The locale is loaded in a child process, which ends
// with _exit: glibc keeps a block of its locale path search that a leak check would report.
TEST(ContractValues, CoordinatesIgnoreTheProcessLocale) {
  // The process id in the directory name keeps test runs that happen at the same time from sharing
  // one locale directory.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("tabulon-locale-" + std::to_string(::getpid()));
  const std::string command = "localedef -i de_DE -f UTF-8 " + (dir / "de_DE.UTF-8").string() +
                              " >/dev/null 2>&1";
  std::filesystem::create_directories(dir);
  // A nonzero exit from localedef is tolerated as long as the locale file was still written.
  if (std::system(command.c_str()) != 0 && !std::filesystem::exists(dir / "de_DE.UTF-8")) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "localedef cannot build a comma-decimal locale here";
  }
  // The child's exit code: 0 both read right, 1 a coordinate misread, 2 no locale.
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    ::setenv("LOCPATH", dir.c_str(), 1);
    // Only LC_NUMERIC is changed, because that category sets the decimal separator.
    const locale_t comma = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
    if (comma == static_cast<locale_t>(0)) ::_exit(2);
    uselocale(comma);
    // With a comma separator, a read that stopped at '.' would give 180 and pass. The test expects
    // a failure, which proves the point is read.
    const auto outside = parse_coordinate_text(JsonValue::string("180.0000001"), 7, -180, 180);
    // Read as 10 and 10, this box would pass. Read correctly, west 10.5 is greater than east
    // 10.25, so it has to fail.
    const auto bbox = check_declared_bbox(
        json(R"({"west":"10.5","south":"0","east":"10.25","north":"1"})"), 3);
    ::_exit(!outside && !bbox ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // The directory is removed before the assertions, so it is cleaned up even when they fail.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "the comma-decimal locale does not load";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a coordinate was read with the comma locale's rules";
}

TEST(ContractValues, CodeLabelsAndOptionalMembers) {
  EXPECT_TRUE(parse_code_labels(json("{}"))->empty());
  // The input lists "b" before "a", and the result starts with "a", which shows that member order
  // is sorted by name.
  auto labels = parse_code_labels(json(R"({"b":"Bee","a":"Ay"})"));
  ASSERT_TRUE(labels.has_value());
  EXPECT_EQ(labels->front().first, "a");
  // A name of 129 bytes is longer than short text allows.
  EXPECT_EQ(code(parse_code_labels(json("{\"" + std::string(129, 'c') + "\":\"x\"}"))),
            E::InvalidValue);
  EXPECT_EQ(code(parse_code_labels(json(R"({"a":1})"))), E::Shape);

  const JsonValue object = json(R"({"e":"","n":null,"t":"true"})");
  EXPECT_EQ(take_optional_text(object, "e").value(), std::optional<std::string>(""));
  // A null member counts as present and wrong-typed, not as absent.
  EXPECT_EQ(code(take_optional_text(object, "n")), E::Shape);
  EXPECT_EQ(take_optional_text(object, "absent").value(), std::nullopt);
  EXPECT_EQ(read_optional_boolean(object, "absent").value(), std::nullopt);
  // The string "true" is not a JSON boolean.
  EXPECT_EQ(code(read_optional_boolean(object, "t")), E::Shape);
}

TEST(ContractValues, OperationKindsAndPaths) {
  EXPECT_EQ(ContractOperationKind::from_name("submit-request").known(),
            ContractOperationKind::Known::SubmitRequest);
  const auto other = ContractOperationKind::from_name("archive");
  EXPECT_EQ(other.known(), ContractOperationKind::Known::Unrecognised);
  EXPECT_EQ(other.name(), "archive");
  EXPECT_TRUE(is_contract_path("/v1/records/{record_id}"));
  // A "." segment and a ':' are both allowed, while only a ".." segment is rejected.
  EXPECT_TRUE(is_contract_path("/a/./b:c"));
  EXPECT_FALSE(is_contract_path("/a/.."));
  // This path is 2049 bytes in total, one over the 2048 limit, while the 2048-byte path below
  // passes.
  EXPECT_FALSE(is_contract_path("/" + std::string(2048, 'a')));
  EXPECT_TRUE(is_contract_path("/" + std::string(2047, 'a')));
}

}  // namespace
}  // namespace tabulon::vorn
