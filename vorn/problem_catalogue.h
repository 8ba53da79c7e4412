// The engine's closed catalogue of registered problem codes, the rules for the extension
// members each code allows, and the grammar of the field paths a problem may point at.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tabulon::vorn {

// Where the change-request planner refused a submission.
enum class PlannerRefusalSource : std::uint8_t {
  Source, Entrypoint, Execution, Result, Ceiling, Disposition, Resource,
};

// One registered problem. request.plan_refused is one value per planner source, so two
// plan refusals from different sources are different codes. Values are in catalogue order.
enum class EngineProblemCode : std::uint8_t {
  ActionEvidenceFailed,
  ActionHandlerFailed,
  ActionRefused,
  AuthenticationRefused,
  IdempotencyConflict,
  IdempotencyExpired,
  IngestionChunkMismatch,
  IngestionProfileMismatch,
  IngestionReceiptErased,
  IngestionRunBlocked,
  IngestionRunNotOpen,
  LookupUnresolved,
  MutationConflict,
  PreconditionFailed,
  PreconditionRequired,
  QueryCursorInvalid,
  QueryInvalid,
  RequestInvalid,
  PlanRefusedSource,
  PlanRefusedEntrypoint,
  PlanRefusedExecution,
  PlanRefusedResult,
  PlanRefusedCeiling,
  PlanRefusedDisposition,
  PlanRefusedResource,
  RequestTimeout,
  ResourceNotFound,
  RuntimeFieldEncryptionUnavailable,
  RuntimeNotReady,
  ServiceUnavailable,
  SourceUnavailable,
  StatisticalDatasetDomainViolation,
  StatisticalDatasetReleaseRefused,
  StatisticalDatasetVersionConflict,
  StatisticalDatasetVersionWithdrawn,
  UnsupportedMediaType,
};
// Number of EngineProblemCode values (30 codes, request.plan_refused counted once per source).
inline constexpr std::size_t kEngineProblemCodeValues =
    static_cast<std::size_t>(EngineProblemCode::UnsupportedMediaType) + 1;
inline constexpr std::size_t kRegisteredProblemCodes = 30;

// The dotted code text; every plan refusal gives "request.plan_refused".
std::string_view engine_problem_code_name(EngineProblemCode code) noexcept;
// The planner source of a plan refusal; nothing for every other code.
std::optional<PlannerRefusalSource> planner_refusal_source(EngineProblemCode code) noexcept;
// "change_request.planner.source", ... "change_request.planner.resource".
std::string_view planner_refusal_source_text(PlannerRefusalSource source) noexcept;
// The registered HTTP status, title and detail sentence of the code.
std::uint16_t problem_code_status(EngineProblemCode code) noexcept;
std::string_view problem_code_title(EngineProblemCode code) noexcept;
std::string_view problem_code_detail(EngineProblemCode code) noexcept;
// "https://<identifier host>/problems/tabulon-vorn/" and the code with "." replaced by "/".
std::string problem_type_uri(EngineProblemCode code);
// The type URI that a problem code text maps to (registered or not).
std::string problem_type_uri_for_code_text(std::string_view code_text);

bool is_registered_problem_code(std::string_view code_text) noexcept;
// True when the detail is the code's sentence; action.refused accepts any text of 1 to 256
// characters without control characters, mutation.conflict a second fixed sentence.
bool problem_code_detail_matches(EngineProblemCode code, std::string_view detail) noexcept;
// The first catalogue entry whose code, status, title, detail and type all match.
std::optional<EngineProblemCode> match_problem_catalogue(std::string_view type,
                                                         std::string_view title,
                                                         std::uint16_t status,
                                                         std::string_view detail,
                                                         std::string_view code) noexcept;

// What a problem's fieldPath points at.
enum class FieldPathKind : std::uint8_t {
  EvidenceMember, InputMember, RequestDocument, DatasetDimension, BodyPointer, RequestHeader,
  QueryParameter,
};
// Classifies a field path; nothing when it matches no form (or exceeds 256 bytes).
std::optional<FieldPathKind> check_problem_pointer(std::string_view path) noexcept;
// True when a field path of this kind is not allowed beside the code (never for no path).
bool field_path_refused_for_code(std::optional<FieldPathKind> kind, EngineProblemCode code) noexcept;

// How a code treats the refusalCode and reasonCode members.
enum class RefusalCodeRule : std::uint8_t { Forbidden, AnyProblemText, ReleaseRefusal };
enum class ReasonCodeRule : std::uint8_t { Forbidden, WithdrawalReason };
RefusalCodeRule refusal_code_rule(EngineProblemCode code) noexcept;
ReasonCodeRule reason_code_rule(EngineProblemCode code) noexcept;
// True only for mutation.conflict, which may name the entity and field in conflict.
bool allows_entity_field(EngineProblemCode code) noexcept;

// "period-not-ended", "already-withdrawn", "before-first-period", "provisional-after-final".
bool is_release_refusal_code(std::string_view text) noexcept;
// "disclosure-risk", "computation-error", "source-data-error".
bool is_withdrawal_reason_code(std::string_view text) noexcept;

// Problem text: 1 to 128 characters (Unicode scalar values of valid UTF-8), none a control
// character (U+0000 to U+001F, U+007F, U+0080 to U+009F).
bool is_problem_text(std::string_view text) noexcept;
std::optional<std::string> check_problem_text(std::string_view text);
// Bounded visible text: valid UTF-8 of at most `max_chars` characters, no control character.
bool is_bounded_visible_text(std::string_view text, std::size_t max_chars) noexcept;
// Number of characters of valid UTF-8 text; nothing when the text is not valid UTF-8.
std::optional<std::size_t> utf8_char_count(std::string_view text) noexcept;

}  // namespace tabulon::vorn
