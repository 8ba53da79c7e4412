/*
 * Builds and checks the bodies of record mutations: create bodies of the form {"data":...}, JSON
 * Patch arrays, and idempotency keys. It also tests a patch's fields against a binding's field
 * lists. Every value first passes check_mutation_value, which enforces nesting limits, integers
 * exactly representable as doubles and finite doubles. It is then encoded into SecretBytes by
 * append_mutation_json, and finish_body enforces kMaxMutationBodyBytes. A patch is collected
 * through push_patch_operation into a JsonPatchBuilder. build_json_patch turns it into the body
 * plus one field rule per operation, which check_patch_fields_against_binding matches against
 * lists sorted in ascending byte order.
 */
#include "vorn/mutation_values.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "platform/compact_json.h"
#include "platform/try.h"

namespace tabulon::vorn {

namespace {

using Error = MutationError;

// Only visible ASCII from 0x21 to 0x7E is allowed, minus ',' and ';'. Space, tab, control bytes
// and bytes above 0x7E are refused.
bool is_key_byte(char ch) noexcept {
  const auto c = static_cast<unsigned char>(ch);
  return c >= 0x21 && c <= 0x7E && c != ',' && c != ';';
}

// Non-number kinds are always in the domain; integers must be exactly representable as doubles,
// and doubles must be finite (no NaN or infinity).
bool scalar_in_domain(const JsonValue& value) noexcept {
  switch (value.kind()) {
    case JsonValue::Kind::UInt:
      return integer_magnitude_is_exact(value.as_uint());
    case JsonValue::Kind::NegInt:
      // The magnitude of a negative signed value, -2^63 included, without overflow.
      return integer_magnitude_is_exact(0 - static_cast<std::uint64_t>(value.as_neg_int()));
    case JsonValue::Kind::Double:
      return std::isfinite(value.as_double());
    default:
      return true;
  }
}

// Writes `text` and checks the bound; the failures of both.
std::expected<void, Error> finish_body(bool written, const SecretBytes& text) {
  // An encoding failure is reported before the size check, so an unwritable body is never reported
  // as oversized.
  if (!written) return std::unexpected(Error::UnencodableBody);
  if (text.size() > kMaxMutationBodyBytes) return std::unexpected(Error::OversizedBody);
  return {};
}

// binary_search requires `sorted` to be in ascending byte order; the string_view comparison
// follows that same order.
bool contains(const std::vector<std::string>& sorted, std::string_view name) {
  return std::binary_search(sorted.begin(), sorted.end(), name,
                            [](std::string_view a, std::string_view b) { return a < b; });
}

}  // namespace

// The exact test asks whether the significant bits, from the highest set bit down to the lowest,
// fit in 53. For example, 2^53+1 has length 54 and no trailing zeros, so 54 > 53 and it is
// refused. 3·2^60 has length 62 and 60 trailing zeros, so 2 ≤ 53 and it is accepted.
bool integer_magnitude_is_exact(std::uint64_t m) noexcept {
  if (m == 0) return true;
  const int length = 64 - std::countl_zero(m);
  return length - std::countr_zero(m) <= 53;
}

// A key is accepted when it is 1 to kMaxIdempotencyKeyBytes bytes long and every byte passes
// is_key_byte; the accepted key takes over the buffer.
std::optional<IdempotencyKey> check_recovered_idempotency_key(SecretBytes&& key) {
  const std::string_view bytes = key.view();
  if (!bytes.empty() && bytes.size() <= kMaxIdempotencyKeyBytes &&
      std::all_of(bytes.begin(), bytes.end(), is_key_byte))
    return IdempotencyKey(std::move(key));
  // The key is cleared first and then wiped over its whole capacity, so bytes beyond the current
  // size are erased too before the buffer is released.
  key.clear();
  secure_wipe(key.data(), key.capacity());
  return std::nullopt;
}

std::optional<IdempotencyKey> make_idempotency_key(std::string_view key) {
  // A refused copy is wiped by the check and released with its temporary.
  return check_recovered_idempotency_key(SecretBytes(key));
}

std::string_view mutation_error_message(MutationError error) noexcept {
  switch (error) {
    case Error::InvalidFieldName:
      return "a Base Tabulon Engine mutation field name is invalid";
    case Error::ValueOutsideDomain:
      return "a Base Tabulon Engine mutation value is outside the supported I-JSON domain";
    case Error::TooManyOperations:
      return "a Base Tabulon Engine patch has more than 128 operations";
    case Error::NoMutatingOperation:
      return "a Base Tabulon Engine patch must contain at least one mutating operation";
    case Error::OversizedBody:
      return "a Base Tabulon Engine mutation body exceeds 2097152 encoded bytes";
    case Error::UnencodableBody:
      return "a Base Tabulon Engine mutation body could not be encoded";
    case Error::FieldNotReadable:
      return "a Base Tabulon Engine patch field is not readable for the selected operation";
    case Error::FieldNotWritable:
      return "a Base Tabulon Engine patch field is not writable for the selected operation";
    case Error::FieldNotRemovable:
      return "a Base Tabulon Engine patch field is not removable for the selected operation";
  }
  std::unreachable();
}

bool append_mutation_json(const JsonValue& value, SecretBytes& out) {
  return append_compact_json(value, out, CompactDoubleForm::KeepFraction);
}

// A field name is 1 to 64 ASCII letters and digits starting with a lowercase letter. For example,
// "givenName" is accepted, while "GivenName", "given_name" and "2nd" are refused.
bool is_mutation_field_name(std::string_view name) noexcept {
  if (name.empty() || name.size() > 64 || name[0] < 'a' || name[0] > 'z') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

std::expected<std::string_view, MutationError> check_patch_field_name(std::string_view name) {
  if (!is_mutation_field_name(name)) return std::unexpected(Error::InvalidFieldName);
  return name;
}

// Produces "/data/<field>" with JSON Pointer escaping. "~" is escaped before "/" is considered, so
// "a~/b" becomes "/data/a~0~1b" without the two escapes mixing.
std::string escape_json_pointer(std::string_view field) {
  std::string path = "/data/";
  path.reserve(path.size() + field.size());
  for (const char c : field) {
    if (c == '~') {
      path.append("~0");
    } else if (c == '/') {
      path.append("~1");
    } else {
      path.push_back(c);
    }
  }
  return path;
}

// Walks the value with an explicit stack rather than recursion, so deep nesting cannot exhaust the
// call stack. `level` is the depth of `value` itself and each child is one deeper. Containers
// above kMaxMutationContainerLevel and scalars above kMaxMutationScalarLevel are refused.
std::expected<void, MutationError> check_mutation_value(const JsonValue& value,
                                                        std::size_t level) {
  struct Pending {
    const JsonValue* value;
    std::size_t level;
  };
  std::vector<Pending> stack{{&value, level}};
  while (!stack.empty()) {
    const Pending next = stack.back();
    stack.pop_back();
    const JsonValue& v = *next.value;
    if (v.is_array() || v.is_object()) {
      if (next.level > kMaxMutationContainerLevel) return std::unexpected(Error::ValueOutsideDomain);
      if (v.is_array()) {
        for (const JsonValue& element : v.as_array()) stack.push_back({&element, next.level + 1});
      } else {
        for (const JsonMember& member : v.as_object())
          stack.push_back({&member.value, next.level + 1});
      }
    } else if (next.level > kMaxMutationScalarLevel || !scalar_in_domain(v)) {
      return std::unexpected(Error::ValueOutsideDomain);
    }
  }
  return {};
}

// Anything other than an object is refused as unencodable. The data object is checked at level 1,
// and `fields` lists its member names in stored order.
std::expected<RecordCreateRequest, MutationError> build_create_body(JsonValue data) {
  if (!data.is_object()) return std::unexpected(Error::UnencodableBody);
  const JsonObject& members = data.as_object();
  // Members are held in ascending byte order of their names: the first bad name in that order.
  for (const JsonMember& member : members)
    if (!is_mutation_field_name(member.name)) return std::unexpected(Error::InvalidFieldName);
  TABULON_TRY(check_mutation_value(data, 1));

  RecordCreateRequest request;
  request.body.append(R"({"data":)");
  const bool written = append_mutation_json(data, request.body);
  // The closing brace is added even after a failed write. finish_body then reports the failure, so
  // a half-written body is never returned.
  request.body.push_back('}');
  TABULON_TRY(finish_body(written, request.body));
  request.fields.reserve(members.size());
  for (const JsonMember& member : members) request.fields.push_back(member.name);
  return request;
}

std::string_view patch_op_name(PatchOp op) noexcept {
  switch (op) {
    case PatchOp::Add:
      return "add";
    case PatchOp::Remove:
      return "remove";
    case PatchOp::Replace:
      return "replace";
    case PatchOp::Test:
      return "test";
  }
  std::unreachable();
}

// The operation count is checked first, so an operation beyond kMaxPatchOperations is refused as
// too many even if its name is also bad. A remove discards any value it was given; other
// operations need a value, which is checked at level 2 because it sits inside "data".
std::expected<void, MutationError> push_patch_operation(JsonPatchBuilder& builder, PatchOp op,
                                                        std::string_view field,
                                                        std::optional<JsonValue> value) {
  if (builder.operations_.size() >= kMaxPatchOperations)
    return std::unexpected(Error::TooManyOperations);
  if (!is_mutation_field_name(field)) return std::unexpected(Error::InvalidFieldName);
  if (op == PatchOp::Remove) {
    value.reset();
  } else {
    if (!value) return std::unexpected(Error::UnencodableBody);
    TABULON_TRY(check_mutation_value(*value, 2));
  }
  builder.operations_.push_back(
      JsonPatchOperation{op, escape_json_pointer(field), std::string(field), std::move(value)});
  if (is_mutating_patch_op(op)) builder.mutating_ = true;
  return {};
}

// A builder with no mutating operation is refused before any encoding. A comma goes before every
// operation after the first, since the output then holds more than "[".
std::expected<RecordPatchRequest, MutationError> build_json_patch(JsonPatchBuilder&& builder) {
  if (!builder.has_mutating_operation()) return std::unexpected(Error::NoMutatingOperation);
  RecordPatchRequest request;
  SecretBytes& out = request.body;
  bool written = true;
  out.push_back('[');
  for (const JsonPatchOperation& operation : builder.operations()) {
    if (out.size() > 1) out.push_back(',');
    out.append(R"({"op":")");
    out.append(patch_op_name(operation.op));
    out.append(R"(","path":)");
    written = written && append_mutation_json(JsonValue::string(operation.path), out);
    if (operation.value) {
      out.append(R"(,"value":)");
      written = written && append_mutation_json(*operation.value, out);
    }
    out.push_back('}');
    // Encoding stops as soon as a write fails or the bound is passed; finish_body then turns the
    // partial body into the matching error.
    if (!written || out.size() > kMaxMutationBodyBytes) break;
  }
  out.push_back(']');
  TABULON_TRY(finish_body(written, out));

  request.checks.reserve(builder.operations().size());
  for (const JsonPatchOperation& operation : builder.operations()) {
    // A test needs a readable field and a remove needs a removable one; every other operation
    // needs a writable one.
    const PatchFieldRule rule = operation.op == PatchOp::Test     ? PatchFieldRule::Readable
                                : operation.op == PatchOp::Remove ? PatchFieldRule::Removable
                                                                  : PatchFieldRule::Writable;
    request.checks.push_back(PatchFieldCheck{rule, operation.field});
  }
  return request;
}

// The checks are tested in patch order and the first failure is the result. All three lists must
// be sorted in ascending byte order for the lookup.
std::expected<void, MutationError> check_patch_fields_against_binding(
    std::span<const PatchFieldCheck> checks, const std::vector<std::string>& readable,
    const std::vector<std::string>& writable, const std::vector<std::string>& removable) {
  for (const PatchFieldCheck& check : checks) {
    switch (check.rule) {
      case PatchFieldRule::Readable:
        if (!contains(readable, check.field)) return std::unexpected(Error::FieldNotReadable);
        break;
      case PatchFieldRule::Writable:
        if (!contains(writable, check.field)) return std::unexpected(Error::FieldNotWritable);
        break;
      case PatchFieldRule::Removable:
        if (!contains(removable, check.field)) return std::unexpected(Error::FieldNotRemovable);
        break;
    }
  }
  return {};
}

}  // namespace tabulon::vorn
