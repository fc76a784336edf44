// Early-return helpers for std::expected: the value lands in `out`, or the error goes up to the caller.
#pragma once

#include <expected>
#include <utility>

// out = *expr, or return the error.
#define QM_TRY(out, expr)                                                  \
  do {                                                                     \
    auto qm_try_result_ = (expr);                                          \
    if (!qm_try_result_) return std::unexpected(std::move(qm_try_result_.error())); \
    out = std::move(*qm_try_result_);                                      \
  } while (0)

// Like QM_TRY, and a failure gets the context "While parsing field '<field>' in <record>".
#define QM_TRY_FIELD(out, expr, field, record)                             \
  do {                                                                     \
    auto qm_try_result_ = (expr);                                          \
    if (!qm_try_result_) {                                                 \
      qm_try_result_.error().add_context(field, record);                   \
      return std::unexpected(std::move(qm_try_result_.error()));           \
    }                                                                      \
    out = std::move(*qm_try_result_);                                      \
  } while (0)

// For operations that return std::expected<void, E>.
#define QM_CHECK(expr)                                                     \
  do {                                                                     \
    auto qm_check_result_ = (expr);                                        \
    if (!qm_check_result_) return std::unexpected(std::move(qm_check_result_.error())); \
  } while (0)
