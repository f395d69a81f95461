/*
 * Tests the heavy-clip stage inside the whole engine, where the engine itself finds the clipped
 * samples from a threshold. Clean low-pitched signals are clipped at that threshold, streamed
 * through and shifted back by the engine's latency, so that entry i of input and output can be
 * compared. One test measures the gain over the declipper alone; the other checks when a repair
 * snapshot is released and that it matches the audio that was output.
 */
#include "engine/RestorationEngine.h"

#include "tests/engine/EngineTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace
{

constexpr double kRate = 48000.0;
constexpr double kThresholdDb = -10.0;

// Converts the threshold from decibels to amplitude: 10^(-10 / 20) is about 0.316.
float rail()
{
    return static_cast<float>(std::pow(10.0, kThresholdDb * 0.05));
}

// The two test engines differ in heavyClip alone, so a difference in their output comes from the
// stage. The reset follows the settings and the offline switch, so streaming starts with both in
// place.
std::unique_ptr<RestorationEngine> engineWith(int quality, bool heavyClip)
{
    auto engine = std::make_unique<RestorationEngine>();
    QvSettings settings;
    settings.quality = quality;
    settings.heavyClip = heavyClip;
    settings.thresholdPos = kThresholdDb;
    engine->prepare(kRate, 512);
    engine->setSettings(settings);
    engine->setOffline(true);
    engine->reset();
    return engine;
}

// Low partials hard-clipped at the rail: half-waves flattened over several hundred samples.
std::vector<float> lowPartials(int frames)
{
    // The partials are multiples of 20 Hz, so the signal repeats every 2400 samples, and its peak
    // stays within 1.0.
    std::vector<float> x(frames);
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / kRate;
        x[i] = static_cast<float>(0.55 * std::sin(2 * std::numbers::pi * 40 * t) +
                                  0.3 * std::sin(2 * std::numbers::pi * 60 * t + 0.5) +
                                  0.15 * std::sin(2 * std::numbers::pi * 100 * t + 1.0));
    }
    return x;
}

std::vector<float> clipAtRail(const std::vector<float>& clean)
{
    std::vector<float> out = clean;
    for (float& v : out)
        v = std::clamp(v, -rail(), rail());
    return out;
}

// The output of input sample i, whatever the engine's latency.
std::vector<float> alignedOutput(RestorationEngine& engine, const std::vector<float>& input)
{
    // The input is padded with as many zeros as the latency to push the last real samples out.
    // Cutting the same number from the front leaves one output per input sample.
    const int latency = engine.latency();
    std::vector<float> padded = input;
    padded.resize(input.size() + static_cast<size_t>(latency), 0.0f);
    const Channels out = runEngine(engine, {padded}, 512);
    return std::vector<float>(out[0].begin() + latency, out[0].end());
}

double clippedSampleSdr(const std::vector<float>& clean, const std::vector<float>& clipped,
                        const std::vector<float>& estimate)
{
    double signal = 0.0;
    double error = 0.0;
    for (size_t i = 0; i < clean.size(); ++i)
    {
        // There are no marks at this level, so a sample counts as clipped when clipping changed
        // it. At least one must have changed, or the ratio is undefined.
        if (clipped[i] == clean[i])
            continue;
        signal += double{clean[i]} * clean[i];
        error += (double{estimate[i]} - clean[i]) * (double{estimate[i]} - clean[i]);
    }
    return 10.0 * std::log10(signal / error);
}

int longestClippedRun(const std::vector<float>& clean, const std::vector<float>& clipped)
{
    int longest = 0;
    int run = 0;
    for (size_t i = 0; i < clean.size(); ++i)
    {
        run = clipped[i] != clean[i] ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

} // namespace

TEST(HeavyClipInEngine, RebuildsRunsTooLongForTheDeclipper)
{
    const std::vector<float> clean = lowPartials(static_cast<int>(kRate * 0.5));
    const std::vector<float> clipped = clipAtRail(clean);
    const int balancedLongest = qualityParameters(1, kRate).maxRepairableRun;
    // Makes sure the signal really holds a run the declipper is not meant to repair at quality 1;
    // otherwise the comparison would not exercise the stage.
    ASSERT_GT(longestClippedRun(clean, clipped), balancedLongest);

    auto declipOnly = engineWith(1, false);
    auto withHeavyClip = engineWith(1, true);
    const std::vector<float> alone = alignedOutput(*declipOnly, clipped);
    const std::vector<float> heavy = alignedOutput(*withHeavyClip, clipped);

    for (size_t i = 0; i < clean.size(); ++i)
    {
        ASSERT_TRUE(std::isfinite(heavy[i])) << i;
        // Samples between 98% of the rail and the rail, about 0.310 to 0.316, are not held to
        // exact equality, because detection may count them as clipped.
        if (clipped[i] == clean[i] && std::fabs(clipped[i]) < rail() * 0.98f)
        {
            ASSERT_EQ(heavy[i], clipped[i]) << "an unclipped sample changed at " << i;
        }
        // clipAtRail clamps to the very value rail() returns, so clipped samples compare equal to
        // it without a tolerance.
        if (clipped[i] >= rail())
        {
            ASSERT_GE(heavy[i], rail()) << i;
        }
        if (clipped[i] <= -rail())
        {
            ASSERT_LE(heavy[i], -rail()) << i;
        }
    }
    const double sdrAlone = clippedSampleSdr(clean, clipped, alone);
    const double sdrHeavy = clippedSampleSdr(clean, clipped, heavy);
    EXPECT_GT(sdrHeavy, sdrAlone + 4.0) << sdrAlone << " -> " << sdrHeavy;
}

TEST(HeavyClipInEngine, RepairSnapshotWaitsUntilTheStageHasOutputTheWholeWindow)
{
    // A quiet sine with one short clipped bump, which the declipper repairs.
    constexpr int bumpStart = 3000;
    constexpr int bumpLength = 40;
    const int frames = 3000 + 6000 + 5120 + 2048;
    std::vector<float> input(frames);
    for (int i = 0; i < frames; ++i)
    {
        double v = 0.1 * std::sin(2 * std::numbers::pi * 300 * i / kRate);
        // Halfway through, the bump gives 0.253 + 0.158 and the sine about -0.071. The sum of
        // 0.340 is above the rail of 0.316, so only part of the 40 samples is clipped.
        if (i >= bumpStart && i < bumpStart + bumpLength)
            v += 0.5 * rail() * std::sin(std::numbers::pi * (i - bumpStart) / bumpLength) +
                 0.8 * rail();
        input[i] = std::clamp(static_cast<float>(v), -rail(), rail());
    }

    auto engine = engineWith(1, true);
    const int latency = engine->latency();
    // The stage's delay of 5120 samples adds to the 256 of the rest of the engine.
    ASSERT_EQ(latency, 256 + 5120);
    std::vector<float> output(frames);
    RepairSnapshot snapshot;
    int readyAfter = -1; // samples pushed when the snapshot first came out
    for (int n = 0; n < frames && readyAfter < 0; ++n)
    {
        const float* in[1] = {&input[n]};
        float* out[1] = {&output[n]};
        // Blocks of one sample pin the release of the snapshot to a single push.
        engine->processBlock(in, out, 1, 1, nullptr);
        if (engine->takeRepairSnapshot(0, snapshot))
            readyAfter = n + 1;
    }
    ASSERT_GT(readyAfter, 0) << "no snapshot";
    ASSERT_GE(snapshot.start, bumpStart);
    ASSERT_LT(snapshot.start, bumpStart + bumpLength);

    // The window's last sample is output on exactly the push that releases the snapshot.
    const int64_t windowStart = snapshot.start - snapshot.offset;
    // The newest output after readyAfter pushes belongs to input readyAfter - 1 - latency. As the
    // loop stopped there, the comparison below reads nothing that has not been output yet.
    EXPECT_EQ(readyAfter - 1 - latency, windowStart + kRepairSnapshotLength - 1);
    for (int k = 0; k < kRepairSnapshotLength; ++k)
    {
        const auto index = static_cast<size_t>(windowStart + k);
        ASSERT_EQ(snapshot.inputSamples[static_cast<size_t>(k)], input[index]) << k;
        ASSERT_EQ(snapshot.repairedSamples[static_cast<size_t>(k)],
                  output[index + static_cast<size_t>(latency)])
            << k;
    }
    // Taking a snapshot uses it up, so a second request returns false.
    EXPECT_FALSE(engine->takeRepairSnapshot(0, snapshot));
}
