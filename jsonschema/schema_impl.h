// The compiled form of a schema, shared by the compiler and the evaluator.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jsonschema/jsonschema.h"
#include "jsonschema/regex.h"

namespace tabulon::jsonschema {
namespace detail {

class Evaluator;
struct Evaluated;
struct Node;

// A schema resource: the document root or a subschema with "$id".
struct Resource {
  std::string uri;
  std::vector<std::pair<std::string, const Node*>> dynamic_anchors;

  const Node* find_dynamic_anchor(std::string_view name) const noexcept {
    for (const auto& [n, node] : dynamic_anchors) {
      if (n == name) return node;
    }
    return nullptr;
  }
};

// `s` between quotation marks, for messages.
inline std::string quoted(std::string_view s) {
  std::string out = "\"";
  out.append(s);
  out += '"';
  return out;
}

struct Keyword {
  const Node* node = nullptr;  // the subschema the keyword belongs to
  std::string_view name;       // the keyword as written ("type", "additionalProperties", ...)
  virtual ~Keyword() = default;
  // The keyword's location in the schema, made only when a failure is reported.
  std::string location() const;
  // True when `value` passes; `annotations` (may be null) collects what the keyword evaluated
  // for "unevaluatedItems" and "unevaluatedProperties" above it.
  virtual bool apply(Evaluator& e, const JsonValue& value, Evaluated* annotations) const = 0;
};

struct Node {
  std::string location;  // the subschema's location: "" for the root, "/properties/a", ...
  const Resource* resource = nullptr;
  bool is_boolean = false;
  bool boolean_value = true;
  bool collects = false;  // has an unevaluated keyword: keeps annotations of its own
  std::vector<std::unique_ptr<Keyword>> keywords;  // in evaluation order
};

}  // namespace detail

class Schema {
 public:
  std::vector<std::unique_ptr<detail::Node>> nodes;
  std::vector<std::unique_ptr<detail::Resource>> resources;
  std::vector<std::unique_ptr<Regex>> patterns;
  const detail::Node* root = nullptr;
};

}  // namespace tabulon::jsonschema
