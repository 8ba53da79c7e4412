// The embedded review client's construction and failure value, and the frame every review
// operation shares: the review-request operations run through their own HTTP client with a
// smaller response bound, and their failures are converted into CaseworkError values.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "casework/error.h"
#include "platform/http_client.h"
#include "platform/json_value.h"
#include "platform/secret.h"
#include "platform/url.h"

namespace tabulon::casework {

inline constexpr std::uint64_t kMaxReviewResponseBytes = 4194304;

struct CaseworkCallContext;  // request.h

// A problem answer the review client accepted; its status is the answer's.
struct ReviewProblem {
  std::string code;
  std::string title;
  std::string detail;
  std::string trace_id;
  std::optional<ValidationDetail> validation;
  std::uint16_t status = 0;
  friend bool operator==(const ReviewProblem&, const ReviewProblem&) = default;
};

// The review client's failure: the variants and meanings of CaseworkError, with the problem
// as the review client read it.
using ReviewClientError =
    std::variant<CaseworkError::ConfigurationData, CaseworkError::InvalidRequestData,
                 CaseworkError::TransportData, ReviewProblem, CaseworkError::ProtocolData>;

struct ReviewServiceOptions {
  std::string base_url;
  std::chrono::nanoseconds request_timeout{};
  std::chrono::nanoseconds connect_timeout{};
  std::optional<std::string> user_agent;
  std::optional<SecretBytes> trusted_roots;
  std::uint64_t max_response_bytes = 0;
};

class ReviewServiceClient {
 public:
  const Url& base_url() const noexcept { return base_url_; }
  std::chrono::nanoseconds request_timeout() const noexcept { return request_timeout_; }
  const http::HttpClient& http() const noexcept { return http_; }
  std::uint64_t max_response_bytes() const noexcept { return max_response_bytes_; }

 private:
  friend std::expected<ReviewServiceClient, ReviewClientError> build_service_http_client(
      ReviewServiceOptions);
  ReviewServiceClient(Url base_url, std::chrono::nanoseconds timeout, http::HttpClient http,
                      std::uint64_t bound)
      : base_url_(std::move(base_url)), request_timeout_(timeout), http_(std::move(http)),
        max_response_bytes_(bound) {}
  Url base_url_;
  std::chrono::nanoseconds request_timeout_;
  http::HttpClient http_;
  std::uint64_t max_response_bytes_;
};

// Checks, in order: the base URL, both timeouts non-zero, the bound from 1 to 4,194,304, the
// bundle size, then builds the HTTP client. Failures carry the casework configuration texts.
std::expected<ReviewServiceClient, ReviewClientError> build_service_http_client(
    ReviewServiceOptions options);

// ---- the frame every review operation shares ------------------------------------------------
//
// Calling order inside an operation: refuse a source profile (as a CaseworkError directly),
// check the operation's own arguments, check_route_identifier, start_review_request, the body
// where there is one, casework_profile_header, idempotency-key where there is one,
// poll_review_send, then read_review_answer (whose other statuses go to parse_review_problem),
// then the operation's own checks of the document; every failure leaves through
// review_error_to_casework_error.

inline constexpr std::string_view kReviewProfileInvalid = "the Duvorozi profile is invalid";

// The path text's segments (leading "/" removed, split at every "/") joined onto the base URL;
// a refused segment (empty, ".", "..") is InvalidRequest kRouteIdentifierInvalid.
std::expected<Url, ReviewClientError> check_route_identifier(const ReviewServiceClient& client,
                                                             std::string_view path);

// `method` to `url`. The body of an answer with one of `success` statuses is read within the
// client's max_response_bytes; any other status (another 2xx too) within the problem bound of
// 8,192 bytes. A bodiless request may be sent again by the HTTP layer on a kept connection that
// closed unanswered; one with a body goes to one connection at most.
http::HttpRequest start_review_request(const ReviewServiceClient& client, std::string_view method,
                                       const Url& url, std::span<const std::uint16_t> success);

// Authorization (the bearer value, wiped with the request), tabulon-casework-profile and
// Accept: application/json; the profile must be 1 to 128 bytes of letters, digits, "-", ".",
// ":" and "_", else InvalidRequest kReviewProfileInvalid and nothing is added.
std::expected<void, ReviewClientError> casework_profile_header(http::HttpRequest& request,
                                                               const CaseworkCallContext& context);

// Sends once: Transport(connect / timeout / exchange) without an answer, Protocol(status,
// header-bounds) for an answer whose headers break the shared bounds; otherwise the answer,
// its body not yet judged.
std::expected<http::HttpResponse, ReviewClientError> poll_review_send(
    const ReviewServiceClient& client, const http::HttpRequest& request);

// The trace id of the answer's traceparent, or Protocol(status, trace-context).
std::expected<std::string, ReviewClientError> trace_id_or_protocol_failure(
    const http::HttpResponse& response);

// Exactly one Content-Type value, equal to `media_type` byte for byte.
bool header_equals(std::span<const http::Header> headers, std::string_view media_type) noexcept;

// A success answer as strict JSON, with its status and trace id.
struct ReviewAnswer {
  std::uint16_t status = 0;
  JsonValue value;
  std::string trace_id;
};
// A status in `success`: trace id, exactly "application/json", the body within
// `max_response_bytes` (Transport otherwise), one strict JSON value (Protocol(status, body)
// otherwise). Any other status: parse_review_problem.
std::expected<ReviewAnswer, ReviewClientError> read_review_answer(
    http::HttpResponse& response, std::span<const std::uint16_t> success,
    std::uint64_t max_response_bytes);

// The success answer after its trace id was read: exactly "application/json", the body within
// `max_response_bytes`, one strict JSON value.
std::expected<ReviewAnswer, ReviewClientError> read_review_json(http::HttpResponse& response,
                                                                std::string trace_id,
                                                                std::uint64_t max_response_bytes);

// read_review_json in its two steps: the body taken unread once the media type and the bound
// are met, then parsed as one strict JSON value (Protocol(status, body) otherwise).
struct ReviewBody {
  std::uint16_t status = 0;
  SecretBytes body;
  std::string trace_id;
};
std::expected<ReviewBody, ReviewClientError> read_review_body(http::HttpResponse& response,
                                                              std::string trace_id,
                                                              std::uint64_t max_response_bytes);
std::expected<ReviewAnswer, ReviewClientError> parse_review_body(ReviewBody answer);

// The answer's failure, never a success: Protocol(status, status) without exactly
// "application/problem+json"; Transport for a body over 8,192 bytes or cut short;
// Protocol(status, problem) unless the document reads and its status, traceId (the answer
// must carry one), code (1 to 128 bytes of a-z, 0-9, "-", "."), type and the validation
// headers all fit; else the problem as received (its catalogue check comes in
// review_error_to_casework_error).
ReviewClientError parse_review_problem(http::HttpResponse& response);

// Configuration, InvalidRequest, Transport and Protocol pass through; a problem is believed
// only when a registered code's status, title and detail are the catalogue's (otherwise
// Protocol(problem) with its status and trace id); an unregistered code is taken as it is.
CaseworkError review_error_to_casework_error(ReviewClientError error);

}  // namespace tabulon::casework
