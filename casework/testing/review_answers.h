// Test-only: review documents and answers of a healthy review service, built so that each test
// changes one thing.
#pragma once

#include <gtest/gtest.h>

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

// A loopback answer whose body is `members` as one JSON object.
inline Answer review_answer(const Members& members, int status = 200) {
  return json_answer(members.json(), status);
}

}  // namespace tabulon::casework::testing
