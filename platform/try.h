// Propagating failures held in std::expected: the one way an operation passes on the first
// failure of a step, so that it reads as its list of checks.
//
//   TABULON_TRY(check_bounds(request));               // std::expected<void or T, E>
//   TABULON_TRY_ASSIGN(auto body, read_body(answer));  // body is the T, moved out
//   TABULON_TRY_ASSIGN(state.location, read_location(state));
//
// On failure both return std::unexpected(error) from the enclosing function, whose error type
// must be constructible from the step's. TABULON_TRY_ASSIGN declares a hidden local holding the
// step's result (moved from a temporary, copied from a named one), so it is a statement of its
// own (not the body of an unbraced if or loop). TABULON_TRY on a named result moves its error
// out only on the way out of the function.
#pragma once

#include <expected>
#include <utility>

#define TABULON_TRY_CONCAT_INNER_(a, b) a##b
#define TABULON_TRY_CONCAT_(a, b) TABULON_TRY_CONCAT_INNER_(a, b)

#define TABULON_TRY(expr)                                          \
  do {                                                             \
    if (auto&& tabulon_try_result_ = (expr); !tabulon_try_result_) \
      return ::std::unexpected(::std::move(tabulon_try_result_).error()); \
  } while (0)

#define TABULON_TRY_ASSIGN(lhs, expr) \
  TABULON_TRY_ASSIGN_IMPL_(TABULON_TRY_CONCAT_(tabulon_try_value_, __COUNTER__), lhs, expr)

#define TABULON_TRY_ASSIGN_IMPL_(tmp, lhs, expr)                 \
  auto tmp = (expr);                                             \
  if (!tmp) return ::std::unexpected(::std::move(tmp).error()); \
  lhs = ::std::move(*tmp)
