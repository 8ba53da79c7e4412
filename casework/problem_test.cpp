/*
 * Feeds built error answers to map_error_response and checks which become a typed problem, a
 * protocol failure or a transport failure. A problem is accepted only when the media type, trace
 * context, body shape, catalogue status, title and detail, and any attempt or validation headers
 * all agree. Any mismatch gives a protocol failure with the answer's status: P::Status when the
 * body is not read as a problem document, P::Problem when it is read and refused. Unregistered
 * codes are kept with no detail, and the last test applies the same checks to
 * review_error_to_casework_error.
 */
#include "casework/problem.h"

#include <gtest/gtest.h>

#include <string>

#include "casework/internal/review_client.h"
#include "casework/testing/test_answers.h"

namespace tabulon::casework {
namespace {

using namespace testing;
using P = CaseworkProtocolFailure;

CaseworkError map(http::HttpResponse response) { return map_error_response(response); }

// Builds the expected protocol failure. The trace defaults to kTrace, so only the tests about
// trace context name another.
CaseworkError protocol(std::uint16_t status, P failure,
                       std::optional<std::string> trace = kTrace) {
  return CaseworkError::protocol(status, failure, std::move(trace));
}

TEST(MapErrorResponse, EveryRegisteredCodeWithItsStatusAndWithAnother) {
  for (std::size_t i = 0; i < kRegisteredProblemCodes; ++i) {
    const std::string_view code = registered_problem_code_text(i);
    const std::uint16_t status = catalogue_status(code);
    EXPECT_EQ(map(problem_response(status, registered_problem(code))), registered_failure(code))
        << code;
    // The same document and answer under another status: the document's status disagrees
    // with the catalogue even when it agrees with the answer.
    const std::uint16_t other = status == 503 ? 500 : 503;
    Members moved = registered_problem(code);
    moved.set("status", std::to_string(other));
    // 503 becomes 500 and every other status becomes 503, so the new status always differs from
    // the catalogue's; the read document is then refused as P::Problem.
    EXPECT_EQ(map(problem_response(other, moved)), protocol(other, P::Problem)) << code;
  }
}

TEST(MapErrorResponse, AttemptHeader) {
  const auto pending = registered_problem("work-item.recovery-pending");
  // A recovery-pending problem whose attempt header is in lowercase hyphenated UUID form gains
  // original_attempt_id and the catalogue's detail text.
  const auto accepted = map(problem_response(409, pending,
                                             {{"tabulon-casework-attempt", std::string(kAttemptId)}}));
  ASSERT_NE(accepted.as_problem(), nullptr) << accepted;
  EXPECT_EQ(format_uuid(*accepted.as_problem()->original_attempt_id), kAttemptId);
  EXPECT_EQ(accepted.as_problem()->detail,
            "We could not confirm the result of your last action. Recover the original attempt; "
            "do not decide again.");

  // The header is optional: without it the answer maps to the plain registered failure.
  EXPECT_EQ(map(problem_response(409, pending)), registered_failure("work-item.recovery-pending"));
  // Upper case, braces, missing hyphens and a non-UUID text are each refused; only the exact form
  // of kAttemptId is taken.
  for (std::string value : {std::string("6BA7B810-9DAD-11D1-80B4-00C04FD430C8"),
                            "{" + std::string(kAttemptId) + "}",
                            std::string("6ba7b8109dad11d180b400c04fd430c8"), std::string("x")}) {
    EXPECT_EQ(map(problem_response(409, pending, {{"tabulon-casework-attempt", value}})),
              protocol(409, P::Problem))
        << value;
  }
  // Two copies of the header, even equal ones, are refused rather than one being chosen.
  EXPECT_EQ(map(problem_response(409, pending,
                                 {{"tabulon-casework-attempt", std::string(kAttemptId)},
                                  {"tabulon-casework-attempt", std::string(kAttemptId)}})),
            protocol(409, P::Problem));
  // The attempt header may travel only with recovery-pending; on precondition.failed it turns an
  // otherwise valid answer into a protocol failure.
  EXPECT_EQ(map(problem_response(412, registered_problem("precondition.failed"),
                                 {{"tabulon-casework-attempt", std::string(kAttemptId)}})),
            protocol(412, P::Problem));
}

TEST(MapErrorResponse, ValidationHeaders) {
  const auto invalid = registered_problem("request.invalid");
  const http::Header path{"tabulon-casework-validation-path", "/items/0/name"};
  const http::Header reason{"tabulon-casework-validation-reason", "schema-mismatch"};
  // The path and reason headers together attach a ValidationDetail, while the detail text still
  // comes from the catalogue.
  const auto accepted = map(problem_response(400, invalid, {path, reason}));
  ASSERT_NE(accepted.as_problem(), nullptr) << accepted;
  EXPECT_EQ(accepted.as_problem()->validation,
            (ValidationDetail{"/items/0/name", ValidationReason::SchemaMismatch}));
  EXPECT_EQ(accepted.as_problem()->detail, "The Duvorozi request is invalid.");
  EXPECT_EQ(map(problem_response(400, invalid)), registered_failure("request.invalid"));
  // A 256-byte path is still accepted; the refused list below has one of 257 bytes.
  EXPECT_EQ(map(problem_response(400, invalid,
                                 {{path.name, std::string(256, 'p')}, reason}))
                .kind(),
            CaseworkError::Kind::Problem);

  // Each row breaks one rule: a header alone, a path over 256 bytes, an empty path, a reason in
  // the wrong case or unknown, a repeated header, or a control byte in the path.
  const http::HeaderList refused[] = {
      {path},
      {reason},
      {{path.name, std::string(257, 'p')}, reason},
      {{path.name, ""}, reason},
      {path, {reason.name, "Schema-mismatch"}},
      {path, {reason.name, "unknown-reason"}},
      {path, path, reason},
      {path, reason, reason},
      {{path.name, "/a\x01"}, reason},
  };
  for (const auto& headers : refused) {
    EXPECT_EQ(map(problem_response(400, invalid, headers)), protocol(400, P::Problem));
  }
  // Only request.invalid may carry them.
  EXPECT_EQ(map(problem_response(422, registered_problem("request.unprocessable"), {path, reason})),
            protocol(422, P::Problem));
}

TEST(MapErrorResponse, MediaTypeAndBody) {
  const auto doc = registered_problem("precondition.failed");
  // Always adds traceparent and adds content-type only when given, so only the media type varies
  // between calls.
  const auto with_type = [&](std::optional<std::string> type, std::string_view body) {
    http::HeaderList headers{{"traceparent", std::string(kTraceparent)}};
    if (type) headers.push_back({"content-type", *type});
    return map(response_of(412, std::move(headers), body));
  };
  // Only the exact problem media type gets the body read. A parameter, plain JSON, no type or
  // another letter case each give P::Status.
  EXPECT_EQ(with_type("application/problem+json; charset=utf-8", doc.json()),
            protocol(412, P::Status));
  EXPECT_EQ(with_type("application/json", doc.json()), protocol(412, P::Status));
  EXPECT_EQ(with_type(std::nullopt, doc.json()), protocol(412, P::Status));
  EXPECT_EQ(with_type("Application/Problem+JSON", doc.json()), protocol(412, P::Status));

  // Each body is read and refused as P::Problem. The refused bodies are: empty or not JSON; a
  // member added, missing or repeated; a status that is not a plain non-negative integer; a null
  // detail; trace ids in other forms or values; a type, title or detail unlike the catalogue
  // entry; a second value after the document; and 128 nested arrays.
  for (std::string body : {
           std::string(),
           std::string("not json"),
           Members(doc).set("extra", "1").json(),
           Members(doc).erase("detail").json(),
           Members(doc).set("status", "412.0").json(),
           Members(doc).set("status", "-412").json(),
           Members(doc).set("detail", "null").json(),
           Members(doc).set_text("traceId", "0AF7651916CD43DD8448EB211C80319C").json(),
           Members(doc).set_text("traceId", std::string(32, '0')).json(),
           Members(doc).set_text("traceId", "4bf92f3577b34da6a3ce929d0e0e4736").json(),
           Members(doc).set_text("type", problem_type_uri("precondition.required")).json(),
           Members(doc).set_text("title", "Precondition Failed").json(),
           Members(doc).set_text("detail", "The item changed.").json(),
           doc.json().substr(0, doc.json().size() - 1) + ",\"title\":\"x\"}",
           doc.json() + " {}",
           std::string(128, '[') + std::string(128, ']'),
       }) {
    EXPECT_EQ(with_type(std::string(kProblemMediaType), body), protocol(412, P::Problem)) << body;
  }
  // The positional form and surrounding white space are accepted.
  const std::string positional = "\n [" + json_text(problem_type_uri("precondition.failed")) +
                                 ",\"Precondition failed\",412," +
                                 json_text(problem_catalogue_text(parse_problem_code(
                                               "precondition.failed"))
                                               ->detail) +
                                 ",\"precondition.failed\"," + json_text(kTraceId) + "]\r\n";
  // Positional members come in the order type, title, status, detail, code, traceId; the leading
  // newline and space and the trailing CR LF are skipped.
  EXPECT_EQ(with_type(std::string(kProblemMediaType), positional),
            registered_failure("precondition.failed"));
}

TEST(MapErrorResponse, BodyBound) {
  Members exact = registered_problem("precondition.failed");
  const std::string base = exact.json();
  // Pads with spaces to exactly kMaxProblemBodyBytes, which still maps to the registered failure,
  // so the bound is inclusive.
  std::string padded = base + std::string(kMaxProblemBodyBytes - base.size(), ' ');
  EXPECT_EQ(map(response_of(412, problem_headers(), padded)),
            registered_failure("precondition.failed"));
  // One byte more gives the ResponseTooLarge transport failure rather than any protocol failure.
  padded.push_back(' ');
  EXPECT_EQ(map(response_of(412, problem_headers(), padded)),
            CaseworkError::transport(TransportFailureKind::ResponseTooLarge));

  http::HttpResponse cut = problem_response(412, exact);
  // A body_failure set on the response wins over a well-formed document, and its transport kind is
  // reported unchanged.
  cut.body_failure = TransportFailureKind::Timeout;
  EXPECT_EQ(map(std::move(cut)), CaseworkError::transport(TransportFailureKind::Timeout));
  http::HttpResponse broken = problem_response(412, exact);
  broken.body_failure = TransportFailureKind::Exchange;
  EXPECT_EQ(map(std::move(broken)), CaseworkError::transport(TransportFailureKind::Exchange));
}

TEST(MapErrorResponse, TraceContext) {
  const auto doc = registered_problem("precondition.failed");
  http::HeaderList no_trace{{"content-type", std::string(kProblemMediaType)}};
  // Without traceparent the document is read but refused, and the failure carries no trace.
  EXPECT_EQ(map(response_of(412, no_trace, doc.json())), protocol(412, P::Problem, std::nullopt));
  // With no headers at all the media type is missing, so the result is P::Status, also without a
  // trace.
  EXPECT_EQ(map(response_of(412, {}, doc.json())), protocol(412, P::Status, std::nullopt));
  http::HeaderList twice = problem_headers();
  twice.push_back({"traceparent", std::string(kTraceparent)});
  // A repeated traceparent is refused the same way as a missing one, with no trace reported.
  EXPECT_EQ(map(response_of(412, twice, doc.json())), protocol(412, P::Problem, std::nullopt));
}

TEST(MapErrorResponse, UnregisteredCodes) {
  Members doc;
  doc.set_text("type", problem_type_uri("casework.new-thing"));
  doc.set_text("title", "Anything");
  doc.set("status", "418");
  doc.set_text("detail", "Whatever the service says.");
  doc.set_text("code", "casework.new-thing");
  doc.set_text("traceId", kTraceId);
  // An unregistered code is accepted with its own status and no detail, as there is no catalogue
  // text to compare.
  const auto accepted = map(problem_response(418, doc));
  ASSERT_NE(accepted.as_problem(), nullptr) << accepted;
  EXPECT_EQ(problem_code_name(accepted.as_problem()->code), "casework.new-thing");
  EXPECT_EQ(accepted.as_problem()->detail, std::nullopt);
  EXPECT_EQ(accepted.as_problem()->status, 418);

  // The type URI is built from the received text, even an odd one.
  Members upper = doc;
  upper.set_text("code", "Request.Invalid").set_text("type", problem_type_uri("Request.Invalid"));
  EXPECT_EQ(map(problem_response(418, upper)).kind(), CaseworkError::Kind::Problem);
  // A type URI not built from the code refuses the answer.
  EXPECT_EQ(map(problem_response(418, Members(doc).set_text("type", "https://x/y"))),
            protocol(418, P::Problem));
  // A code that would carry a control byte or an unbounded text into logs is refused (each
  // with its own type URI, so that only the code decides); every other text is a code.
  struct Code {
    std::string text;
    bool accepted;
  };
  // Accepted codes: empty, a trailing space, an underscore, multibyte UTF-8, and exactly
  // kMaxProblemCodeBytes. Refused codes: one byte more, 3000 bytes, C0 control bytes including
  // newline, escape and NUL, and 0x7F.
  const Code codes[] = {
      {"", true},
      {"work-item.superseded ", true},
      {"a_b", true},
      {"caf\xC3\xA9.x", true},
      {std::string(kMaxProblemCodeBytes, 'x'), true},
      {std::string(kMaxProblemCodeBytes + 1, 'x'), false},
      {std::string(3000, 'x'), false},
      {"a\nb", false},
      {"\x1B[31mred", false},
      {std::string("a\0b", 3), false},
      {"a\x1F", false},
      {"a\x7F", false},
  };
  for (const Code& c : codes) {
    Members forged = doc;
    forged.set_text("code", c.text).set_text("type", problem_type_uri(c.text));
    const CaseworkError result = map(problem_response(418, forged));
    if (c.accepted) {
      ASSERT_NE(result.as_problem(), nullptr) << result;
      EXPECT_EQ(problem_code_name(result.as_problem()->code), c.text);
    } else {
      // Only the size is streamed, since these texts may be 3000 bytes long or hold control bytes.
      EXPECT_EQ(result, protocol(418, P::Problem)) << c.text.size();
    }
  }
  // A registered code sent with another status than its catalogue status.
  Members runtime = registered_problem("runtime.failure");
  runtime.set("status", "503");
  // runtime.failure is catalogued at 500, so sending it as 503 is refused even though the document
  // and the answer agree.
  EXPECT_EQ(map(problem_response(503, runtime)), protocol(503, P::Problem));
}

TEST(ReviewErrorConversion, PassThroughAndCatalogue) {
  using E = CaseworkError;
  // Configuration, invalid-request, transport and protocol errors pass through unchanged.
  EXPECT_EQ(review_error_to_casework_error(E::ConfigurationData{"c"}), E::configuration("c"));
  EXPECT_EQ(review_error_to_casework_error(E::InvalidRequestData{"r"}), E::invalid_request("r"));
  EXPECT_EQ(review_error_to_casework_error(E::TransportData{TransportFailureKind::Timeout}),
            E::transport(TransportFailureKind::Timeout));
  EXPECT_EQ(review_error_to_casework_error(E::ProtocolData{502, P::Status, kTrace}),
            protocol(502, P::Status));

  const auto catalogue = *problem_catalogue_text(parse_problem_code("request.invalid"));
  // A review problem built from the catalogue's own title and detail for request.invalid, with
  // that code's status 400.
  ReviewProblem problem{.code = "request.invalid",
                        .title = std::string(catalogue.title),
                        .detail = std::string(catalogue.detail),
                        .trace_id = std::string(kTraceId),
                        .validation = ValidationDetail{"/a", ValidationReason::TextInvalid},
                        .status = 400};
  const auto accepted = review_error_to_casework_error(problem);
  ASSERT_NE(accepted.as_problem(), nullptr);
  EXPECT_EQ(accepted.as_problem()->validation, problem.validation);
  EXPECT_EQ(accepted.as_problem()->detail, catalogue.detail);

  ReviewProblem off_by_one = problem;
  // Changing only the last character of detail refuses the problem, so detail must equal the
  // catalogue text exactly.
  off_by_one.detail.back() = '!';
  EXPECT_EQ(review_error_to_casework_error(off_by_one), protocol(400, P::Problem));
  ReviewProblem wrong_status = problem;
  wrong_status.status = 422;
  // The protocol failure carries the problem's own status, 422, not the catalogue's.
  EXPECT_EQ(review_error_to_casework_error(wrong_status), protocol(422, P::Problem));
  ReviewProblem unregistered = problem;
  unregistered.code = "review.new";
  unregistered.title = "x";
  // An unregistered review code is taken as a problem with no detail, whatever title it carries.
  const auto taken = review_error_to_casework_error(unregistered);
  ASSERT_NE(taken.as_problem(), nullptr);
  EXPECT_EQ(taken.as_problem()->detail, std::nullopt);
}

}  // namespace
}  // namespace tabulon::casework
