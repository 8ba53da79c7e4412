// The contract of a successful read, checked on answers held in memory.
#include <gtest/gtest.h>

#include "vorn/pipeline.h"
#include "vorn/testing/test_answers.h"

namespace tabulon::vorn {
namespace {

using namespace testing;
using K = ProtocolFailureKind;

// Fixture whose read() runs read_success_response with the fixture's client, which caps bodies at
// 64 bytes, and always expects "application/json".
class ReadSuccessResponseTest : public ::testing::Test {
 protected:
  // With expect_no_entity_tag true, the answer must carry no etag. With false, it must carry a
  // strong one. The cases below show both rules failing as Protocol(EntityTag).
  std::expected<CheckedResponse, EngineClientError> read(http::HttpResponse response,
                                                         bool expect_no_entity_tag = true) {
    return read_success_response(response, client_, "application/json", expect_no_entity_tag);
  }
  // The 64-byte cap is what BodyBound measures against: a 64-byte body passes and a 65-byte one is
  // refused.
  EngineClient client_ = make_client("http://127.0.0.1:9/", {.max_response_bytes = 64});
};

// A healthy 200 with a profile link and an engine version: each header comes through verbatim, no
// etag is taken (a list-style read), and no location is present.
TEST_F(ReadSuccessResponseTest, HealthyAnswer) {
  auto response = healthy_response();
  response.headers = with(response.headers, "link", "<https://x/p>; rel=\"profile\"");
  response.headers = with(response.headers, "tabulon-engine-version", "2.14.0+build-7");
  const auto checked = read(std::move(response));
  ASSERT_TRUE(checked.has_value()) << checked.error();
  EXPECT_EQ(checked->status, 200);
  EXPECT_EQ(checked->trace_id, kTraceId);
  EXPECT_EQ(checked->entity_tag, std::nullopt);
  EXPECT_EQ(checked->link, "<https://x/p>; rel=\"profile\"");
  EXPECT_EQ(checked->location, std::nullopt);
  EXPECT_EQ(checked->engine_version, "2.14.0+build-7");
  EXPECT_EQ(checked->media_type, "application/json");
  EXPECT_EQ(checked->body.view(), kHealthyBody);
}

// A record-style read (false) takes the strong etag and passes it on unchanged as entity_tag.
TEST_F(ReadSuccessResponseTest, RecordReadCarriesItsEntityTag) {
  auto response = healthy_response();
  response.headers = with(response.headers, "etag", kEtag);
  const auto checked = read(std::move(response), /*expect_no_entity_tag=*/false);
  ASSERT_TRUE(checked.has_value()) << checked.error();
  EXPECT_EQ(checked->entity_tag, kEtag);
}

// Each case breaks exactly one rule in otherwise healthy headers. Trace-context failures carry no
// trace id, because the trace id itself is what failed. Every later failure carries kTrace, since
// the traceparent was read first. The media type must be one exact "application/json" value, with
// no parameters, case changes or spaces. Two Link headers, or any Location on a read, are refused.
TEST_F(ReadSuccessResponseTest, EachCheckInTurn) {
  const http::HeaderList base = healthy_headers();
  const struct {
    std::string_view label;
    http::HeaderList headers;
    bool expect_no_entity_tag;
    EngineClientError expected;
  } cases[] = {
      {"no traceparent", without(base, "traceparent"), true,
       EngineClientError::protocol(200, K::TraceContext)},
      {"two traceparents", with(base, "traceparent", kTraceparent), true,
       EngineClientError::protocol(200, K::TraceContext)},
      {"upper-case traceparent",
       replaced(base, "traceparent", "00-0AF7651916CD43DD8448EB211C80319C-b7ad6b7169203331-01"),
       true, EngineClientError::protocol(200, K::TraceContext)},
      {"no content-type", without(base, "content-type"), true,
       EngineClientError::protocol(200, K::MediaType, kTrace)},
      {"charset parameter", replaced(base, "content-type", "application/json; charset=utf-8"), true,
       EngineClientError::protocol(200, K::MediaType, kTrace)},
      {"capital letters", replaced(base, "content-type", "Application/JSON"), true,
       EngineClientError::protocol(200, K::MediaType, kTrace)},
      {"leading space", replaced(base, "content-type", " application/json"), true,
       EngineClientError::protocol(200, K::MediaType, kTrace)},
      {"two content-types", with(base, "content-type", "application/json"), true,
       EngineClientError::protocol(200, K::MediaType, kTrace)},
      {"other media type", replaced(base, "content-type", "text/csv"), true,
       EngineClientError::protocol(200, K::MediaType, kTrace)},
      {"tag on a list", with(base, "etag", kEtag), true,
       EngineClientError::protocol(200, K::EntityTag, kTrace)},
      {"no tag on a record", base, false, EngineClientError::protocol(200, K::EntityTag, kTrace)},
      {"weak tag on a record", with(base, "etag", "W/\"vorn-3f2a\""), false,
       EngineClientError::protocol(200, K::EntityTag, kTrace)},
      {"two links", with(with(base, "link", "<a>"), "link", "<b>"), true,
       EngineClientError::protocol(200, K::ProfileLink, kTrace)},
      {"valid location on a read", with(base, "location", "/v1/records/case/1"), true,
       EngineClientError::protocol(200, K::Location, kTrace)},
      {"invalid location on a read", with(base, "location", "https://elsewhere/"), true,
       EngineClientError::protocol(200, K::Location, kTrace)},
  };
  // Every case uses status 200 and the healthy body, so only the headers decide the outcome. The
  // label names the case that fails.
  for (const auto& c : cases) {
    EXPECT_EQ(read(response_of(200, c.headers, kHealthyBody), c.expect_no_entity_tag).error(),
              c.expected)
        << c.label;
  }
}

// An engine version that cannot be used is dropped rather than refused, and the read still
// succeeds. The cases are one with a space, an empty one, and one of 65 characters.
TEST_F(ReadSuccessResponseTest, UnusableEngineVersionIsDropped) {
  for (std::string_view version : {"2.14 beta", "", "1234567890123456789012345678901234567890"
                                                    "1234567890123456789012345"}) {
    auto response = healthy_response();
    response.headers = with(response.headers, "tabulon-engine-version", version);
    const auto checked = read(std::move(response));
    ASSERT_TRUE(checked.has_value()) << version;
    EXPECT_EQ(checked->engine_version, std::nullopt);
  }
}

// The body bound is inclusive, and the body is not parsed at this stage: 64 spaces pass even
// though they are not JSON. A body_failure set on the response comes back as a transport error of
// the same kind.
TEST_F(ReadSuccessResponseTest, BodyBound) {
  EXPECT_TRUE(read(healthy_response(std::string(64, ' '))).has_value());
  EXPECT_EQ(read(healthy_response(std::string(65, ' '))).error(),
            EngineClientError::transport(http::TransportFailureKind::ResponseTooLarge));

  auto cut = healthy_response("{\"sta");
  cut.body_failure = http::TransportFailureKind::Timeout;
  EXPECT_EQ(read(std::move(cut)).error(),
            EngineClientError::transport(http::TransportFailureKind::Timeout));
  auto broken = healthy_response("{\"sta");
  broken.body_failure = http::TransportFailureKind::Exchange;
  EXPECT_EQ(read(std::move(broken)).error(),
            EngineClientError::transport(http::TransportFailureKind::Exchange));
  // A header failure wins over a body that could not be read.
  auto both = response_of(200, without(healthy_headers(), "content-type"), "");
  both.body_failure = http::TransportFailureKind::ResponseTooLarge;
  EXPECT_EQ(read(std::move(both)).error(), EngineClientError::protocol(200, K::MediaType, kTrace));
}

// Any status other than 200 takes the problem path. Healthy success headers then fail its
// media-type check, and the error keeps the answer's own status.
TEST_F(ReadSuccessResponseTest, EveryOtherStatusTakesTheProblemPath) {
  // A 204 or 201 answer to a read is no success; with a healthy read's headers it breaks the
  // problem contract.
  for (std::uint16_t status : {201, 204, 404}) {
    const auto error = read(response_of(status, healthy_headers(), "")).error();
    ASSERT_NE(error.as_protocol(), nullptr);
    EXPECT_EQ(error.as_protocol()->status, status);
    EXPECT_EQ(error, EngineClientError::protocol(status, K::MediaType, kTrace));
  }
  // This client sets no max_response_bytes, so the problem document is not held to the fixture's
  // 64-byte cap.
  const auto roomy = make_client("http://127.0.0.1:9/");
  auto response = problem_response(404, registered_problem(EngineProblemCode::ResourceNotFound));
  // A registered problem on a 404 comes back as a problem error carrying its code, not as a
  // protocol failure.
  const auto not_found = read_success_response(response, roomy, "application/json", true);
  ASSERT_NE(not_found.error().as_problem(), nullptr);
  EXPECT_EQ(not_found.error().as_problem()->code, EngineProblemCode::ResourceNotFound);
}

}  // namespace
}  // namespace tabulon::vorn
