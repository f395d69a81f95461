/*
 * Lets one engine learn the rail levels of clipped material and gives those levels, as thresholds,
 * to fresh engines. With thresholds 0.01 dB under the learned levels the clip count must equal the
 * samples at the rails, counted directly in the input; with 0.01 dB over them it must be 0.
 */
#include "engine/RestorationEngine.h"
#include "tests/engine/DeclipTestSignals.h"
#include "tests/engine/EngineTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
using namespace declip_test;

constexpr double kRate = 48000.0;
// The rails differ, so levels swapped between the two sides would fail the checks.
constexpr float kRailPos = 0.7f;
constexpr float kRailNeg = 0.55f;

std::vector<float> clipped(const std::vector<float>& x)
{
    std::vector<float> out(x.size());
    // Clamping stores the rail constants themselves, which is what lets railSamples compare with
    // ==.
    std::transform(x.begin(), x.end(), out.begin(),
                   [](float v) { return std::clamp(v, -kRailNeg, kRailPos); });
    return out;
}

// Samples sitting exactly on either rail.
int64_t railSamples(const std::vector<float>& x)
{
    return std::count_if(x.begin(), x.end(),
                         [](float v) { return v == kRailPos || v == -kRailNeg; });
}
} // namespace

TEST(EngineLearning, LearnedRailsLetTheDeclipperFindTheSameClipping)
{
    const auto frames = static_cast<int64_t>(0.5 * kRate);
    const Channels input = {clipped(sumOfSines(frames, kRate)), clipped(arProcess(frames, kRate))};

    auto learning = preparedEngine(kRate, QvSettings{});
    learning->beginLearning();
    runEngine(*learning, input, 512);
    learning->finishLearning();
    const LearnedRails rails = learning->learnedRails();
    ASSERT_TRUE(rails.foundPos);
    ASSERT_TRUE(rails.foundNeg);
    // Both levels are magnitudes in dB: about -3.10 for 0.7 and -5.19 for the negative rail at
    // -0.55.
    EXPECT_NEAR(rails.levelPosDb, 20.0 * std::log10(double{kRailPos}), 1e-6);
    EXPECT_NEAR(rails.levelNegDb, 20.0 * std::log10(double{kRailNeg}), 1e-6);

    QvSettings settings;
    settings.link = false;
    settings.thresholdPos = rails.levelPosDb - 0.01;
    settings.thresholdNeg = rails.levelNegDb - 0.01;
    auto restoring = preparedEngine(kRate, settings);
    // Zeros worth one latency push the last input samples out of the engine, so that the
    // statistics cover the whole input.
    Channels flushed = input;
    for (auto& channel : flushed)
        channel.resize(channel.size() + static_cast<size_t>(restoring->latency()), 0.0f);
    runEngine(*restoring, flushed, 512);
    for (int c = 0; c < 2; ++c)
    {
        const ClipStatistics statistics = restoring->takeClipStatistics(c);
        EXPECT_EQ(statistics.clippedSamples, railSamples(input[c])) << c;
        EXPECT_GT(statistics.clippedRuns, 0) << c;
    }

    // Rails a little above the learned levels find nothing: the levels are the clipping's own.
    settings.thresholdPos = rails.levelPosDb + 0.01;
    settings.thresholdNeg = rails.levelNegDb + 0.01;
    auto above = preparedEngine(kRate, settings);
    runEngine(*above, flushed, 512);
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ(above->takeClipStatistics(c).clippedSamples, 0) << c;
    }
}
