// Test-only: answers of a healthy casework service, built so that each test changes one thing.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "casework/config.h"
#include "casework/error.h"
#include "casework/problem.h"
#include "casework/problem_catalogue.h"
#include "casework/request.h"
#include "platform/bearer.h"
#include "platform/document_rules.h"
#include "platform/http_client.h"
#include "platform/json_document.h"
#include "platform/json_text.h"
#include "platform/url.h"
#include "tests/support/cpp/answers.h"

namespace tabulon::casework::testing {

using testkit::Answer;
using testkit::json_text;
using testkit::Members;
using testkit::response_of;
using testkit::script_of;

inline constexpr std::string_view kTraceId = "0af7651916cd43dd8448eb211c80319c";
inline constexpr std::string_view kTraceparent =
    "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01";
inline const std::optional<std::string> kTrace = std::string(kTraceId);
inline constexpr std::string_view kAttemptId = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

// The six members of a registered problem exactly as the catalogue fixes them.
inline Members registered_problem(std::string_view code_text) {
  const CaseworkProblemCode code = parse_problem_code(code_text);
  const auto text = problem_catalogue_text(code);
  if (!text) std::abort();
  Members m;
  m.set_text("type", problem_type_uri(code_text));
  m.set_text("title", text->title);
  m.set("status", std::to_string(*problem_status_for_code(code)));
  m.set_text("detail", text->detail);
  m.set_text("code", code_text);
  m.set_text("traceId", kTraceId);
  return m;
}

// The failure of a result, by value (a success becomes an invalid request that no check
// expects), so that no assertion holds a reference into a temporary.
template <class T>
CaseworkError failure(std::expected<T, CaseworkError> result) {
  if (result) return CaseworkError::invalid_request("the operation succeeded");
  return std::move(result.error());
}

// A JSON value read from text (a test failure when the text is not JSON), and a value's
// compact text.
inline JsonValue json_of(std::string_view text) {
  auto value = read_json_document(text);
  if (!value) ADD_FAILURE() << "not JSON: " << text;
  return value ? std::move(*value) : JsonValue();
}
inline std::string compact_text(const JsonValue& value) {
  std::string out;
  EXPECT_TRUE(append_compact_json(value, out));
  return out;
}

// The compact text of the document read from `text` by `rules` and written back, or nothing
// when the text is refused.
template <class Rules>
std::optional<std::string> written(const Rules& rules, std::string_view text) {
  auto read = read_document_text(text, rules);
  if (!read) return std::nullopt;
  auto value = document_json_value(*read, rules);
  EXPECT_TRUE(value) << text;
  return value ? std::optional(compact_text(*value)) : std::nullopt;
}

// A work item's required members with the identifier `id`, then `extra` (member texts) when
// given.
inline std::string work_item_text(std::string_view id, std::string_view extra = "") {
  std::string text = std::string(R"({"itemId":")") + std::string(id) +
                     R"(","subject":{"sourceId":"s","kind":"k","id":"i"},"occurrenceKind":"review",)"
                     R"("binding":{"sourceRevision":"r","version":"v","generation":"g"},)"
                     R"("bindingReference":"","state":"open","queueId":"","revision":3,)"
                     R"("firstObservedAt":"2026-01-01T00:00:00Z","updatedAt":"2026-01-01T00:00:00Z")";
  if (!extra.empty()) text.append(",").append(extra);
  return text + "}";
}

// A task grant's members with the identifier `id`, approved from template "t" version "3", so
// that each test changes one.
inline Members task_grant_members(std::string_view id) {
  Members m;
  m.set_text("id", id);
  m.set_text("templateId", "t");
  m.set_text("templateVersion", "3");
  m.set("agent", R"({"issuer":"https://login.example","subject":"agent-1"})");
  m.set_text("client", "c");
  m.set_text("resource", "r");
  m.set("scopes", R"(["s","s"])");
  m.set_text("purpose", "p");
  m.set("bounds",
        R"({"type":"vorn","permissions":[{"collection":"cases","operations":["read"]}]})");
  m.set("expiresAt", "1700000000");
  m.set("invalidated", "false");
  return m;
}

inline std::uint16_t catalogue_status(std::string_view code_text) {
  return *problem_status_for_code(parse_problem_code(code_text));
}

// The failure a registered problem answer gives (no attempt, no validation).
inline CaseworkError registered_failure(std::string_view code_text) {
  const CaseworkProblemCode code = parse_problem_code(code_text);
  return CaseworkError::problem(CaseworkProblem{
      .code = code,
      .detail = std::string(problem_catalogue_text(code)->detail),
      .status = *problem_status_for_code(code),
      .trace_id = std::string(kTraceId),
      .original_attempt_id = std::nullopt,
      .validation = std::nullopt});
}

inline http::HeaderList problem_headers() {
  return {{"traceparent", std::string(kTraceparent)},
          {"content-type", std::string(kProblemMediaType)}};
}

inline http::HttpResponse problem_response(std::uint16_t status, const Members& members,
                                           http::HeaderList extra = {}) {
  http::HeaderList headers = problem_headers();
  for (auto& h : extra) headers.push_back(std::move(h));
  return response_of(status, std::move(headers), members.json());
}

// Loopback answers.
inline Answer json_answer(std::string_view body, int status = 200) {
  Answer a;
  a.status = status;
  a.header("traceparent", kTraceparent).header("content-type", "application/json");
  a.body = std::string(body);
  return a;
}
inline Answer problem_answer(int status, const Members& members) {
  Answer a;
  a.status = status;
  a.header("traceparent", kTraceparent).header("content-type", kProblemMediaType);
  a.body = members.json();
  return a;
}
inline Answer no_content_answer() {
  Answer a;
  a.status = 204;
  a.header("traceparent", kTraceparent);
  return a;
}

struct ClientOptions {
  std::uint64_t max_response_bytes = 1 << 20;
  std::uint8_t max_mutation_retries = 2;
  std::chrono::milliseconds request_timeout{5000};
  std::chrono::milliseconds connect_timeout{2000};
  std::optional<SecretBytes> trusted_roots{};
};

inline CaseworkClient make_client(std::string_view base_url, ClientOptions options = {}) {
  auto url = parse_url(base_url);
  if (!url) std::abort();
  CaseworkClientConfig config;
  config.base_url = std::move(*url);
  config.max_response_bytes = options.max_response_bytes;
  config.max_mutation_retries = options.max_mutation_retries;
  config.request_timeout = options.request_timeout;
  config.connect_timeout = options.connect_timeout;
  config.trusted_root_certificates = std::move(options.trusted_roots);
  auto client = build_casework_client(std::move(config));
  if (!client) std::abort();
  return std::move(*client);
}

inline CaseworkCallContext call_context(std::optional<std::string> source_profile = std::nullopt,
                                        std::string profile = "caseworker") {
  auto token = check_bearer_credential(SecretBytes(std::string_view("tok-123")));
  if (!token) std::abort();
  return CaseworkCallContext{std::move(*token), std::move(profile), std::move(source_profile)};
}

}  // namespace tabulon::casework::testing
