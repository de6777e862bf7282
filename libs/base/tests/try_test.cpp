// VANTREL_TRY: values out, errors up, each expression evaluated once.

#include "libs/base/try.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vantrel::base {
namespace {

struct Problem {
    int code;
};
struct Sentence {
    // Left implicit so that a Problem passed up by VANTREL_TRY in steps becomes the Sentence its
    // return type needs.
    Sentence(Problem p) : text("problem " + std::to_string(p.code)) {}
    std::string text;
};

std::expected<int, Problem> number(int v) {
    if (v < 0) {
        return std::unexpected(Problem{v});
    }
    return v;
}

std::expected<void, Problem> check(int v) {
    if (v == 0) {
        return std::unexpected(Problem{0});
    }
    return {};
}

std::expected<std::unique_ptr<int>, Problem> boxed(int v) {
    // VANTREL_TRY used inside an argument: on an error, boxed returns before make_unique runs.
    return std::make_unique<int>(VANTREL_TRY(number(v)));
}

// Runs the steps in order; reports how far it got through `reached`.
std::expected<int, Sentence> steps(int a, int b, int& reached) {
    reached = 0;
    const int x = VANTREL_TRY(number(a));
    reached = 1;
    // A void expected yields nothing; it is only checked.
    VANTREL_TRY(check(b));
    reached = 2;
    std::unique_ptr<int> y = VANTREL_TRY(boxed(b));
    reached = 3;
    return x + *y;
}

TEST(Try, YieldsValuesAndReturnsTheFirstError) {
    // Each case fails at a later step: a of -4 stops at number, b of 0 stops at check, and b of -1
    // passes check, which refuses only 0, then stops inside boxed.
    struct Case {
        int a, b;
        int reached;
        std::expected<int, std::string> result;
    } cases[] = {
        {2, 3, 3, 5},
        {-4, 3, 0, std::unexpected("problem -4")},
        {2, 0, 1, std::unexpected("problem 0")},
        {2, -1, 2, std::unexpected("problem -1")},
    };
    for (const auto& c : cases) {
        int reached = -1;
        const auto r = steps(c.a, c.b, reached);
        // reached shows that no step after the first error ran.
        EXPECT_EQ(reached, c.reached) << c.a << " " << c.b;
        EXPECT_EQ(r.has_value(), c.result.has_value());
        if (r && c.result) {
            EXPECT_EQ(*r, *c.result);
        } else if (!r && !c.result) {
            EXPECT_EQ(r.error().text, c.result.error());
        }
    }
}

TEST(Try, EvaluatesOnceAndMovesOutOfTemporariesOnly) {
    int calls = 0;
    auto counted = [&]() -> std::expected<std::string, Problem> {
        ++calls;
        return std::string(100, 'x');
    };
    const std::expected<std::string, Problem> kept = std::string("kept");
    auto run = [&]() -> std::expected<std::size_t, Problem> {
        // A temporary expected, so its string can be moved out.
        std::string moved = VANTREL_TRY(counted());
        // kept is a named const expected, so its value is copied.
        std::string copied = VANTREL_TRY(kept);
        return moved.size() + copied.size();
    };
    // 100 characters from counted plus 4 from "kept".
    EXPECT_EQ(run(), 104u);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(*kept, "kept") << "a named expected is copied from, not emptied";
}

} // namespace
} // namespace vantrel::base
