// The casework problem path: an answer's header lines and body mapped to one CaseworkError.
//
// Input: header lines ("name:value", one a line) up to the first empty line, then the body.
// The status comes from the body's "status" when it has one (else 400), so most inputs reach
// the catalogue. Properties: the result is never a success in disguise, an accepted problem
// carries a trace id, a catalogue status and a code of the problem code form, and companion
// details appear only with their codes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "casework/error.h"
#include "casework/problem.h"
#include "casework/problem_catalogue.h"
#include "fuzz/support/fuzz_support.h"
#include "platform/json_document.h"
#include "platform/trace_context.h"

using namespace tabulon;
using namespace tabulon::casework;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::as_text(data, size);
  const std::size_t split = input.find("\n\n");
  const std::string_view head = split == std::string_view::npos ? input : input.substr(0, split);
  const std::string_view body =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 2);

  http::HttpResponse response;
  response.status = 400;
  if (auto document = read_json_document(body)) {
    if (const JsonValue* s = document->find("status");
        s != nullptr && s->is_uint() && s->as_uint() >= 100 && s->as_uint() <= 999) {
      response.status = static_cast<std::uint16_t>(s->as_uint());
    }
  }
  for (const fuzz::HeaderLine& line : fuzz::header_lines(head)) {
    std::string name = line.name;
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    response.headers.push_back({std::move(name), line.value});
  }
  response.body = SecretBytes(body);

  const CaseworkError error = map_error_response(response);
  if (const CaseworkProblem* problem = error.as_problem()) {
    fuzz::check(TraceId::parse(problem->trace_id).has_value(), "a problem without a trace id");
    fuzz::check(problem->status == response.status, "a problem with another status");
    fuzz::check(is_problem_code_form(problem_code_name(problem->code)),
                "a problem code with a control byte or past its bound");
    if (const auto status = problem_status_for_code(problem->code)) {
      fuzz::check(*status == problem->status, "a registered problem off its catalogue status");
    }
    const bool pending = problem->code.is_registered() &&
                         problem->code.index() == kWorkItemRecoveryPending;
    const bool invalid = problem->code.is_registered() && problem->code.index() == kRequestInvalid;
    fuzz::check(!problem->original_attempt_id || pending, "an attempt id beside another code");
    fuzz::check(!problem->validation || invalid, "validation beside another code");
  } else {
    fuzz::check(error.kind() == CaseworkError::Kind::Protocol ||
                    error.kind() == CaseworkError::Kind::Transport,
                "a problem answer gives neither a problem nor a protocol failure");
  }
  return 0;
}
