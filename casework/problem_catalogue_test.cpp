/*
 * Checks the problem catalogue and the validation-reason table. Each registered code text parses
 * back to its own index, and the indices follow the byte order of the texts. A sample of entries
 * has fixed indices, statuses and titles. Unregistered texts keep their exact spelling and get no
 * status or text. Type URIs turn every dot into a path separator, and validation reasons
 * round-trip by name.
 */
#include "casework/problem_catalogue.h"

#include <gtest/gtest.h>

#include <string>

namespace tabulon::casework {
namespace {

// Walks every index, so a code added out of byte order, or one that lacks a status or catalogue
// text, fails here.
TEST(ProblemCatalogue, EveryRegisteredCodeRoundTripsInByteOrder) {
  for (std::size_t i = 0; i < kRegisteredProblemCodes; ++i) {
    const std::string_view text = registered_problem_code_text(i);
    if (i > 0) {
      // string_view comparison is bytewise, so "absence.cover-cycle", index 0 below, must sort
      // before every other registered text.
      EXPECT_LT(registered_problem_code_text(i - 1), text);
    }
    const CaseworkProblemCode code = parse_problem_code(text);
    ASSERT_TRUE(code.is_registered()) << text;
    EXPECT_EQ(code.index(), i);
    EXPECT_EQ(problem_code_name(code), text);
    ASSERT_TRUE(problem_status_for_code(code).has_value());
    ASSERT_TRUE(problem_catalogue_text(code).has_value());
  }
}

TEST(ProblemCatalogue, NamedEntries) {
  struct Case {
    std::string_view code;
    std::size_t index;
    std::uint16_t status;
    std::string_view title;
  };
  for (const Case& c : {
           // Fixed indices pin the byte-order numbering: a code inserted earlier in the order
           // shifts every later index and breaks these rows.
           Case{"work-item.recovery-pending", 43, 409, "Work item recovery pending"},
           Case{"runtime.failure", 29, 500, "Duvorozi runtime failure"},
           Case{"source.bad-gateway", 33, 502, "Invalid source response"},
           Case{"profile.not-human", 14, 403, "Human session required"},
           Case{"request.not-found", 19, 404, "Route not found"},
           Case{"request.limit-out-of-range", 17, 400, "Page size out of range"},
           Case{"absence.cover-cycle", 0, 422, "Absence cover cycle"},
           Case{"work-item.superseded", 45, 409, "Work item superseded"},
       }) {
    const CaseworkProblemCode code = parse_problem_code(c.code);
    ASSERT_TRUE(code.is_registered()) << c.code;
    EXPECT_EQ(code.index(), c.index) << c.code;
    EXPECT_EQ(problem_status_for_code(code), c.status) << c.code;
    EXPECT_EQ(problem_catalogue_text(code)->title, c.title) << c.code;
  }
  EXPECT_EQ(problem_catalogue_text(parse_problem_code("request.invalid"))->detail,
            "The Duvorozi request is invalid.");
}

TEST(ProblemCatalogue, UnregisteredTextsAreKeptExactly) {
  // Changed case, a trailing space, the empty text and an unknown two-segment text are all
  // unregistered; matching is exact, with no folding or trimming.
  for (std::string_view text : {"Work-item.superseded", "request.invalid ", "", "x.y"}) {
    const CaseworkProblemCode code = parse_problem_code(text);
    EXPECT_FALSE(code.is_registered()) << text;
    EXPECT_EQ(problem_code_name(code), text);
    EXPECT_EQ(problem_status_for_code(code), std::nullopt);
    EXPECT_EQ(problem_catalogue_text(code), std::nullopt);
  }
}

TEST(ProblemCatalogue, TypeUri) {
  EXPECT_EQ(problem_type_uri("work-item.recovery-pending"),
            "https://id.tabulon.example/problems/tabulon-casework/work-item/recovery-pending");
  // Every dot becomes a slash, not only the first, so a three-segment code yields three path
  // segments.
  EXPECT_EQ(problem_type_uri("a.b.c"), "https://id.tabulon.example/problems/tabulon-casework/a/b/c");
}

TEST(ValidationReasons, NamesAndRefusals) {
  EXPECT_EQ(parse_validation_reason("kind-not-allowed"), ValidationReason::KindNotAllowed);
  EXPECT_EQ(parse_validation_reason("constraint-violated"), ValidationReason::ConstraintViolated);
  // Pins the enumerator's numeric value, so reordering ValidationReason changes this number.
  EXPECT_EQ(static_cast<int>(parse_validation_reason("constraint-violated")), 13);
  for (std::size_t i = 0; i < kValidationReasons; ++i) {
    const auto reason = static_cast<ValidationReason>(i);
    EXPECT_EQ(parse_validation_reason(validation_reason_name(reason)), reason);
  }
  // Reason names match byte for byte, and anything else parses to NotRegistered.
  for (std::string_view text : {"Schema-mismatch", "schema-mismatch ", "", "unknown"}) {
    EXPECT_EQ(parse_validation_reason(text), ValidationReason::NotRegistered) << text;
  }
}

}  // namespace
}  // namespace tabulon::casework
