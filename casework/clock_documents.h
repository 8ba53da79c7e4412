// The clock documents: the clock definitions of the service description (a subject clock or an
// activity clock, each element read whole and normalised from its `type` tag) and the clock
// occurrences of review requests with their state and correlation. The occurrences of work
// items are in work_item_documents.h. The client computes no clock: it reads strictly and
// hands the values on.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "casework/policy_documents.h"
#include "casework/value_forms.h"
#include "platform/document_rules.h"
#include "platform/json_value.h"
#include "platform/uuid.h"

namespace tabulon::casework {

// A JSON array of values of kind `K` in which no value occurs twice, in the order received
// (refused at the first value that occurred earlier). The check needs the values read, so the
// one pass reads this list by `read` and writes it, as it reads any kind without a road of its
// own.
template <ValueKind K>
struct DistinctList final {
  using Value = typename List<K>::Value;
  template <class In>
  static bool read(In& in, Value& out, ReadKind& kind) {
    if (!List<K>::read(in, out, kind)) return false;
    for (auto at = out.begin(); at != out.end(); ++at) {
      if (std::find(out.begin(), at, *at) != at) {
        kind = ReadKind::InvalidValue;
        return false;
      }
    }
    return true;
  }
  template <class Out>
  static bool write(Out& out, const Value& list) {
    return List<K>::write(out, list);
  }
};

// ---- clock definitions -----------------------------------------------------------------------

// A number of working days: a JSON integer from 1 to 3650 (no fraction, no exponent).
using DayCount = BoundedInteger<std::uint16_t, 1, 3650>;

// The fixed values of the definitions, each an enumeration of one text.
enum class SubjectAnchor : std::uint8_t { FirstSubmittedAt };
inline constexpr std::array<std::string_view, 1> kSubjectAnchorNames{"first-submitted-at"};
enum class CompletionEvent : std::uint8_t { ReviewCompleted };
inline constexpr std::array<std::string_view, 1> kCompletionEventNames{"review-completed"};
enum class PauseCondition : std::uint8_t { AwaitingApplicant };
inline constexpr std::array<std::string_view, 1> kPauseConditionNames{"awaiting-applicant"};
enum class ActivityAnchor : std::uint8_t { StageEnteredAt };
inline constexpr std::array<std::string_view, 1> kActivityAnchorNames{"stage-entered-at"};
enum class StepPoint : std::uint8_t { Due };
inline constexpr std::array<std::string_view, 1> kStepPointNames{"due"};

enum class ClockForm : std::uint8_t { Subject, Activity };
inline constexpr std::array<std::string_view, 2> kClockFormNames{"subject", "activity"};

// The member `type` naming a clock's form. normalize_tagged_form takes it out of the members
// before they are read, so only the writer meets this row: it writes the form's name, and a
// `type` left among the members is refused as unknown on every road.
struct FormTag final {
  using Value = ClockForm;
  template <class In>
  static bool read(In&, ClockForm&, ReadKind& kind) {
    kind = ReadKind::UnknownMember;
    return false;
  }
  template <class Out>
  static bool write(Out& out, const ClockForm& form) {
    return Name<ClockForm, kClockFormNames>::write(out, form);
  }
};

struct SubjectClock {
  ClockForm form = ClockForm::Subject;
  std::string id;  // a local identifier
  SubjectAnchor anchor = SubjectAnchor::FirstSubmittedAt;
  CompletionEvent complete_on = CompletionEvent::ReviewCompleted;
  ElapsedDuration after;
  std::vector<PauseCondition> pause_while;  // at most one, since none may repeat
};
inline constexpr auto kSubjectClock =
    document_rules<SubjectClock>(
        "struct SubjectClock", optional<&SubjectClock::form, FormTag>("type"),
        required<&SubjectClock::id, LocalIdentifier>("id"),
        required<&SubjectClock::anchor, Name<SubjectAnchor, kSubjectAnchorNames>>("anchor"),
        required<&SubjectClock::complete_on, Name<CompletionEvent, kCompletionEventNames>>(
            "completeOn"),
        required<&SubjectClock::after, Nested<kElapsedDuration>>("after"),
        required<&SubjectClock::pause_while,
                 DistinctList<Name<PauseCondition, kPauseConditionNames>>>("pauseWhile"))
        .without_positional();

struct WorkingDaysAfter {
  std::uint16_t working_days = 1;
};
inline constexpr auto kWorkingDaysAfter =
    document_rules<WorkingDaysAfter>(
        "struct WorkingDaysAfter", required<&WorkingDaysAfter::working_days, DayCount>("workingDays"))
        .without_positional();

struct WorkingDaysBefore {
  std::uint16_t working_days_before = 1;
};
inline constexpr auto kWorkingDaysBefore =
    document_rules<WorkingDaysBefore>(
        "struct WorkingDaysBefore",
        required<&WorkingDaysBefore::working_days_before, DayCount>("workingDaysBefore"))
        .without_positional();

struct ClockReminder {
  std::string id;  // a local identifier
  std::uint16_t working_days_before = 1;
};
inline constexpr auto kClockReminder =
    document_rules<ClockReminder>(
        "struct ClockReminder", required<&ClockReminder::id, LocalIdentifier>("id"),
        required<&ClockReminder::working_days_before, DayCount>("workingDaysBefore"))
        .without_positional();

struct ClockReassignment {
  std::string queue;  // not checked against the description's queues
};
inline constexpr auto kClockReassignment =
    document_rules<ClockReassignment>(
        "struct ClockReassignment", required<&ClockReassignment::queue, Text>("queue"))
        .without_positional();

struct ClockStepAction {
  ClockReassignment reassign;
};
inline constexpr auto kClockStepAction =
    document_rules<ClockStepAction>(
        "struct ClockStepAction",
        required<&ClockStepAction::reassign, Nested<kClockReassignment>>("reassign"))
        .without_positional();

struct ClockStep {
  std::string id;  // a local identifier
  std::string because;
  StepPoint at = StepPoint::Due;
  ClockStepAction action;
};
inline constexpr auto kClockStep =
    document_rules<ClockStep>(
        "struct ClockStep", required<&ClockStep::id, LocalIdentifier>("id"),
        required<&ClockStep::because, Text>("because"),
        required<&ClockStep::at, Name<StepPoint, kStepPointNames>>("at"),
        required<&ClockStep::action, Nested<kClockStepAction>>("action"))
        .without_positional();

// An activity clock.
struct ClockSchedule {
  ClockForm form = ClockForm::Activity;
  std::string id;  // a local identifier
  ActivityAnchor anchor = ActivityAnchor::StageEnteredAt;
  std::string calendar;  // not checked against the description's calendars
  WorkingDaysAfter after;
  std::string due_time;  // not interpreted
  std::optional<WorkingDaysBefore> at_risk;
  std::vector<ClockReminder> reminders;
  std::vector<ClockStep> steps;
};
inline constexpr auto kClockSchedule =
    document_rules<ClockSchedule>(
        "struct ClockSchedule", optional<&ClockSchedule::form, FormTag>("type"),
        required<&ClockSchedule::id, LocalIdentifier>("id"),
        required<&ClockSchedule::anchor, Name<ActivityAnchor, kActivityAnchorNames>>("anchor"),
        required<&ClockSchedule::calendar, Text>("calendar"),
        required<&ClockSchedule::after, Nested<kWorkingDaysAfter>>("after"),
        required<&ClockSchedule::due_time, Text>("dueTime"),
        optional<&ClockSchedule::at_risk, Nested<kWorkingDaysBefore>>("atRisk"),
        optional_not_null<&ClockSchedule::reminders, OmitEmpty<List<Nested<kClockReminder>>>>(
            "reminders"),
        optional_not_null<&ClockSchedule::steps, OmitEmpty<List<Nested<kClockStep>>>>("steps"))
        .without_positional();

using ClockDefinition = std::variant<SubjectClock, ClockSchedule>;

// One clock definition: the element is taken whole (so a name repeated inside it keeps the
// later value), must be an object with a text `type` ("subject" or "activity", exactly), and
// its other members are read as that form's. Written as the form's members with `type`.
struct ClockDefinitionKind final {
  using Value = ClockDefinition;
  template <class In>
  static bool read(In& in, ClockDefinition& out, ReadKind& kind) {
    JsonValue element;
    if (!in.take_value(element)) return false;
    return read_value(std::move(element), out, kind);
  }
  static bool read_value(JsonValue element, ClockDefinition& out, ReadKind& kind);
  template <class Out>
  static bool write(Out& out, const ClockDefinition& clock) {
    if (const auto* subject = std::get_if<SubjectClock>(&clock)) {
      return write_document_to(out, *subject, kSubjectClock);
    }
    return write_document_to(out, std::get<ClockSchedule>(clock), kClockSchedule);
  }
};
using ClockDefinitionList = List<ClockDefinitionKind>;

// The value of a description's `clocks` from its JSON text.
std::expected<std::vector<ClockDefinition>, DocumentReadError> clock_definitions_from_json(
    std::string_view text);

// ---- review clock occurrences ----------------------------------------------------------------

enum class ReviewClockState : std::uint8_t {
  Running, Paused, Completed, Cancelled, SourceFactsMissing,
};
inline constexpr std::array<std::string_view, 5> kReviewClockStateNames{
    "running", "paused", "completed", "cancelled", "source-facts-missing"};
using ReviewClockStateName = Name<ReviewClockState, kReviewClockStateNames>;

// What inside a review request a clock runs for: the subject, or one activity (a stage of a
// task).
struct ReviewClockCorrelation {
  enum class Scope : std::uint8_t { Subject, Activity };
  Scope scope = Scope::Subject;
  std::string source;        // subject
  std::string subject_type;  // subject
  std::string id;            // subject
  Uuid task_id{};            // activity
  std::string stage_id;      // activity
  friend bool operator==(const ReviewClockCorrelation&, const ReviewClockCorrelation&) = default;
};

// An object tagged by `scope` (anywhere among its members): "subject" with exactly the texts
// `source`, `subjectType` and `id`; "activity" with exactly `taskId` (a UUID) and the text
// `stageId`. A missing or repeated tag, another tag value, a missing or repeated member and any
// other member (those of the other scope included) are refused. Written with its members in
// byte order of their names.
struct CorrelationKind final {
  using Value = ReviewClockCorrelation;
  static constexpr std::array<std::string_view, 6> kNames{"scope",  "source",  "subjectType",
                                                          "id",     "taskId",  "stageId"};
  template <class In>
  static bool read(In& in, ReviewClockCorrelation& out, ReadKind& kind) {
    std::array<std::string, 6> texts;
    std::array<bool, 6> seen{};
    const bool read = in.take_object([&](std::string_view name, auto& value) {
      const auto at = std::find(kNames.begin(), kNames.end(), name);
      if (at == kNames.end()) return false;
      const auto i = static_cast<std::size_t>(at - kNames.begin());
      std::string_view text;
      if (seen[i] || !value.take_string(text)) return false;
      seen[i] = true;
      texts[i].assign(text);
      return true;
    });
    if (!read) {
      if (in.type() != SourceType::Object) kind = ReadKind::WrongType;
      return false;
    }
    return assemble(texts, seen, out);
  }
  static bool assemble(std::array<std::string, 6>& texts, const std::array<bool, 6>& seen,
                       ReviewClockCorrelation& out);
  template <class Out>
  static bool write(Out& out, const ReviewClockCorrelation& c) {
    if (c.scope == ReviewClockCorrelation::Scope::Subject) {
      return out.begin_object(4) && out.key("id") && out.string(c.id) && out.key("scope") &&
             out.string("subject") && out.key("source") && out.string(c.source) &&
             out.key("subjectType") && out.string(c.subject_type) && out.end_object();
    }
    return out.begin_object(3) && out.key("scope") && out.string("activity") &&
           out.key("stageId") && out.string(c.stage_id) && out.key("taskId") &&
           UuidText::write(out, c.task_id) && out.end_object();
  }
};

struct ReviewClockOccurrence {
  Uuid clock_occurrence_id{};
  std::string clock_id;
  Uuid request_id{};
  ReviewClockCorrelation correlation;
  ReviewClockState state = ReviewClockState::Running;
  std::string policy_digest;  // a Sha256Digest
  Instant anchor_at;
  std::optional<Instant> due_at;
  std::optional<Instant> at_risk_at;
  std::optional<Instant> completed_at;
};
// Also the array form in declaration order, the optional instants left off its end.
inline constexpr auto kReviewClockOccurrence = document_rules<ReviewClockOccurrence>(
    "struct ReviewClockOccurrence",
    required<&ReviewClockOccurrence::clock_occurrence_id, UuidText>("clockOccurrenceId"),
    required<&ReviewClockOccurrence::clock_id, Text>("clockId"),
    required<&ReviewClockOccurrence::request_id, UuidText>("requestId"),
    required<&ReviewClockOccurrence::correlation, CorrelationKind>("correlation"),
    required<&ReviewClockOccurrence::state, ReviewClockStateName>("state"),
    required<&ReviewClockOccurrence::policy_digest, Digest>("policyDigest"),
    required<&ReviewClockOccurrence::anchor_at, DateTime>("anchorAt"),
    optional<&ReviewClockOccurrence::due_at, DateTime>("dueAt"),
    optional<&ReviewClockOccurrence::at_risk_at, DateTime>("atRiskAt"),
    optional<&ReviewClockOccurrence::completed_at, DateTime>("completedAt"))
    .with_min_positional(7);
using ReviewClockOccurrenceList = List<Nested<kReviewClockOccurrence>>;

// Readers from the JSON text of an answer or a member.
std::expected<std::vector<ReviewClockOccurrence>, DocumentReadError> read_review_clock_occurrences(
    std::string_view text);
std::expected<ReviewClockState, DocumentReadError> deserialize_review_clock_state(
    std::string_view text);
std::expected<ReviewClockCorrelation, DocumentReadError> deserialize_review_clock_correlation(
    std::string_view text);

}  // namespace tabulon::casework
