/*
 * Tests the prepared create document's writer and readers on one realistic binding and body.
 * written_document writes the evidence for person_binding and returns its text, and reads passes a
 * text through read_prepared_document and read_create_evidence. The tests compare the exact
 * written bytes, read every member back and apply single edits. They also cut and flip bytes, pad
 * a document to the size bound, and probe the member readers and the binding record directly. Only
 * the document's form is judged here, not the checks that recovery applies to version, source,
 * binding or key.
 */
#include "vorn/prepared_documents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorn/strict_json.h"
#include "vorn/testing/json_edit_test_support.h"

namespace tabulon::vorn {
namespace {

VornCreateBinding person_binding() {
  VornCreateBinding binding;
  binding.core.source = "https://engine.example/";
  binding.core.tabulon_identifier = "tabulon.registry";
  binding.core.dataset_identifier = "people";
  binding.core.revision = "r-7";
  binding.core.operation_identifier = "records.person.create";
  binding.core.access_profile = "clerk";
  binding.core.entity_identifier = "person";
  binding.core.record_path = "/v1/records/person";
  // The schema lists its keys unsorted and ends with "x":1.0, so the expected text shows both that
  // object members come out in byte order and that 1.0 is written back as 1.0.
  binding.core.request_schema = parse_strict_json(
      R"({"type":"object","properties":{"name":{"type":"string","maxLength":80}},"x":1.0})")
                                    .value();
  binding.writable_fields = {"age", "name"};
  binding.required_fields = {"name"};
  return binding;
}

std::string written_document(RecordFormat format = RecordFormat::Json) {
  const auto key = make_idempotency_key("k-1");
  SecretBytes out;
  // The body holds quotes and a newline so that the expected text checks the second layer of
  // escaping when the body becomes a string member.
  EXPECT_TRUE(write_create_evidence(out, "https://engine.example/", person_binding(),
                                    R"({"data":{"name":"A \"q\"\n"}})", *key, format));
  return std::string(out.view());
}

bool reads(std::string_view text) {
  const auto document = read_prepared_document(text);
  return document && read_create_evidence(document->get()).has_value();
}

TEST(CreateEvidence, WritesTheCompactDocumentInMemberOrder) {
  EXPECT_EQ(
      written_document(RecordFormat::JsonLd),
      R"({"version":1,"source":"https://engine.example/","binding":{"dataset":"people",)"
      R"("entity":"person","operation":"records.person.create","path":"/v1/records/person",)"
      R"("profile":"clerk","required":["name"],"revision":"r-7","schema":{"properties":)"
      R"({"name":{"maxLength":80,"type":"string"}},"type":"object","x":1.0},"tabulon":)"
      R"("tabulon.registry","writable":["age","name"]},"body":"{\"data\":{\"name\":)"
      R"(\"A \\\"q\\\"\\n\"}}","idempotency_key":"k-1","format":"json-ld"})");
}

TEST(CreateEvidence, ReadsItsOwnDocumentWithEveryMember) {
  const std::string text = written_document();
  const auto document = read_prepared_document(text);
  ASSERT_TRUE(document);
  const auto members = read_create_evidence(document->get());
  ASSERT_TRUE(members);
  EXPECT_EQ(members->version, 1);
  EXPECT_EQ(*members->source, "https://engine.example/");
  EXPECT_EQ(*members->binding, build_create_binding_record(person_binding()));
  EXPECT_EQ(*members->body, R"({"data":{"name":"A \"q\"\n"}})");
  EXPECT_EQ(*members->idempotency_key, "k-1");
  EXPECT_EQ(members->format, RecordFormat::Json);
}

// Single edits of a real document: the form alone is judged here (a version other than 1 still
// reads; recovery refuses it).
TEST(CreateEvidence, TamperTable) {
  const std::string base = written_document();
  const auto replaced = [&](std::string_view from, std::string_view to) {
    return testing_json::replaced(base, from, to);
  };
  // Moves version from the first member to the last; the object form accepts any member order, so
  // this case reads.
  std::string reordered = replaced(R"({"version":1,"source")", R"({"source")");
  // size() - 1 places the member just before the closing brace.
  reordered.insert(reordered.size() - 1, R"(,"version":1)");
  // Each case pairs a text with whether reads accepts it: versions 2 and 255 are readable, while
  // 256, -1, 1.0, 1e0 and "1" are not, and a key repeated inside the binding is refused by the
  // strict reader even though binding may hold any value.
  const struct {
    std::string text;
    bool readable;
  } cases[] = {
      {base, true},
      {" \t\r\n" + base + " \n", true},
      {replaced(R"("version":1,)", ""), false},                                    // removed
      {replaced(R"({"version":1,)", R"({"version":1,"extra":0,)"), false},         // added
      {replaced(R"({"version":1,)", R"({"version":1,"version":1,)"), false},       // repeated
      {reordered, true},
      {replaced(R"({"version":1,)", R"({ "version" : 1 ,)"), true},                // spaced
      {base + "x", false},                                                         // trailing
      {base + base, false},
      {replaced(R"("version":1)", R"("version":2)"), true},
      {replaced(R"("version":1)", R"("version":255)"), true},
      {replaced(R"("version":1)", R"("version":256)"), false},
      {replaced(R"("version":1)", R"("version":-1)"), false},
      {replaced(R"("version":1)", R"("version":1.0)"), false},
      {replaced(R"("version":1)", R"("version":1e0)"), false},
      {replaced(R"("version":1)", R"("version":"1")"), false},
      {replaced(R"("format":"json")", R"("format":"JSON")"), false},
      {replaced(R"("format":"json")", R"("format":"json-ld")"), true},
      {replaced(R"("format":"json")", R"("format":null)"), false},
      {replaced(R"("idempotency_key":"k-1")", R"("idempotency_key":1)"), false},
      {replaced(R"("source":"https://engine.example/")", R"("source":["x"])"), false},
      {replaced(R"("binding":{"dataset")", R"("binding":{"dataset":1,"dataset")"), false},
      {R"([1,"s",null,"b","k","json"])", true},                                    // array form
      {R"([1,"s",null,"b","k"])", false},
      {R"([1,"s",null,"b","k","json",0])", false},
      {R"(["s",1,null,"b","k","json"])", false},
      {R"("text")", false},
      {"", false},
  };
  // Streaming the text on failure names the case, since the table carries no labels.
  for (const auto& c : cases) EXPECT_EQ(reads(c.text), c.readable) << c.text;
}

TEST(CreateEvidence, EveryPrefixAndEveryChangedByteEndsCleanly) {
  const std::string base = written_document();
  // Every strict prefix, from empty up to one byte short, must be refused, since none is a
  // complete document.
  for (std::size_t n = 0; n < base.size(); ++n) EXPECT_FALSE(reads(base.substr(0, n))) << n;
  for (std::size_t i = 0; i < base.size(); ++i) {
    std::string text = base;
    // XOR 0x01 turns each byte into a neighbouring code, for example '1' into '0' or '{' into 'z',
    // one position at a time.
    text[i] = static_cast<char>(text[i] ^ 0x01);
    static_cast<void>(reads(text));  // refused or read; never a crash
  }
}

TEST(PreparedDocument, BoundIsAppliedBeforeReading) {
  std::string text = written_document();
  // Pads with spaces to exactly 16,777,216 bytes, which still reads; the push_back below makes it
  // 16,777,217 bytes, and read_prepared_document refuses it on size alone.
  text.append(kMaxPreparedDocumentBytes - text.size(), ' ');
  EXPECT_TRUE(reads(text));
  text.push_back(' ');
  EXPECT_FALSE(read_prepared_document(text));
}

TEST(PreparedDocument, VersionWriterAndMemberReaders) {
  SecretBytes out;
  write_prepared_version_field(out, 1, true);
  write_prepared_version_field(out, 2, false);
  // Calls concatenate, and only a call with first false is preceded by a comma.
  EXPECT_EQ(out.view(), R"("version":1,"version":2)");

  EXPECT_EQ(read_prepared_version_member(JsonValue::uint(0)), 0);
  EXPECT_EQ(read_prepared_version_member(JsonValue::uint(255)), 255);
  EXPECT_FALSE(read_prepared_version_member(JsonValue::uint(256)));
  EXPECT_FALSE(read_prepared_version_member(JsonValue::integer(-1)));
  // A number written with a fraction is refused even when its value is whole.
  EXPECT_FALSE(read_prepared_version_member(JsonValue::number(1.0)));
  EXPECT_FALSE(read_prepared_version_member(JsonValue::string("1")));

  EXPECT_EQ(read_prepared_format(JsonValue::string("json")), RecordFormat::Json);
  EXPECT_EQ(read_prepared_format(JsonValue::string("json-ld")), RecordFormat::JsonLd);
  for (const char* text : {"JSON", "json ", "jsonld", ""})
    EXPECT_FALSE(read_prepared_format(JsonValue::string(text))) << text;

  for (const char* name : {"version", "source", "binding", "body", "idempotency_key", "format"})
    EXPECT_TRUE(visit_evidence_field(name)) << name;
  EXPECT_FALSE(visit_evidence_field("Version"));
  EXPECT_FALSE(visit_evidence_field("key"));
}

TEST(CreateBindingRecord, FieldListsAndSchemaFollowTheBinding) {
  VornCreateBinding binding = person_binding();
  const JsonValue record = build_create_binding_record(binding);
  // Adding "zip" to the writable fields changes the record, while a different source leaves it
  // equal, because the document writes the source as its own member.
  binding.writable_fields.push_back("zip");
  EXPECT_FALSE(record == build_create_binding_record(binding));
  binding = person_binding();
  binding.core.source = "https://other.example/";  // the source is not part of the record
  EXPECT_EQ(record, build_create_binding_record(binding));
  binding.core.request_schema.reset();
  // Without a request schema the record still has a "schema" member, of kind Null.
  EXPECT_EQ(build_create_binding_record(binding).find("schema")->kind(), JsonValue::Kind::Null);
}

}  // namespace
}  // namespace tabulon::vorn
