/*
 * Checks the functions that turn user settings into engine numbers: rate factor, gains,
 * thresholds, sizes for each quality and total latency. The tests mostly walk a table of inputs
 * with expected results. The later tables build on the first one, since delays and stage latencies
 * grow at the same rate limits.
 */
#include "engine/ValueMappings.h"
#include "engine/QualityParameters.h"
#include "engine/QvSettings.h"
#include "engine/RestorationEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each limit belongs to the lower factor: 50000 gives 1 and 50001 gives 2, 100000 gives 2 and
// 100001 gives 4. NaN must end at 1, which greater-than tests give because NaN fails them.
TEST(ValueMappings, RateFactorUsesStrictLimits)
{
    const struct
    {
        double rate;
        int factor;
    } cases[] = {{-1.0, 1},    {0.0, 1},      {44100.0, 1},  {50000.0, 1},  {50001.0, 2},
                 {96000.0, 2}, {100000.0, 2}, {100001.0, 4}, {192000.0, 4}, {kNaN, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(rateFactor(c.rate), c.factor) << c.rate;
}

TEST(ValueMappings, DecibelsUseThePowerForm)
{
    EXPECT_EQ(dbToGain(-6.0), std::pow(10.0, -6.0 * 0.05));
    EXPECT_EQ(dbToGain(0.0), 1.0);
    // Trims closer to zero than 0.0001 dB give a gain of exactly 1, while 0.0001 itself already
    // goes through the power.
    EXPECT_EQ(trimGain(0.00009), 1.0);
    EXPECT_EQ(trimGain(-0.00009), 1.0);
    EXPECT_NEAR(trimGain(-6.0), 0.501187, 1e-6);
    EXPECT_EQ(trimGain(0.0001), std::pow(10.0, 0.0001 * 0.05));
}

// At 50 % the results are 10 * 0.6 = 6 and 5 * 0.8 = 4; at 100 % the factor applies twice, 10 *
// 0.36 = 3.6 and 5 * 0.64 = 3.2. NaN counts as 0 %.
TEST(ValueMappings, PercentagesAreClampedBeforeThePower)
{
    const struct
    {
        double percent;
        double sensitivity;
        double amount;
    } cases[] = {{-5.0, 10.0, 5.0}, {kNaN, 10.0, 5.0}, {0.0, 10.0, 5.0},
                 {50.0, 6.0, 4.0},  {100.0, 3.6, 3.2}, {250.0, 3.6, 3.2}};
    for (const auto& c : cases)
    {
        EXPECT_NEAR(sensitivityToThreshold(c.percent), c.sensitivity, 1e-12) << c.percent;
        EXPECT_NEAR(amountToThreshold(c.percent), c.amount, 1e-12) << c.percent;
    }
}

TEST(ValueMappings, ThresholdsAreClampedForLearnedRails)
{
    EXPECT_EQ(clampThresholdDb(-40.0), -30.0);
    EXPECT_EQ(clampThresholdDb(7.0), 6.0);
    EXPECT_EQ(clampThresholdDb(kNaN), -30.0);
    EXPECT_EQ(clampThresholdDb(-6.5), -6.5);
}

TEST(QvSettingsRecord, DefaultsAndDerivedValues)
{
    QvSettings s;
    EXPECT_EQ(s.quality, 1);
    EXPECT_EQ(s.thresholdPos, -0.01);
    EXPECT_EQ(s.thresholdNeg, -0.01);
    EXPECT_TRUE(s.link);
    EXPECT_EQ(s.outputTrim, 0.0);
    EXPECT_FALSE(s.delta);
    EXPECT_TRUE(s.renderBoost);
    EXPECT_FALSE(s.bypass);
    EXPECT_FALSE(s.heavyClip);
    EXPECT_FALSE(s.deClick);
    EXPECT_EQ(s.deClickSensitivity, 50.0);
    EXPECT_FALSE(s.deCrackle);
    EXPECT_EQ(s.deCrackleAmount, 50.0);
    EXPECT_FALSE(s.declickStageWanted());

    s.thresholdPos = -3.0;
    s.thresholdNeg = -5.0;
    // While linked, the negative side follows thresholdPos; thresholdNeg keeps its stored -5,
    // which counts again once link is off.
    EXPECT_EQ(s.negativeThresholdDb(), -3.0);
    s.link = false;
    EXPECT_EQ(s.negativeThresholdDb(), -5.0);
    s.deCrackle = true;
    EXPECT_TRUE(s.declickStageWanted());
}

struct QualityRow
{
    int quality;
    double rate;
    int delay;
    int order;
    int context;
    int longestRun;
};

// The longest runs equal the delay times 0.75, 0.98 or 0.995 for qualities 0, 1 and 2, rounded
// down: 1024 * 0.98 = 1003.52 gives 1003. Qualities 7 and -1 use the values of quality 1.
TEST(QualityParametersTable, EveryQualityAtEveryRateFactor)
{
    const QualityRow rows[] = {
        {0, 48000.0, 96, 16, 256, 72},       {0, 96000.0, 192, 24, 512, 144},
        {0, 192000.0, 384, 32, 1024, 288},   {1, 44100.0, 256, 32, 1024, 250},
        {1, 96000.0, 512, 48, 2048, 501},    {1, 192000.0, 1024, 64, 4096, 1003},
        {2, 48000.0, 1024, 48, 2048, 1018},  {2, 96000.0, 2048, 64, 4096, 2037},
        {2, 192000.0, 4096, 64, 8192, 4075}, {7, 44100.0, 256, 32, 1024, 250},
        {-1, 100000.0, 512, 48, 2048, 501},  {1, 0.0, 256, 32, 1024, 250},
    };
    for (const auto& row : rows)
    {
        const QualityParameters p = qualityParameters(row.quality, row.rate);
        SCOPED_TRACE(testing::Message() << "quality " << row.quality << " at " << row.rate);
        EXPECT_EQ(p.quality, effectiveQuality(row.quality));
        EXPECT_EQ(p.delay, row.delay);
        EXPECT_EQ(p.arOrder, row.order);
        EXPECT_EQ(p.contextLength, row.context);
        EXPECT_EQ(p.rounds, 1);
        EXPECT_EQ(p.maxRepairableRun, row.longestRun);
    }
}

// Heavy Clip adds 5120 samples per rate factor, so 6144 is 1024 + 5120 and 20864 is 384 + 20480.
// De-click does not scale evenly: it adds 1536, 5120 and 10240 at factors 1, 2 and 4.
TEST(LatencyFor, SumsTheStagesThatRun)
{
    const struct
    {
        int quality;
        bool heavyClip;
        bool deClick;
        double rate;
        int latency;
    } cases[] = {
        {1, false, false, 48000.0, 256},
        {0, false, true, 44100.0, 96 + 1536},
        {2, true, false, 48000.0, 6144},
        {2, true, true, 96000.0, 2048 + 10240 + 5120},
        {0, true, false, 192000.0, 20864},
        {1, false, true, 192000.0, 1024 + 10240},
        {1, true, true, 50000.0, 256 + 5120 + 1536},
        {9, false, false, 50001.0, 512},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RestorationEngine::latencyFor(c.quality, c.heavyClip, c.deClick, c.rate),
                  c.latency)
            << c.quality << " " << c.heavyClip << " " << c.deClick << " " << c.rate;
}
} // namespace
