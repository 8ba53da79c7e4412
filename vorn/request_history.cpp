#include "vorn/request_history.h"
#include "vorn/internal/lifecycle_values.h"

#include <algorithm>
#include <utility>

#include "platform/canonical_json.h"
#include "vorn/internal/rfc3339.h"
#include "vorn/read_query.h"
#include "vorn/record_envelope.h"

namespace tabulon::vorn {
namespace {

constexpr std::size_t kMaxSectionBytes = 2097152;
constexpr std::size_t kMaxActions = 64;
constexpr std::size_t kMaxProposals = 50;
constexpr std::size_t kMaxResultLinks = 16;
constexpr std::size_t kMaxOpaqueBytes = 512;
constexpr std::size_t kMaxTimestampBytes = 128;
constexpr std::size_t kMaxHrefBytes = 2048;
constexpr std::size_t kMaxActionTagBytes = 256;
constexpr std::size_t kMaxReasonCodePoints = 4096;
constexpr std::uint64_t kMaxAttempts = 1000;
constexpr std::uint64_t kMaxTargetRevision = (std::uint64_t{1} << 53) - 1;
constexpr std::string_view kActionTagPrefix = "\"vorn-action-";

using Refused = std::unexpected<LifecycleRefusal>;
constexpr Refused refused() { return Refused(LifecycleRefusal{}); }

// Decodes the UTF-8 text (valid: it came from a JSON reader or a Python str) one code point
// at a time.
template <class Visit>
bool all_code_points(std::string_view text, Visit&& visit) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    const std::size_t length = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
    char32_t cp = length == 1 ? b0 : (b0 & (0x7F >> length));
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (!visit(cp)) return false;
    i += length;
  }
  return true;
}

constexpr bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

constexpr bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

constexpr bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

namespace lifecycle_kinds {

// -- value kinds ------------------------------------------------------------------------------

bool is_opaque_reference(std::string_view text) {
  return !text.empty() && text.size() <= kMaxOpaqueBytes &&
         all_code_points(text, [](char32_t cp) { return !is_control(cp) && !is_white_space(cp); });
}

std::optional<std::string> opaque_reference(const JsonValue& value) {
  if (!value.is_string() || !is_opaque_reference(value.as_string())) return std::nullopt;
  return value.as_string();
}

bool contains_control_character(std::string_view text) {
  return !all_code_points(text, [](char32_t cp) { return !is_control(cp); });
}

std::optional<Uuid> uuid_value(const JsonValue& value) {
  if (!value.is_string() || !parse_canonical_uuid(value.as_string())) return std::nullopt;
  const std::string& text = value.as_string();
  Uuid uuid{};
  std::size_t byte = 0;
  const auto nibble = [](char c) {
    return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '-') continue;
    uuid[byte / 2] = static_cast<std::uint8_t>(uuid[byte / 2] << 4 | nibble(text[i]));
    ++byte;
  }
  return uuid;
}

std::optional<std::string> digest(const JsonValue& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.as_string();
  if (text.size() != 71 || !text.starts_with("sha256:") ||
      !std::all_of(text.begin() + 7, text.end(), is_lower_hex)) {
    return std::nullopt;
  }
  return text;
}

std::optional<std::string> timestamp(const JsonValue& value, bool utc) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.as_string();
  if (text.empty() || text.size() > kMaxTimestampBytes) return std::nullopt;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7F) return std::nullopt;
  }
  const auto parsed = parse_rfc3339(text);
  if (!parsed || (utc && parsed->offset_minutes != 0)) return std::nullopt;
  return text;
}

std::optional<std::uint32_t> proposal_version(const JsonValue& value) {
  if (!value.is_uint() || value.as_uint() < 1 || value.as_uint() > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(value.as_uint());
}

std::optional<bool> boolean(const JsonValue& value) {
  if (!value.is_bool()) return std::nullopt;
  return value.as_bool();
}

}  // namespace lifecycle_kinds

using namespace lifecycle_kinds;

namespace {

template <class Enum, std::size_t N>
std::optional<Enum> enumerated(const JsonValue& value, const std::string_view (&names)[N]) {
  if (!value.is_string()) return std::nullopt;
  for (std::size_t i = 0; i < N; ++i) {
    if (value.as_string() == names[i]) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

constexpr std::string_view kLifecycleStates[] = {"draft", "submitted", "cancelled", "applied"};
constexpr std::string_view kOperations[] = {"submit-request", "revise-request", "cancel-request",
                                            "apply-request"};
constexpr std::string_view kSubmissionStates[] = {"pending",    "accepted",  "uncertain",
                                                  "cancelling", "cancelled", "failed"};
constexpr std::string_view kResultStates[] = {"pending",  "approved",  "rejected", "changesRequested",
                                              "answered", "cancelled", "superseded"};
constexpr std::string_view kDeliveryStates[] = {"polling", "received", "reconciled", "unmatched",
                                                "exhausted"};
constexpr std::string_view kExecutionModes[] = {"automatic", "manual"};
constexpr std::string_view kExecutionStates[] = {"awaitingReview", "ready",   "queued", "applying",
                                                 "applied",        "blocked", "expired"};
constexpr std::string_view kRecoveryStates[] = {"operatorAttention", "none"};

}  // namespace

std::optional<LifecycleState> lifecycle_kinds::lifecycle_state(const JsonValue& value) {
  return enumerated<LifecycleState>(value, kLifecycleStates);
}

namespace {

// -- members ----------------------------------------------------------------------------------

// The members of one checked object, read by name. A member "given" is present and, where
// null counts as not given, not null.
class Members {
 public:
  explicit Members(const JsonValue& object) : object_(object) {}
  const JsonValue& required(std::string_view name) const { return *object_.find(name); }
  // Absent, or null when null counts as not given: nullptr. Null where null is refused is
  // returned as the null value, which every kind reader refuses.
  const JsonValue* optional(std::string_view name, bool null_is_absent) const {
    const JsonValue* value = object_.find(name);
    if (value && null_is_absent && value->is_null()) return nullptr;
    return value;
  }

 private:
  const JsonValue& object_;
};

// Reads an optional member with `read`; false when it is given and refused.
template <class T, class Read>
bool read_optional(const Members& members, std::string_view name, bool null_is_absent,
                   std::optional<T>& out, Read&& read) {
  const JsonValue* value = members.optional(name, null_is_absent);
  if (!value) return true;
  auto parsed = read(*value);
  if (!parsed) return false;
  out = std::move(*parsed);
  return true;
}

// -- documents --------------------------------------------------------------------------------

}  // namespace

namespace lifecycle_kinds {

std::optional<ProposalReview> parse_proposal(const JsonValue& value) {
  if (!check_known_members(value, {"review"}, {})) return std::nullopt;
  const JsonValue& review = *value.find("review");
  const JsonValue* type = review.find("type");
  if (!type || !type->is_string()) return std::nullopt;
  if (type->as_string() == "none") {
    if (!check_known_members(review, {"type"}, {})) return std::nullopt;
    return ProposalReview{};
  }
  if (type->as_string() != "required" ||
      !check_known_members(review, {"type", "authority", "policyId"}, {})) {
    return std::nullopt;
  }
  auto authority = opaque_reference(*review.find("authority"));
  auto policy = opaque_reference(*review.find("policyId"));
  if (!authority || !policy) return std::nullopt;
  return ProposalReview{true, std::move(*authority), std::move(*policy)};
}

bool is_action_tag(const JsonValue& value) {
  if (!value.is_string()) return false;
  const std::string& tag = value.as_string();
  if (tag.size() < kActionTagPrefix.size() + 1 || tag.size() > kMaxActionTagBytes ||
      !tag.starts_with(kActionTagPrefix) || tag.back() != '"') {
    return false;
  }
  return std::all_of(tag.begin() + static_cast<std::ptrdiff_t>(kActionTagPrefix.size()),
                     tag.end() - 1, [](char c) { return c == '!' || (c >= '#' && c <= '~'); });
}

std::optional<LifecycleOperation> lifecycle_operation(const JsonValue& value) {
  return enumerated<LifecycleOperation>(value, kOperations);
}

bool is_bounded_reason(std::string_view reason) {
  std::size_t count = 0;
  return all_code_points(reason, [&](char32_t cp) { return cp != 0 && ++count <= kMaxReasonCodePoints; });
}

}  // namespace lifecycle_kinds

namespace {

std::optional<LifecycleApplication> parse_application(const JsonValue& value, bool erased) {
  LifecycleApplication application;
  application.erased = erased;
  if (erased) {
    if (!check_known_members(value, {"applicationId", "proposalVersion"}, {"reasonPresent"})) {
      return std::nullopt;
    }
  } else if (!check_known_members(value, {"applicationId", "proposalVersion", "appliedAt"},
                                  {"effectDigest", "reasonPresent", "reason"})) {
    return std::nullopt;
  }
  const Members m(value);
  auto id = uuid_value(m.required("applicationId"));
  auto version = proposal_version(m.required("proposalVersion"));
  if (!id || !version) return std::nullopt;
  application.application_id = *id;
  application.proposal_version = *version;
  if (!erased) {
    application.applied_at = timestamp(m.required("appliedAt"), false);
    if (!application.applied_at) return std::nullopt;
    if (!read_optional(m, "effectDigest", true, application.effect_digest, digest)) {
      return std::nullopt;
    }
  }
  std::optional<bool> reason_present;
  if (!read_optional(m, "reasonPresent", false, reason_present, boolean)) return std::nullopt;
  application.reason_present = reason_present.value_or(false);
  if (!erased) {
    if (const JsonValue* reason = m.optional("reason", false)) {
      if (!application.reason_present || !reason->is_string() ||
          !is_bounded_reason(reason->as_string())) {
        return std::nullopt;
      }
      application.reason = reason->as_string();
    }
  }
  return application;
}

std::optional<ReviewPolicyReference> parse_policy_reference(const JsonValue& value) {
  if (!check_known_members(value, {"id", "version", "digest"}, {})) return std::nullopt;
  auto id = opaque_reference(*value.find("id"));
  auto version = opaque_reference(*value.find("version"));
  auto policy_digest = digest(*value.find("digest"));
  if (!id || !version || !policy_digest) return std::nullopt;
  return ReviewPolicyReference{std::move(*id), std::move(*version), std::move(*policy_digest)};
}

const auto utc_timestamp = [](const JsonValue& value) { return timestamp(value, true); };

std::optional<LifecycleReviewSubmission> parse_submission(const JsonValue& value) {
  if (!check_known_members(value, {"state", "authority"},
                           {"requestId", "submissionDigest", "recoveryDeadline", "policy"})) {
    return std::nullopt;
  }
  const Members m(value);
  LifecycleReviewSubmission s;
  auto state = enumerated<SubmissionState>(m.required("state"), kSubmissionStates);
  auto authority = opaque_reference(m.required("authority"));
  if (!state || !authority) return std::nullopt;
  s.state = *state;
  s.authority = std::move(*authority);
  if (!read_optional(m, "requestId", false, s.request_id, uuid_value) ||
      !read_optional(m, "submissionDigest", true, s.submission_digest, digest) ||
      !read_optional(m, "recoveryDeadline", false, s.recovery_deadline, utc_timestamp) ||
      !read_optional(m, "policy", false, s.policy, parse_policy_reference)) {
    return std::nullopt;
  }
  const int given = s.request_id.has_value() + s.submission_digest.has_value() + s.policy.has_value();
  if (given != 0 && given != 3) return std::nullopt;
  switch (s.state) {
    case SubmissionState::Pending:
    case SubmissionState::Uncertain:
    case SubmissionState::Failed:
      if (given != 0) return std::nullopt;
      break;
    case SubmissionState::Accepted:
      if (given != 3) return std::nullopt;
      break;
    case SubmissionState::Cancelling:
    case SubmissionState::Cancelled:
      break;
  }
  return s;
}

std::optional<LifecycleReviewResult> parse_result(const JsonValue& value) {
  if (!check_known_members(value, {"state"}, {"resultId", "completedAt", "availableUntil"})) {
    return std::nullopt;
  }
  const Members m(value);
  LifecycleReviewResult r;
  auto state = enumerated<ReviewResultState>(m.required("state"), kResultStates);
  if (!state) return std::nullopt;
  r.state = *state;
  if (!read_optional(m, "resultId", false, r.result_id, uuid_value) ||
      !read_optional(m, "completedAt", false, r.completed_at, utc_timestamp) ||
      !read_optional(m, "availableUntil", false, r.available_until, utc_timestamp)) {
    return std::nullopt;
  }
  const int given =
      r.result_id.has_value() + r.completed_at.has_value() + r.available_until.has_value();
  if (given != (r.state == ReviewResultState::Pending ? 0 : 3)) return std::nullopt;
  return r;
}

std::optional<LifecycleReviewDelivery> parse_delivery(const JsonValue& value) {
  if (!check_known_members(value, {"state"}, {"eventId", "receivedAt"})) return std::nullopt;
  const Members m(value);
  LifecycleReviewDelivery d;
  auto state = enumerated<DeliveryState>(m.required("state"), kDeliveryStates);
  if (!state) return std::nullopt;
  d.state = *state;
  if (!read_optional(m, "eventId", false, d.event_id, uuid_value) ||
      !read_optional(m, "receivedAt", false, d.received_at, utc_timestamp)) {
    return std::nullopt;
  }
  const int given = d.event_id.has_value() + d.received_at.has_value();
  if (given != (d.state == DeliveryState::Polling ? 0 : 2)) return std::nullopt;
  return d;
}

std::optional<std::uint32_t> attempts(const JsonValue& value) {
  if (!value.is_uint() || value.as_uint() > kMaxAttempts) return std::nullopt;
  return static_cast<std::uint32_t>(value.as_uint());
}

std::optional<ApplicationExecution> parse_execution(const JsonValue& value) {
  if (!check_known_members(value, {"mode", "state"},
                           {"executor", "applicationId", "attempts", "nextAttemptAt",
                            "receiptRecovered"})) {
    return std::nullopt;
  }
  const Members m(value);
  ApplicationExecution e;
  auto mode = enumerated<ExecutionMode>(m.required("mode"), kExecutionModes);
  auto state = enumerated<ExecutionState>(m.required("state"), kExecutionStates);
  if (!mode || !state) return std::nullopt;
  e.mode = *mode;
  e.state = *state;
  std::optional<bool> recovered;
  if (!read_optional(m, "executor", false, e.executor, opaque_reference) ||
      !read_optional(m, "applicationId", false, e.application_id, uuid_value) ||
      !read_optional(m, "attempts", false, e.attempts, attempts) ||
      !read_optional(m, "nextAttemptAt", false, e.next_attempt_at, utc_timestamp) ||
      !read_optional(m, "receiptRecovered", false, recovered, boolean)) {
    return std::nullopt;
  }
  if (recovered && !*recovered) return std::nullopt;
  e.receipt_recovered = recovered.has_value();
  const bool automatic = e.mode == ExecutionMode::Automatic;
  if (e.executor.has_value() != automatic) return std::nullopt;
  if (e.next_attempt_at && !e.attempts) return std::nullopt;
  if (!automatic && (e.attempts || e.next_attempt_at)) return std::nullopt;
  if (automatic && e.next_attempt_at && e.state != ExecutionState::Queued &&
      e.state != ExecutionState::Applying) {
    return std::nullopt;
  }
  if (e.receipt_recovered &&
      (!automatic || e.state != ExecutionState::Applied || !e.application_id)) {
    return std::nullopt;
  }
  return e;
}

std::optional<LifecycleReviewRecovery> parse_recovery(const JsonValue& value) {
  if (!check_known_members(value, {"state"}, {"code"})) return std::nullopt;
  const Members m(value);
  LifecycleReviewRecovery r;
  auto state = enumerated<RecoveryState>(m.required("state"), kRecoveryStates);
  if (!state) return std::nullopt;
  r.state = *state;
  if (!read_optional(m, "code", false, r.code, opaque_reference)) return std::nullopt;
  if (r.code && r.state != RecoveryState::OperatorAttention) return std::nullopt;
  return r;
}

std::optional<LifecycleReview> parse_review(const JsonValue& value) {
  if (!check_known_members(value, {"submission", "result", "delivery", "application", "recovery"},
                           {})) {
    return std::nullopt;
  }
  auto submission = parse_submission(*value.find("submission"));
  if (!submission) return std::nullopt;
  auto result = parse_result(*value.find("result"));
  if (!result) return std::nullopt;
  auto delivery = parse_delivery(*value.find("delivery"));
  if (!delivery) return std::nullopt;
  auto execution = parse_execution(*value.find("application"));
  if (!execution) return std::nullopt;
  auto recovery = parse_recovery(*value.find("recovery"));
  if (!recovery) return std::nullopt;
  if (execution->application_id && execution->state != ExecutionState::Applied) {
    return std::nullopt;
  }
  return LifecycleReview{std::move(*submission), std::move(*result), std::move(*delivery),
                         std::move(*execution), std::move(*recovery)};
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded decoding of one name or value.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

std::string uuid_text(const Uuid& uuid) { return format_record_uuid(uuid).as_string(); }

std::string_view lifecycle_operation_text(LifecycleOperation operation) noexcept {
  return kOperations[static_cast<std::size_t>(operation)];
}

std::string_view lifecycle_state_text(LifecycleState state) noexcept {
  return kLifecycleStates[static_cast<std::size_t>(state)];
}

std::expected<const JsonObject*, LifecycleRefusal> check_known_members(
    const JsonValue& value, std::initializer_list<std::string_view> required,
    std::initializer_list<std::string_view> optional) {
  if (!value.is_object()) return refused();
  for (std::string_view name : required) {
    if (!value.find(name)) return refused();
  }
  for (const JsonMember& member : value.as_object()) {
    const auto known = [&](std::string_view name) { return name == member.name; };
    if (std::none_of(required.begin(), required.end(), known) &&
        std::none_of(optional.begin(), optional.end(), known)) {
      return refused();
    }
  }
  return &value.as_object();
}

bool resolve_against_placeholder_base(std::string_view href) {
  if (href.empty() || href.size() > kMaxHrefBytes || href[0] != '/') return false;
  // "//" starts an authority for an https base: the origin would change. A backslash counts
  // as "/" to some URL parsers and not to others: none is accepted anywhere.
  if (href.starts_with("//") || href.find('\\') != std::string_view::npos) return false;
  if (!all_code_points(href, [](char32_t cp) { return !is_control(cp); })) return false;
  if (href.find('#') != std::string_view::npos) return false;
  const std::size_t question = href.find('?');
  if (question == std::string_view::npos) return false;
  std::string_view query = href.substr(question + 1);
  std::size_t pairs = 0;
  bool accepted = false;
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view sequence = query.substr(0, amp);
    if (!sequence.empty()) {
      ++pairs;
      const std::size_t eq = sequence.find('=');
      const std::string name = form_decode(sequence.substr(0, eq));
      const std::string value =
          eq == std::string_view::npos ? std::string() : form_decode(sequence.substr(eq + 1));
      accepted = name == "accessProfile" && !value.empty();
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return pairs == 1 && accepted;
}

std::expected<LifecycleActionLink, LifecycleRefusal> parse_lifecycle_action_link(
    const JsonValue& value) {
  if (!check_known_members(value, {"operation", "method", "href", "ifMatch"},
                           {"rebase", "proposalVersion", "effectDigest"})) {
    return refused();
  }
  const Members m(value);
  LifecycleActionLink link;
  auto operation = enumerated<LifecycleOperation>(m.required("operation"), kOperations);
  if (!operation) return refused();
  link.operation = *operation;
  const JsonValue& method = m.required("method");
  if (!method.is_string() || method.as_string() != "POST") return refused();
  const JsonValue& href = m.required("href");
  if (!href.is_string() || !resolve_against_placeholder_base(href.as_string())) return refused();
  link.href = href.as_string();
  if (!is_action_tag(m.required("ifMatch"))) return refused();
  link.if_match = m.required("ifMatch").as_string();
  if (!read_optional(m, "rebase", false, link.rebase, boolean) ||
      !read_optional(m, "proposalVersion", true, link.proposal_version, proposal_version) ||
      !read_optional(m, "effectDigest", true, link.effect_digest, digest)) {
    return refused();
  }
  if (link.proposal_version.has_value() != link.effect_digest.has_value()) return refused();
  switch (link.operation) {
    case LifecycleOperation::ReviseRequest:
      if (!link.rebase) return refused();
      break;
    case LifecycleOperation::ApplyRequest:
      if (!link.proposal_version || link.rebase) return refused();
      break;
    case LifecycleOperation::SubmitRequest:
    case LifecycleOperation::CancelRequest:
      if (link.rebase) return refused();
      break;
  }
  return link;
}

std::expected<RequestResultReference, LifecycleRefusal> parse_result_reference(
    const JsonValue& value) {
  if (!check_known_members(value, {"targetEntityId", "targetRecordId", "targetRevision"}, {})) {
    return refused();
  }
  auto entity = opaque_reference(*value.find("targetEntityId"));
  if (!entity) return refused();
  auto record = uuid_value(*value.find("targetRecordId"));
  if (!record) return refused();
  const JsonValue& revision = *value.find("targetRevision");
  if (!revision.is_uint() || revision.as_uint() < 1 || revision.as_uint() > kMaxTargetRevision) {
    return refused();
  }
  return RequestResultReference{std::move(*entity), *record, revision.as_uint()};
}

std::expected<RetainedRequestProposal, LifecycleRefusal> parse_retained_proposal(
    const JsonValue& value) {
  if (!check_known_members(value,
                           {"requestEntityId", "requestId", "proposalVersion", "vornState",
                            "current", "contractFingerprint", "detailErased", "applicationId",
                            "resultLinkCount", "resultLinks"},
                           {"effectDigest"})) {
    return refused();
  }
  const Members m(value);
  RetainedRequestProposal p;
  auto entity = opaque_reference(m.required("requestEntityId"));
  auto request = uuid_value(m.required("requestId"));
  auto version = proposal_version(m.required("proposalVersion"));
  auto state = enumerated<LifecycleState>(m.required("vornState"), kLifecycleStates);
  auto current = boolean(m.required("current"));
  auto fingerprint = opaque_reference(m.required("contractFingerprint"));
  auto erased = boolean(m.required("detailErased"));
  if (!entity || !request || !version || !state || !current || !fingerprint || !erased) {
    return refused();
  }
  p.request_entity_id = std::move(*entity);
  p.request_id = *request;
  p.proposal_version = *version;
  p.vorn_state = *state;
  p.current = *current;
  p.contract_fingerprint = std::move(*fingerprint);
  p.detail_erased = *erased;
  if (const JsonValue& application = m.required("applicationId"); !application.is_null()) {
    p.application_id = uuid_value(application);
    if (!p.application_id) return refused();
  }
  const JsonValue& count = m.required("resultLinkCount");
  if (!count.is_uint() || count.as_uint() > kMaxResultLinks) return refused();
  p.result_link_count = static_cast<std::uint8_t>(count.as_uint());
  const JsonValue& links = m.required("resultLinks");
  if (!links.is_array() || links.as_array().size() > kMaxResultLinks) return refused();
  for (const JsonValue& entry : links.as_array()) {
    auto link = parse_result_reference(entry);
    if (!link) return refused();
    p.result_links.push_back(std::move(*link));
  }
  if (p.result_link_count != p.result_links.size()) return refused();
  if (p.application_id && p.vorn_state != LifecycleState::Applied) return refused();
  if (!p.application_id && p.result_link_count != 0) return refused();
  if (!read_optional(m, "effectDigest", true, p.effect_digest, digest)) return refused();
  return p;
}

std::expected<RetainedRequestHistoryPage, LifecycleRefusal> parse_request_history_page(
    const JsonValue& value) {
  if (!check_known_members(value, {"proposals", "nextAfterProposalVersion"}, {})) {
    return refused();
  }
  const JsonValue& proposals = *value.find("proposals");
  if (!proposals.is_array() || proposals.as_array().size() > kMaxProposals) return refused();
  RetainedRequestHistoryPage page;
  page.proposals.reserve(proposals.as_array().size());
  for (const JsonValue& entry : proposals.as_array()) {
    auto proposal = parse_retained_proposal(entry);
    if (!proposal) return refused();
    page.proposals.push_back(std::move(*proposal));
  }
  if (const JsonValue& next = *value.find("nextAfterProposalVersion"); !next.is_null()) {
    page.next_after_proposal_version = proposal_version(next);
    if (!page.next_after_proposal_version) return refused();
  }
  std::size_t current = 0;
  for (std::size_t i = 0; i < page.proposals.size(); ++i) {
    const RetainedRequestProposal& p = page.proposals[i];
    if (i > 0) {
      const RetainedRequestProposal& before = page.proposals[i - 1];
      if (p.request_entity_id != before.request_entity_id || p.request_id != before.request_id ||
          p.proposal_version <= before.proposal_version) {
        return refused();
      }
    }
    if (p.current && ++current > 1) return refused();
  }
  if (page.next_after_proposal_version &&
      (page.proposals.empty() ||
       *page.next_after_proposal_version != page.proposals.back().proposal_version)) {
    return refused();
  }
  return page;
}

std::expected<RecordLifecycle, LifecycleRefusal> parse_record_lifecycle(const JsonValue& value,
                                                                        bool erasure_allowed) {
  auto rendered = canonical_json_encode_value(value);
  if (!rendered || rendered->size() > kMaxSectionBytes) return refused();
  if (!check_known_members(value, {"vornState", "proposalVersion", "editable"},
                           {"effectDigest", "proposal", "detailErased", "actions", "application",
                            "history", "review", "submitterReference", "applierReference"})) {
    return refused();
  }
  const Members m(value);
  RecordLifecycle section;
  auto state = enumerated<LifecycleState>(m.required("vornState"), kLifecycleStates);
  if (!state) return refused();
  section.vorn_state = *state;
  auto version = proposal_version(m.required("proposalVersion"));
  if (!version) return refused();
  section.proposal_version = *version;
  auto editable = boolean(m.required("editable"));
  if (!editable) return refused();
  section.editable = *editable;
  if (!read_optional(m, "effectDigest", true, section.effect_digest, digest) ||
      !read_optional(m, "proposal", true, section.proposal, parse_proposal)) {
    return refused();
  }
  if (const JsonValue* erased = m.optional("detailErased", false)) {
    if (!erased->is_bool() || !erased->as_bool() || !erasure_allowed || section.editable) {
      return refused();
    }
    section.detail_erased = true;
  }
  if (const JsonValue* actions = m.optional("actions", false)) {
    if (!actions->is_array() || actions->as_array().size() > kMaxActions) return refused();
    for (const JsonValue& entry : actions->as_array()) {
      auto link = parse_lifecycle_action_link(entry);
      if (!link) return refused();
      section.actions.push_back(std::move(*link));
    }
    if (section.detail_erased && !section.actions.empty()) return refused();
    for (std::size_t i = 0; i < section.actions.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (section.actions[i].operation == section.actions[j].operation) return refused();
      }
    }
  }
  if (const JsonValue* application = m.optional("application", true)) {
    section.application = parse_application(*application, section.detail_erased);
    if (!section.application) return refused();
  }
  if (const JsonValue* review = m.optional("review", false)) {
    if (section.detail_erased) return refused();
    section.review = parse_review(*review);
    if (!section.review) return refused();
  }
  if (!read_optional(m, "submitterReference", false, section.submitter_reference,
                     opaque_reference) ||
      !read_optional(m, "applierReference", false, section.applier_reference,
                     opaque_reference)) {
    return refused();
  }
  if (section.applier_reference && !section.application) return refused();
  if (const JsonValue* history = m.optional("history", true)) {
    auto page = parse_request_history_page(*history);
    if (!page) return refused();
    section.history = std::move(*page);
    for (const RetainedRequestProposal& p : section.history->proposals) {
      if (!p.current) continue;
      if (p.proposal_version != section.proposal_version || p.vorn_state != section.vorn_state ||
          p.application_id.has_value() != section.application.has_value() ||
          (p.application_id && *p.application_id != section.application->application_id)) {
        return refused();
      }
    }
  }
  return section;
}

std::expected<std::optional<RecordLifecycle>, LifecycleRefusal> decode_request_history(
    const RecordProjection& record) {
  const auto request = std::lower_bound(
      record.extensions.begin(), record.extensions.end(), std::string_view("request"),
      [](const JsonMember& member, std::string_view name) { return member.name < name; });
  if (request == record.extensions.end() || request->name != "request") return std::nullopt;
  auto section = parse_record_lifecycle(request->value, record.domain_data.empty());
  if (!section) return refused();
  if (section->history) {
    for (const RetainedRequestProposal& p : section->history->proposals) {
      if (uuid_text(p.request_id) != record.record_identifier) return refused();
    }
  }
  return std::optional<RecordLifecycle>(std::move(*section));
}

}  // namespace tabulon::vorn
