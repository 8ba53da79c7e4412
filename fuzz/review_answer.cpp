// The review client's answer path: the success answer (read_review_answer, then the create or
// read operation's document and its checks) and the problem answer (parse_review_problem, then
// the conversion to a CaseworkError).
//
// Input: an answer (fuzz::split_answer) whose status line is
//     "<status> [create|read|lookup [<body bound> [timeout|broken|too-large|bounds]]]"
// (read by default; the create operation takes 200 and 201, the read 200 only; the bound is
// 65,536 by default). A lookup answer is read by read_lookup_answer against the acceptance
// the result itself names.
//
// Properties: an answer of another status fails exactly as parse_review_problem says, and an
// accepted problem carries the answer's status and trace id, a code of the protocol's grammar,
// and validation only beside request.invalid; once converted, a registered code carries its
// catalogue status. An accepted success answer had exactly one Content-Type
// "application/json", a valid traceparent whose trace id it carries, and a body within the
// bound; a document that passed its checks is written and read back to itself.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "casework/internal/review_exchange.h"
#include "casework/review_documents.h"
#include "casework/review_requests.h"
#include "fuzz/support/fuzz_support.h"
#include "platform/canonical_reader.h"
#include "platform/trace_context.h"

using namespace tabulon;
using namespace tabulon::casework;

namespace {

constexpr std::array<std::uint16_t, 2> kCreateSuccess{200, 201};
constexpr std::array<std::uint16_t, 1> kReadSuccess{200};

std::uint64_t bound_word(std::string_view word) {
  if (word.empty() || word.size() > 9) return 65536;
  std::uint64_t n = 0;
  for (const char c : word) {
    if (c < '0' || c > '9') return 65536;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

void check_problem(const ReviewClientError& error, const http::HttpResponse& sent) {
  const auto* problem = std::get_if<ReviewProblem>(&error);
  if (problem == nullptr) return;
  const auto trace = find_traceparent_header(sent.headers);
  fuzz::check(trace && trace->to_string() == problem->trace_id,
              "a problem without the answer's trace id");
  fuzz::check(problem->status == sent.status, "a problem with another status");
  fuzz::check(!problem->code.empty() && problem->code.size() <= 128 &&
                  std::all_of(problem->code.begin(), problem->code.end(),
                              [](char c) {
                                return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                       c == '-' || c == '.';
                              }),
              "a problem code outside the grammar");
  fuzz::check(!problem->validation || problem->code == "request.invalid",
              "validation beside another code");
  const CaseworkError converted = review_error_to_casework_error(*problem);
  if (const CaseworkProblem* accepted = converted.as_problem()) {
    if (const auto status = problem_status_for_code(accepted->code)) {
      fuzz::check(*status == accepted->status, "a registered problem off its catalogue status");
    }
  }
}

template <class Rules>
void check_round_trip(const typename Rules::Doc& document, const Rules& rules) {
  const auto written = document_json_value(document, rules);
  if (!written) return;  // a date-time an offset moved outside the writable years
  const auto again = read_document(*written, rules);
  fuzz::check(again.has_value() && *again == document, "a checked document reads back differently");
}

// A lookup: the trace id is demanded first; an available result echoes the acceptance; the
// bodiless availabilities had no Content-Type and an empty body.
void check_lookup(const fuzz::AnswerInput& input, std::uint64_t bound, std::string_view verdict) {
  http::HttpResponse response = fuzz::http_response(input);
  fuzz::apply_transport_word(verdict, response);
  const http::HttpResponse sent = response;
  ReviewRequestAccepted accepted;
  if (const auto value = canonical_parse_strict(sent.body.view())) {
    if (auto result = read_review_result(*value)) {
      accepted = {result->request_id, result->subject, result->policy,
                  result->submission_digest};
    }
  }
  const auto answer = read_lookup_answer(response, bound, accepted);
  const auto trace = find_traceparent_header(sent.headers);
  if (!trace) {
    fuzz::check(!answer, "a lookup answer accepted without a trace id");
    return;
  }
  if (!answer) {
    check_problem(answer.error(), sent);
    return;
  }
  fuzz::check(answer->trace_id == trace->to_string(), "a lookup answer with another trace id");
  if (answer->kind == ReviewResultAvailabilityKind::Available) {
    fuzz::check(sent.status == 200 && answer->result &&
                    result_echoes_acceptance(*answer->result, accepted),
                "an available result that does not echo its acceptance");
  } else {
    fuzz::check(!answer->result && sent.body.empty() &&
                    http::find_header(sent.headers, "content-type").count == 0,
                "a bodiless availability with a body or a content type");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::AnswerInput input = fuzz::split_answer(fuzz::as_text(data, size));
  const auto word = [&](std::size_t i) {
    return i < input.words.size() ? input.words[i] : std::string_view();
  };
  if (word(0) == "lookup") {
    check_lookup(input, bound_word(word(1)), word(2));
    return 0;
  }
  const bool create = word(0) == "create";
  const std::span<const std::uint16_t> success =
      create ? std::span<const std::uint16_t>(kCreateSuccess)
             : std::span<const std::uint16_t>(kReadSuccess);
  const std::uint64_t bound = bound_word(word(1));
  http::HttpResponse response = fuzz::http_response(input);
  fuzz::apply_transport_word(word(2), response);
  const http::HttpResponse sent = response;

  auto answer = read_review_answer(response, success, bound);
  if (std::find(success.begin(), success.end(), sent.status) == success.end()) {
    http::HttpResponse other = sent;
    const ReviewClientError expected = parse_review_problem(other);
    fuzz::check(!answer && answer.error() == expected,
                "an answer of another status not read as a problem answer");
    check_problem(expected, sent);
    return 0;
  }
  if (!answer) return 0;
  const auto trace = find_traceparent_header(sent.headers);
  const http::HeaderValues type = http::find_header(sent.headers, "content-type");
  fuzz::check(trace && trace->to_string() == answer->trace_id && type.single() != nullptr &&
                  *type.single() == "application/json" && sent.body.size() <= bound,
              "a success answer accepted past one of its checks");
  if (create) {
    const auto accepted = review_request_accepted_from_json(answer->value);
    if (!accepted) return 0;
    check_round_trip(*accepted, kReviewRequestAccepted);
    static_cast<void>(accepted_binding_matches(*accepted, accepted->policy.id, accepted->subject,
                                               accepted->submission_digest));
  } else {
    const auto view = read_review_request_view(answer->value);
    if (!view) return 0;
    check_round_trip(*view, kReviewRequestView);
    static_cast<void>(validate_review_request_view(*view, view->request_id));
  }
  return 0;
}
