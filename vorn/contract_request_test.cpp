// The contract read over loopback: the request, the parsed model bound to the client, and the
// failures of the read and of the document.
#include "vorn/contract.h"

#include <gtest/gtest.h>

#include "vorn/testing/contract_test_support.h"
#include "vorn/testing/loopback_fixture.h"
#include "vorn/testing/test_answers.h"
#include "vorn/uri.h"

namespace tabulon::vorn {
namespace {

using namespace testing;

class ContractRequestTest : public LoopbackEngineTest {};

TEST_F(ContractRequestTest, ReadsTheContractUnderTheClientsSource) {
  server().script(script_of(healthy_answer(text_of(minimal_contract()))));
  const auto client = make_client(base(), {.token_provider = static_provider("tok-1")});
  auto read = tabulon_contract_request(client, "ops.read");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->contract.id, "records");
  EXPECT_EQ(read->source, client.source());
  EXPECT_EQ(read->trace_id, kTraceId);
  EXPECT_EQ(read->entity_tag, std::nullopt);
  const auto requests = server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/engine/v1/tabulon?accessProfile=ops.read");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tok-1");
}

TEST_F(ContractRequestTest, FailuresOfTheReadAndOfTheDocument) {
  const auto client = make_client(base());
  EXPECT_EQ(tabulon_contract_request(client, "Bad").error(),
            EngineClientError::invalid_request(kAccessProfileInvalid));
  EXPECT_TRUE(server().requests().empty());

  server().script(script_of(healthy_answer(R"({"metadataVersion":"1"})")));
  EXPECT_EQ(tabulon_contract_request(client, std::nullopt).error(),
            EngineClientError::protocol(200, ProtocolFailureKind::Body, kTrace,
                                        static_cast<std::uint8_t>(ContractReadError::Shape)));

  // An entity tag on the answer is refused by the document read, before the body is looked at.
  Answer tagged = healthy_answer(text_of(minimal_contract()));
  tagged.header("etag", kEtag);
  server().script(script_of(tagged));
  const auto refused = tabulon_contract_request(client, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  ASSERT_NE(refused.error().as_protocol(), nullptr);
  EXPECT_EQ(refused.error().as_protocol()->kind, ProtocolFailureKind::EntityTag);
}

}  // namespace
}  // namespace tabulon::vorn
