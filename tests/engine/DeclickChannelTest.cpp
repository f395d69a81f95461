/*
 * Drives DeclickChannel sample by sample with synthetic audio and compares the output, after its
 * latency, with the input. The generators put known damage at positions counted in hops of 1024
 * samples times the rate factor; run() streams a signal and collects the output, the delayed input
 * and the click count. Outside a repair the output has to equal the delayed input exactly, so a
 * differing sample is a rebuilt one. Later tests require the one-shot and the amortized schedule
 * to give the same samples one hop apart, and bound the work and allocations of the pushes.
 */
#include "engine/DeclickChannel.h"
#include "engine/ValueMappings.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double kPi = std::numbers::pi;

struct Stream
{
    std::vector<float> out;
    // The input as the channel hands it back beside the output, delayed by the same latency.
    std::vector<float> dry;
    uint32_t clicks = 0;
};

// Three steady tones over a noise floor at -60 dB: smooth audio that an AR model predicts well.
std::vector<float> smoothSignal(double rate, int frames, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 1e-3);
    std::vector<float> x(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / rate;
        x[i] = static_cast<float>(0.3 * std::sin(2 * kPi * 220 * t) +
                                  0.2 * std::sin(2 * kPi * 1375 * t + 1) +
                                  0.1 * std::sin(2 * kPi * 3100 * t + 2) + noise(rng));
    }
    return x;
}

// A click: `width` samples of random disturbance up to +-amplitude.
void addClick(std::vector<float>& x, int64_t position, int width, unsigned seed,
              float amplitude = 0.5f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-amplitude, amplitude);
    for (int i = 0; i < width; ++i)
    {
        float v = value(rng);
        // A random value near zero would make a click sample that nothing could detect. With
        // amplitude 0.5 a draw of 0.03 becomes 0.125 and one of -0.03 becomes -0.125, so the sign
        // is kept.
        if (std::fabs(v) < amplitude / 4)
            v = v < 0 ? -amplitude / 4 : amplitude / 4; // every sample clearly disturbed
        // The disturbance is added to the audio instead of replacing it. The caller keeps position
        // + width within x, since the index is not checked.
        x[static_cast<size_t>(position + i)] += v;
    }
}

DeclickChannel preparedChannel(double rate, bool deClick, bool deCrackle)
{
    DeclickChannel channel;
    channel.prepareForRate(rate);
    channel.deClick = deClick;
    channel.deCrackle = deCrackle;
    return channel;
}

// Does not reset the channel: a caller that streams a second signal through the same one calls
// reset() first, or the earlier audio would still be in its history. The count is taken after the
// last sample, so it covers the whole stream.
Stream run(DeclickChannel& channel, const std::vector<float>& in)
{
    Stream s;
    s.out.resize(in.size());
    s.dry.resize(in.size());
    for (size_t i = 0; i < in.size(); ++i)
        s.out[i] = channel.pushSample(in[i], s.dry[i]);
    s.clicks = channel.takeClickCount();
    return s;
}

// The output sample that corresponds to input sample i.
float outputFor(const Stream& s, const DeclickChannel& channel, int64_t i)
{
    // The index must stay inside the stream, so callers stop at i + latency < frames; the last
    // latency() input samples have no output in it.
    return s.out[static_cast<size_t>(i + channel.latency())];
}
} // namespace

TEST(DeclickChannel, LatencyAndStartUpFollowTheRate)
{
    struct Case
    {
        double rate;
        int latency;
    };
    // With a rate factor r the one-shot latency is 1536r. From 96 kHz on, the channel prepared
    // here spreads its work and needs one more hop of 1024r: 3072 + 2048 = 5120 for r = 2, and
    // 6144 + 4096 = 10240 for r = 4.
    for (const Case c :
         {Case{44100, 1536}, Case{48000, 1536}, Case{96000, 5120}, Case{192000, 10240}})
    {
        DeclickChannel channel = preparedChannel(c.rate, true, true);
        EXPECT_EQ(channel.latency(), c.latency) << c.rate;
        const std::vector<float> in = smoothSignal(c.rate, c.latency + 4096, 3);
        const Stream s = run(channel, in);
        for (int i = 0; i < c.latency; ++i)
        {
            ASSERT_EQ(s.out[i], 0.0f) << c.rate << " at " << i;
            ASSERT_EQ(s.dry[i], 0.0f) << c.rate << " at " << i;
        }
        // The dry path has to be a pure delay even with both passes on: at 48 kHz dry[1536] is
        // in[0], bit for bit.
        for (size_t i = c.latency; i < in.size(); ++i)
            ASSERT_EQ(s.dry[i], in[i - c.latency]) << c.rate << " at " << i;
    }
}

TEST(DeclickChannel, SmoothAudioPassesBitExactAfterTheDelay)
{
    for (const double rate : {48000.0, 96000.0})
    {
        DeclickChannel channel = preparedChannel(rate, true, true);
        // One and a half seconds is about 70 hops at either rate, which gives a false detection
        // many chances to show.
        const std::vector<float> in = smoothSignal(rate, static_cast<int>(rate * 1.5), 5);
        const Stream s = run(channel, in);
        EXPECT_EQ(s.clicks, 0u) << rate;
        for (size_t i = channel.latency(); i < in.size(); ++i)
            ASSERT_EQ(s.out[i], in[i - channel.latency()]) << rate << " at " << i;
    }
}

TEST(DeclickChannel, ClicksAreRepairedOnceOrLeftAlone)
{
    enum class Expect
    {
        Repaired,
        LeftAlone
    };
    struct Case
    {
        double rate;
        bool deClick;
        bool deCrackle;
        int width;  // at the rate factor
        int offset; // from the start of a hop, at r = 1
        Expect expect;
    };
    const Case cases[] = {
        // De-click: short clicks anywhere in the hop are rebuilt, one count each.
        {48000, true, false, 1, 0, Expect::Repaired},
        {48000, true, false, 1, 1023, Expect::Repaired},
        {48000, true, false, 4, 300, Expect::Repaired},
        {48000, true, false, 4, 1023, Expect::Repaired},
        {48000, true, false, 8, 0, Expect::Repaired},
        {48000, true, false, 8, 700, Expect::Repaired},
        {96000, true, false, 2, 512, Expect::Repaired},
        {96000, true, false, 8, 1023, Expect::Repaired},
        {96000, true, false, 16, 100, Expect::Repaired},
        // Wide bursts raise the local error levels beside each of their samples, so none of
        // them is a candidate: they are left alone before the length limit comes into play.
        {48000, true, false, 50, 300, Expect::LeftAlone},
        {48000, true, false, 100, 0, Expect::LeftAlone},
        {96000, true, false, 100, 400, Expect::LeftAlone},
        {96000, true, false, 200, 900, Expect::LeftAlone},
        // De-crackle takes single samples, but an 8-sample click is too long for it.
        {48000, false, true, 1, 300, Expect::Repaired},
        {48000, false, true, 8, 300, Expect::LeftAlone},
        {96000, false, true, 32, 300, Expect::LeftAlone},
    };
    for (const Case& c : cases)
    {
        const int r = rateFactor(c.rate);
        const std::string name = std::to_string(c.rate) + " Hz, width " + std::to_string(c.width) +
                                 ", offset " + std::to_string(c.offset) +
                                 (c.deClick ? " de-click" : " de-crackle");
        const int frames = 16 * 1024 * r;
        const std::vector<float> clean = smoothSignal(c.rate, frames, 11);
        std::vector<float> in = clean;
        // The click starts in the ninth of 16 hops, so there is settled audio before it and enough
        // after it to push its repair out. Offset 512 at 96 kHz gives 16384 + 1024 = 17408.
        const int64_t position = int64_t{8} * 1024 * r + int64_t{c.offset} * r;
        addClick(in, position, c.width, static_cast<unsigned>(c.width + c.offset));

        DeclickChannel channel = preparedChannel(c.rate, c.deClick, c.deCrackle);
        const Stream s = run(channel, in);
        const int64_t margin = 16 * r; // widening and pads
        double clickError = 0.0;
        for (int64_t i = 0; i + channel.latency() < frames; ++i)
        {
            const bool near = i >= position - margin && i < position + c.width + margin;
            const float out = outputFor(s, channel, i);
            // Only samples around a click that should be repaired may differ from the input, and
            // those are measured against the clean signal. For a click to be left alone, exact
            // equality is asked of its own samples too.
            if (!near || c.expect == Expect::LeftAlone)
                ASSERT_EQ(out, in[i]) << name << " at " << i;
            else
                clickError = std::max(clickError, double{std::fabs(out - clean[i])});
        }
        EXPECT_EQ(s.clicks, c.expect == Expect::Repaired ? 1u : 0u) << name;
        if (c.expect == Expect::Repaired)
        {
            EXPECT_LT(clickError, 0.02) << name; // from a click of up to 0.5
        }
    }
}

TEST(DeclickChannel, ASpikeIsRebuiltOverItsPadsAndNoFurther)
{
    struct Case
    {
        double rate;
        bool deClick; // else the De-crackle pass
        int padBefore;
        int padAfter;
    };
    const Case cases[] = {
        {48000, true, 2, 4},
        {48000, false, 1, 2},
        {96000, true, 4, 8},
        {96000, false, 2, 4},
    };
    for (const Case& c : cases)
    {
        // Offsets 0 to 2 put the first padded sample on either side of a hop's start, where the
        // block that repairs the spike changes.
        for (const int offset : {0, 1, 2, 511, 1023})
        {
            const int r = rateFactor(c.rate);
            const std::string name = std::to_string(c.rate) +
                                     (c.deClick ? " de-click" : " de-crackle") + ", offset " +
                                     std::to_string(offset);
            const int frames = 16 * 1024 * r;
            std::vector<float> in = smoothSignal(c.rate, frames, 11);
            // At 48 kHz with offset 0 the spike is at 8192. The De-click pads 2 and 4 then make
            // 8190 the first changed sample and 8196 the last, so the repair reaches back into the
            // previous hop.
            const int64_t position = int64_t{8} * 1024 * r + int64_t{offset} * r;
            in[static_cast<size_t>(position)] += 0.5f;

            // Exactly one pass is on, so the pads measured below belong to that pass.
            DeclickChannel channel = preparedChannel(c.rate, c.deClick, !c.deClick);
            const Stream s = run(channel, in);
            // The extent of the repair is found from the samples that differ from the input. They
            // stay -1 when nothing changed, which fails the checks below.
            int64_t first = -1, last = -1;
            for (int64_t i = 0; i + channel.latency() < frames; ++i)
            {
                if (outputFor(s, channel, i) != in[static_cast<size_t>(i)])
                {
                    first = first < 0 ? i : first;
                    last = i;
                }
            }
            EXPECT_EQ(s.clicks, 1u) << name;
            EXPECT_EQ(first, position - c.padBefore) << name;
            EXPECT_EQ(last, position + c.padAfter) << name;
        }
    }
}

TEST(DeclickChannel, RebuiltSamplesBeyondTheFloatRangeAreNeverWritten)
{
    // Sines driven a hair past the float range and clamped to it, with the largest sample of one
    // hop knocked out: the rebuilt peak lands a little above the largest float.
    struct Case
    {
        double frequency;
        double phase;
        double overdrive;
    };
    constexpr double kRate = 48000.0;
    constexpr int kFrames = 16384;
    // Held as a double so that the overdriven product below is a finite number slightly above the
    // float range instead of infinity.
    constexpr double kLargest = std::numeric_limits<float>::max();
    for (const Case c :
         {Case{848, 0.4, 4e-7}, Case{996, 0.8, 3e-7}, Case{1514, 2.2, 2e-7}, Case{2069, 3.7, 2e-7}})
    {
        std::vector<float> in(kFrames);
        for (int i = 0; i < kFrames; ++i)
        {
            const double v = kLargest * (1 + c.overdrive) *
                             std::sin(2 * kPi * c.frequency * i / kRate + c.phase);
            // Clamping comes before the conversion, because converting a double outside the float
            // range is undefined. Neighbouring floats at the top of the range lie about 6e-8 apart
            // in relative terms, so an overdrive of 2e-7 is only a few steps.
            in[i] = static_cast<float>(std::clamp(v, -kLargest, kLargest));
        }
        const auto hop = in.begin() + 8192;
        *std::max_element(hop, hop + 1024) = 0.0f;

        DeclickChannel channel = preparedChannel(kRate, true, false);
        const Stream s = run(channel, in);
        // Such a click is left as it was; every output stays finite.
        for (size_t i = 0; i < s.out.size(); ++i)
            ASSERT_TRUE(std::isfinite(s.out[i])) << c.frequency << " at " << i;
    }
}

TEST(DeclickChannel, AClickAtTheOnsetOfALouderPassageIsLeftAlone)
{
    constexpr double kRate = 48000.0;
    constexpr int kFrames = 16384;
    constexpr int kOnset = 8500;
    std::vector<float> in(kFrames);
    std::mt19937 rng(2);
    std::normal_distribution<double> noise(0.0, 1e-4);
    for (int i = 0; i < kFrames; ++i)
    {
        const double level = i < kOnset ? 0.01 : 0.5;
        in[i] = static_cast<float>(level * std::sin(2 * kPi * 440 * i / kRate) + noise(rng));
    }
    // Copied before the click is added at the onset, so each of the two signals carries one click.
    std::vector<float> quietClick = in;
    in[kOnset] += 0.8f;
    quietClick[kOnset - 2000] += 0.8f; // the same click inside the quiet passage is rebuilt

    DeclickChannel channel = preparedChannel(kRate, true, false);
    const Stream s = run(channel, in);
    EXPECT_EQ(s.clicks, 0u);
    for (int i = 0; i + channel.latency() < kFrames; ++i)
        ASSERT_EQ(outputFor(s, channel, i), in[i]) << i;

    // Clears the history of the first stream; the control then shows that the same settings do
    // find this click when no louder passage begins at it.
    channel.reset();
    const Stream control = run(channel, quietClick);
    EXPECT_EQ(control.clicks, 1u);
    // The quiet tone peaks near 0.01, so a sample still carrying the 0.8 click would fail this by
    // a wide margin.
    EXPECT_LT(std::fabs(outputFor(control, channel, kOnset - 2000)), 0.05f);
}

TEST(DeclickChannel, DeCrackleSeesTheResultOfDeClick)
{
    constexpr double kRate = 48000.0;
    std::vector<float> in = smoothSignal(kRate, 16384, 8);
    addClick(in, 8600, 1, 1);

    DeclickChannel clickOnly = preparedChannel(kRate, true, false);
    DeclickChannel crackleOnly = preparedChannel(kRate, false, true);
    DeclickChannel both = preparedChannel(kRate, true, true);
    const Stream a = run(clickOnly, in);
    const Stream b = run(crackleOnly, in);
    const Stream c = run(both, in);
    // Each pass alone finds the click; together the second pass finds it already gone.
    EXPECT_EQ(a.clicks, 1u);
    EXPECT_EQ(b.clicks, 1u);
    EXPECT_EQ(c.clicks, 1u);
    // Equality with the De-click result shows that the second pass changed no sample, not merely
    // that it counted nothing.
    EXPECT_EQ(c.out, a.out);
}

// A De-click pass that finds nothing leaves the ring as it was, so the De-crackle pass after it
// repairs exactly as it would alone, one-shot (48 kHz) and amortized (96 kHz).
TEST(DeclickChannel, DeCrackleAfterAFruitlessDeClickPassRepairsAsAlone)
{
    for (const double rate : {48000.0, 96000.0})
    {
        SCOPED_TRACE(rate);
        std::vector<float> in = smoothSignal(rate, 40000, 8);
        addClick(in, 9000, 1, 1);
        addClick(in, 21000, 2, 2);
        DeclickChannel crackleOnly = preparedChannel(rate, false, true);
        DeclickChannel both = preparedChannel(rate, true, true);
        // Far beyond what these clicks reach, so the De-click pass runs but finds nothing.
        // Switching it off instead would not test what it leaves behind.
        both.deClickThreshold = 1e6;
        const Stream alone = run(crackleOnly, in);
        const Stream after = run(both, in);
        // Guards against an empty comparison: both clicks must really have been repaired by
        // De-crackle alone.
        EXPECT_GE(alone.clicks, 2u);
        EXPECT_EQ(after.clicks, alone.clicks);
        EXPECT_EQ(after.out, alone.out);
    }
}

// Crackle denser than one iteration takes: one-sample ticks about 11r apart over silence, some 85
// in every hop, while an iteration takes at most 64 clicks. The later iterations rebuild the rest,
// and each tick is counted once, whichever iteration rebuilt it, one-shot or amortized.
TEST(DeclickChannel, ClicksRebuiltInLaterIterationsAreCountedOnce)
{
    struct Case
    {
        double rate;
        bool amortized;
    };
    for (const Case c : {Case{48000, false}, Case{96000, false}, Case{96000, true}})
    {
        SCOPED_TRACE(std::to_string(c.rate) + (c.amortized ? " amortized" : " one-shot"));
        const int r = rateFactor(c.rate);
        const int64_t hop = 1024 * int64_t{r};
        const int64_t begin = 2 * hop;
        const int64_t end = 14 * hop;
        // The ticks stop after hop 13 and the stream goes on for ten more hops of silence, longer
        // than either latency, so the last repairs come out before the count is taken.
        std::vector<float> in(static_cast<size_t>(24 * hop), 0.0f);
        std::vector<int64_t> ticks;
        std::mt19937 rng(5);
        std::uniform_int_distribution<int> spacing(9 * r, 13 * r);
        std::bernoulli_distribution positive(0.5);
        for (int64_t p = begin; p < end; p += spacing(rng))
        {
            in[static_cast<size_t>(p)] = positive(rng) ? 0.3f : -0.3f;
            ticks.push_back(p);
        }

        DeclickChannel channel;
        // Calls prepare() directly, because the test picks the schedule itself; that lets 96 kHz
        // run one-shot as well as amortized.
        channel.prepare(c.rate, c.amortized);
        channel.deClick = false;
        channel.deCrackle = true;
        channel.deCrackleThreshold = amountToThreshold(100.0);
        const Stream s = run(channel, in);
        // A tick counts as rebuilt when its output differs from its input. This gives a number
        // independent of the channel's own count, and ticks that were left alone do not matter.
        const auto rebuilt = static_cast<uint32_t>(std::count_if(
            ticks.begin(), ticks.end(),
            [&](int64_t p) { return outputFor(s, channel, p) != in[static_cast<size_t>(p)]; }));
        const auto hops = static_cast<uint32_t>((end - begin) / hop);
        // The ticks fill 12 hops, so the bound is 64 * 12 = 768. More rebuilt ticks than that
        // cannot come from one iteration per hop, which proves that later iterations did some of
        // the work.
        EXPECT_GT(rebuilt, DeclickChannel::kMaxClicks * hops);
        EXPECT_EQ(s.clicks, rebuilt);
    }
}

TEST(DeclickChannel, TheDetectionFactorDecidesOverSmallClicks)
{
    constexpr double kRate = 48000.0;
    std::vector<float> in = smoothSignal(kRate, 16384, 4);
    in[8600] += 0.007f; // about 7 times the noise floor

    DeclickChannel channel = preparedChannel(kRate, true, false);
    channel.deClickThreshold = sensitivityToThreshold(0.0);
    EXPECT_EQ(run(channel, in).clicks, 0u);
    // The same input is streamed again from a clean state, so the threshold is the one thing that
    // differs between the two runs.
    channel.reset();
    channel.deClickThreshold = sensitivityToThreshold(100.0);
    EXPECT_EQ(run(channel, in).clicks, 1u);
}

namespace
{
// Clicks of assorted widths and small crackle spread over the stream, which then fades out and
// ends in silence, so that every block of the damage is analysed before the stream ends.
std::vector<float> damagedSignal(double rate, int frames)
{
    const int r = rateFactor(rate);
    const int64_t silence = 4 * 2048 * r;
    const int64_t fade = 2048 * r;
    // First silent sample. For 80000 frames at 96 kHz the silence takes 16384 and the fade 4096,
    // so the fade starts at 59520 and the silence at 63616. The stream has to be longer than both
    // together.
    const int64_t end = frames - silence;
    std::vector<float> x = smoothSignal(rate, frames, 21);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> width(1, 8 * r);
    // A step of 1337r is 313r more than a hop, so successive clicks land at different places in
    // their hops. The condition keeps their starts ahead of the fade.
    for (int64_t position = 2500 * r; position + fade < end; position += 1337 * r)
        addClick(x, position, width(rng), static_cast<unsigned>(position));
    // Single samples of 0.005 to 0.02 in size, four or five to a hop, give the De-crackle pass
    // work that the larger clicks do not. They may fall on a click, which is harmless here as no
    // clean reference is used.
    for (int64_t position = 3000 * r; position + fade < end; position += 211 * r)
        addClick(x, position, 1, static_cast<unsigned>(position), 0.02f);
    for (int64_t i = end - fade; i < frames; ++i)
    {
        // Falls from 1 at the first faded sample to 1/fade at the last, then is exactly 0, which
        // silences the noise floor too. A sudden stop would itself be a disturbance.
        const double gain =
            i < end ? static_cast<double>(end - i) / static_cast<double>(fade) : 0.0;
        x[static_cast<size_t>(i)] = static_cast<float>(x[static_cast<size_t>(i)] * gain);
    }
    return x;
}

// Settings that change every few hops, including both passes off.
void applySettingsAt(DeclickChannel& channel, int64_t i, int r)
{
    // The extra 77 samples keep the changes from lining up with the hops: at 96 kHz they come
    // every 6221 samples against a hop of 2048.
    const int64_t step = 3 * 1024 * r + 77;
    if (i % step != 0)
        return;
    // The cases set only what changes and build on the one before: case 1 still has De-click on
    // from case 0, and case 3 has it off from case 2. The function therefore has to be called for
    // each index in order from 0, where case 0 gives the starting values.
    switch ((i / step) % 5)
    {
    case 0:
        channel.deClick = true;
        channel.deCrackle = true;
        channel.deClickThreshold = 6.0;
        channel.deCrackleThreshold = 4.0;
        break;
    case 1:
        channel.deCrackle = false;
        channel.deClickThreshold = sensitivityToThreshold(90.0);
        break;
    case 2:
        channel.deClick = false;
        channel.deCrackle = false;
        break;
    case 3:
        channel.deCrackle = true;
        channel.deCrackleThreshold = amountToThreshold(100.0);
        break;
    default:
        channel.deClick = true;
        channel.deCrackle = false;
        channel.deClickThreshold = sensitivityToThreshold(30.0);
        break;
    }
}
} // namespace

TEST(DeclickChannel, AmortizedScheduleRepairsExactlyLikeTheOneShotDetector)
{
    for (const double rate : {96000.0, 192000.0})
    {
        const int r = rateFactor(rate);
        const int frames = rate > 100000.0 ? 90000 : 80000;
        const std::vector<float> in = damagedSignal(rate, frames);

        DeclickChannel oneShot;
        oneShot.prepare(rate, false);
        DeclickChannel amortized;
        amortized.prepare(rate, true);
        // The amortized channel works a block off while the next hop comes in, so its output is
        // one hop later. The sample comparison at the end relies on this distance.
        ASSERT_EQ(amortized.latency(), oneShot.latency() + amortized.hopLength());

        const int64_t shift = amortized.hopLength();
        const int64_t budgetSlack = 3 * 2048 * int64_t{r}; // the largest indivisible step
        // The second stream is one hop longer, fed with zeros, so that the delayed channel also
        // outputs the counterpart of the last sample of the first.
        std::vector<float> first(in.size()), second(in.size() + shift);
        uint32_t clicksFirst = 0, clicksSecond = 0;
        int64_t slices = 0;
        for (size_t i = 0; i < in.size() + shift; ++i)
        {
            const float x = i < in.size() ? in[i] : 0.0f;
            float dry = 0.0f;
            if (i < in.size())
            {
                applySettingsAt(oneShot, static_cast<int64_t>(i), r);
                first[i] = oneShot.pushSample(x, dry);
            }
            // Both channels get each change at the same input index, not at the same output index.
            // A change can arrive while the amortized channel is still busy with an earlier block,
            // and that block must still come out as in the one-shot channel.
            applySettingsAt(amortized, static_cast<int64_t>(i), r);
            const int64_t sliceBefore = amortized.lastSlice().at;
            second[i] = amortized.pushSample(x, dry);
            const DeclickChannel::SliceRecord& slice = amortized.lastSlice();
            // The record stays the same between slices, so a new position is what tells that this
            // push did work. Slices with an unlimited budget have no bound to check.
            if (slice.at != sliceBefore && slice.budget != DeclickChannel::kUnlimitedBudget)
            {
                ++slices;
                // A slice can overrun its budget by the step it is in, since a step is not split.
                // A budget below zero counts as zero, which leaves the slack alone: 3 * 2048 * 2 =
                // 12288 at 96 kHz.
                ASSERT_LE(slice.work, std::max<int64_t>(0, slice.budget) + budgetSlack)
                    << rate << " at " << i;
            }
            // The counts are taken out along the way and added up. The channels reach a click at
            // different pushes, so the partial sums may differ and only the totals are compared.
            if (i % 4096 == 0)
            {
                clicksFirst += oneShot.takeClickCount();
                clicksSecond += amortized.takeClickCount();
            }
        }
        clicksFirst += oneShot.takeClickCount();
        clicksSecond += amortized.takeClickCount();

        EXPECT_GT(clicksFirst, 10u) << rate;
        EXPECT_EQ(clicksSecond, clicksFirst) << rate;
        // Without this the budget check could pass by never having met a slice with a limited
        // budget.
        EXPECT_GT(slices, 100) << rate;
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_EQ(second[i + shift], first[i]) << rate << " at " << i;
    }
}

TEST(DeclickChannel, ScheduleSpreadsABlockAndFinishesByItsDeadline)
{
    constexpr double kRate = 96000.0;
    DeclickChannel channel = preparedChannel(kRate, true, true);
    const std::vector<float> in = damagedSignal(kRate, 40000);
    float dry = 0.0f;
    // Up to the push that completes block 10 (hop 2048, a quarter block 1024 before it).
    const size_t trigger = 10 * 2048 + 3 * 1024;
    size_t i = 0;
    while (i < trigger)
        channel.pushSample(in[i++], dry);
    ASSERT_TRUE(channel.scheduleRunning());
    EXPECT_GT(channel.remainingWork(), 0);

    // The block is worked off in slices over its hop; the last push is its deadline.
    int64_t largest = 0, total = 0, lastAt = channel.lastSlice().at;
    for (int k = 0; k < channel.hopLength(); ++k)
    {
        channel.pushSample(in[i++], dry);
        // Counts each slice once, as pushes between slices leave the record unchanged. The
        // starting value of lastAt keeps a slice from before the loop out of the total.
        if (channel.lastSlice().at != lastAt)
        {
            lastAt = channel.lastSlice().at;
            largest = std::max(largest, channel.lastSlice().work);
            total += channel.lastSlice().work;
        }
    }
    EXPECT_GT(total, 0);
    // With no slice as large as a quarter of the total, the work is spread over at least five
    // pushes.
    EXPECT_LT(largest, total / 4);

    // Both passes off: a block begins with nothing to do.
    channel.deClick = false;
    channel.deCrackle = false;
    // Two hops let work begun under the old settings finish and at least one block begin with both
    // passes off.
    for (int k = 0; k < 2 * channel.hopLength(); ++k)
        channel.pushSample(in[i++], dry);
    EXPECT_FALSE(channel.scheduleRunning());
    EXPECT_EQ(channel.remainingWork(), 0);
}

TEST(DeclickChannel, DetectAndRepairRunsOnePassOnTheRing)
{
    constexpr double kRate = 48000.0;
    std::vector<float> in = smoothSignal(kRate, 8192, 6);
    addClick(in, 4500, 1, 2);
    DeclickChannel channel = preparedChannel(kRate, false, false); // no automatic blocks
    const Stream untouched = run(channel, in);
    EXPECT_EQ(untouched.clicks, 0u);

    channel.reset();
    float dry = 0.0f;
    // The block of hop 4 covers samples 3584 to 5631, so 6000 pushes have filled it. With both
    // passes off nothing has repaired the click before the explicit call.
    for (int i = 0; i < 6000; ++i)
        channel.pushSample(in[i], dry);
    // The hop of block 4 starts at 4096 and holds the click.
    channel.detectAndRepair(4 * 1024 - 512, {6.0, 96, 2, 4, 6});
    EXPECT_EQ(channel.takeClickCount(), 1u);
}

TEST(DeclickChannel, TheAudioPathDoesNotAllocate)
{
    for (const double rate : {48000.0, 96000.0})
    {
        DeclickChannel channel = preparedChannel(rate, true, true);
        const std::vector<float> in = damagedSignal(rate, 50000);
        // Created after the channel and the input, so that preparing them is not counted; the
        // pushes, taking the count and reset() are.
        AllocationCounter counter;
        float dry = 0.0f;
        for (const float x : in)
            channel.pushSample(x, dry);
        // Shows that clicks were found and repaired while allocations were being counted, not just
        // that samples passed through.
        EXPECT_GT(channel.takeClickCount(), 0u);
        channel.reset();
        EXPECT_EQ(counter.count(), 0) << rate;
    }
}
