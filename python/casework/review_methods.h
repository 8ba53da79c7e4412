// The arguments and results of the review-request methods: the submission digest a caller
// expects, the readers of the accepted binding and the result-feed query, and the envelopes of
// the review client's replies (a review result's availability sets the envelope's kind).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <expected>
#include <string>
#include <type_traits>

#include "casework/documents.h"
#include "casework/review_documents.h"
#include "casework/review_requests.h"
#include "casework/review_results.h"
#include "python/casework/arguments.h"
#include "python/casework/results.h"
#include "python/common/document_python.h"
#include "python/common/outcome.h"

namespace tabulon::casework_py {

inline constexpr const char* kSubmissionDigestInvalid = "the submission digest is invalid";

// A str of "sha256:" and 64 lowercase hexadecimal digits ("the submission digest is invalid").
struct SubmissionDigestArgument {
  using Value = std::string;
  static py::Expected<Value> extract(PyObject* slot, const char* parameter);
  static py::Expected<std::string> check(const Value& text);
};

// The caller's documents as the review documents read them, but for a `resultConstraints`
// given as None: read as the JSON null, which the protocol refuses (only an object is a
// constraint), never as no constraints.
std::expected<casework::ReviewCreateRequest, DocumentReadError> read_review_create_argument(
    const JsonValue& value);
std::expected<casework::ReviewCancelRequest, DocumentReadError> read_review_cancel_argument(
    const JsonValue& value);
std::expected<casework::ReviewPageQuery, DocumentReadError> read_review_page_query(
    const JsonValue& value);
// The accepted binding a caller hands back: the object the service answered, or an array of
// exactly its four values in member order (each nested binding in either form too).
std::expected<casework::ReviewRequestAccepted, DocumentReadError> read_accepted_argument(
    const JsonValue& value);

using ReviewCreate = DocumentArgument<casework::ReviewCreateRequest, read_review_create_argument>;
using ReviewCancel = DocumentArgument<casework::ReviewCancelRequest, read_review_cancel_argument>;
using AcceptedBinding = DocumentArgument<casework::ReviewRequestAccepted, read_accepted_argument>;
using ReviewResultsQuery =
    OptionalDocumentArgument<casework::ReviewPageQuery, read_review_page_query>;

// A review reply's document written by its rules.
template <const auto& Rules>
py::Outcome review_reply_envelope(
    const casework::ReviewReply<typename std::remove_cvref_t<decltype(Rules)>::Doc>& reply) {
  return converted_envelope(py::document_to_python(reply.document, Rules), reply.trace_id);
}

// A result-feed page read straight into Python objects in one pass over its text, when that
// pass takes it and the objects plainly pass the page's checks (feed_page_passes); otherwise
// read the plain way, whose outcome (the same objects, or the same refusal) stands.
py::Outcome review_results_envelope(casework::UnreadAnswer<casework::ReviewResultFeedPage>&& answer);
// The same page read the plain way: strict JSON, the page and its checks, then its objects.
py::Outcome review_results_plain_envelope(
    casework::UnreadAnswer<casework::ReviewResultFeedPage>&& answer);

// The page object as the one pass builds it (UUIDs in the written form) passes
// check_result_feed_page: at most 100 items, no nil eventId, and a nextCursor only beside items,
// equal to the last one's eventId. Never true for a page that check refuses.
bool feed_page_passes(PyObject* page);

// {"kind": "available", "pending", "concealed_or_unknown" or "expired", "value": the result
// (None but when available), "trace_id": ...}.
py::Outcome review_result_envelope(const casework::ReviewResultAvailability& availability);

}  // namespace tabulon::casework_py
