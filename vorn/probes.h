// The engine's two unauthenticated probes: readiness ("ready") and liveness ("health").
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "vorn/config.h"
#include "vorn/error.h"

namespace tabulon::vorn {

// A probe answer that met its contract and reported the expected word.
struct ProbeResult {
  std::string status;    // the decoded status word
  std::string trace_id;  // from the answer's canonical `traceparent`
  // Always absent on this road: a probe answer carrying either header is refused.
  std::optional<std::string> entity_tag;
  std::optional<std::string> location;
};

// The status document: an object whose only member is "status" with a string value, or an
// array holding exactly one string; strict JSON with nothing but whitespace after it. Gives
// the status text, or nothing when the body is not such a document.
std::optional<std::string> read_probe_status(std::string_view body);

// GET <base>/<segment> with `accept: application/json`, never authorised, no entity tag
// allowed; the status document must hold exactly `expected`. A body that is not the document
// or holds another word is Protocol(200, body) with the answer's trace id.
std::expected<ProbeResult, EngineClientError> probe_request(const EngineClient& client,
                                                            std::string_view segment,
                                                            std::string_view expected);

// Readiness: segment "ready", word "ready".
std::expected<ProbeResult, EngineClientError> ready_probe(const EngineClient& client);
// Liveness: segment "health", word "alive".
std::expected<ProbeResult, EngineClientError> alive_probe(const EngineClient& client);

}  // namespace tabulon::vorn
