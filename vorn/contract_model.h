// The engine's contract as the client keeps it: the typed model that the contract reader makes
// of the engine's self-description, and from which the write bindings are selected.
//
// Every record here is plain data, immutable once the reader has built it. Texts are exactly as
// the document wrote them; JSON values the client does not interpret (schemas, preconditions,
// temporal declarations) are kept as received.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/json_value.h"

namespace tabulon::vorn {

// Why a contract document was refused; one byte, the same codes for every reader of the
// document.
enum class ContractReadError : std::uint8_t {
  BodyTooLarge = 0,        // longer than 8,388,608 bytes
  InvalidJson = 1,         // not one strict JSON value
  DuplicateMember = 2,     // an object names a member twice
  ResourceBound = 3,       // a size, count or depth bound
  Shape = 4,               // missing member, wrong JSON type, literal not allowed, bad path
  UnsupportedVersion = 5,  // metadataVersion other than "1"
  InvalidDigest = 6,       // not "sha256:" and 64 lower-case hex digits
  InvalidValue = 7,        // right type, broken grammar or bound
  Duplicate = 8,           // a list that must hold distinct entries repeats one
  Inconsistent = 9,        // members that must agree do not
};

std::string_view contract_read_error_name(ContractReadError error) noexcept;

// An operation kind named by the contract: fourteen known names and any other identifier.
class ContractOperationKind {
 public:
  enum class Known : std::uint8_t {
    Create,
    Get,
    Lookup,
    List,
    Patch,
    Tombstone,
    Batch,
    Revisions,
    Snapshot,
    SubmitRequest,
    ReviseRequest,
    CancelRequest,
    ApplyRequest,
    Invoke,
    Unrecognised,
  };

  // Never fails: a name outside the table is kept as an unrecognised kind with its text.
  static ContractOperationKind from_name(std::string name);
  explicit ContractOperationKind(Known known = Known::Unrecognised) noexcept : known_(known) {}

  Known known() const noexcept { return known_; }
  // The contract text of the kind (for an unrecognised kind, its own text).
  std::string_view name() const noexcept;

  friend bool operator==(const ContractOperationKind&, const ContractOperationKind&) = default;

 private:
  Known known_;
  std::string other_;  // the text of an unrecognised kind
};

// The name of a known kind ("create", ..., "invoke"); empty for Unrecognised.
std::string_view operation_kind_text(ContractOperationKind::Known kind) noexcept;

// ---- entities and change requests

struct EntityOperationRef {
  ContractOperationKind operation;
  std::string access_profile;
};

// The planner script's limits: ten positive safe integers and maximumModules, always 0.
struct PlannerLimits {
  std::uint64_t maximum_targets = 0;
  std::uint64_t maximum_field_mutations = 0;
  std::uint64_t maximum_snapshot_bytes = 0;
  std::uint64_t maximum_source_bytes = 0;
  std::uint64_t maximum_operations = 0;
  std::uint64_t maximum_call_depth = 0;
  std::uint64_t maximum_expression_depth = 0;
  std::uint64_t maximum_string_bytes = 0;
  std::uint64_t maximum_array_items = 0;
  std::uint64_t maximum_map_entries = 0;
  std::uint64_t maximum_modules = 0;
};

// Where a written value comes from.
struct WriteSource {
  enum class Kind : std::uint8_t { None, FromField, FromEffect };
  Kind kind = Kind::None;
  std::string name;  // the field or effect identifier (empty for None)
};

struct WriteTargetRef {
  std::string entity;
  WriteSource source;
};

struct PlannerWrite {
  WriteTargetRef target;  // source None or FromField
  ContractOperationKind operation;
  std::vector<std::string> fields;
};

struct FieldAssignment {
  std::string field;
  WriteSource source;
};

struct ControlledWrite {
  std::string id;
  ContractOperationKind operation;
  WriteTargetRef target;
  std::vector<FieldAssignment> set;
  std::vector<std::string> clear;
};

struct DeclarativePlanner {};
struct RhaiPlanner {
  std::string abi;  // always "tabulon.change-request-plan/v1" in a stored change request
  PlannerLimits limits;
  std::uint64_t possible_write_count = 0;
  std::vector<ContractOperationKind> possible_write_operations;
  std::vector<PlannerWrite> writes;
};
using ChangePlanner = std::variant<DeclarativePlanner, RhaiPlanner>;

struct ReviewRequirement {
  bool required = false;  // false: no review
  std::string authority;  // when required
  std::string policy_id;  // when required
};

struct ApprovalHandling {
  bool automatic = false;               // false: manual
  std::optional<std::string> executor;  // present exactly when automatic
};

struct ChangeRequestCapability {
  ChangePlanner planner;
  std::vector<ControlledWrite> effects;
  ReviewRequirement review;
  ApprovalHandling on_approved;
  std::optional<JsonValue> preconditions;  // an object, as received
};

struct ContractEntity {
  std::string id;
  std::string dataset_identifier;
  std::string route;
  std::string schema;  // "/v1/schemas/" + id
  std::vector<EntityOperationRef> operations;
  std::vector<std::string> readable_fields;
  std::optional<ChangeRequestCapability> change_request;
};

// ---- fields

struct StorageValidation {
  std::string kind;
  std::string pattern;
};

struct ReferenceOperation {
  std::string operation_id;
  std::string access_profile;
  std::vector<std::string> label_fields;
};

struct FieldReference {
  bool manual_entry = false;
  std::optional<std::string> target_entity;
  std::vector<ReferenceOperation> operations;
};

struct ContractField {
  std::string id;
  std::string api_name;
  JsonValue schema;
  bool required = false;
  bool nullable = false;
  bool read_only = false;
  bool removable = false;
  std::string label;
  std::optional<StorageValidation> storage_validation;
  std::optional<FieldReference> reference;
  // Code to label, ordered by the bytes of the code; empty when the field has none.
  std::vector<std::pair<std::string, std::string>> code_labels;
};

// True when the schema is an object whose "x-tabulon-fieldKind" is the string "attachment".
bool is_attachment_field(const JsonValue& schema) noexcept;

// ---- selectors and read paths

struct SelectorField {
  std::string id;
  std::string api_name;
  std::string label;
  JsonValue schema;
  bool required = false;
};

struct LookupSelector {
  std::string id;
  std::string label;
  std::string value_origin;  // "request" or "verified-claim"
  std::vector<SelectorField> fields;
  std::vector<std::string> request_fields;
};

struct ReadPath {
  std::string id;
  std::string label;
};

// ---- request and query descriptors

// Every member optional in the document; absent members stay absent.
struct RequestDescriptor {
  std::optional<std::string> field_names;
  std::vector<std::string> query_parameters;  // empty when absent
  std::optional<std::string> body;
  std::optional<std::string> content_type;
  std::optional<JsonValue> schema;  // present null is a present schema
  std::optional<bool> idempotency_key_required;
  std::optional<bool> if_match_required;
  std::optional<std::string> mutation_semantics;
  std::optional<std::string> patch_path_prefix;
  std::optional<std::vector<std::string>> patch_operations;
  std::optional<std::string> remove_semantics;
  std::optional<std::uint64_t> maximum_items;
  std::optional<std::uint64_t> maximum_body_bytes;
  std::optional<bool> allow_create;
  std::optional<bool> allow_patch;
};

struct VornQueryField {
  std::string id;
  std::string api_name;
  std::optional<std::vector<std::string>> operators;
  std::optional<std::vector<std::string>> directions;
};

struct VornQueryPagination {
  std::string parameter;
  std::string response_path;
  bool exclusive = false;
};

struct VornBboxQueryDescriptor {
  std::string geometry_property;
  JsonValue maximum_longitude_span_degrees;  // the number as written
  JsonValue maximum_latitude_span_degrees;
  std::string coordinate_reference_system;
  std::string semantics;
};

struct VornSpatialQueryDescriptor {
  std::optional<VornBboxQueryDescriptor> bbox;
};

struct VornQueryDescriptor {
  std::string kind;
  std::vector<VornQueryField> selectable_fields;
  std::vector<VornQueryField> filterable_fields;
  std::vector<VornQueryField> sortable_fields;
  bool allow_count = false;
  std::uint64_t default_page_size = 0;
  std::uint64_t maximum_page_size = 0;
  std::uint64_t maximum_filter_clauses = 0;
  std::uint64_t maximum_in_values = 0;
  VornQueryPagination pagination;
  std::optional<JsonValue> temporal;  // raw; none for null or absent
  std::optional<VornSpatialQueryDescriptor> spatial_queries;  // only when supported
};

// ---- operations

struct ContractOperation {
  std::string id;
  std::string method;
  std::string path;
  ContractOperationKind kind;
  std::string source_entity;
  std::string response_entity;
  std::string access_profile;
  std::vector<std::string> required_capabilities;
  std::vector<ContractField> fields;
  std::vector<std::string> readable_fields;
  std::vector<std::string> create_writable_fields;
  std::vector<std::string> patch_writable_fields;
  RequestDescriptor request;
  std::string entity_label;
  std::vector<std::string> title_fields;
  std::vector<LookupSelector> selectors;
  std::optional<VornQueryDescriptor> query;
  std::optional<ReadPath> read_path;
  std::vector<std::string> readable_request_fields;
};

// ---- immediate actions

struct ContractActionInput {
  std::string id;
  std::string api_name;
  JsonValue field_type;  // as received; read as a declared field type only on selection
  bool required = false;
  std::optional<bool> nullable;  // not declared when absent
  std::string classification;
};

struct ContractReferenceInput {
  std::string input;
  std::string api_name;
  std::string target_entity;
};

struct ContractResultEffect {
  std::string effect;
  std::string entity;
  ContractOperationKind operation;
};

struct ContractAction {
  std::string id;
  std::vector<std::string> required_capabilities;
  std::string route;
  std::optional<std::string> condition_route;
  std::string contract_fingerprint;
  std::optional<std::string> input_mode;
  std::optional<std::uint64_t> maximum_input_string_bytes;
  std::vector<ContractActionInput> inputs;
  std::vector<ContractReferenceInput> reference_inputs;
  std::vector<std::string> required_condition_keys;
  std::vector<ContractResultEffect> result_effects;
  std::string access_profile;  // access.selectedProfile
  std::string invoke_path;     // always equal to route
  std::optional<std::string> target_conditions_path;  // equal to condition_route
  std::uint64_t maximum_targets = 0;
  std::uint64_t maximum_field_mutations = 0;
  std::uint64_t maximum_snapshot_bytes = 0;
};

// ---- the document

struct ContractDocument {
  std::string id;
  std::string version;
  std::string revision;
  std::vector<ContractEntity> entities;
  std::vector<ContractOperation> operations;
  std::vector<ContractAction> immediate_actions;   // empty when `actions` is absent
  std::optional<JsonValue> actions;               // the `actions` member as received
  // The supported datasets of `statisticalDatasets`, each exactly as received.
  std::optional<JsonValue> statistical_datasets;
};

// One contract read through a client: the document, the client's source text (its normalised
// base URL) and what the contract response carried.
struct VornMetadata {
  ContractDocument contract;
  std::string source;
  std::string trace_id;
  std::optional<std::string> entity_tag;
};

}  // namespace tabulon::vorn
