/*
 * Turns an engine answer that is not the operation's success answer into one EngineClientError.
 * parse_problem_response runs the header checks, reads at most 4096 body bytes and hands them to
 * parse_problem_details. That function parses the JSON strictly, takes the extension members out,
 * and passes the rest to the seven-member document reader. The result must agree with the answer's
 * status and trace id and match a catalogue row, and the row's rules then decide which extension
 * members may appear. Header and body-read failures return their own errors; every later refusal
 * is Protocol with kind Problem.
 */
#include "vorn/problem.h"

#include <array>
#include <utility>

#include "platform/json_value.h"
#include "platform/trace_context.h"
#include "platform/url.h"
#include "vorn/internal/transport.h"
#include "vorn/response_checks.h"
#include "vorn/strict_json.h"

namespace tabulon::vorn {
namespace {

// Limits counted in UTF-8 characters, not bytes; only problem_type_matches uses them, for an
// unregistered problem's title, detail and type.
constexpr std::size_t kMaxProblemTitleChars = 128;
constexpr std::size_t kMaxProblemDetailChars = 256;
constexpr std::size_t kMaxProblemTypeChars = 256;

// The members every problem document has, the only ones kept beside an unregistered code.
constexpr std::array<std::string_view, 6> kStandardMembers{"type",   "code",   "title",
                                                           "status", "detail", "traceId"};

bool is_standard_member(std::string_view name) noexcept {
  for (std::string_view m : kStandardMembers) {
    if (m == name) return true;
  }
  return false;
}

// Removes the member from the object and gives its value.
std::optional<JsonValue> take_member(JsonObject& object, std::string_view name) {
  // Only the first member with the name is taken; the loop returns right after erase, so the
  // invalidated iterator is never advanced.
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it->name == name) {
      JsonValue value = std::move(it->value);
      object.erase(it);
      return value;
    }
  }
  return std::nullopt;
}

// Absent: no text. Present: a string that is a problem text, or the document is refused.
bool take_problem_text(JsonObject& object, std::string_view name,
                       std::optional<std::string>& out) {
  // An absent member leaves `out` untouched and succeeds; a present one must be a string of 1 to
  // 128 visible characters.
  auto value = take_member(object, name);
  if (!value) return true;
  if (!value->is_string() || !is_problem_text(value->as_string())) return false;
  out = std::move(value->as_string());
  return true;
}

// Bytes of a string written as compact JSON: quotes, short escapes for the usual controls,
// \u00XX for the others, every other byte as it is.
std::size_t compact_string_size(std::string_view text) noexcept {
  std::size_t size = 2;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') {
      size += 2;
    } else if (c < 0x20) {
      size += 6;
    } else {
      size += 1;
    }
  }
  return size;
}

// At least one digit: 0 gives 1, 503 gives 3, 65535 gives 5.
std::size_t decimal_digits(std::uint64_t v) noexcept {
  std::size_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

// The seven-member document once the extension members are out: type, title, status, detail,
// code and traceId required, fieldPath optional, nothing else; at most 4096 bytes written as
// compact JSON.
struct ProblemDocument {
  std::string type, title, detail, code, trace_id;
  std::uint16_t status = 0;
  std::optional<std::string> field_path;
};

std::optional<ProblemDocument> deserialize_problem_document_with_field_path(JsonObject object) {
  // Measures only what is left after the extension members were taken, so the 4096-byte bound
  // applies to the seven-member document. Braces plus one comma between members, then each quoted
  // name, a colon, and the compact text of a string or unsigned value. Example: {"status":503}
  // alone gives 2 + 0 + (8 + 1) + 3 = 14.
  std::size_t compact = 2 + (object.empty() ? 0 : object.size() - 1);  // braces and commas
  for (const JsonMember& m : object) {
    compact += compact_string_size(m.name) + 1;
    if (m.value.is_string()) {
      compact += compact_string_size(m.value.as_string());
    } else if (m.value.is_uint()) {
      compact += decimal_digits(m.value.as_uint());
    }
  }
  if (compact > kMaxProblemBodyBytes) return std::nullopt;

  ProblemDocument doc;
  // A null target marks traceId, which is stored as the canonical text from parse_trace_id rather
  // than as received.
  const std::array<std::pair<std::string_view, std::string*>, 5> texts{{
      {"type", &doc.type},
      {"title", &doc.title},
      {"detail", &doc.detail},
      {"code", &doc.code},
      {"traceId", nullptr},
  }};
  for (const auto& [name, target] : texts) {
    auto value = take_member(object, name);
    // All five text members are required; a missing or non-string one refuses the whole document.
    if (!value || !value->is_string()) return std::nullopt;
    if (target != nullptr) {
      *target = std::move(value->as_string());
    } else {
      auto trace = parse_trace_id(*value);
      if (!trace) return std::nullopt;
      doc.trace_id = std::string(trace->text());
    }
  }
  auto status = take_member(object, "status");
  if (!status || !status->is_uint() || status->as_uint() > 0xFFFF) return std::nullopt;
  doc.status = static_cast<std::uint16_t>(status->as_uint());
  if (auto path = take_member(object, "fieldPath")) {
    if (!path->is_string()) return std::nullopt;
    // fieldPath is bounded by UTF-8 character count (up to 256), and control characters are not
    // rejected here; check_problem_pointer checks its form later.
    const auto chars = utf8_char_count(path->as_string());
    if (!chars || *chars > kMaxProblemFieldPathChars) return std::nullopt;
    doc.field_path = std::move(path->as_string());
  }
  if (!object.empty()) return std::nullopt;  // an unknown member
  return doc;
}

}  // namespace

std::optional<ProblemDetails> parse_problem_details(std::string_view body) {
  if (body.empty() || body.size() > kMaxProblemBodyBytes) return std::nullopt;
  auto parsed = parse_strict_json(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  JsonObject object = std::move(parsed->as_object());

  // The last "code" member decides. When it is a registered code, the extension members are kept
  // and validated; otherwise every member outside the six standard ones is dropped unread.
  bool registered = false;
  for (const JsonMember& m : object) {
    if (m.name == "code") {
      registered = m.value.is_string() && is_registered_problem_code(m.value.as_string());
    }
  }
  if (!registered) {
    // This also drops fieldPath, entityId, fieldId, refusalCode and reasonCode, so a problem with
    // an unregistered code never carries a field path or refusal code.
    std::erase_if(object, [](const JsonMember& m) { return !is_standard_member(m.name); });
  }

  ProblemDetails details;
  auto entity_id = take_member(object, "entityId");
  auto field_id = take_member(object, "fieldId");
  // entityId and fieldId come as a pair: exactly one of them refuses the document. When both are
  // present, each must be a problem text, and only their presence is kept.
  if (entity_id.has_value() != field_id.has_value()) return std::nullopt;
  if (entity_id) {
    if (!entity_id->is_string() || !is_problem_text(entity_id->as_string()) ||
        !field_id->is_string() || !is_problem_text(field_id->as_string())) {
      return std::nullopt;
    }
    details.has_entity_field = true;
  }
  // Taken before the document reader, so they do not count as unknown members there; which one a
  // code may carry is decided after catalogue matching.
  if (!take_problem_text(object, "refusalCode", details.refusal_code)) return std::nullopt;
  if (!take_problem_text(object, "reasonCode", details.reason_code)) return std::nullopt;

  auto doc = deserialize_problem_document_with_field_path(std::move(object));
  if (!doc) return std::nullopt;
  details.type = std::move(doc->type);
  details.title = std::move(doc->title);
  details.status = doc->status;
  details.detail = std::move(doc->detail);
  details.code = std::move(doc->code);
  details.trace_id = std::move(doc->trace_id);
  if (doc->field_path) {
    // A path in none of the known forms refuses the document; a known one keeps its kind for the
    // per-code check.
    const auto kind = check_problem_pointer(*doc->field_path);
    if (!kind) return std::nullopt;
    details.field_path = ProblemFieldPath{std::move(*doc->field_path), *kind};
  }
  return details;
}

// Title, detail and type may be empty here, because only their upper bounds and visibility are
// tested.
bool problem_type_matches(const ProblemDetails& details) {
  if (!is_problem_text(details.code)) return false;
  if (!is_bounded_visible_text(details.title, kMaxProblemTitleChars) ||
      !is_bounded_visible_text(details.detail, kMaxProblemDetailChars) ||
      !is_bounded_visible_text(details.type, kMaxProblemTypeChars)) {
    return false;
  }
  if (details.type != problem_type_uri_for_code_text(details.code)) return false;
  // The type must also come back from parse_url with an identical serialised form, so a code whose
  // URI the parser would rewrite does not match.
  const auto url = parse_url(details.type);
  return url.has_value() && url->str() == details.type;
}

EngineClientError parse_problem_response(http::HttpResponse& response,
                                         const EngineClient& client) {
  static constexpr std::array<FixedHeader, 1> kNoStore{
      {{"cache-control", "no-store", ProtocolFailureKind::CachePolicy}}};
  const std::uint16_t status = response.status;

  ResponseCheckState state;
  state.status = status;
  state.headers = response.headers;
  state.media_type = kProblemMediaType;
  state.fixed_headers = kNoStore;
  if (auto ok = run_response_checks(kProblemChecks, state); !ok) return std::move(ok.error());
  const std::string& trace_id = *state.trace_id;
  // Every later refusal carries the answer's status and the trace id the header checks read.
  const auto refused = [&] {
    return EngineClientError::protocol(status, ProtocolFailureKind::Problem, trace_id);
  };

  auto body = read_bounded_body(response, client, kMaxProblemBodyBytes);
  if (!body) return std::move(body.error());
  auto details = parse_problem_details(body->view());
  if (!details) return refused();
  // The document's status must be in 400..599 and equal the answer's, and its trace id must equal
  // the traceparent's. A 503 answer whose document says 500 is refused.
  if (details->status < 400 || details->status > 599 || details->status != status ||
      details->trace_id != trace_id) {
    return refused();
  }

  const auto matched = match_problem_catalogue(details->type, details->title, details->status,
                                               details->detail, details->code);
  if (!matched) {
    // A registered code that matched no row means the document named a catalogue code but
    // disagreed with its status, title, detail or type. That is refused rather than reported as
    // unrecognised.
    if (is_registered_problem_code(details->code)) return refused();
    if (problem_type_matches(*details)) {
      return EngineClientError::unrecognized_problem(status, trace_id);
    }
    return refused();
  }

  const EngineProblemCode code = *matched;
  // From here the row's rules govern each extension member; only the mutation.conflict row allows
  // the entityId/fieldId pair.
  if (details->has_entity_field && !allows_entity_field(code)) return refused();
  const auto path_kind =
      details->field_path ? std::optional(details->field_path->kind) : std::nullopt;
  if (field_path_refused_for_code(path_kind, code)) return refused();
  const RefusalCodeRule refusal_rule = refusal_code_rule(code);
  if (details->refusal_code.has_value() != (refusal_rule != RefusalCodeRule::Forbidden)) {
    return refused();
  }
  // reasonCode is required, and must be a withdrawal reason, on the row with that rule; it is
  // forbidden on every other row.
  if (reason_code_rule(code) == ReasonCodeRule::WithdrawalReason) {
    if (!details->reason_code || !is_withdrawal_reason_code(*details->reason_code)) {
      return refused();
    }
  } else if (details->reason_code) {
    return refused();
  }
  if (refusal_rule == RefusalCodeRule::ReleaseRefusal &&
      !is_release_refusal_code(*details->refusal_code)) {
    return refused();
  }

  // No row permits both refusalCode and reasonCode, so at most one survives the checks above, and
  // the combined field takes whichever is present.
  EngineClientError::ProblemData problem{
      .status = status,
      .code = code,
      .trace_id = trace_id,
      .field_path = details->field_path
                        ? std::optional<std::string>(std::move(details->field_path->text))
                        : std::nullopt,
      .refusal_or_reason_code = details->refusal_code ? std::move(details->refusal_code)
                                                      : std::move(details->reason_code),
  };
  return EngineClientError::problem(std::move(problem));
}

}  // namespace tabulon::vorn
