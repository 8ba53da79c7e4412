/*
 * Builds, checks and recovers the saved document of a record create. prepare_create_document
 * checks the binding and any earlier recovery, then writes the evidence into a wiping buffer. It
 * returns those bytes only after prepared_create_from_bytes has read them back, so what the caller
 * keeps has already passed the reader that recovery uses. recover_create_document reverses this:
 * it reads the tree and compares version, source and binding record with the current client and
 * binding. It then rebuilds the request from the body's data, requires the rebuilt body to match
 * the stored text byte for byte, and attaches the recovery with build_recovered_create.
 */
#include "vorn/prepared_create.h"

#include <optional>
#include <utility>

#include "platform/try.h"
#include "vorn/record_writes.h"
#include "vorn/strict_json.h"

namespace tabulon::vorn {

namespace {

std::unexpected<EngineClientError> invalid() {
  return std::unexpected(EngineClientError::invalid_request(kPreparedOperationInvalid));
}

// The data object of a body that is exactly {"data":{...}}.
std::optional<JsonValue> body_data(std::string_view body) {
  auto parsed = parse_strict_json(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  JsonObject& members = parsed->as_object();
  if (members.size() != 1 || members[0].name != "data" || !members[0].value.is_object())
    return std::nullopt;
  return std::move(members[0].value);
}

}  // namespace

std::expected<SecretBytes, EngineClientError> prepare_create_document(
    const EngineClient& client, const VornCreateBinding& binding,
    const RecordCreateRequest& request, const IdempotencyKey& key, RecordFormat format) {
  TABULON_TRY(check_create_binding(client, binding, request));
  if (request.recovery) {
    const CreateRecovery& recovery = *request.recovery;
    // A request that already carries a recovery may be prepared again only under the same binding,
    // key and format it was recovered with; any difference is refused, not overwritten.
    if (!(recovery.binding == binding) || !(recovery.key == key) || recovery.format != format)
      return invalid();
  }
  SecretBytes written;  // wiped over its whole capacity when released
  if (!write_create_evidence(written, client.source(), binding, request.body.view(), key, format))
    return invalid();
  return prepared_create_from_bytes(written.view());
}

std::expected<SecretBytes, EngineClientError> prepared_create_from_bytes(std::string_view bytes) {
  const auto document = read_prepared_document(bytes);
  if (!document || !read_create_evidence(document->get())) return invalid();
  return SecretBytes(bytes);
}

std::expected<RecordCreateRequest, EngineClientError> recover_create_document(
    const EngineClient& client, const VornCreateBinding& binding, std::string_view document) {
  const auto tree = read_prepared_document(document);
  if (!tree) return invalid();
  const auto members = read_create_evidence(tree->get());
  if (!members || members->version != 1 || *members->source != client.source() ||
      !(*members->binding == build_create_binding_record(binding)))
    return invalid();
  auto data = body_data(*members->body);
  if (!data) return invalid();
  auto request = build_create_body(std::move(*data));
  // The stored body must be exactly what build_create_body writes for its data, so a body holding
  // the same data with other spacing or member order is refused.
  if (!request || request->body.view() != *members->body) return invalid();
  auto key = check_recovered_idempotency_key(SecretBytes(*members->idempotency_key));
  if (!key) return invalid();
  TABULON_TRY(check_create_binding(client, binding, *request));
  build_recovered_create(*request, binding, std::move(*key), members->format);
  return std::move(*request);
}

void build_recovered_create(RecordCreateRequest& request, const VornCreateBinding& binding,
                            IdempotencyKey key, RecordFormat format) {
  request.recovery.reset();
  request.recovery.emplace(CreateRecovery{binding, std::move(key), format});
}

}  // namespace tabulon::vorn
