// The task-grant documents read from answers and written back: modes, evidence context, the
// bound object and its kinds, repeated names inside a bound and directly in a record, the
// unsigned integers, grant identifiers, subjects, the positional forms, and the answers of
// previews, listings, revocations, statuses and assertions.
#include "casework/task_grant_documents.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <type_traits>

#include "casework/testing/test_answers.h"

namespace tabulon::casework {
namespace {

using testing::compact_text;
using testing::written;
using testing::Members;

// The canonical form of the grant identifier: lowercase and hyphenated. Every identifier case that
// is accepted expects this exact text written back, whatever spelling it was read from.
constexpr std::string_view kGrantId = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
// The bound of testing::task_grant_members.
constexpr std::string_view kVorn =
    R"({"type":"vorn","permissions":[{"collection":"cases","operations":["read"]}]})";

// A grant that reads as given, built by testing::task_grant_members around kGrantId with kVorn as
// its bound. Each case starts from a fresh copy and changes, adds or erases one member, so only
// that member decides the outcome.
Members grant_members() { return testing::task_grant_members(kGrantId); }

// A template preview that reads: lifetimeSeconds is a JSON number, bounds is an evidence bound,
// subjects is an object, and no authorizationMode is given. The Templates cases each change one
// member of a fresh copy.
Members template_members() {
  Members m;
  m.set_text("id", "t");
  m.set_text("version", "3");
  m.set_text("label", "Label");
  m.set("agent", R"({"issuer":"https://login.example","subject":"agent-1"})");
  m.set_text("client", "c");
  m.set_text("resource", "r");
  m.set("scopes", "[]");
  m.set_text("purpose", "p");
  m.set("bounds", R"({"type":"evidence","requirement":"id-check"})");
  m.set("subjects", R"({"case":"C-1"})");
  m.set("lifetimeSeconds", "600");
  return m;
}

// The grant carried inside a status answer. Unlike a grant view it names the grant by grantId and
// gives the principal as plain text; an object there is refused. It has a scheduling bound with no
// permissions, and expiresAt is 5.
Members details_members() {
  Members m;
  m.set_text("grantId", kGrantId);
  m.set_text("sourceIssuer", "https://login.example");
  m.set_text("principal", "agent-1");
  m.set_text("client", "c");
  m.set_text("resource", "r");
  m.set_text("purpose", "p");
  m.set("bounds", R"({"type":"scheduling","permissions":[]})");
  m.set("subjects", "{}");
  m.set("expiresAt", "5");
  return m;
}

// A member of the grant written back, or nothing when the grant is refused.
std::optional<std::string> grant_member(const Members& grant, std::string_view name) {
  // `written` yields nothing when the grant is refused, and that nothing becomes std::nullopt,
  // which the cases read as refused. "absent" is kept apart for a grant that was read but whose
  // written form leaves the member out.
  const auto text = written(kTaskGrantView, grant.json());
  if (!text) return std::nullopt;
  const JsonValue value = testing::json_of(*text);
  const JsonValue* member = value.find(name);
  // compact_text gives compact JSON text, so a written string keeps its quotes, as in
  // R"("deferred")", while numbers and objects have none.
  return member == nullptr ? std::string("absent") : compact_text(*member);
}

// Each case reads one changed grant and compares a single member of what is written back. Both an
// absent and an immediate mode write no authorizationMode. A deferred mode, given as text or as
// {"deferred":null}, is written as the text "deferred". Written objects list their members in name
// order.
TEST(TaskGrantDocuments, GrantMembers) {
  struct Case {
    const char* name;
    Members grant;
    const char* member;
    std::optional<std::string> written;  // nothing: refused
  };
  // The marker grant_member returns for a member the written grant leaves out.
  const std::string none = "absent";
  // A name repeated inside a bound or a permission keeps the last value, while a name repeated
  // directly in the grant is refused, as checked after the loop. An expiresAt is accepted from 0
  // through 2^64-1; a value of 2^64, a negative, a fraction, an exponent form or text is refused.
  // Braced uppercase, URN and unhyphenated identifiers all come back in the canonical form, but 35
  // characters are refused. A null invalidated and a missing scopes are both refused.
  const Case cases[] = {
      // modes
      {"mode absent", grant_members(), "authorizationMode", none},
      {"mode immediate", grant_members().set_text("authorizationMode", "immediate"),
       "authorizationMode", none},
      {"mode deferred", grant_members().set_text("authorizationMode", "deferred"),
       "authorizationMode", R"("deferred")"},
      {"mode object", grant_members().set("authorizationMode", R"({"deferred":null})"),
       "authorizationMode", R"("deferred")"},
      {"mode object with a value", grant_members().set("authorizationMode", R"({"deferred":1})"),
       "authorizationMode", std::nullopt},
      {"mode null", grant_members().set("authorizationMode", "null"), "authorizationMode",
       std::nullopt},
      {"mode capitalised", grant_members().set_text("authorizationMode", "Deferred"),
       "authorizationMode", std::nullopt},
      {"mode other", grant_members().set_text("authorizationMode", "later"), "authorizationMode",
       std::nullopt},
      // evidence context
      {"context null", grant_members().set("evidenceContext", "null"), "evidenceContext", none},
      {"context",
       grant_members().set("evidenceContext", R"({"requesterTags":["a"],"audience":"x"})"),
       "evidenceContext", R"({"audience":"x","requesterTags":["a"]})"},
      {"context positional", grant_members().set("evidenceContext", R"([["a","a"],""])"),
       "evidenceContext", R"({"audience":"","requesterTags":["a","a"]})"},
      {"context without audience",
       grant_members().set("evidenceContext", R"({"requesterTags":[]})"),
       "evidenceContext", std::nullopt},
      {"context with a third member",
       grant_members().set("evidenceContext", R"({"requesterTags":[],"audience":"x","y":1})"),
       "evidenceContext", std::nullopt},
      // bounds
      {"vorn", grant_members(), "bounds",
       R"({"permissions":[{"collection":"cases","operations":["read"]}],"type":"vorn"})"},
      {"evidence", grant_members().set("bounds", R"({"requirement":"x","type":"evidence"})"),
       "bounds", R"({"requirement":"x","type":"evidence"})"},
      {"scheduling empty",
       grant_members().set("bounds", R"({"type":"scheduling","permissions":[]})"), "bounds",
       R"({"permissions":[],"type":"scheduling"})"},
      {"scheduling",
       grant_members().set("bounds", R"({"type":"scheduling","permissions":)"
                                     R"([{"service":"s","location":"l","actions":["a"]}]})"),
       "bounds",
       R"({"permissions":[{"actions":["a"],"location":"l","service":"s"}],"type":"scheduling"})"},
      {"permission positional",
       grant_members().set("bounds", R"({"type":"vorn","permissions":[["c",["w"]]]})"), "bounds",
       R"({"permissions":[{"collection":"c","operations":["w"]}],"type":"vorn"})"},
      {"repeated inside the bound keeps the last",
       grant_members().set("bounds", R"({"type":"evidence","requirement":"a","requirement":"b"})"),
       "bounds", R"({"requirement":"b","type":"evidence"})"},
      {"repeated type keeps the last",
       grant_members().set("bounds", R"({"type":"vorn","requirement":"a","type":"evidence"})"),
       "bounds", R"({"requirement":"a","type":"evidence"})"},
      {"repeated inside a permission keeps the last",
       grant_members().set("bounds", R"({"type":"vorn","permissions":[{"collection":"a",)"
                                     R"("operations":[],"collection":"b"}]})"),
       "bounds", R"({"permissions":[{"collection":"b","operations":[]}],"type":"vorn"})"},
      {"bound without type", grant_members().set("bounds", R"({"requirement":"x"})"), "bounds",
       std::nullopt},
      {"type not text", grant_members().set("bounds", R"({"type":1,"requirement":"x"})"),
       "bounds", std::nullopt},
      {"type of another case", grant_members().set("bounds", R"({"type":"Vorn","permissions":[]})"),
       "bounds", std::nullopt},
      {"unknown type", grant_members().set("bounds", R"({"type":"other"})"), "bounds",
       std::nullopt},
      {"bound as text", grant_members().set_text("bounds", "vorn"), "bounds", std::nullopt},
      {"bound as array", grant_members().set("bounds", "[" + std::string(kVorn) + "]"), "bounds",
       std::nullopt},
      {"bound null", grant_members().set("bounds", "null"), "bounds", std::nullopt},
      {"vorn with requirement",
       grant_members().set("bounds", R"({"type":"vorn","permissions":[],"requirement":"x"})"),
       "bounds", std::nullopt},
      {"evidence with permissions",
       grant_members().set("bounds", R"({"type":"evidence","requirement":"x","permissions":[]})"),
       "bounds", std::nullopt},
      {"vorn without permissions", grant_members().set("bounds", R"({"type":"vorn"})"), "bounds",
       std::nullopt},
      {"permission with an extra member",
       grant_members().set("bounds", R"({"type":"vorn","permissions":[{"collection":"a",)"
                                     R"("operations":[],"x":1}]})"),
       "bounds", std::nullopt},
      // unsigned integers
      {"expiresAt 0", grant_members().set("expiresAt", "0"), "expiresAt", "0"},
      {"expiresAt 2^64-1", grant_members().set("expiresAt", "18446744073709551615"), "expiresAt",
       "18446744073709551615"},
      {"expiresAt 2^64", grant_members().set("expiresAt", "18446744073709551616"), "expiresAt",
       std::nullopt},
      {"expiresAt -1", grant_members().set("expiresAt", "-1"), "expiresAt", std::nullopt},
      {"expiresAt 1.5", grant_members().set("expiresAt", "1.5"), "expiresAt", std::nullopt},
      {"expiresAt 1e3", grant_members().set("expiresAt", "1e3"), "expiresAt", std::nullopt},
      {"expiresAt as text", grant_members().set_text("expiresAt", "1"), "expiresAt",
       std::nullopt},
      // grant identifiers
      {"id braced", grant_members().set_text("id", "{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}"), "id",
       "\"" + std::string(kGrantId) + "\""},
      {"id as URN", grant_members().set_text("id", "urn:uuid:" + std::string(kGrantId)), "id",
       "\"" + std::string(kGrantId) + "\""},
      {"id without hyphens", grant_members().set_text("id", "6ba7b8109dad11d180b400c04fd430c8"),
       "id", "\"" + std::string(kGrantId) + "\""},
      {"id of 35 characters", grant_members().set_text("id", kGrantId.substr(1)), "id",
       std::nullopt},
      // records
      {"invalidated null", grant_members().set("invalidated", "null"), "invalidated",
       std::nullopt},
      {"scopes absent", grant_members().erase("scopes"), "scopes", std::nullopt},
  };
  for (const Case& c : cases) {
    // The case name is streamed with the failure so that a mismatch names its row.
    EXPECT_EQ(grant_member(c.grant, c.member), c.written) << c.name;
  }
  // A member named twice directly in the grant is refused (also after a null).
  EXPECT_FALSE(read_task_grant_view(R"({"client":"c",)" + grant_members().json().substr(1)));
  // The first evidenceContext is null and the second, from the spliced text, is null as well. The
  // pair is still a repetition and is refused, so a null value does not clear the earlier name.
  EXPECT_FALSE(read_task_grant_view(
      R"({"evidenceContext":null,)" +
      grant_members().set("evidenceContext", "null").json().substr(1)));
}

// The whole written grant, with members in name order. The uppercase id comes back lowercase, and
// both the null evidenceContext and the immediate mode are left out. invalidated false is still
// written. expiresAt 1700000000 and scopes ["s","s"] come unchanged from
// testing::task_grant_members.
TEST(TaskGrantDocuments, GrantWrittenBack) {
  EXPECT_EQ(written(kTaskGrantView, grant_members()
                                        .set_text("id", "6BA7B810-9DAD-11D1-80B4-00C04FD430C8")
                                        .set("evidenceContext", "null")
                                        .set_text("authorizationMode", "immediate")
                                        .json()),
            std::string(R"({"agent":{"issuer":"https://login.example","subject":"agent-1"},)"
                        R"("bounds":{"permissions":[{"collection":"cases","operations":["read"]}],)"
                        R"("type":"vorn"},"client":"c","expiresAt":1700000000,"id":")") +
                std::string(kGrantId) +
                R"(","invalidated":false,"purpose":"p","resource":"r","scopes":["s","s"],)"
                R"("templateId":"t","templateVersion":"3"})");
  // The positional form: all thirteen values in table order.
  const std::string positional =
      std::string(R"([")") + std::string(kGrantId) +
      R"(","t","3",["i","s"],"c","r",[],"p",{"type":"evidence","requirement":"x"},null,)"
      R"("deferred",0,true])";
  // Matching the output to the positional values gives the table order: id, templateId,
  // templateVersion, agent as [issuer, subject], client, resource, scopes, purpose, bounds,
  // evidenceContext, authorizationMode, expiresAt and invalidated. The null evidenceContext is
  // left out of the written form, and the last two values are written as expiresAt 0 and
  // invalidated true.
  EXPECT_EQ(written(kTaskGrantView, positional),
            std::string(R"({"agent":{"issuer":"i","subject":"s"},"authorizationMode":"deferred",)"
                        R"("bounds":{"requirement":"x","type":"evidence"},"client":"c",)"
                        R"("expiresAt":0,"id":")") +
                std::string(kGrantId) +
                R"(","invalidated":true,"purpose":"p","resource":"r","scopes":[],)"
                R"("templateId":"t","templateVersion":"3"})");
  // Cutting the last six characters removes `,true]`, and the "]" put back leaves twelve values,
  // which is refused.
  EXPECT_FALSE(read_task_grant_view(positional.substr(0, positional.size() - 6) + "]"));
  // Removing the closing bracket and appending `,1]` gives fourteen values, which is refused as
  // well.
  EXPECT_FALSE(read_task_grant_view(positional.substr(0, positional.size() - 1) + ",1]"));
}

// The written preview, with members in name order. lifetimeSeconds is written as a number and
// subjects as given.
TEST(TaskGrantDocuments, Templates) {
  EXPECT_EQ(written(kTaskTemplatePreview, template_members().json()),
            R"({"agent":{"issuer":"https://login.example","subject":"agent-1"},)"
            R"("bounds":{"requirement":"id-check","type":"evidence"},"client":"c","id":"t",)"
            R"("label":"Label","lifetimeSeconds":600,"purpose":"p","resource":"r","scopes":[],)"
            R"("subjects":{"case":"C-1"},"version":"3"})");
  struct Case {
    const char* name;
    Members preview;
    bool accepted;
  };
  // subjects must be an object but may hold any JSON, including nested arrays, null and fractions;
  // an array, null or an absent subjects is refused. lifetimeSeconds takes the full unsigned
  // 64-bit range but no negative or exponent form. The template id may be any text, even empty,
  // unlike a grant id. A deferred mode is accepted, but a member that only a grant carries, such
  // as invalidated, is refused.
  const Case cases[] = {
      {"subjects empty", template_members().set("subjects", "{}"), true},
      {"subjects nested", template_members().set("subjects", R"({"a":[1,{"b":null}],"c":1.5})"),
       true},
      {"subjects as array", template_members().set("subjects", "[]"), false},
      {"subjects null", template_members().set("subjects", "null"), false},
      {"subjects absent", template_members().erase("subjects"), false},
      {"lifetime 2^64-1", template_members().set("lifetimeSeconds", "18446744073709551615"), true},
      {"lifetime -1", template_members().set("lifetimeSeconds", "-1"), false},
      {"lifetime 1e3", template_members().set("lifetimeSeconds", "1e3"), false},
      {"id of any text", template_members().set_text("id", ""), true},
      {"deferred", template_members().set_text("authorizationMode", "deferred"), true},
      {"grant members", template_members().set("invalidated", "false"), false},
  };
  for (const Case& c : cases) {
    // The preview descriptor is passed straight to read_document_text, since no dedicated reader
    // for a single preview is used here.
    EXPECT_EQ(read_document_text(c.preview.json(), kTaskTemplatePreview).has_value(), c.accepted)
        << c.name;
  }
  // A name repeated inside subjects keeps the later value; repeated beside them is refused.
  EXPECT_EQ(written(kTaskTemplatePreview,
                    template_members().set("subjects", R"({"a":1,"a":2})").json())
                .value_or("")
                .find(R"("subjects":{"a":2})") != std::string::npos,
            true);
  // label is spliced in front of the preview text without its opening brace, so the name appears
  // twice directly in the preview, which is refused.
  EXPECT_FALSE(read_document_text(R"({"label":"x",)" + template_members().json().substr(1),
                                  kTaskTemplatePreview));
}

// Checks the answers that wrap grants and templates, each in object and positional form. A preview
// answer needs a templates array and accepts any integer itemRevision, including -1, but refuses
// 1.5. A list answer has only a grants member, which must be an array and may not repeat.
TEST(TaskGrantDocuments, Answers) {
  const std::string grant = grant_members().json();
  const std::string preview = template_members().json();
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  const Case previews[] = {
      {"empty", R"({"itemRevision":3,"templates":[]})", true},
      {"one", R"({"itemRevision":-1,"templates":[)" + preview + "]}", true},
      {"positional", R"([4,[)" + preview + "]]", true},
      {"revision 1.5", R"({"itemRevision":1.5,"templates":[]})", false},
      {"without templates", R"({"itemRevision":3})", false},
      {"templates null", R"({"itemRevision":3,"templates":null})", false},
  };
  for (const Case& c : previews) {
    EXPECT_EQ(read_task_template_previews(c.text).has_value(), c.accepted) << c.name;
  }
  // In "[[grant]]" the outer array is the list's positional form and the inner one is its grants
  // array.
  const Case lists[] = {
      {"empty", R"({"grants":[]})", true},
      {"one", R"({"grants":[)" + grant + "]}", true},
      {"positional", "[[" + grant + "]]", true},
      {"extra member", R"({"grants":[],"next":null})", false},
      {"grants null", R"({"grants":null})", false},
      {"grants twice", R"({"grants":[],"grants":[]})", false},
  };
  for (const Case& c : lists) {
    EXPECT_EQ(read_task_grant_list(c.text).has_value(), c.accepted) << c.name;
  }
  // The positional list holds exactly the one grant, so the inner array is read as the grants
  // array and not as a further level.
  EXPECT_EQ(read_task_grant_list("[[" + grant + "]]")->grants.size(), 1u);

  const std::string details = details_members().json();
  // In a status, grant may be absent or null, but the positional form needs both values, so
  // "[true]" is refused. A second grant is refused even when the first is null. A principal given
  // as an object is refused, and so is a name repeated inside the details.
  const Case statuses[] = {
      {"without grant", R"({"active":false})", true},
      {"grant null", R"({"active":true,"grant":null})", true},
      {"grant", R"({"active":true,"grant":)" + details + "}", true},
      {"positional with null", "[true,null]", true},
      {"positional of one", "[true]", false},
      {"without active", R"({"grant":null})", false},
      {"grant twice, the first null", R"({"active":true,"grant":null,"grant":)" + details + "}",
       false},
      {"principal an object",
       R"({"active":true,"grant":)" +
           details_members().set("principal", R"({"issuer":"i","subject":"s"})").json() + "}",
       false},
      {"details member twice",
       R"({"active":true,"grant":{"purpose":"q",)" + details.substr(1) + "}", false},
  };
  for (const Case& c : statuses) {
    EXPECT_EQ(read_task_grant_status(c.text).has_value(), c.accepted) << c.name;
  }
  // A null grant in the positional form reads as no grant.
  EXPECT_FALSE(read_task_grant_status("[true,null]")->grant);
  // The written status sorts the details' members by name, writes expiresAt as a number and keeps
  // the empty subjects object.
  EXPECT_EQ(written(kTaskGrantStatus, R"({"active":true,"grant":)" + details + "}"),
            std::string(R"({"active":true,"grant":{"bounds":{"permissions":[],)"
                        R"("type":"scheduling"},)"
                        R"("client":"c","expiresAt":5,"grantId":")") +
                std::string(kGrantId) +
                R"(","principal":"agent-1","purpose":"p","resource":"r",)"
                R"("sourceIssuer":"https://login.example","subjects":{}}})");

  // The reader accepts an uppercase id and invalidated false. Matching the grant asked for and
  // requiring invalidated true are left to the revocation call, so only a null invalidated and a
  // missing id are refused here.
  const Case revocations[] = {
      {"object", R"({"id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","invalidated":true})", true},
      {"positional", R"(["6ba7b810-9dad-11d1-80b4-00c04fd430c8",false])", true},
      {"invalidated null", R"({"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","invalidated":null})",
       false},
      {"without id", R"({"invalidated":true})", false},
  };
  for (const Case& c : revocations) {
    EXPECT_EQ(read_task_grant_revocation(c.text).has_value(), c.accepted) << c.name;
  }
}

TEST(TaskGrantDocuments, Assertions) {
  // The assertion is held as SecretBytes, not as a plain string.
  static_assert(std::is_same_v<decltype(TaskAssertionResponse::assertion), SecretBytes>);
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  // The answer must be exactly the three members, with unsigned integer times up to 2^64-1, and
  // may be an empty assertion or the positional [assertion, expiresAt, grantExpiresAt]. Brackets
  // inside the assertion's text do not count as nesting, but an array as a value does. Trailing
  // text after the object is refused.
  const Case cases[] = {
      {"object", R"({"assertion":"a.b.c","expiresAt":1,"grantExpiresAt":2})", true},
      {"empty assertion", R"({"assertion":"","expiresAt":0,"grantExpiresAt":0})", true},
      {"2^64-1", R"({"assertion":"a","expiresAt":18446744073709551615,"grantExpiresAt":0})", true},
      {"positional", R"(["a",1,2])", true},
      {"without grantExpiresAt", R"({"assertion":"a","expiresAt":1})", false},
      {"expiresAt -1", R"({"assertion":"a","expiresAt":-1,"grantExpiresAt":2})", false},
      {"expiresAt 1.5", R"({"assertion":"a","expiresAt":1.5,"grantExpiresAt":2})", false},
      {"extra member", R"({"assertion":"a","expiresAt":1,"grantExpiresAt":2,"x":1})", false},
      {"assertion twice", R"({"assertion":"a","assertion":"b","expiresAt":1,"grantExpiresAt":2})",
       false},
      {"assertion null", R"({"assertion":null,"expiresAt":1,"grantExpiresAt":2})", false},
      {"trailing text", R"({"assertion":"a","expiresAt":1,"grantExpiresAt":2} x)", false},
      {"brackets inside the text", R"({"assertion":"[{\"[","expiresAt":1,"grantExpiresAt":2})",
       true},
      {"a nested array", R"({"assertion":"a","expiresAt":[1],"grantExpiresAt":2})", false},
      // Refused before any tree is built for it, however deep.
      {"deep nesting", std::string(200000, '[') + std::string(200000, ']'), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_task_assertion_response(c.text).has_value(), c.accepted) << c.name;
  }
  // Members may come in any order, and the escaped quote is decoded, so the assertion reads as
  // x"y.
  const auto read =
      read_task_assertion_response(R"({"grantExpiresAt":9,"expiresAt":8,"assertion":"x\"y"})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->assertion.view(), "x\"y");
  EXPECT_EQ(read->expires_at, 8u);
  EXPECT_EQ(read->grant_expires_at, 9u);
}

// The approval request is read from an already parsed JsonValue, not from text. It takes exactly
// templateId and templateVersion, both text (an empty version is accepted), or the positional
// pair. A numeric version, a missing or extra member, null, one or three positional values, or a
// bare string is refused.
TEST(TaskGrantDocuments, ApprovalRequests) {
  using testing::json_of;
  const auto read = [](std::string_view text) { return read_task_approval_request(json_of(text)); };
  EXPECT_EQ(*read(R"({"templateId":"t","templateVersion":"3"})"),
            (TaskApprovalRequest{"t", "3"}));
  EXPECT_EQ(*read(R"(["t",""])"), (TaskApprovalRequest{"t", ""}));
  for (const char* refused : {R"({"templateId":"t","templateVersion":3})", R"({"templateId":"t"})",
                              R"({"templateId":"t","templateVersion":"3","x":"y"})", "null",
                              R"(["t"])", R"(["t","3","x"])", R"("t")"}) {
    EXPECT_FALSE(read(refused)) << refused;
  }
  // The written request lists templateId before templateVersion.
  EXPECT_EQ(document_json_text(TaskApprovalRequest{"t", "3"}, kTaskApprovalRequest).value(),
            R"({"templateId":"t","templateVersion":"3"})");
}

}  // namespace
}  // namespace tabulon::casework
