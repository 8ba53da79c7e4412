#include "fuzz/support/fuzz_support.h"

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
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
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

namespace {

// 2^64 and 2^63 as doubles: the first values past the integer kinds.
constexpr double kTwo64 = 18446744073709551616.0;
constexpr double kTwo63 = 9223372036854775808.0;

bool same_number(const JsonValue& a, const JsonValue& b) noexcept {
  using Kind = JsonValue::Kind;
  if (a.kind() == b.kind()) return a == b || (a.is_double() && a.as_double() == b.as_double());
  if (a.is_double()) return same_number(b, a);
  // `a` is an integer of one kind; `b` the other integer kind or a double.
  if (b.kind() != Kind::Double) return false;
  const double d = b.as_double();
  if (d != std::trunc(d)) return false;
  if (a.is_uint()) return d >= 0.0 && d < kTwo64 && static_cast<std::uint64_t>(d) == a.as_uint();
  return d < 0.0 && d >= -kTwo63 && static_cast<std::int64_t>(d) == a.as_neg_int();
}

double as_double(const JsonValue& number) noexcept {
  if (number.is_uint()) return static_cast<double>(number.as_uint());
  if (number.is_neg_int()) return static_cast<double>(number.as_neg_int());
  return number.as_double();
}

using NumberComparison = bool (*)(const JsonValue&, const JsonValue&) noexcept;

bool same_as_doubles(const JsonValue& a, const JsonValue& b) noexcept {
  return as_double(a) == as_double(b);
}

bool same_tree(const JsonValue& a, const JsonValue& b, NumberComparison same) noexcept {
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
