// Finding a retained request proposal by its reference.
#include "python/vorn/proposal_reference.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tabulon::vorn_py {
namespace {

// marker tells apart entries whose other fields match, so a test can see which one was returned.
struct Proposal {
  std::string request_entity_id;
  Uuid request_id;
  std::uint32_t proposal_version;
  int marker;
};

const Uuid kId = *parse_uuid_text("0190c0de-7d4e-7abc-8def-0123456789ab");

TEST(ProposalReference, EveryTextFormFindsTheSameProposal) {
  // Markers 2 and 3 share every key field, so the lookup at version 3 must pick between them.
  const std::vector<Proposal> page = {{"request", kId, 2, 1}, {"request", kId, 3, 2},
                                      {"request", kId, 3, 3}};
  // Upper-case digits, bare digits, braces and an upper-case urn prefix must all parse to the same
  // value as kId.
  for (const char* text :
       {"0190C0DE-7D4E-7ABC-8DEF-0123456789AB", "0190c0de7d4e7abc8def0123456789ab",
        "{0190c0de-7d4e-7abc-8def-0123456789ab}", "URN:UUID:0190c0de-7d4e-7abc-8def-0123456789ab"}) {
    auto found = check_proposal_reference<Proposal>(page, "request", text, 3);
    ASSERT_TRUE(found.has_value()) << text;
    ASSERT_TRUE(found->has_value()) << text;
    EXPECT_EQ((*found)->marker, 2) << text;  // the first in page order
  }
  // A mismatched entity is a successful lookup with no proposal, not an error.
  EXPECT_EQ(check_proposal_reference<Proposal>(page, "other", "0190c0de7d4e7abc8def0123456789ab", 3)
                .value(),
            std::nullopt);
}

TEST(ProposalReference, FormsAndBounds) {
  const std::vector<Proposal> page;
  // Returns an empty view when the lookup succeeds. The page is empty, so only the identifier and
  // version checks decide the result.
  const auto message = [&](std::string_view id, std::uint64_t version) {
    auto result = check_proposal_reference<Proposal>(page, "r", id, version);
    return result ? std::string_view() : result.error();
  };
  const std::string good = "0190c0de-7d4e-7abc-8def-0123456789ab";
  // The hyphen sits at index 9 instead of 8, so the length stays 36 but the hyphen position check
  // fails.
  EXPECT_EQ(message("0190c0de7-d4e-7abc-8def-0123456789ab", 1), kRequestIdentifierNotUuid);
  // 37 characters match no accepted length.
  EXPECT_EQ(message(good + "0", 1), kRequestIdentifierNotUuid);
  // Still 45 characters long, but the last character is not a hex digit.
  EXPECT_EQ(message("urn:uuid:" + good.substr(1) + "g", 1), kRequestIdentifierNotUuid);
  // The length is right for braces, but the delimiters are wrong.
  EXPECT_EQ(message("(" + good + ")", 1), kRequestIdentifierNotUuid);
  EXPECT_EQ(message("bad", 0), kRequestIdentifierNotUuid);  // the identifier is checked first
  // 0 and 2^32 fall just outside the accepted range; 1 and 4294967295 are its inclusive ends.
  EXPECT_EQ(message(good, 0), kProposalVersionOutOfRange);
  EXPECT_EQ(message(good, 4294967296u), kProposalVersionOutOfRange);
  EXPECT_EQ(message(good, 1), std::string_view());
  EXPECT_EQ(message(good, 4294967295u), std::string_view());
}

}  // namespace
}  // namespace tabulon::vorn_py
