/*
 * Tests the policy document readers by reading JSON texts with a rules table (queue record, source
 * policy, source request policy, routing condition and routing rule) and checking which kind of
 * refusal each text gets, if any. The refusal helper reads every text twice, once from a parsed
 * JSON value and once from raw text, so each case exercises both entry points. Some tests write an
 * accepted document back with document_json_value and compare its compact text. The expected texts
 * show members in byte order, with empty lists left out. The last test covers
 * normalize_tagged_form, which turns a "type"-tagged object into a single member named by its tag.
 */
#include "casework/policy_documents.h"

#include <gtest/gtest.h>

#include "casework/testing/test_answers.h"

namespace tabulon::casework {
namespace {

using Kind = DocumentReadError::Kind;
using testing::compact_text;
using testing::json_of;

// The refusal of `text` read as a JSON value (its text must be refused or accepted alike).
template <class Rules>
std::optional<Kind> refusal(const Rules& rules, std::string_view text) {
  // The refusal kind the helper returns comes from this read of the parsed value only.
  auto read = read_document(json_of(text), rules);
  // Only acceptance is compared between the two readers, not the refusal kind, so a text the two
  // readers refuse for different reasons still passes here.
  EXPECT_EQ(read_document_text(text, rules).has_value(), read.has_value()) << text;
  if (read) return std::nullopt;
  return read.error().kind;
}

// Queue ids accept "Team A", with a capital and a space. Source ids refuse "Src" but accept "src",
// so the two id members are held to different forms.
TEST(PolicyDocuments, QueueAndSource) {
  EXPECT_EQ(refusal(kQueueRecord, R"({"id":"Team A","label":"A"})"), std::nullopt);
  EXPECT_EQ(refusal(kQueueRecord, R"({"id":"a","label":"A","x":1})"), Kind::UnknownMember);
  // A one-element array is the positional form with too few entries for a queue record.
  EXPECT_EQ(refusal(kQueueRecord, R"(["a"])"), Kind::PositionalLength);
  EXPECT_EQ(refusal(kSourcePolicy, R"({"id":"src","adapter":"a","description":"d","requests":[]})"),
            std::nullopt);
  EXPECT_EQ(refusal(kSourcePolicy, R"({"id":"Src","adapter":"a","description":"d","requests":[]})"),
            Kind::InvalidValue);
  EXPECT_EQ(refusal(kSourcePolicy, R"({"id":"src","adapter":"a","description":"d"})"),
            Kind::MissingMember);
  // A null where the requests list is required is a type error, not a missing member.
  EXPECT_EQ(refusal(kSourcePolicy, R"({"id":"src","adapter":"a","description":"d","requests":null})"),
            Kind::WrongType);
}

// A request with only entity and queue leaves every optional member empty or absent, and writing
// it back gives exactly those two members.
TEST(PolicyDocuments, SourceRequestPolicy) {
  const auto minimal = read_document(json_of(R"({"entity":"case","queue":"intake"})"),
                                     kSourceRequestPolicy);
  ASSERT_TRUE(minimal);
  EXPECT_FALSE(minimal->display_reference);
  EXPECT_TRUE(minimal->projection.empty() && minimal->context_projection.empty() &&
              minimal->routing.empty());
  EXPECT_FALSE(minimal->clock || minimal->target);
  EXPECT_EQ(compact_text(*document_json_value(*minimal, kSourceRequestPolicy)),
            R"({"entity":"case","queue":"intake"})");  // empty lists are left out

  // Null for a list member is refused as a wrong type, but null for the optional target on the
  // next check counts as absent and is accepted.
  EXPECT_EQ(refusal(kSourceRequestPolicy, R"({"entity":"e","queue":"q","projection":null})"),
            Kind::WrongType);
  EXPECT_EQ(refusal(kSourceRequestPolicy, R"({"entity":"e","queue":"q","target":null})"),
            std::nullopt);
  // The positional form fills entity and queue in order; a single entry is too few.
  EXPECT_EQ(refusal(kSourceRequestPolicy, R"(["e","q"])"), std::nullopt);
  EXPECT_EQ(refusal(kSourceRequestPolicy, R"(["e"])"), Kind::PositionalLength);
  EXPECT_EQ(refusal(kSourceRequestPolicy,
                    R"({"entity":"e","queue":"q","target":{"id":"due","after":{"elapsed":"P2D"}},)"
                    R"("displayReference":{"field":"ref"},"clock":"c","projection":["a","b"]})"),
            std::nullopt);
  // A target id with a capital letter is refused as an invalid value, like the source id "Src"
  // above.
  EXPECT_EQ(refusal(kSourceRequestPolicy,
                    R"({"entity":"e","queue":"q","target":{"id":"Due","after":{"elapsed":"P2D"}}})"),
            Kind::InvalidValue);
}

// The expected kinds show the rules for a routing condition. The activity is null or lowercase
// "review". A field name is non-empty and does not start with a digit or a capital. Each field
// test is an object holding exactly one of equals or oneOf, and oneOf must be an array.
TEST(PolicyDocuments, RoutingConditionsAndRules) {
  struct Case {
    std::string_view text;
    std::optional<Kind> refused;
  };
  for (const Case& c : {
           Case{"{}", std::nullopt},
           Case{R"({"activity":null})", std::nullopt},
           Case{R"({"activity":"application"})", Kind::InvalidValue},
           Case{R"({"activity":"Review"})", Kind::InvalidValue},
           Case{R"({"fields":null})", Kind::WrongType},
           Case{R"({"fields":{"risk_level":{"oneOf":[1,"high"]}}})", std::nullopt},
           Case{R"({"fields":{"a":{"equals":null}}})", std::nullopt},
           Case{R"({"fields":{"1a":{"equals":1}}})", Kind::InvalidValue},
           Case{R"({"fields":{"Aa":{"equals":1}}})", Kind::InvalidValue},
           Case{R"({"fields":{"":{"equals":1}}})", Kind::InvalidValue},
           Case{R"({"fields":{"a":{"equals":1,"oneOf":[]}}})", Kind::InvalidValue},
           Case{R"({"fields":{"a":{"oneOf":1}}})", Kind::InvalidValue},
           Case{R"({"fields":{"a":"x"}})", Kind::InvalidValue},
           Case{R"({"fields":{"a":{"is":1}}})", Kind::InvalidValue},
           Case{R"(["review"])", std::nullopt},
       }) {
    EXPECT_EQ(refusal(kRoutingCondition, c.text), c.refused) << c.text;
  }
  // The one-element positional form sets only the activity, from lowercase "review".
  const auto positional = read_document(json_of(R"(["review"])"), kRoutingCondition);
  EXPECT_EQ(positional->activity, RoutingActivity::Review);
  EXPECT_FALSE(positional->stage);
  EXPECT_TRUE(positional->fields.empty());

  const auto fields = read_document(
      json_of(R"({"stage":"s","fields":{"b":{"oneOf":[1,"x"]},"a":{"equals":{"k":[true]}}}})"),
      kRoutingCondition);
  ASSERT_TRUE(fields);
  // The input has stage first and b before a, yet the output has fields before stage and a before
  // b: members are written in byte order of their names.
  EXPECT_EQ(compact_text(*document_json_value(*fields, kRoutingCondition)),
            R"({"fields":{"a":{"equals":{"k":[true]}},"b":{"oneOf":[1,"x"]}},"stage":"s"})");

  // A rule without when is refused as missing, while the empty condition object, accepted in the
  // cases above, is enough to pass.
  EXPECT_EQ(refusal(kRoutingRule, R"({"id":"r1","because":"b","queue":"q"})"),
            Kind::MissingMember);
  EXPECT_EQ(refusal(kRoutingRule, R"({"id":"r1","because":"b","when":{},"queue":"q"})"),
            std::nullopt);
}

// Every member except type moves under one member named by the type's text; a tag with no other
// members gets an empty object.
TEST(PolicyDocuments, TaggedForms) {
  EXPECT_EQ(compact_text(*normalize_tagged_form(json_of(R"({"type":"reminder","at":"P1D","id":"r"})"))),
            R"({"reminder":{"at":"P1D","id":"r"}})");
  EXPECT_EQ(compact_text(*normalize_tagged_form(json_of(R"({"type":"immediate"})"))),
            R"({"immediate":{}})");
  EXPECT_EQ(normalize_tagged_form(json_of(R"("text")")).error(), TaggedFormError::NotAnObject);
  EXPECT_EQ(normalize_tagged_form(json_of(R"({"at":1})")).error(), TaggedFormError::MissingType);
  // A type member that is present but not text has its own error, distinct from a missing type.
  EXPECT_EQ(normalize_tagged_form(json_of(R"({"type":1})")).error(), TaggedFormError::TypeNotText);
}

}  // namespace
}  // namespace tabulon::casework
