/*
 * Carries one engine read from its description to a checked answer: build the URI, send a GET with
 * `accept` and, if asked, authorization, then accept only a 200 answer. That answer's headers must
 * pass the success-read checks before its body is read within the client's bound. Every step
 * returns early with its EngineClientError, so a later step never runs after a failure.
 */
#include "vorn/pipeline.h"

#include "platform/try.h"
#include "vorn/problem.h"
#include "vorn/response_checks.h"
#include "vorn/transport.h"

namespace tabulon::vorn {

std::expected<CheckedResponse, EngineClientError> send_engine_request(const EngineRequest& request) {
  const EngineClient& client = request.client;
  // build_request_uri takes views. They point into request.path_segments, which outlives this
  // call.
  std::vector<std::string_view> segments(request.path_segments.begin(),
                                         request.path_segments.end());
  TABULON_TRY_ASSIGN(auto uri, build_request_uri(client, segments, request.query));

  http::HttpRequest http_request =
      start_engine_request(client, "GET", std::move(uri), request.accept);
  TABULON_TRY(apply_authorization(http_request, client, request.authorize));
  TABULON_TRY_ASSIGN(auto response, execute_transport_request(http_request, client));
  return read_success_response(response, client, request.accept, request.expect_no_entity_tag);
}

std::expected<CheckedResponse, EngineClientError> read_success_response(
    http::HttpResponse& response, const EngineClient& client, std::string_view accept,
    bool expect_no_entity_tag) {
  // Any other status is read as a problem answer, and none of the success checks are run on it.
  if (response.status != 200) return std::unexpected(parse_problem_response(response, client));

  ResponseCheckState state;
  state.status = response.status;
  state.headers = response.headers;
  state.media_type = accept;
  state.entity_tag = expect_no_entity_tag ? HeaderRule::Forbidden : HeaderRule::Required;
  state.location = HeaderRule::Forbidden;
  // The headers are checked before the body is read, so a failing answer's body is never read.
  TABULON_TRY(run_response_checks(kSuccessReadChecks, state));
  TABULON_TRY_ASSIGN(auto body, read_bounded_body(response, client, client.max_response_bytes()));

  return make_checked_response(state, std::move(body), accept);
}

CheckedResponse make_checked_response(ResponseCheckState& state, SecretBytes body,
                                      std::string_view media_type) {
  CheckedResponse checked;
  checked.status = state.status;
  // trace_id is dereferenced without a test, so `state` must already hold one; here that comes
  // from a passing run of the checks.
  checked.trace_id = std::move(*state.trace_id);
  checked.entity_tag = std::move(state.entity_tag_value);
  checked.link = std::move(state.link);
  checked.location = std::move(state.location_value);
  checked.engine_version = std::move(state.engine_version);
  checked.media_type = std::string(media_type);
  checked.body = std::move(body);
  return checked;
}

}  // namespace tabulon::vorn
