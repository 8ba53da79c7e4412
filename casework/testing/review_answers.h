// Test-only: review documents and answers of a healthy review service, built so that each test
// changes one thing.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "casework/review_documents.h"
#include "casework/testing/test_answers.h"

namespace tabulon::casework::testing {

inline constexpr std::string_view kSubjectDigest =
    "sha256:1111111111111111111111111111111111111111111111111111111111111111";
inline constexpr std::string_view kPolicyDigest =
    "sha256:2222222222222222222222222222222222222222222222222222222222222222";
inline constexpr std::string_view kSubmissionDigest =
    "sha256:3333333333333333333333333333333333333333333333333333333333333333";
inline constexpr std::string_view kRequestId = "5f0c6a52-8a4d-4c1e-9a57-3b1c2d4e5f60";

inline SubjectBinding review_subject() {
  return SubjectBinding{"records", "case", "c-1", "7", std::string(kSubjectDigest)};
}
inline PolicyBinding review_policy() {
  return PolicyBinding{"peer-review", "v3", std::string(kPolicyDigest)};
}

// A create request with a submitted snapshot, no initiator and no result constraints.
inline ReviewCreateRequest create_request() {
  ReviewCreateRequest request;
  request.kind = "peer-review";
  request.subject = review_subject();
  request.requester_reference = "ref-1";
  request.context = SubmittedContext{json_of(R"({"title":"A"})")};
  return request;
}

inline Uuid review_request_id() { return *parse_uuid(kRequestId); }

// The members of the acceptance of create_request(); each test replaces what it breaks.
inline Members accepted_members() {
  Members m;
  m.set_text("requestId", kRequestId);
  m.set("subject", R"({"source":"records","type":"case","id":"c-1","version":"7","digest":")" +
                       std::string(kSubjectDigest) + "\"}");
  m.set("policy", R"({"id":"peer-review","version":"v3","digest":")" +
                      std::string(kPolicyDigest) + "\"}");
  m.set_text("submissionDigest", kSubmissionDigest);
  return m;
}

// The members of a view of the request of accepted_members(), reviewing at stage "first".
inline Members view_members() {
  Members m = accepted_members();
  m.set_text("requesterReference", "ref-1");
  m.set_text("lifecycle", "reviewing");
  m.set_text("activeStage", "first");
  m.set_text("createdAt", "2026-01-01T00:00:00Z");
  m.set_text("updatedAt", "2026-01-02T00:00:00.5+02:00");
  return m;
}

// `text` with its first `from` replaced by `to`.
inline std::string edited(std::string text, std::string_view from, std::string_view to) {
  return text.replace(text.find(from), from.size(), to);
}

inline constexpr std::string_view kResultId = "0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d";

// The members of an approved result of the request of accepted_members().
inline Members result_members() {
  Members m = accepted_members();
  m.items.insert(m.items.begin(), {"resultId", json_text(kResultId)});
  m.set_text("status", "approved");
  m.set_text("completedAt", "2026-01-03T00:00:00Z");
  m.set_text("availableUntil", "2026-02-03T00:00:00Z");
  return m;
}

// A feed entry whose event id ends in `n` (1 to 9999).
inline std::string feed_entry_text(int n) {
  char event[37];
  std::snprintf(event, sizeof event, "7d9e2f4a-1b3c-4d5e-8f60-71829304%04d", n);
  return std::string(R"({"eventId":")") + event + R"(","requestId":")" + std::string(kRequestId) +
         R"(","resultId":")" + std::string(kResultId) +
         R"(","completedAt":"2026-01-03T00:00:00Z"})";
}

// A feed page of `count` entries (event ids 1 to count), with `next_cursor` (raw JSON) when
// given.
inline std::string feed_page_text(int count, std::string_view next_cursor = "") {
  std::string text = R"({"items":[)";
  for (int i = 1; i <= count; ++i) text += (i > 1 ? "," : "") + feed_entry_text(i);
  text += "]";
  if (!next_cursor.empty()) text.append(R"(,"nextCursor":)").append(next_cursor);
  return text + "}";
}

// A loopback answer whose body is `members` as one JSON object.
inline Answer review_answer(const Members& members, int status = 200) {
  return json_answer(members.json(), status);
}

}  // namespace tabulon::casework::testing
