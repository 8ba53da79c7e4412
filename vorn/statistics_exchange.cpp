#include "vorn/statistics_exchange.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <utility>

#include "vorn/strict_json.h"
#include "vorn/transport.h"

namespace tabulon::vorn {
namespace {

using K = ProtocolFailureKind;

std::unexpected<EngineClientError> protocol(const ResponseCheckState& state, K kind) {
  return std::unexpected(EngineClientError::protocol(state.status, kind, state.trace_id));
}

// The SHA-256 of the body equals the digest's 32 bytes.
bool body_matches_digest(std::string_view body, const ReprDigest& digest) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> hash{};
  unsigned int length = 0;
  if (EVP_Digest(body.data(), body.size(), hash.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.sha256.size()) {
    return false;
  }
  return std::equal(digest.sha256.begin(), digest.sha256.end(), hash.begin());
}

}  // namespace

std::string_view statistics_accept(StatisticsFormat format) noexcept {
  switch (format) {
    case StatisticsFormat::Json:
      return "application/json";
    case StatisticsFormat::Csv:
      return "text/csv";
  }
  std::unreachable();
}

std::string_view statistics_content_type(StatisticsFormat format) noexcept {
  switch (format) {
    case StatisticsFormat::Json:
      return "application/json";
    case StatisticsFormat::Csv:
      return "text/csv; charset=utf-8";
  }
  std::unreachable();
}

std::expected<StatisticsAnswer, EngineClientError> check_statistics_response(
    http::HttpResponse& response, const EngineClient& client, const StatisticsCheck& check) {
  const std::string_view content_type = statistics_content_type(check.accept);
  auto state = check_write_head(response, client, check.expected_status, content_type);
  if (!state) return std::unexpected(std::move(state.error()));
  state->entity_tag = HeaderRule::Forbidden;
  state->location = HeaderRule::Forbidden;
  if (auto ok = check_entity_tag(*state); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = check_link(*state); !ok) return std::unexpected(std::move(ok.error()));
  if (check.link_forbidden && state->link) return protocol(*state, K::ProfileLink);
  if (auto ok = check_location(*state); !ok) return std::unexpected(std::move(ok.error()));
  auto digest = read_repr_digest_header(state->status, state->headers, state->trace_id,
                                        check.digest_required);
  if (!digest) return std::unexpected(std::move(digest.error()));
  static_cast<void>(check_engine_version(*state));
  auto body = read_bounded_body(response, client, client.max_response_bytes());
  if (!body) return std::unexpected(std::move(body.error()));
  if (*digest && !body_matches_digest(body->view(), **digest))
    return protocol(*state, K::RepresentationDigest);
  return StatisticsAnswer{make_checked_response(*state, std::move(*body), content_type),
                          std::move(*digest)};
}

std::expected<ResponseDocument, EngineClientError> read_statistics_answer(
    http::HttpResponse& response, const EngineClient& client, const StatisticsCheck& check) {
  auto answer = check_statistics_response(response, client, check);
  if (!answer) return std::unexpected(std::move(answer.error()));
  CheckedResponse& checked = answer->response;
  if (check.accept == StatisticsFormat::Json && !parse_strict_json(checked.body.view())) {
    return std::unexpected(EngineClientError::protocol(checked.status, K::Body, checked.trace_id));
  }
  std::optional<std::string> digest;
  if (answer->repr_digest) digest = std::move(answer->repr_digest->text);
  return ResponseDocument{std::move(checked.body), std::move(checked.media_type), std::move(digest),
                          std::move(checked.trace_id), std::nullopt};
}

std::expected<ResponseDocument, EngineClientError> statistics_read_request(
    const EngineClient& client, std::span<const std::string_view> segments,
    std::span<const QueryPair> query, StatisticsFormat format, bool digest_required) {
  auto uri = build_request_uri(client, segments, query);
  if (!uri) return std::unexpected(std::move(uri.error()));
  http::HttpRequest request =
      start_engine_request(client, "GET", std::move(*uri), statistics_accept(format));
  if (auto authorized = apply_authorization(request, client, true); !authorized)
    return std::unexpected(std::move(authorized.error()));
  auto response = execute_transport_request(request, client);
  if (!response) return std::unexpected(std::move(response.error()));
  return read_statistics_answer(*response, client,
                                {.expected_status = 200,
                                 .accept = format,
                                 .digest_required = digest_required,
                                 .link_forbidden = false});
}

std::expected<MutationRequest, EngineClientError> statistics_mutation_frame(
    const EngineClient& client, std::span<const std::string_view> segments,
    std::span<const QueryPair> query, std::string_view body,
    const IdempotencyKey& idempotency_key) {
  auto uri = build_request_uri(client, segments, query);
  if (!uri) return std::unexpected(std::move(uri.error()));
  constexpr std::string_view kJson = "application/json";
  MutationRequest request{"POST", std::move(*uri), std::string(kJson), {}, SecretBytes(body),
                          false};
  request.headers.push_back(http::RequestHeader{"content-type", SecretBytes(kJson)});
  set_idempotency_key_header(request, idempotency_key.view());
  return request;
}

}  // namespace tabulon::vorn
