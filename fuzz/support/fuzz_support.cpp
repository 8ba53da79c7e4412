/*
 * Turns fuzz input bytes into HTTP answers and compares JSON trees for the fuzz targets.
 * header_lines cuts text into name and value pairs, and split_answer builds on it to separate a
 * status line, headers and a body. http_response then lowercases the header names into a client
 * answer, which apply_transport_word can mark with a transport failure. json_answer writes an
 * object as a 200 JSON answer, and same_json and same_json_as_doubles walk two trees with a chosen
 * number comparison.
 */
#include "fuzz/support/fuzz_support.h"

#include "platform/json_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tabulon::fuzz {

void fail(std::string_view what) {
  std::fprintf(stderr, "fuzz property failed: %.*s\n", static_cast<int>(what.size()),
               what.data());
  std::abort();
}

std::vector<HeaderLine> header_lines(std::string_view text) {
  std::vector<HeaderLine> lines;
  // A text ending in "\n" gives no empty last line, since the loop stops once nothing is left; an
  // empty line in the middle becomes a header with an empty name and an empty value.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // Only the first colon splits, so "a:b:c" gives name "a" and value "b:c"; spaces around the
    // colon are kept.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      lines.push_back({std::string(line), {}});
    } else {
      lines.push_back({std::string(line.substr(0, colon)), std::string(line.substr(colon + 1))});
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

AnswerInput split_answer(std::string_view input) {
  AnswerInput answer;
  const std::size_t line_end = input.find('\n');
  std::string_view status_line = input.substr(0, line_end);
  // Without a newline the whole input is the status line, and there are no headers and no body.
  input = line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);
  bool first = true;
  while (!status_line.empty()) {
    const std::size_t space = status_line.find(' ');
    const std::string_view word = status_line.substr(0, space);
    status_line = space == std::string_view::npos ? std::string_view()
                                                  : status_line.substr(space + 1);
    // Later words keep their order; the empty words that repeated spaces produce are dropped.
    if (!first) {
      if (!word.empty()) answer.words.push_back(word);
      continue;
    }
    first = false;
    // Only the first word can set the status, and only as exactly three digits: "200" gives 200,
    // while "2000" or "20x" leave 0; a leading space makes the first word empty, so the status
    // stays 0.
    if (word.size() == 3 && std::all_of(word.begin(), word.end(),
                                        [](char c) { return c >= '0' && c <= '9'; })) {
      answer.status = static_cast<std::uint16_t>((word[0] - '0') * 100 + (word[1] - '0') * 10 +
                                                 (word[2] - '0'));
    }
  }
  // The head ends at the first empty line: at the start, or at "\n\n".
  const std::size_t head_end = input.starts_with('\n') ? 0 : input.find("\n\n");
  if (head_end == std::string_view::npos) {
    answer.headers = header_lines(input);
  } else {
    answer.headers = header_lines(input.substr(0, head_end));
    // Skips the separator: for "h:v\n\n{}" head_end is 3 and the body starts at 5, giving "{}";
    // when the head ends at 0 only the one newline is skipped.
    answer.body = input.substr(head_end == 0 ? 1 : head_end + 2);
  }
  return answer;
}

http::HttpResponse http_response(const AnswerInput& answer) {
  http::HttpResponse response;
  response.status = answer.status;
  for (const HeaderLine& line : answer.headers) {
    std::string name = line.name;
    for (char& c : name) {
      // Only ASCII capitals are lowered; every other byte, including those above 0x7f, passes
      // unchanged.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    response.headers.push_back({std::move(name), line.value});
  }
  response.body = SecretBytes(answer.body);
  return response;
}

bool apply_transport_word(std::string_view word, http::HttpResponse& response) {
  using http::TransportFailureKind;
  if (word == "timeout") {
    response.body_failure = TransportFailureKind::Timeout;
  } else if (word == "broken") {
    response.body_failure = TransportFailureKind::Exchange;
  } else if (word == "too-large") {
    response.body_failure = TransportFailureKind::ResponseTooLarge;
  } else if (word == "bounds") {
    response.header_bounds = http::HeaderBoundsCheck::TooManyValues;
  } else {
    return false;
  }
  return true;
}

http::HttpResponse json_answer(JsonObject members) {
  JsonValue document;
  std::string body;
  // If the object builder refuses the members, or the writer cannot write the value, the run ends
  // through fail rather than handing on a broken answer.
  if (!JsonValue::object_from_unsorted(std::move(members), document) ||
      !append_compact_json(document, body)) {
    fail("a value that cannot be written back as an answer");
  }
  http::HttpResponse response;
  response.status = 200;
  response.headers.push_back({"content-type", "application/json"});
  response.body = SecretBytes(body);
  return response;
}

namespace {

// 2^64 and 2^63 as doubles: the first values past the integer kinds.
constexpr double kTwo64 = 18446744073709551616.0;
constexpr double kTwo63 = 9223372036854775808.0;

bool same_number(const JsonValue& a, const JsonValue& b) noexcept {
  using Kind = JsonValue::Kind;
  // Values of the same kind compare by value; doubles also compare by ==, so -0.0 matches 0.0.
  if (a.kind() == b.kind()) return a == b || (a.is_double() && a.as_double() == b.as_double());
  // The swap puts the integer first, so the code below handles only the case of an integer against
  // another kind.
  if (a.is_double()) return same_number(b, a);
  // `a` is an integer of one kind; `b` the other integer kind or a double.
  if (b.kind() != Kind::Double) return false;
  const double d = b.as_double();
  // The range checks come before each cast because casting a double outside the target's range is
  // undefined. For example, uint 1 against 1.0 passes, while uint 2^53+1 against double 2^53 fails
  // at the comparison after the cast.
  if (d != std::trunc(d)) return false;
  // -0.0 passes d >= 0.0 and casts to 0, so it equals uint 0.
  if (a.is_uint()) return d >= 0.0 && d < kTwo64 && static_cast<std::uint64_t>(d) == a.as_uint();
  return d < 0.0 && d >= -kTwo63 && static_cast<std::int64_t>(d) == a.as_neg_int();
}

double as_double(const JsonValue& number) noexcept {
  // Integers above 2^53 round to the nearest double, so 2^53+1 and 2^53 compare equal under
  // same_as_doubles.
  if (number.is_uint()) return static_cast<double>(number.as_uint());
  if (number.is_neg_int()) return static_cast<double>(number.as_neg_int());
  return number.as_double();
}

using NumberComparison = bool (*)(const JsonValue&, const JsonValue&) noexcept;

bool same_as_doubles(const JsonValue& a, const JsonValue& b) noexcept {
  return as_double(a) == as_double(b);
}

bool same_tree(const JsonValue& a, const JsonValue& b, NumberComparison same) noexcept {
  // Numbers are compared before the kind check, since a uint, a negative int and a double can
  // still be the same number.
  if (a.is_number() && b.is_number()) return same(a, b);
  if (a.kind() != b.kind()) return false;
  if (a.is_array()) {
    const JsonArray& x = a.as_array();
    const JsonArray& y = b.as_array();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!same_tree(x[i], y[i], same)) return false;
    }
    return true;
  }
  if (a.is_object()) {
    const JsonObject& x = a.as_object();
    const JsonObject& y = b.as_object();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      // Members are compared by position, so the same members in another order do not match.
      if (x[i].name != y[i].name || !same_tree(x[i].value, y[i].value, same)) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace

bool same_json(const JsonValue& a, const JsonValue& b) noexcept {
  return same_tree(a, b, same_number);
}

bool same_json_as_doubles(const JsonValue& a, const JsonValue& b) noexcept {
  return same_tree(a, b, same_as_doubles);
}

}  // namespace tabulon::fuzz
