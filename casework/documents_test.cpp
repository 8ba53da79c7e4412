/*
 * Checks the shared casework documents against their rules. Each row's JSON is read both as a
 * parsed value and as raw text; the two outcomes must agree, and a refusal must carry the expected
 * kind. The writing tests show the text form keeping declaration order and leaving out absent
 * optional members, while the value form orders members by name. The last test drives the
 * assignment and delegation body setters through a prepared request, covering the content-type
 * header and a request that has already failed.
 */
#include "casework/documents.h"

#include <gtest/gtest.h>

#include <string>

#include "casework/testing/test_answers.h"

namespace tabulon::casework {
namespace {

using Kind = DocumentReadError::Kind;
using testing::compact_text;
using testing::json_of;
using testing::make_client;


// One row: a JSON text and the failure kind it gives, or nothing when it is accepted.
struct Row {
  std::string_view text;
  // An empty optional means the row must be accepted.
  std::optional<Kind> refused;
};

// Each row read from its JSON value and from its text, which must agree.
template <class Rules>
void check_rows(const Rules& rules, std::initializer_list<Row> rows) {
  for (const Row& row : rows) {
    const auto read = read_document(json_of(row.text), rules);
    // Reading from text must accept exactly when reading the parsed value does; the failure kind
    // is compared only for the value read.
    EXPECT_EQ(read_document_text(row.text, rules).has_value(), read.has_value())
        << rules.name << ": " << row.text;
    if (!row.refused) {
      EXPECT_TRUE(read.has_value()) << rules.name << ": " << row.text;
    } else {
      // ASSERT here, so error() is never reached on an accepted read.
      ASSERT_FALSE(read.has_value()) << rules.name << ": " << row.text;
      EXPECT_EQ(read.error().kind, *row.refused) << rules.name << ": " << row.text;
    }
  }
}

// A well-formed digest: the prefix followed by 64 lowercase hex digits.
const std::string kDigest = "sha256:" + std::string(64, 'a');

TEST(SharedDocuments, IssuerPrincipal) {
  // A required member holding null is handed to the text reader and fails as WrongType, not
  // MissingMember. The positional form needs exactly two values.
  check_rows(kIssuerPrincipal,
             {{R"({"issuer":"i","subject":"s"})", {}},
              {R"({"subject":"s","issuer":"i"})", {}},
              {R"(["i","s"])", {}},
              {R"(["i"])", Kind::PositionalLength},
              {R"(["i","s","x"])", Kind::PositionalLength},
              {R"({"issuer":"i","subject":"s","extra":null})", Kind::UnknownMember},
              {R"({"issuer":"i"})", Kind::MissingMember},
              {R"({"issuer":"i","subject":null})", Kind::WrongType},
              {R"({"issuer":1,"subject":"s"})", Kind::WrongType},
              {R"("i")", Kind::WrongType},
              {R"(null)", Kind::WrongType}});
  const auto principal = read_document(json_of(R"(["i","s"])"), kIssuerPrincipal);
  EXPECT_EQ(*principal, (IssuerPrincipal{"i", "s"}));
  // The embedded quote is escaped in the written text.
  EXPECT_EQ(*document_json_text(IssuerPrincipal{"iss\"", "sub"}, kIssuerPrincipal),
            R"({"issuer":"iss\"","subject":"sub"})");
}

TEST(SharedDocuments, SourceBinding) {
  // The positional form must hold all four values, with null standing for the absent integrity,
  // since three values fall short. "Version" differs from "version" by case, so it counts as
  // unknown.
  check_rows(kSourceBinding,
             {{R"({"sourceRevision":"r","version":"v","generation":"g"})", {}},
              {R"({"sourceRevision":"r","version":"v","integrity":null,"generation":"g"})", {}},
              {R"(["r","v",null,"g"])", {}},
              {R"(["r","v","g"])", Kind::PositionalLength},
              {R"({"sourceRevision":"r","version":"v"})", Kind::MissingMember},
              {R"({"sourceRevision":"r","version":"v","generation":"g","Version":"v"})",
               Kind::UnknownMember}});
  SourceBinding binding{"r", "v", std::nullopt, "g"};
  // An absent integrity is left out; once set, it appears between version and generation, in
  // declaration order.
  EXPECT_EQ(*document_json_text(binding, kSourceBinding),
            R"({"sourceRevision":"r","version":"v","generation":"g"})");
  binding.integrity = "sha";
  EXPECT_EQ(*document_json_text(binding, kSourceBinding),
            R"({"sourceRevision":"r","version":"v","integrity":"sha","generation":"g"})");
  // As a JSON value the members are ordered by name.
  EXPECT_EQ(compact_text(*document_json_value(binding, kSourceBinding)),
            R"({"generation":"g","integrity":"sha","sourceRevision":"r","version":"v"})");
}

TEST(SharedDocuments, SubjectAndPolicyBindings) {
  const std::string subject = R"({"source":"s","type":"t","id":"i","version":"v","digest":")" +
                              kDigest + "\"}";
  // The same digest with its last hex digit in upper case, expected to be refused as InvalidValue.
  const std::string upper = R"({"source":"s","type":"t","id":"i","version":"v","digest":"sha256:)" +
                            std::string(63, 'a') + "A\"}";
  check_rows(kSubjectBinding, {{subject, {}}, {upper, Kind::InvalidValue}});
  const std::string policy = R"({"id":"Policy.One","version":"V.1","digest":")" + kDigest + "\"}";
  // A too-short digest breaks the value rule, while a number fails on its type first.
  check_rows(kPolicyBinding,
             {{policy, {}},
              {R"({"id":"p","version":"v","digest":"sha256:abc"})", Kind::InvalidValue},
              {R"({"id":"p","version":"v","digest":7})", Kind::WrongType}});
  check_rows(kSubjectRef, {{R"({"sourceId":"s","kind":"k","id":"i"})", {}},
                           {R"(["s","k","i"])", {}},
                           {R"({"sourceId":"s","kind":"k"})", Kind::MissingMember}});
  const auto read = read_document(json_of(policy), kPolicyBinding);
  EXPECT_EQ(read->digest, kDigest);  // kept exactly
}

TEST(SharedDocuments, Pages) {
  static constexpr const auto& kRules = kPage<IssuerPrincipal, kIssuerPrincipal>;
  // The status reads from its name or from a one-member object holding null, and an empty next
  // cursor is still accepted. A name in another case, a non-null value or a second member gives
  // InvalidValue. Null items fail as WrongType, and a nested item's MissingMember passes up
  // unchanged.
  check_rows(kRules,
             {{R"({"items":[],"status":"complete"})", {}},
              {R"({"items":[],"status":"complete","nextCursor":null})", {}},
              {R"({"items":[],"status":"complete","nextCursor":""})", {}},
              {R"({"items":[["i","s"]],"status":{"budget-exhausted":null}})", {}},
              {R"([[],null,"source-unavailable"])", {}},
              {R"({"items":[]})", Kind::MissingMember},
              {R"({"items":[],"status":"Complete"})", Kind::InvalidValue},
              {R"({"items":[],"status":{"complete":1}})", Kind::InvalidValue},
              {R"({"items":[],"status":{"complete":null,"x":null}})", Kind::InvalidValue},
              {R"({"items":null,"status":"complete"})", Kind::WrongType},
              {R"({"items":[{"issuer":"i"}],"status":"complete"})", Kind::MissingMember}});
  const auto page =
      read_document(json_of(R"({"items":[["i","s"]],"status":{"budget-exhausted":null},"nextCursor":"c"})"),
                    kRules);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, PageStatus::BudgetExhausted);
  EXPECT_EQ(page->next_cursor, "c");
  // Although the status was read in object form, the value form writes it back as its plain name.
  EXPECT_EQ(compact_text(*document_json_value(*page, kRules)),
            R"({"items":[{"issuer":"i","subject":"s"}],"nextCursor":"c","status":"budget-exhausted"})");
  Page<IssuerPrincipal> empty;
  // A default page writes empty items and a complete status, with no cursor.
  EXPECT_EQ(compact_text(*document_json_value(empty, kRules)), R"({"items":[],"status":"complete"})");
}

TEST(SharedDocuments, ReviewPageQuery) {
  // The positional form needs both values, so a single null is too short. The limit must be a
  // non-negative integer, and 5.0 counts as another type. A braced UUID text is accepted.
  check_rows(kReviewPageQuery,
             {{R"({})", {}},
              {R"({"cursor":null,"limit":null})", {}},
              {R"({"limit":0})", {}},
              {R"({"cursor":"{6ba7b810-9dad-11d1-80b4-00c04fd430c8}"})", {}},
              {R"([null,5])", {}},
              {R"([null])", Kind::PositionalLength},
              {R"({"limit":-1})", Kind::WrongType},
              {R"({"limit":5.0})", Kind::WrongType},
              {R"({"limit":true})", Kind::WrongType},
              {R"({"cursor":"not-a-uuid"})", Kind::InvalidValue}});
}

TEST(SharedDocuments, OfferedActions) {
  // The positional form checks only types and count, so any text passes for href and ifMatch.
  check_rows(kCaseworkAction,
             {{R"({"operation":"claim","href":"/x","ifMatch":"\"1\""})", {}},
              {R"(["claim","anything","whatever"])", {}},
              {R"({"operation":"claim","href":"/x"})", Kind::MissingMember},
              {R"({"operation":"claim","href":"/x","ifMatch":"1","extra":"1"})",
               Kind::UnknownMember},
              {R"({"operation":"claim","href":"/x","ifMatch":1})", Kind::WrongType}});
  EXPECT_EQ(deserialize_casework_action_list(json_of("[]"))->size(), 0u);
  // The list may mix positional and object forms, and keeps them in received order.
  const auto two = deserialize_casework_action_list(
      json_of(R"([["claim","/a","\"1\""],{"operation":"release","href":"/b","ifMatch":"\"2\""}])"));
  ASSERT_TRUE(two);
  EXPECT_EQ((*two)[1], (CaseworkAction{"release", "/b", "\"2\""}));
  // Null and an object are refused because the list must be an array, and one short element
  // refuses the whole list.
  EXPECT_FALSE(deserialize_casework_action_list(json_of("null")));
  EXPECT_FALSE(deserialize_casework_action_list(json_of("{}")));
  EXPECT_FALSE(deserialize_casework_action_list(json_of(R"([["claim","/a"]])")));
}

TEST(SharedDocuments, AssignmentAndDelegationBodies) {
  // The reason may be left off the positional form. A member name from the delegation body is
  // unknown here, even when it holds null.
  check_rows(kAssignmentRequest,
             {{R"({"assignee":{"issuer":"i","subject":"s"}})", {}},
              {R"({"assignee":["i","s"],"reason":null})", {}},
              {R"([["i","s"]])", {}},
              {R"([["i","s"],"why"])", {}},
              {R"({"assignee":{"issuer":"i","subject":"s"},"reason":5})", Kind::WrongType},
              {R"({"assignee":{"issuer":"i","subject":"s","x":"y"}})", Kind::UnknownMember},
              {R"({"assignee":{"issuer":"i","subject":"s"},"delegate":null})",
               Kind::UnknownMember}});
  check_rows(kDelegateRequest, {{R"({"delegate":["i","s"],"reason":"r"})", {}},
                                {R"({"reason":"r"})", Kind::MissingMember}});

  const CaseworkClient client = make_client("https://cases.example/");
  const std::string url = *static_route_url(client, "/v1/x");
  PreparedRequest plain = prepare_request(client, "POST", url);
  json_body_assignment_request(plain, AssignmentRequest{{"i", "s"}, std::nullopt});
  // The reason is absent, so only the assignee appears, and the setter added one content-type
  // header.
  EXPECT_EQ(plain.body, R"({"assignee":{"issuer":"i","subject":"s"}})");
  ASSERT_EQ(plain.request.headers.size(), 1u);
  EXPECT_EQ(plain.request.headers[0].name, "content-type");
  EXPECT_EQ(plain.request.headers[0].value.view(), "application/json");

  PreparedRequest own_type = prepare_request(client, "POST", url);
  // The caller's header differs in case from the one the setter would add, yet no second header
  // appears.
  own_type.request.headers.push_back({"Content-Type", SecretBytes(std::string_view("text/x"))});
  json_body_delegate_request(own_type, DelegateRequest{{"i", "s"}, "on leave"});
  EXPECT_EQ(own_type.body, R"({"delegate":{"issuer":"i","subject":"s"},"reason":"on leave"})");
  ASSERT_EQ(own_type.request.headers.size(), 1u);  // the caller's content type stays

  PreparedRequest failed = prepare_request(client, "POST", url);
  failed.failed = true;
  // The setter leaves a failed request without a body.
  json_body_assignment_request(failed, AssignmentRequest{{"i", "s"}, std::nullopt});
  EXPECT_FALSE(failed.has_body);
}

}  // namespace
}  // namespace tabulon::casework
