// The read pipeline: one engine read from its description to an answer that met its wire
// contract, or one EngineClientError.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_client.h"
#include "platform/secret.h"
#include "vorn/config.h"
#include "vorn/error.h"
#include "vorn/uri.h"

namespace tabulon::vorn {

// One engine read.
struct EngineRequest {
  const EngineClient& client;
  // Route words and identifiers, unencoded, joined onto the base URL in order.
  std::vector<std::string> path_segments{};
  // In sending order; may be empty.
  std::vector<QueryPair> query{};
  // Sent as `accept` and required back, byte for byte, as `content-type`.
  std::string accept{};
  // Send the bearer credential when the client has a token provider (false only for probes).
  bool authorize = true;
  // True: the answer must carry no `etag`; false: it must carry a strong engine tag.
  bool expect_no_entity_tag = true;
};

// An answer that met its contract.
struct CheckedResponse {
  std::uint16_t status = 0;  // 200 on the read road
  std::string trace_id;      // from the canonical `traceparent`
  std::optional<std::string> entity_tag;  // with its quotes
  std::optional<std::string> link;        // the raw `link` value
  std::optional<std::string> location;    // never on the read road
  std::optional<std::string> engine_version;
  std::string media_type;  // a copy of the expected media type
  SecretBytes body;        // at most max_response_bytes
};

struct ResponseCheckState;

// The checked answer from the findings of its header checks, the body and the media type.
CheckedResponse make_checked_response(ResponseCheckState& state, SecretBytes body,
                                      std::string_view media_type);

// URI, GET with `accept`, authorization, one send, then read_success_response. Never retried.
std::expected<CheckedResponse, EngineClientError> send_engine_request(const EngineRequest& request);

// The contract of a successful read, in order: a status other than 200 takes the problem path;
// then trace context, media type, entity tag, link, no location, engine version, and the body
// within max_response_bytes. The body is not read after a header failure.
std::expected<CheckedResponse, EngineClientError> read_success_response(
    http::HttpResponse& response, const EngineClient& client, std::string_view accept,
    bool expect_no_entity_tag);

}  // namespace tabulon::vorn
