// The documents of task grants: the templates a work item or review task offers, the grants
// approved from them, the approval's body, the answers of listings and revocations, a grant's
// status and a task assertion. Each is a table of members for the one document engine; the
// grant bound is one tagged object ({"type": "vorn", "permissions": [...]}), read whole, so
// that a name repeated inside it keeps its later value, while a member named twice directly in
// a template, grant or status is refused.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "casework/documents.h"
#include "casework/value_forms.h"
#include "platform/document_rules.h"
#include "platform/json_value.h"
#include "platform/secret.h"
#include "platform/uuid.h"

namespace tabulon::casework {

// ---- value kinds -------------------------------------------------------------------------------

// A JSON string kept in zeroising storage (a task assertion).
struct SecretText final {
  using Value = SecretBytes;
  template <class In>
  static bool read(In& in, SecretBytes& out, ReadKind& kind) {
    std::string_view text;
    if (!in.take_string(text)) {
      kind = ReadKind::WrongType;
      return false;
    }
    out = SecretBytes(text);
    return true;
  }
  template <class Out>
  static bool write(Out& out, const SecretBytes& value) {
    return out.string(value.view());
  }
};

// A free JSON object: any member names and values, a name given twice keeping its later value.
using JsonObjectMap = Map<any_text, WholeValue>;

// ---- shared pieces -----------------------------------------------------------------------------

struct EvidenceRequesterContext {
  std::vector<std::string> requester_tags;
  std::string audience;
  friend bool operator==(const EvidenceRequesterContext&,
                         const EvidenceRequesterContext&) = default;
};
inline constexpr auto kEvidenceRequesterContext = document_rules<EvidenceRequesterContext>(
    "struct EvidenceRequesterContext",
    required<&EvidenceRequesterContext::requester_tags, List<Text>>("requesterTags"),
    required<&EvidenceRequesterContext::audience, Text>("audience"));

enum class AuthorizationMode : std::uint8_t { Immediate, Deferred };
inline constexpr std::array<std::string_view, 2> kAuthorizationModeNames{"immediate",
                                                                         "deferred"};
// The text, or a one-member object named by it that holds null; written only when deferred.
inline bool mode_deferred(const AuthorizationMode& mode) {
  return mode == AuthorizationMode::Deferred;
}
using AuthorizationModeName =
    PresentWhen<Name<AuthorizationMode, kAuthorizationModeNames, true>, mode_deferred>;

// ---- the grant bound ---------------------------------------------------------------------------

struct TaskPermission {
  std::string collection;
  std::vector<std::string> operations;
  friend bool operator==(const TaskPermission&, const TaskPermission&) = default;
};
inline constexpr auto kTaskPermission = document_rules<TaskPermission>(
    "struct TaskPermission", required<&TaskPermission::collection, Text>("collection"),
    required<&TaskPermission::operations, List<Text>>("operations"));

struct SchedulingTaskPermission {
  std::string service;
  std::string location;
  std::vector<std::string> actions;
  friend bool operator==(const SchedulingTaskPermission&,
                         const SchedulingTaskPermission&) = default;
};
inline constexpr auto kSchedulingTaskPermission = document_rules<SchedulingTaskPermission>(
    "struct SchedulingTaskPermission",
    required<&SchedulingTaskPermission::service, Text>("service"),
    required<&SchedulingTaskPermission::location, Text>("location"),
    required<&SchedulingTaskPermission::actions, List<Text>>("actions"));

// The kinds of bound, each the body beside `type`: one member, whose name sorts before "type".
struct EvidenceBound {
  static constexpr std::string_view kType = "evidence";
  std::string requirement;
  friend bool operator==(const EvidenceBound&, const EvidenceBound&) = default;
};
struct VornBound {
  static constexpr std::string_view kType = "vorn";
  std::vector<TaskPermission> permissions;
  friend bool operator==(const VornBound&, const VornBound&) = default;
};
struct SchedulingBound {
  static constexpr std::string_view kType = "scheduling";
  std::vector<SchedulingTaskPermission> permissions;
  friend bool operator==(const SchedulingBound&, const SchedulingBound&) = default;
};
using TaskGrantBound = std::variant<EvidenceBound, VornBound, SchedulingBound>;

inline constexpr auto kEvidenceBound =
    document_rules<EvidenceBound>("struct EvidenceBound",
                                  required<&EvidenceBound::requirement, Text>("requirement"))
        .without_positional();
inline constexpr auto kVornBound =
    document_rules<VornBound>(
        "struct VornBound",
        required<&VornBound::permissions, List<Nested<kTaskPermission>>>("permissions"))
        .without_positional();
inline constexpr auto kSchedulingBound =
    document_rules<SchedulingBound>(
        "struct SchedulingBound",
        required<&SchedulingBound::permissions, List<Nested<kSchedulingTaskPermission>>>(
            "permissions"))
        .without_positional();

// A bound read from a whole JSON value: an object whose text `type` names the kind; the other
// members are the kind's body, read by its table.
bool read_task_grant_bound(JsonValue value, TaskGrantBound& out, ReadKind& kind);

// One bound object: read whole (a name repeated inside it keeps its later value), written as
// the kind's member and `type`.
struct TaskGrantBoundObject final {
  using Value = TaskGrantBound;
  template <class In>
  static bool read(In& in, TaskGrantBound& out, ReadKind& kind) {
    JsonValue whole;
    if (!in.take_value(whole)) return false;
    return read_task_grant_bound(std::move(whole), out, kind);
  }
  template <class Out>
  static bool write(Out& out, const TaskGrantBound& bound) {
    return std::visit(
        [&](const auto& body) {
          using Body = std::remove_cvref_t<decltype(body)>;
          return write_body<Body>(out, body);
        },
        bound);
  }

 private:
  template <class Body>
  static constexpr const auto& rules_of() {
    if constexpr (std::is_same_v<Body, EvidenceBound>) {
      return kEvidenceBound;
    } else if constexpr (std::is_same_v<Body, VornBound>) {
      return kVornBound;
    } else {
      return kSchedulingBound;
    }
  }
  template <class Body, class Out>
  static bool write_body(Out& out, const Body& body) {
    const auto& row = std::get<0>(rules_of<Body>().rows);
    using R = std::remove_cvref_t<decltype(row)>;
    return out.begin_object(2) && out.key(row.name) && R::Kind::write(out, body.*R::field) &&
           out.key("type") && out.string(Body::kType) && out.end_object();
  }
};

// ---- templates and grants ----------------------------------------------------------------------

struct TaskTemplatePreview {
  std::string id;
  std::string version;
  std::string label;
  IssuerPrincipal agent;
  std::string client;
  std::string resource;
  std::vector<std::string> scopes;
  std::string purpose;
  TaskGrantBound bounds;
  std::optional<EvidenceRequesterContext> evidence_context;
  std::map<std::string, JsonValue> subjects;
  AuthorizationMode authorization_mode = AuthorizationMode::Immediate;
  std::uint64_t lifetime_seconds = 0;
};
inline constexpr auto kTaskTemplatePreview = document_rules<TaskTemplatePreview>(
    "struct TaskTemplatePreview", required<&TaskTemplatePreview::id, Text>("id"),
    required<&TaskTemplatePreview::version, Text>("version"),
    required<&TaskTemplatePreview::label, Text>("label"),
    required<&TaskTemplatePreview::agent, Nested<kIssuerPrincipal>>("agent"),
    required<&TaskTemplatePreview::client, Text>("client"),
    required<&TaskTemplatePreview::resource, Text>("resource"),
    required<&TaskTemplatePreview::scopes, List<Text>>("scopes"),
    required<&TaskTemplatePreview::purpose, Text>("purpose"),
    required<&TaskTemplatePreview::bounds, TaskGrantBoundObject>("bounds"),
    optional<&TaskTemplatePreview::evidence_context, Nested<kEvidenceRequesterContext>>(
        "evidenceContext"),
    required<&TaskTemplatePreview::subjects, JsonObjectMap>("subjects"),
    optional_not_null<&TaskTemplatePreview::authorization_mode, AuthorizationModeName>(
        "authorizationMode"),
    required<&TaskTemplatePreview::lifetime_seconds, Count>("lifetimeSeconds"));

struct TaskGrantView {
  Uuid id{};
  std::string template_id;
  std::string template_version;
  IssuerPrincipal agent;
  std::string client;
  std::string resource;
  std::vector<std::string> scopes;
  std::string purpose;
  TaskGrantBound bounds;
  std::optional<EvidenceRequesterContext> evidence_context;
  AuthorizationMode authorization_mode = AuthorizationMode::Immediate;
  std::uint64_t expires_at = 0;
  bool invalidated = false;
};
inline constexpr auto kTaskGrantView = document_rules<TaskGrantView>(
    "struct TaskGrantView", required<&TaskGrantView::id, UuidText>("id"),
    required<&TaskGrantView::template_id, Text>("templateId"),
    required<&TaskGrantView::template_version, Text>("templateVersion"),
    required<&TaskGrantView::agent, Nested<kIssuerPrincipal>>("agent"),
    required<&TaskGrantView::client, Text>("client"),
    required<&TaskGrantView::resource, Text>("resource"),
    required<&TaskGrantView::scopes, List<Text>>("scopes"),
    required<&TaskGrantView::purpose, Text>("purpose"),
    required<&TaskGrantView::bounds, TaskGrantBoundObject>("bounds"),
    optional<&TaskGrantView::evidence_context, Nested<kEvidenceRequesterContext>>(
        "evidenceContext"),
    optional_not_null<&TaskGrantView::authorization_mode, AuthorizationModeName>(
        "authorizationMode"),
    required<&TaskGrantView::expires_at, Count>("expiresAt"),
    required<&TaskGrantView::invalidated, Boolean>("invalidated"));

struct TaskGrantStatusDetails {
  Uuid grant_id{};
  std::string source_issuer;
  std::string principal;
  std::string client;
  std::string resource;
  std::string purpose;
  TaskGrantBound bounds;
  std::map<std::string, JsonValue> subjects;
  std::uint64_t expires_at = 0;
};
inline constexpr auto kTaskGrantStatusDetails = document_rules<TaskGrantStatusDetails>(
    "struct TaskGrantStatusDetails",
    required<&TaskGrantStatusDetails::grant_id, UuidText>("grantId"),
    required<&TaskGrantStatusDetails::source_issuer, Text>("sourceIssuer"),
    required<&TaskGrantStatusDetails::principal, Text>("principal"),
    required<&TaskGrantStatusDetails::client, Text>("client"),
    required<&TaskGrantStatusDetails::resource, Text>("resource"),
    required<&TaskGrantStatusDetails::purpose, Text>("purpose"),
    required<&TaskGrantStatusDetails::bounds, TaskGrantBoundObject>("bounds"),
    required<&TaskGrantStatusDetails::subjects, JsonObjectMap>("subjects"),
    required<&TaskGrantStatusDetails::expires_at, Count>("expiresAt"));

// ---- requests and answers ----------------------------------------------------------------------

// The body of an approval: `templateId`, then `templateVersion`, both texts.
struct TaskApprovalRequest {
  std::string template_id;
  std::string template_version;
  friend bool operator==(const TaskApprovalRequest&, const TaskApprovalRequest&) = default;
};
inline constexpr auto kTaskApprovalRequest = document_rules<TaskApprovalRequest>(
    "struct TaskApprovalRequest",
    required<&TaskApprovalRequest::template_id, Text>("templateId"),
    required<&TaskApprovalRequest::template_version, Text>("templateVersion"));

struct TaskTemplatePreviews {
  std::int64_t item_revision = 0;
  std::vector<TaskTemplatePreview> templates;
};
inline constexpr auto kTaskTemplatePreviews = document_rules<TaskTemplatePreviews>(
    "struct TaskTemplatePreviews",
    required<&TaskTemplatePreviews::item_revision, Revision>("itemRevision"),
    required<&TaskTemplatePreviews::templates, List<Nested<kTaskTemplatePreview>>>("templates"));

struct TaskGrantList {
  std::vector<TaskGrantView> grants;
};
inline constexpr auto kTaskGrantList = document_rules<TaskGrantList>(
    "struct TaskGrantList",
    required<&TaskGrantList::grants, List<Nested<kTaskGrantView>>>("grants"));

struct TaskGrantRevocation {
  Uuid id{};
  bool invalidated = false;
};
inline constexpr auto kTaskGrantRevocation = document_rules<TaskGrantRevocation>(
    "struct TaskGrantRevocation", required<&TaskGrantRevocation::id, UuidText>("id"),
    required<&TaskGrantRevocation::invalidated, Boolean>("invalidated"));

struct TaskGrantStatus {
  bool active = false;
  std::optional<TaskGrantStatusDetails> grant;
};
inline constexpr auto kTaskGrantStatus = document_rules<TaskGrantStatus>(
    "struct TaskGrantStatus", required<&TaskGrantStatus::active, Boolean>("active"),
    optional<&TaskGrantStatus::grant, Nested<kTaskGrantStatusDetails>>("grant"));

// A task assertion: opaque secret text, kept only in zeroising storage, with its expiry and
// the grant's.
struct TaskAssertionResponse {
  SecretBytes assertion;
  std::uint64_t expires_at = 0;
  std::uint64_t grant_expires_at = 0;
};
inline constexpr auto kTaskAssertionResponse = document_rules<TaskAssertionResponse>(
    "struct TaskAssertionResponse",
    required<&TaskAssertionResponse::assertion, SecretText>("assertion"),
    required<&TaskAssertionResponse::expires_at, Count>("expiresAt"),
    required<&TaskAssertionResponse::grant_expires_at, Count>("grantExpiresAt"));

// ---- readers -----------------------------------------------------------------------------------

// The answers, each from the whole text of a body.
std::expected<TaskTemplatePreviews, DocumentReadError> read_task_template_previews(
    std::string_view text);
std::expected<TaskGrantList, DocumentReadError> read_task_grant_list(std::string_view text);
std::expected<TaskGrantView, DocumentReadError> read_task_grant_view(std::string_view text);
std::expected<TaskGrantRevocation, DocumentReadError> read_task_grant_revocation(
    std::string_view text);
std::expected<TaskGrantStatus, DocumentReadError> read_task_grant_status(std::string_view text);
// Read by the secret reader (platform/secret_json.h): every copy of the text it makes on the
// way is wiped, and the assertion is kept in zeroising storage.
std::expected<TaskAssertionResponse, DocumentReadError> read_task_assertion_response(
    std::string_view text);

// A caller's approval: an object of `templateId` and `templateVersion`, or an array of the two.
std::expected<TaskApprovalRequest, DocumentReadError> read_task_approval_request(
    const JsonValue& value);

}  // namespace tabulon::casework
