// Test helpers of the mutation frame over loopback: a sleeper that records its waits, and
// scripted answers (the counting token provider is in test_answers.h).
#pragma once

#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "vorn/testing/test_answers.h"

namespace tabulon::vorn::testing {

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
