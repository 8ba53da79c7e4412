/*
 * Checks a JSON value against a compiled schema tree and reports the first failure found.
 * `validate` makes an Evaluator and calls `eval` on the root node. `eval` runs each keyword's
 * `apply` in turn and stops at the first one that fails; applicators call back into `eval`,
 * `eval_member`, `eval_item` or the probe variants. Across that recursion the Evaluator keeps the
 * instance path, the stack of resources entered (read by `$dynamicRef` resolution), a depth
 * counter, a quiet counter that silences failures inside probes, and an aborted flag that makes a
 * reached limit final. Annotation sets flow down by pointer and are merged upward only on success,
 * where the unevaluated keywords read them.
 */
#include <algorithm>
#include <unordered_map>

#include "jsonschema/evaluator.h"
#include "jsonschema/keywords.h"
#include "jsonschema/uri.h"

namespace tabulon::jsonschema {
namespace detail {
namespace {

// Code points of a UTF-8 string (bytes that do not continue a sequence).
std::uint64_t code_points(const std::string& s) noexcept {
  // Counts every byte whose top two bits are not 10, so each lead byte or ASCII byte counts once;
  // the two bytes 0xC3 0xA9 count as 1.
  std::uint64_t n = 0;
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// A double counts when its decimal value has no fraction, so 2.0 passes as an integer and 2.5 does
// not.
bool is_integral(const JsonValue& v) {
  if (v.is_integer()) return true;
  return v.is_double() && Decimal::of(v).is_integer();
}

// Names come out in the fixed order of kNames, not in the order the schema listed them, each
// quoted and joined by a comma and a space.
std::string type_list(std::uint8_t types) {
  static constexpr std::pair<TypeBit, std::string_view> kNames[] = {
      {kNull, "null"},     {kBoolean, "boolean"}, {kObject, "object"}, {kArray, "array"},
      {kNumber, "number"}, {kString, "string"},   {kInteger, "integer"},
  };
  std::string out;
  for (const auto& [bit, name] : kNames) {
    if (!(types & bit)) continue;
    if (!out.empty()) out += ", ";
    out += quoted(name);
  }
  return out;
}

}  // namespace

// The node's schema location extended by this keyword's name as one pointer token, used as the
// keyword location of failures.
std::string Keyword::location() const {
  std::string l = node->location;
  append_pointer_token(l, name);
  return l;
}

// ---- Evaluator ----

bool Evaluator::eval(const Node& node, const JsonValue& value, Evaluated* annotations) {
  // After an abort every further evaluation fails at once, so no keyword runs past a reached
  // limit.
  if (aborted_) return false;
  if (node.is_boolean) {
    // Boolean schemas are settled before the depth check and the scope push, so they never add to
    // the depth or the dynamic scope.
    return node.boolean_value || fail(node.location, "no value is allowed here");
  }
  // This is an abort rather than a fail, so a probing branch such as anyOf or not cannot turn a
  // runaway recursion into success.
  if (depth_ >= kMaxEvaluationDepth) {
    return abort(node.location, "the schema nests more than " +
                                    std::to_string(kMaxEvaluationDepth) +
                                    " subschemas deep on this value (a reference cycle?)");
  }
  ++depth_;
  // A resource is pushed only when it differs from the innermost one, so nested nodes of one
  // resource add a single scope entry; `entered` records whether to pop.
  const bool entered = scope_.empty() || scope_.back() != node.resource;
  if (entered) scope_.push_back(node.resource);
  Evaluated own;
  // A collecting node gets a fresh set; otherwise keywords write straight into the caller's set,
  // which may be null when no one needs annotations.
  Evaluated* mine = node.collects ? &own : annotations;
  bool ok = true;
  // Keywords run in `node.keywords` order and the loop stops at the first failure, so a keyword
  // that reads annotations must come after those that mark them.
  for (const auto& keyword : node.keywords) {
    if (!keyword->apply(*this, value, mine)) {
      ok = false;
      break;
    }
  }
  // Annotations from a failed node are dropped and never reach the caller.
  if (ok && node.collects && annotations != nullptr) annotations->merge(own);
  if (entered) scope_.pop_back();
  --depth_;
  // Also reports failure if an abort happened in a keyword that still returned true.
  return ok && !aborted_;
}

bool Evaluator::eval_member(const Node& node, const JsonValue& value, const std::string& name) {
  // Only the name's address is kept; the step is popped before return, so the caller's string
  // outlives it. The child gets a null set because annotations describe only the current value.
  path_.push_back({&name, 0});
  const bool ok = eval(node, value, nullptr);
  path_.pop_back();
  return ok;
}

bool Evaluator::eval_item(const Node& node, const JsonValue& value, std::size_t index) {
  path_.push_back({nullptr, index});
  const bool ok = eval(node, value, nullptr);
  path_.pop_back();
  return ok;
}

bool Evaluator::probe(const Node& node, const JsonValue& value, Evaluated* annotations) {
  // A counter rather than a flag, so nested probes restore the outer quiet state; aborts are still
  // recorded while quiet.
  ++quiet_;
  const bool ok = eval(node, value, annotations);
  --quiet_;
  return ok;
}

bool Evaluator::probe_item(const Node& node, const JsonValue& value, std::size_t index) {
  ++quiet_;
  const bool ok = eval_item(node, value, index);
  --quiet_;
  return ok;
}

// Builds the instance location from the path: names go through `append_pointer_token`, and array
// positions become a slash plus the decimal index.
std::string Evaluator::instance_location() const {
  std::string out;
  for (const Step& s : path_) {
    if (s.name != nullptr) {
      append_pointer_token(out, *s.name);
    } else {
      out += '/';
      out += std::to_string(s.index);
    }
  }
  return out;
}

bool Evaluator::fail(std::string_view keyword_location, std::string message) {
  // Only the first failure made outside a probe is kept; later ones are ignored. It always returns
  // false so callers can write `ok || fail(...)`.
  if (quiet_ == 0 && !failure_) {
    failure_ = ValidationFailure{std::move(message), instance_location(),
                                 std::string(keyword_location)};
  }
  return false;
}

bool Evaluator::fail(const Keyword& keyword, std::string message) {
  if (quiet_ == 0 && !failure_) {
    failure_ = ValidationFailure{std::move(message), instance_location(), keyword.location()};
  }
  return false;
}

// Extends the path for just this record so the location names the member even though no subschema
// ran on it.
bool Evaluator::fail_at_member(std::string_view keyword_location, const std::string& name,
                               std::string message) {
  path_.push_back({&name, 0});
  fail(keyword_location, std::move(message));
  path_.pop_back();
  return false;
}

bool Evaluator::fail_at_item(std::string_view keyword_location, std::size_t index,
                             std::string message) {
  path_.push_back({nullptr, index});
  fail(keyword_location, std::move(message));
  path_.pop_back();
  return false;
}

bool Evaluator::abort(std::string_view keyword_location, std::string message) {
  // An abort replaces any failure already recorded and is kept even while probing; only the first
  // abort is stored.
  if (!aborted_) {
    aborted_ = true;
    failure_ = ValidationFailure{std::move(message), instance_location(),
                                 std::string(keyword_location)};
  }
  return false;
}

// ---- Assertions ----

bool TypeKeyword::apply(Evaluator& e, const JsonValue& v, Evaluated*) const {
  std::uint8_t bit = 0;
  switch (v.kind()) {
    case JsonValue::Kind::Null: bit = kNull; break;
    case JsonValue::Kind::Bool: bit = kBoolean; break;
    case JsonValue::Kind::Object: bit = kObject; break;
    case JsonValue::Kind::Array: bit = kArray; break;
    case JsonValue::Kind::String: bit = kString; break;
    // Every kind not listed above is a number kind.
    default: bit = kNumber; break;
  }
  if (types & bit) return true;
  // A value typed as number also satisfies "integer" when it has no fraction, e.g. 3.0.
  if (bit == kNumber && (types & kInteger) && is_integral(v)) return true;
  // `types & (types - 1)` clears the lowest set bit, so a nonzero result means two or more types:
  // 0b0100 & 0b0011 is 0, while 0b0101 & 0b0100 is not.
  const bool several = (types & (types - 1)) != 0;
  return e.fail(*this, std::string(several ? "the value is of none of the types "
                                              : "the value is not of type ") +
                              type_list(types));
}

bool ConstKeyword::apply(Evaluator& e, const JsonValue& v, Evaluated*) const {
  return json_equal(v, value) || e.fail(*this, "the value is not the const value");
}

bool EnumKeyword::apply(Evaluator& e, const JsonValue& v, Evaluated*) const {
  for (const JsonValue& candidate : values) {
    if (json_equal(v, candidate)) return true;
  }
  return e.fail(*this, "the value is not one of the enum values");
}

bool MultipleOfKeyword::apply(Evaluator& e, const JsonValue& v, Evaluated*) const {
  // Non-numbers pass; the test runs on Decimal values, not on doubles.
  if (!v.is_number() || is_multiple_of(Decimal::of(v), divisor)) return true;
  return e.fail(*this, "the number is not a multiple of " + divisor.text());
}

bool BoundKeyword::apply(Evaluator& e, const JsonValue& v, Evaluated*) const {
  if (!v.is_number()) return true;
  // A three-way comparison of exact decimals; each bound kind then checks the sign of the result.
  const auto order = Decimal::of(v) <=> limit;
  switch (kind) {
    case Kind::Minimum:
      return order >= 0 || e.fail(*this, "the number is less than the minimum " + limit.text());
    case Kind::ExclusiveMinimum:
      return order > 0 ||
             e.fail(*this, "the number is not greater than the exclusive minimum " + limit.text());
    case Kind::Maximum:
      return order <= 0 ||
             e.fail(*this, "the number is greater than the maximum " + limit.text());
    case Kind::ExclusiveMaximum:
      return order < 0 ||
             e.fail(*this, "the number is not less than the exclusive maximum " + limit.text());
  }
  return true;
}

// Strings, arrays and objects each count their own unit; a value of another kind passes untouched.
bool CountKeyword::apply(Evaluator& e, const JsonValue& v, Evaluated*) const {
  std::uint64_t n = 0;
  std::string_view what;
  switch (of) {
    case Of::Characters:
      if (!v.is_string()) return true;
      n = code_points(v.as_string());
      what = " characters";
      break;
    case Of::Items:
      if (!v.is_array()) return true;
      n = v.as_array().size();
      what = " items";
      break;
    case Of::Members:
      if (!v.is_object()) return true;
      n = v.as_object().size();
      what = " properties";
      break;
  }
  // With limit 3 as a maximum, a count of 3 passes and 4 fails with "more than 3 items"; as a
  // minimum, 2 fails with "fewer than 3 items".
  if (is_maximum ? n <= limit : n >= limit) return true;
  return e.fail(*this, std::string(is_maximum ? "more than " : "fewer than ") +
                              std::to_string(limit) + std::string(what));
}

bool PatternKeyword::apply(Evaluator& e, const JsonValue& v, Evaluated*) const {
  if (!v.is_string()) return true;
  // A search, so a match anywhere in the string passes. A subject that is not valid UTF-8 or a
  // match limit aborts instead of failing, so no branch can count it as a mere mismatch.
  switch (regex->search(v.as_string())) {
    case Regex::Result::Match: return true;
    case Regex::Result::NoMatch:
      return e.fail(*this, "the string does not match the pattern " + quoted(source));
    case Regex::Result::InvalidSubject:
      return e.abort(*this, "the string is not valid UTF-8");
    case Regex::Result::LimitExceeded: break;
  }
  return e.abort(*this, "the pattern " + quoted(source) +
                               " reached the regular expression match limit on this string");
}

bool FormatKeyword::apply(Evaluator& e, const JsonValue& v, Evaluated*) const {
  if (!v.is_string() || check_format(format, v.as_string())) return true;
  return e.fail(*this, "the string is not a valid " + name);
}

bool UniqueItemsKeyword::apply(Evaluator& e, const JsonValue& v, Evaluated*) const {
  if (!v.is_array()) return true;
  const JsonArray& items = v.as_array();
  auto duplicate = [&](std::size_t first, std::size_t second) {
    return e.fail(*this, "the items at " + std::to_string(first) + " and " +
                             std::to_string(second) + " are equal");
  };
  // The reported pair is the earliest duplicate found: the lower index j and the index i.
  if (items.size() <= 16) {  // pairwise is cheaper than hashing for short arrays
    for (std::size_t i = 1; i < items.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (json_equal(items[j], items[i])) return duplicate(j, i);
      }
    }
    return true;
  }
  // Items are bucketed by hash; a multimap keeps every index sharing a hash, and `json_equal`
  // confirms real equality so hash collisions never count as duplicates.
  std::unordered_multimap<std::size_t, std::size_t> seen;
  seen.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::size_t h = json_hash(items[i]);
    const auto [first, last] = seen.equal_range(h);
    for (auto it = first; it != last; ++it) {
      if (json_equal(items[it->second], items[i])) return duplicate(it->second, i);
    }
    seen.emplace(h, i);
  }
  return true;
}

bool ContainsKeyword::apply(Evaluator& e, const JsonValue& v, Evaluated* annotations) const {
  if (!v.is_array()) return true;
  const JsonArray& items = v.as_array();
  std::uint64_t matched = 0;
  // Every item is tried when the matches are annotations or a maximum applies.
  const bool all = annotations != nullptr || maximum.has_value();
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Items are probed, so a non-matching item records no failure; only an abort inside stops the
    // scan.
    if (!e.probe_item(*schema, items[i], i)) {
      if (e.aborted()) return false;
      continue;
    }
    ++matched;
    if (annotations != nullptr) annotations->mark_item(i, items.size());
    // With minimum 2 and neither annotations nor a maximum, the loop ends at the second match.
    // With minimum 0, no match still passes below.
    if (!all && matched >= minimum) return true;
  }
  if (matched < minimum) {
    return e.fail(*this, minimum == 1 ? std::string("no item matches the contains schema")
                                         : "fewer than " + std::to_string(minimum) +
                                               " items match the contains schema");
  }
  if (maximum && matched > *maximum) {
    return e.fail(*this,
                  "more than " + std::to_string(*maximum) + " items match the contains schema");
  }
  return true;
}

bool RequiredKeyword::apply(Evaluator& e, const JsonValue& v, Evaluated*) const {
  if (!v.is_object()) return true;
  for (const std::string& name : names) {
    if (v.find(name) == nullptr) {
      return e.fail(*this, "the required property " + quoted(name) + " is missing");
    }
  }
  return true;
}

bool DependentRequiredKeyword::apply(Evaluator& e, const JsonValue& v, Evaluated*) const {
  if (!v.is_object()) return true;
  for (const auto& [name, required] : dependencies) {
    if (v.find(name) == nullptr) continue;
    for (const std::string& r : required) {
      if (v.find(r) == nullptr) {
        return e.fail(*this, "the property " + quoted(r) + " is required when " +
                                    quoted(name) + " is present");
      }
    }
  }
  return true;
}

// ---- Applicators ----

bool RefKeyword::apply(Evaluator& e, const JsonValue& v, Evaluated* annotations) const {
  // The statically resolved target is used unless a dynamic anchor finds another node in the
  // scope; with no such anchor, `target` stands.
  const Node* node = target;
  if (!anchor.empty()) {
    // The outermost resource in the dynamic scope with this dynamic anchor wins.
    for (const Resource* r : e.dynamic_scope()) {
      if (const Node* found = r->find_dynamic_anchor(anchor)) {
        node = found;
        break;
      }
    }
  }
  return e.eval(*node, v, annotations);
}

bool AllOfKeyword::apply(Evaluator& e, const JsonValue& v, Evaluated* annotations) const {
  // Each subschema writes into the same annotation set, and the first failure is recorded and ends
  // the loop.
  for (const Node* s : schemas) {
    if (!e.eval(*s, v, annotations)) return false;
  }
  return true;
}

bool AnyOfKeyword::apply(Evaluator& e, const JsonValue& v, Evaluated* annotations) const {
  bool any = false;
  for (const Node* s : schemas) {
    // Without annotations the first matching branch decides. With them every branch is tried, so
    // all matching branches' marks are merged.
    if (annotations == nullptr) {
      if (e.probe(*s, v, nullptr)) return true;
    } else {
      Evaluated branch;
      if (e.probe(*s, v, &branch)) {
        annotations->merge(branch);
        any = true;
      }
    }
    if (e.aborted()) return false;
  }
  // Only this summary failure is recorded, since the branches ran as probes.
  return any || e.fail(*this, "the value matches none of the anyOf schemas");
}

bool OneOfKeyword::apply(Evaluator& e, const JsonValue& v, Evaluated* annotations) const {
  // `schemas.size()` marks that no branch has matched yet.
  std::size_t first = schemas.size();
  Evaluated kept;
  for (std::size_t i = 0; i < schemas.size(); ++i) {
    Evaluated branch;
    const bool ok = e.probe(*schemas[i], v, annotations != nullptr ? &branch : nullptr);
    if (e.aborted()) return false;
    if (!ok) continue;
    if (first != schemas.size()) {
      // If branches 0 and 2 of three match, the failure names "(0 and 2)".
      return e.fail(*this, "the value matches more than one oneOf schema (" +
                                  std::to_string(first) + " and " + std::to_string(i) + ")");
    }
    first = i;
    // Only the single matching branch's annotations are kept and merged after the loop.
    kept = std::move(branch);
  }
  if (first == schemas.size()) return e.fail(*this, "the value matches none of the oneOf schemas");
  if (annotations != nullptr) annotations->merge(kept);
  return true;
}

bool NotKeyword::apply(Evaluator& e, const JsonValue& v, Evaluated*) const {
  // Annotations from the negated schema are always discarded.
  const bool ok = e.probe(*schema, v, nullptr);
  if (e.aborted()) return false;
  return !ok || e.fail(*this, "the value matches the schema under not");
}

bool IfKeyword::apply(Evaluator& e, const JsonValue& v, Evaluated* annotations) const {
  // Alone, "if" decides nothing; it matters only for the annotations it may leave.
  if (then_schema == nullptr && else_schema == nullptr && annotations == nullptr) return true;
  Evaluated branch;
  // The condition is probed and its annotations are merged only when it holds; then or else runs
  // with eval, so its failures are recorded.
  const bool holds = e.probe(*condition, v, annotations != nullptr ? &branch : nullptr);
  if (e.aborted()) return false;
  if (holds && annotations != nullptr) annotations->merge(branch);
  const Node* next = holds ? then_schema : else_schema;
  return next == nullptr || e.eval(*next, v, annotations);
}

// Each member is checked against its declared property, then against every matching pattern, and
// against `additional` only when neither applied.
bool PropertiesKeyword::apply(Evaluator& e, const JsonValue& v, Evaluated* annotations) const {
  if (!v.is_object()) return true;
  const JsonObject& members = v.as_object();
  auto declared = properties.begin();
  for (std::size_t i = 0; i < members.size(); ++i) {
    const JsonMember& m = members[i];
    bool matched = false;
    // Both lists are sorted by name bytes, so each search starts where the last one ended.
    declared = std::lower_bound(declared, properties.end(), m.name,
                                [](const auto& p, const std::string& n) { return p.first < n; });
    if (declared != properties.end() && declared->first == m.name) {
      matched = true;
      if (!e.eval_member(*declared->second, m.value, m.name)) return false;
    }
    for (const auto& [regex, schema] : patterns) {
      switch (regex->search(m.name)) {
        case Regex::Result::Match: break;
        case Regex::Result::NoMatch: continue;
        case Regex::Result::InvalidSubject:
          return e.abort(*this, "the property name is not valid UTF-8");
        case Regex::Result::LimitExceeded:
          return e.abort(*this,
                         "a patternProperties pattern reached the regular expression match "
                         "limit on the property name " + quoted(m.name));
      }
      matched = true;
      if (!e.eval_member(*schema, m.value, m.name)) return false;
    }
    if (!matched && additional != nullptr) {
      // A false `additional` fails directly at its own location with the member in the path,
      // giving a clearer message than evaluating the false schema.
      if (additional->is_boolean && !additional->boolean_value) {
        return e.fail_at_member(additional->location, m.name,
                                "the property " + quoted(m.name) + " is not allowed");
      }
      if (!e.eval_member(*additional, m.value, m.name)) return false;
      matched = true;
    }
    // A member is marked only after every schema that applied to it has passed.
    if (matched && annotations != nullptr) annotations->mark_member(i, members.size());
  }
  return true;
}

bool PropertyNamesKeyword::apply(Evaluator& e, const JsonValue& v, Evaluated*) const {
  if (!v.is_object()) return true;
  for (const JsonMember& m : v.as_object()) {
    // Each name is wrapped as a string value and probed, so the failure is recorded at this
    // keyword with the object itself as the instance location.
    const JsonValue name = JsonValue::string(m.name);
    if (!e.probe(*schema, name, nullptr)) {
      if (e.aborted()) return false;
      return e.fail(*this, "the property name " + quoted(m.name) +
                                  " does not match the propertyNames schema");
    }
  }
  return true;
}

bool DependentSchemasKeyword::apply(Evaluator& e, const JsonValue& v,
                                    Evaluated* annotations) const {
  if (!v.is_object()) return true;
  for (const auto& [name, schema] : schemas) {
    // A dependent schema applies to the whole object and shares its annotation set.
    if (v.find(name) != nullptr && !e.eval(*schema, v, annotations)) return false;
  }
  return true;
}

bool ItemsKeyword::apply(Evaluator& e, const JsonValue& v, Evaluated* annotations) const {
  if (!v.is_array()) return true;
  const JsonArray& items = v.as_array();
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Prefix schemas cover the first positions and `rest` covers the remainder; a null `rest`
    // stops the loop, leaving later items unchecked and unmarked.
    const Node* schema = i < prefix.size() ? prefix[i] : rest;
    if (schema == nullptr) break;
    if (schema->is_boolean && !schema->boolean_value) {
      return e.fail_at_item(schema->location, i, "the array may not have an item at " +
                                                     std::to_string(i));
    }
    if (!e.eval_item(*schema, items[i], i)) return false;
    if (annotations != nullptr) annotations->mark_item(i, items.size());
  }
  return true;
}

bool UnevaluatedItemsKeyword::apply(Evaluator& e, const JsonValue& v,
                                    Evaluated* annotations) const {
  if (!v.is_array()) return true;
  const JsonArray& items = v.as_array();
  for (std::size_t i = 0; i < items.size(); ++i) {
    // `annotations` is dereferenced without a null check, so this keyword needs a non-null set;
    // items already marked by earlier keywords are skipped.
    if (annotations->item(i)) continue;
    if (schema->is_boolean && !schema->boolean_value) {
      return e.fail_at_item(location(), i, "the item at " + std::to_string(i) +
                                             " is not evaluated by the schema and not allowed");
    }
    if (!e.eval_item(*schema, items[i], i)) return false;
    // Marking lets an enclosing collecting node see these items as evaluated too.
    annotations->mark_item(i, items.size());
  }
  return true;
}

bool UnevaluatedPropertiesKeyword::apply(Evaluator& e, const JsonValue& v,
                                         Evaluated* annotations) const {
  if (!v.is_object()) return true;
  const JsonObject& members = v.as_object();
  for (std::size_t i = 0; i < members.size(); ++i) {
    // Members marked by earlier keywords in this node or merged from its subschemas are skipped.
    if (annotations->member(i)) continue;
    const JsonMember& m = members[i];
    if (schema->is_boolean && !schema->boolean_value) {
      return e.fail_at_member(location(), m.name,
                              "the property " + quoted(m.name) + " is not allowed");
    }
    if (!e.eval_member(*schema, m.value, m.name)) return false;
    annotations->mark_member(i, members.size());
  }
  return true;
}

}  // namespace detail

std::expected<void, ValidationFailure> validate(const Schema& schema, const JsonValue& instance) {
  detail::Evaluator e;
  // The root starts with no annotation set and an empty instance path.
  if (e.eval(*schema.root, instance, nullptr)) return {};
  if (auto failure = e.take_failure()) return std::unexpected(std::move(*failure));
  // A generic failure with empty locations if evaluation failed without recording a failure.
  return std::unexpected(ValidationFailure{"the value is not valid", "", ""});
}

}  // namespace tabulon::jsonschema
