// The casework transport path every operation stands on: the success-answer rule
// (read_success_answer, and decode_json_response over it with the plain JSON reader as the
// document reader) and the no-content rule (read_no_content_answer).
//
// Input: an answer (fuzz::split_answer) whose status line is
//     "<status> [<expected> [<body bound> [timeout|broken|too-large]]]"
// with the expected status 200 and the bound 65,536 by default; the last word is the transport's
// verdict on the body (fuzz::apply_transport_word). An expected status of 204 reads through the
// no-content rule.
//
// Properties, against the rule spelled out here check by check in its order: a refusal is the
// failure of the first check the answer breaks (another status gives exactly what
// map_error_response gives), by both steps; an accepted answer carries the canonical
// traceparent's trace id and the body as received; decoded, a body that is no JSON document is
// a body failure, and otherwise the value is the body's, which written back reads again to the
// same value.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "casework/error.h"
#include "casework/problem.h"
#include "casework/send.h"
#include "fuzz/support/fuzz_support.h"
#include "platform/json_document.h"
#include "platform/json_text.h"
#include "platform/trace_context.h"

using namespace tabulon;
using namespace tabulon::casework;

namespace {

constexpr std::uint64_t kDefaultBound = 65536;

std::uint64_t number_word(std::string_view word, std::uint64_t otherwise) {
  if (word.empty() || word.size() > 9) return otherwise;
  std::uint64_t n = 0;
  for (const char c : word) {
    if (c < '0' || c > '9') return otherwise;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// The failure the rule gives for an answer of the expected status, or nothing when it
// passes every check before the body's own reading. The body bound decides before a stream
// failure, and a body the client stopped at its own bound is too large.
std::optional<CaseworkError> head_failure(const http::HttpResponse& response, bool no_content,
                                          std::uint64_t bound, std::optional<std::string>& trace) {
  const auto parsed = find_traceparent_header(response.headers);
  if (!parsed) {
    return CaseworkError::protocol(response.status, CaseworkProtocolFailure::TraceContext);
  }
  trace = parsed->to_string();
  if (!no_content) {
    const http::HeaderValues type = http::find_header(response.headers, "content-type");
    if (type.single() == nullptr || *type.single() != "application/json") {
      return CaseworkError::protocol(response.status, CaseworkProtocolFailure::MediaType, trace);
    }
  }
  if (response.body.size() > bound ||
      response.body_failure == TransportFailureKind::ResponseTooLarge) {
    return CaseworkError::transport(TransportFailureKind::ResponseTooLarge);
  }
  if (response.body_failure) return CaseworkError::transport(*response.body_failure);
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::AnswerInput input = fuzz::split_answer(fuzz::as_text(data, size));
  const auto word = [&](std::size_t i) {
    return i < input.words.size() ? input.words[i] : std::string_view();
  };
  const auto expected = static_cast<std::uint16_t>(number_word(word(0), 200) % 1000);
  const bool no_content = expected == 204;
  const std::uint64_t bound = no_content ? 1 : number_word(word(1), kDefaultBound);
  http::HttpResponse response = fuzz::http_response(input);
  fuzz::apply_transport_word(word(2), response);
  const http::HttpResponse sent = response;  // the readers may take the body

  std::expected<std::string, CaseworkError> trace_id;
  std::optional<SecretBytes> body;
  if (no_content) {
    trace_id = read_no_content_answer(response, expected);
  } else if (auto answer = read_success_answer(response, expected, bound)) {
    trace_id = std::move(answer->trace_id);
    body = std::move(answer->body);
  } else {
    trace_id = std::unexpected(std::move(answer.error()));
  }
  // The same answer through the decoding step, with the plain JSON reader as its document.
  const auto json_reader = [](std::string_view text) { return read_json_document(text); };
  std::optional<std::expected<Decoded<JsonValue>, CaseworkError>> decoded;
  if (!no_content) {
    http::HttpResponse copy = sent;
    decoded = decode_json_response(copy, expected, bound, json_reader);
  }
  const auto refused_alike = [&](const CaseworkError& error) {
    return !trace_id && trace_id.error() == error &&
           (!decoded || (!*decoded && decoded->error() == error));
  };

  if (sent.status != expected) {
    http::HttpResponse other = sent;
    fuzz::check(refused_alike(map_error_response(other)),
                "an answer of another status not mapped as an error answer");
    return 0;
  }
  std::optional<std::string> trace;
  if (const auto failure = head_failure(sent, no_content, bound, trace)) {
    fuzz::check(refused_alike(*failure),
                "an answer refused for another reason than its first broken check");
    return 0;
  }
  if (no_content) {
    if (sent.body.empty()) {
      fuzz::check(trace_id.has_value() && *trace_id == *trace,
                  "an empty 204 answer refused, or read with another trace id");
    } else {
      fuzz::check(!trace_id && trace_id.error() == CaseworkError::protocol(
                                                       sent.status, CaseworkProtocolFailure::Body,
                                                       trace),
                  "a 204 answer with a body not refused as a body failure");
    }
    return 0;
  }
  fuzz::check(trace_id.has_value() && *trace_id == *trace && body &&
                  body->view() == sent.body.view(),
              "an answer that passes every check refused, or read with another trace id or body");
  const auto body_value = read_json_document(sent.body.view());
  if (!body_value) {
    fuzz::check(!*decoded && decoded->error() == CaseworkError::protocol(
                                                     sent.status, CaseworkProtocolFailure::Body,
                                                     trace),
                "an answer whose body is no JSON document not refused as a body failure");
    return 0;
  }
  fuzz::check(decoded->has_value() && (*decoded)->trace_id == *trace &&
                  (*decoded)->document == *body_value,
              "a decoded answer's value differs from its body's");
  std::string written;
  fuzz::check(append_compact_json((*decoded)->document, written).has_value(),
              "an accepted answer's value cannot be written");
  const auto again = read_json_document(written);
  fuzz::check(again.has_value() && fuzz::same_json(*again, (*decoded)->document),
              "an accepted answer's value does not read back from its writing");
  return 0;
}
