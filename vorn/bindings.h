// The write bindings selected from a contract: what the contract promised for one create,
// patch, batch, tombstone, immediate action, record lifecycle or attachment slot, copied out of
// the contract so that a binding outlives it. Immutable once selected.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json_value.h"
#include "vorn/contract_model.h"
#include "vorn/lifecycle_operation.h"

namespace tabulon::vorn {

// Why a selection found no binding.
enum class SelectionError : std::uint8_t {
  NotFound,
  UnboundSource,
  ProfileMismatch,
  UnsupportedOperation,
  RequiredCapability,
  ContractMismatch,
};

// "not-found", "unbound-source", "profile-mismatch", "unsupported-operation",
// "required-capability", "contract-mismatch".
std::string_view selection_error_name(SelectionError error) noexcept;

// What create, patch, batch and tombstone bindings share.
struct BindingCore {
  std::string source;  // the base URL text of the client that read the contract
  std::string tabulon_identifier;
  std::string dataset_identifier;
  std::string revision;
  std::string operation_identifier;
  std::string access_profile;
  std::string entity_identifier;
  std::string record_path;                  // "/v1/records/" + the entity's route
  std::optional<JsonValue> request_schema;  // none for a tombstone
  friend bool operator==(const BindingCore&, const BindingCore&) = default;
};

// Field-name sets hold API names in ascending byte order, each once.
struct VornCreateBinding {
  BindingCore core;
  std::vector<std::string> writable_fields;
  std::vector<std::string> required_fields;
  friend bool operator==(const VornCreateBinding&, const VornCreateBinding&) = default;
};

struct VornPatchBinding {
  BindingCore core;
  std::vector<std::string> readable_fields;
  std::vector<std::string> writable_fields;
  std::vector<std::string> removable_fields;
  friend bool operator==(const VornPatchBinding&, const VornPatchBinding&) = default;
};

struct VornBatchBinding {
  BindingCore core;
  bool allow_create = false;
  bool allow_patch = false;
  std::uint64_t maximum_items = 0;
  std::uint64_t maximum_body_bytes = 0;
  std::vector<std::string> readable_fields;
  std::vector<std::string> create_writable_fields;
  std::vector<std::string> create_required_fields;
  std::vector<std::string> patch_writable_fields;
  std::vector<std::string> patch_removable_fields;
  friend bool operator==(const VornBatchBinding&, const VornBatchBinding&) = default;
};

struct VornTombstoneBinding {
  BindingCore core;
  friend bool operator==(const VornTombstoneBinding&, const VornTombstoneBinding&) = default;
};

struct ImmediateActionInput {
  std::string api_name;
  JsonValue field_type;
  bool required = false;
  bool nullable = false;
};

struct VornImmediateActionBinding {
  std::optional<std::uint64_t> maximum_input_string_bytes;
  std::string action_identifier;
  std::string contract_revision;
  std::string access_profile;
  std::string invoke_path;
  std::string contract_fingerprint;
  std::vector<ImmediateActionInput> inputs;
  std::vector<ContractReferenceInput> reference_inputs;
  std::string source;
  std::optional<std::string> target_conditions_path;
  std::vector<std::string> required_condition_keys;  // ascending byte order
  std::vector<std::pair<std::string, std::string>> result_effects;  // effect -> entity, by effect
  std::uint64_t maximum_targets = 0;
  std::uint64_t maximum_field_mutations = 0;
  std::uint64_t maximum_snapshot_bytes = 0;
  bool handler_mode = false;
};

// The record lifecycle steps are named "submit", "revise", "cancel", "apply" in identifiers and
// paths.
// The operation kind of a step ("submit-request", ...).
ContractOperationKind::Known lifecycle_operation_kind(LifecycleOperation operation) noexcept;
// The step's name in identifiers and paths ("submit", ...).
std::string_view lifecycle_operation_name(LifecycleOperation operation) noexcept;
// The step of a lifecycle operation kind; none for any other kind.
std::optional<LifecycleOperation> lifecycle_operation_of(const ContractOperationKind& kind) noexcept;

struct LifecycleRoute {
  std::string path;  // a route template holding "{record_id}" once
  LifecycleOperation operation;
  friend bool operator==(const LifecycleRoute&, const LifecycleRoute&) = default;
};

struct VornLifecycleAuthority {
  std::string tabulon_identifier;
  std::string dataset_identifier;
  std::string revision;
  std::string entity_identifier;
  std::string access_profile;
  std::string source;
  std::vector<LifecycleRoute> routes;  // 1 to 4, in contract order, no step twice
  friend bool operator==(const VornLifecycleAuthority&, const VornLifecycleAuthority&) = default;
};

// The authority holding exactly these members, or none when one breaks its rule (identifiers
// and profile of 1 to 512 bytes without control or whitespace characters, 1 to 4 routes of the
// route grammar ending in their step's "/actions/<name>", no step twice, a revision of 1 to 512
// bytes, a source of 1 to 2048 bytes).
std::optional<VornLifecycleAuthority> resolve_lifecycle_route(
    std::string tabulon_identifier, std::string dataset_identifier, std::string revision,
    std::string entity_identifier, std::string access_profile, std::string source,
    std::vector<LifecycleRoute> routes);

enum class AttachmentClassification : std::uint8_t { Public, Internal, Restricted };
std::string_view attachment_classification_name(AttachmentClassification c) noexcept;

struct VornAttachmentSlot {
  std::string slot_identifier;
  std::string entity_identifier;
  std::string access_profile;
  bool required_for_submit = false;
  std::uint64_t maximum_bytes = 0;
  std::vector<std::string> content_types;
  AttachmentClassification classification = AttachmentClassification::Public;
  bool can_download = false;
  bool can_upload = false;
  bool can_remove = false;
  std::string tabulon_identifier;
  std::string dataset_identifier;
  std::string revision;
  std::string record_path;
  std::string source;
  friend bool operator==(const VornAttachmentSlot&, const VornAttachmentSlot&) = default;
};

}  // namespace tabulon::vorn
