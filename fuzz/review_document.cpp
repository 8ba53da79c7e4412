// The review documents and the review protocol's checks, for the shape the first byte selects:
//
//   0  a create request, as the caller's JSON value: what reads has a body that reads back to
//      the same request, and the protocol bounds decide it without fault (a request within
//      them measures at most 98,304 canonical bytes);
//   1  an acceptance and 2 a view, as answers (the one-pass read against the strict one, and
//      the written document read again; fuzz/support/document_shapes.h);
//   3  any JSON value under the complexity walk and the canonical measure: a value the walk
//      refuses is refused alike by the measure, and a canonical text reads back to the same
//      value (numbers compared as doubles);
//   4  a text under the bounded-text rule: a text that passes is within the bound, holds no
//      control character and is not blank;
//   5  a review result, 6 a result feed page and 7 a cancel answer, as answers (as 1 and 2);
//      a result that passes verify_review_result carries an outcome exactly when its status
//      asks for one.

#include <cstddef>
#include <cstdint>

#include "casework/review_documents.h"
#include "casework/review_protocol.h"
#include "fuzz/support/document_shapes.h"
#include "fuzz/support/fuzz_support.h"
#include "platform/json_document.h"

using namespace tabulon;
using namespace tabulon::casework;

namespace {

void check_create_request(std::string_view text) {
  const auto value = read_json_document(text);
  if (!value) return;
  const auto request = read_review_create_request(*value);
  if (!request) return;
  const auto body = review_create_request_body(*request);
  const auto bounds = check_create_request_bounds(*request);
  fuzz::check(body.has_value() || !bounds, "a request within the bounds has no body");
  if (body) {
    const auto again = read_document_text(*body, kReviewCreateRequest);
    fuzz::check(again.has_value() && *again == *request, "a request body reads back differently");
  }
  if (bounds) {
    const auto measured = review_create_request_value(*request);
    fuzz::check(measured && measured->size() <= kMaxCreateRequestBytes,
                "a request within the bounds measures past them");
  }
}

void check_measure(std::string_view text) {
  const auto value = read_json_document(text);
  if (!value) return;
  const auto walked = check_json_complexity(*value);
  const auto measured = canonical_review_json(*value);
  if (!walked) {
    fuzz::check(!measured && measured.error() == walked.error(),
                "the measure reports another breach than the walk");
    return;
  }
  if (!measured) return;  // a value the canonical writer refuses
  // (The canonical reader would refuse a large whole double's text as an inexact integer.)
  const auto again = read_json_document(*measured);
  fuzz::check(again.has_value() && fuzz::same_json_as_doubles(*again, *value),
              "a canonical text does not read back to its value");
}

void check_text(std::string_view text) {
  if (!check_bounded_text(text, kMaxShortTextBytes)) return;
  fuzz::check(text.size() <= kMaxShortTextBytes && has_no_control_character(text) &&
                  text.find_first_not_of(" \t\n\r") != std::string_view::npos,
              "a bounded text out of its bound, with a control, or blank");
  fuzz::check(check_optional_bounded_text(text), "a bounded text refused as an optional one");
}

void check_result(std::string_view text) {
  const auto value = read_json_document(text);
  if (!value) return;
  const auto result = read_review_result(*value);
  if (!result || !verify_review_result(*result)) return;
  using S = ReviewResultStatus;
  const bool asks_outcome = result->status == S::Rejected ||
                            result->status == S::ChangesRequested || result->status == S::Answered;
  fuzz::check(result->outcome.has_value() == asks_outcome && result->result_id != Uuid{} &&
                  result->completed_at < result->available_until,
              "a verified result breaks a rule of its status, its id or its instants");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto text = fuzz::as_text(data + 1, size - 1);
  switch (data[0] % 8) {
    case 0:
      check_create_request(text);
      break;
    case 1:
      fuzz::check_shape<Nested<kReviewRequestAccepted>>(text);
      break;
    case 2:
      fuzz::check_shape<Nested<kReviewRequestView>>(text);
      break;
    case 3:
      check_measure(text);
      break;
    case 4:
      check_text(text);
      break;
    case 5:
      fuzz::check_shape<Nested<kReviewResult>>(text);
      check_result(text);
      break;
    case 6:
      fuzz::check_shape<Nested<kReviewResultFeedPage>>(text);
      break;
    case 7:
      fuzz::check_shape<Nested<kReviewCancelResponse>>(text);
      break;
  }
  return 0;
}
