#include "vorn/pipeline.h"

#include "vorn/problem.h"
#include "vorn/response_checks.h"
#include "vorn/transport.h"

namespace tabulon::vorn {

std::expected<CheckedResponse, EngineClientError> send_engine_request(const EngineRequest& request) {
  const EngineClient& client = request.client;
  std::vector<std::string_view> segments(request.path_segments.begin(),
                                         request.path_segments.end());
  auto uri = build_request_uri(client, segments, request.query);
  if (!uri) return std::unexpected(std::move(uri.error()));

  http::HttpRequest http_request =
      start_engine_request(client, "GET", std::move(*uri), request.accept);
  if (auto authorized = apply_authorization(http_request, client, request.authorize); !authorized) {
    return std::unexpected(std::move(authorized.error()));
  }
  auto response = execute_transport_request(http_request, client);
  if (!response) return std::unexpected(std::move(response.error()));
  return read_success_response(*response, client, request.accept, request.expect_no_entity_tag);
}

std::expected<CheckedResponse, EngineClientError> read_success_response(
    http::HttpResponse& response, const EngineClient& client, std::string_view accept,
    bool expect_no_entity_tag) {
  if (response.status != 200) return std::unexpected(parse_problem_response(response, client));

  ResponseCheckState state;
  state.status = response.status;
  state.headers = response.headers;
  state.media_type = accept;
  state.entity_tag = expect_no_entity_tag ? HeaderRule::Forbidden : HeaderRule::Required;
  state.location = HeaderRule::Forbidden;
  if (auto ok = run_response_checks(kSuccessReadChecks, state); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  auto body = read_bounded_body(response, client, client.max_response_bytes());
  if (!body) return std::unexpected(std::move(body.error()));

  return make_checked_response(state, std::move(*body), accept);
}

CheckedResponse make_checked_response(ResponseCheckState& state, SecretBytes body,
                                      std::string_view media_type) {
  CheckedResponse checked;
  checked.status = state.status;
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
