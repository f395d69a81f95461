#include "engine/RestorationEngine.h"
#include "engine/ValueMappings.h"
#include "tests/engine/DeclipTestSignals.h"
#include "tests/engine/EngineTestSignals.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{
using namespace declip_test;

std::unique_ptr<RestorationEngine> engineFor(double rate, int quality, double thresholdDb)
{
    QvSettings settings;
    settings.quality = quality;
    settings.thresholdPos = thresholdDb;
    return preparedEngine(rate, settings);
}

// Channel 0 carries a sum of sines, channel 1 an AR process, both clipped 3 dB below their peak.
// Through the whole engine, samples the declipper did not mark come out bit for bit, the marked
// ones lie beyond the rail, and the clipped samples come out much closer to the reference.
TEST(DeclipInEngine, RestoresClippedSamplesAndPassesTheRestBitExact)
{
    const double rate = 48000.0;
    const auto frames = static_cast<int64_t>(0.3 * rate);
    const std::vector<float> references[2] = {sumOfSines(frames, rate), arProcess(frames, rate)};
    const double thresholdDb = 20.0 * std::log10(0.9) - 3.0;
    const auto rail = static_cast<float>(dbToGain(thresholdDb));

    for (const int quality : {0, 1, 2})
    {
        SCOPED_TRACE(quality);
        auto engine = engineFor(rate, quality, thresholdDb);
        const auto latency = static_cast<size_t>(engine->latency());
        Channels input(2);
        for (size_t c = 0; c < 2; ++c)
        {
            input[c] = hardClip(references[c], rail);
            input[c].resize(input[c].size() + latency, 0.0f);
        }
        StreamTaps taps;
        const Channels output = runEngine(*engine, input, 512, &taps);

        for (size_t c = 0; c < 2; ++c)
        {
            SCOPED_TRACE(c);
            std::vector<float> restored(output[c].begin() + static_cast<ptrdiff_t>(latency),
                                        output[c].end());
            restored.resize(references[c].size());
            int64_t marked = 0;
            for (size_t n = 0; n < restored.size(); ++n)
            {
                const float x = input[c][n];
                const float y = restored[n];
                if (taps.flagged[c][n + latency] == 0)
                {
                    ASSERT_EQ(std::bit_cast<uint32_t>(y), std::bit_cast<uint32_t>(x)) << n;
                    continue;
                }
                ++marked;
                ASSERT_TRUE(std::isfinite(y)) << n;
                ASSERT_TRUE(x > 0.0f ? y >= x : y <= x) << n << ": " << x << " -> " << y;
            }
            EXPECT_GT(marked, 0);

            const std::vector<int64_t> indices = clippedIndices(references[c], rail);
            const double sdrIn = sdrDb(references[c], input[c], indices);
            const double sdrOut = sdrDb(references[c], restored, indices);
            std::printf("[ sdr ] engine channel %zu quality %d: %.2f -> %.2f dB (%+.2f)\n", c,
                        quality, sdrIn, sdrOut, sdrOut - sdrIn);
            EXPECT_GT(sdrOut - sdrIn, 12.0);
        }

        const ClipStatistics stats = engine->takeClipStatistics(0);
        EXPECT_GT(stats.clippedRuns, 0);
        EXPECT_EQ(stats.unrepairedSegments, 0);
    }
}

// Two channels that differ at first and are identical from then on: once the engine has seen
// them identical for longer than the dual-mono threshold, channel 1 comes out as channel 0; and
// copying never starts before channel 1's own history would give the same repairs.
TEST(DeclipInEngine, IdenticalChannelsGiveIdenticalOutputPastTheDualMonoThreshold)
{
    const double rate = 48000.0;
    const int64_t frames = 30000;
    const int64_t differentUntil = 2000;
    const std::vector<float> reference = sumOfSines(frames, rate);
    const double thresholdDb = 20.0 * std::log10(0.9) - 4.0;
    const auto rail = static_cast<float>(dbToGain(thresholdDb));

    Channels input(2, hardClip(reference, rail));
    for (int64_t n = 0; n < differentUntil; ++n)
        input[1][n] *= 0.5f;

    auto engine = engineFor(rate, 1, thresholdDb);
    StreamTaps taps;
    const Channels output = runEngine(*engine, input, 256, &taps);

    // 8191 ring samples, 2400 of flat-level memory and 65 more at 48 kHz; rounded up to a chunk.
    const int64_t threshold = 8191 + 2400 + 65 + 64;
    const int64_t from = differentUntil + threshold + engine->latency();
    int64_t marked = 0;
    for (int64_t n = from; n < frames; ++n)
    {
        ASSERT_EQ(std::bit_cast<uint32_t>(output[1][n]), std::bit_cast<uint32_t>(output[0][n]))
            << n;
        ASSERT_EQ(taps.flagged[1][n], taps.flagged[0][n]) << n;
        marked += taps.flagged[0][n];
    }
    EXPECT_GT(marked, 100);

    auto alone = engineFor(rate, 1, thresholdDb);
    const Channels expected = runEngine(*alone, {input[1]}, 256);
    EXPECT_TRUE(bitIdentical(output[1], expected[0]));
}
} // namespace

// A block with one channel advances channel 0 alone, so the two declippers no longer hold the
// same sample at the same index. However long the inputs are identical again, channel 1 must go
// on repairing from its own history, exactly as a mono engine fed only its samples does.
TEST(DeclipInEngine, AOneChannelBlockEndsTheDualMonoCopy)
{
    const double rate = 48000.0;
    const double thresholdDb = 20.0 * std::log10(0.9) - 4.0;
    const auto rail = static_cast<float>(dbToGain(thresholdDb));
    const std::vector<float> clipped = hardClip(sumOfSines(45000, rate), rail);
    const auto part = [&](size_t from, size_t to)
    {
        return std::vector<float>(clipped.begin() + static_cast<ptrdiff_t>(from),
                                  clipped.begin() + static_cast<ptrdiff_t>(to));
    };
    const std::vector<float> before = part(0, 20000);
    const std::vector<float> alone = part(20000, 21000);
    const std::vector<float> after = part(21000, clipped.size());

    auto stereo = engineFor(rate, 1, thresholdDb);
    runEngine(*stereo, {before, before}, 256);
    runEngine(*stereo, {alone}, 256);
    StreamTaps taps;
    const Channels output = runEngine(*stereo, {after, after}, 256, &taps);

    auto mono = engineFor(rate, 1, thresholdDb);
    runEngine(*mono, {before}, 256);
    const Channels expected = runEngine(*mono, {after}, 256);

    int64_t marked = 0;
    for (uint8_t flag : taps.flagged[1])
        marked += flag;
    EXPECT_GT(marked, 100);
    EXPECT_TRUE(bitIdentical(output[1], expected[0]));
}
