/*
 * Implements the statistics exchanges: the accept and content-type text of each format, the
 * checking of an answer's head, digest and body, and the building of the GET and the POST frame. A
 * GET is built from its segments and query, authorised, executed, and read by
 * read_statistics_answer with status 200 and Link allowed. check_statistics_response runs the head
 * checks in a fixed order, then reads the bounded body and compares its SHA-256 with the
 * repr-digest when one came. statistics_mutation_frame only assembles the POST; the header's
 * template sends it through send_mutation.
 */
#include "vorn/statistics_exchange.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <utility>

#include "platform/try.h"
#include "vorn/strict_json.h"
#include "vorn/transport.h"

namespace tabulon::vorn {
namespace {

using K = ProtocolFailureKind;

// Builds a Protocol error of the given kind from the checked head's status and trace id.
std::unexpected<EngineClientError> protocol(const ResponseCheckState& state, K kind) {
  return std::unexpected(EngineClientError::protocol(state.status, kind, state.trace_id));
}

// The SHA-256 of the body equals the digest's 32 bytes.
bool body_matches_digest(std::string_view body, const ReprDigest& digest) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> hash{};
  unsigned int length = 0;
  // A failed hash or a length other than the digest's 32 bytes counts as a mismatch, so the caller
  // reports RepresentationDigest.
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
  // Both enumerators return above, so only a value outside them could get here.
  std::unreachable();
}

std::string_view statistics_content_type(StatisticsFormat format) noexcept {
  switch (format) {
    case StatisticsFormat::Json:
      return "application/json";
    case StatisticsFormat::Csv:
      // Unlike the CSV accept text, the answer's content-type must carry this exact charset
      // parameter, so the two functions differ for CSV.
      return "text/csv; charset=utf-8";
  }
  std::unreachable();
}

std::expected<StatisticsAnswer, EngineClientError> check_statistics_response(
    http::HttpResponse& response, const EngineClient& client, const StatisticsCheck& check) {
  const std::string_view content_type = statistics_content_type(check.accept);
  TABULON_TRY_ASSIGN(auto state,
                     check_write_head(response, client, check.expected_status, content_type));
  // Marking both headers Forbidden before check_entity_tag and check_location makes an etag or
  // location in the answer fail; moving these lines after those checks would let them pass.
  state.entity_tag = HeaderRule::Forbidden;
  state.location = HeaderRule::Forbidden;
  TABULON_TRY(check_entity_tag(state));
  TABULON_TRY(check_link(state));
  // check_link has already validated any Link; for mutations link_forbidden refuses one outright.
  if (check.link_forbidden && state.link) return protocol(state, K::ProfileLink);
  TABULON_TRY(check_location(state));
  TABULON_TRY_ASSIGN(auto digest,
                     read_repr_digest_header(state.status, state.headers, state.trace_id,
                                             check.digest_required));
  // The version check's outcome is discarded, so it never stops the answer.
  static_cast<void>(check_engine_version(state));
  TABULON_TRY_ASSIGN(auto body, read_bounded_body(response, client, client.max_response_bytes()));
  // The digest is compared only after the whole body is read, and only when one was sent; an
  // optional digest that is absent skips the comparison.
  if (digest && !body_matches_digest(body.view(), *digest))
    return protocol(state, K::RepresentationDigest);
  return StatisticsAnswer{make_checked_response(state, std::move(body), content_type),
                          std::move(digest)};
}

std::expected<ResponseDocument, EngineClientError> read_statistics_answer(
    http::HttpResponse& response, const EngineClient& client, const StatisticsCheck& check) {
  TABULON_TRY_ASSIGN(auto answer, check_statistics_response(response, client, check));
  CheckedResponse& checked = answer.response;
  // CSV bodies are not parsed; for JSON only acceptance matters, and the parsed value is dropped.
  if (check.accept == StatisticsFormat::Json && !parse_strict_json(checked.body.view())) {
    return std::unexpected(EngineClientError::protocol(checked.status, K::Body, checked.trace_id));
  }
  std::optional<std::string> digest;
  // Only the digest's header text reaches the document.
  if (answer.repr_digest) digest = std::move(answer.repr_digest->text);
  return ResponseDocument{std::move(checked.body), std::move(checked.media_type), std::move(digest),
                          std::move(checked.trace_id), std::nullopt};
}

std::expected<ResponseDocument, EngineClientError> statistics_read_request(
    const EngineClient& client, std::span<const std::string_view> segments,
    std::span<const QueryPair> query, StatisticsFormat format, bool digest_required) {
  TABULON_TRY_ASSIGN(auto uri, build_request_uri(client, segments, query));
  http::HttpRequest request =
      start_engine_request(client, "GET", std::move(uri), statistics_accept(format));
  TABULON_TRY(apply_authorization(request, client, true));
  TABULON_TRY_ASSIGN(auto response, execute_transport_request(request, client));
  return read_statistics_answer(response, client,
                                {.expected_status = 200,
                                 .accept = format,
                                 .digest_required = digest_required,
                                 .link_forbidden = false});
}

std::expected<MutationRequest, EngineClientError> statistics_mutation_frame(
    const EngineClient& client, std::span<const std::string_view> segments,
    std::span<const QueryPair> query, std::string_view body,
    const IdempotencyKey& idempotency_key) {
  TABULON_TRY_ASSIGN(auto uri, build_request_uri(client, segments, query));
  constexpr std::string_view kJson = "application/json";
  MutationRequest request{"POST", std::move(uri), std::string(kJson), {}, SecretBytes(body),
                          false};
  request.headers.push_back(http::RequestHeader{"content-type", SecretBytes(kJson)});
  // The key header is added after content-type, so the headers go out as content-type, then
  // idempotency-key.
  set_idempotency_key_header(request, idempotency_key.view());
  return request;
}

}  // namespace tabulon::vorn
