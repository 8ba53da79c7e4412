// The frame every review operation shares: URLs, the caller headers, one send, the success
// answer and the problem answer.
#include <algorithm>
#include <utility>

#include "casework/internal/review_client.h"
#include "casework/problem.h"
#include "casework/request.h"
#include "platform/bearer.h"
#include "platform/canonical_reader.h"
#include "platform/trace_context.h"
#include "platform/try.h"
#include "platform/url.h"

namespace tabulon::casework {
namespace {

// The same media type is sent as the accept header and is required as the content-type of every
// success answer, so the two always agree.
constexpr std::string_view kJsonMediaType = "application/json";

// The trace id defaults to absent, so a failure found before any traceparent header is read
// carries no trace id.
ReviewClientError protocol(std::uint16_t status, CaseworkProtocolFailure failure,
                           std::optional<std::string> trace_id = std::nullopt) {
  return CaseworkError::ProtocolData{status, failure, std::move(trace_id)};
}

ReviewClientError transport(TransportFailureKind kind) { return CaseworkError::TransportData{kind}; }

// The name and value are copied into owned strings, so the views passed in need not outlive the
// request; every value is stored as SecretBytes, whether or not it is secret.
void add_header(http::HttpRequest& request, std::string_view name, std::string_view value) {
  request.headers.push_back(http::RequestHeader{std::string(name), SecretBytes(value)});
}

// The review service names its problems in lowercase letters, digits, "-" and "."; the problem
// document reader has already held the code to the problem code form (its bound among it).
bool is_problem_code_text(std::string_view code) noexcept {
  // An empty code is refused, and so is any character outside the set: "request.invalid" passes,
  // while "Request.invalid" fails on its capital R.
  return !code.empty() && std::all_of(code.begin(), code.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
}

// If no traceparent header is found, the answer has no trace id; otherwise the header's text form
// is used.
std::optional<std::string> answer_trace_id(const http::HttpResponse& response) {
  auto trace = find_traceparent_header(response.headers);
  if (!trace) return std::nullopt;
  return trace->to_string();
}

}  // namespace

// If joining the path segments onto the client's base URL fails, the call ends with
// InvalidRequestData (kRouteIdentifierInvalid) rather than a transport error, and nothing is sent.
std::expected<Url, ReviewClientError> check_route_identifier(const ReviewServiceClient& client,
                                                             std::string_view path) {
  const std::vector<std::string_view> segments = split_route(path);
  auto url = join_url_path_segments(client.base_url(), segments);
  if (!url) return std::unexpected(CaseworkError::InvalidRequestData{kRouteIdentifierInvalid});
  return std::move(*url);
}

// Each success status gets the client's response bound; every other status falls under the smaller
// problem bound. Only GET is marked resendable on a closed connection. Every other method, POST
// included, is delivered once, because repeating it could repeat its effect.
http::HttpRequest start_review_request(const ReviewServiceClient& client, std::string_view method,
                                       const Url& url, std::span<const std::uint16_t> success) {
  http::HttpRequest request;
  request.method = std::string(method);
  request.url = url.str();
  request.max_body_bytes = client.max_response_bytes();
  request.max_error_body_bytes = kMaxProblemBodyBytes;
  for (const std::uint16_t status : success) {
    request.status_body_bounds.add(status, client.max_response_bytes());
  }
  request.delivery = method == "GET" ? http::Delivery::ResendOnClosedConnection
                                     : http::Delivery::Once;
  return request;
}

// The profile is checked before any header is added, so a refused profile leaves the request
// unchanged. Headers are added in this order: authorization, profile, accept.
std::expected<void, ReviewClientError> casework_profile_header(
    http::HttpRequest& request, const CaseworkCallContext& context) {
  if (!is_profile_text(context.profile)) {
    return std::unexpected(CaseworkError::InvalidRequestData{kReviewProfileInvalid});
  }
  request.headers.push_back(authorization_header(context.token));
  add_header(request, "tabulon-casework-profile", context.profile);
  add_header(request, "accept", kJsonMediaType);
  return {};
}

// Send failures become transport errors. A response whose headers are out of bounds is refused as
// HeaderBounds before any trace id is read, so that error never carries one.
std::expected<http::HttpResponse, ReviewClientError> poll_review_send(
    const ReviewServiceClient& client, const http::HttpRequest& request) {
  auto response = client.http().send(request);
  if (!response) return std::unexpected(transport(response.error()));
  if (http::response_headers_out_of_bounds(*response)) {
    return std::unexpected(protocol(response->status, CaseworkProtocolFailure::HeaderBounds));
  }
  return std::move(*response);
}

// On the success path a missing traceparent is a TraceContext protocol failure.
// parse_review_problem instead tolerates its absence until the document's trace id is compared.
std::expected<std::string, ReviewClientError> trace_id_or_protocol_failure(
    const http::HttpResponse& response) {
  auto trace_id = answer_trace_id(response);
  if (!trace_id) {
    return std::unexpected(protocol(response.status, CaseworkProtocolFailure::TraceContext));
  }
  return std::move(*trace_id);
}

// The content-type header must occur exactly once and match byte for byte. Two content-type
// headers fail, and so does "application/json; charset=utf-8" when "application/json" is expected.
bool header_equals(std::span<const http::Header> headers, std::string_view media_type) noexcept {
  const http::HeaderValues content_type = http::find_header(headers, "content-type");
  return content_type.count == 1 && *content_type.first == media_type;
}

// Any status not in `success` goes to the problem reader. For example, with success {200, 201}, a
// 404 is parsed as a problem, while a 201 must carry a trace id and a JSON body.
std::expected<ReviewAnswer, ReviewClientError> read_review_answer(
    http::HttpResponse& response, std::span<const std::uint16_t> success,
    std::uint64_t max_response_bytes) {
  if (std::find(success.begin(), success.end(), response.status) == success.end()) {
    return std::unexpected(parse_review_problem(response));
  }
  TABULON_TRY_ASSIGN(std::string trace_id, trace_id_or_protocol_failure(response));
  return read_review_json(response, std::move(trace_id), max_response_bytes);
}

// The media type is checked before the body bound, so a wrong content-type is reported as a
// protocol failure even when the body is also too large. The body is moved out of `response` into
// the result.
std::expected<ReviewBody, ReviewClientError> read_review_body(http::HttpResponse& response,
                                                              std::string trace_id,
                                                              std::uint64_t max_response_bytes) {
  const std::uint16_t status = response.status;
  if (!header_equals(response.headers, kJsonMediaType)) {
    return std::unexpected(protocol(status, CaseworkProtocolFailure::MediaType, std::move(trace_id)));
  }
  if (const auto failure = http::bounded_body_failure(response, max_response_bytes)) {
    return std::unexpected(transport(*failure));
  }
  return ReviewBody{status, std::move(response.body), std::move(trace_id)};
}

// The body is held in a local SecretBytes for the length of the strict parse. A parse failure
// becomes a Body protocol failure that keeps the answer's trace id.
std::expected<ReviewAnswer, ReviewClientError> parse_review_body(ReviewBody answer) {
  const SecretBytes body = std::move(answer.body);
  auto value = canonical_parse_strict(body.view());
  if (!value) {
    return std::unexpected(
        protocol(answer.status, CaseworkProtocolFailure::Body, std::move(answer.trace_id)));
  }
  return ReviewAnswer{answer.status, std::move(*value), std::move(answer.trace_id)};
}

// The two steps are split so a caller can bound and take the body without parsing it.
std::expected<ReviewAnswer, ReviewClientError> read_review_json(http::HttpResponse& response,
                                                                std::string trace_id,
                                                                std::uint64_t max_response_bytes) {
  TABULON_TRY_ASSIGN(ReviewBody body,
                     read_review_body(response, std::move(trace_id), max_response_bytes));
  return parse_review_body(std::move(body));
}

// Checks run in this order: problem media type (Status failure), body bound (transport error),
// then the document itself. Each protocol failure carries the header trace id if one was found.
ReviewClientError parse_review_problem(http::HttpResponse& response) {
  const std::uint16_t status = response.status;
  const std::optional<std::string> trace_id = answer_trace_id(response);
  const auto problem_failure = [&] {
    return protocol(status, CaseworkProtocolFailure::Problem, trace_id);
  };
  if (!header_equals(response.headers, kProblemMediaType)) {
    return protocol(status, CaseworkProtocolFailure::Status, trace_id);
  }
  if (const auto failure = http::bounded_body_failure(response, kMaxProblemBodyBytes)) {
    return transport(*failure);
  }
  const SecretBytes body = std::move(response.body);
  auto document = parse_casework_problem_document(body.view(), kMaxProblemBodyBytes);
  // The document must repeat the response status and the traceparent trace id. For example, a
  // document saying 409 on a 400 response is a Problem failure, and so is any document when the
  // response had no traceparent. Its type must also be the URI derived from its code.
  if (!document || document->status != status || !trace_id ||
      document->trace_id != *trace_id || !is_problem_code_text(document->code) ||
      document->type != problem_type_uri(document->code)) {
    return problem_failure();
  }
  const CaseworkProblemCode code = parse_problem_code(document->code);
  // Only a registered code equal to kRequestInvalid sets the flag that read_validation_headers
  // receives. Any validation detail is filled in by that reader alone.
  const bool request_invalid = code.is_registered() && code.index() == kRequestInvalid;
  std::optional<ValidationDetail> validation;
  if (!read_validation_headers(response.headers, request_invalid, validation)) {
    return problem_failure();
  }
  return ReviewProblem{.code = std::move(document->code),
                       .title = std::move(document->title),
                       .detail = std::move(document->detail),
                       .trace_id = std::move(document->trace_id),
                       .validation = std::move(validation),
                       .status = status};
}

}  // namespace tabulon::casework
