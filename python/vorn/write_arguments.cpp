#include "python/vorn/write_arguments.h"

#include <algorithm>
#include <array>
#include <utility>

#include "vorn/response_checks.h"

namespace tabulon::vorn_py {

namespace {

using vorn::PatchOp;

struct OpName {
  std::string_view name;
  PatchOp op;
  std::string_view value_required;  // the message when "value" is missing
};

constexpr std::array<OpName, 4> kOps{{
    {"add", PatchOp::Add, "add requires value"},
    {"remove", PatchOp::Remove, {}},
    {"replace", PatchOp::Replace, "replace requires value"},
    {"test", PatchOp::Test, "test requires value"},
}};

}  // namespace

std::expected<Uuid, std::string_view> read_record_identifier(std::string_view text) {
  auto uuid = parse_uuid(text);
  if (!uuid) return std::unexpected(kRecordIdentifierNotUuid);
  return *uuid;
}

std::expected<void, std::string_view> check_entity_tag(std::string_view text) {
  if (!vorn::is_strong_engine_tag(text)) return std::unexpected(kEtagNotStrong);
  return {};
}

std::expected<vorn::RecordPatchRequest, std::string_view> read_patch_operations(
    const JsonValue& operations) {
  const auto fault = [](vorn::MutationError error) {
    return std::unexpected(vorn::mutation_error_message(error));
  };
  if (!operations.is_array()) return std::unexpected(kPatchNotSequence);
  vorn::JsonPatchBuilder builder;
  for (const JsonValue& operation : operations.as_array()) {
    if (!operation.is_object()) return std::unexpected(kPatchOperationNotMapping);
    const JsonValue* op = operation.find("op");
    if (op == nullptr || !op->is_string()) return std::unexpected(kPatchOpNotString);
    const JsonValue* field = operation.find("field");
    if (field == nullptr || !field->is_string()) return std::unexpected(kPatchFieldNotString);
    const bool remove = op->as_string() == "remove";
    // Members in ascending byte order: the first one outside the allowed set.
    for (const JsonMember& member : operation.as_object()) {
      if (member.name != "op" && member.name != "field" && (remove || member.name != "value"))
        return std::unexpected(kPatchUnsupportedMember);
    }
    const auto known = std::find_if(kOps.begin(), kOps.end(),
                                    [&](const OpName& o) { return o.name == op->as_string(); });
    if (known == kOps.end()) return std::unexpected(kPatchOpUnsupported);
    std::optional<JsonValue> value;
    if (!remove) {
      const JsonValue* given = operation.find("value");
      if (given == nullptr) return std::unexpected(known->value_required);
      value = *given;
    }
    if (auto pushed = vorn::push_patch_operation(builder, known->op, field->as_string(),
                                                 std::move(value));
        !pushed)
      return fault(pushed.error());
  }
  auto patch = vorn::build_json_patch(std::move(builder));
  if (!patch) return fault(patch.error());
  return std::move(*patch);
}

}  // namespace tabulon::vorn_py
