#include "engine/DeclipChannel.h"
#include "engine/QualityParameters.h"
#include "engine/RepairCeiling.h"
#include "tests/engine/DeclipTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <numbers>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace declip_test;

struct Material
{
    const char* name;
    std::vector<float> (*make)(int64_t, double);
    double sampleRate;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const Material& m, std::ostream* os)
{
    *os << m.name;
}

class DeclipRestoration : public testing::TestWithParam<Material>
{
};

// On material hard-clipped below its peak, every Quality brings the clipped samples much closer
// to the unclipped reference, repairs only beyond the rail, and leaves the rest alone.
TEST_P(DeclipRestoration, ImprovesTheClippedSamples)
{
    const Material m = GetParam();
    const std::vector<float> reference =
        m.make(static_cast<int64_t>(0.25 * m.sampleRate), m.sampleRate);
    for (const double clipDb : {1.0, 3.0, 6.0})
    {
        const auto rail = static_cast<float>(peakOf(reference) * std::pow(10.0, -clipDb / 20.0));
        const std::vector<float> clipped = hardClip(reference, rail);
        const std::vector<int64_t> indices = clippedIndices(reference, rail);
        const double sdrIn = sdrDb(reference, clipped, indices);
        for (const int quality : {0, 1, 2})
        {
            SCOPED_TRACE(std::string("clip -") + std::to_string(clipDb) + " dB, quality " +
                         std::to_string(quality));
            DeclipChannel channel;
            channel.prepare(m.sampleRate);
            channel.setRails(rail, rail);
            channel.setQualityParameters(qualityParameters(quality, m.sampleRate));
            const DeclipRun run = runDeclip(channel, clipped);
            const double sdrOut = sdrDb(reference, run.output, indices);
            std::printf("[ sdr ] %s %.0f Hz clip -%.0f dB quality %d: %.2f -> %.2f dB (%+.2f)\n",
                        m.name, m.sampleRate, clipDb, quality, sdrIn, sdrOut, sdrOut - sdrIn);
            EXPECT_GT(sdrOut - sdrIn, 12.0);

            for (size_t i = 0; i < clipped.size(); ++i)
            {
                if (!run.flagged[i])
                {
                    ASSERT_EQ(run.output[i], clipped[i]) << i;
                    continue;
                }
                ASSERT_TRUE(std::isfinite(run.output[i])) << i;
                if (clipped[i] > 0.0f)
                    ASSERT_GE(run.output[i], clipped[i]) << i;
                else
                    ASSERT_LE(run.output[i], clipped[i]) << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Materials, DeclipRestoration,
                         testing::Values(Material{"sines", sumOfSines, 48000.0},
                                         Material{"sines", sumOfSines, 96000.0},
                                         Material{"ar", arProcess, 44100.0}),
                         [](const testing::TestParamInfo<Material>& param)
                         {
                             return std::string(param.param.name) + "_" +
                                    std::to_string(static_cast<int>(param.param.sampleRate));
                         });

// A channel holding a clipped run on each side, for the guard.
DeclipChannel channelWithRuns(float rail, int64_t& positiveIndex, int64_t& negativeIndex)
{
    DeclipChannel channel;
    channel.prepare(48000.0);
    channel.setRails(rail, rail);
    float delayedInput = 0.0f;
    bool flagged = false;
    for (int i = 0; i < 40; ++i)
    {
        const float x = (i >= 10 && i < 13) ? rail : (i >= 20 && i < 23) ? -rail : 0.0f;
        channel.pushSample(x, delayedInput, flagged);
    }
    positiveIndex = 11;
    negativeIndex = 21;
    return channel;
}

struct GuardCase
{
    float rail;
    bool negativeRun;
    double value;
    bool accepted;
    double result; // the value after the guard, when accepted
    double rise = std::numeric_limits<double>::infinity(); // beyond the clip level
};

TEST(DeclipGuard, RefusesNonFiniteAndOversizedValuesAndPullsWrongSideAndTooHighOnes)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The last two lie within 16 times a huge clip level, but no 32-bit sample can hold them.
    const GuardCase cases[] = {
        {0.5f, false, 0.7, true, 0.7},
        {0.5f, false, 0.3, true, 0.5},
        {0.5f, false, -2.0, true, 0.5},
        {0.5f, false, 8.0, true, 8.0},
        {0.5f, false, 8.001, false, 0},
        {0.5f, false, nan, false, 0},
        {0.5f, false, inf, false, 0},
        {0.5f, true, -0.7, true, -0.7},
        {0.5f, true, 0.1, true, -0.5},
        {0.5f, true, -8.001, false, 0},
        {0.5f, true, -inf, false, 0},
        {1e-9f, false, 1.5e-5, true, 1.5e-5},
        {1e-9f, false, 1.7e-5, false, 0},
        {1e38f, false, 1e39, false, 0},
        {1e38f, true, -1e39, false, 0},
        // The rise the flanks allow counts from the clip level, on either side; a value beyond
        // it is held at that ceiling, one beyond 16 times the clip level is still refused.
        {0.5f, false, 0.6, true, 0.6, 0.1001},
        {0.5f, false, 0.61, true, 0.6, 0.1},
        {0.5f, true, -0.6, true, -0.6, 0.1001},
        {0.5f, true, -0.61, true, -0.6, 0.1},
        {0.5f, false, 0.3, true, 0.5, 0.0},
        {0.5f, false, 0.9, true, 0.5, 0.0},
        {0.5f, false, 8.001, false, 0, 0.1},
        {0.5f, true, nan, false, 0, 0.1},
    };
    for (const GuardCase& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.rail) + (c.negativeRun ? " negative " : " positive ") +
                     std::to_string(c.value));
        int64_t positive = 0;
        int64_t negative = 0;
        const DeclipChannel channel = channelWithRuns(c.rail, positive, negative);
        double value = c.value;
        EXPECT_EQ(channel.acceptRepairValue(c.negativeRun ? negative : positive, value, c.rise),
                  c.accepted);
        if (c.accepted)
        {
            EXPECT_DOUBLE_EQ(value, c.result);
        }
    }
}

// A run pinned at a tiny rail where the signal actually rises far beyond 16 times that level: the
// AR solution follows the signal, so the guard sends the whole run to the Hermite curve, whose
// oversized values keep the clipped input.
TEST(DeclipGuard, AnOversizedSolutionSendsTheWholeRunToTheGuardedHermiteCurve)
{
    const float rail = 0.01f;
    const double rate = 48000.0;
    std::vector<float> x(3000);
    for (size_t n = 0; n < x.size(); ++n)
        x[n] = static_cast<float>(
            0.9 * std::sin(2.0 * std::numbers::pi * 2000.0 * static_cast<double>(n) / rate));
    const int64_t start = 1200; // an upward zero crossing: 2000 Hz has 24 samples per period
    const int64_t length = 6;
    for (int64_t n = start; n < start + length; ++n)
        x[n] = rail;

    DeclipChannel channel;
    channel.prepare(rate);
    channel.setRails(rail, rail);
    const DeclipRun run = runDeclip(channel, x);

    // The cubic Hermite curve between the clean neighbours, with their one-sided slopes; each
    // value pulled up to the rail, or the rail itself where it exceeds 16 times the rail.
    const double a = x[start - 1];
    const double b = x[start + length];
    const double span = static_cast<double>(length + 1);
    const double m0 = a - x[start - 2];
    const double m1 = x[start + length + 1] - b;
    const double limit = 16.0 * rail;
    int64_t keptInput = 0;
    for (int64_t n = start; n < start + length; ++n)
    {
        const double t = static_cast<double>(n - start + 1) / span;
        const double h = (2 * t * t * t - 3 * t * t + 1) * a +
                         (t * t * t - 2 * t * t + t) * span * m0 + (3 * t * t - 2 * t * t * t) * b +
                         (t * t * t - t * t) * span * m1;
        const double pulled = std::max(h, static_cast<double>(rail));
        const float expected = pulled > limit ? rail : static_cast<float>(pulled);
        ASSERT_EQ(channel.sampleState(n) & DeclipChannel::kStateMask, DeclipChannel::kRepaired);
        ASSERT_TRUE(run.flagged[n]);
        ASSERT_NEAR(run.output[n], expected, 1e-6) << n;
        if (pulled > limit)
            ++keptInput;
    }
    EXPECT_GT(keptInput, 0);
    EXPECT_EQ(run.flagged[start - 1], 0);
    EXPECT_EQ(run.flagged[start + length], 0);
}

// A reed-like tone (odd partials falling as 1/h^2 over breath noise) clipped far below its
// crest: the model, fitted to a window that is mostly first guesses, rebuilds the runs ever
// higher, up to more than twice the crest and beyond what the slopes beside them allow. Such a
// run is held at the ceiling its flanks set, every value below it stays as solved, and the runs
// that stay below keep all of their values.
TEST(DeclipGuard, ARunRebuiltBeyondWhatItsFlanksSupportIsHeldAtTheirCeiling)
{
    const double rate = 44100.0;
    const float rail = 0.17f;
    std::mt19937 random(5);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::vector<double> tone(13000);
    double breath = 0.0;
    for (size_t n = 0; n < tone.size(); ++n)
    {
        const double phase = 2.0 * std::numbers::pi * 300.0 * static_cast<double>(n) / rate;
        for (int h = 1; h <= 9; h += 2)
            tone[n] += std::sin(h * phase) / (h * h);
        breath += 0.35 * (gauss(random) - breath);
        tone[n] += 0.05 * breath;
    }
    const std::vector<float> clean = scaledToPeak(tone, 0.8);
    std::vector<float> x = clean;
    for (float& v : x)
        v = std::clamp(v, -rail, rail);

    DeclipRun runs[2];
    for (const bool on : {false, true})
    {
        DeclipChannel channel;
        channel.prepare(rate);
        channel.setRails(rail, rail);
        channel.setRepairCeiling(on);
        runs[on ? 1 : 0] = runDeclip(channel, x);
    }
    const DeclipRun& free = runs[0];
    const DeclipRun& held = runs[1];

    int heldRuns = 0;
    int untouchedRuns = 0;
    for (int64_t start = 1; start < static_cast<int64_t>(x.size()); ++start)
    {
        if (free.flagged[start] == 0 || free.flagged[start - 1] != 0)
            continue;
        int64_t end = start;
        while (free.flagged[end + 1] != 0)
            ++end;
        const double sign = x[start] > 0.0f ? 1.0 : -1.0;
        const RunFlanks flanks = runFlanks(start, end, sign, 0, static_cast<int64_t>(x.size()) - 1,
                                           1, [&](int64_t i) { return double{x[i]}; });
        const double ceiling = rail + repairCeilingHeight(flanks, end - start + 1, 1);
        double freePeak = 0.0;
        for (int64_t n = start; n <= end; ++n)
            freePeak = std::max(freePeak, sign * free.output[n]);
        for (int64_t n = start; n <= end; ++n)
        {
            const double expected = std::min(sign * free.output[n], ceiling);
            ASSERT_NEAR(sign * held.output[n], expected, 1e-6) << n;
        }
        // Past the first held run the two channels' models see different signals.
        if (freePeak > ceiling)
        {
            ++heldRuns;
            break;
        }
        ++untouchedRuns;
    }
    EXPECT_EQ(heldRuns, 1);
    EXPECT_GT(untouchedRuns, 0);
}

// One repair commits every later closed run that already has arOrder classified samples after
// it; a run closer to the newest classified sample waits for its own turn.
TEST(DeclipBatchedRepair, LaterRunsWellInsideTheWindowAreCommittedWithTheDueOne)
{
    const double rate = 48000.0;
    const float rail = 0.5f;
    const QualityParameters params = qualityParameters(1, rate);
    const int64_t first = 1000;
    const int64_t dAtFirstDue = first + params.delay - 5;  // the newest classified index then
    const int64_t near = first + 10;                       // ends well before d - arOrder
    const int64_t late = dAtFirstDue - params.arOrder + 2; // ends after d - arOrder

    std::vector<float> x(4000);
    for (size_t n = 0; n < x.size(); ++n)
        x[n] = static_cast<float>(
            0.3 * std::sin(2.0 * std::numbers::pi * 400.0 * static_cast<double>(n) / rate));
    for (const int64_t s : {first, near, late})
        for (int64_t n = s; n < s + 3; ++n)
            x[n] = rail;

    DeclipChannel channel;
    channel.prepare(rate);
    channel.setRails(rail, rail);
    float delayedInput = 0.0f;
    bool flagged = false;
    for (int64_t i = 0; i <= first + params.delay; ++i) // until the first run is output
        channel.pushSample(x[i], delayedInput, flagged);
    const auto bits = [&](int64_t n) { return channel.sampleState(n) & DeclipChannel::kStateMask; };
    for (int64_t k = 0; k < 3; ++k)
    {
        EXPECT_EQ(bits(first + k), DeclipChannel::kRepaired);
        EXPECT_EQ(bits(near + k), DeclipChannel::kRepaired);
        EXPECT_EQ(bits(late + k), DeclipChannel::kWaiting);
    }
    for (int64_t i = first + params.delay + 1; i <= late + params.delay; ++i)
        channel.pushSample(x[i], delayedInput, flagged);
    for (int64_t k = 0; k < 3; ++k)
        EXPECT_EQ(bits(late + k), DeclipChannel::kRepaired);
}

// A 10-sample run at index 5000, on a quiet sine, repaired at 48 kHz Balanced.
TEST(DeclipSnapshot, CentresOnTheRunAndWaitsUntilItsWindowIsOutput)
{
    const float rail = 0.5f;
    std::vector<float> x(7000);
    for (size_t n = 0; n < x.size(); ++n)
        x[n] = static_cast<float>(
            0.4 * std::sin(2.0 * std::numbers::pi * 500.0 * static_cast<double>(n) / 48000.0));
    for (size_t n = 5000; n < 5010; ++n)
        x[n] = rail;

    DeclipChannel channel;
    channel.prepare(48000.0);
    channel.setRails(rail, rail);
    float delayedInput = 0.0f;
    bool flagged = false;
    RepairSnapshot snapshot;
    const int64_t lastOutputBefore = 5260;
    for (int64_t i = 0; i <= lastOutputBefore + channel.delay(); ++i)
        channel.pushSample(x[i], delayedInput, flagged);
    EXPECT_FALSE(channel.takeRepairSnapshot(snapshot));

    channel.pushSample(x[lastOutputBefore + 1 + channel.delay()], delayedInput, flagged);
    ASSERT_TRUE(channel.takeRepairSnapshot(snapshot));
    EXPECT_EQ(snapshot.start, 5000);
    EXPECT_EQ(snapshot.length, 10);
    EXPECT_EQ(snapshot.offset, 251);
    EXPECT_EQ(snapshot.sign, 1);
    EXPECT_EQ(snapshot.level, rail);
    for (int k = 0; k < kRepairSnapshotLength; ++k)
    {
        const int64_t index = 4749 + k;
        EXPECT_EQ(snapshot.inputSamples[k], x[index]) << k;
        if (index >= 5000 && index < 5010)
            EXPECT_GE(snapshot.repairedSamples[k], rail) << k;
        else
            EXPECT_EQ(snapshot.repairedSamples[k], x[index]) << k;
    }
    EXPECT_FALSE(channel.takeRepairSnapshot(snapshot)); // taken out
}

// 65 runs 600 samples apart, none taken out: the 65th repair drops the oldest entry and the log
// goes on showing the newest run whose window has been output.
TEST(DeclipSnapshot, TheLogKeepsWorkingPastItsSixtyFourEntries)
{
    const float rail = 0.5f;
    const int64_t first = 1000;
    const int64_t spacing = 600;
    const int64_t runs = 65;
    std::vector<float> x(static_cast<size_t>(first + runs * spacing + 2000));
    for (size_t n = 0; n < x.size(); ++n)
        x[n] = static_cast<float>(
            0.3 * std::sin(2.0 * std::numbers::pi * 500.0 * static_cast<double>(n) / 48000.0));
    for (int64_t k = 0; k < runs; ++k)
        for (int64_t n = first + k * spacing; n < first + k * spacing + 3; ++n)
            x[n] = rail;

    DeclipChannel channel;
    channel.prepare(48000.0);
    channel.setRails(rail, rail);
    float delayedInput = 0.0f;
    bool flagged = false;
    int64_t pushed = 0;
    const auto outputUpTo = [&](int64_t index)
    {
        for (; pushed <= index + channel.delay(); ++pushed)
            channel.pushSample(x[pushed], delayedInput, flagged);
    };
    const int64_t last = first + (runs - 1) * spacing;
    RepairSnapshot snapshot;
    outputUpTo(last + 100); // the last run is repaired, its window not yet output
    ASSERT_TRUE(channel.takeRepairSnapshot(snapshot));
    EXPECT_EQ(snapshot.start, last - spacing);
    outputUpTo(last + 257);
    ASSERT_TRUE(channel.takeRepairSnapshot(snapshot));
    EXPECT_EQ(snapshot.start, last);
}

TEST(DeclipSnapshot, LongRunsGiveANegativeOffset)
{
    for (const int64_t length : {513, 514})
    {
        const float rail = 0.5f;
        std::vector<float> x(6000);
        for (size_t n = 0; n < x.size(); ++n)
            x[n] = static_cast<float>(
                0.3 * std::sin(2.0 * std::numbers::pi * 300.0 * static_cast<double>(n) / 48000.0));
        for (int64_t n = 1000; n < 1000 + length; ++n)
            x[n] = rail;
        DeclipChannel channel;
        channel.prepare(48000.0);
        channel.setRails(rail, rail);
        channel.setQualityParameters(qualityParameters(2, 48000.0));
        float delayedInput = 0.0f;
        bool flagged = false;
        for (float v : x)
            channel.pushSample(v, delayedInput, flagged);
        RepairSnapshot snapshot;
        ASSERT_TRUE(channel.takeRepairSnapshot(snapshot));
        EXPECT_EQ(snapshot.length, length);
        EXPECT_EQ(snapshot.offset, length == 513 ? 0 : -1);
    }
}

// Channel 1 copies channel 0's repairs, as the engine drives it: per chunk of 64, channel 0 first.
TEST(DeclipDualMono, CopiesChannel0RepairsBitForBit)
{
    const double rate = 48000.0;
    const std::vector<float> reference = sumOfSines(12000, rate);
    const auto rail = static_cast<float>(peakOf(reference) * std::pow(10.0, -3.0 / 20.0));
    const std::vector<float> first = hardClip(reference, rail);
    // The same clipped runs, with a slightly different signal between them.
    std::vector<float> second = first;
    for (size_t n = 0; n < second.size(); ++n)
        if (std::fabs(second[n]) < rail)
            second[n] *= 0.98f;

    DeclipChannel channel0;
    DeclipChannel copying;
    DeclipChannel independent;
    for (DeclipChannel* c : {&channel0, &copying, &independent})
    {
        c->prepare(rate);
        c->setRails(rail, rail);
    }
    copying.setCopyFromChannel0(true, &channel0);

    float delayedInput = 0.0f;
    bool flagged0 = false;
    bool flagged1 = false;
    std::vector<float> out0(64);
    int64_t compared = 0;
    int64_t differentWithoutCopy = 0;
    for (size_t chunk = 0; chunk + 64 <= first.size(); chunk += 64)
    {
        std::vector<uint8_t> flags0(64);
        for (size_t i = 0; i < 64; ++i)
        {
            out0[i] = channel0.pushSample(first[chunk + i], delayedInput, flagged0);
            flags0[i] = flagged0;
        }
        for (size_t i = 0; i < 64; ++i)
        {
            const float copied = copying.pushSample(second[chunk + i], delayedInput, flagged1);
            const float own = independent.pushSample(second[chunk + i], delayedInput, flagged1);
            ASSERT_EQ(flagged1, flags0[i] != 0);
            if (!flagged1)
                continue;
            ++compared;
            ASSERT_EQ(copied, out0[i]);
            if (own != out0[i])
                ++differentWithoutCopy;
        }
    }
    EXPECT_GT(compared, 100);
    EXPECT_GT(differentWithoutCopy, 0); // the copy is not what channel 1 would have computed

    // The copies are logged like repairs: both channels show the same newest run.
    RepairSnapshot shown0;
    RepairSnapshot shown1;
    ASSERT_TRUE(channel0.takeRepairSnapshot(shown0));
    ASSERT_TRUE(copying.takeRepairSnapshot(shown1));
    EXPECT_EQ(shown1.start, shown0.start);
    EXPECT_EQ(shown1.length, shown0.length);
    EXPECT_EQ(shown1.sign, shown0.sign);
    EXPECT_EQ(shown1.level, shown0.level);
    for (int k = shown0.offset; k < shown0.offset + shown0.length; ++k)
        EXPECT_EQ(shown1.repairedSamples[k], shown0.repairedSamples[k]) << k;
}
} // namespace
