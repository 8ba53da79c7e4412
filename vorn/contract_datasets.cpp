// Statistical datasets: every descriptor checked in full, the supported ones kept as received.
#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "vorn/contract_readers.h"
#include "vorn/statistics_period.h"

namespace tabulon::vorn {

namespace {

using E = ContractReadError;

// Operation names a dataset may list and still be kept. Any other name clears `supported` and does
// not fail the read.
constexpr std::string_view kOperations[] = {
    "read-live",           "list-releases",          "read-latest-release", "read-release-version",
    "read-released-series", "publish-release",        "withdraw-release"};

template <std::size_t N>
bool one_of(std::string_view text, const std::string_view (&values)[N]) {
  // Linear search over the fixed array. `N` comes from the array's declared size, so adding a name
  // to `kOperations` needs no other change.
  return std::find(std::begin(values), std::end(values), text) != std::end(values);
}

ReadStatus read_string(JsonValue* value, std::string& out) {
  // `find_member` yields null for an absent member, so a missing member is a Shape failure rather
  // than a crash.
  if (value == nullptr) return contract_failure(E::Shape);
  return read_any_string(*value, out);
}

// One dimension; `supported` turns false on an unknown reserved code.
ReadStatus check_dimension(JsonValue& value, std::set<std::string>& fields, bool& supported) {
  TABULON_TRY(require_object(value));
  std::string field;
  TABULON_TRY(take(value, "field", read_identifier, field));
  // `fields` is shared by all dimensions of one dataset, so a field name may appear only once per
  // dataset.
  if (!fields.insert(field).second) return contract_failure(E::Duplicate);
  std::string vocabulary;
  TABULON_TRY(take(value, "vocabulary", read_identifier, vocabulary));
  std::vector<std::string> codes;
  TABULON_TRY(take(value, "codes", read_bounded_text_list, codes));
  TABULON_TRY(check_unique_texts(codes));
  // The codes must be distinct and must include "_T". An empty list fails here as well.
  if (codes.empty() || std::find(codes.begin(), codes.end(), "_T") == codes.end())
    return contract_failure(E::Shape);
  for (const auto& code : codes)
    if (code.starts_with('_') && code != "_T" && code != "_U") supported = false;
  return {};
}

ReadStatus check_dataset(JsonValue& value, std::set<std::string>& ids, bool& supported) {
  TABULON_TRY(require_object(value));
  std::string id;
  TABULON_TRY(take(value, "id", read_identifier, id));
  // `ids` lives across the whole array, so a dataset id repeated anywhere in the array fails the
  // read.
  if (!ids.insert(id).second) return contract_failure(E::Duplicate);
  std::string text;
  // The unit is only checked as an identifier. `text` is reused and overwritten by the next read.
  TABULON_TRY(take(value, "unit", read_identifier, text));
  TABULON_TRY(read_string(find_member(value, "periodKind"), text));
  // This is a plain assignment, not a conjunction. It must stay ahead of every step that clears
  // `supported`, or it would undo them.
  supported = text == "stock" || text == "flow";
  std::string granularity;
  TABULON_TRY(read_string(find_member(value, "granularity"), granularity));
  TABULON_TRY(read_string(find_member(value, "firstPeriod"), text));
  // The first period must be a period code of the dataset's granularity.
  if (const auto form = period_form_of_granularity(granularity)) {
    if (statistics_period_form(text) != form) return contract_failure(E::Shape);
  } else {
    // With an unknown granularity the first period is not checked against any form.
    supported = false;
  }
  TABULON_TRY(read_string(find_member(value, "definitionDigest"), text));
  if (!is_sha256_digest_text(text)) return contract_failure(E::InvalidDigest);
  JsonValue* dimensions = find_member(value, "dimensions");
  if (dimensions == nullptr) return contract_failure(E::Shape);
  TABULON_TRY(require_array(*dimensions));
  // A fresh set per dataset, so different datasets may reuse field names.
  std::set<std::string> fields;
  for (JsonValue& dimension : dimensions->as_array())
    TABULON_TRY(check_dimension(dimension, fields, supported));
  std::vector<std::string> operations;
  TABULON_TRY(take(value, "operations", read_identifier_list, operations));
  TABULON_TRY(check_unique_texts(operations));
  // An empty operations list fails the read. Unknown operation names only mark the dataset
  // unsupported.
  if (operations.empty()) return contract_failure(E::Shape);
  for (const auto& operation : operations)
    if (!one_of(operation, kOperations)) supported = false;
  return {};
}

}  // namespace

// Every element is checked in full, whether it is supported or not, and any failure fails the
// whole array. Only supported elements reach `out`, in their original order. Example: with three
// datasets where the second has periodKind "event", `out` holds the first and third.
ReadStatus read_statistical_datasets(JsonValue& value, JsonValue& out) {
  TABULON_TRY(require_array(value));
  JsonArray kept;
  std::set<std::string> ids;
  for (JsonValue& element : value.as_array()) {
    // The checks move texts out of the copy; the element itself is kept as received.
    JsonValue checked = element;
    bool supported = true;
    // `ids` also records unsupported datasets, so their ids still block a later duplicate.
    TABULON_TRY(check_dataset(checked, ids, supported));
    // Moving leaves the input element moved-from. Only the checked copy was consumed by the
    // checks.
    if (supported) kept.push_back(std::move(element));
  }
  out = JsonValue::array(std::move(kept));
  return {};
}

}  // namespace tabulon::vorn
