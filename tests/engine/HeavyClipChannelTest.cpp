#include "engine/HeavyClipChannel.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace
{

// The three vectors run in parallel and must have equal lengths, because runStage takes the length
// from signal and indexes the others with it.
struct StageInput
{
    std::vector<float> signal;    // what the declipper output
    std::vector<float> reference; // the clipped input
    std::vector<uint8_t> marks;
};

struct StageOutput
{
    std::vector<float> samples; // entry i: the output of input sample i
    std::vector<float> reference;
    std::vector<uint8_t> marks;
};

// Pushes the input and enough zeros to flush it, lining the outputs up with the inputs.
StageOutput runStage(HeavyClipChannel& stage, const StageInput& in)
{
    // The delay is known once prepare has run, so the stage must be prepared before it gets here.
    const auto length = in.signal.size();
    const auto delay = static_cast<size_t>(stage.delay());
    StageOutput out;
    for (size_t i = 0; i < length + delay; ++i)
    {
        const bool inside = i < length;
        float reference = 0.0f;
        uint8_t mark = 0;
        const float y =
            stage.pushSample(inside ? in.signal[i] : 0.0f, inside ? in.reference[i] : 0.0f,
                             inside ? in.marks[i] : uint8_t{0}, reference, mark);
        // The first delay pushes return samples from before the input, so they are dropped. With a
        // delay of 5120, push 5120 returns input sample 0, and the loop ends with exactly length
        // entries.
        if (i >= delay)
        {
            out.samples.push_back(y);
            out.reference.push_back(reference);
            out.marks.push_back(mark);
        }
    }
    return out;
}

// The partials are multiples of 55 Hz, so the signal repeats about every 873 samples at 48 kHz.
// The amplitudes add up to 1.0, which bounds the peak.
std::vector<float> partials(int length, double sampleRate)
{
    std::vector<float> x(length);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / sampleRate;
        x[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 110 * t) +
                                  0.3 * std::sin(2 * std::numbers::pi * 165 * t + 1.0) +
                                  0.2 * std::sin(2 * std::numbers::pi * 275 * t + 2.0));
    }
    return x;
}

// Hard-clips at +-level and marks the clipped samples; the declipper is taken to have left them.
StageInput clipped(const std::vector<float>& clean, float level)
{
    StageInput in;
    for (float x : clean)
    {
        const float c = std::clamp(x, -level, level);
        in.signal.push_back(c);
        in.reference.push_back(c);
        // The test uses the clean value with >=, so a sample that just touches the level is marked
        // although clamping leaves it unchanged.
        in.marks.push_back(std::fabs(x) >= level ? 1 : 0);
    }
    return in;
}

int longestMarkedRun(const std::vector<uint8_t>& marks)
{
    int longest = 0;
    int run = 0;
    for (uint8_t m : marks)
    {
        run = m != 0 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// Signal-to-distortion ratio over the marked samples, in dB.
double markedSdr(const std::vector<float>& clean, const std::vector<float>& estimate,
                 const std::vector<uint8_t>& marks)
{
    // Needs at least one marked sample with some error, or the ratio divides by zero. An error a
    // tenth of the signal's amplitude gives 20 dB.
    double signal = 0.0;
    double error = 0.0;
    for (size_t i = 0; i < clean.size(); ++i)
    {
        if (marks[i] == 0)
            continue;
        signal += double{clean[i]} * clean[i];
        error += (double{estimate[i]} - clean[i]) * (double{estimate[i]} - clean[i]);
    }
    return 10.0 * std::log10(signal / error);
}

} // namespace

TEST(HeavyClipChannelTest, WithoutMarksTheOutputIsTheInputDelayedExactly)
{
    for (double rate : {44100.0, 96000.0, 192000.0})
    {
        HeavyClipChannel stage;
        stage.prepare(rate);
        const int delay = stage.delay();
        // The delay grows with the rate: 5120 samples at 44.1 kHz, 10240 at 96 kHz and 20480 at
        // 192 kHz.
        const int r = rate > 100000 ? 4 : (rate > 50000 ? 2 : 1);
        ASSERT_EQ(delay, 5120 * r);

        std::mt19937 random(3);
        std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
        const int length = 3 * delay;
        std::vector<float> input(length);
        for (float& x : input)
            x = uniform(random);
        for (int i = 0; i < length; ++i)
        {
            // Starts from values the stage should not return here, so a push that leaves either
            // one unwritten fails the checks below.
            float reference = -1.0f;
            uint8_t mark = 9;
            const float y = stage.pushSample(input[i], 0.5f * input[i], 0, reference, mark);
            const int o = i - delay;
            ASSERT_EQ(y, o < 0 ? 0.0f : input[o]) << "rate " << rate << " push " << i;
            ASSERT_EQ(reference, o < 0 ? 0.0f : 0.5f * input[o]);
            ASSERT_EQ(mark, 0);
        }
        // Indices count input samples from zero, so after 3 * delay pushes the newest output is
        // sample 2 * delay - 1.
        EXPECT_EQ(stage.outputIndex(), length - 1 - delay);
        EXPECT_EQ(stage.capturedOutput(length - 1 - delay), input[length - 1 - delay]);
    }
}

TEST(HeavyClipChannelTest, ShortRunsKeepTheDeclipperValuesClampedToTheReference)
{
    HeavyClipChannel stage;
    stage.prepare(48000.0);
    const std::vector<float> clean = partials(20000, 48000.0);
    StageInput in = clipped(clean, 0.9f);
    ASSERT_GT(longestMarkedRun(in.marks), 0);
    // Below 64 samples at this rate a run counts as short here; the rebuilding test asks for at
    // least 64.
    ASSERT_LT(longestMarkedRun(in.marks), 64);
    // A declipper estimate above the rail, one below it (wrong side) and a zero reference.
    for (size_t i = 0; i < in.signal.size(); ++i)
        if (in.marks[i] != 0)
            in.signal[i] = (i % 3 == 0) ? in.reference[i] * 0.5f : clean[i];
    // With a zero reference neither side is the clipped one. The expectation below treats it like
    // a negative rail, so 0.25 lies on the wrong side and becomes 0.
    in.reference[100] = 0.0f;
    in.signal[100] = 0.25f;
    in.marks[100] = 1;

    const StageOutput out = runStage(stage, in);
    for (size_t i = 0; i < in.signal.size(); ++i)
    {
        if (in.marks[i] == 0)
        {
            ASSERT_EQ(out.samples[i], in.signal[i]) << i;
            continue;
        }
        const float ref = in.reference[i];
        // A repaired sample has to lie at or beyond the rail. With a reference of 0.9, an estimate
        // of 0.45 is pulled up to 0.9, while 0.95 is kept.
        const bool wrongSide = ref > 0.0f ? in.signal[i] < ref : in.signal[i] > ref;
        const float expected = wrongSide ? ref : in.signal[i];
        ASSERT_NEAR(out.samples[i], expected, 1e-6f) << i;
        ASSERT_EQ(out.marks[i], 1);
    }
    EXPECT_EQ(out.samples[100], 0.0f);
}

TEST(HeavyClipChannelTest, RebuildsLongClippedRunsCloserToTheOriginal)
{
    for (double rate : {48000.0, 96000.0})
    {
        HeavyClipChannel stage;
        stage.prepare(rate);
        const int r = rate > 50000 ? 2 : 1;
        const std::vector<float> clean = partials(static_cast<int>(rate * 0.4), rate);
        const StageInput in = clipped(clean, 0.45f);
        // The run length that makes rebuilding worthwhile scales with the rate: 64 samples at 48
        // kHz and 128 at 96 kHz. Without such a run the test would show nothing.
        ASSERT_GE(longestMarkedRun(in.marks), 64 * r);

        const StageOutput out = runStage(stage, in);
        for (size_t i = 0; i < clean.size(); ++i)
        {
            ASSERT_TRUE(std::isfinite(out.samples[i])) << i;
            if (in.marks[i] == 0)
            {
                // Rebuilding must leave unmarked samples bit-exact, even those next to a long run.
                ASSERT_EQ(out.samples[i], in.signal[i]) << i;
            }
            else if (in.reference[i] > 0.0f)
            {
                ASSERT_GE(out.samples[i], in.reference[i]) << i;
            }
            else
            {
                ASSERT_LE(out.samples[i], in.reference[i]) << i;
            }
        }
        const double before = markedSdr(clean, in.signal, in.marks);
        const double after = markedSdr(clean, out.samples, in.marks);
        // The stage input is the plain clipped signal, so the gain of 10 dB has to come from the
        // stage alone.
        EXPECT_GT(after, before + 10.0) << "rate " << rate << ": " << before << " -> " << after;
    }
}

TEST(HeavyClipChannelTest, LongRunsAcrossFrameEdgesThatStayBelowTheirCeilingAreKeptAsSolved)
{
    // Partials clipped well below their crests: long runs, some across the edges of frames
    // (multiples of the hop), rebuilt close to the clean crest. No ceiling is reached, so the
    // stage's output is the solver's, with the ceilings on or off.
    const double rate = 48000.0;
    const std::vector<float> clean = partials(24000, rate);
    const StageInput in = clipped(clean, 0.45f);
    StageOutput outputs[2];
    for (const bool on : {false, true})
    {
        HeavyClipChannel stage;
        stage.prepare(rate);
        stage.setRepairCeiling(on);
        outputs[on ? 1 : 0] = runStage(stage, in);
    }
    for (size_t i = 0; i < clean.size(); ++i)
        ASSERT_EQ(outputs[1].samples[i], outputs[0].samples[i]) << i;

    int longRunsAcrossEdges = 0;
    for (size_t start = 1; start < clean.size(); ++start)
    {
        if (in.marks[start] == 0 || in.marks[start - 1] != 0)
            continue;
        size_t end = start;
        while (end < clean.size() && in.marks[end] != 0)
            ++end;
        if (end - start < 64 || start / 1024 == (end - 1) / 1024)
            continue;
        ++longRunsAcrossEdges;
        float peak = 0.0f;
        float crest = 0.0f;
        for (size_t i = start; i < end; ++i)
        {
            peak = std::max(peak, std::fabs(outputs[1].samples[i]));
            crest = std::max(crest, std::fabs(clean[i]));
        }
        // Rebuilt most of the way up to the clean crest, not left near the clip level.
        EXPECT_GT(peak - 0.45f, 0.8f * (crest - 0.45f)) << start << ": " << peak << " " << crest;
    }
    EXPECT_GE(longRunsAcrossEdges, 3);
}

TEST(HeavyClipChannelTest, RunsThatWouldLoseEnergyKeepTheDeclipperValues)
{
    // The declipper's estimate of one long run towers over anything a sparse spectrum would
    // put there; the stage must not shrink it. (So far beyond what the flanks support, the
    // ceiling would hold it: only the energy rule is looked at here.)
    HeavyClipChannel stage;
    stage.prepare(48000.0);
    stage.setRepairCeiling(false);
    const std::vector<float> clean = partials(16384, 48000.0);
    StageInput in = clipped(clean, 0.45f);
    for (size_t i = 0; i < in.signal.size(); ++i)
        if (in.marks[i] != 0)
            in.signal[i] = in.reference[i] * 8.0f;

    const StageOutput out = runStage(stage, in);
    for (size_t i = 0; i < in.signal.size(); ++i)
    {
        if (in.marks[i] != 0)
        {
            ASSERT_NEAR(out.samples[i], in.signal[i], 1e-4f * std::fabs(in.signal[i])) << i;
        }
    }
}

TEST(HeavyClipChannelTest, ARunRebuiltFarBeyondItsClipLevelIsHeldAtTheCeiling)
{
    // A short run pinned at a tiny level where the signal actually rises steeply, inside frames
    // that solve for the long runs: the sparse spectrum follows the signal to many times the clip
    // level, and the run is held at 16 times that level instead.
    HeavyClipChannel stage;
    stage.prepare(48000.0);
    const std::vector<float> clean = partials(16384, 48000.0);
    StageInput in = clipped(clean, 0.45f);
    size_t start = 8000;
    while (!(clean[start - 1] < 0.0f && clean[start] >= 0.0f))
        ++start;
    const size_t length = 16;
    const float level = 0.01f;
    for (size_t i = start; i < start + length; ++i)
    {
        ASSERT_EQ(in.marks[i], 0);
        in.signal[i] = level;
        in.reference[i] = level;
        in.marks[i] = 1;
    }
    ASSERT_GT(clean[start + length - 1], 16.0f * level);

    const StageOutput out = runStage(stage, in);
    float runPeak = 0.0f;
    for (size_t i = start; i < start + length; ++i)
    {
        ASSERT_GE(out.samples[i], level) << i;
        ASSERT_LE(out.samples[i], 16.0f * level) << i;
        runPeak = std::max(runPeak, out.samples[i]);
    }
    EXPECT_EQ(runPeak, 16.0f * level);
    float rebuiltPeak = 0.0f;
    for (size_t i = 0; i < clean.size(); ++i)
        if (in.marks[i] != 0 && (i < start || i >= start + length))
            rebuiltPeak = std::max(rebuiltPeak, std::fabs(out.samples[i]));
    EXPECT_GT(rebuiltPeak, 0.5f); // the long runs are still rebuilt
}

TEST(HeavyClipChannelTest, ARunRisingBeyondWhatItsFlanksSupportIsHeldBelowThem)
{
    // Short runs near the crests of a slow sine (no frame solves): the stage passes the
    // declipper's values, and one of them claims a peak ten times the clip level where the
    // gentle flanks support a small rise only.
    HeavyClipChannel stage;
    stage.prepare(48000.0);
    std::vector<float> clean(20000);
    for (size_t i = 0; i < clean.size(); ++i)
        clean[i] = static_cast<float>(
            0.5 * std::sin(2.0 * std::numbers::pi * 200.0 * static_cast<double>(i) / 48000.0));
    const float level = 0.48f;
    StageInput in = clipped(clean, level);
    ASSERT_LT(longestMarkedRun(in.marks), 64);
    size_t start = 10000;
    while (in.marks[start] == 0 || in.marks[start - 1] != 0)
        ++start;
    size_t end = start;
    while (in.marks[end] != 0)
        ++end;
    for (size_t i = start; i < end; ++i)
        in.signal[i] = in.reference[i] * 10.0f;

    const StageOutput out = runStage(stage, in);
    for (size_t i = 0; i < in.signal.size(); ++i)
    {
        if (i >= start && i < end)
        {
            // The crest of the sine lies 0.02 above the clip level; its flanks allow several
            // times that, far from the claimed 4.8.
            ASSERT_GE(std::fabs(out.samples[i]), level) << i;
            ASSERT_LT(std::fabs(out.samples[i]), level + 0.2f) << i;
            continue;
        }
        ASSERT_NEAR(out.samples[i], in.signal[i], 1e-6f) << i;
    }
}

TEST(HeavyClipChannelTest, IterationsAreSpreadEvenlyOverTheSlicesOfTheNextHop)
{
    HeavyClipChannel stage;
    stage.prepare(44100.0);
    // One long marked run inside the first frame that is wholly past the start, [0, 4096).
    float reference = 0.0f;
    uint8_t mark = 0;
    std::vector<int> counts;
    std::vector<bool> solving;
    // Here n counts pushes and i is the index of the sample pushed, so the frame [0, 4096) is
    // complete at n = 4096. The loop then covers the hop of 1024 pushes in which it is solved.
    for (int n = 1; n <= 4096 + 1024; ++n)
    {
        const int i = n - 1;
        const bool marked = i >= 3000 && i < 3100;
        stage.pushSample(marked ? 0.5f : 0.1f * std::sin(0.01f * static_cast<float>(i)), 0.5f,
                         marked ? 1 : 0, reference, mark);
        // Reads the counter after each slice of 64 pushes, the first time at n = 4160, which gives
        // 1024 / 64 = 16 readings.
        if (n > 4096 && (n - 4096) % 64 == 0)
        {
            counts.push_back(stage.iterationsDone());
            solving.push_back(stage.isSolving());
        }
    }
    // After slice b of 16 the count is 180 * b / 16 rounded down: slice 1 gives 11.25, so 11, and
    // slice 4 gives exactly 45.
    const std::vector<int> expected = {11,  22,  33,  45,  56,  67,  78, 90,
                                       101, 112, 123, 135, 146, 157, 168};
    ASSERT_EQ(counts.size(), 16u);
    for (size_t b = 0; b < expected.size(); ++b)
    {
        EXPECT_EQ(counts[b], expected[b]) << "slice " << b + 1;
        EXPECT_TRUE(solving[b]) << "slice " << b + 1;
    }
    // The sixteenth slice finishes the frame (180 iterations) on the push that starts the next
    // frame, which covers the run too and starts from zero.
    EXPECT_EQ(counts[15], 0);
    EXPECT_TRUE(solving[15]);
}

TEST(HeavyClipChannelTest, ChannelOneTakesChannelZeroFramesOnlyAfterAWholeFrameOfCopying)
{
    const std::vector<float> clean = partials(24000, 48000.0);
    const StageInput in = clipped(clean, 0.45f);
    for (bool copyFromStart : {true, false})
    {
        HeavyClipChannel first;
        HeavyClipChannel second;
        first.prepare(48000.0);
        second.prepare(48000.0);
        // The frame that starts at push 8192 is copied when copying has held for a whole frame
        // by then, and solved on its own when copying began only 1000 samples before.
        const int copyFrom = copyFromStart ? 0 : 8192 - 1000;
        bool secondIterated = false;
        // The frame [4096, 8192) must hold a long marked run; otherwise the second channel would
        // have nothing to solve and its counter would prove nothing.
        ASSERT_GE(longestMarkedRun(
                      std::vector<uint8_t>(in.marks.begin() + 4096, in.marks.begin() + 8192)),
                  64);
        for (size_t i = 0; i < in.signal.size(); ++i)
        {
            // The copy state is set before the push it applies to, and the first channel is pushed
            // before the second, so channel zero is not behind when its frames are taken.
            second.setCopyFromChannel0(static_cast<int>(i) >= copyFrom, &first);
            float ref0 = 0.0f, ref1 = 0.0f;
            uint8_t mark0 = 0, mark1 = 0;
            const float y0 =
                first.pushSample(in.signal[i], in.reference[i], in.marks[i], ref0, mark0);
            const float y1 =
                second.pushSample(in.signal[i], in.reference[i], in.marks[i], ref1, mark1);
            // Both channels get the same input, so copying and solving must agree exactly. The
            // iteration counter is what tells the two cases apart.
            ASSERT_EQ(y0, y1) << i;
            if (i >= 8192 && i < 8192 + 1024)
                secondIterated = secondIterated || second.iterationsDone() > 0;
        }
        EXPECT_EQ(secondIterated, !copyFromStart);
    }
}

TEST(HeavyClipChannelTest, SilentFramesWithMarksAreDroppedAndStayAtZero)
{
    HeavyClipChannel stage;
    stage.prepare(48000.0);
    StageInput in;
    in.signal.assign(12000, 0.0f);
    in.reference.assign(12000, 0.0f);
    in.marks.assign(12000, 0);
    // The run of 500 marks is long enough to call for rebuilding, but there is no energy to
    // rebuild from. A NaN from dividing by a zero level would fail the comparison below too.
    std::fill(in.marks.begin() + 2000, in.marks.begin() + 2500, uint8_t{1});
    const StageOutput out = runStage(stage, in);
    for (float y : out.samples)
        ASSERT_EQ(y, 0.0f);
}

TEST(HeavyClipChannelTest, PushingAllocatesNothingWhileFramesAreSolved)
{
    HeavyClipChannel stage;
    stage.prepare(48000.0);
    const StageInput in = clipped(partials(12000, 48000.0), 0.45f);
    bool solved = false;
    // Starts counting after prepare and after the input is built, so their allocations are left
    // out.
    AllocationCounter counter;
    for (size_t i = 0; i < in.signal.size(); ++i)
    {
        float reference = 0.0f;
        uint8_t mark = 0;
        stage.pushSample(in.signal[i], in.reference[i], in.marks[i], reference, mark);
        solved = solved || stage.iterationsDone() > 0;
    }
    EXPECT_EQ(counter.count(), 0);
    // Guards against an empty pass: a stage that solved nothing would have had little chance to
    // allocate.
    EXPECT_TRUE(solved);
}
