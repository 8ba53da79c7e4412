// The service description's queue and source policy documents, read strictly from an answer
// and handed on to Python; the client evaluates none of the rules. Also the step that reads a
// tagged object ({"type": "reminder", ...}) as a choice between forms.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "casework/document.h"
#include "casework/value_forms.h"
#include "platform/json_value.h"

namespace tabulon::casework {

struct QueueRecord {
  std::string id;  // no identifier rule
  std::string label;
};
inline constexpr DocumentRules<QueueRecord, 2> kQueueRecord{
    .name = "struct QueueRecord",
    .members = {{
        {"id", Presence::Required, read_text<&QueueRecord::id>, write_text<&QueueRecord::id>},
        {"label", Presence::Required, read_text<&QueueRecord::label>,
         write_text<&QueueRecord::label>},
    }},
};

struct ElapsedDuration {
  std::string elapsed;  // not interpreted
};
inline constexpr DocumentRules<ElapsedDuration, 1> kElapsedDuration{
    .name = "struct ElapsedDuration",
    .members = {{{"elapsed", Presence::Required, read_text<&ElapsedDuration::elapsed>,
                  write_text<&ElapsedDuration::elapsed>}}},
};

struct PassiveTargetPolicy {
  std::string id;  // a local identifier
  ElapsedDuration after;
};
inline constexpr DocumentRules<PassiveTargetPolicy, 2> kPassiveTargetPolicy{
    .name = "struct PassiveTargetPolicy",
    .members = {{
        {"id", Presence::Required, read_local_identifier<&PassiveTargetPolicy::id>,
         write_text<&PassiveTargetPolicy::id>},
        {"after", Presence::Required, read_nested<&PassiveTargetPolicy::after, kElapsedDuration>,
         write_nested<&PassiveTargetPolicy::after, kElapsedDuration>},
    }},
};

struct DisplayReferencePolicy {
  std::string field;
};
inline constexpr DocumentRules<DisplayReferencePolicy, 1> kDisplayReferencePolicy{
    .name = "struct DisplayReferencePolicy",
    .members = {{{"field", Presence::Required, read_text<&DisplayReferencePolicy::field>,
                  write_text<&DisplayReferencePolicy::field>}}},
};

// A field predicate: `equals` one JSON value, or `oneOf` a JSON array of values.
struct FieldPredicate {
  enum class Form : std::uint8_t { Equals, OneOf };
  Form form = Form::Equals;
  JsonValue value;  // the value, or the array of values
};

enum class RoutingActivity : std::uint8_t { Review, Apply };

struct RoutingCondition {
  std::optional<RoutingActivity> activity;
  std::optional<std::string> stage;
  std::map<std::string, FieldPredicate> fields;  // ordered by the keys' bytes
};
bool read_routing_activity(const JsonValue& value, RoutingCondition& doc,
                           DocumentReadError::Kind& kind);
bool write_routing_activity(const RoutingCondition& doc, std::optional<WrittenValue>& out);
// The `fields` object: local-identifier keys, one predicate each.
bool read_routing_fields(const JsonValue& value, RoutingCondition& doc,
                         DocumentReadError::Kind& kind);
bool write_routing_fields(const RoutingCondition& doc, std::optional<WrittenValue>& out);
inline constexpr DocumentRules<RoutingCondition, 3> kRoutingCondition{
    .name = "struct RoutingCondition",
    .members = {{
        {"activity", Presence::Optional, read_routing_activity, write_routing_activity},
        {"stage", Presence::Optional, read_text<&RoutingCondition::stage>,
         write_text<&RoutingCondition::stage>},
        {"fields", Presence::OptionalNotNull, read_routing_fields, write_routing_fields},
    }},
    .min_positional = 0,
};

struct RoutingRule {
  std::string id;  // a local identifier
  std::string because;
  RoutingCondition when;
  std::string queue;
};
inline constexpr DocumentRules<RoutingRule, 4> kRoutingRule{
    .name = "struct RoutingRule",
    .members = {{
        {"id", Presence::Required, read_local_identifier<&RoutingRule::id>,
         write_text<&RoutingRule::id>},
        {"because", Presence::Required, read_text<&RoutingRule::because>,
         write_text<&RoutingRule::because>},
        {"when", Presence::Required, read_nested<&RoutingRule::when, kRoutingCondition>,
         write_nested<&RoutingRule::when, kRoutingCondition>},
        {"queue", Presence::Required, read_text<&RoutingRule::queue>,
         write_text<&RoutingRule::queue>},
    }},
};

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
inline constexpr DocumentRules<SourceRequestPolicy, 8> kSourceRequestPolicy{
    .name = "struct SourceRequestPolicy",
    .members = {{
        {"entity", Presence::Required, read_text<&SourceRequestPolicy::entity>,
         write_text<&SourceRequestPolicy::entity>},
        {"queue", Presence::Required, read_text<&SourceRequestPolicy::queue>,
         write_text<&SourceRequestPolicy::queue>},
        {"displayReference", Presence::Optional,
         read_nested<&SourceRequestPolicy::display_reference, kDisplayReferencePolicy>,
         write_nested<&SourceRequestPolicy::display_reference, kDisplayReferencePolicy>},
        {"projection", Presence::OptionalNotNull, read_text_list<&SourceRequestPolicy::projection>,
         write_text_list<&SourceRequestPolicy::projection>},
        {"contextProjection", Presence::OptionalNotNull,
         read_text_list<&SourceRequestPolicy::context_projection>,
         write_text_list<&SourceRequestPolicy::context_projection>},
        {"routing", Presence::OptionalNotNull,
         read_nested_list<&SourceRequestPolicy::routing, kRoutingRule>,
         write_nested_list<&SourceRequestPolicy::routing, kRoutingRule>},
        {"clock", Presence::Optional, read_text<&SourceRequestPolicy::clock>,
         write_text<&SourceRequestPolicy::clock>},
        {"target", Presence::Optional,
         read_nested<&SourceRequestPolicy::target, kPassiveTargetPolicy>,
         write_nested<&SourceRequestPolicy::target, kPassiveTargetPolicy>},
    }},
    .min_positional = 2,
};

struct SourcePolicy {
  std::string id;  // a local identifier
  std::string adapter;
  std::string description;
  std::vector<SourceRequestPolicy> requests;
};
inline constexpr DocumentRules<SourcePolicy, 4> kSourcePolicy{
    .name = "struct SourcePolicy",
    .members = {{
        {"id", Presence::Required, read_local_identifier<&SourcePolicy::id>,
         write_text<&SourcePolicy::id>},
        {"adapter", Presence::Required, read_text<&SourcePolicy::adapter>,
         write_text<&SourcePolicy::adapter>},
        {"description", Presence::Required, read_text<&SourcePolicy::description>,
         write_text<&SourcePolicy::description>},
        {"requests", Presence::Required,
         read_nested_list<&SourcePolicy::requests, kSourceRequestPolicy>,
         write_nested_list<&SourcePolicy::requests, kSourceRequestPolicy>},
    }},
};

// Why a tagged object could not be normalised.
enum class TaggedFormError : std::uint8_t {
  NotAnObject,     // expected "a mapping"
  MissingType,     // the member `type` is missing
  TypeNotText,     // expected "text naming the form"
};
// {"type": "reminder", "at": ..., "id": ...} becomes {"reminder": {"at": ..., "id": ...}}.
std::expected<JsonValue, TaggedFormError> normalize_tagged_form(JsonValue value);

}  // namespace tabulon::casework
