// The documents several casework features share: persons, source and review bindings, subject
// references, pages, the review page query, offered actions and the assignment and delegation
// bodies. Each is a table of members for the one document reader and writer.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "casework/document.h"
#include "casework/request.h"
#include "casework/value_forms.h"
#include "platform/json_value.h"
#include "platform/uuid.h"

namespace tabulon::casework {

struct IssuerPrincipal {
  std::string issuer;
  std::string subject;
  friend bool operator==(const IssuerPrincipal&, const IssuerPrincipal&) = default;
};
inline constexpr DocumentRules<IssuerPrincipal, 2> kIssuerPrincipal{
    .name = "struct IssuerPrincipal",
    .members = {{
        {"issuer", Presence::Required, read_text<&IssuerPrincipal::issuer>,
         write_text<&IssuerPrincipal::issuer>},
        {"subject", Presence::Required, read_text<&IssuerPrincipal::subject>,
         write_text<&IssuerPrincipal::subject>},
    }},
};

struct SourceBinding {
  std::string source_revision;
  std::string version;
  std::optional<std::string> integrity;
  std::string generation;
  friend bool operator==(const SourceBinding&, const SourceBinding&) = default;
};
inline constexpr DocumentRules<SourceBinding, 4> kSourceBinding{
    .name = "struct SourceBinding",
    .members = {{
        {"sourceRevision", Presence::Required, read_text<&SourceBinding::source_revision>,
         write_text<&SourceBinding::source_revision>},
        {"version", Presence::Required, read_text<&SourceBinding::version>,
         write_text<&SourceBinding::version>},
        {"integrity", Presence::Optional, read_text<&SourceBinding::integrity>,
         write_text<&SourceBinding::integrity>},
        {"generation", Presence::Required, read_text<&SourceBinding::generation>,
         write_text<&SourceBinding::generation>},
    }},
};

struct SubjectRef {
  std::string source_id;
  std::string kind;
  std::string id;
  friend bool operator==(const SubjectRef&, const SubjectRef&) = default;
};
inline constexpr DocumentRules<SubjectRef, 3> kSubjectRef{
    .name = "struct SubjectRef",
    .members = {{
        {"sourceId", Presence::Required, read_text<&SubjectRef::source_id>,
         write_text<&SubjectRef::source_id>},
        {"kind", Presence::Required, read_text<&SubjectRef::kind>, write_text<&SubjectRef::kind>},
        {"id", Presence::Required, read_text<&SubjectRef::id>, write_text<&SubjectRef::id>},
    }},
};

struct SubjectBinding {
  std::string source;
  std::string type;
  std::string id;
  std::string version;
  std::string digest;  // a Sha256Digest
  friend bool operator==(const SubjectBinding&, const SubjectBinding&) = default;
};
inline constexpr DocumentRules<SubjectBinding, 5> kSubjectBinding{
    .name = "struct SubjectBinding",
    .members = {{
        {"source", Presence::Required, read_text<&SubjectBinding::source>,
         write_text<&SubjectBinding::source>},
        {"type", Presence::Required, read_text<&SubjectBinding::type>,
         write_text<&SubjectBinding::type>},
        {"id", Presence::Required, read_text<&SubjectBinding::id>, write_text<&SubjectBinding::id>},
        {"version", Presence::Required, read_text<&SubjectBinding::version>,
         write_text<&SubjectBinding::version>},
        {"digest", Presence::Required, read_digest<&SubjectBinding::digest>,
         write_text<&SubjectBinding::digest>},
    }},
};

struct PolicyBinding {
  std::string id;
  std::string version;
  std::string digest;  // a Sha256Digest
  friend bool operator==(const PolicyBinding&, const PolicyBinding&) = default;
};
inline constexpr DocumentRules<PolicyBinding, 3> kPolicyBinding{
    .name = "struct PolicyBinding",
    .members = {{
        {"id", Presence::Required, read_text<&PolicyBinding::id>, write_text<&PolicyBinding::id>},
        {"version", Presence::Required, read_text<&PolicyBinding::version>,
         write_text<&PolicyBinding::version>},
        {"digest", Presence::Required, read_digest<&PolicyBinding::digest>,
         write_text<&PolicyBinding::digest>},
    }},
};

// ---- pages ---------------------------------------------------------------------------------

enum class PageStatus : std::uint8_t { Complete, BudgetExhausted, SourceUnavailable };
// "complete", "budget-exhausted", "source-unavailable".
std::string_view page_status_name(PageStatus status) noexcept;
// The value text, or an object whose one member is named by it and holds null.
std::optional<PageStatus> read_page_status(const JsonValue& value) noexcept;

template <auto Field>
bool read_page_status_member(const JsonValue& value, auto& doc, DocumentReadError::Kind&) {
  auto status = read_page_status(value);
  if (!status) return false;
  doc.*Field = *status;
  return true;
}
template <auto Field>
bool write_page_status_member(const auto& doc, std::optional<WrittenValue>& out) {
  out = WrittenValue{JsonValue::string(std::string(page_status_name(doc.*Field)))};
  return true;
}

// A page of a listing whose item documents follow `ItemRules`.
template <class Item>
struct Page {
  std::vector<Item> items;
  std::optional<std::string> next_cursor;  // kept as received
  PageStatus status = PageStatus::Complete;
};
template <class Item, const auto& ItemRules>
inline constexpr DocumentRules<Page<Item>, 3> kPage{
    .name = "struct Page",
    .members = {{
        {"items", Presence::Required, read_nested_list<&Page<Item>::items, ItemRules>,
         write_nested_list<&Page<Item>::items, ItemRules>},
        {"nextCursor", Presence::Optional, read_text<&Page<Item>::next_cursor>,
         write_text<&Page<Item>::next_cursor>},
        {"status", Presence::Required, read_page_status_member<&Page<Item>::status>,
         write_page_status_member<&Page<Item>::status>},
    }},
};

// ---- the review page query -----------------------------------------------------------------

struct ReviewPageQuery {
  std::optional<Uuid> cursor;
  std::optional<std::uint64_t> limit;
  friend bool operator==(const ReviewPageQuery&, const ReviewPageQuery&) = default;
};
bool read_query_limit(const JsonValue& value, ReviewPageQuery& doc, DocumentReadError::Kind& kind);
inline constexpr DocumentRules<ReviewPageQuery, 2> kReviewPageQuery{
    .name = "struct ReviewPageQuery",
    .members = {{
        {"cursor", Presence::Optional, read_uuid<&ReviewPageQuery::cursor>,
         write_uuid<&ReviewPageQuery::cursor>},
        {"limit", Presence::Optional, read_query_limit, write_integer<&ReviewPageQuery::limit>},
    }},
};

// ---- offered actions, assignment and delegation ----------------------------------------------

struct CaseworkAction {
  std::string operation;
  std::string href;
  std::string if_match;
  friend bool operator==(const CaseworkAction&, const CaseworkAction&) = default;
};
inline constexpr DocumentRules<CaseworkAction, 3> kCaseworkAction{
    .name = "struct CaseworkAction",
    .members = {{
        {"operation", Presence::Required, read_text<&CaseworkAction::operation>,
         write_text<&CaseworkAction::operation>},
        {"href", Presence::Required, read_text<&CaseworkAction::href>,
         write_text<&CaseworkAction::href>},
        {"ifMatch", Presence::Required, read_text<&CaseworkAction::if_match>,
         write_text<&CaseworkAction::if_match>},
    }},
};

// A work item's `actions`: a JSON array of offered actions, in the order received.
std::expected<std::vector<CaseworkAction>, DocumentReadError> deserialize_casework_action_list(
    const JsonValue& value);

struct AssignmentRequest {
  IssuerPrincipal assignee;
  std::optional<std::string> reason;
  friend bool operator==(const AssignmentRequest&, const AssignmentRequest&) = default;
};
inline constexpr DocumentRules<AssignmentRequest, 2> kAssignmentRequest{
    .name = "struct AssignmentRequest",
    .members = {{
        {"assignee", Presence::Required,
         read_nested<&AssignmentRequest::assignee, kIssuerPrincipal>,
         write_nested<&AssignmentRequest::assignee, kIssuerPrincipal>},
        {"reason", Presence::Optional, read_text<&AssignmentRequest::reason>,
         write_text<&AssignmentRequest::reason>},
    }},
    .min_positional = 1,  // the reason may be left off the end
};

struct DelegateRequest {
  IssuerPrincipal delegate;
  std::optional<std::string> reason;
  friend bool operator==(const DelegateRequest&, const DelegateRequest&) = default;
};
inline constexpr DocumentRules<DelegateRequest, 2> kDelegateRequest{
    .name = "struct DelegateRequest",
    .members = {{
        {"delegate", Presence::Required, read_nested<&DelegateRequest::delegate, kIssuerPrincipal>,
         write_nested<&DelegateRequest::delegate, kIssuerPrincipal>},
        {"reason", Presence::Optional, read_text<&DelegateRequest::reason>,
         write_text<&DelegateRequest::reason>},
    }},
    .min_positional = 1,
};

// Sets `body` written by `rules` as the request's compact JSON body, with `content-type:
// application/json` unless the request has one. A body that cannot be written leaves the request
// failed (the senders refuse it before anything is sent); a failed request is left as it is.
template <class Body, class Rules>
void set_document_body(PreparedRequest& request, const Body& body, const Rules& rules) {
  if (request.failed) return;
  auto text = document_json_text(body, rules);
  if (!text) {
    request.failed = true;
    return;
  }
  set_json_body(request, std::move(*text));
}

// Set the assignment or delegation as the request's compact JSON body (the person first, then
// the reason when present), with `content-type: application/json` unless the request has one.
// A request that already failed is left as it is.
void json_body_assignment_request(PreparedRequest& request, const AssignmentRequest& body);
void json_body_delegate_request(PreparedRequest& request, const DelegateRequest& body);

}  // namespace tabulon::casework
