// The keywords of a compiled subschema. Each checks one rule (or one group of keywords that
// evaluate together, such as "properties", "patternProperties" and "additionalProperties").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "jsonschema/format.h"
#include "jsonschema/number.h"
#include "jsonschema/schema_impl.h"

namespace tabulon::jsonschema::detail {

// Bits of "type".
enum TypeBit : std::uint8_t {
  kNull = 1,
  kBoolean = 2,
  kObject = 4,
  kArray = 8,
  kNumber = 16,
  kString = 32,
  kInteger = 64,
};

struct TypeKeyword final : Keyword {
  // An OR of TypeBit values, one per type name. Example: ["string", "null"] gives 32 | 1 = 33.
  std::uint8_t types = 0;
  bool apply(Evaluator&, const JsonValue&, Evaluated*) const override;
};

struct ConstKeyword final : Keyword {
  JsonValue value;
  bool apply(Evaluator&, const JsonValue&, Evaluated*) const override;
};

struct EnumKeyword final : Keyword {
  JsonArray values;
  bool apply(Evaluator&, const JsonValue&, Evaluated*) const override;
};

struct MultipleOfKeyword final : Keyword {
  Decimal divisor;
  bool apply(Evaluator&, const JsonValue&, Evaluated*) const override;
};

struct BoundKeyword final : Keyword {
  enum class Kind : std::uint8_t { Minimum, ExclusiveMinimum, Maximum, ExclusiveMaximum };
  // The kind decides the direction of the comparison and whether a value equal to limit passes.
  Kind kind = Kind::Minimum;
  Decimal limit;
  bool apply(Evaluator&, const JsonValue&, Evaluated*) const override;
};

// minLength/maxLength, minItems/maxItems, minProperties/maxProperties.
struct CountKeyword final : Keyword {
  enum class Of : std::uint8_t { Characters, Items, Members };
  Of of = Of::Characters;
  // When true, limit is an upper bound; when false, it is a lower bound on the count chosen by of.
  bool is_maximum = false;
  std::uint64_t limit = 0;
  bool apply(Evaluator&, const JsonValue&, Evaluated*) const override;
};

struct PatternKeyword final : Keyword {
  const Regex* regex = nullptr;
  std::string source;
  bool apply(Evaluator&, const JsonValue&, Evaluated*) const override;
};

struct FormatKeyword final : Keyword {
  Format format = Format::Unknown;
  std::string name;
  bool apply(Evaluator&, const JsonValue&, Evaluated*) const override;
};

struct UniqueItemsKeyword final : Keyword {
  bool apply(Evaluator&, const JsonValue&, Evaluated*) const override;
};

// "contains" with "minContains" and "maxContains".
struct ContainsKeyword final : Keyword {
  const Node* schema = nullptr;
  // A minimum of 1 means at least one item must match when minContains is absent. An empty maximum
  // means no upper bound.
  std::uint64_t minimum = 1;
  std::optional<std::uint64_t> maximum;
  bool apply(Evaluator&, const JsonValue&, Evaluated*) const override;
};

struct RequiredKeyword final : Keyword {
  std::vector<std::string> names;
  bool apply(Evaluator&, const JsonValue&, Evaluated*) const override;
};

struct DependentRequiredKeyword final : Keyword {
  // Each pair is a property name and the names that must be present alongside it.
  std::vector<std::pair<std::string, std::vector<std::string>>> dependencies;
  bool apply(Evaluator&, const JsonValue&, Evaluated*) const override;
};

// "$ref", and "$dynamicRef" (dynamic when `anchor` is set).
struct RefKeyword final : Keyword {
  const Node* target = nullptr;
  std::string anchor;
  bool apply(Evaluator&, const JsonValue&, Evaluated*) const override;
};

struct AllOfKeyword final : Keyword {
  std::vector<const Node*> schemas;
  bool apply(Evaluator&, const JsonValue&, Evaluated*) const override;
};

struct AnyOfKeyword final : Keyword {
  std::vector<const Node*> schemas;
  bool apply(Evaluator&, const JsonValue&, Evaluated*) const override;
};

struct OneOfKeyword final : Keyword {
  std::vector<const Node*> schemas;
  bool apply(Evaluator&, const JsonValue&, Evaluated*) const override;
};

struct NotKeyword final : Keyword {
  const Node* schema = nullptr;
  bool apply(Evaluator&, const JsonValue&, Evaluated*) const override;
};

// "if" with "then" and "else".
struct IfKeyword final : Keyword {
  const Node* condition = nullptr;
  const Node* then_schema = nullptr;
  const Node* else_schema = nullptr;
  bool apply(Evaluator&, const JsonValue&, Evaluated*) const override;
};

// "properties", "patternProperties" and "additionalProperties".
struct PropertiesKeyword final : Keyword {
  std::vector<std::pair<std::string, const Node*>> properties;  // sorted by name bytes
  std::vector<std::pair<const Regex*, const Node*>> patterns;
  // As in JSON Schema, additionalProperties applies to members matched by no name in properties
  // and no regex in patterns.
  const Node* additional = nullptr;
  bool apply(Evaluator&, const JsonValue&, Evaluated*) const override;
};

struct PropertyNamesKeyword final : Keyword {
  const Node* schema = nullptr;
  bool apply(Evaluator&, const JsonValue&, Evaluated*) const override;
};

struct DependentSchemasKeyword final : Keyword {
  std::vector<std::pair<std::string, const Node*>> schemas;
  bool apply(Evaluator&, const JsonValue&, Evaluated*) const override;
};

// "prefixItems" and "items".
struct ItemsKeyword final : Keyword {
  // The prefix schemas apply to the items at the same positions, and rest applies to every item
  // after them, as "prefixItems" and "items" do in 2020-12.
  std::vector<const Node*> prefix;
  const Node* rest = nullptr;
  bool apply(Evaluator&, const JsonValue&, Evaluated*) const override;
};

struct UnevaluatedItemsKeyword final : Keyword {
  const Node* schema = nullptr;
  bool apply(Evaluator&, const JsonValue&, Evaluated*) const override;
};

struct UnevaluatedPropertiesKeyword final : Keyword {
  const Node* schema = nullptr;
  bool apply(Evaluator&, const JsonValue&, Evaluated*) const override;
};

}  // namespace tabulon::jsonschema::detail
