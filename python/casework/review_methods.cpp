/*
 * Adapts the review-request methods' Python arguments and replies. It checks a submission digest,
 * reads the create, cancel, page-query and accepted-binding documents with small departures from
 * the plain readers, and builds the envelopes handed back to Python. A result-feed page first goes
 * through a one-pass conversion to Python objects, which feed_page_passes checks against the page
 * rules. If either step fails, the pending error is cleared and review_results_plain_envelope
 * decides the outcome. A single review result gets an envelope whose kind key is overwritten with
 * an interned availability name.
 */
#include "python/casework/review_methods.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "casework/value_forms.h"
#include "python/casework/exception.h"

namespace tabulon::casework_py {

// Takes the slot's str as text; a non-str slot fails inside py::extract_text, before check runs.
py::Expected<std::string> SubmissionDigestArgument::extract(PyObject* slot,
                                                           const char* parameter) {
  return py::extract_text(slot, parameter);
}

// Runs after extract. A text failing the digest test raises the argument failure with
// kSubmissionDigestInvalid; any other text passes through unchanged.
py::Expected<std::string> SubmissionDigestArgument::check(const Value& text) {
  if (!casework::is_sha256_digest(text)) {
    return std::unexpected(raise_argument_failure(kSubmissionDigestInvalid));
  }
  return text;
}

std::expected<casework::ReviewCreateRequest, DocumentReadError> read_review_create_argument(
    const JsonValue& value) {
  // Only an object can carry the member. A non-object value, or a missing resultConstraints, goes
  // straight to read_review_create_request.
  if (value.is_object()) {
    const JsonValue* constraints = value.find("resultConstraints");
    // A resultConstraints set to null is refused here as an InvalidValue, so it is never read as
    // no constraints.
    if (constraints != nullptr && constraints->is_null()) {
      return std::unexpected(DocumentReadError{ReadKind::InvalidValue, "struct ReviewCreateRequest",
                                               "resultConstraints"});
    }
  }
  return casework::read_review_create_request(value);
}

std::expected<casework::ReviewCancelRequest, DocumentReadError> read_review_cancel_argument(
    const JsonValue& value) {
  return read_document(value, casework::kReviewCancelRequest);
}

std::expected<casework::ReviewPageQuery, DocumentReadError> read_review_page_query(
    const JsonValue& value) {
  return read_document(value, casework::kReviewPageQuery);
}

namespace {

// The service answers the binding as an object only; a caller may give it as an array too.
constexpr auto kAcceptedArgument = [] {
  // Copies the service's rules and only turns on positional reading, so the binding also reads
  // from an array; all other rules stay as the service's.
  auto rules = casework::kReviewRequestAccepted;
  rules.positional = true;
  return rules;
}();

// The availability kinds' names, made on first use (again after a failure) and kept for the
// process; the interpreter lock is held.
PyObject* availability_name(casework::ReviewResultAvailabilityKind kind) {
  static constexpr std::array<const char*, 4> kTexts{"available", "pending",
                                                     "concealed_or_unknown", "expired"};
  // Each entry is null until made. A failed intern leaves it null with the error set, so a later
  // call tries again.
  static std::array<PyObject*, 4> names{};
  // The kind's enum value indexes both arrays directly, so it must be below 4.
  const auto index = static_cast<std::size_t>(kind);
  if (names[index] == nullptr) names[index] = PyUnicode_InternFromString(kTexts[index]);
  return names[index];
}

}  // namespace

std::expected<casework::ReviewRequestAccepted, DocumentReadError> read_accepted_argument(
    const JsonValue& value) {
  return read_document(value, kAcceptedArgument);
}

bool feed_page_passes(PyObject* page) {
  static constexpr std::string_view kNil = "00000000-0000-0000-0000-000000000000";
  const auto text_of = [](PyObject* object) -> std::optional<std::string_view> {
    Py_ssize_t size = 0;
    // text_of gives a view only of a str. A null object, a non-str or a failed UTF-8 encoding
    // gives nullopt; the last may leave a Python error, which review_results_envelope clears.
    const char* data = object && PyUnicode_Check(object)
                           ? PyUnicode_AsUTF8AndSize(object, &size) : nullptr;
    if (data == nullptr) return std::nullopt;
    return std::string_view(data, static_cast<std::size_t>(size));
  };
  // A non-dict page, missing or non-list items, or more than kMaxResultPageEntries entries fails
  // the page.
  PyObject* items = PyDict_Check(page) ? PyDict_GetItemString(page, "items") : nullptr;
  if (items == nullptr || !PyList_Check(items) ||
      PyList_GET_SIZE(items) > static_cast<Py_ssize_t>(casework::kMaxResultPageEntries)) {
    return false;
  }
  std::optional<std::string_view> last;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items); ++i) {
    PyObject* entry = PyList_GET_ITEM(items, i);
    // Each entry must be a dict holding a str eventId that is not the nil UUID. After the loop,
    // last holds the final entry's id.
    last = PyDict_Check(entry) ? text_of(PyDict_GetItemString(entry, "eventId")) : std::nullopt;
    if (!last || *last == kNil) return false;
  }
  // An absent nextCursor passes. A present one must be a str equal to the last eventId: items
  // ending in X with cursor X pass, cursor Y fails. A None cursor fails, and so does any cursor
  // beside empty items, because last is then unset.
  PyObject* next = PyDict_GetItemString(page, "nextCursor");
  return next == nullptr || (last && text_of(next) == last);
}

py::Outcome review_results_envelope(
    casework::UnreadAnswer<casework::ReviewResultFeedPage>&& answer) {
  using Page = Nested<casework::kReviewResultFeedPage>;
  if (auto value = py::text_to_python<Page>(answer.body.view())) {
    if (feed_page_passes(value->get())) return result_envelope(std::move(*value), answer.trace_id);
  }
  // Reached when the one pass failed or the page failed its checks. Clearing any pending error
  // lets the plain reading start clean, and its success or refusal is what the caller sees.
  PyErr_Clear();
  return review_results_plain_envelope(std::move(answer));
}

py::Outcome review_results_plain_envelope(
    casework::UnreadAnswer<casework::ReviewResultFeedPage>&& answer) {
  // Reads the body as strict JSON into the typed page and runs its checks; a failure becomes the
  // classified casework error.
  auto typed = casework::read_result_feed_answer(std::move(answer));
  if (!typed) return std::unexpected(classify_casework_error(typed.error()));
  return review_reply_envelope<casework::kReviewResultFeedPage>(*typed);
}

py::Outcome review_result_envelope(const casework::ReviewResultAvailability& availability) {
  // With a result, its converted document becomes the value; without one, the value is None.
  auto envelope =
      availability.result
          ? converted_envelope(py::document_to_python(*availability.result, casework::kReviewResult),
                               availability.trace_id)
          : result_envelope(py::Ref::borrow(Py_None), availability.trace_id);
  if (!envelope) return envelope;
  // The envelope's kind is replaced in its place: the keys keep their order.
  PyObject* kind = availability_name(availability.kind);
  if (kind == nullptr || PyDict_SetItemString(envelope->get(), "kind", kind) < 0) {
    return py::raised();
  }
  return envelope;
}

}  // namespace tabulon::casework_py
