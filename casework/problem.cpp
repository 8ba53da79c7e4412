/*
 * Turns an HTTP answer the operation did not expect into a CaseworkError, believing a problem body
 * only when it matches the answer and the catalogue. map_error_response first checks the content
 * type and body bound and consumes the body. It reads the body with the kProblemDocument rules. It
 * then compares status and trace id with the response, the type URI with the code, and, for a
 * registered code, the status, title and detail with the catalogue. The attempt header is allowed
 * only with the recovery-pending code and the validation headers only with request.invalid. Any
 * mismatch gives a Problem protocol failure instead of a problem.
 */
#include "casework/problem.h"

#include <algorithm>
#include <utility>

#include "platform/document_rules.h"
#include "platform/trace_context.h"

namespace tabulon::casework {
namespace {

// A status: a JSON integer from 0 to 65535.
using Status = BoundedInteger<std::uint16_t, 0, 0xFFFF>;

// The parsed trace id is dropped; only whether TraceId::parse accepts the text matters, and the
// text itself is kept.
bool is_trace_id(std::string_view text) noexcept { return TraceId::parse(text).has_value(); }

// Reads the six members under these wire names. Because status is bounded to 16 bits and code and
// traceId carry form checks here, the parse function adds only the size check.
constexpr auto kProblemDocument = document_rules<ProblemDocument>(
    "struct ProblemDocument", required<&ProblemDocument::type, Text>("type"),
    required<&ProblemDocument::title, Text>("title"),
    required<&ProblemDocument::status, Status>("status"),
    required<&ProblemDocument::detail, Text>("detail"),
    required<&ProblemDocument::code, CheckedText<is_problem_code_form>>("code"),
    required<&ProblemDocument::trace_id, CheckedText<is_trace_id>>("traceId"));

constexpr std::string_view kAttemptHeader = "tabulon-casework-attempt";
constexpr std::string_view kValidationPathHeader = "tabulon-casework-validation-path";
constexpr std::string_view kValidationReasonHeader = "tabulon-casework-validation-reason";
// Longest validation path header value accepted, in bytes.
constexpr std::size_t kMaxValidationPathBytes = 256;

}  // namespace

// Counts bytes, not characters: 128 bytes pass and 129 fail. Only bytes 0x00 to 0x1F and 0x7F are
// refused, so bytes 0x80 and up pass.
bool is_problem_code_form(std::string_view code) noexcept {
  return code.size() <= kMaxProblemCodeBytes &&
         std::none_of(code.begin(), code.end(), [](char c) {
           // The cast keeps bytes above 0x7F from turning negative under a signed char and being
           // caught by the <= 0x1F test.
           const auto byte = static_cast<unsigned char>(c);
           return byte <= 0x1F || byte == 0x7F;
         });
}

bool read_validation_headers(std::span<const http::Header> headers, bool request_invalid,
                             std::optional<ValidationDetail>& validation) {
  const http::HeaderValues paths = http::find_header(headers, kValidationPathHeader);
  const http::HeaderValues reasons = http::find_header(headers, kValidationReasonHeader);
  // With no path header, success needs no reason header either, and validation is left untouched;
  // a reason without a path fails.
  if (paths.count == 0) return reasons.count == 0;
  if (paths.count != 1 || !request_invalid || reasons.count != 1) return false;
  const std::string& path = *paths.first;
  const std::string& reason_text = *reasons.first;
  if (path.empty() || path.size() > kMaxValidationPathBytes ||
      !http::is_visible_header_text(path) || !http::is_visible_header_text(reason_text)) {
    return false;
  }
  const ValidationReason reason = parse_validation_reason(reason_text);
  if (reason == ValidationReason::NotRegistered) return false;
  // Written only on success, so every false return leaves the caller's value as it was.
  validation = ValidationDetail{path, reason};
  return true;
}

std::optional<ProblemDocument> parse_casework_problem_document(std::string_view body,
                                                               std::size_t bound) {
  // Bound check first, so an empty or oversized body never reaches the JSON reader.
  if (body.empty() || body.size() > bound) return std::nullopt;
  auto document = read_document_text(body, kProblemDocument);
  if (!document) return std::nullopt;
  return std::move(*document);
}

CaseworkError map_error_response(http::HttpResponse& response) {
  const std::uint16_t status = response.status;
  std::optional<std::string> trace_id;
  // Without a traceparent header, trace_id stays empty and any problem body is later refused,
  // since its traceId must equal this one.
  if (auto found = find_traceparent_header(response.headers)) trace_id = found->to_string();
  const auto problem_failure = [&] {
    return CaseworkError::protocol(status, CaseworkProtocolFailure::Problem, trace_id);
  };

  const http::HeaderValues content_type = http::find_header(response.headers, "content-type");
  // The comparison is exact, so a media type with parameters such as a charset counts as not a
  // problem answer and only the status is reported.
  if (content_type.count != 1 || *content_type.first != kProblemMediaType) {
    return CaseworkError::protocol(status, CaseworkProtocolFailure::Status, std::move(trace_id));
  }
  // An oversized or unreadable body is reported as a transport failure, not a protocol one.
  if (const auto failure = http::bounded_body_failure(response, kMaxProblemBodyBytes)) {
    return CaseworkError::transport(*failure);
  }
  const SecretBytes body = std::move(response.body);
  auto document = parse_casework_problem_document(body.view(), kMaxProblemBodyBytes);
  if (!document || document->status != status || !trace_id ||
      document->trace_id != *trace_id) {
    return problem_failure();
  }
  // An unknown code is kept as unregistered rather than refused, but its type URI must still match
  // the one built from its own text.
  CaseworkProblemCode code = parse_problem_code(document->code);
  if (document->type != problem_type_uri(problem_code_name(code))) return problem_failure();
  std::optional<std::string> detail;
  // Only registered codes have catalogue text, so only they are checked against it and carry a
  // detail; for an unregistered code, detail stays empty.
  if (const auto catalogue = problem_catalogue_text(code)) {
    if (problem_status_for_code(code) != status || document->title != catalogue->title ||
        document->detail != catalogue->detail) {
      return problem_failure();
    }
    detail.emplace(catalogue->detail);
  }
  const bool recovery_pending =
      code.is_registered() && code.index() == kWorkItemRecoveryPending;
  const bool request_invalid = code.is_registered() && code.index() == kRequestInvalid;

  std::optional<Uuid> attempt;
  const http::HeaderValues attempt_values = http::find_header(response.headers, kAttemptHeader);
  // An attempt header is a failure unless the code is recovery-pending and the header appears once
  // as visible text.
  if (attempt_values.count > 0) {
    if (!recovery_pending || attempt_values.count > 1 ||
        !http::is_visible_header_text(*attempt_values.first)) {
      return problem_failure();
    }
    attempt = parse_canonical_uuid(*attempt_values.first);
    if (!attempt) return problem_failure();
  }

  std::optional<ValidationDetail> validation;
  // The request.invalid flag tells the header reader whether validation headers are allowed at
  // all.
  if (!read_validation_headers(response.headers, request_invalid, validation)) {
    return problem_failure();
  }

  return CaseworkError::problem(CaseworkProblem{.code = std::move(code),
                                                .detail = std::move(detail),
                                                .status = status,
                                                .trace_id = std::move(*trace_id),
                                                .original_attempt_id = attempt,
                                                .validation = std::move(validation)});
}

}  // namespace tabulon::casework
