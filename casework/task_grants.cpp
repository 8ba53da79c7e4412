/*
 * Reads task-grant answers into documents and performs the task-grant calls on work items and
 * review tasks. Most readers hand the whole text to read_document_text with their descriptor. The
 * bound reader dispatches on the tagged form's type name, and the assertion reader checks nesting
 * depth before parsing into secret JSON. Each call checks its source-profile rule, then builds a
 * route under v1 from the subject's collection segment and formatted identifiers. Approvals go
 * through send_versioned_json with a revision and key; revocations and the bearer-only status and
 * assertion calls go through send_once. Revocation answers and review-task approval answers are
 * checked against what was asked before they are returned.
 */
#include "casework/task_grants.h"

#include <array>
#include <string>
#include <utility>

#include "casework/policy_documents.h"
#include "platform/secret_json.h"
#include "platform/try.h"

namespace tabulon::casework {

// ---- documents -----------------------------------------------------------------------------

bool read_task_grant_bound(JsonValue value, TaskGrantBound& out, ReadKind& kind) {
  auto tagged = normalize_tagged_form(std::move(value));
  // A missing type is reported as MissingMember; every other failure of the tagged form is
  // reported as WrongType.
  if (!tagged) {
    kind = tagged.error() == TaggedFormError::MissingType ? ReadKind::MissingMember
                                                          : ReadKind::WrongType;
    return false;
  }
  // {"<type>": {the kind's members}}
  const JsonMember& form = tagged->as_object().front();
  // body wraps the single member's value, the kind's own members, for read_document_from.
  const ValueSource body(form.value);
  // The lambda is templated on the kind. emplace switches `out` to that alternative and reads into
  // it, and on failure only the error's kind is passed back through `kind`.
  const auto read = [&]<class Body>(const auto& rules) {
    DocumentReadError error{};
    if (read_document_from(body, out.emplace<Body>(), rules, error)) return true;
    kind = error.kind;
    return false;
  };
  // Names are compared exactly, so a differently cased type such as "Vorn" matches none of the
  // three kinds.
  if (form.name == EvidenceBound::kType) return read.operator()<EvidenceBound>(kEvidenceBound);
  if (form.name == VornBound::kType) return read.operator()<VornBound>(kVornBound);
  if (form.name == SchedulingBound::kType) {
    return read.operator()<SchedulingBound>(kSchedulingBound);
  }
  // A well-formed tagged form whose type names no known kind is reported as InvalidValue.
  kind = ReadKind::InvalidValue;
  return false;
}

// Each of these readers parses and reads the whole text against its descriptor and returns the
// descriptor's error unchanged.
std::expected<TaskTemplatePreviews, DocumentReadError> read_task_template_previews(
    std::string_view text) {
  return read_document_text(text, kTaskTemplatePreviews);
}
std::expected<TaskGrantList, DocumentReadError> read_task_grant_list(std::string_view text) {
  return read_document_text(text, kTaskGrantList);
}
std::expected<TaskGrantView, DocumentReadError> read_task_grant_view(std::string_view text) {
  return read_document_text(text, kTaskGrantView);
}
std::expected<TaskGrantRevocation, DocumentReadError> read_task_grant_revocation(
    std::string_view text) {
  return read_document_text(text, kTaskGrantRevocation);
}
std::expected<TaskGrantStatus, DocumentReadError> read_task_grant_status(std::string_view text) {
  return read_document_text(text, kTaskGrantStatus);
}

namespace {

// Whether no more than `limit` arrays and objects are open at once in a JSON text (strings
// skipped). Exact for well-formed text; any other text is refused by the reader anyway.
bool nesting_within(std::string_view text, std::size_t limit) noexcept {
  // Depth is unsigned and counts the arrays and objects open at the current character.
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      // The character after a backslash is consumed, so an escaped quote such as \" does not end
      // the string, and brackets inside strings are never counted.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // The scan stops as soon as the limit is passed. With a limit of 1, a run of 200000 opening
      // brackets is refused at the second one.
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace

std::expected<TaskAssertionResponse, DocumentReadError> read_task_assertion_response(
    std::string_view text) {
  // An answer holds no container inside its one object or array: deeper text is refused
  // before a tree is built for it.
  if (!nesting_within(text, 1)) {
    // Too deep an answer is reported as WrongType under the response's name, with an empty member
    // path.
    return std::unexpected(
        DocumentReadError{ReadKind::WrongType, kTaskAssertionResponse.name, {}});
  }
  const auto value = parse_strict_secret_json(text);
  // Text that fails the strict parse, including trailing text after the value, is reported as
  // Malformed.
  if (!value) {
    return std::unexpected(
        DocumentReadError{ReadKind::Malformed, kTaskAssertionResponse.name, {}});
  }
  // The members are read from the parsed tree through get(), against the assertion response
  // descriptor.
  return read_document(value->get(), kTaskAssertionResponse);
}

// Reads a request that has already been parsed, so no text-level checks apply here.
std::expected<TaskApprovalRequest, DocumentReadError> read_task_approval_request(
    const JsonValue& value) {
  return read_document(value, kTaskApprovalRequest);
}

// ---- operations ----------------------------------------------------------------------------

namespace {

// Whose grants: the collection segment of the routes.
enum class Subject : std::uint8_t { WorkItem, ReviewTask };
constexpr std::string_view collection(Subject subject) {
  // Only these two subjects exist, so anything that is not a work item uses the review-task
  // segment.
  return subject == Subject::WorkItem ? "work-items" : "review-tasks";
}

// v1/{collection}/{id}/{tail}; `id` holds the identifier's text.
std::array<std::string_view, 4> subject_route(Subject subject, const std::string& id,
                                              std::string_view tail) {
  // The returned views point into `id` and `tail`, so callers keep the formatted identifier alive
  // in a local until the request is sent.
  return {"v1", collection(subject), id, tail};
}

template <class Reader>
std::expected<Decoded<ReaderDocument<Reader>>, CaseworkError> read_subject_route(
    const CaseworkClient& client, const CaseworkCallContext& context, Subject subject,
    const Uuid& id, std::string_view tail, const Reader& reader) {
  // The source-profile rule is checked before any identifier is formatted or any request is built.
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::Required, context));
  const std::string text = format_uuid(id);
  // A GET on v1/{collection}/{id}/{tail} with no query, read by `reader`.
  return get_route_document(client, context, subject_route(subject, text, tail), {}, reader);
}

std::expected<Decoded<TaskGrantView>, CaseworkError> approve_at(
    const CaseworkClient& client, const CaseworkCallContext& context, Subject subject,
    const Uuid& id, std::int64_t revision, std::string_view key,
    const TaskApprovalRequest& approval, const Sleeper& sleep) {
  // Like the reads, approval requires a source profile in the context.
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::Required, context));
  const std::string text = format_uuid(id);
  // POSTs the approval to the subject's task-grants route. The expected revision and key are
  // passed through, a 200 answer is expected, and the answer is read as a grant view. `sleep` is
  // handed on to send_versioned_json.
  return send_versioned_json(client, context, "POST", subject_route(subject, text, "task-grants"),
                             revision, key, approval, kTaskApprovalRequest, 200,
                             read_task_grant_view, sleep);
}

// A prepared request without a body, sent once (a POST not even again on a kept connection
// that closed) and read by `reader` from a 200 answer.
template <class Reader>
std::expected<Decoded<ReaderDocument<Reader>>, CaseworkError> send_once(
    const CaseworkClient& client, const PreparedRequest& request, const Reader& reader) {
  // Only a GET may be resent when a kept connection turns out closed; any other method is
  // delivered once.
  const auto delivery = request.request.method == "GET" ? http::Delivery::ResendOnClosedConnection
                                                        : http::Delivery::Once;
  TABULON_TRY_ASSIGN(auto response, send_request(request, delivery));
  // The answer must have status 200 and stay within the client's response size limit.
  return decode_json_response(response, 200, client.max_response_bytes(), reader);
}

std::expected<Decoded<TaskGrantRevocation>, CaseworkError> revoke_at(
    const CaseworkClient& client, const CaseworkCallContext& context, SourceProfileRule rule,
    Subject subject, const Uuid& id, const Uuid& grant_id) {
  // The rule comes from the caller: work items require a source profile and review tasks refuse
  // one.
  TABULON_TRY(check_source_profile_rule(rule, context));
  const std::string text = format_uuid(id);
  const std::string grant = format_uuid(grant_id);
  // Both identifiers are formatted into locals first, since the segments only view them:
  // v1/{collection}/{id}/task-grants/{grant}/revoke.
  const std::array<std::string_view, 6> segments{"v1", collection(subject), text,
                                                 "task-grants", grant, "revoke"};
  TABULON_TRY_ASSIGN(std::string url, route_url(client, segments));
  PreparedRequest request = prepare_request(client, "POST", std::move(url));
  // The casework headers are added from the context before the POST is sent once.
  TABULON_TRY(casework_request_headers(request, context));
  TABULON_TRY_ASSIGN(auto revocation,
                     send_once(client, request, read_task_grant_revocation));
  // A revocation not performed, or of another grant, must not read as done.
  if (revocation.document.id != grant_id || !revocation.document.invalidated) {
    // Both mismatches are reported as a protocol body failure with status 200, keeping the
    // answer's trace id.
    return std::unexpected(CaseworkError::protocol(200, CaseworkProtocolFailure::Body,
                                                   std::move(revocation.trace_id)));
  }
  return revocation;
}

template <class Reader>
std::expected<Decoded<ReaderDocument<Reader>>, CaseworkError> send_bearer_only(
    const CaseworkClient& client, const BearerToken& token, std::string_view method,
    std::string url, const Reader& reader) {
  // Only the bearer token is attached here, not the casework context headers.
  PreparedRequest request = prepare_request(client, method, std::move(url));
  bearer_only_headers(request, token);
  return send_once(client, request, reader);
}

}  // namespace

std::expected<Decoded<TaskTemplatePreviews>, CaseworkError> preview_task_templates(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& item_id) {
  return read_subject_route(client, context, Subject::WorkItem, item_id, "task-templates",
                            read_task_template_previews);
}
std::expected<Decoded<TaskTemplatePreviews>, CaseworkError> preview_review_task_templates(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& task_id) {
  return read_subject_route(client, context, Subject::ReviewTask, task_id, "task-templates",
                            read_task_template_previews);
}

std::expected<Decoded<TaskGrantList>, CaseworkError> list_task_grants(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& item_id) {
  return read_subject_route(client, context, Subject::WorkItem, item_id, "task-grants",
                            read_task_grant_list);
}
std::expected<Decoded<TaskGrantList>, CaseworkError> list_review_task_grants(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& task_id) {
  return read_subject_route(client, context, Subject::ReviewTask, task_id, "task-grants",
                            read_task_grant_list);
}

std::expected<Decoded<TaskGrantView>, CaseworkError> approve_task_grant(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& item_id,
    std::int64_t expected_revision, std::string_view idempotency_key,
    const TaskApprovalRequest& approval, const Sleeper& sleep) {
  return approve_at(client, context, Subject::WorkItem, item_id, expected_revision,
                    idempotency_key, approval, sleep);
}

std::expected<Decoded<TaskGrantView>, CaseworkError> approve_review_task_grant(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& task_id,
    std::int64_t expected_revision, std::string_view idempotency_key,
    const TaskApprovalRequest& approval, const Sleeper& sleep) {
  TABULON_TRY_ASSIGN(auto grant, approve_at(client, context, Subject::ReviewTask, task_id,
                                            expected_revision, idempotency_key, approval, sleep));
  const TaskGrantView& view = grant.document;
  if (view.template_id != approval.template_id ||
      view.template_version != approval.template_version || view.invalidated) {
    return std::unexpected(CaseworkError::protocol(200, CaseworkProtocolFailure::Body,
                                                   std::move(grant.trace_id)));
  }
  return grant;
}

std::expected<Decoded<TaskGrantRevocation>, CaseworkError> revoke_task_grant(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& item_id,
    const Uuid& grant_id) {
  return revoke_at(client, context, SourceProfileRule::Required, Subject::WorkItem, item_id,
                   grant_id);
}
std::expected<Decoded<TaskGrantRevocation>, CaseworkError> revoke_review_task_grant(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& task_id,
    const Uuid& grant_id) {
  return revoke_at(client, context, SourceProfileRule::Refused, Subject::ReviewTask, task_id,
                   grant_id);
}

std::expected<Decoded<TaskGrantStatus>, CaseworkError> task_grant_status(
    const CaseworkClient& client, const BearerToken& token, const Uuid& grant_id) {
  const std::string grant = format_uuid(grant_id);
  const std::array<std::string_view, 4> segments{"v1", "task-grants", grant, "status"};
  TABULON_TRY_ASSIGN(std::string url, route_url(client, segments));
  return send_bearer_only(client, token, "GET", std::move(url), read_task_grant_status);
}

std::expected<Decoded<TaskAssertionResponse>, CaseworkError> task_assertion(
    const CaseworkClient& client, const BearerToken& token, const Uuid& grant_id) {
  TABULON_TRY_ASSIGN(std::string url, task_assertion_url(client, grant_id));
  return send_bearer_only(client, token, "POST", std::move(url), read_task_assertion_response);
}

}  // namespace tabulon::casework
