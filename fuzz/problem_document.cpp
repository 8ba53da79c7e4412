// The problem path: a problem answer's headers and document, read against the catalogue.
//
// Input: one byte of answer flags, then the document. The answer is built around the document
// so that most inputs reach the catalogue: the status is the document's own "status" (400 when
// it has none), the traceparent carries the document's "traceId" when it has one that can be
// spelled in a header, and the problem headers are present. The flags break one of these
// agreements at a time, so the header checks are driven too.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support/engine_client.h"
#include "fuzz/support/fuzz_support.h"
#include "platform/trace_context.h"
#include "vorn/error.h"
#include "vorn/problem.h"
#include "vorn/problem_catalogue.h"
#include "vorn/strict_json.h"

using namespace tabulon;
using namespace tabulon::vorn;

namespace {

constexpr std::string_view kDefaultTraceId = "0af7651916cd43dd8448eb211c80319c";

enum Flag : std::uint8_t {
  kOtherStatus = 1,       // the status one above the document's
  kFixedTrace = 2,        // the traceparent keeps a fixed trace identifier
  kNoTraceparent = 4,
  kNoCacheControl = 8,
  kJsonMediaType = 16,    // "application/json" instead of the problem media type
  kTwoTraceparents = 32,
};

// The document's status and trace identifier as the answer should repeat them.
void answer_from_document(std::string_view body, std::uint16_t& status, std::string& trace_id) {
  const auto document = parse_strict_json(body);
  if (!document) return;
  const JsonValue* s = document->find("status");
  if (s != nullptr && s->is_uint() && s->as_uint() >= 100 && s->as_uint() <= 999) {
    status = static_cast<std::uint16_t>(s->as_uint());
  }
  const JsonValue* t = document->find("traceId");
  if (t != nullptr && t->is_string() && t->as_string().size() == 32 &&
      http::is_visible_header_text(t->as_string())) {
    trace_id = t->as_string();
  }
}

void check_error(const EngineClientError& error, const http::HttpResponse& response,
                 std::string_view body) {
  using Kind = EngineClientError::Kind;
  const Kind kind = error.kind();
  fuzz::check(kind == Kind::Problem || kind == Kind::UnrecognizedProblem ||
                  kind == Kind::Protocol || kind == Kind::Transport,
              "a problem answer read as a configuration, request or token failure");
  (void)client_error_message(error);
  if (kind != Kind::Problem && kind != Kind::UnrecognizedProblem) return;

  fuzz::check(parse_problem_details(body).has_value(),
              "a problem read from a document that the document reader refuses");
  const auto trace = find_traceparent_header(response.headers);
  fuzz::check(trace.has_value() && error.trace_id() == trace->text(),
              "a problem whose trace identifier is not the answer's");
  if (const auto* problem = error.as_problem()) {
    fuzz::check(problem->status == response.status &&
                    problem_code_status(problem->code) == response.status,
                "a registered problem under another status than its code's");
    if (problem->field_path) {
      fuzz::check(check_problem_pointer(*problem->field_path).has_value() &&
                      !field_path_refused_for_code(check_problem_pointer(*problem->field_path),
                                                   problem->code),
                  "a problem carrying a field path its code refuses");
    }
    if (problem->refusal_or_reason_code) {
      fuzz::check(is_problem_text(*problem->refusal_or_reason_code),
                  "a refusal or reason code that is not problem text");
    }
  } else {
    fuzz::check(!error.as_unrecognized_problem() ||
                    error.as_unrecognized_problem()->status == response.status,
                "an unrecognised problem under another status than the answer's");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const auto body = fuzz::as_text(data + 1, size - 1);

  std::uint16_t status = 400;
  std::string trace_id(kDefaultTraceId);
  answer_from_document(body, status, trace_id);
  if (flags & kOtherStatus) ++status;
  if (flags & kFixedTrace) trace_id = kDefaultTraceId;

  http::HttpResponse response;
  response.status = status;
  const std::string traceparent = "00-" + trace_id + "-b7ad6b7169203331-01";
  if (!(flags & kNoTraceparent)) response.headers.push_back({"traceparent", traceparent});
  if (flags & kTwoTraceparents) response.headers.push_back({"traceparent", traceparent});
  if (!(flags & kNoCacheControl)) response.headers.push_back({"cache-control", "no-store"});
  response.headers.push_back(
      {"content-type", flags & kJsonMediaType ? "application/json"
                                              : std::string(kProblemMediaType)});
  response.body = SecretBytes(body);

  const EngineClientError error = parse_problem_response(response, fuzz::engine_client());
  check_error(error, response, body);
  return 0;
}
