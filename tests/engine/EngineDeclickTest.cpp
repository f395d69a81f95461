/*
 * Runs noisy tones, with clicks added on one channel, through a whole engine and compares the
 * output, read one latency later, with the known input. Channel 0 carries the clicks and must come
 * back close to the clean signal, while channel 1 must pass through bit for bit.
 */
#include "engine/RestorationEngine.h"
#include "tests/engine/EngineTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>

namespace
{
// Two tones over a faint noise floor, well below the rails.
std::vector<float> tones(double rate, int frames, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 1e-3);
    std::vector<float> x(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / rate;
        x[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 330 * t) +
                                  0.2 * std::sin(2 * std::numbers::pi * 1870 * t) + noise(rng));
    }
    return x;
}
} // namespace

TEST(EngineDeclick, ClicksAreRemovedAndCountedPerChannel)
{
    for (const double rate : {48000.0, 96000.0})
    {
        QvSettings s;
        s.deClick = true;
        s.deCrackle = true;
        auto engine = preparedEngine(rate, s);
        const int latency = engine->latency();
        // The arguments are Quality 1, Heavy Clip off and the click stage on, followed by the
        // sample rate.
        ASSERT_EQ(latency, RestorationEngine::latencyFor(1, false, true, rate));

        const int frames = static_cast<int>(rate * 0.5);
        const std::vector<float> clean = tones(rate, frames, 1);
        Channels input = {clean, clean};
        const int clicks[] = {9000, 15000, 20000};
        for (const int at : clicks)
            input[0][at] += 0.3f; // channel 1 stays clean
        input[1][4] += 1e-6f;     // different channels: no dual-mono shortcut

        const Channels output = runEngine(*engine, input, 333);
        for (const int at : clicks)
            EXPECT_NEAR(output[0][at + latency], clean[at], 0.01) << rate << " at " << at;
        // Taking a count clears it, so the second read gives 0.
        EXPECT_EQ(engine->takeClickCount(0), 3u) << rate;
        EXPECT_EQ(engine->takeClickCount(0), 0u) << rate;
        EXPECT_EQ(engine->takeClickCount(1), 0u) << rate;
        // Input index 8 is the first one compared, which skips the nudged sample 4.
        for (int i = latency + 8; i < frames; ++i)
            ASSERT_EQ(output[1][i], input[1][i - latency]) << rate << " at " << i;
    }
}
