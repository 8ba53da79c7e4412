/*
 * Exercises TABULON_TRY and TABULON_TRY_ASSIGN on small step functions that log their names into a
 * vector, so each test sees both the result and which steps ran before the first failure. Further
 * tests check that a step's error converts to a wider error type. They also check that the errors
 * and values of named results are moved or copied as the macros promise, using a move-only pointer
 * to make a move visible.
 */
#include "platform/try.h"

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace {

// A step's error, and the wider error of the operation that passes it on.
struct StepError {
  std::string reason;
};
struct OperationError {
  // This implicit conversion from StepError is what lets the macros' std::unexpected of a
  // StepError become an OperationError. The "step: " prefix shows in the tests that the conversion
  // ran.
  OperationError(StepError step) : reason("step: " + std::move(step.reason)) {}
  std::string reason;
};

// Logs its name before deciding, so a failing step is itself listed in ran.
std::expected<void, StepError> check(bool ok, std::vector<std::string>& ran, const char* name) {
  ran.emplace_back(name);
  if (!ok) return std::unexpected(StepError{name});
  return {};
}

std::expected<std::string, StepError> read(bool ok, std::vector<std::string>& ran,
                                           const char* name) {
  ran.emplace_back(name);
  if (!ok) return std::unexpected(StepError{name});
  return std::string(name) + " value";
}

// Three checks in a row; the first failure ends the operation.
std::expected<std::string, StepError> operation(bool first, bool second, bool third,
                                                std::vector<std::string>& ran) {
  TABULON_TRY(check(first, ran, "first"));
  // Declares value in the enclosing scope, which is why the macro has to be a statement of its
  // own.
  TABULON_TRY_ASSIGN(auto value, read(second, ran, "second"));
  std::string tail;
  // Assigns into a variable declared beforehand rather than declaring one.
  TABULON_TRY_ASSIGN(tail, read(third, ran, "third"));
  return value + "/" + tail;
}

TEST(Try, RunsEveryCheckAndYieldsTheValuesWhenAllPass) {
  std::vector<std::string> ran;
  const auto result = operation(true, true, true, ran);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "second value/third value");
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "third"}));
}

TEST(Try, EndsAtTheFirstFailingCheckWithItsError) {
  struct Case {
    bool first, second, third;
    std::string error;
    std::vector<std::string> ran;
  };
  // In the last row every step would fail, yet only "first" runs, so later steps are never called
  // after a failure.
  const Case cases[] = {
      {false, true, true, "first", {"first"}},
      {true, false, true, "second", {"first", "second"}},
      {true, true, false, "third", {"first", "second", "third"}},
      {false, false, false, "first", {"first"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> ran;
    const auto result = operation(c.first, c.second, c.third, ran);
    ASSERT_FALSE(result) << c.error;
    EXPECT_EQ(result.error().reason, c.error);
    EXPECT_EQ(ran, c.ran);
  }
}

std::expected<int, OperationError> widened(bool ok_check, bool ok_read) {
  std::vector<std::string> ran;
  TABULON_TRY(check(ok_check, ran, "check"));
  // On success the text is "read value", ten characters long, hence the 10 expected below.
  TABULON_TRY_ASSIGN(const auto text, read(ok_read, ran, "read"));
  return static_cast<int>(text.size());
}

TEST(Try, ConvertsTheStepErrorToTheOperationError) {
  EXPECT_EQ(widened(true, true).value(), 10);
  ASSERT_FALSE(widened(false, true));
  EXPECT_EQ(widened(false, true).error().reason, "step: check");
  ASSERT_FALSE(widened(true, false));
  EXPECT_EQ(widened(true, false).error().reason, "step: read");
}

// A move-only error shows where it is moved rather than copied.
using Owned = std::unique_ptr<int>;

// Takes a non-const lvalue so the macro's move of the error shows in the caller's object
// afterwards.
std::expected<int, Owned> pass_on_named(std::expected<void, Owned>& step) {
  TABULON_TRY(step);
  return 1;
}

TEST(Try, MovesTheErrorOfANamedResultOnlyOnTheWayOut) {
  std::expected<void, Owned> passed;
  EXPECT_EQ(pass_on_named(passed).value(), 1);
  EXPECT_TRUE(passed);

  std::expected<void, Owned> failed = std::unexpected(std::make_unique<int>(7));
  const auto result = pass_on_named(failed);
  ASSERT_FALSE(result);
  EXPECT_EQ(*result.error(), 7);
  // After the failure the caller's unique_ptr is null. A success, as above, leaves the result
  // untouched.
  EXPECT_EQ(failed.error(), nullptr);  // moved out, not copied
}

std::expected<std::string, StepError> copy_of_named(
    const std::expected<std::string, StepError>& step) {
  // step is a const reference, so the hidden local is a copy and the caller's value and error both
  // survive.
  TABULON_TRY_ASSIGN(std::string text, step);
  return text + "!";
}

TEST(Try, AssignsFromANamedResultWithoutTouchingIt) {
  const std::expected<std::string, StepError> held = std::string("kept");
  EXPECT_EQ(copy_of_named(held).value(), "kept!");
  EXPECT_EQ(*held, "kept");

  const std::expected<std::string, StepError> failed = std::unexpected(StepError{"no"});
  ASSERT_FALSE(copy_of_named(failed));
  EXPECT_EQ(copy_of_named(failed).error().reason, "no");
  EXPECT_EQ(failed.error().reason, "no");
}

std::expected<Owned, StepError> owned(int value) { return std::make_unique<int>(value); }

TEST(Try, MovesAMoveOnlyValueOutOfATemporary) {
  const auto doubled = []() -> std::expected<int, StepError> {
    // The temporary result is moved into the hidden local and then into pointer. This compiles
    // only because nothing is copied.
    TABULON_TRY_ASSIGN(Owned pointer, owned(21));
    return *pointer * 2;
  }();
  EXPECT_EQ(doubled.value(), 42);
}

}  // namespace
