/*
 * Feeds synthetic signals into a DeclipChannel and checks which samples it marks as clipped, how
 * it tags them, and which runs it then repairs or gives up on. A table of small features drives
 * the detection tests, while a quiet sine with a pinned stretch drives the repair-limit and
 * quality-change tests. In each test the channel is prepared first, then given its rails and,
 * where needed, quality parameters, before samples are pushed. Output lags input by the channel's
 * delay, whereas sample states are looked up by input index, so the tests convert between the two.
 * Statistics are taken last, once the stream has been flushed.
 */
#include "engine/DeclipChannel.h"
#include "engine/QualityParameters.h"
#include "tests/engine/DeclipTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// A power of two, so it is exact in float and a feature at this level equals the rail passed to
// setRails bit for bit.
constexpr float kRail = 0.5f;

float belowRailByDb(double dB)
{
    return static_cast<float>(kRail * std::pow(10.0, -dB / 20.0));
}

// A constant stretch covering the samples from start up to, but not including, start + count.
struct Feature
{
    int64_t start;
    int64_t count;
    float value;
};

// One input and the marks it must produce. The index sets count input samples, not output time, so
// they do not depend on the channel's delay.
struct DetectionCase
{
    std::string name;
    double sampleRate;
    std::vector<Feature> features; // laid over a silent background
    // Includes the bridged samples: in the 0.05 dB bridge case this is 100 to 104 while bridged
    // holds only 102.
    std::set<int64_t> clipped;
    std::set<int64_t> bridged;
    std::set<int64_t> negative;
    // A bridge or a change of side does not split a run, so this can be lower than the number of
    // features.
    int64_t runs;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const DetectionCase& c, std::ostream* os)
{
    *os << c.name;
}

// Half-open: range(100, 3) is {100, 101, 102}, and a count of zero gives an empty set.
std::set<int64_t> range(int64_t first, int64_t count)
{
    std::set<int64_t> indices;
    for (int64_t i = first; i < first + count; ++i)
        indices.insert(i);
    return indices;
}

// Union of both sets; the first is taken by value so it can be extended and returned without
// touching the caller's copy.
std::set<int64_t> join(std::set<int64_t> a, const std::set<int64_t>& b)
{
    a.insert(b.begin(), b.end());
    return a;
}

// 40 and 60 ms at 48 kHz, either side of the 50 ms flat-level memory.
constexpr int64_t k40ms = 1920;
constexpr int64_t k60ms = 2880;

// Many cases come in pairs either side of a limit. A flat run needs two samples at 48 kHz and four
// at 96 kHz, so one and three fail. A lone rail sample counts only near a flat run: 40 ms after
// one passes and 60 ms fails, and a run starting 4 samples later passes where 5 fails.
std::vector<DetectionCase> detectionCases()
{
    // Shallow enough to bridge: gaps of one and two samples at this level join their neighbours
    // into one run, but a gap of four does not.
    const float dip005 = belowRailByDb(0.05);
    const float dip02 = belowRailByDb(0.2);
    // The largest float below 0.5, the smallest possible miss of the rail.
    const float justBelow = std::nextafter(kRail, 0.0f);
    // About 0.49977, still accepted as flat at the rail; the 0.01 dB level below, about 0.49942,
    // is rejected. The two enclose the tolerance.
    const float dip0004 = belowRailByDb(0.004);
    const float dip001 = belowRailByDb(0.01);
    return {
        {"single rail sample", 48000, {{100, 1, kRail}}, {}, {}, {}, 0},
        {"run of 2r at 48 kHz", 48000, {{100, 2, kRail}}, range(100, 2), {}, {}, 1},
        {"run of 2r at 96 kHz", 96000, {{100, 4, kRail}}, range(100, 4), {}, {}, 1},
        {"run of 2r - 1 at 96 kHz", 96000, {{100, 3, kRail}}, {}, {}, {}, 0},
        {"negative run", 48000, {{100, 3, -kRail}}, range(100, 3), {}, range(100, 3), 1},
        // Rounding a threshold to a sample level must not lift the rail above clipped samples.
        {"flat stretch one step below the rail",
         48000,
         {{100, 20, justBelow}},
         range(100, 20),
         {},
         {},
         1},
        {"flat stretch 0.004 dB below the rail",
         48000,
         {{100, 20, dip0004}},
         range(100, 20),
         {},
         {},
         1},
        {"flat stretch 0.01 dB below the rail", 48000, {{100, 20, dip001}}, {}, {}, {}, 0},
        {"negative flat stretch 0.01 dB below the rail",
         48000,
         {{100, 20, -dip001}},
         {},
         {},
         {},
         0},
        {"flat stretch at the rail", 48000, {{100, 20, kRail}}, range(100, 20), {}, {}, 1},
        {"flat stretch beyond the rail", 48000, {{100, 20, 0.7f}}, range(100, 20), {}, {}, 1},
        {"rail sample 40 ms after a flat run",
         48000,
         {{100, 3, kRail}, {100 + k40ms, 1, kRail}},
         join(range(100, 3), {100 + k40ms}),
         {},
         {},
         2},
        {"rail sample 60 ms after a flat run",
         48000,
         {{100, 3, kRail}, {100 + k60ms, 1, kRail}},
         range(100, 3),
         {},
         {},
         1},
        {"rail sample 60 ms after, flat run at its level just ahead",
         48000,
         {{100, 3, kRail}, {100 + k60ms, 1, kRail}, {104 + k60ms, 2, kRail}},
         join(range(100, 3), join({100 + k60ms}, range(104 + k60ms, 2))),
         {},
         {},
         3},
        {"rail sample, flat run starting 4 samples later",
         48000,
         {{100, 1, kRail}, {104, 2, kRail}},
         join({100}, range(104, 2)),
         {},
         {},
         2},
        {"rail sample, flat run starting 5 samples later",
         48000,
         {{100, 1, kRail}, {105, 2, kRail}},
         range(105, 2),
         {},
         {},
         1},
        {"bridge 0.05 dB below the flat level",
         48000,
         {{100, 2, kRail}, {102, 1, dip005}, {103, 2, kRail}},
         range(100, 5),
         {102},
         {},
         1},
        {"bridge of two samples 0.05 dB below",
         48000,
         {{100, 2, kRail}, {102, 2, dip005}, {104, 2, kRail}},
         range(100, 6),
         {102, 103},
         {},
         1},
        {"dip 0.2 dB below the flat level ends the run",
         48000,
         {{100, 2, kRail}, {102, 1, dip02}, {103, 2, kRail}},
         join(range(100, 2), range(103, 2)),
         {},
         {},
         2},
        {"near-rail gap too long to bridge",
         48000,
         {{100, 2, kRail}, {102, 4, dip005}, {106, 2, kRail}},
         join(range(100, 2), range(106, 2)),
         {},
         {},
         2},
        // Nothing has been flat yet, so there is no level to bridge from.
        {"stream starting just before a flat run",
         48000,
         {{0, 1, 0.3f}, {1, 2, kRail}},
         range(1, 2),
         {},
         {},
         1},
        {"side change inside a run",
         48000,
         {{100, 2, kRail}, {102, 2, -kRail}},
         range(100, 4),
         {},
         range(102, 2),
         1},
    };
}

class DeclipDetection : public testing::TestWithParam<DetectionCase>
{
};

TEST_P(DeclipDetection, ClassifiesRailSamples)
{
    const DetectionCase& c = GetParam();
    DeclipChannel channel;
    channel.prepare(c.sampleRate);
    channel.setRails(kRail, kRail);

    // The furthest feature ends at index 2985, so 3200 leaves silence behind it. States are read
    // only after the whole stream has gone in, so the channel must still hold the state of index 0
    // by then.
    std::vector<float> signal(3200, 0.0f);
    for (const Feature& f : c.features)
        for (int64_t i = f.start; i < f.start + f.count; ++i)
            signal[static_cast<size_t>(i)] = f.value;

    float delayedInput = 0.0f;
    bool flagged = false;
    std::set<int64_t> flaggedAtOutput;
    // The extra delay() samples of silence push the last input samples out; without them, marks
    // near the end would never reach the output.
    const int64_t total = static_cast<int64_t>(signal.size()) + channel.delay();
    for (int64_t n = 0; n < total; ++n)
    {
        const float x = n < static_cast<int64_t>(signal.size()) ? signal[n] : 0.0f;
        channel.pushSample(x, delayedInput, flagged);
        // The flag belongs to the delayed sample, so push n reports on input n - delay. A flag
        // raised during the initial delay would insert a negative index and fail the comparison.
        if (flagged)
            flaggedAtOutput.insert(n - channel.delay());
    }

    std::set<int64_t> bridged;
    std::set<int64_t> negative;
    for (int64_t i = 0; i < static_cast<int64_t>(signal.size()); ++i)
    {
        const uint8_t s = channel.sampleState(i);
        if (s & DeclipChannel::kBridgedBit)
            bridged.insert(i);
        if (s & DeclipChannel::kNegativeBit)
            negative.insert(i);
    }
    // Comparing whole sets catches missed marks and surplus ones alike.
    EXPECT_EQ(flaggedAtOutput, c.clipped);
    EXPECT_EQ(bridged, c.bridged);
    EXPECT_EQ(negative, c.negative);

    const ClipStatistics stats = channel.takeStatistics();
    EXPECT_EQ(stats.clippedSamples, static_cast<int64_t>(c.clipped.size()));
    EXPECT_EQ(stats.clippedRuns, c.runs);
    // No quality parameters are set here, so the settings left by prepare must cope with runs of
    // up to 20 samples.
    EXPECT_EQ(stats.unrepairedSegments, 0);

    // Taking the statistics resets them, so a second call with no samples in between must report
    // zeros.
    const ClipStatistics again = channel.takeStatistics();
    EXPECT_EQ(again.clippedSamples, 0);
    EXPECT_EQ(again.clippedRuns, 0);
    EXPECT_EQ(again.longestRun, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeclipDetection, testing::ValuesIn(detectionCases()),
                         [](const testing::TestParamInfo<DetectionCase>& param)
                         {
                             // GoogleTest accepts only letters, digits and underscores here and
                             // needs unique names, so "run of 2r - 1 at 96 kHz" becomes
                             // "run_of_2r___1_at_96_kHz". Case names must therefore differ in more
                             // than punctuation.
                             std::string name;
                             for (char ch : param.param.name)
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

// A quiet sine with `length` samples pinned to the rail from `start`.
std::vector<float> railRun(int64_t start, int64_t length, int64_t total, double sampleRate)
{
    // The sine peaks at 0.3, well under the 0.5 rail, so only the pinned samples can count as
    // clipped and the run is exactly as long as asked. The caller must keep start + length within
    // total.
    std::vector<float> signal(static_cast<size_t>(total));
    for (int64_t n = 0; n < total; ++n)
        signal[n] = static_cast<float>(
            0.3 * std::sin(2.0 * std::numbers::pi * 700.0 * static_cast<double>(n) / sampleRate));
    for (int64_t n = start; n < start + length; ++n)
        signal[n] = kRail;
    return signal;
}

struct LimitCase
{
    int quality;
    double sampleRate;
};

void PrintTo(const LimitCase& c, std::ostream* os)
{
    *os << "Quality " << c.quality << " at " << c.sampleRate << " Hz";
}

class DeclipRepairLimit : public testing::TestWithParam<LimitCase>
{
};

TEST_P(DeclipRepairLimit, LongestRepairableRunIsRepairedAndOneMoreIsNot)
{
    const LimitCase c = GetParam();
    const QualityParameters params = qualityParameters(c.quality, c.sampleRate);
    const int64_t start = 1000;
    // Read from the parameters rather than written as a number, so the test follows the limit if
    // the quality table changes.
    const int64_t longest = params.maxRepairableRun;

    for (const int64_t length : {longest, longest + 1})
    {
        SCOPED_TRACE(length);
        // A fresh channel for each length keeps the first run's history and counters out of the
        // second result.
        DeclipChannel channel;
        channel.prepare(c.sampleRate);
        channel.setRails(kRail, kRail);
        channel.setQualityParameters(params);
        const std::vector<float> signal =
            railRun(start, length, start + length + 200, c.sampleRate);
        const declip_test::DeclipRun outcome = declip_test::runDeclip(channel, signal);

        // Detection must not depend on the repair limit: both lengths are counted in full as one
        // run, and only the repair outcome differs.
        EXPECT_EQ(outcome.stats.clippedSamples, length);
        EXPECT_EQ(outcome.stats.clippedRuns, 1);
        EXPECT_EQ(outcome.stats.longestRun, length);
        const bool repairable = length == longest;
        EXPECT_EQ(outcome.stats.unrepairedSegments, repairable ? 0 : 1);
        for (int64_t i = start; i < start + length; ++i)
        {
            // The state byte also carries the bridged and negative bits, so it is masked before
            // comparison.
            const uint8_t bits = outcome.state[i] & DeclipChannel::kStateMask;
            ASSERT_TRUE(outcome.flagged[i]) << i;
            if (repairable)
            {
                ASSERT_EQ(bits, DeclipChannel::kRepaired) << i;
                ASSERT_TRUE(std::isfinite(outcome.output[i])) << i;
                // The run is clipped on the positive side, so the true signal was at or above the
                // rail and a repair must not fall below it.
                ASSERT_GE(outcome.output[i], kRail) << i;
            }
            else
            {
                ASSERT_EQ(bits, DeclipChannel::kUnrepaired) << i;
                // A run that is given up on stays flagged, yet its samples must pass through
                // unchanged.
                ASSERT_EQ(outcome.output[i], signal[i]) << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    QualitiesAndRates, DeclipRepairLimit,
    testing::Values(LimitCase{0, 44100}, LimitCase{1, 44100}, LimitCase{2, 44100},
                    LimitCase{0, 96000}, LimitCase{1, 96000}, LimitCase{2, 96000},
                    LimitCase{0, 192000}, LimitCase{1, 192000}, LimitCase{2, 192000}),
    [](const testing::TestParamInfo<LimitCase>& param)
    {
        std::ostringstream name;
        name << "Q" << param.param.quality << "_" << static_cast<int>(param.param.sampleRate);
        return name.str();
    });

// The limit that counts is the one in force when a queued run falls due, not the one in force when
// it was detected.
TEST(DeclipQualityChange, LoweringTheQualityLeavesPendingLongRunsUnrepaired)
{
    const double rate = 48000.0;
    DeclipChannel channel;
    channel.prepare(rate);
    channel.setRails(kRail, kRail);
    channel.setQualityParameters(qualityParameters(2, rate));

    const int64_t start = 1000;
    const int64_t length = 100; // repairable at High, too long for Fast
    const std::vector<float> signal = railRun(start, length, 3000, rate);
    float delayedInput = 0.0f;
    bool flagged = false;
    // Sample 1120: the run ended 20 samples earlier, so it is closed, but its start must not have
    // left the delay yet or it would already have been repaired at the higher quality.
    const int64_t closedAndPending = start + length + 20;
    for (int64_t i = 0; i < closedAndPending; ++i)
        channel.pushSample(signal[i], delayedInput, flagged);
    channel.setQualityParameters(qualityParameters(0, rate));
    std::vector<float> rest(signal.begin() + closedAndPending, signal.end());
    for (float x : rest)
        channel.pushSample(x, delayedInput, flagged);

    const ClipStatistics stats = channel.takeStatistics();
    EXPECT_EQ(stats.unrepairedSegments, 1);
    for (int64_t i = start; i < start + length; ++i)
        ASSERT_EQ(channel.sampleState(i) & DeclipChannel::kStateMask, DeclipChannel::kUnrepaired);
}

TEST(DeclipQueue, ARunStillOpenWhenItFallsDueIsLeftUnrepairedOnce)
{
    // A delay shorter than the run plus the lookahead: the run is still growing when due.
    const double rate = 48000.0;
    QualityParameters params = qualityParameters(0, rate);
    // Raised so that the run's length alone does not rule out repair; what is tested is that it is
    // still open when due.
    params.maxRepairableRun = 1000;
    DeclipChannel channel;
    channel.prepare(rate);
    channel.setRails(kRail, kRail);
    channel.setQualityParameters(params);
    const int64_t start = 1000;
    // The run's last sample is start + delay - 1, pushed just before the push that outputs its
    // first.
    const int64_t length = params.delay; // open for 5 more samples when its start is output
    const declip_test::DeclipRun outcome =
        declip_test::runDeclip(channel, railRun(start, length, 2000, rate));
    EXPECT_EQ(outcome.stats.unrepairedSegments, 1);
    EXPECT_EQ(outcome.stats.clippedRuns, 1);
    for (int64_t i = start; i < start + length; ++i)
        ASSERT_EQ(outcome.state[i] & DeclipChannel::kStateMask, DeclipChannel::kUnrepaired) << i;
}

TEST(DeclipQueue, ANewRunInAFullSegmentRingDropsTheOldestAsUnrepairableOnce)
{
    // A delay long enough that 2047 short runs are pending before the first falls due.
    const double rate = 48000.0;
    QualityParameters params = qualityParameters(1, rate);
    // The first run, at 100, falls due at push 7100, long after the newest run is classified at
    // 6246, so only a full ring can explain its early loss.
    params.delay = 7000;
    DeclipChannel channel;
    channel.prepare(rate);
    channel.setRails(kRail, kRail);
    channel.setQualityParameters(params);

    const int64_t first = 100;
    // Two samples are the shortest run detected at 48 kHz, and one silent sample is far too deep
    // to bridge, so each pair stays a separate segment.
    const int64_t period = 3; // two rail samples, one clean
    const int64_t ringLength = 2048;
    std::vector<float> signal(7000, 0.0f);
    for (int64_t k = 0; k < ringLength; ++k)
        signal[first + k * period] = signal[first + k * period + 1] = kRail;

    // The last run starts at 100 + 2047 * 3 = 6241 and enters the ring five pushes later, at 6246.
    // The loop below stops one push short of that.
    const int64_t newestRunClassified = first + (ringLength - 1) * period + 5;
    float delayedInput = 0.0f;
    bool flagged = false;
    const auto bits = [&](int64_t n) { return channel.sampleState(n) & DeclipChannel::kStateMask; };
    for (int64_t i = 0; i < newestRunClassified; ++i)
        channel.pushSample(signal[i], delayedInput, flagged);
    EXPECT_EQ(bits(first), DeclipChannel::kWaiting);
    // This single push adds the 2048th run, so the change from waiting to unrepaired is due to it
    // alone. The second-oldest run must keep waiting.
    channel.pushSample(signal[newestRunClassified], delayedInput, flagged);
    EXPECT_EQ(bits(first), DeclipChannel::kUnrepaired);
    EXPECT_EQ(bits(first + 1), DeclipChannel::kUnrepaired);
    EXPECT_EQ(bits(first + period), DeclipChannel::kWaiting);

    // Every run falls due out of reach of the repair window: each is counted once, the dropped
    // one included.
    for (int64_t i = newestRunClassified + 1; i < 16000; ++i)
        channel.pushSample(i < 7000 ? signal[i] : 0.0f, delayedInput, flagged);
    const ClipStatistics stats = channel.takeStatistics();
    // The last rail sample, 6242, leaves at push 13242, before the loop ends at 16000, so every
    // run has been settled by now.
    EXPECT_EQ(stats.clippedRuns, ringLength);
    EXPECT_EQ(stats.unrepairedSegments, ringLength);
}
} // namespace
