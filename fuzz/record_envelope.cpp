// Tabulon Record answers: the envelope reader, the record checks (lifecycle section and request
// history included) and the writer; and a page judged on its outline against the same page read
// whole. Input: one flags byte (bit 0: JSON-LD, bit 1: read as a page), then the body.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/record_pages.h"
#include "vorn/pipeline.h"
#include "vorn/read_query.h"
#include "vorn/record_envelope.h"
#include "vorn/request_history.h"
#include "vorn/strict_json.h"
#include "platform/json_build.h"

using namespace tabulon;
using namespace tabulon::vorn;

namespace {

CheckedResponse page_response(std::string_view body, const std::string& trace) {
  CheckedResponse response;
  response.status = 200;
  response.trace_id = trace;
  response.link = expected_profile_link("person", "");
  response.body = SecretBytes(body);
  return response;
}

// The records' data of a page's value cut as the list methods cut it: to its first name and every
// reserved name, each null.
void cut_record_data(JsonValue& outline) {
  if (!outline.is_object()) return;
  for (JsonMember& member : outline.as_object()) {
    if (member.name != "items" || !member.value.is_array()) continue;
    for (JsonValue& item : member.value.as_array()) {
      if (!item.is_object()) continue;
      for (JsonMember& field : item.as_object()) {
        if (field.name != "domainData" || !field.value.is_object()) continue;
        JsonObject kept;
        for (JsonMember& name : field.value.as_object()) {
          if (kept.empty() || is_reserved_record_name(name.name))
            kept.push_back(JsonMember{std::move(name.name), JsonValue::null()});
        }
        field.value = JsonValue::object_from_sorted(std::move(kept));
      }
    }
  }
}

// The list methods read a page's body with the direct reader under the strict rules and judge
// the page on its outline (that value with the records' domain data cut to what the checks
// read). A page refused on its outline is refused whole; a page accepted on its outline is the
// whole page's, record data aside, whenever the whole page is accepted, and otherwise the whole
// page is refused as a body fault; a page accepted whole is read by the direct reader unless a
// number has an exponent the direct reader leaves to the reference reader.
void check_outline_page(std::string_view body, RecordFormat format, const std::string& trace) {
  const auto whole = read_record_list_response(page_response(body, trace), format, "");
  auto cut = json_internal::build_json_value_direct(body, strict_json_rules());
  if (!cut) {
    fuzz::check(!whole || json_internal::has_long_exponent(body),
                "a page accepted whole is refused by the direct reader");
    return;
  }
  cut_record_data(cut->value);
  CheckedResponse for_outline = page_response(body, trace);
  const auto outline = check_record_list_outline(std::move(cut->value), for_outline, format, "");
  fuzz::check(for_outline.body.view() == body, "the outline check took the body");
  if (!outline) {
    fuzz::check(!whole, "a page accepted whole is refused on its outline");
    return;
  }
  if (!whole) {
    fuzz::check(whole.error() == EngineClientError::protocol(200, ProtocolFailureKind::Body, trace),
                "an outline page whose whole page fails otherwise than as a body fault");
    return;
  }
  const RecordEnvelope& a = outline->envelope;
  const RecordEnvelope& b = whole->envelope;
  fuzz::check(fuzz::same_outside_record_data(a, b), "an outline page differs from the whole page");
  for (std::size_t i = 0; i < a.records.size(); ++i) {
    const JsonObject& kept = a.records[i].domain_data;
    const JsonObject& data = b.records[i].domain_data;
    fuzz::check(kept.empty() == data.empty() &&
                    std::all_of(kept.begin(), kept.end(),
                                [&](const JsonMember& name) {
                                  return name.value.is_null() &&
                                         std::any_of(data.begin(), data.end(),
                                                     [&](const JsonMember& field) {
                                                       return field.name == name.name;
                                                     });
                                }),
                "an outline record's data names differ from the whole page's");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const RecordFormat format = (data[0] & 1) != 0 ? RecordFormat::JsonLd : RecordFormat::Json;
  const std::string trace = "0af7651916cd43dd8448eb211c80319c";
  if ((data[0] & 2) != 0) check_outline_page(fuzz::as_text(data + 1, size - 1), format, trace);
  auto envelope = parse_record_body(fuzz::as_text(data + 1, size - 1), format, 200, trace);
  if (!envelope) {
    fuzz::check(envelope.error() == EngineClientError::protocol(200, ProtocolFailureKind::Body, trace),
                "an envelope refused with another failure than body");
    return 0;
  }
  fuzz::check(envelope->has_context == (format == RecordFormat::JsonLd),
              "an envelope whose context disagrees with its representation");
  fuzz::check(envelope->is_list() || envelope->records.size() == 1,
              "a single-shaped envelope without exactly one record");

  const auto checked = check_record_projections(envelope->records,
                                                envelope->meta.entity_type_identifier, 200, trace);
  for (const RecordProjection& record : envelope->records) {
    const auto section = decode_request_history(record);
    if (!checked || !section || !*section || !(*section)->history) continue;
    fuzz::check(parse_canonical_uuid(record.record_identifier),
                "record checks passed a record identifier that is not a canonical UUID");
    for (const RetainedRequestProposal& proposal : (*section)->history->proposals) {
      fuzz::check(uuid_text(proposal.request_id) == record.record_identifier &&
                      proposal.request_entity_id == envelope->meta.entity_type_identifier,
                  "record checks passed a history of another record or entity");
    }
  }

  // Written back, the document reads again to the same writing.
  const JsonValue written = write_record_envelope(std::move(*envelope));
  auto again = parse_record_envelope(written, format);
  fuzz::check(again.has_value(), "a written envelope is refused by its own reader");
  fuzz::check(fuzz::same_json(write_record_envelope(std::move(*again)), written),
              "an envelope that does not read back to itself");
  return 0;
}
