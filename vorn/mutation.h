// The mutation frame: a state-changing engine request assembled once and sent by the retry
// loop, which resends the identical request (same bytes, same idempotency key) only while the
// previous attempt's outcome is unknown; and the checks of write answers.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_client.h"
#include "platform/json_value.h"
#include "platform/retry.h"
#include "platform/secret.h"
#include "platform/try.h"
#include "vorn/attempt.h"
#include "vorn/config.h"
#include "vorn/error.h"
#include "vorn/pipeline.h"
#include "vorn/response_checks.h"
#include "vorn/transport.h"
#include "vorn/uri.h"

namespace tabulon::vorn {

inline constexpr std::string_view kRequestNotPrepared =
    "the request could not be prepared for sending";

// One mutation as assembled before its first attempt; never rebuilt.
struct MutationRequest {
  std::string method;  // POST, PATCH or DELETE
  std::string uri;
  std::string accept;
  // After `accept`, in this order: content-type, idempotency-key, if-match.
  std::vector<http::RequestHeader> headers;
  std::optional<SecretBytes> body;  // none for DELETE
  bool unbuildable = false;         // refused before any attempt is sent
  // Instead of `body`: content that is no secret (attachment bytes), shared with its owner and
  // sent from where it lies, never copied or wiped.
  std::shared_ptr<const std::vector<unsigned char>> shared_body = nullptr;
};

// Appends `idempotency-key` with the key's bytes. A byte below 0x20 other than tab, or 0x7F,
// marks the request unbuildable; an unbuildable request gains nothing.
void set_idempotency_key_header(MutationRequest& request, std::string_view key);

// What one write executor expects of a record-shaped answer.
struct WriteExpectation {
  std::uint16_t status = 200;             // 200 or 201
  std::string_view media_type;            // "application/json" or "application/ld+json"
  bool location_required = false;         // false: Location forbidden
  // A required Location must begin with this base path (the client's, without trailing "/");
  // only the rest is held to the operation-path grammar.
  std::string_view location_base_path{};
};

// The head of a write answer: the status (another 2xx is Protocol(status), with the trace id
// when the answer carries a valid one; a non-2xx status is read as a problem), a canonical
// traceparent, cache-control "no-store", vary "authorization, accept", then the media type.
// The state it gives holds the trace id for the later steps and views the response's headers.
std::expected<ResponseCheckState, EngineClientError> check_write_head(
    http::HttpResponse& response, const EngineClient& client, std::uint16_t expected_status,
    std::string_view media_type);

// The answer of a create, patch, tombstone or attachment write: status (another 2xx is
// Protocol(status); a non-2xx status is read as a problem), traceparent, cache-control
// "no-store", vary "authorization, accept", the media type, a strong entity tag, an optional
// link, the Location rule, then the body within max_response_bytes.
std::expected<CheckedResponse, EngineClientError> check_mutation_response(
    http::HttpResponse& response, const EngineClient& client, const WriteExpectation& expect);

// The answer of an action, a batch or an ingestion POST: as above with "application/json" and
// no entity tag, link or Location at all.
std::expected<CheckedResponse, EngineClientError> check_json_mutation_response(
    http::HttpResponse& response, const EngineClient& client, std::uint16_t expected_status);

// Sends `request` through the retry loop. Each attempt copies the request, obtains a fresh
// bearer credential, sends, and hands the answer to `read` (called as
// read(http::HttpResponse&) -> std::expected<T, EngineClientError>); attempts are classified by
// classify_attempt_failure; `sleep` waits between attempts.
template <class T, class Reader, class Sleeper = ThreadSleeper>
std::expected<T, EngineClientError> send_mutation(const EngineClient& client,
                                                  const MutationRequest& request, Reader&& read,
                                                  Sleeper&& sleep = Sleeper{}) {
  using Report = AttemptReport<T, EngineClientError>;
  // A failure before any answer: no status, no headers.
  const auto unanswered = [](EngineClientError error) {
    return Report{std::unexpected(std::move(error)), 0, {}};
  };
  const auto attempt = [&]() -> Report {
    if (request.unbuildable)
      return unanswered(EngineClientError::invalid_request(kRequestNotPrepared));
    http::HttpRequest copy =
        start_engine_request(client, request.method, request.uri, request.accept);
    copy.headers.insert(copy.headers.end(), request.headers.begin(), request.headers.end());
    if (request.body) copy.body = std::span<const char>(request.body->data(), request.body->size());
    if (request.shared_body)
      copy.body = std::span<const char>(reinterpret_cast<const char*>(request.shared_body->data()),
                                        request.shared_body->size());
    // Only this loop resends: libcurl's own resend on a new connection is refused.
    copy.delivery = http::Delivery::Once;
    if (auto authorized = apply_authorization(copy, client, true); !authorized)
      return unanswered(std::move(authorized.error()));
    auto response = execute_transport_request(copy, client);
    if (!response) return unanswered(std::move(response.error()));
    const std::uint16_t status = response->status;
    http::HeaderList headers = response->headers;
    return {read(*response), status, std::move(headers)};
  };
  return retry_mutation(client.max_mutation_retries(), attempt,
                        classify_attempt_failure<T>, std::forward<Sleeper>(sleep));
}

// Where a request without idempotency key goes out: on any connection of the cache (where
// libcurl sends it again when that connection closes before answering: a chunk submission is
// answered with its retained receipt), or once on a connection opened for it (a run create or
// cancel must reach the engine at most once).
enum class ConnectionUse : std::uint8_t { Pooled, Fresh };

// One JSON POST without idempotency key and without resends (the ingestion POSTs): `accept:
// application/json`, `content-type` when given, authorization, one send, then
// check_json_mutation_response with the expected status. The first failure is the result.
std::expected<CheckedResponse, EngineClientError> post_json_request(
    const EngineClient& client, std::span<const std::string_view> segments,
    std::span<const QueryPair> query, std::optional<std::string_view> content_type,
    std::string_view body, std::uint16_t expected_status,
    ConnectionUse connection = ConnectionUse::Pooled);

// ---- offered to the batch and ingestion code

// Sets the object's "operation" member to "create" or "patch" (replacing one already there).
void write_operation_member(JsonValue& object, bool create);
// Set equality of two ascending lists of distinct texts, byte for byte.
bool string_lists_equal(const std::vector<std::string>& a, const std::vector<std::string>& b);

// ---- actions

// A batch path ("/v1/records/<route>:batch") or an operation path; its segments.
std::expected<std::vector<std::string>, EngineClientError> check_action_operation_path(
    std::string_view path);

// An action answer: the strict JSON value with the answer's status and trace identifier.
struct ActionAnswer {
  JsonValue value;
  std::uint16_t status = 0;
  std::string trace_id;
};

// check_json_mutation_response with 200, then the strict JSON reader (Protocol(body)).
std::expected<ActionAnswer, EngineClientError> read_action_response(http::HttpResponse& response,
                                                                    const EngineClient& client);

// POST of an action, target-condition exchange or batch body to the binding's operation path
// under its access profile; `idempotency-key` only when a key is given.
template <class Sleeper = ThreadSleeper>
std::expected<ActionAnswer, EngineClientError> send_action_request(
    const EngineClient& client, std::string_view operation_path, std::string_view access_profile,
    std::string_view body, std::optional<std::string_view> idempotency_key,
    Sleeper&& sleep = Sleeper{});

// The URI of a lifecycle action's href ("<path>?accessProfile=<profile>").
std::expected<std::string, EngineClientError> check_lifecycle_href(const EngineClient& client,
                                                                   std::string_view href);

// The request of an action POST, assembled (the URI checked and built) before any attempt.
std::expected<MutationRequest, EngineClientError> action_mutation_request(
    const EngineClient& client, std::string_view operation_path, std::string_view access_profile,
    std::string_view body, std::optional<std::string_view> idempotency_key);

template <class Sleeper>
std::expected<ActionAnswer, EngineClientError> send_action_request(
    const EngineClient& client, std::string_view operation_path, std::string_view access_profile,
    std::string_view body, std::optional<std::string_view> idempotency_key, Sleeper&& sleep) {
  TABULON_TRY_ASSIGN(auto request,
                     action_mutation_request(client, operation_path, access_profile, body,
                                             idempotency_key));
  return send_mutation<ActionAnswer>(
      client, request,
      [&](http::HttpResponse& response) { return read_action_response(response, client); },
      std::forward<Sleeper>(sleep));
}

}  // namespace tabulon::vorn
