// The benchmarks' record document: a deterministic array of records of about the requested
// size, written straight to compact JSON text (members in the order a service writes them,
// numbers in the ECMAScript form), so that no document tree is built before a measurement.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "platform/canonical_json.h"

namespace tabulon::bench {

inline std::string word(std::mt19937_64& rng, std::size_t min, std::size_t max) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz";
  const std::size_t n = min + rng() % (max - min + 1);
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(kLetters[rng() % 26]);
  return s;
}

inline double unit(std::mt19937_64& rng) { return static_cast<double>(rng() >> 11) * 0x1p-53; }

// Appends compact JSON: members in the order given (as a service writes them, not sorted),
// numbers in the ECMAScript form.
class TextWriter {
 public:
  explicit TextWriter(std::string& out) : out_(out) {}
  void begin(char bracket) {
    separate();
    out_ += bracket;
    first_ = true;
  }
  void end(char bracket) {
    out_ += bracket;
    first_ = false;
  }
  void name(std::string_view n) {
    separate();
    quoted(n);
    out_ += ':';
    first_ = true;  // the value follows without a comma
  }
  void string(std::string_view s) {
    separate();
    quoted(s);
  }
  void number(double d) {
    separate();
    tabulon::append_ecmascript_number(d, out_);
  }
  void integer(std::int64_t i) {
    separate();
    out_ += std::to_string(i);
  }
  void literal(std::string_view l) {
    separate();
    out_ += l;
  }

 private:
  void separate() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  void quoted(std::string_view s) {
    out_ += '"';
    for (const char c : s) {
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\n': out_ += "\\n"; break;
        case '\t': out_ += "\\t"; break;
        default: out_ += c;
      }
    }
    out_ += '"';
  }

  std::string& out_;
  bool first_ = true;
};

// An array of records with strings, integers, doubles (short decimals and full-precision
// values), booleans, nulls, nested objects and arrays. Written straight to text, so that no
// document tree is built and released before the measurements.
inline std::string make_document(std::size_t target_bytes) {
  std::mt19937_64 rng(20240611);
  std::string text;
  text.reserve(target_bytes + 4096);
  TextWriter w(text);
  w.begin('[');
  for (std::uint64_t id = 1; text.size() < target_bytes; ++id) {
    w.begin('{');
    w.name("id"); w.integer(static_cast<std::int64_t>(id));
    w.name("uuid"); w.string(word(rng, 32, 32));
    w.name("name"); w.string(word(rng, 4, 12) + " " + word(rng, 5, 14));
    w.name("email"); w.string(word(rng, 5, 10) + "@example.org");
    w.name("active"); w.literal(rng() % 2 == 0 ? "true" : "false");
    w.name("balance"); w.number(static_cast<double>(rng() % 10'000'000) / 100.0);
    w.name("delta"); w.integer(static_cast<std::int64_t>(rng() % 2'000'001) - 1'000'000);
    w.name("visits"); w.integer(static_cast<std::int64_t>(rng() % 100'000));
    w.name("createdAt"); w.string("2024-06-11T12:34:56.789Z");
    w.name("note"); w.string("line one\nline \"two\" with \\ and tab\t");
    w.name("tags"); w.begin('[');
    for (std::uint64_t t = rng() % 5; t > 0; --t) w.string(word(rng, 3, 10));
    w.end(']');
    w.name("readings"); w.begin('[');
    for (int r = 0; r < 4; ++r) w.number(unit(rng) * 1000);
    w.end(']');
    w.name("address"); w.begin('{');
    w.name("street"); w.string(word(rng, 6, 16) + " street");
    w.name("city"); w.string(word(rng, 4, 12));
    w.name("zip"); w.string(std::to_string(10000 + rng() % 90000));
    w.name("geo"); w.begin('{');
    w.name("lat"); w.number(-90.0 + unit(rng) * 180.0);
    w.name("lon"); w.number(-180.0 + unit(rng) * 360.0);
    w.end('}');
    w.end('}');
    w.name("parent");
    if (rng() % 4 == 0) {
      w.literal("null");
    } else {
      w.integer(static_cast<std::int64_t>(rng() % id + 1));
    }
    w.end('}');
  }
  w.end(']');
  return text;
}

}  // namespace tabulon::bench
