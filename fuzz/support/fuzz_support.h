// Helpers for the fuzz targets: a property check that libFuzzer records as a crash, the bytes
// as text, header lists and whole answers spelled in bytes, and JSON values compared as JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_client.h"
#include "platform/json_value.h"

namespace tabulon::fuzz {

// Reports a broken property of the code under test and aborts, so that libFuzzer keeps the
// input as a reproducer.
[[noreturn]] void fail(std::string_view what);
inline void check(bool ok, std::string_view what) {
  if (!ok) fail(what);
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) noexcept {
  return {reinterpret_cast<const char*>(data), size};
}

// One header line of a fuzz input: "name:value"; a line without a colon is a name with an
// empty value.
struct HeaderLine {
  std::string name;
  std::string value;
};
// Lines split at "\n"; no byte is dropped or trimmed, so the readers see every oddity.
std::vector<HeaderLine> header_lines(std::string_view text);

// An answer spelled in bytes, for the targets that read a head and a body: a status line,
// header lines ("name:value", one a line) up to the first empty line, then the body:
//
//     200 <the target's own words>
//     content-type:application/json
//
//     {"body": true}
//
// The status line is words split at spaces: the status (three decimal digits; anything else
// is status 0, an answer no reader expects), then words the target reads as it likes. Without
// an empty line there is no body.
struct AnswerInput {
  std::uint16_t status = 0;
  std::vector<std::string_view> words;  // the status line's words after the status
  std::vector<HeaderLine> headers;
  std::string_view body;
};
AnswerInput split_answer(std::string_view input);
// The answer as the HTTP client hands it on: header names in lowercase, the body whole.
http::HttpResponse http_response(const AnswerInput& answer);
// A status-line word that sets what the transport found: "timeout", "broken" (the stream
// failed) or "too-large" for the body, "bounds" for the header block. False for another word.
bool apply_transport_word(std::string_view word, http::HttpResponse& response);
// A 200 answer of content type "application/json" whose body is the compact writing of the
// object of `members` (in any order, no name twice): a value written back as a fresh answer.
http::HttpResponse json_answer(JsonObject members);

// Equal as JSON texts would be: numbers by their mathematical value whatever their kind (an
// integer read as 1 equals a double read as 1.0, and -0.0 equals 0), everything else exactly.
bool same_json(const JsonValue& a, const JsonValue& b) noexcept;
// The same, with numbers compared as the doubles nearest to them: what a canonical writing
// keeps of an integer (2^53 + 1 and 2^53 are one number there).
bool same_json_as_doubles(const JsonValue& a, const JsonValue& b) noexcept;

}  // namespace tabulon::fuzz
