// The service description's queue and source policy documents, read strictly from an answer
// and handed on to Python; the client evaluates none of the rules. Also the step that reads a
// tagged object ({"type": "reminder", ...}) as a choice between forms.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "casework/value_forms.h"
#include "platform/document_rules.h"
#include "platform/json_value.h"

namespace tabulon::casework {

struct QueueRecord {
  std::string id;  // no identifier rule
  std::string label;
};
inline constexpr auto kQueueRecord = document_rules<QueueRecord>(
    "struct QueueRecord", required<&QueueRecord::id, Text>("id"),
    required<&QueueRecord::label, Text>("label"));

struct ElapsedDuration {
  std::string elapsed;  // not interpreted
};
inline constexpr auto kElapsedDuration = document_rules<ElapsedDuration>(
    "struct ElapsedDuration", required<&ElapsedDuration::elapsed, Text>("elapsed"));

struct PassiveTargetPolicy {
  std::string id;  // a local identifier
  ElapsedDuration after;
};
inline constexpr auto kPassiveTargetPolicy = document_rules<PassiveTargetPolicy>(
    "struct PassiveTargetPolicy", required<&PassiveTargetPolicy::id, LocalIdentifier>("id"),
    required<&PassiveTargetPolicy::after, Nested<kElapsedDuration>>("after"));

struct DisplayReferencePolicy {
  std::string field;
};
inline constexpr auto kDisplayReferencePolicy = document_rules<DisplayReferencePolicy>(
    "struct DisplayReferencePolicy", required<&DisplayReferencePolicy::field, Text>("field"));

// A field predicate: `equals` one JSON value, or `oneOf` a JSON array of values.
struct FieldPredicate {
  enum class Form : std::uint8_t { Equals, OneOf };
  Form form = Form::Equals;
  JsonValue value;  // the value, or the array of values
};

enum class RoutingActivity : std::uint8_t { Review, Apply };
inline constexpr std::array<std::string_view, 2> kRoutingActivityNames{"review", "apply"};

// A field predicate: an object with exactly one member, `equals` (any JSON value) or `oneOf` (a
// JSON array of values); a second member, even of the same name, is refused.
struct Predicate final {
  using Value = FieldPredicate;

  template <class In>
  static bool read(In& in, FieldPredicate& out, ReadKind&) {
    std::size_t members = 0;
    return in.take_object([&](std::string_view name, auto& value) {
      if (++members > 1) return false;
      if (name == "equals") {
        out.form = FieldPredicate::Form::Equals;
      } else if (name == "oneOf" && value.type() == SourceType::Array) {
        out.form = FieldPredicate::Form::OneOf;
      } else {
        return false;
      }
      return value.take_value(out.value);
    }) && members == 1;
  }

  template <class Out>
  static bool write(Out& out, const FieldPredicate& predicate) {
    const bool equals = predicate.form == FieldPredicate::Form::Equals;
    return out.begin_object(1) && out.key(equals ? "equals" : "oneOf") &&
           out.json(predicate.value) && out.end_object();
  }
};

// The `fields` of a routing condition: local-identifier keys, one predicate each, held ordered
// by the keys' bytes; a key given again replaces the earlier predicate.
using RoutingFields = Map<is_local_identifier, Predicate>;

struct RoutingCondition {
  std::optional<RoutingActivity> activity;
  std::optional<std::string> stage;
  std::map<std::string, FieldPredicate> fields;  // ordered by the keys' bytes
};
inline constexpr auto kRoutingCondition =
    document_rules<RoutingCondition>(
        "struct RoutingCondition",
        optional<&RoutingCondition::activity, Name<RoutingActivity, kRoutingActivityNames>>(
            "activity"),
        optional<&RoutingCondition::stage, Text>("stage"),
        optional_not_null<&RoutingCondition::fields, OmitEmpty<RoutingFields>>("fields"))
        .with_min_positional(0);

struct RoutingRule {
  std::string id;  // a local identifier
  std::string because;
  RoutingCondition when;
  std::string queue;
};
inline constexpr auto kRoutingRule = document_rules<RoutingRule>(
    "struct RoutingRule", required<&RoutingRule::id, LocalIdentifier>("id"),
    required<&RoutingRule::because, Text>("because"),
    required<&RoutingRule::when, Nested<kRoutingCondition>>("when"),
    required<&RoutingRule::queue, Text>("queue"));

struct SourceRequestPolicy {
  std::string entity;
  std::string queue;
  std::optional<DisplayReferencePolicy> display_reference;
  std::vector<std::string> projection;
  std::vector<std::string> context_projection;
  std::vector<RoutingRule> routing;
  std::optional<std::string> clock;
  std::optional<PassiveTargetPolicy> target;
};
inline constexpr auto kSourceRequestPolicy =
    document_rules<SourceRequestPolicy>(
        "struct SourceRequestPolicy", required<&SourceRequestPolicy::entity, Text>("entity"),
        required<&SourceRequestPolicy::queue, Text>("queue"),
        optional<&SourceRequestPolicy::display_reference, Nested<kDisplayReferencePolicy>>(
            "displayReference"),
        optional_not_null<&SourceRequestPolicy::projection, OmitEmpty<List<Text>>>("projection"),
        optional_not_null<&SourceRequestPolicy::context_projection, OmitEmpty<List<Text>>>(
            "contextProjection"),
        optional_not_null<&SourceRequestPolicy::routing, OmitEmpty<List<Nested<kRoutingRule>>>>(
            "routing"),
        optional<&SourceRequestPolicy::clock, Text>("clock"),
        optional<&SourceRequestPolicy::target, Nested<kPassiveTargetPolicy>>("target"))
        .with_min_positional(2);

struct SourcePolicy {
  std::string id;  // a local identifier
  std::string adapter;
  std::string description;
  std::vector<SourceRequestPolicy> requests;
};
inline constexpr auto kSourcePolicy = document_rules<SourcePolicy>(
    "struct SourcePolicy", required<&SourcePolicy::id, LocalIdentifier>("id"),
    required<&SourcePolicy::adapter, Text>("adapter"),
    required<&SourcePolicy::description, Text>("description"),
    required<&SourcePolicy::requests, List<Nested<kSourceRequestPolicy>>>("requests"));

// Why a tagged object could not be normalised.
enum class TaggedFormError : std::uint8_t {
  NotAnObject,     // expected "a mapping"
  MissingType,     // the member `type` is missing
  TypeNotText,     // expected "text naming the form"
};
// {"type": "reminder", "at": ..., "id": ...} becomes {"reminder": {"at": ..., "id": ...}}.
std::expected<JsonValue, TaggedFormError> normalize_tagged_form(JsonValue value);

}  // namespace tabulon::casework
