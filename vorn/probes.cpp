/*
 * Implements the engine's readiness and liveness probes. Each one sends an unauthorized request to
 * a single path segment, accepting JSON and requiring no entity tag. The body must then hold
 * exactly one status string equal to the expected word. The result carries that word along with
 * the response's trace id, entity tag and location.
 */
#include "vorn/probes.h"

#include <utility>

#include "platform/try.h"
#include "vorn/pipeline.h"
#include "vorn/strict_json.h"

namespace tabulon::vorn {

// Two body shapes are accepted: an object whose only member is "status", or an array of exactly
// one item. For example, {"status":"ready"} and ["ready"] both give "ready", but
// {"status":"ready","x":1} gives nothing. Unparseable bodies and non-string values also give
// nothing.
std::optional<std::string> read_probe_status(std::string_view body) {
  auto document = parse_strict_json(body);
  if (!document) return std::nullopt;
  const JsonValue* status = nullptr;
  if (document->is_object()) {
    const JsonObject& members = document->as_object();
    if (members.size() == 1 && members[0].name == "status") status = &members[0].value;
  } else if (document->is_array()) {
    const JsonArray& items = document->as_array();
    if (items.size() == 1) status = &items[0];
  }
  if (status == nullptr || !status->is_string()) return std::nullopt;
  return status->as_string();
}

std::expected<ProbeResult, EngineClientError> probe_request(const EngineClient& client,
                                                            std::string_view segment,
                                                            std::string_view expected) {
  TABULON_TRY_ASSIGN(auto checked, send_engine_request({.client = client,
                                                        .path_segments = {std::string(segment)},
                                                        .accept = "application/json",
                                                        .authorize = false,
                                                        .expect_no_entity_tag = true}));
  auto status = read_probe_status(checked.body.view());
  // A missing or different word becomes a body protocol error that keeps the request's trace id.
  if (!status || *status != expected) {
    return std::unexpected(EngineClientError::protocol(200, ProtocolFailureKind::Body,
                                                       std::move(checked.trace_id)));
  }
  return ProbeResult{std::move(*status), std::move(checked.trace_id),
                     std::move(checked.entity_tag), std::move(checked.location)};
}

std::expected<ProbeResult, EngineClientError> ready_probe(const EngineClient& client) {
  return probe_request(client, "ready", "ready");
}

// Liveness is read from the "health" segment, where the expected word is "alive" rather than the
// segment name.
std::expected<ProbeResult, EngineClientError> alive_probe(const EngineClient& client) {
  return probe_request(client, "health", "alive");
}

}  // namespace tabulon::vorn
