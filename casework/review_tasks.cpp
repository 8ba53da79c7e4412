/*
 * Reads review tasks and their listings from the casework service, and checks each decoded answer
 * against the request that produced it. The three listings go through review_listing. It checks
 * the source profile, queue and limit, builds the query pairs, reads the page with read_route, and
 * hands the page and its agreement flag to agreed. A single task follows the same path with no
 * query pairs. The agreement predicates are public and work only on decoded documents. They share
 * small helpers for the page limit, the queue filter and the ordering of own decisions.
 */
#include "casework/review_tasks.h"

#include <algorithm>
#include <span>
#include <type_traits>

#include "casework/internal/route_reads.h"
#include "platform/try.h"

namespace tabulon::casework {

namespace {

// The page bound used by within_limit when a query gives no limit of its own.
constexpr std::uint64_t kMaxPageItems = 100;
// The byte bound that is_visible_text applies to each own decision's requester reference.
constexpr std::size_t kMaxRequesterReferenceBytes = 256;

// At most `limit` items, or 100 without one.
template <class Item>
bool within_limit(const ReviewPage<Item>& page, const std::optional<std::uint64_t>& limit) {
  // With a limit of 10, a page of 11 items fails. With no limit, a page of 100 items passes and a
  // page of 101 fails.
  return page.items.size() <= limit.value_or(kMaxPageItems);
}

// The queue asked for, or any queue when none was.
bool in_queue(const std::string& queue, const std::optional<std::string>& asked) noexcept {
  return !asked || queue == *asked;
}

// With no ownership filter, open and held tasks fit and decided ones do not. Unclaimed asks for
// Open and AssignedToMe asks for Held, so a decided task never fits either filter.
bool fits_ownership(const ReviewerTaskState& state,
                    const std::optional<ReviewTaskOwnership>& ownership) noexcept {
  using Kind = ReviewerTaskState::Kind;
  if (!ownership) return state.kind != Kind::Decided;
  return state.kind ==
         (*ownership == ReviewTaskOwnership::Unclaimed ? Kind::Open : Kind::Held);
}

// Strictly later in the own-decision order: a later decision, or the same instant and a
// greater task identifier.
bool precedes(const OwnReviewDecision& earlier, const OwnReviewDecision& later) noexcept {
  const Instant& a = earlier.decision_receipt.decided_at;
  const Instant& b = later.decision_receipt.decided_at;
  // Equal instants fall back to the task identifier, so two items with the same instant and the
  // same identifier give false.
  return a > b || (a == b && earlier.task_id > later.task_id);
}

// The steps of every review listing: the source profile (optional), the queue and the limit
// checked in that order, the query pairs ("queue", the listing's own filters, "cursor",
// "limit"), the read of the page and its agreement with the request.
template <const auto& PageRules, class Query, class Filters, class Agrees>
std::expected<Decoded<typename std::remove_cvref_t<decltype(PageRules)>::Doc>, CaseworkError>
review_listing(const CaseworkClient& client, const CaseworkCallContext& context,
               std::span<const std::string_view> segments, const Query& query,
               const Filters& add_filters, const Agrees& page_agrees) {
  // Each TABULON_TRY returns its error at once, so a profile error wins over a queue error, and a
  // queue error wins over a limit error. The cursor is not passed to the check; only the limit is.
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::Optional, context));
  TABULON_TRY(check_queue(query.queue, kReviewQueueInvalid));
  TABULON_TRY(check_cursor_and_limit(std::nullopt, query.limit));
  ReviewPairTexts texts;
  QueryPairs pairs;
  add_pair(pairs, "queue", query.queue);
  add_filters(pairs, texts);
  add_review_page_pairs(pairs, {query.cursor, query.limit}, texts);
  TABULON_TRY_ASSIGN(auto page, read_route<Nested<PageRules>>(client, context, segments, pairs));
  // Read errors have already returned above. A decoded page always reaches agreed together with
  // this flag, which decides the result.
  const bool agrees = page_agrees(page.document);
  return agreed(std::move(page), agrees);
}

}  // namespace

// The decision enum indexes kReviewDecisionTypeNames, so ChangesRequested is checked as
// "changes-requested". The outcome and its label go in as views of the receipt's own strings.
bool is_valid_receipt(const ReviewDecisionReceipt& receipt) noexcept {
  return validate_identifier_record(IdentifierRecordView{
      receipt.policy.id, receipt.policy.version,
      kReviewDecisionTypeNames[static_cast<std::size_t>(receipt.decision)],
      receipt.outcome ? std::optional<std::string_view>(*receipt.outcome) : std::nullopt,
      receipt.outcome_label ? std::optional<std::string_view>(*receipt.outcome_label)
                            : std::nullopt});
}

// These readers apply only the document rules. The queue and limit of a query are checked later,
// when it reaches review_listing.
std::expected<ReviewTaskQuery, DocumentReadError> review_task_query_from_value(
    const JsonValue& value) {
  return read_document(value, kReviewTaskQuery);
}
std::expected<OwnReviewDecisionQuery, DocumentReadError> own_review_decision_query_from_value(
    const JsonValue& value) {
  return read_document(value, kOwnReviewDecisionQuery);
}
std::expected<SupervisoryReviewTaskQuery, DocumentReadError>
supervisory_review_task_query_from_value(const JsonValue& value) {
  return read_document(value, kSupervisoryReviewTaskQuery);
}

// An empty page agrees whenever its limit holds. The profile must equal one entry of
// eligibleProfiles exactly.
bool review_task_page_agrees(const ReviewTaskPage& page, const ReviewTaskQuery& query,
                             std::string_view profile) noexcept {
  return within_limit(page, query.limit) &&
         std::all_of(page.items.begin(), page.items.end(), [&](const ReviewerTask& task) {
           // decidedByCaller must be absent, not merely false, so a listed task carrying
           // "decidedByCaller": false fails.
           return !task.decided_by_caller && !task.decision_receipt &&
                  fits_ownership(task.state, query.ownership) &&
                  in_queue(task.queue, query.queue) &&
                  std::find(task.eligible_profiles.begin(), task.eligible_profiles.end(),
                            profile) != task.eligible_profiles.end();
         });
}

bool review_task_agrees(const ReviewerTask& task, const Uuid& task_id) noexcept {
  const bool decided = task.state.kind == ReviewerTaskState::Kind::Decided;
  // For an open or held task, decidedByCaller must be absent, and value_or(false) then forbids a
  // receipt. For a decided task, true requires a valid receipt and false forbids one.
  return task.task_id == task_id && task.decided_by_caller.has_value() == decided &&
         task.decision_receipt.has_value() == task.decided_by_caller.value_or(false) &&
         (!task.decision_receipt || is_valid_receipt(*task.decision_receipt));
}

bool own_review_decision_page_agrees(const OwnReviewDecisionPage& page,
                                     const OwnReviewDecisionQuery& query) noexcept {
  // The adjacent_find below looks for the first neighbouring pair that breaks the descending
  // order. Items decided at t2 and then t1, with t2 later, pass; a repeated item fails.
  const auto& items = page.items;
  return within_limit(page, query.limit) &&
         std::all_of(items.begin(), items.end(),
                     [&](const OwnReviewDecision& item) {
                       return in_queue(item.queue, query.queue) &&
                              is_visible_text(item.requester_reference,
                                              kMaxRequesterReferenceBytes) &&
                              is_valid_receipt(item.decision_receipt);
                     }) &&
         std::adjacent_find(items.begin(), items.end(),
                            [](const OwnReviewDecision& a, const OwnReviewDecision& b) {
                              return !precedes(a, b);
                            }) == items.end();
}

bool supervisory_review_task_page_agrees(const SupervisoryReviewTaskPage& page,
                                         const SupervisoryReviewTaskQuery& query) noexcept {
  return within_limit(page, query.limit) &&
         std::all_of(page.items.begin(), page.items.end(), [&](const SupervisoryReviewTask& task) {
           // With no requestId in the query, items of any request pass.
           return in_queue(task.queue, query.queue) &&
                  (!query.request_id || task.request_id == *query.request_id);
         });
}

std::expected<Decoded<ReviewerTask>, CaseworkError> decode_reviewer_task(
    http::HttpResponse& response, std::uint16_t expected, std::uint64_t max_response_bytes) {
  // Status and size handling belong to decode_json_response. The lambda only parses the body with
  // kReviewerTask, and no agreement check runs here.
  return decode_json_response(response, expected, max_response_bytes, [](std::string_view text) {
    return read_document_text(text, kReviewerTask);
  });
}

std::expected<Decoded<ReviewTaskPage>, CaseworkError> review_tasks(
    const CaseworkClient& client, const CaseworkCallContext& context,
    const ReviewTaskQuery& query) {
  const std::array<std::string_view, 2> segments{"v1", "review-tasks"};
  // No pair is added without a filter. The ownership enum indexes the names, so Unclaimed is sent
  // as "unclaimed".
  const auto ownership = [&](QueryPairs& pairs, ReviewPairTexts&) {
    if (!query.ownership) return;
    pairs.emplace_back("ownership",
                       kReviewTaskOwnershipNames[static_cast<std::size_t>(*query.ownership)]);
  };
  return review_listing<kReviewTaskPage>(
      client, context, segments, query, ownership, [&](const ReviewTaskPage& page) {
        // The caller's profile from the context is matched against each task's eligibleProfiles.
        return review_task_page_agrees(page, query, context.profile);
      });
}

std::expected<Decoded<ReviewerTask>, CaseworkError> review_task(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& task_id) {
  // A single task needs only the profile check; it has no queue, limit or query pairs.
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::Optional, context));
  const auto id = uuid_text(task_id);
  // The last segment views the characters of id, a local that outlives the read_route call below.
  const std::array<std::string_view, 3> segments{"v1", "review-tasks",
                                                 std::string_view(id.data(), id.size())};
  TABULON_TRY_ASSIGN(auto task, read_route<Nested<kReviewerTask>>(client, context, segments, {}));
  const bool agrees = review_task_agrees(task.document, task_id);
  return agreed(std::move(task), agrees);
}

std::expected<Decoded<OwnReviewDecisionPage>, CaseworkError> own_review_decisions(
    const CaseworkClient& client, const CaseworkCallContext& context,
    const OwnReviewDecisionQuery& query) {
  const std::array<std::string_view, 3> segments{"v1", "review-tasks", "own-decisions"};
  // This listing has no filter beyond the queue, so the filter adder does nothing.
  return review_listing<kOwnReviewDecisionPage>(
      client, context, segments, query, [](QueryPairs&, ReviewPairTexts&) {},
      [&](const OwnReviewDecisionPage& page) {
        return own_review_decision_page_agrees(page, query);
      });
}

std::expected<Decoded<SupervisoryReviewTaskPage>, CaseworkError> supervisory_review_tasks(
    const CaseworkClient& client, const CaseworkCallContext& context,
    const SupervisoryReviewTaskQuery& query) {
  const std::array<std::string_view, 3> segments{"v1", "review-tasks", "supervision"};
  return review_listing<kSupervisoryReviewTaskPage>(
      client, context, segments, query,
      [&](QueryPairs& pairs, ReviewPairTexts& texts) {
        // The requestId pair goes after queue and before cursor and limit, following
        // review_listing's order.
        add_uuid_pair(pairs, "requestId", query.request_id, texts);
      },
      [&](const SupervisoryReviewTaskPage& page) {
        return supervisory_review_task_page_agrees(page, query);
      });
}

}  // namespace tabulon::casework
