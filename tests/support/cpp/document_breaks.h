// Test-only: the breaks of a valid document, for the differential checks of a reader's two
// roads. Each break is the document's JSON text with one thing changed, in the ways a member
// table refuses: a member left out, given twice, null, or of another JSON type; a number out of
// any bound (a fraction, an exponent, zero, a negative, past 16, 32 and 64 bits); a string
// misspelt (an enumeration's text with a letter added or upper-cased, or empty); an array with
// its first value repeated at its end (a list of distinct values). Whether a break is refused
// depends on the member's kind; the roads must decide it alike.
//
// The breaks are numbered in the order they are written; document_break(document, n) writes the
// n-th, and count_document_breaks(document) says how many there are.
#pragma once

#include <array>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "platform/compact_json.h"
#include "platform/json_value.h"
#include "platform/secret.h"

namespace tabulon::testkit {

namespace breaks_detail {

// Values of every JSON type, put in place of a member's value.
inline constexpr std::array<std::string_view, 5> kOtherTypes{"true", "7", "\"x\"", "[]", "{}"};
// Numbers outside the usual bounds.
inline constexpr std::array<std::string_view, 9> kOutOfRange{
    "0",          "-1",       "65536", "4294967296", "9223372036854775808",
    "18446744073709551616", "-9223372036854775809", "1.5", "1e2"};
inline constexpr std::size_t kMemberBreaks = 3 + kOtherTypes.size();  // left out, twice, null
inline constexpr std::size_t kStringBreaks = 3;

class BreakWriter {
 public:
  // `target` past the last break writes the document unchanged and counts its breaks.
  explicit BreakWriter(std::size_t target) noexcept : target_(target) {}

  void value(const JsonValue& v) {
    switch (v.kind()) {
      case JsonValue::Kind::String: return string(v.as_string());
      case JsonValue::Kind::Array: return array(v);
      case JsonValue::Kind::Object: return object(v);
      case JsonValue::Kind::Null:
      case JsonValue::Kind::Bool: return plain(v);
      default: return number(v);
    }
  }
  std::string text() const { return std::string(out_.view()); }
  std::size_t count() const noexcept { return next_; }

 private:
  // Whether the break numbered `at` among the next `count` is the target; numbers them.
  bool hit(std::size_t count, std::size_t& at) noexcept {
    if (done_ || target_ < next_ || target_ >= next_ + count) {
      if (!done_) next_ += count;
      return false;
    }
    at = target_ - next_;
    done_ = true;
    return true;
  }
  void plain(const JsonValue& v) { append_compact_json(v, out_, CompactDoubleForm::KeepFraction); }
  void raw(std::string_view text) { out_.append(text); }

  void string(std::string_view s) {
    std::size_t at = 0;
    if (!hit(kStringBreaks, at)) return append_compact_json_string(s, out_);
    std::string misspelt(s);
    if (at == 0) {
      misspelt += 'x';
    } else if (at == 1) {
      if (!misspelt.empty() && misspelt[0] >= 'a' && misspelt[0] <= 'z') {
        misspelt[0] = static_cast<char>(misspelt[0] - 'a' + 'A');
      } else {
        misspelt.insert(0, "Q");
      }
    } else {
      misspelt.clear();
    }
    append_compact_json_string(misspelt, out_);
  }

  void number(const JsonValue& v) {
    std::size_t at = 0;
    if (hit(kOutOfRange.size(), at)) return raw(kOutOfRange[at]);
    plain(v);
  }

  void array(const JsonValue& v) {
    const auto& elements = v.as_array();
    std::size_t at = 0;
    const bool repeat = !elements.empty() && hit(1, at);
    raw("[");
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if (i > 0) raw(",");
      value(elements[i]);
    }
    if (repeat) {
      raw(",");
      plain(elements.front());
    }
    raw("]");
  }

  void object(const JsonValue& v) {
    raw("{");
    bool first = true;
    const auto member = [&](std::string_view name, auto&& write) {
      if (!first) raw(",");
      first = false;
      append_compact_json_string(name, out_);
      raw(":");
      write();
    };
    for (const JsonMember& m : v.as_object()) {
      std::size_t at = 0;
      if (!hit(kMemberBreaks, at)) {
        member(m.name, [&] { value(m.value); });
        continue;
      }
      if (at == 0) continue;  // left out
      if (at == 1) {          // given twice
        member(m.name, [&] { plain(m.value); });
        member(m.name, [&] { plain(m.value); });
      } else if (at == 2) {
        member(m.name, [&] { raw("null"); });
      } else {
        member(m.name, [&] { raw(kOtherTypes[at - 3]); });
      }
    }
    raw("}");
  }

  std::size_t target_;
  std::size_t next_ = 0;
  bool done_ = false;
  SecretBytes out_;
};

}  // namespace breaks_detail

inline std::size_t count_document_breaks(const JsonValue& document) {
  breaks_detail::BreakWriter writer(std::numeric_limits<std::size_t>::max());
  writer.value(document);
  return writer.count();
}

// The text of the document with break `n` (below count_document_breaks) applied.
inline std::string document_break(const JsonValue& document, std::size_t n) {
  breaks_detail::BreakWriter writer(n);
  writer.value(document);
  return writer.text();
}

}  // namespace tabulon::testkit
