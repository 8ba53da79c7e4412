// The two statistics exchanges: a GET of live figures or releases, and a publish or withdraw
// POST through the mutation frame. Their answers are held to a stricter contract than other
// reads: no caching, the exact representation asked for, no entity tag or location, and a
// SHA-256 representation digest that proves the body whenever one is required.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/http_client.h"
#include "platform/try.h"
#include "vorn/config.h"
#include "vorn/documents.h"
#include "vorn/error.h"
#include "vorn/mutation.h"
#include "vorn/mutation_values.h"
#include "vorn/pipeline.h"
#include "vorn/response_checks.h"
#include "vorn/uri.h"

namespace tabulon::vorn {

// The representation a statistics read asks for.
enum class StatisticsFormat : std::uint8_t { Json, Csv };

// The `accept` value of a format: "application/json" or "text/csv".
std::string_view statistics_accept(StatisticsFormat format) noexcept;
// The one `content-type` a statistics answer of that format may carry: "application/json" or
// "text/csv; charset=utf-8" (lower case, one space, no other parameter).
std::string_view statistics_content_type(StatisticsFormat format) noexcept;

// What check_statistics_response holds an answer to.
struct StatisticsCheck {
  std::uint16_t expected_status = 200;
  StatisticsFormat accept = StatisticsFormat::Json;
  bool digest_required = true;
  bool link_forbidden = false;
};

// An answer that met the statistics contract: the checked response (its media type the
// accepted `content-type` text, no entity tag, no location) and its representation digest.
struct StatisticsAnswer {
  CheckedResponse response;
  std::optional<ReprDigest> repr_digest;
};

// In order: the status (another 2xx is Protocol(status); anything else the problem path), a
// canonical `traceparent`, `cache-control: no-store` and `vary: authorization, accept`, the
// format's exact `content-type`, no `etag`, `link` (refused when forbidden, else kept), no
// `location`, `repr-digest` (required or optional), the engine version, the body within
// max_response_bytes, then the SHA-256 of the whole body equal to the digest when one came.
std::expected<StatisticsAnswer, EngineClientError> check_statistics_response(
    http::HttpResponse& response, const EngineClient& client, const StatisticsCheck& check);

// check_statistics_response, then, for a JSON answer, the engine's strict JSON reader over the
// body (Protocol(body) on refusal; the value is dropped); the document carries the body as
// received, the media type, the digest text and the trace id, and no entity tag.
std::expected<ResponseDocument, EngineClientError> read_statistics_answer(
    http::HttpResponse& response, const EngineClient& client, const StatisticsCheck& check);

// One GET of the segments with `accept` of the format, authorised, sent once (reads are never
// resent), its answer read by read_statistics_answer with status 200 and any Link kept.
std::expected<ResponseDocument, EngineClientError> statistics_read_request(
    const EngineClient& client, std::span<const std::string_view> segments,
    std::span<const QueryPair> query, StatisticsFormat format, bool digest_required);

// The POST of a publication or withdrawal, assembled once: `accept` and `content-type`
// "application/json", then `idempotency-key`; the body as given.
std::expected<MutationRequest, EngineClientError> statistics_mutation_frame(
    const EngineClient& client, std::span<const std::string_view> segments,
    std::span<const QueryPair> query, std::string_view body,
    const IdempotencyKey& idempotency_key);

// The POST through the retry loop: the identical request under the same key is resent only
// while an attempt's outcome is unknown. Each answer is read by read_statistics_answer with the
// expected status, a required digest and no Link allowed.
template <class Sleeper = ThreadSleeper>
std::expected<ResponseDocument, EngineClientError> statistics_mutation_request(
    const EngineClient& client, std::span<const std::string_view> segments,
    std::span<const QueryPair> query, std::string_view body,
    const IdempotencyKey& idempotency_key, std::uint16_t expected_status,
    Sleeper&& sleep = Sleeper{}) {
  TABULON_TRY_ASSIGN(auto request,
                     statistics_mutation_frame(client, segments, query, body, idempotency_key));
  const StatisticsCheck check{.expected_status = expected_status,
                              .accept = StatisticsFormat::Json,
                              .digest_required = true,
                              .link_forbidden = true};
  return send_mutation<ResponseDocument>(
      client, request,
      [&](http::HttpResponse& response) { return read_statistics_answer(response, client, check); },
      std::forward<Sleeper>(sleep));
}

}  // namespace tabulon::vorn
