// A minimal valid contract built in the test, and single-member edits of it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/canonical_json.h"
#include "platform/json_value.h"
#include "vorn/contract.h"
#include "vorn/strict_json.h"

namespace tabulon::vorn::testing {

inline JsonValue json(std::string_view text) {
  auto value = parse_strict_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : JsonValue();
}

inline std::string text_of(const JsonValue& value) {
  auto text = canonical_json_encode_value(value);
  EXPECT_TRUE(text.has_value());
  return text ? *text : std::string();
}

inline const std::string kRevision = "sha256:" + std::string(64, 'a');

inline std::string minimal_operation_text() {
  return R"({"id":"person-create","method":"POST","path":"/v1/records/persons",)"
         R"("operation":"create","sourceEntity":"person","responseEntity":"person",)"
         R"("accessProfile":"writer","requiredCapabilities":[],)"
         R"("fields":[{"id":"name","apiName":"name","schema":{"type":"string"},)"
         R"("required":true,"nullable":false,"readOnly":false,"removable":false,"label":"Name"}],)"
         R"("readableFields":["name"],"createWritableFields":["name"],"patchWritableFields":[],)"
         R"("request":{},"entityLabel":"Person","identifier":{"apiName":"id","location":"envelope"},)"
         R"("titleFields":["name"],"selectors":[],"query":null,"readableRequestFields":[]})";
}

inline std::string minimal_entity_text() {
  return R"({"id":"person","datasetIdentifier":"people","route":"persons",)"
         R"("schema":"/v1/schemas/person",)"
         R"("operations":[{"operation":"create","accessProfile":"writer"}],)"
         R"("readableFields":["name"]})";
}

// The smallest contract the reader accepts: one entity, one create operation.
inline JsonValue minimal_contract() {
  return json(R"({"metadataVersion":"1","id":"records","version":"2024.1","revision":")" +
              kRevision + R"(","entities":[)" + minimal_entity_text() + R"(],"operations":[)" +
              minimal_operation_text() + "]}");
}

// A path into a value: member names and array indexes.
using Step = std::variant<std::string_view, std::size_t>;
using Path = std::vector<Step>;

// The value at `path`; members that do not exist are created (objects only).
inline JsonValue& at(JsonValue& root, const Path& path) {
  JsonValue* v = &root;
  for (const Step& step : path) {
    if (const auto* index = std::get_if<std::size_t>(&step)) {
      v = &v->as_array().at(*index);
      continue;
    }
    const std::string_view name = std::get<std::string_view>(step);
    auto& members = v->as_object();
    auto it = std::lower_bound(members.begin(), members.end(), name,
                               [](const JsonMember& m, std::string_view n) { return m.name < n; });
    if (it == members.end() || it->name != name)
      it = members.insert(it, JsonMember{std::string(name), JsonValue()});
    v = &it->value;
  }
  return *v;
}

// `list`[index], then `rest`: a path into one entity, operation or action of a contract.
inline Path path_in(std::string_view list, std::size_t index, std::initializer_list<Step> rest) {
  Path path{list, index};
  path.insert(path.end(), rest);
  return path;
}
inline Path entity(std::initializer_list<Step> rest) { return path_in("entities", 0, rest); }
inline Path operation(std::initializer_list<Step> rest) { return path_in("operations", 0, rest); }

inline void erase(JsonValue& root, Path path) {
  const auto name = std::get<std::string_view>(path.back());
  path.pop_back();
  std::erase_if(at(root, path).as_object(), [&](const JsonMember& m) { return m.name == name; });
}

// One single-member change of a document: set `path` to `value` (JSON text), or erase it when
// `value` is empty.
struct Edit {
  Path path;
  std::string value;
};

inline void apply(JsonValue& root, const Edit& edit) {
  if (edit.value.empty()) {
    erase(root, edit.path);
  } else {
    at(root, edit.path) = json(edit.value);
  }
}

// The minimal contract with the edits applied, read: none when accepted, else the code.
inline std::optional<ContractReadError> edited_outcome(const std::vector<Edit>& edits) {
  JsonValue document = minimal_contract();
  for (const Edit& edit : edits) apply(document, edit);
  auto read = parse_contract_document(text_of(document));
  return read ? std::nullopt : std::optional(read.error());
}

// One row of a table of edits and the outcome they must give.
struct EditCase {
  const char* name;
  std::vector<Edit> edits;
  std::optional<ContractReadError> expected;  // none: accepted
};

}  // namespace tabulon::vorn::testing
