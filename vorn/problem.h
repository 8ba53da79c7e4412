// Problem answers: every engine answer that is not the operation's success answer becomes
// exactly one EngineClientError here: Problem for a document that matches the catalogue entry
// for entry, UnrecognizedProblem for a well-formed document with an unregistered code, and
// Protocol (kind problem, or an earlier header kind) for anything else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_client.h"
#include "vorn/config.h"
#include "vorn/error.h"
#include "vorn/problem_catalogue.h"

namespace tabulon::vorn {

inline constexpr std::size_t kMaxProblemBodyBytes = 4096;
inline constexpr std::size_t kMaxProblemFieldPathChars = 256;
inline constexpr std::string_view kProblemMediaType = "application/problem+json";

struct ProblemFieldPath {
  std::string text;
  FieldPathKind kind;
  friend bool operator==(const ProblemFieldPath&, const ProblemFieldPath&) = default;
};

// An accepted problem body, before it is matched with the catalogue.
struct ProblemDetails {
  std::string type;
  std::string title;
  std::uint16_t status = 0;
  std::string detail;
  std::string code;
  std::string trace_id;
  std::optional<ProblemFieldPath> field_path;
  std::optional<std::string> refusal_code;  // a problem text
  std::optional<std::string> reason_code;   // a problem text
  bool has_entity_field = false;  // entityId and fieldId were both present (values dropped)
  friend bool operator==(const ProblemDetails&, const ProblemDetails&) = default;
};

// Reads a problem body of 1 to 4096 bytes strictly. Members other than the six standard ones
// are kept only when `code` is a registered code (otherwise ignored); unknown members beside a
// registered code, a lone entityId or fieldId, and a field path of no known form refuse the
// document.
std::optional<ProblemDetails> parse_problem_details(std::string_view body);

// For a document whose code is not registered: true when it is a well-formed unregistered
// problem (a problem-text code, bounded visible title, detail and type, and the type being the
// engine's problem type URI for the code in its serialised form).
bool problem_type_matches(const ProblemDetails& details);

// The problem path: trace context, `cache-control: no-store`, `content-type:
// application/problem+json`, the body within 4096 bytes, the document, its status and trace
// id against the answer's, the catalogue and the per-code member rules. Never a success.
EngineClientError parse_problem_response(http::HttpResponse& response, const EngineClient& client);

}  // namespace tabulon::vorn
