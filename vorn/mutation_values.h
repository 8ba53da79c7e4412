// The values every engine write rests on: the idempotency key, the create body, the JSON Patch
// document, and the one compact writer of every engine mutation text. Pure functions over
// values: no I/O, no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_value.h"
#include "platform/secret.h"
#include "vorn/bindings.h"
#include "vorn/record_format.h"

namespace tabulon::vorn {

// ---- idempotency keys

inline constexpr std::string_view kIdempotencyKeyInvalid =
    "Base Tabulon Engine idempotency key is invalid";
inline constexpr std::size_t kMaxIdempotencyKeyBytes = 256;

// The caller's key of one mutation: 1 to 256 bytes, each 0x21..0x7E and neither "," nor ";".
// The bytes live in wiped storage; every copy is wiped when released.
class IdempotencyKey {
 public:
  std::string_view view() const noexcept { return bytes_.view(); }
  friend bool operator==(const IdempotencyKey& a, const IdempotencyKey& b) noexcept {
    return a.bytes_ == b.bytes_;
  }

 private:
  explicit IdempotencyKey(SecretBytes bytes) noexcept : bytes_(std::move(bytes)) {}
  friend std::optional<IdempotencyKey> check_recovered_idempotency_key(SecretBytes&& key);
  SecretBytes bytes_;
};

// Copies the caller's bytes and applies the key rule; a refused copy is wiped and released.
std::optional<IdempotencyKey> make_idempotency_key(std::string_view key);
// Applies the key rule to a key that already lives in an owned buffer (read back from a
// prepared document). Accepted: the bytes move into the key. Refused: the buffer is left empty
// with its whole capacity overwritten with zeros.
std::optional<IdempotencyKey> check_recovered_idempotency_key(SecretBytes&& key);

// ---- failures of the create and patch builders

enum class MutationError : std::uint8_t {
  InvalidFieldName,
  ValueOutsideDomain,
  TooManyOperations,
  NoMutatingOperation,
  OversizedBody,
  UnencodableBody,
  FieldNotReadable,
  FieldNotWritable,
  FieldNotRemovable,
};

std::string_view mutation_error_message(MutationError error) noexcept;

// ---- the writer

// The compact text of `value` as every engine mutation body is written: no whitespace, object
// members in the tree's order, strings with the minimal escapes (lowercase \u00xx), integers
// in decimal, doubles in their shortest round-trip form keeping a fraction ("1.0"), so the text
// reads back to the same tree. False for a non-finite double (part of the text appended).
bool append_mutation_json(const JsonValue& value, SecretBytes& out);

// ---- value rules

inline constexpr std::size_t kMaxMutationBodyBytes = 2'097'152;
inline constexpr std::size_t kMaxPatchOperations = 128;
// The data object of a create is level 1, its member values level 2, a patch value level 2.
// Arrays and objects may lie at most at level 124 and scalars at level 125: engine answers
// carry record data up to four containers deep and the strict reader opens at most 127.
inline constexpr std::size_t kMaxMutationContainerLevel = 124;
inline constexpr std::size_t kMaxMutationScalarLevel = 125;

// Whether an integer of this magnitude is exact as a double: its significant bits (highest set
// bit down to the lowest) number at most 53.
bool integer_magnitude_is_exact(std::uint64_t magnitude) noexcept;

// 1 to 64 bytes, "a".."z" first, then ASCII letters and digits.
bool is_mutation_field_name(std::string_view name) noexcept;
// The name, or InvalidFieldName.
std::expected<std::string_view, MutationError> check_patch_field_name(std::string_view name);
// "/data/" and the name as a JSON Pointer reference token ("~" as "~0", then "/" as "~1").
std::string escape_json_pointer(std::string_view field);

// The value domain of everything placed in a create body or a patch operation, with `value`
// at `level`: nesting within the bounds above, finite doubles, integers exact as doubles.
// ValueOutsideDomain otherwise.
std::expected<void, MutationError> check_mutation_value(const JsonValue& value,
                                                        std::size_t level);

// ---- creates

// A create recovered from a prepared document: the binding it was prepared under, its key and
// its response format.
struct CreateRecovery {
  VornCreateBinding binding;
  IdempotencyKey key;
  RecordFormat format = RecordFormat::Json;
};

struct RecordCreateRequest {
  SecretBytes body;                       // {"data":<object>}, at most 2,097,152 bytes
  std::optional<CreateRecovery> recovery;  // only a recovered create has one
  std::vector<std::string> fields;         // the data's member names, ascending bytes
};

// The checked create body of a data object: member names by the field-name rule (in ascending
// byte order, first failure reported), every member value in the value domain, the written
// text within the bound. A value that is not an object is UnencodableBody.
std::expected<RecordCreateRequest, MutationError> build_create_body(JsonValue data);

// ---- patches

enum class PatchOp : std::uint8_t { Add, Remove, Replace, Test };

// "add", "remove", "replace", "test".
std::string_view patch_op_name(PatchOp op) noexcept;
// Add, Remove and Replace change the record; Test does not.
constexpr bool is_mutating_patch_op(PatchOp op) noexcept { return op != PatchOp::Test; }

struct JsonPatchOperation {
  PatchOp op = PatchOp::Test;
  std::string path;                // escape_json_pointer(field)
  std::string field;
  std::optional<JsonValue> value;  // none for Remove
};

// The operations pushed so far (push order, at most 128) and whether one of them mutates.
// A refused push leaves it as it was.
class JsonPatchBuilder {
 public:
  const std::vector<JsonPatchOperation>& operations() const noexcept { return operations_; }
  bool has_mutating_operation() const noexcept { return mutating_; }

 private:
  friend std::expected<void, MutationError> push_patch_operation(JsonPatchBuilder&, PatchOp,
                                                                 std::string_view,
                                                                 std::optional<JsonValue>);
  std::vector<JsonPatchOperation> operations_;
  bool mutating_ = false;
};

// Pushes one operation: a 129th is TooManyOperations (before anything else), then the field
// name, then (for add, replace and test) the value in the domain at level 2. Remove takes no
// value: one given is dropped unchecked; add, replace and test without one are
// UnencodableBody.
std::expected<void, MutationError> push_patch_operation(JsonPatchBuilder& builder, PatchOp op,
                                                        std::string_view field,
                                                        std::optional<JsonValue> value);

enum class PatchFieldRule : std::uint8_t { Readable, Writable, Removable };

struct PatchFieldCheck {
  PatchFieldRule rule = PatchFieldRule::Readable;
  std::string field;
  friend bool operator==(const PatchFieldCheck&, const PatchFieldCheck&) = default;
};

struct RecordPatchRequest {
  SecretBytes body;                     // the JSON Patch array, at most 2,097,152 bytes
  std::vector<PatchFieldCheck> checks;  // one per operation, in operation order
};

// The JSON Patch text ([{"op":..,"path":..,"value":..},...], "value" left out for remove) and
// the field checks (add, replace: writable; remove: removable; test: readable). No mutating
// operation: NoMutatingOperation.
std::expected<RecordPatchRequest, MutationError> build_json_patch(JsonPatchBuilder&& builder);

// Every check's field in its rule's set (ascending byte-ordered sets, exact bytes); the first
// miss gives FieldNotReadable, FieldNotWritable or FieldNotRemovable.
std::expected<void, MutationError> check_patch_fields_against_binding(
    std::span<const PatchFieldCheck> checks, const std::vector<std::string>& readable,
    const std::vector<std::string>& writable, const std::vector<std::string>& removable);

}  // namespace tabulon::vorn
