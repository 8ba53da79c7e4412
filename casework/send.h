// Sending casework requests and judging their answers: transport failures classified, the
// success-answer rule (status, trace context, media type, bounded body, one strict document),
// the no-content rule of 204 answers, and the mutation senders that run the shared retry loop
// with the casework attempt classifier.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "casework/config.h"
#include "casework/documents.h"
#include "casework/error.h"
#include "casework/problem.h"
#include "casework/request.h"
#include "platform/http_client.h"
#include "platform/json_value.h"
#include "platform/retry.h"
#include "platform/secret.h"
#include "platform/try.h"

namespace tabulon::casework {

// Sends the request once. A header the wire cannot carry fails as Transport(connect) before
// anything is sent; a failure before an answer is Transport(connect / timeout / exchange); an
// answer whose headers break the shared bounds is Protocol(status, header-bounds). Reads let
// libcurl send them again when a kept connection closes before answering; a mutation attempt
// is delivered once (http::Delivery::Once), so that only the retry loop resends it, and so is a
// preview, which nothing resends.
std::expected<http::HttpResponse, CaseworkError> send_request(
    const PreparedRequest& request,
    http::Delivery delivery = http::Delivery::ResendOnClosedConnection);

// A success answer that met the rule up to its document: its body and trace id.
struct SuccessAnswer {
  SecretBytes body;
  std::string trace_id;
};

// The success-answer rule up to the document: a status other than `expected` goes to
// map_error_response; then trace context, media type and the body within max_response_bytes.
// The operation's document reader then reads the body as one strict JSON value of its
// document, followed only by JSON white space.
std::expected<SuccessAnswer, CaseworkError> read_success_answer(
    http::HttpResponse& response, std::uint16_t expected, std::uint64_t max_response_bytes);

// The no-content rule: a status other than `expected` goes to map_error_response; then trace
// context and an empty body (one byte: Protocol body; more: Transport response-too-large).
std::expected<std::string, CaseworkError> read_no_content_answer(http::HttpResponse& response,
                                                                 std::uint16_t expected);

// A decoded document with the answer's trace id.
template <class Doc>
struct Decoded {
  Doc document;
  std::string trace_id;
};

// The answer, or, when it disagrees with its request, Protocol(200, body) with its trace id.
template <class Doc>
std::expected<Decoded<Doc>, CaseworkError> agreed(Decoded<Doc> answer, bool agrees) {
  if (!agrees) {
    return std::unexpected(
        CaseworkError::protocol(200, CaseworkProtocolFailure::Body, std::move(answer.trace_id)));
  }
  return answer;
}

// A success answer whose document is still to be read as a `Value`: by the value's kind
// (read_answer), or by a caller that reads the text straight into a form of its own and, where
// it cannot, reads it by the kind, whose outcome stands.
template <class Value>
struct UnreadAnswer {
  SecretBytes body;
  std::string trace_id;
};

// The document of an answer read as a value of kind `K`; a text the kind refuses is
// Protocol(200, body, trace id).
template <class K>
std::expected<Decoded<typename K::Value>, CaseworkError> read_answer(
    UnreadAnswer<typename K::Value> answer) {
  auto document = read_text_as<K>(answer.body.view(), "answer");
  if (!document) {
    return std::unexpected(
        CaseworkError::protocol(200, CaseworkProtocolFailure::Body, std::move(answer.trace_id)));
  }
  return Decoded<typename K::Value>{std::move(*document), std::move(answer.trace_id)};
}
// The same, after the steps that got the answer; their failure passes through.
template <class K>
std::expected<Decoded<typename K::Value>, CaseworkError> read_answer(
    std::expected<UnreadAnswer<typename K::Value>, CaseworkError> answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  return read_answer<K>(std::move(*answer));
}

// Reads a document from the text of an answer: the document, or a DocumentReadError.
template <class Reader>
using ReaderResult = std::invoke_result_t<Reader, std::string_view>;
template <class Reader>
using ReaderDocument = typename ReaderResult<Reader>::value_type;

// The success-answer rule with the operation's document reader; any reader failure is
// Protocol(status, body, trace id).
template <class Reader>
std::expected<Decoded<ReaderDocument<Reader>>, CaseworkError> decode_json_response(
    http::HttpResponse& response, std::uint16_t expected, std::uint64_t max_response_bytes,
    const Reader& reader) {
  TABULON_TRY_ASSIGN(auto answer, read_success_answer(response, expected, max_response_bytes));
  auto document = reader(answer.body.view());
  if (!document) {
    return std::unexpected(CaseworkError::protocol(response.status, CaseworkProtocolFailure::Body,
                                                   std::move(answer.trace_id)));
  }
  return Decoded<ReaderDocument<Reader>>{std::move(*document), std::move(answer.trace_id)};
}

// The classification of one failed casework mutation attempt: configuration, invalid-request,
// a refused connection and problems of 400 to 499 are final with a known outcome; otherwise an
// answer of 400 to 499 is final with an unknown outcome, one of 500 to 599 is retried, and
// without such an answer timeouts and exchange failures are retried, an oversized body is final
// (unknown), and a problem or protocol failure is retried when its status is 500 or more (a
// problem under a status below 400 is final with an unknown outcome).
AttemptOutcome classify_casework_failure(const CaseworkError& failure,
                                         std::uint16_t status) noexcept;

template <class T>
AttemptOutcome classify_casework_attempt(const std::expected<T, CaseworkError>& result,
                                         std::uint16_t status, RetryAfterHint /*hint*/) noexcept {
  if (result.has_value()) return AttemptOutcome::CompleteKnown;
  return classify_casework_failure(result.error(), status);
}

// The waits between attempts; tests inject their own.
using Sleeper = std::function<void(std::chrono::milliseconds)>;

// Runs `judge(response)` over attempts of `request` under the retry loop (at most
// min(max_mutation_retries, 2) resends). A request whose body could not be written is refused
// with kRequestNotPrepared before anything is sent.
template <class Judge>
auto send_mutation(const CaseworkClient& client, const PreparedRequest& request,
                   const Judge& judge, const Sleeper& sleep)
    -> std::invoke_result_t<const Judge&, http::HttpResponse&> {
  using Result = std::invoke_result_t<const Judge&, http::HttpResponse&>;
  if (request.failed) {
    return Result(std::unexpect, CaseworkError::invalid_request(kRequestNotPrepared));
  }
  using Value = typename Result::value_type;
  const auto attempt = [&]() -> AttemptReport<Value, CaseworkError> {
    auto response = send_request(request, http::Delivery::Once);
    if (!response) return {Result(std::unexpect, std::move(response.error())), 0, {}};
    http::HeaderList headers = response->headers;
    const std::uint16_t status = response->status;
    return {judge(*response), status, std::move(headers)};
  };
  const auto classify = [](const Result& result, std::uint16_t status, RetryAfterHint hint) {
    return classify_casework_attempt(result, status, hint);
  };
  return retry_mutation(client.max_mutation_retries(), attempt, classify,
                        [&](std::chrono::milliseconds delay) { sleep(delay); });
}

inline const Sleeper& thread_sleeper() {
  static const Sleeper sleeper = ThreadSleeper{};
  return sleeper;
}

// A JSON mutation answered by `expected` with the operation's document.
template <class Reader>
std::expected<Decoded<ReaderDocument<Reader>>, CaseworkError> send_json_mutation(
    const CaseworkClient& client, const PreparedRequest& request, std::uint16_t expected,
    const Reader& reader, const Sleeper& sleep = thread_sleeper()) {
  const std::uint64_t bound = client.max_response_bytes();
  return send_mutation(
      client, request,
      [&](http::HttpResponse& response) {
        return decode_json_response(response, expected, bound, reader);
      },
      sleep);
}

// A mutation answered by 204 with no body; yields the trace id.
std::expected<std::string, CaseworkError> send_no_content_mutation(
    const CaseworkClient& client, PreparedRequest request, const Sleeper& sleep = thread_sleeper());

// The shared step of a JSON mutation under an expected revision: prepare_versioned_request
// (revision, key, route), `body` written by `rules` as the JSON body, the caller headers,
// If-Match and idempotency-key, then send_json_mutation with `expected` and `reader`.
template <class Body, class Rules, class Reader>
std::expected<Decoded<ReaderDocument<Reader>>, CaseworkError> send_versioned_json(
    const CaseworkClient& client, const CaseworkCallContext& context, std::string_view method,
    std::span<const std::string_view> segments, std::int64_t revision, std::string_view key,
    const Body& body, const Rules& rules, std::uint16_t expected, const Reader& reader,
    const Sleeper& sleep = thread_sleeper()) {
  TABULON_TRY_ASSIGN(PreparedRequest request,
                     prepare_versioned_request(client, method, segments, revision, key));
  set_document_body(request, body, rules);
  TABULON_TRY(versioned_request_headers(request, context, revision, key));
  return send_json_mutation(client, request, expected, reader, sleep);
}

// The shared step of a DELETE under an expected revision: prepare_versioned_request (revision,
// key, route), the caller headers, If-Match and idempotency-key, then send_no_content_mutation.
std::expected<std::string, CaseworkError> send_versioned_delete(
    const CaseworkClient& client, const CaseworkCallContext& context,
    std::span<const std::string_view> segments, std::int64_t revision, std::string_view key,
    const Sleeper& sleep = thread_sleeper());

// The shared read step: GET on the joined segments with the query pairs (form-encoded, in
// order; no "?" without pairs), the caller headers, one send, the success-answer rule with
// status 200. Never resent.
std::expected<SuccessAnswer, CaseworkError> get_route(
    const CaseworkClient& client, const CaseworkCallContext& context,
    std::span<const std::string_view> segments,
    std::span<const std::pair<std::string_view, std::string_view>> query = {});

// The shared read step, its document left unread.
template <class Value>
std::expected<UnreadAnswer<Value>, CaseworkError> get_route_unread(
    const CaseworkClient& client, const CaseworkCallContext& context,
    std::span<const std::string_view> segments,
    std::span<const std::pair<std::string_view, std::string_view>> query = {}) {
  TABULON_TRY_ASSIGN(auto answer, get_route(client, context, segments, query));
  return UnreadAnswer<Value>{std::move(answer.body), std::move(answer.trace_id)};
}

template <class Reader>
std::expected<Decoded<ReaderDocument<Reader>>, CaseworkError> get_route_document(
    const CaseworkClient& client, const CaseworkCallContext& context,
    std::span<const std::string_view> segments,
    std::span<const std::pair<std::string_view, std::string_view>> query, const Reader& reader) {
  TABULON_TRY_ASSIGN(auto answer, get_route(client, context, segments, query));
  auto document = reader(answer.body.view());
  if (!document) {
    return std::unexpected(
        CaseworkError::protocol(200, CaseworkProtocolFailure::Body, std::move(answer.trace_id)));
  }
  return Decoded<ReaderDocument<Reader>>{std::move(*document), std::move(answer.trace_id)};
}

}  // namespace tabulon::casework
