// The engine mutation values over caller data: create bodies and JSON Patch values. Input: one
// flags byte (bit 0: push the value as a patch operation instead of building a create body),
// then a JSON text read by the engine's strict reader as the caller's data.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "vorn/mutation_values.h"
#include "vorn/strict_json.h"

using namespace tabulon;
using namespace tabulon::vorn;

namespace {

// What is sent must read back to the same tree, also from inside a batch answer, where record
// data lies four containers deep.
void check_reads_back(std::string_view text, const JsonValue& expected, std::string_view wrapped) {
  auto read = parse_strict_json(text);
  fuzz::check(read.has_value(), "a written mutation text that the strict reader refuses");
  fuzz::check(*read == expected, "a written mutation text that reads back to another tree");
  const std::string answer = R"({"results":[{"data":)" + std::string(wrapped) + "}]}";
  fuzz::check(parse_strict_json(answer).has_value(),
              "accepted data that a batch answer could not carry");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto value = parse_strict_json(fuzz::as_text(data + 1, size - 1));
  if (!value) return 0;
  if ((data[0] & 1) == 0) {
    if (!value->is_object()) return 0;
    const JsonValue copy = *value;
    auto body = build_create_body(std::move(*value));
    if (!body) return 0;
    fuzz::check(body->body.size() <= kMaxMutationBodyBytes, "a create body over the bound");
    fuzz::check(body->fields.size() == copy.as_object().size(), "a field set of another size");
    const std::string_view text = body->body.view();
    check_reads_back(text, JsonValue::object_from_sorted({{"data", copy}}),
                     text.substr(8, text.size() - 9));
    return 0;
  }
  JsonPatchBuilder builder;
  const JsonValue copy = *value;
  if (!push_patch_operation(builder, PatchOp::Add, "a", std::move(*value))) return 0;
  auto patch = build_json_patch(std::move(builder));
  fuzz::check(patch.has_value() || patch.error() == MutationError::OversizedBody,
              "an accepted operation that the patch refused to write");
  if (!patch) return 0;
  JsonValue operation = JsonValue::object_from_sorted({{"op", JsonValue::string("add")},
                                                       {"path", JsonValue::string("/data/a")},
                                                       {"value", copy}});
  // The value lies one level deeper in the answer than a data member: wrap it as one.
  SecretBytes member;
  fuzz::check(append_mutation_json(copy, member), "an accepted value that cannot be written");
  check_reads_back(patch->body.view(), JsonValue::array({std::move(operation)}),
                   R"({"a":)" + std::string(member.view()) + "}");
  return 0;
}
