/*
 * Holds the problem catalogue: one row per EngineProblemCode, with its code text, HTTP status,
 * title, detail and the rules for its extension members. It also provides the lookups that problem
 * parsing uses to match a document and check those members. Per-code accessors read the row at the
 * enum's index directly. Matching instead scans rows in order, because seven planner rows share
 * one code text and differ only in detail. A small field-path grammar classifies a path into a
 * kind, and each row's bit mask says which kinds it accepts. The text rules decode UTF-8 by hand
 * to count characters and refuse control characters.
 */
#include "vorn/problem_catalogue.h"

#include <array>
#include <cstddef>
#include <initializer_list>
#include <utility>

#include "vorn/identifier_host.h"

namespace tabulon::vorn {
namespace {

using enum FieldPathKind;

// Sets one bit at each kind's enum value, so every kind value must be below 8 to fit the uint8_t
// mask.
constexpr std::uint8_t kinds(std::initializer_list<FieldPathKind> list) {
  std::uint8_t mask = 0;
  for (FieldPathKind k : list) mask |= static_cast<std::uint8_t>(1u << static_cast<unsigned>(k));
  return mask;
}

// Exact accepts only the row's own sentence. AnyBoundedText accepts any 1 to 256 visible
// characters. ExactOrStoragePattern accepts the row's sentence or the storage-pattern sentence.
enum class DetailRule : std::uint8_t { Exact, AnyBoundedText, ExactOrStoragePattern };

// Members after `detail` have defaults, so most rows list only code, status, title and detail.
// Those rows get an exact detail, no refusal or reason code, no entity pair, no field paths and no
// planner source.
struct CatalogueEntry {
  EngineProblemCode value;
  std::string_view code;
  std::uint16_t status;
  std::string_view title;
  std::string_view detail;
  DetailRule detail_rule = DetailRule::Exact;
  RefusalCodeRule refusal = RefusalCodeRule::Forbidden;
  ReasonCodeRule reason = ReasonCodeRule::Forbidden;
  // Whether an entityId/fieldId pair may accompany this code.
  bool entity_field = false;
  // Mask built by kinds(); zero means any field path refuses the document.
  std::uint8_t field_paths = 0;
  // Set only on the seven planner rows, each naming its own PlannerRefusalSource.
  std::optional<PlannerRefusalSource> source = std::nullopt;
};

using C = EngineProblemCode;
using S = PlannerRefusalSource;
using R = RefusalCodeRule;

// Seven rows share this code text, status and title and differ only in detail, so detail must be
// checked before a row is accepted.
constexpr std::string_view kPlanRefused = "request.plan_refused";
constexpr std::string_view kBadRequest = "Bad Request";

// Catalogue order: the order in which candidates are matched.
constexpr std::array<CatalogueEntry, kEngineProblemCodeValues> kCatalogue{{
    {C::ActionEvidenceFailed, "action.evidence_failed", 503, "Service Unavailable",
     "The declared Evidence dependency could not be accepted.", DetailRule::Exact, R::Forbidden,
     ReasonCodeRule::Forbidden, false, kinds({EvidenceMember})},
    {C::ActionHandlerFailed, "action.handler_failed", 500, "Internal Server Error",
     "The action handler could not produce an accepted result."},
    {C::ActionRefused, "action.refused", 422, "Unprocessable Entity",
     "The action was refused by a declared business rule.", DetailRule::AnyBoundedText,
     R::AnyProblemText, ReasonCodeRule::Forbidden, false, kinds({InputMember})},
    {C::AuthenticationRefused, "authentication.refused", 401, "Unauthorized",
     "The bearer credential is missing or refused."},
    {C::IdempotencyConflict, "idempotency.conflict", 409, "Conflict",
     "The idempotency key is bound to another request."},
    {C::IdempotencyExpired, "idempotency.expired", 410, "Gone",
     "The held response of the idempotency key expired; the key stays spent."},
    {C::IngestionChunkMismatch, "ingestion.chunk_mismatch", 409, "Conflict",
     "The chunk does not match the expected next chunk."},
    {C::IngestionProfileMismatch, "ingestion.profile_mismatch", 403, "Forbidden",
     "The selected access profile does not match the run's bound profile."},
    {C::IngestionReceiptErased, "ingestion.receipt_erased", 410, "Gone",
     "The stored receipt of the chunk was erased."},
    {C::IngestionRunBlocked, "ingestion.run_blocked", 409, "Conflict",
     "The ingestion run is blocked and refuses further chunks."},
    {C::IngestionRunNotOpen, "ingestion.run_not_open", 409, "Conflict",
     "The ingestion run is not open for this transition."},
    {C::LookupUnresolved, "lookup.unresolved", 404, "Not Found",
     "The lookup did not resolve exactly one record."},
    {C::MutationConflict, "mutation.conflict", 409, "Conflict",
     "The mutation conflicts with current state.", DetailRule::ExactOrStoragePattern,
     R::Forbidden, ReasonCodeRule::Forbidden, true},
    {C::PreconditionFailed, "precondition.failed", 412, "Precondition Failed",
     "The mutation precondition failed."},
    {C::PreconditionRequired, "precondition.required", 428, "Precondition Required",
     "The mutation precondition is required."},
    {C::QueryCursorInvalid, "query.cursor_invalid", 400, kBadRequest,
     "The query cursor is invalid."},
    {C::QueryInvalid, "query.invalid", 400, kBadRequest, "The query request is invalid.",
     DetailRule::Exact, R::Forbidden, ReasonCodeRule::Forbidden, false, kinds({QueryParameter})},
    {C::RequestInvalid, "request.invalid", 400, kBadRequest, "The request is invalid.",
     DetailRule::Exact, R::Forbidden, ReasonCodeRule::Forbidden, false,
     kinds({InputMember, RequestDocument, BodyPointer, RequestHeader})},
    {C::PlanRefusedSource, kPlanRefused, 400, kBadRequest,
     "The change-request planner refused the submission: change_request.planner.source.",
     DetailRule::Exact, R::Forbidden, ReasonCodeRule::Forbidden, false, 0, S::Source},
    {C::PlanRefusedEntrypoint, kPlanRefused, 400, kBadRequest,
     "The change-request planner refused the submission: change_request.planner.entrypoint.",
     DetailRule::Exact, R::Forbidden, ReasonCodeRule::Forbidden, false, 0, S::Entrypoint},
    {C::PlanRefusedExecution, kPlanRefused, 400, kBadRequest,
     "The change-request planner refused the submission: change_request.planner.execution.",
     DetailRule::Exact, R::Forbidden, ReasonCodeRule::Forbidden, false, 0, S::Execution},
    {C::PlanRefusedResult, kPlanRefused, 400, kBadRequest,
     "The change-request planner refused the submission: change_request.planner.result.",
     DetailRule::Exact, R::Forbidden, ReasonCodeRule::Forbidden, false, 0, S::Result},
    {C::PlanRefusedCeiling, kPlanRefused, 400, kBadRequest,
     "The change-request planner refused the submission: change_request.planner.ceiling.",
     DetailRule::Exact, R::Forbidden, ReasonCodeRule::Forbidden, false, 0, S::Ceiling},
    {C::PlanRefusedDisposition, kPlanRefused, 400, kBadRequest,
     "The change-request planner refused the submission: change_request.planner.disposition.",
     DetailRule::Exact, R::Forbidden, ReasonCodeRule::Forbidden, false, 0, S::Disposition},
    {C::PlanRefusedResource, kPlanRefused, 400, kBadRequest,
     "The change-request planner refused the submission: change_request.planner.resource.",
     DetailRule::Exact, R::Forbidden, ReasonCodeRule::Forbidden, false, 0, S::Resource},
    {C::RequestTimeout, "request.timeout", 504, "Gateway Timeout", "The request timed out."},
    {C::ResourceNotFound, "resource.not_found", 404, "Not Found",
     "The requested resource was not found."},
    {C::RuntimeFieldEncryptionUnavailable, "runtime.field_encryption.unavailable", 503,
     "Service Unavailable", "The Tabulon field-encryption service is unavailable."},
    {C::RuntimeNotReady, "runtime.not_ready", 503, "Service Unavailable",
     "Tabulon runtime is not ready."},
    {C::ServiceUnavailable, "service.unavailable", 503, "Service Unavailable",
     "The Tabulon mutation service is unavailable."},
    {C::SourceUnavailable, "source.unavailable", 503, "Service Unavailable",
     "The Tabulon data service is unavailable."},
    {C::StatisticalDatasetDomainViolation, "statistical_dataset.domain_violation", 500,
     "Internal Server Error", "A statistical dataset contains a code outside its declared domain.",
     DetailRule::Exact, R::Forbidden, ReasonCodeRule::Forbidden, false, kinds({DatasetDimension})},
    {C::StatisticalDatasetReleaseRefused, "statistical_dataset.release_refused", 422,
     "Unprocessable Entity", "The statistical dataset release operation is not eligible.",
     DetailRule::Exact, R::ReleaseRefusal},
    {C::StatisticalDatasetVersionConflict, "statistical_dataset.version_conflict", 409, "Conflict",
     "The statistical dataset computation was superseded or its package changed."},
    {C::StatisticalDatasetVersionWithdrawn, "statistical_dataset.version_withdrawn", 410, "Gone",
     "The statistical dataset version was withdrawn.", DetailRule::Exact, R::Forbidden,
     ReasonCodeRule::WithdrawalReason},
    {C::UnsupportedMediaType, "unsupported.media_type", 415, "Unsupported Media Type",
     "The request media type is not supported."},
}};
// The catalogue is indexed by code: every row sits at its own code's position.
static_assert([] {
  // Compile-time proof that row i holds enum value i, which entry() relies on to index by code.
  for (std::size_t i = 0; i < kCatalogue.size(); ++i) {
    if (static_cast<std::size_t>(kCatalogue[i].value) != i) return false;
  }
  return true;
}());

constexpr bool catalogue_in_enum_order() {
  for (std::size_t i = 0; i < kCatalogue.size(); ++i) {
    if (static_cast<std::size_t>(kCatalogue[i].value) != i) return false;
  }
  return true;
}
static_assert(catalogue_in_enum_order(), "catalogue rows must follow EngineProblemCode order");

// The second detail that mutation.conflict accepts besides its own sentence.
constexpr std::string_view kStoragePatternDetail =
    "The field does not conform to its declared storage pattern.";
// Upper bound, in visible characters, for action.refused's free-form detail.
constexpr std::size_t kActionRefusedDetailChars = 256;
// The bound on every problem text: refusal and reason codes, entity and field ids, and the codes
// of unregistered problems.
constexpr std::size_t kProblemTextChars = 128;
// Path segment placed between the identifier host and the code in every problem type URI.
constexpr std::string_view kProblemTypePath = "/problems/tabulon-vorn/";

// The only refusalCode values statistical_dataset.release_refused accepts; action.refused accepts
// any problem text instead.
constexpr std::array<std::string_view, 4> kReleaseRefusalCodes{
    "period-not-ended", "already-withdrawn", "before-first-period", "provisional-after-final"};
// The only reasonCode values that statistical_dataset.version_withdrawn accepts.
constexpr std::array<std::string_view, 3> kWithdrawalReasonCodes{
    "disclosure-risk", "computation-error", "source-data-error"};

// Row lookup by enum value, valid because of the order check above.
const CatalogueEntry& entry(EngineProblemCode code) noexcept {
  return kCatalogue[static_cast<std::size_t>(code)];
}

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& set, std::string_view text) noexcept {
  for (std::string_view s : set) {
    if (s == text) return true;
  }
  return false;
}

// ---- field path grammar -------------------------------------------------------------------
//
// Patterns are literal text with three placeholders: {L} a lower identifier, {M} a member
// identifier, {I} an array index. A placeholder takes the longest run of its characters; no
// literal that follows a placeholder starts with one of them, so the longest run is the only
// candidate.

constexpr std::size_t kMaxFieldPathBytes = 256;
// An identifier longer than 64 bytes makes its placeholder fail rather than match a prefix.
constexpr std::size_t kMaxIdentifierBytes = 64;
// An index has at most five digits, so 99999 matches and 100000 does not.
constexpr std::size_t kMaxIndexDigits = 5;

constexpr bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_alpha(char c) { return is_lower(c) || (c >= 'A' && c <= 'Z'); }

// Length of the placeholder's match at the start of `text`, or 0 when it does not match.
std::size_t match_placeholder(char placeholder, std::string_view text) noexcept {
  std::size_t n = 0;
  switch (placeholder) {
    case 'L':
      // {L} takes a lowercase letter, then lowercase letters, digits, '_' or '-'; on "abc-1]x" it
      // takes 5.
      if (text.empty() || !is_lower(text[0])) return 0;
      n = 1;
      while (n < text.size() &&
             (is_lower(text[n]) || is_digit(text[n]) || text[n] == '_' || text[n] == '-')) {
        ++n;
      }
      return n <= kMaxIdentifierBytes ? n : 0;
    case 'M':
      // {M} takes a lowercase letter, then letters of either case or digits, so "recordId/x" gives
      // 8, and '_' or '-' end the run.
      if (text.empty() || !is_lower(text[0])) return 0;
      n = 1;
      while (n < text.size() && (is_alpha(text[n]) || is_digit(text[n]))) ++n;
      return n <= kMaxIdentifierBytes ? n : 0;
    case 'I':
      while (n < text.size() && is_digit(text[n])) ++n;
      if (n == 0 || n > kMaxIndexDigits || (n > 1 && text[0] == '0')) return 0;
      return n;
    default:
      return 0;
  }
}

// Consumes the pattern from the front. A placeholder takes its longest run, and a literal run up
// to the next '{' must appear verbatim. The whole text must be used up, so "/items/{I}" does not
// match "/items/0/patch".
bool matches_pattern(std::string_view pattern, std::string_view text) noexcept {
  while (!pattern.empty()) {
    // Only a brace, one letter and a closing brace form a placeholder; the letter is passed on as
    // the placeholder's name.
    if (pattern.size() >= 3 && pattern[0] == '{' && pattern[2] == '}') {
      const std::size_t n = match_placeholder(pattern[1], text);
      if (n == 0) return false;
      text.remove_prefix(n);
      pattern.remove_prefix(3);
      continue;
    }
    // Length of the literal run before the next placeholder, or the rest of the pattern when none
    // follows.
    const std::size_t literal = pattern.find('{') == std::string_view::npos ? pattern.size()
                                                                            : pattern.find('{');
    if (!text.starts_with(pattern.substr(0, literal))) return false;
    text.remove_prefix(literal);
    pattern.remove_prefix(literal);
  }
  // Text left over after the pattern ends means the path is longer than the form.
  return text.empty();
}

// check_problem_pointer returns the kind of the first form whose pattern consumes the whole path.
// The empty pattern matches only the empty path, which it classifies as the request document.
struct FieldPathForm {
  FieldPathKind kind;
  std::string_view pattern;
};

// In the order the kinds are tried: evidence members, input members, the request document,
// dataset dimensions, the exact header and query names, then body pointers.
constexpr std::array<FieldPathForm, 44> kFieldPathForms{{
    {EvidenceMember, "/evidence/{L}"},
    {InputMember, "/input/{M}"},
    {RequestDocument, ""},
    {RequestDocument, "/preconditions"},
    {RequestDocument, "/input"},
    {RequestDocument, "/preconditions/{M}"},
    {RequestDocument, "/preconditions/{M}/ifMatch"},
    {DatasetDimension, "statisticalDatasets[id={L}].dimensions[id={L}]"},
    {RequestHeader, "If-Match"},
    {RequestHeader, "Idempotency-Key"},
    {QueryParameter, "$top"},
    {QueryParameter, "bbox"},
    {QueryParameter, "asOf"},
    {QueryParameter, "from"},
    {QueryParameter, "to"},
    {QueryParameter, "$count"},
    {QueryParameter, "status"},
    {QueryParameter, "$select"},
    {QueryParameter, "$filter"},
    {QueryParameter, "validAt"},
    {QueryParameter, "$orderby"},
    {QueryParameter, "snapshot"},
    {QueryParameter, "$skiptoken"},
    {QueryParameter, "accessProfile"},
    {QueryParameter, "requestHistoryAfterProposalVersion"},
    {BodyPointer, "/changeContext"},
    {BodyPointer, "/items"},
    {BodyPointer, "/items/{I}"},
    {BodyPointer, "/items/{I}/patch"},
    {BodyPointer, "/items/{I}/ifMatch"},
    {BodyPointer, "/items/{I}/recordId"},
    {BodyPointer, "/items/{I}/operation"},
    {BodyPointer, "/items/{I}/data"},
    {BodyPointer, "/items/{I}/data/{M}"},
    {BodyPointer, "/items/{I}/patch/{I}"},
    {BodyPointer, "/items/{I}/patch/{I}/op"},
    {BodyPointer, "/items/{I}/patch/{I}/path"},
    {BodyPointer, "/items/{I}/patch/{I}/value"},
    {BodyPointer, "/{I}"},
    {BodyPointer, "/{I}/op"},
    {BodyPointer, "/{I}/path"},
    {BodyPointer, "/{I}/value"},
    {BodyPointer, "/data"},
    {BodyPointer, "/data/{M}"},
}};

// ---- text rules ---------------------------------------------------------------------------

// Decodes one UTF-8 scalar value at the start of `text`; returns its length (0 when invalid).
std::size_t decode_utf8(std::string_view text, char32_t& out) noexcept {
  // Reads text[0] unconditionally, so callers must pass non-empty text; both loops below stop
  // before that could happen.
  const auto b0 = static_cast<unsigned char>(text[0]);
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // The lead byte fixes the sequence length, the payload bits kept and the smallest value that
  // length may encode. A continuation byte, or 0xF8 and above, used as a lead fails.
  if (b0 < 0x80) {
    out = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2; cp = b0 & 0x1F; min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3; cp = b0 & 0x0F; min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4; cp = b0 & 0x07; min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid.
  if (text.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    // Each following byte must be 10xxxxxx and adds six payload bits.
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms, values past U+10FFFF and surrogates. For example, C0 80 builds 0,
  // which is below the two-byte minimum 0x80, so it fails.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  out = cp;
  return len;
}

// C0 controls, DEL and the C1 range; space and every printable character pass.
constexpr bool is_control(char32_t cp) noexcept {
  return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
}

// Character count of valid UTF-8 text without control characters; nothing otherwise.
std::optional<std::size_t> visible_char_count(std::string_view text) noexcept {
  // Counts scalar values, not bytes: "é" written as two bytes counts 1. One invalid sequence or
  // control character voids the whole count.
  std::size_t count = 0;
  while (!text.empty()) {
    char32_t cp = 0;
    const std::size_t n = decode_utf8(text, cp);
    if (n == 0 || is_control(cp)) return std::nullopt;
    text.remove_prefix(n);
    ++count;
  }
  return count;
}

// Inclusive bounds on that count; text that fails visible_char_count fails whatever its length.
bool is_bounded_text(std::string_view text, std::size_t min_chars, std::size_t max_chars) noexcept {
  const auto count = visible_char_count(text);
  return count && *count >= min_chars && *count <= max_chars;
}

}  // namespace

// All seven planner codes give the same text, request.plan_refused.
std::string_view engine_problem_code_name(EngineProblemCode code) noexcept {
  return entry(code).code;
}

// Empty for every row except the seven planner rows.
std::optional<PlannerRefusalSource> planner_refusal_source(EngineProblemCode code) noexcept {
  return entry(code).source;
}

// These texts end each planner row's detail sentence, just before its final period.
std::string_view planner_refusal_source_text(PlannerRefusalSource source) noexcept {
  switch (source) {
    case S::Source:
      return "change_request.planner.source";
    case S::Entrypoint:
      return "change_request.planner.entrypoint";
    case S::Execution:
      return "change_request.planner.execution";
    case S::Result:
      return "change_request.planner.result";
    case S::Ceiling:
      return "change_request.planner.ceiling";
    case S::Disposition:
      return "change_request.planner.disposition";
    case S::Resource:
      return "change_request.planner.resource";
  }
  // Reached only with a value outside the seven named enumerators.
  std::unreachable();
}

std::uint16_t problem_code_status(EngineProblemCode code) noexcept { return entry(code).status; }
std::string_view problem_code_title(EngineProblemCode code) noexcept { return entry(code).title; }
std::string_view problem_code_detail(EngineProblemCode code) noexcept {
  return entry(code).detail;
}

// Builds the scheme prefix, the identifier host, kProblemTypePath, then the code with dots turned
// into slashes, so "runtime.not_ready" ends in runtime/not_ready. Other characters are copied as
// they are.
std::string problem_type_uri_for_code_text(std::string_view code_text) {
  std::string uri;
  uri.reserve(8 + kIdentifierHost.size() + kProblemTypePath.size() + code_text.size());
  uri.append("https://").append(kIdentifierHost).append(kProblemTypePath);
  for (char c : code_text) uri.push_back(c == '.' ? '/' : c);
  return uri;
}

std::string problem_type_uri(EngineProblemCode code) {
  return problem_type_uri_for_code_text(entry(code).code);
}

// Linear scan over all rows; the shared planner code text is found at its first row.
bool is_registered_problem_code(std::string_view code_text) noexcept {
  for (const CatalogueEntry& e : kCatalogue) {
    if (e.code == code_text) return true;
  }
  return false;
}

// The row's own detail is always accepted, whatever the rule.
bool problem_code_detail_matches(EngineProblemCode code, std::string_view detail) noexcept {
  const CatalogueEntry& e = entry(code);
  if (detail == e.detail) return true;
  switch (e.detail_rule) {
    case DetailRule::Exact:
      return false;
    case DetailRule::AnyBoundedText:
      return is_bounded_text(detail, 1, kActionRefusedDetailChars);
    case DetailRule::ExactOrStoragePattern:
      return detail == kStoragePatternDetail;
  }
  return false;
}

// Returns the first row, in catalogue order, whose code, status, title, detail and type all agree;
// for the planner code, the detail decides which of the seven rows matches.
std::optional<EngineProblemCode> match_problem_catalogue(std::string_view type,
                                                         std::string_view title,
                                                         std::uint16_t status,
                                                         std::string_view detail,
                                                         std::string_view code) noexcept {
  for (const CatalogueEntry& e : kCatalogue) {
    if (e.code != code || e.status != status || e.title != title) continue;
    if (!problem_code_detail_matches(e.value, detail)) continue;
    // Compare the type without building it: prefix, host, path, then the code with dots as "/".
    std::string_view rest = type;
    if (!rest.starts_with("https://")) continue;
    rest.remove_prefix(8);
    if (!rest.starts_with(kIdentifierHost)) continue;
    rest.remove_prefix(kIdentifierHost.size());
    if (!rest.starts_with(kProblemTypePath)) continue;
    rest.remove_prefix(kProblemTypePath.size());
    // Equal lengths let the loop compare character by character, mapping each '.' in the row's
    // code to '/', without building a string.
    if (rest.size() != e.code.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < rest.size() && same; ++i) {
      same = rest[i] == (e.code[i] == '.' ? '/' : e.code[i]);
    }
    if (same) return e.value;
  }
  return std::nullopt;
}

std::optional<FieldPathKind> check_problem_pointer(std::string_view path) noexcept {
  // A path over 256 bytes is refused before any form is tried.
  if (path.size() > kMaxFieldPathBytes) return std::nullopt;
  for (const FieldPathForm& form : kFieldPathForms) {
    if (matches_pattern(form.pattern, path)) return form.kind;
  }
  return std::nullopt;
}

// Without a field path, nothing is refused. A path is refused when its kind's bit is missing from
// the row's mask. Example: "If-Match" is a RequestHeader path, so request.invalid accepts it and
// query.invalid refuses it.
bool field_path_refused_for_code(std::optional<FieldPathKind> kind, EngineProblemCode code) noexcept {
  if (!kind) return false;
  const auto bit = static_cast<std::uint8_t>(1u << static_cast<unsigned>(*kind));
  return (entry(code).field_paths & bit) == 0;
}

// Plain row reads that rely on entry()'s enum indexing.
RefusalCodeRule refusal_code_rule(EngineProblemCode code) noexcept { return entry(code).refusal; }
ReasonCodeRule reason_code_rule(EngineProblemCode code) noexcept { return entry(code).reason; }
bool allows_entity_field(EngineProblemCode code) noexcept { return entry(code).entity_field; }

// Exact string comparison; any difference in case or whitespace fails.
bool is_release_refusal_code(std::string_view text) noexcept {
  return one_of(kReleaseRefusalCodes, text);
}

bool is_withdrawal_reason_code(std::string_view text) noexcept {
  return one_of(kWithdrawalReasonCodes, text);
}

// 1 to 128 visible characters, so the empty string is never a problem text.
bool is_problem_text(std::string_view text) noexcept {
  return is_bounded_text(text, 1, kProblemTextChars);
}

// Copies the text only when it passes is_problem_text.
std::optional<std::string> check_problem_text(std::string_view text) {
  if (!is_problem_text(text)) return std::nullopt;
  return std::string(text);
}

// The minimum is zero, so the empty string passes.
bool is_bounded_visible_text(std::string_view text, std::size_t max_chars) noexcept {
  return is_bounded_text(text, 0, max_chars);
}

// Like visible_char_count, but control characters are accepted and only invalid UTF-8 fails;
// problem.cpp uses it to bound fieldPath.
std::optional<std::size_t> utf8_char_count(std::string_view text) noexcept {
  std::size_t count = 0;
  while (!text.empty()) {
    char32_t cp = 0;
    const std::size_t n = decode_utf8(text, cp);
    if (n == 0) return std::nullopt;
    text.remove_prefix(n);
    ++count;
  }
  return count;
}

}  // namespace tabulon::vorn
