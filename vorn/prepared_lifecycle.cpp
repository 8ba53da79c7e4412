/*
 * Prepares, checks and recovers the saved document of a lifecycle action on a record.
 * prepare_lifecycle_document accepts an action only when it equals one that
 * derive_lifecycle_actions offers for this source, authority and record. It writes the authority
 * record, action record, decision body and key into a wiping buffer, and returns the bytes after
 * prepared_lifecycle_from_bytes has read them back. recover_lifecycle_document requires the stored
 * source and authority to match the current ones. parse_lifecycle_action_evidence then rebuilds
 * the action and demands that it write the stored body byte for byte.
 */
#include "vorn/prepared_lifecycle.h"

#include <array>
#include <limits>
#include <utility>

#include "platform/compact_json.h"
#include "vorn/internal/lifecycle_values.h"
#include "vorn/prepared_documents.h"
#include "vorn/strict_json.h"

namespace tabulon::vorn {

namespace {

using namespace lifecycle_kinds;
using Op = LifecycleOperation;

// The largest record revision a document may name: its successor must still fit.
constexpr std::uint64_t kMaxRecordRevision = std::numeric_limits<std::uint64_t>::max() - 1;

std::unexpected<EngineClientError> invalid() {
  return std::unexpected(EngineClientError::invalid_request(kPreparedOperationInvalid));
}

// Its members other than "version", in the order the writer writes them.
enum class Member : std::uint8_t { Source, Authority, Action, Body, IdempotencyKey };
// Index i of this array is the Member with value i, which parse_lifecycle_evidence relies on when
// it calls take_member.
constexpr std::array<std::string_view, 5> kMemberNames = {"source", "authority", "action", "body",
                                                           "idempotency_key"};

// Takes one member's value into `out`; false when its type is wrong.
bool take_member(Member member, const JsonValue& value, LifecycleEvidenceMembers& out) {
  const auto text = [&value]() { return value.is_string() ? &value.as_string() : nullptr; };
  switch (member) {
    case Member::Source:
      return (out.source = text()) != nullptr;
    case Member::Authority:
      // The authority and action are accepted as any JSON value here; their shape is judged later
      // against records built from the current authority.
      out.authority = &value;
      return true;
    case Member::Action:
      out.action = &value;
      return true;
    case Member::Body:
      return (out.body = text()) != nullptr;
    case Member::IdempotencyKey:
      return (out.idempotency_key = text()) != nullptr;
  }
  std::unreachable();
}

// A member that may be absent, null or of its kind; false when present with another value.
template <class T, class Read>
bool optional_member(const JsonValue& object, std::string_view name, bool null_allowed,
                     std::optional<T>& out, Read&& read) {
  const JsonValue* value = object.find(name);
  // An absent member leaves out empty, and null leaves it empty only where allowed, so
  // "effectDigest":null reads as no digest while "rebase":null is refused.
  if (value == nullptr || (null_allowed && value->is_null())) return true;
  out = read(*value);
  return out.has_value();
}

}  // namespace

std::optional<LifecycleEvidenceMembers> parse_lifecycle_evidence(const JsonValue& document) {
  // Six members: version plus the five names. With every name found below and no name repeated by
  // the strict reader, no other member can be present.
  if (!document.is_object() || document.as_object().size() != kMemberNames.size() + 1)
    return std::nullopt;
  const JsonValue* version = document.find("version");
  // Unlike the create reader, this one checks the version, so any other version already fails at
  // reading, not only at recovery.
  if (version == nullptr || read_prepared_version_member(*version) != kLifecycleEvidenceVersion)
    return std::nullopt;
  LifecycleEvidenceMembers members;
  for (std::size_t i = 0; i < kMemberNames.size(); ++i) {
    const JsonValue* value = document.find(kMemberNames[i]);
    if (value == nullptr || !take_member(static_cast<Member>(i), *value, members))
      return std::nullopt;
  }
  return members;
}

JsonValue lifecycle_authority_document(const VornLifecycleAuthority& authority) {
  return JsonValue::object_from_sorted({
      {"dataset", JsonValue::string(authority.dataset_identifier)},
      {"entity", JsonValue::string(authority.entity_identifier)},
      {"profile", JsonValue::string(authority.access_profile)},
      {"revision", JsonValue::string(authority.revision)},
      {"tabulon", JsonValue::string(authority.tabulon_identifier)},
  });
}

JsonValue lifecycle_action_document(const VornLifecycleAction& action) {
  JsonObject members;
  members.reserve(8);
  // In ascending byte order of the names.
  if (action.effect_digest) members.push_back({"effectDigest", JsonValue::string(*action.effect_digest)});
  members.push_back({"href", JsonValue::string(action.href)});
  members.push_back({"ifMatch", JsonValue::string(action.if_match)});
  members.push_back(
      {"operation", JsonValue::string(std::string(lifecycle_operation_text(action.operation)))});
  members.push_back({"proposalVersion", JsonValue::uint(action.proposal_version)});
  if (action.rebase) members.push_back({"rebase", JsonValue::boolean(*action.rebase)});
  members.push_back({"recordIdentifier", JsonValue::string(action.record_identifier)});
  // Stores the revision the record has now: an action expecting revision 5 writes 4, and
  // parse_lifecycle_action_evidence adds one back.
  members.push_back({"recordRevision", JsonValue::uint(action.expected_revision - 1)});
  return JsonValue::object_from_sorted(std::move(members));
}

bool write_lifecycle_evidence(SecretBytes& out, std::string_view source,
                              const VornLifecycleAuthority& authority,
                              const VornLifecycleAction& action, const IdempotencyKey& key) {
  // The body is serialized before anything is appended, so a failure here leaves out untouched; a
  // record that cannot be written later leaves partial bytes.
  const auto body = serialize_decision_body(action);
  if (!body) return false;
  out.push_back('{');
  write_prepared_version_field(out, kLifecycleEvidenceVersion, true);
  out.append(R"(,"source":)");
  append_compact_json_string(source, out);
  out.append(R"(,"authority":)");
  if (!append_mutation_json(lifecycle_authority_document(authority), out)) return false;
  out.append(R"(,"action":)");
  if (!append_mutation_json(lifecycle_action_document(action), out)) return false;
  out.append(R"(,"body":)");
  append_compact_json_string(body->view(), out);
  out.append(R"(,"idempotency_key":)");
  append_compact_json_string(key.view(), out);
  out.push_back('}');
  return true;
}

std::expected<SecretBytes, EngineClientError> prepare_lifecycle_document(
    std::string_view client_source, const VornLifecycleAuthority& authority,
    const RecordEnvelope& record, const VornLifecycleAction& action, const IdempotencyKey& key) {
  if (!build_decision_body(action)) return invalid();
  auto offered = derive_lifecycle_actions(client_source, authority, record);
  if (!offered) return invalid();
  const VornLifecycleAction* match = nullptr;
  for (VornLifecycleAction& candidate : *offered) {
    // The caller's reason is attached to each ApplyRequest candidate before comparing, so an
    // action with a reason can equal an offered one; a candidate for which with_reason fails is
    // skipped.
    if (action.reason && candidate.operation == Op::ApplyRequest) {
      auto reasoned = with_reason(candidate, *action.reason);
      if (!reasoned) continue;
      candidate = std::move(*reasoned);
    }
    if (candidate == action) {
      match = &candidate;
      break;
    }
  }
  if (match == nullptr) return invalid();
  SecretBytes written;  // wiped over its whole capacity when released
  // The evidence is written from the matched candidate, which equals the caller's action.
  if (!write_lifecycle_evidence(written, client_source, authority, *match, key)) return invalid();
  return prepared_lifecycle_from_bytes(written.view());
}

std::expected<SecretBytes, EngineClientError> prepared_lifecycle_from_bytes(
    std::string_view bytes) {
  const auto document = read_prepared_document(bytes);
  if (!document || !parse_lifecycle_evidence(document->get())) return invalid();
  return SecretBytes(bytes);
}

std::optional<VornLifecycleAction> parse_lifecycle_action_evidence(
    const VornLifecycleAuthority& authority, const JsonValue& action, std::string_view body) {
  if (!check_known_members(action,
                           {"operation", "href", "ifMatch", "recordIdentifier", "recordRevision",
                            "proposalVersion"},
                           {"effectDigest", "rebase"}))
    return std::nullopt;
  VornLifecycleAction rebuilt;
  const auto operation = lifecycle_operation(*action.find("operation"));
  const JsonValue& href = *action.find("href");
  const JsonValue& if_match = *action.find("ifMatch");
  const JsonValue& record_identifier = *action.find("recordIdentifier");
  const JsonValue& record_revision = *action.find("recordRevision");
  const auto version = proposal_version(*action.find("proposalVersion"));
  // recordRevision must lie between 1 and max - 1, so the + 1 below cannot wrap: a stored max - 1
  // recovers max.
  if (!operation || !href.is_string() || !resolve_against_placeholder_base(href.as_string()) ||
      !is_action_tag(if_match) || !uuid_value(record_identifier) || !record_revision.is_uint() ||
      record_revision.as_uint() == 0 || record_revision.as_uint() > kMaxRecordRevision ||
      !version || !optional_member(action, "effectDigest", true, rebuilt.effect_digest, digest) ||
      !optional_member(action, "rebase", false, rebuilt.rebase, boolean))
    return std::nullopt;

  const LifecycleRoute* route = single_lifecycle_route(authority, *operation);
  if (route == nullptr) return std::nullopt;
  // The href must be exactly what the single route for this operation expands to for this record
  // and profile, so a document cannot point the action at another path.
  const auto expected_href = expand_record_id_template(
      route->path, record_identifier.as_string(), authority.access_profile);
  if (!expected_href || *expected_href != href.as_string()) return std::nullopt;

  const auto read_body = parse_strict_json(body);
  if (!read_body) return std::nullopt;
  // ApplyRequest must carry an effect digest, and rebase is present exactly for ReviseRequest, so
  // a rebase on another operation, or a ReviseRequest without one, is refused.
  if ((*operation == Op::ApplyRequest && !rebuilt.effect_digest) ||
      rebuilt.rebase.has_value() != (*operation == Op::ReviseRequest))
    return std::nullopt;
  if (*operation == Op::ApplyRequest) {
    // Only ApplyRequest takes a reason, and only from the body; it must be a string that passes
    // is_bounded_reason.
    if (const JsonValue* reason = read_body->find("reason")) {
      if (!reason->is_string() || !is_bounded_reason(reason->as_string())) return std::nullopt;
      rebuilt.reason = reason->as_string();
    }
  }
  rebuilt.href = href.as_string();
  rebuilt.if_match = if_match.as_string();
  // Revision and source come from the current authority, not the document; in
  // recover_lifecycle_document the source and authority-record checks have already required the
  // document to agree with them.
  rebuilt.tabulon_revision = authority.revision;
  rebuilt.source = authority.source;
  rebuilt.record_identifier = record_identifier.as_string();
  rebuilt.expected_revision = record_revision.as_uint() + 1;
  rebuilt.proposal_version = *version;
  rebuilt.operation = *operation;

  const auto decision = build_decision_body(rebuilt);
  const auto written = serialize_decision_body(rebuilt);
  // The rebuilt action must give back the stored body both as a tree and byte for byte, so a body
  // member that the action does not produce is refused.
  if (!decision || !written || !(*decision == *read_body) || written->view() != body)
    return std::nullopt;
  return rebuilt;
}

std::expected<RecoveredLifecycle, EngineClientError> recover_lifecycle_document(
    std::string_view client_source, const VornLifecycleAuthority& authority,
    std::string_view document) {
  const auto tree = read_prepared_document(document);
  if (!tree) return invalid();
  const auto members = parse_lifecycle_evidence(tree->get());
  // The source must equal both the client's and the authority's source, and the stored authority
  // record must equal the one built now, so a change of tabulon, dataset, revision, entity or
  // profile refuses the document.
  if (!members || *members->source != client_source || *members->source != authority.source ||
      !(*members->authority == lifecycle_authority_document(authority)))
    return invalid();
  auto action = parse_lifecycle_action_evidence(authority, *members->action, *members->body);
  if (!action) return invalid();
  auto key = check_recovered_idempotency_key(SecretBytes(*members->idempotency_key));
  if (!key) return invalid();
  return RecoveredLifecycle{std::move(*action), std::move(*key)};
}

}  // namespace tabulon::vorn
