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

#include "casework/request.h"
#include "casework/value_forms.h"
#include "platform/document_rules.h"
#include "platform/json_value.h"
#include "platform/uuid.h"

namespace tabulon::casework {

struct IssuerPrincipal {
  std::string issuer;
  std::string subject;
  friend bool operator==(const IssuerPrincipal&, const IssuerPrincipal&) = default;
};
inline constexpr auto kIssuerPrincipal = document_rules<IssuerPrincipal>(
    "struct IssuerPrincipal",
    required<&IssuerPrincipal::issuer, Text>("issuer"),
    required<&IssuerPrincipal::subject, Text>("subject"));

struct SourceBinding {
  std::string source_revision;
  std::string version;
  std::optional<std::string> integrity;
  std::string generation;
  friend bool operator==(const SourceBinding&, const SourceBinding&) = default;
};
inline constexpr auto kSourceBinding = document_rules<SourceBinding>(
    "struct SourceBinding",
    required<&SourceBinding::source_revision, Text>("sourceRevision"),
    required<&SourceBinding::version, Text>("version"),
    optional<&SourceBinding::integrity, Text>("integrity"),
    required<&SourceBinding::generation, Text>("generation"));

struct SubjectRef {
  std::string source_id;
  std::string kind;
  std::string id;
  friend bool operator==(const SubjectRef&, const SubjectRef&) = default;
};
inline constexpr auto kSubjectRef = document_rules<SubjectRef>(
    "struct SubjectRef",
    required<&SubjectRef::source_id, Text>("sourceId"),
    required<&SubjectRef::kind, Text>("kind"),
    required<&SubjectRef::id, Text>("id"));

struct SubjectBinding {
  std::string source;
  std::string type;
  std::string id;
  std::string version;
  std::string digest;  // a Sha256Digest
  friend bool operator==(const SubjectBinding&, const SubjectBinding&) = default;
};
inline constexpr auto kSubjectBinding = document_rules<SubjectBinding>(
    "struct SubjectBinding",
    required<&SubjectBinding::source, Text>("source"),
    required<&SubjectBinding::type, Text>("type"),
    required<&SubjectBinding::id, Text>("id"),
    required<&SubjectBinding::version, Text>("version"),
    required<&SubjectBinding::digest, Digest>("digest"));

struct PolicyBinding {
  std::string id;
  std::string version;
  std::string digest;  // a Sha256Digest
  friend bool operator==(const PolicyBinding&, const PolicyBinding&) = default;
};
inline constexpr auto kPolicyBinding = document_rules<PolicyBinding>(
    "struct PolicyBinding",
    required<&PolicyBinding::id, Text>("id"),
    required<&PolicyBinding::version, Text>("version"),
    required<&PolicyBinding::digest, Digest>("digest"));

// ---- pages ---------------------------------------------------------------------------------

enum class PageStatus : std::uint8_t { Complete, BudgetExhausted, SourceUnavailable };
inline constexpr std::array<std::string_view, 3> kPageStatusNames{
    "complete", "budget-exhausted", "source-unavailable"};
// The value text, or an object whose one member is named by it and holds null.
using PageStatusName = Name<PageStatus, kPageStatusNames, true>;
std::string_view page_status_name(PageStatus status) noexcept;

// A page of a listing whose item documents follow `ItemRules`.
template <class Item>
struct Page {
  std::vector<Item> items;
  std::optional<std::string> next_cursor;  // kept as received
  PageStatus status = PageStatus::Complete;
};
template <class Item, const auto& ItemRules>
inline constexpr auto kPage = document_rules<Page<Item>>(
    "struct Page",
    required<&Page<Item>::items, List<Nested<ItemRules>>>("items"),
    optional<&Page<Item>::next_cursor, Text>("nextCursor"),
    required<&Page<Item>::status, PageStatusName>("status"));

// ---- the review page query -----------------------------------------------------------------

struct ReviewPageQuery {
  std::optional<Uuid> cursor;
  std::optional<std::uint64_t> limit;
  friend bool operator==(const ReviewPageQuery&, const ReviewPageQuery&) = default;
};
inline constexpr auto kReviewPageQuery = document_rules<ReviewPageQuery>(
    "struct ReviewPageQuery",
    optional<&ReviewPageQuery::cursor, UuidText>("cursor"),
    optional<&ReviewPageQuery::limit, Count>("limit"));

// ---- offered actions, assignment and delegation ----------------------------------------------

struct CaseworkAction {
  std::string operation;
  std::string href;
  std::string if_match;
  friend bool operator==(const CaseworkAction&, const CaseworkAction&) = default;
};
inline constexpr auto kCaseworkAction = document_rules<CaseworkAction>(
    "struct CaseworkAction",
    required<&CaseworkAction::operation, Text>("operation"),
    required<&CaseworkAction::href, Text>("href"),
    required<&CaseworkAction::if_match, Text>("ifMatch"));

// A work item's `actions`: a JSON array of offered actions, in the order received.
std::expected<std::vector<CaseworkAction>, DocumentReadError> deserialize_casework_action_list(
    const JsonValue& value);

struct AssignmentRequest {
  IssuerPrincipal assignee;
  std::optional<std::string> reason;
  friend bool operator==(const AssignmentRequest&, const AssignmentRequest&) = default;
};
inline constexpr auto kAssignmentRequest =
    document_rules<AssignmentRequest>(
        "struct AssignmentRequest",
        required<&AssignmentRequest::assignee, Nested<kIssuerPrincipal>>("assignee"),
        optional<&AssignmentRequest::reason, Text>("reason"))
        .with_min_positional(1);  // the reason may be left off the end

struct DelegateRequest {
  IssuerPrincipal delegate;
  std::optional<std::string> reason;
  friend bool operator==(const DelegateRequest&, const DelegateRequest&) = default;
};
inline constexpr auto kDelegateRequest =
    document_rules<DelegateRequest>(
        "struct DelegateRequest",
        required<&DelegateRequest::delegate, Nested<kIssuerPrincipal>>("delegate"),
        optional<&DelegateRequest::reason, Text>("reason"))
        .with_min_positional(1);

// Set the assignment or delegation as the request's compact JSON body (the person first, then
// the reason when present), with `content-type: application/json` unless the request has one.
// A request that already failed is left as it is.
void json_body_assignment_request(PreparedRequest& request, const AssignmentRequest& body);
void json_body_delegate_request(PreparedRequest& request, const DelegateRequest& body);

}  // namespace tabulon::casework
