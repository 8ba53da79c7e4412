#include "casework/policy_documents.h"

#include <algorithm>
#include <utility>

namespace tabulon::casework {
namespace {

using Kind = DocumentReadError::Kind;

std::optional<FieldPredicate> read_predicate(const JsonValue& value) {
  if (!value.is_object() || value.as_object().size() != 1) return std::nullopt;
  const JsonMember& member = value.as_object().front();
  if (member.name == "equals") return FieldPredicate{FieldPredicate::Form::Equals, member.value};
  if (member.name == "oneOf" && member.value.is_array()) {
    return FieldPredicate{FieldPredicate::Form::OneOf, member.value};
  }
  return std::nullopt;
}

}  // namespace

bool read_routing_activity(const JsonValue& value, RoutingCondition& doc, Kind& kind) {
  if (!value.is_string()) {
    kind = Kind::WrongType;
    return false;
  }
  if (value.as_string() == "review") {
    doc.activity = RoutingActivity::Review;
  } else if (value.as_string() == "apply") {
    doc.activity = RoutingActivity::Apply;
  } else {
    return false;
  }
  return true;
}

bool write_routing_activity(const RoutingCondition& doc, std::optional<WrittenValue>& out) {
  if (doc.activity) {
    out = WrittenValue{
        JsonValue::string(*doc.activity == RoutingActivity::Review ? "review" : "apply")};
  }
  return true;
}

bool read_routing_fields(const JsonValue& value, RoutingCondition& doc, Kind& kind) {
  if (!value.is_object()) {
    kind = Kind::WrongType;
    return false;
  }
  doc.fields.clear();
  for (const JsonMember& member : value.as_object()) {
    if (!is_local_identifier(member.name)) return false;
    auto predicate = read_predicate(member.value);
    if (!predicate) return false;
    // A key given again replaces the earlier predicate.
    doc.fields.insert_or_assign(member.name, std::move(*predicate));
  }
  return true;
}

bool write_routing_fields(const RoutingCondition& doc, std::optional<WrittenValue>& out) {
  JsonObject object;
  object.reserve(doc.fields.size());
  for (const auto& [key, predicate] : doc.fields) {
    JsonObject form;
    form.push_back(JsonMember{
        predicate.form == FieldPredicate::Form::Equals ? "equals" : "oneOf", predicate.value});
    object.push_back(JsonMember{key, JsonValue::object_from_sorted(std::move(form))});
  }
  out = WrittenValue{JsonValue::object_from_sorted(std::move(object))};
  return true;
}

std::expected<JsonValue, TaggedFormError> normalize_tagged_form(JsonValue value) {
  if (!value.is_object()) return std::unexpected(TaggedFormError::NotAnObject);
  JsonObject& members = value.as_object();
  const auto type = std::find_if(members.begin(), members.end(),
                                 [](const JsonMember& m) { return m.name == "type"; });
  if (type == members.end()) return std::unexpected(TaggedFormError::MissingType);
  if (!type->value.is_string()) return std::unexpected(TaggedFormError::TypeNotText);
  std::string form = std::move(type->value.as_string());
  members.erase(type);
  JsonObject tagged;
  tagged.push_back(JsonMember{std::move(form), std::move(value)});
  return JsonValue::object_from_sorted(std::move(tagged));
}

}  // namespace tabulon::casework
