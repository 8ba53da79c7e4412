// Test helpers of the mutation frame over loopback: a token provider handing out a new
// credential per call, a sleeper that records its waits, and scripted answers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bearer.h"
#include "vorn/test_answers.h"

namespace tabulon::vorn::testing {

// Hands out "tok-1", "tok-2", ... : every call a new credential.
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

struct RecordingSleeper {
  std::vector<std::chrono::milliseconds>* waits;
  void operator()(std::chrono::milliseconds delay) const { waits->push_back(delay); }
};

// A healthy action answer: JSON, no-store, vary.
inline Answer action_answer(std::string_view body = R"({"outcome":"done"})") {
  Answer a = healthy_answer(body);
  a.header("vary", "authorization, accept");
  return a;
}

inline Answer stalled() {
  Answer a;
  a.option(R"("stall":true)").option(R"("stall_ms":1500)");
  return a;
}

inline std::string rule(const Answer& answer, int times = 1) {
  return R"({"times":)" + std::to_string(times) + R"(,"respond":)" + answer.respond_json() + "}";
}

inline std::string script(std::initializer_list<std::string> rules) {
  std::string out = R"({"rules":[)";
  bool first = true;
  for (const auto& r : rules) {
    out += (first ? "" : ",") + r;
    first = false;
  }
  return out + "]}";
}

}  // namespace tabulon::vorn::testing
