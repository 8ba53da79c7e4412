// Shared pieces of the token request and provider tests: an injectable clock, settings with
// a usable Ed25519 key, and answers for the scripted loopback server.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/jwk_test_keys.h"
#include "platform/private_key_jwt.h"
#include "tests/support/cpp/test_server.h"

#include <gtest/gtest.h>

namespace tabulon::testkeys {

// A clock that tests set by hand. The wall time stays fixed unless unix_ is written, and the
// monotonic time moves only when advance adds to it. Both are atomics, so other threads can read
// while a test advances them.
class FakeClock final : public CredentialClock {
 public:
  std::int64_t unix_now_seconds() const override { return unix_.load(); }
  MonotonicInstant monotonic_now() const override {
    return MonotonicInstant(std::chrono::nanoseconds(mono_.load()));
  }
  void advance(std::chrono::nanoseconds by) { mono_ += by.count(); }
  std::atomic<std::int64_t> unix_{1'700'000'000};
  std::atomic<std::int64_t> mono_{1'000'000'000'000};
};

// Takes the map by value, so the caller's members stay unchanged.
inline std::map<std::string, std::string> with_kid(std::map<std::string, std::string> members,
                                                   const std::string& kid) {
  members["kid"] = kid;
  return members;
}

// The endpoint must be a URL that parse_url accepts and the key text must parse, because both
// results are dereferenced. A null clock is passed through as is.
inline PrivateKeyJwtSettings settings_for(const std::string& endpoint,
                                          std::shared_ptr<const CredentialClock> clock = nullptr) {
  PrivateKeyJwtSettings settings;
  settings.token_endpoint = *parse_url(endpoint);
  settings.client_id = "client-7";
  auto members = kRfc8037Ed25519;
  members["kid"] = "key-1";
  settings.client_key = *parse_private_jwk(jwk_text(members));
  settings.request_timeout = std::chrono::seconds(5);
  settings.clock = std::move(clock);
  return settings;
}

// A scripted token answer: status, JSON body, JSON content type.
inline std::string token_rule(int status, const std::string& body, int times = 0,
                              const std::string& content_type = "application/json",
                              int delay_ms = 0) {
  // Only quote and backslash are escaped, so body must hold no control characters for the rule to
  // stay valid JSON.
  std::string escaped;
  for (const char c : body) {
    if (c == '"' || c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  // token_rule(200, R"({"a":1})") gives {"respond": {"status": 200, "body": "{\"a\":1}",
  // "headers": [["Content-Type", "application/json"]]}}. times, headers and delay are left out
  // when zero or empty.
  std::string rule = "{";
  if (times > 0) rule += "\"times\": " + std::to_string(times) + ", ";
  rule += "\"respond\": {\"status\": " + std::to_string(status) + ", \"body\": \"" + escaped + "\"";
  if (!content_type.empty())
    rule += ", \"headers\": [[\"Content-Type\", \"" + content_type + "\"]]";
  if (delay_ms > 0) rule += ", \"delay_ms\": " + std::to_string(delay_ms);
  return rule + "}}";
}

inline std::string script_of(std::initializer_list<std::string> rules) {
  std::string script = "{\"rules\": [";
  bool first = true;
  for (const std::string& rule : rules) {
    if (!first) script += ",";
    script += rule;
    first = false;
  }
  return script + "]}";
}

// A suite that shares one scripted loopback server; each test starts with no requests recorded.
class LoopbackSuite : public ::testing::Test {
 protected:
  // One server serves the whole suite: it starts before the first test and is deleted after the
  // last, so tests share every server state except what SetUp clears.
  static void SetUpTestSuite() { server_ = testkit::TestServer::start().release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // Clearing before each test means a test sees only the requests it made.
  void SetUp() override { server_->clear(); }
  static inline testkit::TestServer* server_ = nullptr;
};

}  // namespace tabulon::testkeys
