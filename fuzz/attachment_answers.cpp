// Attachment answers: the slot state read out of a record, and the checks of a download answer.
// Input: one flags byte, then
//  - bit 0 clear: a record answer body; the slot "photo" is read out of it (bit 1: JSON-LD);
//  - bit 0 set: a download answer: header lines "name:value" up to an empty line, then the
//    body; bits 1 to 3 pick the status (200, 203, 404, ...) and the slot's maximum is the
//    next byte of the input (0 to 255 bytes).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/support/engine_client.h"
#include "fuzz/support/fuzz_support.h"
#include "vorn/attachments.h"
#include "vorn/media_type.h"
#include "vorn/strict_json.h"

using namespace tabulon;
using namespace tabulon::vorn;

namespace {

void slot_state(std::uint8_t flags, std::string_view body) {
  const RecordFormat format = (flags & 2) != 0 ? RecordFormat::JsonLd : RecordFormat::Json;
  const std::string trace = "0af7651916cd43dd8448eb211c80319c";
  auto envelope = parse_record_body(body, format, 200, trace);
  if (!envelope || envelope->is_list()) return;
  auto value = read_attachment_slot_state("photo", *envelope);
  if (!value) return;
  const JsonValue written = attachment_slot_value_json(*value);
  const auto* state = std::get_if<AttachmentSlotState>(&*value);
  if (state == nullptr) {
    fuzz::check(written.find("value")->is_null(), "an empty slot written with a state");
    return;
  }
  fuzz::check(state->slot_identifier == "photo", "a state read for another slot");
  fuzz::check(state->proposal_version >= 1 && state->byte_size >= 1 &&
                  state->byte_size <= 16777216 && state->sha256.size() == 64,
              "a state outside its bounds");
  fuzz::check(state->erased == !state->content_type && state->erased == !state->uploaded_at &&
                  state->erased == !state->uploaded_by &&
                  state->erased == !state->verification_status,
              "erased and the upload facts disagree");
  fuzz::check(!state->content_type || is_valid_media_type(*state->content_type),
              "a state content type that is not a media type");
  fuzz::check(written.find("value")->as_object().size() == 9, "a state written without nine keys");
}

void download(std::uint8_t flags, std::string_view rest) {
  if (rest.empty()) return;
  const std::uint64_t maximum = static_cast<unsigned char>(rest.front());
  rest.remove_prefix(1);
  const std::size_t split = rest.find("\n\n");
  const std::string_view head = rest.substr(0, split);
  const std::string_view body = split == std::string_view::npos ? "" : rest.substr(split + 2);
  constexpr std::uint16_t kStatuses[] = {200, 200, 200, 200, 203, 204, 404, 503};
  http::HttpResponse response;
  response.status = kStatuses[(flags >> 1) & 7];
  for (const fuzz::HeaderLine& line : fuzz::header_lines(head)) {
    response.headers.push_back({line.name, line.value});
  }
  response.body = SecretBytes(body);

  auto document = read_attachment_download_answer(response, fuzz::engine_client(), maximum);
  if (!document) {
    if (const auto* protocol = document.error().as_protocol())
      fuzz::check(protocol->status == response.status, "a protocol failure under another status");
    return;
  }
  fuzz::check(response.status == 200, "a download accepted with a status other than 200");
  fuzz::check(is_valid_media_type(document->media_type), "a download kept an invalid media type");
  fuzz::check(document->body.size() <= maximum && document->body.view() == body,
              "a download body beyond the bound or changed");
  fuzz::check(!document->entity_tag && !document->repr_digest && document->trace_id.size() == 32,
              "a download document with an entity tag, a digest or no trace id");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest = fuzz::as_text(data + 1, size - 1);
  if ((data[0] & 1) == 0) {
    slot_state(data[0], rest);
  } else {
    download(data[0], rest);
  }
  return 0;
}
