#pragma once
// Propagating failures held in std::expected.

#include <expected>
#include <utility>

/// Evaluates `expr` (a std::expected) once; on failure returns its error from
/// the enclosing function (as std::unexpected, so the function's error type
/// may be any type the error converts to); otherwise yields the value (nothing
/// for std::expected<void, E>), moved out when `expr` is a temporary:
///   auto id = VANTREL_TRY(args.string("id"));
///   VANTREL_TRY(part.write(bytes));
#define VANTREL_TRY(expr)                                                                          \
    __extension__({                                                                                \
        auto&& vantrel_try_result_ = (expr);                                                       \
        if (!vantrel_try_result_) {                                                                \
            return std::unexpected(                                                                \
                std::forward<decltype(vantrel_try_result_)>(vantrel_try_result_).error());         \
        }                                                                                          \
        *std::forward<decltype(vantrel_try_result_)>(vantrel_try_result_);                         \
    })
