// Problem answers: every answer whose status is not the one the operation expects becomes one
// CaseworkError here. A problem document is believed only when every part of it agrees: media
// type, bound, members, status and trace id against the answer, type URI against the code,
// status, title and detail against the catalogue, and the companion headers against the code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "casework/error.h"
#include "platform/http_client.h"

namespace tabulon::casework {

inline constexpr std::size_t kMaxProblemBodyBytes = 8192;
inline constexpr std::string_view kProblemMediaType = "application/problem+json";

// The six members of a problem body, in declared order.
struct ProblemDocument {
  std::string type;
  std::string title;
  std::uint16_t status = 0;
  std::string detail;
  std::string code;
  std::string trace_id;
  friend bool operator==(const ProblemDocument&, const ProblemDocument&) = default;
};

// The form a problem code must have to be believed and handed on to be shown or logged: at
// most 128 bytes, none of them a control byte (0x00 to 0x1F, 0x7F). Every other text, the empty
// text included, is a code, registered or not.
inline constexpr std::size_t kMaxProblemCodeBytes = 128;
bool is_problem_code_form(std::string_view code) noexcept;

// 1 to `bound` bytes holding one problem document (object or positional array form); the code
// must have the problem code form, the traceId be 32 lowercase hexadecimal digits, not all "0".
// Nothing for anything else.
std::optional<ProblemDocument> parse_casework_problem_document(std::string_view body,
                                                               std::size_t bound);

// The validation detail of a problem's companion headers: none when neither is present;
// otherwise each present once, the code request.invalid (`request_invalid`), both visible
// header text, the path 1 to 256 bytes and the reason a registered one. False for any other
// combination.
bool read_validation_headers(std::span<const http::Header> headers, bool request_invalid,
                             std::optional<ValidationDetail>& validation);

// The answer's failure; never a success. The response's body is consumed.
CaseworkError map_error_response(http::HttpResponse& response);

}  // namespace tabulon::casework
