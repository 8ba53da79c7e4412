// The contract document: its bounds, its top-level members and the contract-wide checks.
#include "platform/try.h"
#include "vorn/contract.h"

#include <utility>

#include "vorn/documents.h"
#include "vorn/internal/contract_readers.h"
#include "vorn/strict_json.h"

namespace tabulon::vorn {

namespace {

using E = ContractReadError;

// Duplicate members and resource bounds keep their own codes. Every other strict-JSON error
// becomes InvalidJson.
ContractReadError from_json_failure(StrictJsonError error) noexcept {
  switch (error) {
    case StrictJsonError::DuplicateMember:
      return E::DuplicateMember;
    case StrictJsonError::ResourceBound:
      return E::ResourceBound;
    default:
      return E::InvalidJson;
  }
}

// Accepts only the string "1": a non-string is Shape, and any other string is UnsupportedVersion.
// Nothing is written to `out`.
ReadStatus read_metadata_version(JsonValue& value, std::string&) {
  if (!value.is_string()) return contract_failure(E::Shape);
  if (value.as_string() != "1") return contract_failure(E::UnsupportedVersion);
  return {};
}

ReadStatus read_revision(JsonValue& value, std::string& out) {
  if (!value.is_string()) return contract_failure(E::Shape);
  if (!is_sha256_digest_text(value.as_string())) return contract_failure(E::InvalidDigest);
  // The digest text is moved out of the JSON value, leaving that member's string moved-from.
  out = std::move(value.as_string());
  return {};
}

ReadStatus read_entities(JsonValue& value, std::vector<ContractEntity>& out) {
  return read_each(value, read_contract_entity, out);
}

ReadStatus read_operations(JsonValue& value, std::vector<ContractOperation>& out) {
  return read_each(value, read_contract_operation, out);
}

// The top-level members in reading order. `metadataVersion` keeps nothing.
struct TopLevel {
  std::string metadata_version;
  // Filled by the second `read_members` pass over the same root, not by `kMembers`.
  ContractDocument document;
};

ReadStatus read_version(JsonValue& value, std::string& out) { return read_short_text(value, out); }

}  // namespace

// Walks the tree depth-first. `values` counts every value, scalars included, across the whole
// walk, and the root sits at depth 0. Example: a root object holding two strings brings `values`
// to 3. All member names of an object are checked before any member value is descended into.
std::expected<void, ContractReadError> check_json_bounds(const JsonValue& value,
                                                         std::size_t depth, std::size_t& values) {
  if (depth > kMaxContractDepth) return contract_failure(E::ResourceBound);
  // The pre-increment counts this value before its own checks run.
  if (++values > kMaxContractValues) return contract_failure(E::ResourceBound);
  switch (value.kind()) {
    case JsonValue::Kind::String:
      if (value.as_string().size() > kBoundedJsonMaxStringBytes)
        return contract_failure(E::ResourceBound);
      return {};
    case JsonValue::Kind::Array:
      if (value.as_array().size() > kBoundedJsonMaxEntries)
        return contract_failure(E::ResourceBound);
      for (const JsonValue& element : value.as_array())
        TABULON_TRY(check_json_bounds(element, depth + 1, values));
      return {};
    case JsonValue::Kind::Object:
      if (value.as_object().size() > kBoundedJsonMaxEntries)
        return contract_failure(E::ResourceBound);
      for (const JsonMember& member : value.as_object())
        if (member.name.size() > kBoundedJsonMaxStringBytes)
          return contract_failure(E::ResourceBound);
      for (const JsonMember& member : value.as_object())
        TABULON_TRY(check_json_bounds(member.value, depth + 1, values));
      return {};
    default:
      return {};
  }
}

std::expected<ContractDocument, ContractReadError> parse_contract_document(std::string_view body) {
  // The size limit is checked before any parsing work.
  if (body.size() > kMaxContractBytes) return contract_failure(E::BodyTooLarge);
  // Numbers are checked as they are read; only when one fails is the text read again without
  // that check, so that a fault the reading or the bounds walk find still comes first.
  auto built = build_bounded_checked_json_value(body);
  if (!built && built.error() == StrictJsonError::InexactNumber) {
    auto plain = build_bounded_json_value(body);
    if (!plain) return contract_failure(from_json_failure(plain.error()));
    if (!only_json_whitespace(body.substr(plain->end))) return contract_failure(E::InvalidJson);
    std::size_t values = 0;
    TABULON_TRY(check_json_bounds(plain->value, 0, values));
    // Even when the text and its bounds are sound, an inexact number still makes the document
    // InvalidJson.
    return contract_failure(E::InvalidJson);
  }
  if (!built) return contract_failure(from_json_failure(built.error()));
  // `end` is the offset where the value stopped. Anything after it other than whitespace is
  // InvalidJson.
  if (!only_json_whitespace(body.substr(built->end))) return contract_failure(E::InvalidJson);
  JsonValue& root = built->value;
  std::size_t values = 0;
  TABULON_TRY(check_json_bounds(root, 0, values));
  // The bounds walk runs before the object check, so an oversized non-object root reports
  // ResourceBound.
  TABULON_TRY(require_object(root));

  static constexpr auto kMembers = member_table<TopLevel>(
      required<&TopLevel::metadata_version, Taken<read_metadata_version>>("metadataVersion"));
  TopLevel top;
  // `metadataVersion` is read before any document member, so a version fault is reported ahead of
  // faults in the other members.
  TABULON_TRY(read_members(root, top, kMembers));
  ContractDocument& document = top.document;
  static constexpr auto kDocument = member_table<ContractDocument>(
      required<&ContractDocument::id, Taken<read_identifier>>("id"),
      required<&ContractDocument::version, Taken<read_version>>("version"),
      required<&ContractDocument::revision, Taken<read_revision>>("revision"),
      required<&ContractDocument::entities, Taken<read_entities>>("entities"),
      required<&ContractDocument::operations, Taken<read_operations>>("operations"),
      optional_not_null<&ContractDocument::actions, Taken<read_any_value>>("actions"),
      optional_not_null<&ContractDocument::statistical_datasets, Taken<read_statistical_datasets>>(
          "statisticalDatasets"));
  TABULON_TRY(read_members(root, document, kDocument));
  if (document.actions) {
    // The document keeps the member as received; the typed actions are read from a copy.
    JsonValue actions = *document.actions;
    // `immediate_actions` is filled from the copy, leaving `document.actions` untouched.
    TABULON_TRY(read_contract_actions(actions, document.immediate_actions));
  }

  const std::span<const ContractEntity> entities(document.entities);
  // Entity ids, entity routes and operation ids must each be distinct. References are only checked
  // after these pass.
  TABULON_TRY(check_unique_entries(
      entities, [](const ContractEntity& e) { return std::string_view(e.id); }));
  TABULON_TRY(check_unique_entries(
      entities, [](const ContractEntity& e) { return std::string_view(e.route); }));
  TABULON_TRY(check_unique_entries(
      std::span<const ContractOperation>(document.operations),
      [](const ContractOperation& o) { return std::string_view(o.id); }));
  TABULON_TRY(check_contract_references(document.entities, document.operations));
  return std::move(document);
}

std::expected<VornMetadata, EngineClientError> read_contract_response(
    std::string_view source, std::string_view body, std::string trace_id,
    std::optional<std::string> entity_tag) {
  auto document = parse_contract_document(body);
  if (!document) {
    // Any contract fault is reported as a body protocol error under status 200. The
    // ContractReadError's numeric value is carried as an 8-bit detail.
    return std::unexpected(EngineClientError::protocol(200, ProtocolFailureKind::Body,
                                                       std::move(trace_id),
                                                       static_cast<std::uint8_t>(document.error())));
  }
  // `source` is copied into an owned string. The document, trace id and entity tag are moved in.
  return VornMetadata{std::move(*document), std::string(source), std::move(trace_id),
                      std::move(entity_tag)};
}

std::expected<VornMetadata, EngineClientError> tabulon_contract_request(
    const EngineClient& client, std::optional<std::string_view> access_profile) {
  // A failed request returns its error here, before any parsing.
  TABULON_TRY_ASSIGN(auto response, contract_document_request(client, access_profile));
  return read_contract_response(client.source(), response.body.view(),
                                std::move(response.trace_id), std::move(response.entity_tag));
}

}  // namespace tabulon::vorn
