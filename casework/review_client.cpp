/*
 * Builds the review service's HTTP client from its options and converts review-client errors into
 * CaseworkError. Construction checks the options in a fixed order and builds the HTTP client only
 * once every check has passed; each failure is a Configuration error with a fixed text. The
 * converter maps the plain error alternatives one to one. It checks a service problem against the
 * problem catalogue before keeping it as a Problem.
 */
#include "casework/internal/review_client.h"

#include <utility>

#include "casework/config.h"

namespace tabulon::casework {
namespace {

// Wraps a fixed text as the configuration alternative of ReviewClientError.
ReviewClientError configuration(std::string_view text) {
  return CaseworkError::ConfigurationData{text};
}

}  // namespace

std::expected<ReviewServiceClient, ReviewClientError> build_service_http_client(
    ReviewServiceOptions options) {
  auto parsed = parse_url(options.base_url);
  // The URL must first parse and then pass validate_base_url; both failures give the same
  // kBaseUrlUnusable text.
  if (!parsed) return std::unexpected(configuration(kBaseUrlUnusable));
  auto base = validate_base_url(std::move(*parsed));
  if (!base) return std::unexpected(configuration(kBaseUrlUnusable));
  // A zero in either timeout is refused; only the counts are compared with zero, whatever their
  // units.
  if (options.request_timeout.count() == 0 || options.connect_timeout.count() == 0) {
    return std::unexpected(configuration(kTimeoutsZero));
  }
  // The accepted response bound runs from 1 to kMaxReviewResponseBytes, inclusive.
  if (options.max_response_bytes == 0 || options.max_response_bytes > kMaxReviewResponseBytes) {
    return std::unexpected(configuration(kResponseBoundOutOfRange));
  }
  // Roots that are absent skip this check; present roots must fit the HTTP layer's byte limit.
  if (options.trusted_roots && options.trusted_roots->size() > http::kMaxTrustedRootsBytes) {
    return std::unexpected(configuration(kBundleTooLarge));
  }
  http::HttpClientOptions http_options;
  // Only user_agent and trusted_roots are moved out. The timeouts and the response bound are
  // copied, so options can still be read below.
  http_options.user_agent = std::move(options.user_agent);
  http_options.trusted_roots = std::move(options.trusted_roots);
  http_options.request_timeout = options.request_timeout;
  http_options.connect_timeout = options.connect_timeout;
  auto http = http::build_http_client(std::move(http_options));
  if (!http) return std::unexpected(configuration(kHttpClientNotBuilt));
  // The request timeout is kept by the service client as well as being given to the HTTP client.
  return ReviewServiceClient(std::move(*base), options.request_timeout, std::move(*http),
                             options.max_response_bytes);
}

CaseworkError review_error_to_casework_error(ReviewClientError error) {
  struct Convert {
    CaseworkError operator()(CaseworkError::ConfigurationData d) const {
      return CaseworkError::configuration(d.message);
    }
    CaseworkError operator()(CaseworkError::InvalidRequestData d) const {
      return CaseworkError::invalid_request(d.message);
    }
    CaseworkError operator()(CaseworkError::TransportData d) const {
      return CaseworkError::transport(d.kind);
    }
    CaseworkError operator()(CaseworkError::ProtocolData d) const {
      return CaseworkError::protocol(d.status, d.failure, std::move(d.trace_id));
    }
    // Codes with catalogue text must match the catalogue's status, title and detail, otherwise the
    // problem is reported as a Protocol failure. Codes without catalogue text pass with no detail,
    // and original_attempt_id is always left empty.
    CaseworkError operator()(ReviewProblem p) const {
      CaseworkProblemCode code = parse_problem_code(p.code);
      std::optional<std::string> detail;
      if (const auto text = problem_catalogue_text(code)) {
        if (problem_status_for_code(code) != p.status || text->title != p.title ||
            text->detail != p.detail) {
          return CaseworkError::protocol(p.status, CaseworkProtocolFailure::Problem,
                                         std::move(p.trace_id));
        }
        // The detail comes from the catalogue, not from the problem.
        detail.emplace(text->detail);
      }
      return CaseworkError::problem(CaseworkProblem{.code = std::move(code),
                                                    .detail = std::move(detail),
                                                    .status = p.status,
                                                    .trace_id = std::move(p.trace_id),
                                                    .original_attempt_id = std::nullopt,
                                                    .validation = std::move(p.validation)});
    }
  };
  return std::visit(Convert{}, std::move(error));
}

}  // namespace tabulon::casework
