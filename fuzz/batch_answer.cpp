// Batch answers: the reader of the engine's answer to a batch, against a request of up to seven
// items. Input: one flags byte (bits 0-2: the item count; bits 3-7: the items' operations, a
// set bit a patch), then the body.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support/batch_requests.h"
#include "fuzz/support/fuzz_support.h"
#include "platform/uuid.h"
#include "vorn/batch.h"
#include "vorn/response_checks.h"

using namespace tabulon;
using namespace tabulon::vorn;

namespace {

// The result written back as an answer.
std::string answer_of(const BatchResult& result) {
  // Each item's members are pushed already in name order (data, etag, id, operation, revision),
  // the order object_from_sorted is handed them in.
  JsonArray items;
  for (const BatchResultItem& item : result.results) {
    JsonObject members;
    members.push_back({"data", item.data});
    members.push_back({"etag", JsonValue::string(item.etag)});
    members.push_back({"id", JsonValue::string(item.id)});
    members.push_back(
        {"operation", JsonValue::string(std::string(batch_operation_name(item.operation)))});
    members.push_back({"revision", JsonValue::uint(item.revision)});
    items.push_back(JsonValue::object_from_sorted(std::move(members)));
  }
  // "results" before "snapshot" keeps the top-level object in name order as well.
  JsonObject answer;
  answer.push_back({"results", JsonValue::array(std::move(items))});
  answer.push_back({"snapshot", JsonValue::string(result.snapshot)});
  SecretBytes text;
  // A result the reader accepted that the mutation writer cannot write is itself a fault, so the
  // check sits inside the writer step.
  fuzz::check(append_mutation_json(JsonValue::object_from_sorted(std::move(answer)), text),
              "an accepted answer that cannot be written");
  return std::string(text.view());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without the flags byte there is no request to read against, so an empty input is skipped.
  if (size == 0) return 0;
  // The flags byte alone builds the request: its item count and each item's operation.
  const BatchRequest request = fuzz::answer_batch_request(data[0]);
  auto result = parse_batch_response(fuzz::as_text(data + 1, size - 1), request);
  if (!result) {
    // Every refusal, whatever the body's fault, must come out as the mismatch error.
    fuzz::check(result.error() == BatchError::BatchResponseMismatch,
                "an answer refused with another error than the mismatch");
    return 0;
  }
  // 42 is the 6 bytes of "vorn1_" plus the 36 of a canonical hyphenated UUID.
  fuzz::check(result->snapshot.size() == 42 && result->snapshot.starts_with("vorn1_") &&
                  parse_canonical_uuid(std::string_view(result->snapshot).substr(6)),
              "a snapshot that is not vorn1_ and a canonical UUID");
  fuzz::check(result->results.size() == request.operations.size(),
              "a result count other than the item count");
  // Results pair with request items by position, so item i must carry operation i.
  for (std::size_t i = 0; i < result->results.size(); ++i) {
    const BatchResultItem& item = result->results[i];
    fuzz::check(item.operation == request.operations[i], "a result of another operation");
    fuzz::check(parse_canonical_uuid(item.id).has_value(), "a result id that is not canonical");
    fuzz::check(item.revision >= 1 && item.revision <= INT64_MAX, "a revision out of range");
    fuzz::check(is_strong_engine_tag(item.etag), "a result tag that is not strong");
    fuzz::check(item.data.is_object(), "result data that is not an object");
    for (const JsonMember& member : item.data.as_object())
      fuzz::check(member.name == "email" || member.name == "name" || member.name == "status",
                  "result data with a member outside the readable set");
  }
  // Written back, the answer reads again to the same result.
  const std::string written = answer_of(*result);
  // Comparing the second writing with the first checks the round trip without comparing result
  // values member by member.
  auto again = parse_batch_response(written, request);
  fuzz::check(again.has_value(), "a written answer that the reader refuses");
  fuzz::check(answer_of(*again) == written, "an answer that does not read back to itself");
  return 0;
}
