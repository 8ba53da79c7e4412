/*
 * Reads the clock definitions by their `type` tag, assembles a review clock correlation from the
 * texts its object reader collected, and gives text readers for definitions, occurrences, state
 * and correlation. A definition is normalised to a one-member object whose name is the form and
 * whose value is that form's members. That value is then read by the subject or activity rules
 * into the matching variant alternative.
 */
#include "casework/clock_documents.h"

#include <utility>

namespace tabulon::casework {

bool ClockDefinitionKind::read_value(JsonValue element, ClockDefinition& out, ReadKind& kind) {
  // A missing `type` is reported as MissingMember; any other tagging failure is reported as
  // WrongType.
  auto tagged = normalize_tagged_form(std::move(element));
  if (!tagged) {
    kind = tagged.error() == TaggedFormError::MissingType ? ReadKind::MissingMember
                                                          : ReadKind::WrongType;
    return false;
  }
  // After normalising, the first member's name is the form and its value holds the remaining
  // members.
  const JsonMember& form = tagged->as_object().front();
  DocumentReadError error{};
  bool read = false;
  // emplace selects the variant alternative, and the nested read fills it in place.
  if (form.name == kClockFormNames[static_cast<std::size_t>(ClockForm::Subject)]) {
    ValueSource in(form.value);
    read = read_document_from(in, out.emplace<SubjectClock>(), kSubjectClock, error);
  } else if (form.name == kClockFormNames[static_cast<std::size_t>(ClockForm::Activity)]) {
    ValueSource in(form.value);
    read = read_document_from(in, out.emplace<ClockSchedule>(), kClockSchedule, error);
  } else {
    // A form name other than "subject" or "activity" is an InvalidValue.
    error.kind = ReadKind::InvalidValue;
  }
  // `kind` is set only on failure, taken from the nested read's error.
  if (!read) kind = error.kind;
  return read;
}

std::expected<std::vector<ClockDefinition>, DocumentReadError> clock_definitions_from_json(
    std::string_view text) {
  return read_text_as<ClockDefinitionList>(text, "clock definitions");
}

bool CorrelationKind::assemble(std::array<std::string, 6>& texts, const std::array<bool, 6>& seen,
                               ReviewClockCorrelation& out) {
  // Positions in kNames: scope, then the subject's three members, then the activity's two.
  const auto exactly = [&](bool subject) {
    return seen[0] && seen[1] == subject && seen[2] == subject && seen[3] == subject &&
           seen[4] != subject && seen[5] != subject;
  };
  if (texts[0] == "subject" && exactly(true)) {
    out = ReviewClockCorrelation{.scope = ReviewClockCorrelation::Scope::Subject,
                                 .source = std::move(texts[1]),
                                 .subject_type = std::move(texts[2]),
                                 .id = std::move(texts[3]),
                                 .task_id = {},
                                 .stage_id = {}};
    return true;
  }
  if (texts[0] != "activity" || !exactly(false)) return false;
  // taskId must parse as a UUID, or the correlation is refused.
  const auto task = parse_uuid(texts[4]);
  if (!task) return false;
  out = ReviewClockCorrelation{.scope = ReviewClockCorrelation::Scope::Activity,
                               .source = {},
                               .subject_type = {},
                               .id = {},
                               .task_id = *task,
                               .stage_id = std::move(texts[5])};
  return true;
}

std::expected<std::vector<ReviewClockOccurrence>, DocumentReadError> read_review_clock_occurrences(
    std::string_view text) {
  // The reader is named by the occurrence rules' own name.
  return read_text_as<ReviewClockOccurrenceList>(text, kReviewClockOccurrence.name);
}
std::expected<ReviewClockState, DocumentReadError> deserialize_review_clock_state(
    std::string_view text) {
  return read_text_as<ReviewClockStateName>(text, "enum ReviewClockState");
}
std::expected<ReviewClockCorrelation, DocumentReadError> deserialize_review_clock_correlation(
    std::string_view text) {
  return read_text_as<CorrelationKind>(text, "struct ReviewClockCorrelation");
}

}  // namespace tabulon::casework
