// The level shown for a mean square power: decibels p as (p + 50) / 50, in 0..1.

#include "native/voice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(VoiceLevel, DecibelsMapOntoTheMeter) {
    const auto power_at = [](double db) { return std::pow(10.0, db / 10); };
    struct Case {
        double mean_square;
        float level;
    };
    const Case cases[] = {
        {power_at(0), 1.0f},
        {power_at(-25), 0.5f},
        {power_at(-50), 0.0f},
        {power_at(-60), 0.0f},
        {power_at(6), 1.0f},
        {0.0, 0.0f},
        {-1.0, 0.0f},
        {std::numeric_limits<double>::quiet_NaN(), 0.0f},
        {power_at(-9.03), 0.8194f}, // a sine at half of full scale
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(vantrel::native::level_of_power(c.mean_square), c.level, 1e-4) << c.mean_square;
    }
}

} // namespace
