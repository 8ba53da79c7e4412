// The casework service's problem catalogue: the 46 registered problem codes with their fixed
// HTTP status, title and detail sentence, and the 14 validation reasons that may accompany a
// request.invalid problem.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tabulon::casework {

inline constexpr std::size_t kRegisteredProblemCodes = 46;

// A problem code: a registered code (0 to 45, in byte order of the texts) or the text of a code
// the catalogue does not hold, exactly as received.
class CaseworkProblemCode {
 public:
  static CaseworkProblemCode registered(std::uint8_t index) noexcept {
    return CaseworkProblemCode(index);
  }
  static CaseworkProblemCode unregistered(std::string text) {
    return CaseworkProblemCode(std::move(text));
  }

  bool is_registered() const noexcept { return std::holds_alternative<std::uint8_t>(code_); }
  // 0 to 45; only for a registered code.
  std::uint8_t index() const noexcept { return std::get<std::uint8_t>(code_); }

  friend bool operator==(const CaseworkProblemCode&, const CaseworkProblemCode&) = default;

 private:
  explicit CaseworkProblemCode(std::uint8_t index) noexcept : code_(index) {}
  explicit CaseworkProblemCode(std::string text) noexcept : code_(std::move(text)) {}
  friend std::string_view problem_code_name(const CaseworkProblemCode&) noexcept;
  std::variant<std::uint8_t, std::string> code_;
};

// Registered codes used by name in the client.
inline constexpr std::uint8_t kRequestInvalid = 16;
inline constexpr std::uint8_t kWorkItemRecoveryPending = 43;

// The code text: the catalogue's for a registered code, the received text otherwise.
std::string_view problem_code_name(const CaseworkProblemCode& code) noexcept;
// The registered code whose text equals `text` byte for byte, else the unregistered form.
CaseworkProblemCode parse_problem_code(std::string_view text);
// The text of registered code `index` (0 to 45).
std::string_view registered_problem_code_text(std::size_t index) noexcept;

struct ProblemCatalogueText {
  std::string_view title;
  std::string_view detail;
};
// Nothing for an unregistered code.
std::optional<std::uint16_t> problem_status_for_code(const CaseworkProblemCode& code) noexcept;
std::optional<ProblemCatalogueText> problem_catalogue_text(const CaseworkProblemCode& code) noexcept;

// "https://<identifier host>/problems/tabulon-casework/" followed by the code text with every
// "." replaced by "/".
std::string problem_type_uri(std::string_view code_text);

// The reasons a request.invalid problem may give; NotRegistered never enters a problem.
enum class ValidationReason : std::uint8_t {
  KindNotAllowed,
  ReferenceInvalid,
  ObjectRequired,
  MaximumBytesExceeded,
  MaximumDepthExceeded,
  SchemaMismatch,
  OutcomeNotDeclared,
  ReasonRequired,
  TextInvalid,
  ResultNotDeclared,
  ResultRequired,
  FieldNotDeclared,
  ConstraintInvalid,
  ConstraintViolated,
  NotRegistered,
};
inline constexpr std::size_t kValidationReasons = 14;

// The wire name of a registered reason ("kind-not-allowed", ...); empty for NotRegistered.
std::string_view validation_reason_name(ValidationReason reason) noexcept;
// Exact, case-sensitive; any other text gives NotRegistered.
ValidationReason parse_validation_reason(std::string_view text) noexcept;

}  // namespace tabulon::casework
