// Early-return helpers for std::expected. GCC 12's <expected> has no and_then/transform,
// so fallible steps read as a straight line of RETURN_IF_ERROR / ASSIGN_OR_RETURN.
#pragma once

#include <expected>
#include <utility>

// clang-tidy wants every macro argument in parentheses, which a declaration such as
// `auto x` cannot be.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define ORV_CONCAT_INNER(a, b) a##b
#define ORV_CONCAT(a, b) ORV_CONCAT_INNER(a, b)

// Returns the error of `expr` (an expected) from the enclosing function.
#define RETURN_IF_ERROR(expr)                                 \
  do {                                                        \
    auto orv_result_ = (expr);                                \
    if (!orv_result_) {                                       \
      return std::unexpected(std::move(orv_result_).error()); \
    }                                                         \
  } while (false)

// Declares or assigns `lhs` from the value of `expr`, or returns its error.
#define ASSIGN_OR_RETURN(lhs, expr) \
  ORV_ASSIGN_OR_RETURN_IMPL(ORV_CONCAT(orv_result_, __LINE__), lhs, expr)

#define ORV_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)   \
  auto tmp = (expr);                                \
  if (!tmp) {                                       \
    return std::unexpected(std::move(tmp).error()); \
  }                                                 \
  lhs = std::move(tmp).value()
// NOLINTEND(bugprone-macro-parentheses)
