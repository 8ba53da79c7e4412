// Tabulon Record answers: the envelope reader, the record checks (lifecycle section and request
// history included) and the writer. Input: one flags byte (bit 0: JSON-LD, bit 1: read as a
// page), then the body.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "vorn/read_query.h"
#include "vorn/record_envelope.h"
#include "vorn/request_history.h"
#include "vorn/strict_json.h"

using namespace tabulon;
using namespace tabulon::vorn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const RecordFormat format = (data[0] & 1) != 0 ? RecordFormat::JsonLd : RecordFormat::Json;
  const std::string trace = "0af7651916cd43dd8448eb211c80319c";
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
