// Test-only: answers of a healthy fake engine, built so that each test changes one thing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "platform/bearer.h"
#include "tests/support/cpp/answers.h"
#include "platform/http_client.h"
#include "platform/secret.h"
#include "platform/url.h"
#include "vorn/config.h"
#include "vorn/error.h"
#include "vorn/problem.h"
#include "vorn/problem_catalogue.h"

namespace tabulon::vorn::testing {

using testkit::Answer;
using testkit::json_text;
using testkit::Members;
using testkit::replaced;
using testkit::response_of;
using testkit::script_of;
using testkit::with;
using testkit::without;


inline constexpr std::string_view kTraceId = "0af7651916cd43dd8448eb211c80319c";
inline constexpr std::string_view kTraceparent =
    "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01";
inline constexpr std::string_view kOtherTraceId = "4bf92f3577b34da6a3ce929d0e0e4736";
inline constexpr std::string_view kEtag = "\"vorn-3f2a\"";
inline constexpr std::string_view kHealthyBody = R"({"status":"ready"})";
// The trace identifier of the healthy answers, as failures carry it.
inline const std::optional<std::string> kTrace = std::string(kTraceId);

// The failure that a registered problem answer of `code` (with kTraceId) gives.
inline EngineClientError registered_failure(EngineProblemCode code) {
  return EngineClientError::problem({.status = problem_code_status(code),
                                     .code = code,
                                     .trace_id = std::string(kTraceId),
                                     .field_path = std::nullopt,
                                     .refusal_or_reason_code = std::nullopt});
}

// The six standard members of a registered problem, exactly as the catalogue fixes them.
inline Members registered_problem(EngineProblemCode code) {
  Members m;
  m.set_text("type", problem_type_uri(code));
  m.set_text("title", problem_code_title(code));
  m.set("status", std::to_string(problem_code_status(code)));
  m.set_text("detail", problem_code_detail(code));
  m.set_text("code", engine_problem_code_name(code));
  m.set_text("traceId", kTraceId);
  return m;
}

// A well-formed problem whose code is outside the catalogue.
inline Members unregistered_problem(std::string_view code, std::uint16_t status) {
  Members m;
  m.set_text("type", problem_type_uri_for_code_text(code));
  m.set_text("title", "Too Many Requests");
  m.set("status", std::to_string(status));
  m.set_text("detail", "Slow down.");
  m.set_text("code", code);
  m.set_text("traceId", kTraceId);
  return m;
}

// Headers of a healthy read answer: canonical traceparent and the media type.
inline http::HeaderList healthy_headers(std::string_view media_type = "application/json") {
  return {{"traceparent", std::string(kTraceparent)},
          {"content-type", std::string(media_type)},
          {"cache-control", "no-store"}};
}

// Headers of a problem answer: traceparent, cache-control no-store, the problem media type.
inline http::HeaderList problem_headers() {
  return {{"traceparent", std::string(kTraceparent)},
          {"cache-control", "no-store"},
          {"content-type", std::string(kProblemMediaType)}};
}

inline http::HttpResponse healthy_response(std::string_view body = kHealthyBody) {
  return response_of(200, healthy_headers(), body);
}

inline http::HttpResponse problem_response(std::uint16_t status, const Members& members) {
  return response_of(status, problem_headers(), members.json());
}

// Hands out "tok-1", "tok-2", ...: every call a new credential.
class CountingTokenProvider final : public TokenProvider {
 public:
  std::expected<BearerToken, TokenProviderError> bearer_token() override {
    auto token = check_bearer_credential(SecretBytes("tok-" + std::to_string(++calls_)));
    if (!token) std::abort();
    return std::move(*token);
  }

 private:
  std::atomic<int> calls_{0};
};

// ---- loopback answers for the test kit's scriptable server ---------------------------------

// A healthy engine read answer: canonical traceparent, the media type, the body.
inline Answer healthy_answer(std::string_view body = kHealthyBody,
                             std::string_view media_type = "application/json") {
  Answer a;
  a.header("traceparent", kTraceparent).header("content-type", media_type);
  a.header("cache-control", "no-store");
  a.body = std::string(body);
  return a;
}

// A problem answer: traceparent, cache-control no-store, the problem media type, the document.
inline Answer problem_answer(int status, const Members& members) {
  Answer a;
  a.status = status;
  a.header("traceparent", kTraceparent).header("cache-control", "no-store");
  a.header("content-type", kProblemMediaType);
  a.body = members.json();
  return a;
}

// An engine client for `base_url` (a loopback URL; nothing is sent unless a test sends).
struct ClientOptions {
  std::uint64_t max_response_bytes = 1 << 20;
  std::shared_ptr<TokenProvider> token_provider{};
  std::chrono::milliseconds request_timeout{5000};
  std::chrono::milliseconds connect_timeout{2000};
  std::optional<SecretBytes> root_certificates{};
};
inline EngineClient make_client(std::string_view base_url, ClientOptions options = {}) {
  auto url = parse_url(base_url);
  if (!url) std::abort();
  EngineClientConfig config;
  config.base_url = std::move(*url);
  config.max_response_bytes = options.max_response_bytes;
  config.token_provider = std::move(options.token_provider);
  config.request_timeout = options.request_timeout;
  config.connect_timeout = options.connect_timeout;
  config.root_certificates = std::move(options.root_certificates);
  auto client = validate_client_config(std::move(config));
  if (!client) std::abort();
  return std::move(*client);
}

inline std::shared_ptr<TokenProvider> static_provider(std::string_view token) {
  auto checked = check_bearer_credential(SecretBytes(token));
  if (!checked) std::abort();
  return std::make_shared<StaticTokenProvider>(std::move(*checked));
}

}  // namespace tabulon::vorn::testing
