/*
 * Reads and writes the prepared create document, along with the member readers shared with other
 * prepared documents. Writing goes straight into a SecretBytes buffer as compact JSON in a fixed
 * member order. Reading goes through read_prepared_document, which bounds the size and parses
 * strictly into a wiping tree, then through read_create_evidence, which fills
 * CreateEvidenceMembers with pointers into that tree. Those pointers stay valid only while the
 * tree lives, so callers keep it alive until they are done with the members.
 */
#include "vorn/prepared_documents.h"

#include <array>
#include <utility>
#include <vector>

#include "platform/compact_json.h"
#include "platform/json_build.h"
#include "vorn/strict_json.h"

namespace tabulon::vorn {

namespace {

JsonValue text_array(const std::vector<std::string>& names) {
  JsonArray items;
  items.reserve(names.size());
  for (const std::string& name : names) items.push_back(JsonValue::string(name));
  return JsonValue::array(std::move(items));
}

const std::string* string_member(const JsonValue& value) {
  return value.is_string() ? &value.as_string() : nullptr;
}

// Takes one member's value into `out`; false when its type is wrong.
bool take_evidence_member(EvidenceField field, const JsonValue& value,
                          CreateEvidenceMembers& out) {
  switch (field) {
    case EvidenceField::Version: {
      const auto version = read_prepared_version_member(value);
      if (!version) return false;
      out.version = *version;
      return true;
    }
    case EvidenceField::Source:
      return (out.source = string_member(value)) != nullptr;
    case EvidenceField::Binding:
      out.binding = &value;
      return true;
    case EvidenceField::Body:
      return (out.body = string_member(value)) != nullptr;
    case EvidenceField::IdempotencyKey:
      return (out.idempotency_key = string_member(value)) != nullptr;
    case EvidenceField::Format: {
      const auto format = read_prepared_format(value);
      if (!format) return false;
      out.format = *format;
      return true;
    }
  }
  std::unreachable();
}

}  // namespace

std::optional<SecretJsonValue> read_prepared_document(std::string_view bytes) {
  if (bytes.size() > kMaxPreparedDocumentBytes) return std::nullopt;
  json_internal::BuildRules rules = strict_json_rules();
  rules.secret = true;
  auto built = json_internal::build_json_value(bytes, rules);
  if (!built) return std::nullopt;
  // The tree is handed to the wiping wrapper before the trailing-bytes check, so a document
  // refused for what follows it is still wiped when released.
  SecretJsonValue document(std::move(built->value));
  if (!only_json_whitespace(bytes.substr(built->end))) return std::nullopt;
  return document;
}

void write_prepared_version_field(SecretBytes& out, std::uint8_t version, bool first) {
  if (!first) out.push_back(',');
  out.append(R"("version":)");
  // One digit is written, the last decimal digit of version: 1 writes 1 and 2 writes 2.
  out.push_back(static_cast<char>('0' + version % 10));
}

std::optional<std::uint8_t> read_prepared_version_member(const JsonValue& value) {
  // 255 reads; 256, a negative integer and a number written as 1.0 all fail either is_uint or the
  // bound.
  if (!value.is_uint() || value.as_uint() > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value.as_uint());
}

std::optional<RecordFormat> read_prepared_format(const JsonValue& value) {
  if (!value.is_string()) return std::nullopt;
  return parse_record_format(value.as_string());
}

std::optional<EvidenceField> visit_evidence_field(std::string_view name) noexcept {
  if (name == "version") return EvidenceField::Version;
  if (name == "source") return EvidenceField::Source;
  if (name == "binding") return EvidenceField::Binding;
  if (name == "body") return EvidenceField::Body;
  if (name == "idempotency_key") return EvidenceField::IdempotencyKey;
  if (name == "format") return EvidenceField::Format;
  return std::nullopt;
}

std::optional<CreateEvidenceMembers> read_create_evidence(const JsonValue& document) {
  CreateEvidenceMembers members;
  if (document.is_array()) {
    const JsonArray& items = document.as_array();
    if (items.size() != kEvidenceFieldCount) return std::nullopt;
    for (std::size_t i = 0; i < items.size(); ++i) {
      // Position i is the field whose enumerator has value i, so the array form depends on
      // EvidenceField keeping the writer's order: [1,"s",null,"b","k","json"] reads, while
      // swapping the first two fails because "s" is not a version.
      if (!take_evidence_member(static_cast<EvidenceField>(i), items[i], members))
        return std::nullopt;
    }
    return members;
  }
  if (!document.is_object()) return std::nullopt;
  // The reader refuses a member named twice, so six known names are the six members.
  const JsonObject& object = document.as_object();
  if (object.size() != kEvidenceFieldCount) return std::nullopt;
  for (const JsonMember& member : object) {
    const auto field = visit_evidence_field(member.name);
    // An unknown name or a wrong type stops at the first bad member, and the partly filled members
    // are dropped.
    if (!field || !take_evidence_member(*field, member.value, members)) return std::nullopt;
  }
  return members;
}

JsonValue build_create_binding_record(const VornCreateBinding& binding) {
  const BindingCore& core = binding.core;
  JsonObject members;
  // object_from_sorted takes the members as pushed, so a new member must go where its name falls
  // in byte order; "required" sorts before "revision" on its third byte.
  members.reserve(10);
  // In ascending byte order of the names.
  members.push_back({"dataset", JsonValue::string(core.dataset_identifier)});
  members.push_back({"entity", JsonValue::string(core.entity_identifier)});
  members.push_back({"operation", JsonValue::string(core.operation_identifier)});
  members.push_back({"path", JsonValue::string(core.record_path)});
  members.push_back({"profile", JsonValue::string(core.access_profile)});
  members.push_back({"required", text_array(binding.required_fields)});
  members.push_back({"revision", JsonValue::string(core.revision)});
  // A binding without a request schema still writes the "schema" member, as null, so the record
  // always has ten members.
  members.push_back({"schema", core.request_schema ? *core.request_schema : JsonValue::null()});
  members.push_back({"tabulon", JsonValue::string(core.tabulon_identifier)});
  members.push_back({"writable", text_array(binding.writable_fields)});
  return JsonValue::object_from_sorted(std::move(members));
}

bool write_create_evidence(SecretBytes& out, std::string_view source,
                           const VornCreateBinding& binding, std::string_view body,
                           const IdempotencyKey& key, RecordFormat format) {
  out.push_back('{');
  write_prepared_version_field(out, 1, true);
  out.append(R"(,"source":)");
  append_compact_json_string(source, out);
  out.append(R"(,"binding":)");
  // On false, out already holds the bytes appended so far; prepare_create_document then refuses
  // and discards the buffer.
  if (!append_mutation_json(build_create_binding_record(binding), out)) return false;
  out.append(R"(,"body":)");
  // The body is stored as a JSON string, so its own quotes and escapes are escaped again: the
  // test's A \"q\"\n becomes A \\\"q\\\"\\n inside the member.
  append_compact_json_string(body, out);
  out.append(R"(,"idempotency_key":)");
  append_compact_json_string(key.view(), out);
  out.append(R"(,"format":)");
  append_compact_json_string(record_format_text(format), out);
  out.push_back('}');
  return true;
}

}  // namespace tabulon::vorn
