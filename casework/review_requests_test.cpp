// The review-request client over loopback: construction, the bytes sent, the success and
// problem answers, the transport kinds, and the create and read operations' own checks.
#include "casework/review_requests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "casework/internal/review_client.h"
#include "casework/testing/review_answers.h"
#include "tests/support/cpp/loopback_fixture.h"

namespace tabulon::casework {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using P = CaseworkProtocolFailure;
using T = TransportFailureKind;

// The headers the client chose, in the order sent (without those libcurl adds itself).
std::vector<std::pair<std::string, std::string>> sent_headers(const testkit::RecordedRequest& r) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, value] : r.headers) {
    std::string lower;
    // Each byte goes through unsigned char before std::tolower, because a negative char value is
    // outside what tolower accepts. The lowered names make the expected lists case-free.
    for (char c : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    // host and content-length come from the HTTP layer, so dropping them leaves only the client's
    // own headers, in send order.
    if (lower != "host" && lower != "content-length") out.emplace_back(lower, value);
  }
  return out;
}

class ReviewRequestsTest : public testkit::LoopbackServerTest {
 protected:
  // The base ends in /casework/, so the expected targets carry that prefix before /v1/, showing
  // the route is joined under the base path rather than replacing it.
  static std::string base() { return server().base_url() + "/casework/"; }

  std::expected<ReviewReply<ReviewRequestAccepted>, CaseworkError> create(
      const Answer& answer, const ReviewCreateRequest& request = create_request(),
      std::string_view key = "key-1", CaseworkCallContext context = call_context(),
      ClientOptions options = {}) {
    // Each call scripts one answer and builds a fresh client, so options such as
    // max_response_bytes or request_timeout apply to that call only.
    server().script(script_of(answer));
    const CaseworkClient client = make_client(base(), std::move(options));
    return create_or_recover_review_request(client, context, key, request, kSubmissionDigest);
  }

  std::expected<ReviewReply<ReviewRequestView>, CaseworkError> read(
      const Answer& answer, CaseworkCallContext context = call_context(),
      ClientOptions options = {}) {
    server().script(script_of(answer));
    const CaseworkClient client = make_client(base(), std::move(options));
    return review_request(client, context, review_request_id());
  }
};

// Each step breaks one more option than the refusal it expects, which shows the check order. The
// base URL is checked before the timeouts, and the timeouts before the response bound. The two
// root-bundle cases each break one thing.
TEST(ReviewClientConstruction, EachRefusalInOrder) {
  const auto options = [] {
    ReviewServiceOptions o;
    o.base_url = "https://casework.example/api/";
    o.request_timeout = 5s;
    o.connect_timeout = 1s;
    o.max_response_bytes = kMaxReviewResponseBytes;
    return o;
  };
  const auto refusal = [](ReviewServiceOptions o) -> std::string_view {
    auto built = build_service_http_client(std::move(o));
    if (built) return "built";
    return std::get<CaseworkError::ConfigurationData>(built.error()).message;
  };
  EXPECT_EQ(refusal(options()), "built");
  auto o = options();
  o.base_url = "ftp://casework.example/";
  o.connect_timeout = 0s;
  EXPECT_EQ(refusal(std::move(o)), kBaseUrlUnusable);
  o = options();
  o.connect_timeout = 0s;
  o.max_response_bytes = 0;
  EXPECT_EQ(refusal(std::move(o)), kTimeoutsZero);
  o = options();
  o.request_timeout = 0s;
  EXPECT_EQ(refusal(std::move(o)), kTimeoutsZero);
  o = options();
  o.max_response_bytes = kMaxReviewResponseBytes + 1;
  EXPECT_EQ(refusal(std::move(o)), kResponseBoundOutOfRange);
  o = options();
  o.max_response_bytes = 0;
  EXPECT_EQ(refusal(std::move(o)), kResponseBoundOutOfRange);
  o = options();
  // One byte past http::kMaxTrustedRootsBytes is refused on size alone, before any parsing.
  o.trusted_roots = SecretBytes(std::string(http::kMaxTrustedRootsBytes + 1, 'x'));
  EXPECT_EQ(refusal(std::move(o)), kBundleTooLarge);
  o = options();
  o.trusted_roots = SecretBytes(std::string_view("not a certificate"));
  // A bundle within the size bound but not parsable gets as far as building the HTTP client, and
  // that failure is reported as kHttpClientNotBuilt.
  EXPECT_EQ(refusal(std::move(o)), kHttpClientNotBuilt);
}

TEST_F(ReviewRequestsTest, CreateSendsTheRequestOnce) {
  ReviewCreateRequest request = create_request();
  // The context holds the number 1.0 and an escaped é, with keys out of order, so the body shows
  // how the serializer treats each.
  request.context = SubmittedContext{json_of(R"({"n":1.0,"a":"\u00e9"})")};
  const auto result = create(review_answer(accepted_members(), 201), request);
  ASSERT_TRUE(result) << result.error();
  const auto requests = server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/casework/v1/review-requests");
  using H = std::vector<std::pair<std::string, std::string>>;
  // The expected order is content-type, authorization, profile, accept, then the idempotency key.
  // A change to the order in which headers are set breaks this test.
  EXPECT_EQ(sent_headers(requests[0]), (H{{"content-type", "application/json"},
                                           {"authorization", "Bearer tok-123"},
                                           {"tabulon-casework-profile", "caseworker"},
                                           {"accept", "application/json"},
                                           {"idempotency-key", "key-1"}}));
  // Byte equality ties the wire body to review_create_request_body, the serializer the create path
  // uses.
  EXPECT_EQ(requests[0].body, *review_create_request_body(request));
  // Inside snapshot, the keys come out sorted (a before n), 1.0 keeps its written form, and é is
  // sent as raw UTF-8 rather than an escape.
  EXPECT_NE(requests[0].body.find(R"("snapshot":{"a":"é","n":1.0})"), std::string::npos);
}

TEST_F(ReviewRequestsTest, ReadSendsTheCallerHeadersOnly) {
  const auto result = read(review_answer(view_members()));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->trace_id, kTraceId);
  EXPECT_EQ(result->document.request_id, review_request_id());
  const auto requests = server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // The request id is placed in the path in the same text form as kRequestId.
  EXPECT_EQ(requests[0].target, "/casework/v1/review-requests/" + std::string(kRequestId));
  using H = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(sent_headers(requests[0]), (H{{"authorization", "Bearer tok-123"},
                                           {"tabulon-casework-profile", "caseworker"},
                                           {"accept", "application/json"}}));
  // A GET carries an empty body.
  EXPECT_EQ(requests[0].body, "");
}

TEST_F(ReviewRequestsTest, RefusalsBeforeAnythingIsSent) {
  ReviewCreateRequest long_kind = create_request();
  long_kind.kind = std::string(129, 'k');
  ReviewCreateRequest array_snapshot = create_request();
  array_snapshot.context = SubmittedContext{json_of("[]")};
  const auto refused = [](std::string_view message) {
    return CaseworkError::invalid_request(message);
  };
  struct Case {
    std::string_view name;
    std::expected<ReviewReply<ReviewRequestAccepted>, CaseworkError> result;
    CaseworkError expected;
  };
  // The scripted answer would pass, so every failure below comes from the client's own checks. The
  // empty request record afterwards shows that none of these calls reached the server.
  const Answer ok = review_answer(accepted_members());
  // Each case also breaks what later checks look at, to show the order.
  Case cases[] = {
      {"source profile", create(ok, long_kind, "", call_context("src", "")),
       refused(kSourceProfileRefused)},
      {"kind 129 bytes", create(ok, long_kind, ""), refused(kReviewRequestInvalid)},
      {"snapshot an array", create(ok, array_snapshot, ""), refused(kReviewRequestInvalid)},
      {"empty key", create(ok, create_request(), "", call_context(std::nullopt, "")),
       refused(kIdempotencyKeyInvalid)},
      {"key of 129 bytes", create(ok, create_request(), std::string(129, 'k')),
       refused(kIdempotencyKeyInvalid)},
      {"key with a space", create(ok, create_request(), "a b"), refused(kIdempotencyKeyInvalid)},
      {"key with a non-ASCII letter", create(ok, create_request(), "cl\u00e9"),
       refused(kIdempotencyKeyInvalid)},
      {"empty profile", create(ok, create_request(), "k", call_context(std::nullopt, "")),
       refused(kReviewProfileInvalid)},
      {"profile of 129 bytes",
       create(ok, create_request(), "k", call_context(std::nullopt, std::string(129, 'p'))),
       refused(kReviewProfileInvalid)},
      {"profile with a slash", create(ok, create_request(), "k", call_context(std::nullopt, "a/b")),
       refused(kReviewProfileInvalid)},
      {"profile with a space", create(ok, create_request(), "k", call_context(std::nullopt, "a b")),
       refused(kReviewProfileInvalid)},
  };
  for (const Case& c : cases) {
    // The message in each expected error names the first check that failed, which is what fixes
    // the documented order.
    ASSERT_FALSE(c.result) << c.name;
    EXPECT_EQ(c.result.error(), c.expected) << c.name;
  }
  // A read applies the same two caller checks, the source profile first and then the profile text.
  EXPECT_EQ(failure(read(review_answer(view_members()), call_context("src", ""))),
            refused(kSourceProfileRefused));
  EXPECT_EQ(failure(read(review_answer(view_members()), call_context(std::nullopt, "a b"))),
            refused(kReviewProfileInvalid));
  // No case got past its checks to the socket.
  EXPECT_TRUE(server().requests().empty());
  // At the edges: a key of 128 visible characters and a profile of 128 allowed ones are sent.
  const std::string key(128, '~');
  // 128 copies of '~' put the top of the 0x21..0x7E range at the maximum key length. 64 letters
  // and 64 colons make a 128-byte profile, so a colon is allowed where a slash or space is not.
  ASSERT_TRUE(create(ok, create_request(), key,
                     call_context(std::nullopt, std::string(64, 'a') + std::string(64, ':'))));
  EXPECT_EQ(server().requests().at(0).header("idempotency-key"), key);
}

TEST_F(ReviewRequestsTest, SuccessAnswerRule) {
  const Members view = view_members();
  struct Case {
    std::string_view name;
    Answer answer;
    CaseworkError expected;
  };
  // Only the missing traceparent fails with no trace id; every other case carries kTrace, so the
  // trace header is read before media type, body and status. The content type must be exactly one
  // lowercase application/json with no parameters. The body must be one JSON document with no
  // trailing text and no repeated member. 9007199254740993 is one past 2^53, which a double cannot
  // hold exactly, so it is refused.
  const Case cases[] = {
      {"no traceparent", review_answer(view).drop("traceparent"),
       CaseworkError::protocol(200, P::TraceContext)},
      {"content type with a charset",
       review_answer(view).replace("content-type", "application/json; charset=utf-8"),
       CaseworkError::protocol(200, P::MediaType, kTrace)},
      {"two content types", review_answer(view).header("content-type", "application/json"),
       CaseworkError::protocol(200, P::MediaType, kTrace)},
      {"content type in capitals", review_answer(view).replace("content-type", "Application/JSON"),
       CaseworkError::protocol(200, P::MediaType, kTrace)},
      {"trailing text", json_answer(view.json() + "x"), CaseworkError::protocol(200, P::Body, kTrace)},
      {"a member twice", json_answer(view.json().insert(1, R"("lifecycle":"approved",)")),
       CaseworkError::protocol(200, P::Body, kTrace)},
      {"an inexact integer", review_answer(Members(view).set("extra", "9007199254740993")),
       CaseworkError::protocol(200, P::Body, kTrace)},
      {"not the document", review_answer(Members(view).erase("createdAt")),
       CaseworkError::protocol(200, P::Body, kTrace)},
      {"201 to a read", review_answer(view, 201), CaseworkError::protocol(201, P::Status, kTrace)},
      {"204 to a read", no_content_answer(), CaseworkError::protocol(204, P::Status, kTrace)},
  };
  // Every answer here is to a read, so each expected status is the status the answer carried.
  for (const Case& c : cases) {
    EXPECT_EQ(failure(read(c.answer)), c.expected) << c.name;
  }
  // The body within max_response_bytes.
  const std::string body = view.json();
  // A body of exactly max_response_bytes passes.
  EXPECT_TRUE(read(json_answer(body), call_context(), {.max_response_bytes = body.size()}));
  // One byte under the body size is ResponseTooLarge, with the length declared up front.
  EXPECT_EQ(failure(read(json_answer(body), call_context(), {.max_response_bytes = body.size() - 1})),
            CaseworkError::transport(T::ResponseTooLarge));
  // The server's chunked option gives the same failure, so the bound is applied to the bytes
  // received and not only to a declared length.
  EXPECT_EQ(failure(read(json_answer(body).option("\"chunked\":true"), call_context(),
                         {.max_response_bytes = body.size() - 1})),
            CaseworkError::transport(T::ResponseTooLarge));
}

TEST_F(ReviewRequestsTest, ProblemAnswers) {
  const auto problem = [](int status, const Members& members) {
    return problem_answer(status, members);
  };
  const Members invalid = registered_problem("request.invalid");
  const Members conflict = registered_problem("review.submission-conflict");
  // A request.invalid document padded with white space to `size` bytes.
  const auto padded = [&](std::size_t size, int status = 400) {
    Answer a = problem_answer(status, invalid);
    a.body.append(size - a.body.size(), ' ');
    return a;
  };
  // The problem is well formed, but its code is one the catalogue does not list; it has a matching
  // type URI and a free title and detail.
  const auto unregistered = [] {
    Members m = registered_problem("request.invalid");
    m.set_text("code", "review.newly-added").set_text("type", problem_type_uri("review.newly-added"));
    m.set_text("title", "Anything").set_text("detail", "Any sentence.");
    return m;
  };
  // Most malformed problems end here: a Problem failure at the answer's status, carrying its trace
  // id.
  const CaseworkError problem_failure = CaseworkError::protocol(400, P::Problem, kTrace);
  struct Case {
    std::string_view name;
    Answer answer;
    CaseworkError expected;
  };
  // Validation headers count only as one path and one lowercase reason together, and only on
  // request.invalid. The document's status and traceId must match the answer's. The type must be
  // the catalogue URI for the code, and the title must be the catalogue's. A capital or underscore
  // in the code is refused. A problem body sent as application/json is not read as a problem at
  // all. 8,192 bytes passes, while 8,193 is too large even on an unlisted 2xx.
  const Case cases[] = {
      {"request.invalid without validation", problem(400, invalid),
       registered_failure("request.invalid")},
      {"only the path header", problem(400, invalid).header("tabulon-casework-validation-path", "/a"),
       problem_failure},
      {"only the reason header",
       problem(400, invalid).header("tabulon-casework-validation-reason", "text-invalid"),
       problem_failure},
      {"reason in capitals",
       problem(400, invalid)
           .header("tabulon-casework-validation-path", "/a")
           .header("tabulon-casework-validation-reason", "Text-Invalid"),
       problem_failure},
      {"path repeated",
       problem(400, invalid)
           .header("tabulon-casework-validation-path", "/a")
           .header("tabulon-casework-validation-path", "/b")
           .header("tabulon-casework-validation-reason", "text-invalid"),
       problem_failure},
      {"validation on another code",
       problem(409, conflict)
           .header("tabulon-casework-validation-path", "/a")
           .header("tabulon-casework-validation-reason", "text-invalid"),
       CaseworkError::protocol(409, P::Problem, kTrace)},
      {"status differs", problem(409, invalid), CaseworkError::protocol(409, P::Problem, kTrace)},
      {"traceId differs",
       problem(400, Members(invalid).set_text("traceId", "1af7651916cd43dd8448eb211c80319c")),
       problem_failure},
      {"no traceparent", problem(400, invalid).drop("traceparent"),
       CaseworkError::protocol(400, P::Problem)},
      {"wrong type prefix",
       problem(400, Members(invalid).set_text("type", "https://other.example/problems/"
                                                      "tabulon-casework/request/invalid")),
       problem_failure},
      {"type keeps the dot",
       problem(400, Members(invalid).set_text("type", problem_type_uri("request") + ".invalid")),
       problem_failure},
      {"catalogue title differs", problem(400, Members(invalid).set_text("title", "Bad request")),
       problem_failure},
      {"code with a capital",
       problem(400, Members(invalid).set_text("code", "Request.invalid")
                        .set_text("type", problem_type_uri("Request.invalid"))),
       problem_failure},
      {"code with an underscore",
       problem(400, Members(invalid).set_text("code", "request_invalid")
                        .set_text("type", problem_type_uri("request_invalid"))),
       problem_failure},
      {"problem as application/json", problem(400, invalid).replace("content-type", "application/json"),
       CaseworkError::protocol(400, P::Status, kTrace)},
      {"8,192 bytes", padded(8192), registered_failure("request.invalid")},
      {"8,193 bytes", padded(8193), CaseworkError::transport(T::ResponseTooLarge)},
      {"an unlisted 2xx of 8,193 bytes", padded(8193, 202),
       CaseworkError::transport(T::ResponseTooLarge)},
  };
  for (const Case& c : cases) {
    // Every case is a read, so the request side stays the same and only the answer varies.
    EXPECT_EQ(failure(read(c.answer)), c.expected) << c.name;
  }
  // An unregistered code is taken with no detail; with validation headers only on
  // request.invalid.
  const CaseworkError taken = failure(read(problem(400, unregistered())));
  ASSERT_NE(taken.as_problem(), nullptr) << taken;
  EXPECT_EQ(problem_code_name(taken.as_problem()->code), "review.newly-added");
  EXPECT_EQ(taken.as_problem()->detail, std::nullopt);
  EXPECT_EQ(taken.as_problem()->status, 400);
  // Both headers on request.invalid produce a ValidationDetail holding the path and the parsed
  // reason.
  const CaseworkError validated =
      failure(read(problem(400, invalid)
                       .header("tabulon-casework-validation-path", "/kind")
                       .header("tabulon-casework-validation-reason", "kind-not-allowed")));
  ASSERT_NE(validated.as_problem(), nullptr) << validated;
  EXPECT_EQ(validated.as_problem()->validation,
            (ValidationDetail{"/kind", ValidationReason::KindNotAllowed}));
}

TEST_F(ReviewRequestsTest, HeaderBoundsAndTransportKinds) {
  Answer many = review_answer(view_members());
  // The 64 fillers, on top of the usual headers, exceed the header bound; the failure carries no
  // trace id.
  for (int i = 0; i < 64; ++i) many.header("x-filler", "v");
  EXPECT_EQ(failure(read(many)), CaseworkError::protocol(200, P::HeaderBounds));

  // A port with nothing listening gives a Connect failure rather than a protocol one.
  const CaseworkClient refused =
      make_client("http://127.0.0.1:" + std::to_string(testkit::closed_port()) + "/");
  EXPECT_EQ(failure(review_request(refused, call_context(), review_request_id())),
            CaseworkError::transport(T::Connect));
  // The server stalls, and the 300 ms request timeout turns that into a Timeout failure.
  EXPECT_EQ(failure(read(review_answer(view_members()).option("\"stall\":true"), call_context(),
                         {.request_timeout = 300ms})),
            CaseworkError::transport(T::Timeout));
  // Clearing leaves the record to the two calls after this line, which the count at the end relies
  // on.
  server().clear();
  // The server closes the connection after 20 bytes of the answer, which is an Exchange failure
  // for both operations.
  EXPECT_EQ(failure(read(review_answer(view_members()).option("\"close_after_bytes\":20"))),
            CaseworkError::transport(T::Exchange));
  EXPECT_EQ(failure(create(review_answer(accepted_members()).option("\"close_after_bytes\":20"))),
            CaseworkError::transport(T::Exchange));
  // Two calls produce two requests, so neither operation resends after a broken exchange.
  EXPECT_EQ(server().requests().size(), 2u);  // the read and the create, each once
}

TEST_F(ReviewRequestsTest, CreateAnswers) {
  const auto ok200 = create(review_answer(accepted_members(), 200));
  const auto ok201 = create(review_answer(accepted_members(), 201));
  ASSERT_TRUE(ok200 && ok201);
  // The replies are equal in both document and trace id, so the two statuses cannot be told apart
  // from the reply.
  EXPECT_EQ(*ok200, *ok201);
  EXPECT_EQ(ok200->document.policy, review_policy());
  EXPECT_EQ(ok200->document.submission_digest, kSubmissionDigest);

  // Only the named member changes; type and id stay fixed, so each case differs from the submitted
  // subject in one member.
  const auto subject_with = [](std::string_view member, std::string_view text) {
    SubjectBinding subject = review_subject();
    if (member == "source") subject.source = text;
    if (member == "digest") subject.digest = text;
    if (member == "version") subject.version = text;
    return R"({"source":")" + subject.source + R"(","type":"case","id":"c-1","version":")" +
           subject.version + R"(","digest":")" + subject.digest + "\"}";
  };
  const auto policy_with = [](std::string_view id, std::string_view version) {
    return R"({"id":")" + std::string(id) + R"(","version":")" + std::string(version) +
           R"(","digest":")" + std::string(kPolicyDigest) + "\"}";
  };
  struct Case {
    std::string_view name;
    Members members;
    int status;
  };
  // Each acceptance parses but breaks one rule at the given status, and each ends as a Body
  // failure. The cases are: a blank or 129-byte version, a nil id, a policy for another kind, a
  // subject member changed, and a digest that differs even only in letter case. An extra member
  // shows that unknown members are refused.
  const Case cases[] = {
      {"subject version blank", accepted_members().set("subject", subject_with("version", " ")), 201},
      {"policy version blank", accepted_members().set("policy", policy_with("peer-review", "  ")), 200},
      {"policy version 129 bytes",
       accepted_members().set("policy", policy_with("peer-review", std::string(129, 'v'))), 201},
      {"nil request id",
       accepted_members().set_text("requestId", "00000000-0000-0000-0000-000000000000"), 201},
      {"policy of another kind", accepted_members().set("policy", policy_with("other", "v3")), 201},
      {"another subject source", accepted_members().set("subject", subject_with("source", "files")),
       200},
      {"another subject digest",
       accepted_members().set("subject", subject_with("digest", kPolicyDigest)), 201},
      {"another submission digest",
       accepted_members().set_text("submissionDigest", kSubjectDigest), 201},
      {"upper-case submission digest",
       accepted_members().set_text("submissionDigest", "sha256:" + std::string(64, 'A')), 201},
      {"an unknown member", accepted_members().set("extra", "true"), 201},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure(create(review_answer(c.members, c.status))),
              CaseworkError::protocol(static_cast<std::uint16_t>(c.status), P::Body, kTrace))
        << c.name;
  }
  // A 202 answer and a 409 problem go to the problem path.
  EXPECT_EQ(failure(create(review_answer(accepted_members(), 202))),
            CaseworkError::protocol(202, P::Status, kTrace));
  // A registered 409 problem comes back as that problem and does not become a Body failure.
  EXPECT_EQ(failure(create(problem_answer(409, registered_problem("review.submission-conflict")))),
            registered_failure("review.submission-conflict"));
}

TEST_F(ReviewRequestsTest, ReadChecksTheView) {
  struct Case {
    std::string_view name;
    Members members;
    bool passes;
  };
  // The cases mark each rule's edge. The stage must be present exactly when the view is reviewing.
  // An id in capitals passes, because the id is compared as a value. A reference of 256 bytes or
  // of spaces alone passes, while an empty one, 257 bytes or a tab fails. A blank stage passes,
  // while a C1 control fails. Times are compared to the nanosecond and across offsets.
  const Case cases[] = {
      {"reviewing with a stage", view_members(), true},
      {"reviewing without a stage", view_members().erase("activeStage"), false},
      {"approved with a stage", view_members().set_text("lifecycle", "approved"), false},
      {"approved without a stage",
       view_members().set_text("lifecycle", "approved").erase("activeStage"), true},
      {"subject version blank",
       view_members().set("subject", R"({"source":"records","type":"case","id":"c-1","version":" ","digest":")" +
                                         std::string(kSubjectDigest) + "\"}"),
       false},
      {"policy id 129 bytes",
       view_members().set("policy", R"({"id":")" + std::string(129, 'p') + R"(","version":"v3","digest":")" +
                                        std::string(kPolicyDigest) + "\"}"),
       false},
      {"another request", view_members().set_text("requestId", "5f0c6a52-8a4d-4c1e-9a57-3b1c2d4e5f61"),
       false},
      {"request id in capitals",
       view_members().set_text("requestId", "5F0C6A52-8A4D-4C1E-9A57-3B1C2D4E5F60"), true},
      {"reference 256 bytes", view_members().set_text("requesterReference", std::string(256, 'r')),
       true},
      {"reference 257 bytes", view_members().set_text("requesterReference", std::string(257, 'r')),
       false},
      {"reference empty", view_members().set_text("requesterReference", ""), false},
      {"reference three spaces", view_members().set_text("requesterReference", "   "), true},
      {"reference with a tab", view_members().set_text("requesterReference", "a\tb"), false},
      {"stage 128 bytes", view_members().set_text("activeStage", std::string(128, 's')), true},
      {"stage 129 bytes", view_members().set_text("activeStage", std::string(129, 's')), false},
      {"stage blank", view_members().set_text("activeStage", " "), true},
      {"stage with a C1 control", view_members().set_text("activeStage", "a\u0085"), false},
      {"updated equals created",
       view_members().set_text("updatedAt", "2026-01-01T00:00:00.000Z"), true},
      {"updated a nanosecond before created",
       view_members()
           .set_text("createdAt", "2026-01-01T00:00:00.000000001Z")
           .set_text("updatedAt", "2026-01-01T00:00:00Z"),
       false},
      {"created with an offset, updated in Z",
       view_members()
           .set_text("createdAt", "2026-01-01T02:00:00+02:00")
           .set_text("updatedAt", "2026-01-01T00:00:00Z"),
       true},
      {"created with an offset, later than updated",
       view_members()
           .set_text("createdAt", "2026-01-01T02:00:01+02:00")
           .set_text("updatedAt", "2026-01-01T00:00:00Z"),
       false},
  };
  for (const Case& c : cases) {
    const auto result = read(review_answer(c.members));
    EXPECT_EQ(result.has_value(), c.passes) << c.name;
    // The !result guard keeps error() from being called when a case expected to fail passed; that
    // mismatch is already reported on the line above.
    if (!c.passes && !result) {
      EXPECT_EQ(result.error(), CaseworkError::protocol(200, P::Body, kTrace)) << c.name;
    }
  }
}

TEST(ReviewRequestsTls, ReadOverTlsWithPinnedRoots) {
  // This test starts its own TLS server instead of using the fixture. Pinning that server's CA
  // lets the read succeed, and a client pinned to a foreign CA fails at the transport level.
  auto server = testkit::TestServer::start(/*tls=*/true);
  server->script(script_of(review_answer(view_members())));
  const CaseworkClient client =
      make_client(server->base_url() + "/", {.trusted_roots = SecretBytes(server->ca_pem())});
  const auto result = review_request(client, call_context(), review_request_id());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->document.lifecycle, ReviewRequestLifecycle::Reviewing);
  const CaseworkClient foreign = make_client(
      server->base_url() + "/", {.trusted_roots = SecretBytes(server->foreign_ca_pem())});
  // Only the kind is compared, because the exact transport failure for a certificate mismatch is
  // not pinned down here.
  EXPECT_EQ(failure(review_request(foreign, call_context(), review_request_id())).kind(),
            CaseworkError::Kind::Transport);
}

}  // namespace
}  // namespace tabulon::casework
