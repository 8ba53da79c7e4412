// Test-only: a valid review-kind policy snapshot, and the same snapshot with one member changed,
// so that each test changes one thing.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "casework/review_kind_policy.h"
#include "casework/testing/test_answers.h"
#include "tests/support/cpp/test_paths.h"

namespace tabulon::casework::testing {

// An approval kind with one stage, one clock, one outcome and a display schema; its digest is
// not the policy's (tests that verify set it).
inline constexpr std::string_view kApprovalSnapshot =
    R"({"identity":{"id":"first-review","version":"1",)"
    R"("digest":"sha256:0000000000000000000000000000000000000000000000000000000000000000"},)"
    R"("purpose":"approval","contextStrategy":"submitted",)"
    R"("stages":[{"id":"first","queue":"reviewers","decidingProfiles":["supervisor"],)"
    R"("requiredApprovals":1}],"clocks":["decision-due"],)"
    R"("retention":{"terminalDays":30,"accountabilityDays":365},)"
    R"("displaySchema":{"type":"object","additionalProperties":false,)"
    R"("properties":{"title":{"type":"string"}}},)"
    R"("outcomes":[{"id":"approved","label":"Approved","settlement":"changes-requested",)"
    R"("reasonRequired":false}]})";

// A step of a path into a JSON value: a member name, or an array position.
struct Step {
  std::string_view name;
  std::size_t position = 0;
  bool is_position = false;
  Step(std::string_view member) : name(member) {}  // NOLINT: a path reads as its names
  Step(const char* member) : name(member) {}        // NOLINT
  Step(int at) : position(static_cast<std::size_t>(at)), is_position(true) {}  // NOLINT
};

// `value` with the member at `path` set to the JSON text `text`, or removed when there is none.
inline JsonValue edited(JsonValue value, std::initializer_list<Step> path,
                        std::optional<std::string_view> text) {
  JsonValue* at = &value;
  const Step* last = path.end() - 1;
  for (const Step* step = path.begin(); step != last; ++step) {
    if (step->is_position) {
      at = &at->as_array().at(step->position);
      continue;
    }
    JsonObject& members = at->as_object();
    const auto member = std::find_if(members.begin(), members.end(),
                                     [&](const JsonMember& m) { return m.name == step->name; });
    if (member == members.end()) {
      ADD_FAILURE() << "no member " << step->name;
      return value;
    }
    at = &member->value;
  }
  if (last->is_position) {
    if (text) {
      at->as_array().at(last->position) = json_of(*text);
    } else {
      at->as_array().erase(at->as_array().begin() + static_cast<std::ptrdiff_t>(last->position));
    }
    return value;
  }
  JsonObject members = std::move(at->as_object());
  std::erase_if(members, [&](const JsonMember& m) { return m.name == last->name; });
  if (text) members.push_back({std::string(last->name), json_of(*text)});
  JsonValue::object_from_unsorted(std::move(members), *at);
  return value;
}

inline JsonValue approval_snapshot_value() { return json_of(kApprovalSnapshot); }

// The approval snapshot with one member set (or removed), read as a snapshot.
inline ReviewKindPolicySnapshot snapshot_with(std::initializer_list<Step> path,
                                              std::optional<std::string_view> text) {
  auto read = deserialize_review_kind_policy_snapshot(edited(approval_snapshot_value(), path, text));
  if (!read) ADD_FAILURE() << "the edited snapshot is refused";
  return read ? std::move(*read) : ReviewKindPolicySnapshot{};
}

// The checked-in digest fixtures (tests/fixtures/review_kinds/digests.json): {"cases": [{"name",
// "snapshot"}, ...]}, each snapshot stating the digest computed apart from the client.
inline JsonValue review_kind_fixtures() {
  return json_of(
      testkit::read_file(testkit::source_path("tests/fixtures/review_kinds/digests.json")));
}

// The snapshot of the fixture case `name`; it verifies.
inline JsonValue fixture_snapshot(std::string_view name) {
  const JsonValue all = review_kind_fixtures();
  for (const JsonValue& c : all.find("cases")->as_array()) {
    if (c.find("name")->as_string() == name) return *c.find("snapshot");
  }
  ADD_FAILURE() << "no fixture " << name;
  return JsonValue();
}

}  // namespace tabulon::casework::testing
