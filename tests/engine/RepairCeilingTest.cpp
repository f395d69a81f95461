#include "engine/RepairCeiling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
RunFlanks flanksOf(double first, const std::vector<double>& before, double last,
                   const std::vector<double>& after)
{
    RunFlanks flanks;
    flanks.first = first;
    flanks.last = last;
    for (double v : before)
        flanks.before[flanks.beforeCount++] = v;
    for (double v : after)
        flanks.after[flanks.afterCount++] = v;
    return flanks;
}

struct CeilingCase
{
    const char* name;
    int64_t length;
    int rateFactor;
    double first;
    std::vector<double> before; // nearest first
    double last;
    std::vector<double> after;
    double rise;
};
} // namespace

TEST(RepairCeiling, FollowsTheFlanksOfShortAndLongRuns)
{
    const double inf = INFINITY;
    // A long run's chord spans half the run (here 32 samples, capped at 32r): a flank rising by
    // 0.01 per sample over 33 samples.
    std::vector<double> rising(33);
    for (size_t i = 0; i < rising.size(); ++i)
        rising[i] = 0.5 - 0.01 * static_cast<double>(i + 1);
    std::vector<double> falling(33);
    for (size_t i = 0; i < falling.size(); ++i)
        falling[i] = 0.1 + 0.01 * static_cast<double>(i);
    const CeilingCase cases[] = {
        // Short runs: twice the triangle of the steepest step, the step into the run included.
        {"steepest step beside", 4, 1, 0.5, {0.4, 0.1, 0.0}, 0.5, {0.45, 0.44}, 0.3 * 5},
        {"the step into the run", 4, 1, 0.5, {0.2, 0.19}, 0.5, {0.45, 0.44}, 0.3 * 5},
        {"one side only", 2, 1, 0.5, {}, 0.5, {0.4}, 0.1 * 3},
        {"no flank at all", 3, 1, 0.5, {}, 0.5, {}, inf},
        // At rate factor 2 a run of 64 is still short.
        {"short at a higher rate", 64, 2, 0.5, {0.45}, 0.5, {0.45}, 0.05 * 65},
        // Long runs: four times the triangle of the two chords, or one chord held over the run.
        {"two rising chords", 64, 1, 0.5, rising, 0.5, rising, 4 * 0.01 * 0.01 * 65 / 0.02},
        {"one rising chord", 64, 1, 0.5, rising, 0.5, falling, 4 * 0.01 * 64},
        {"no rising chord", 64, 1, 0.5, falling, 0.5, falling, inf},
        {"a chord as long as the flank", 100, 1, 0.5, {0.4, 0.3}, 0.5, {}, 4 * 0.1 * 100},
    };
    for (const CeilingCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const RunFlanks flanks = flanksOf(c.first, c.before, c.last, c.after);
        const double rise = repairCeilingHeight(flanks, c.length, c.rateFactor);
        if (std::isinf(c.rise))
            EXPECT_TRUE(std::isinf(rise)) << rise;
        else
            EXPECT_NEAR(rise, c.rise, 1e-12);
    }
}

TEST(RepairCeiling, AsksForTheSamplesItLooksAt)
{
    EXPECT_EQ(flankSamplesWanted(10, 1), 9);     // eight steps of a short run
    EXPECT_EQ(flankSamplesWanted(10, 4), 33);    // eight steps per rate factor
    EXPECT_EQ(flankSamplesWanted(64, 1), 33);    // a chord over half the run
    EXPECT_EQ(flankSamplesWanted(400, 1), 33);   // at most 32 samples at rate factor 1
    EXPECT_EQ(flankSamplesWanted(1000, 4), 129); // and 128 at rate factor 4
}
