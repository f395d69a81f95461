/*
 * Runs the whole restoration chain over clipped test signals and holds its output bit for bit
 * against the delayed input, against silence or against another engine fed in a simpler way. An
 * engine is prepared with its first settings and then fed in blocks; setSettings() asks for a
 * change that a running engine carries out over a debounce, a fade and a mute, so tests that
 * compare after a switch first let enough frames pass. The remaining tests cover the learning
 * states, the values polled through the take functions and the absence of allocations.
 */
#include "engine/RestorationEngine.h"
#include "tests/engine/EngineTestSignals.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
// Rails just under the clip level of clippedSignal(), so a real declipper finds work.
constexpr float kClip = 0.8f;
// 20 * log10(0.8) is about -1.938 dB, so the rail lies near -1.948 dB, or 0.7991, and samples held
// at 0.8 are above it.
const double kClipRailDb = 20.0 * std::log10(kClip) - 0.01;

Channels stereoProgramme(int frames, double rate)
{
    return {clippedSignal(frames, rate, 1, kClip), clippedSignal(frames, rate, 2, kClip)};
}

QvSettings restoringSettings()
{
    QvSettings s;
    s.thresholdPos = kClipRailDb;
    // A trim other than zero also proves in the bypass tests that bypass leaves the output gain
    // alone.
    s.outputTrim = -1.5;
    return s;
}

TEST(RestorationEngine, SettledBypassIsTheInputDelayedByTheLatency)
{
    for (const double rate : {44100.0, 96000.0, 192000.0})
        for (const int quality : {0, 1, 2})
            for (const bool heavyClip : {false, true})
                for (const bool deClick : {false, true})
                {
                    SCOPED_TRACE(testing::Message()
                                 << rate << " Hz, quality " << quality << ", heavy clip "
                                 << heavyClip << ", de-click " << deClick);
                    QvSettings s = restoringSettings();
                    s.quality = quality;
                    s.heavyClip = heavyClip;
                    s.deClick = deClick;
                    s.bypass = true;
                    auto engine = preparedEngine(rate, s);
                    const int latency = engine->latency();
                    ASSERT_EQ(latency,
                              RestorationEngine::latencyFor(quality, heavyClip, deClick, rate));

                    // The extra 2000 frames are the part that gets compared with real signal; the
                    // first latency frames of the output must be zero.
                    const Channels input = stereoProgramme(latency + 2000, rate);
                    const Channels output = runEngine(*engine, input, 512);
                    for (size_t c = 0; c < 2; ++c)
                    {
                        std::vector<float> expected(input[c].size(), 0.0f);
                        std::copy(input[c].begin(), input[c].end() - latency,
                                  expected.begin() + latency);
                        EXPECT_TRUE(bitIdentical(output[c], expected)) << "channel " << c;
                    }
                }
}

TEST(RestorationEngine, AfterASwitchSettledBypassIsTheInputDelayedByTheNewLatency)
{
    struct Stages
    {
        int quality;
        bool heavyClip;
        bool deClick;
    };
    const struct
    {
        Stages from;
        Stages to;
    } cases[] = {
        {{1, false, false}, {2, false, false}}, {{2, false, false}, {0, false, false}},
        {{1, false, false}, {1, true, false}},  {{1, true, false}, {1, false, false}},
        {{1, false, false}, {1, false, true}},  {{0, true, true}, {2, false, false}},
        {{2, false, true}, {0, true, true}},
    };
    constexpr int kBefore = 3000;
    constexpr int kFrames = 24000;
    constexpr int kSettled = 4000; // the last frames, well past the debounce, fade and mute
    const Channels input = stereoProgramme(kFrames, 48000.0);
    auto part = [&](size_t c, int from, int to)
    { return std::vector<float>(input[c].begin() + from, input[c].begin() + to); };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << c.from.quality << c.from.heavyClip << c.from.deClick << " to "
                     << c.to.quality << c.to.heavyClip << c.to.deClick);
        QvSettings s = restoringSettings();
        s.bypass = true;
        s.quality = c.from.quality;
        s.heavyClip = c.from.heavyClip;
        s.deClick = c.from.deClick;
        auto engine = preparedEngine(48000.0, s);
        runEngine(*engine, {part(0, 0, kBefore), part(1, 0, kBefore)}, 256);
        s.quality = c.to.quality;
        s.heavyClip = c.to.heavyClip;
        s.deClick = c.to.deClick;
        engine->setSettings(s);
        const Channels second =
            runEngine(*engine, {part(0, kBefore, kFrames), part(1, kBefore, kFrames)}, 256);
        // The comparison below holds only if the switch has finished within the 21000 frames fed
        // since it was requested.
        ASSERT_FALSE(engine->isReconfiguring());
        const int latency = engine->latency();
        ASSERT_EQ(latency, RestorationEngine::latencyFor(c.to.quality, c.to.heavyClip, c.to.deClick,
                                                         48000.0));
        for (size_t ch = 0; ch < 2; ++ch)
        {
            // The output lags by the latency, so its last 4000 frames are compared with input that
            // ends a latency earlier. With a latency of 1000, output frames 20000 to 23999 must
            // equal input frames 19000 to 22999.
            const std::vector<float> tail(second[ch].end() - kSettled, second[ch].end());
            EXPECT_TRUE(
                bitIdentical(tail, part(ch, kFrames - kSettled - latency, kFrames - latency)))
                << "channel " << ch;
        }
    }
}

TEST(RestorationEngine, SettledDeltaIsSilentWhileNothingIsRepaired)
{
    for (const int quality : {0, 1, 2})
        for (const bool heavyClip : {false, true})
        {
            QvSettings s;
            s.quality = quality;
            s.heavyClip = heavyClip;
            s.delta = true;
            // A trim of 3 dB is a gain of about 1.41. If it reached only one side of the
            // difference, 0.41 of the signal would be left over instead of silence.
            s.outputTrim = 3.0;
            auto engine = preparedEngine(48000.0, s);
            const Channels input = {clippedSignal(8000, 48000.0, 3, 0.5f)};
            const Channels output = runEngine(*engine, input, 256);
            EXPECT_TRUE(bitIdentical(output[0], std::vector<float>(8000, 0.0f)))
                << "quality " << quality << ", heavy clip " << heavyClip;
        }
}

TEST(RestorationEngine, OutputDoesNotDependOnTheBlockSize)
{
    // Starts on one configuration and is asked for another, so the stream holds ramps, a
    // reconfiguration fade and a stage switch at positions that no block boundary lines up with.
    QvSettings start = restoringSettings();
    start.deClick = true;
    QvSettings next = start;
    next.quality = 2;
    next.heavyClip = true;
    next.deClick = false;
    next.deCrackle = true;
    next.outputTrim = -4.0;
    next.delta = true;

    const Channels input = stereoProgramme(24000, 48000.0);
    auto run = [&](int blockSize, StreamTaps& taps)
    {
        auto engine = preparedEngine(48000.0, start);
        // Asked for before the first frame, so the request falls on frame 0 in every run and the
        // block size is the only difference between them.
        engine->setSettings(next);
        return runEngine(*engine, input, blockSize, &taps);
    };
    StreamTaps referenceTaps;
    const Channels reference = run(1, referenceTaps);
    for (const int blockSize : {37, 64, 100, 1024})
    {
        StreamTaps taps;
        const Channels output = run(blockSize, taps);
        for (size_t c = 0; c < 2; ++c)
        {
            SCOPED_TRACE(testing::Message() << "block " << blockSize << ", channel " << c);
            EXPECT_TRUE(bitIdentical(output[c], reference[c]));
            EXPECT_TRUE(bitIdentical(taps.reference[c], referenceTaps.reference[c]));
            EXPECT_TRUE(bitIdentical(taps.processed[c], referenceTaps.processed[c]));
            EXPECT_EQ(taps.flagged[c], referenceTaps.flagged[c]);
        }
    }
}

TEST(RestorationEngine, AliasedAndSharedBuffersGiveTheOutputOfSeparateOnes)
{
    constexpr int kFrames = 3000;
    const std::vector<float> a = clippedSignal(kFrames, 48000.0, 4, kClip);
    const std::vector<float> b = clippedSignal(kFrames, 48000.0, 5, kClip);
    const QvSettings s = restoringSettings();

    auto separate = [&](const std::vector<float>& left, const std::vector<float>& right)
    {
        auto engine = preparedEngine(48000.0, s);
        return runEngine(*engine, {left, right}, 100);
    };

    enum class Layout
    {
        InPlace,          // out[c] is in[c]
        SharedInput,      // in[0] is in[1]
        SharedInPlace,    // in[0] is in[1] is out[0]
        SharedEverything, // in[0], in[1], out[0] and out[1] are one buffer
    };
    for (const Layout layout :
         {Layout::InPlace, Layout::SharedInput, Layout::SharedInPlace, Layout::SharedEverything})
    {
        SCOPED_TRACE(static_cast<int>(layout));
        const bool shared = layout != Layout::InPlace;
        const Channels expected = separate(a, shared ? a : b);

        // Working copies, since the engine writes its output over them; a and b must stay intact
        // for the other layouts.
        std::vector<float> first = a;
        std::vector<float> second = shared ? a : b;
        std::vector<float> spare(kFrames);
        auto engine = preparedEngine(48000.0, s);
        for (int pos = 0; pos < kFrames; pos += 100)
        {
            const float* in[2] = {first.data() + pos, second.data() + pos};
            float* out[2] = {first.data() + pos, second.data() + pos};
            // Channel 1 now reads the buffer of channel 0. With SharedInPlace this is also the
            // output of channel 0, so an engine that wrote channel 0 before reading channel 1
            // would feed channel 1 processed samples.
            if (shared)
                in[1] = first.data() + pos;
            if (layout == Layout::SharedInput)
                out[0] = spare.data() + pos;
            if (layout == Layout::SharedEverything)
                out[1] = first.data() + pos;
            engine->processBlock(in, out, 2, 100, nullptr);
        }
        switch (layout)
        {
        case Layout::InPlace:
            EXPECT_TRUE(bitIdentical(first, expected[0]));
            EXPECT_TRUE(bitIdentical(second, expected[1]));
            break;
        case Layout::SharedInput:
            EXPECT_TRUE(bitIdentical(spare, expected[0]));
            EXPECT_TRUE(bitIdentical(second, expected[1]));
            break;
        case Layout::SharedInPlace:
            EXPECT_TRUE(bitIdentical(first, expected[0]));
            EXPECT_TRUE(bitIdentical(second, expected[1]));
            break;
        case Layout::SharedEverything:
            // One buffer can keep just one result, and the engine must leave that of channel 1
            // there.
            EXPECT_TRUE(bitIdentical(first, expected[1]));
            break;
        }
    }
}

TEST(RestorationEngine, ChannelCountsAreClampedAndEmptyBlocksDoNothing)
{
    const QvSettings s = restoringSettings();
    const Channels input = stereoProgramme(1000, 48000.0);
    auto reference = preparedEngine(48000.0, s);
    const Channels expected = runEngine(*reference, input, 100);

    auto engine = preparedEngine(48000.0, s);
    const std::vector<float> third(1000, 0.25f);
    // The fill of 7 makes any write to the third output visible, as the final check expects it
    // untouched.
    Channels output = constantChannels(3, 1000, 7.0f);
    for (int pos = 0; pos < 1000; pos += 100)
    {
        const float* in[3] = {input[0].data() + pos, input[1].data() + pos, third.data() + pos};
        float* out[3] = {output[0].data() + pos, output[1].data() + pos, output[2].data() + pos};
        // The empty and negative blocks sit between real ones, so any state they moved would
        // change the output that follows and break the comparison.
        engine->processBlock(in, out, 3, 0, nullptr);
        engine->processBlock(in, out, 3, -5, nullptr);
        engine->processBlock(in, out, 3, 100, nullptr);
    }
    EXPECT_TRUE(bitIdentical(output[0], expected[0]));
    EXPECT_TRUE(bitIdentical(output[1], expected[1]));
    EXPECT_TRUE(bitIdentical(output[2], std::vector<float>(1000, 7.0f)));

    auto mono = preparedEngine(48000.0, s);
    Channels monoOutput = constantChannels(1, 1000, 0.0f);
    for (int pos = 0; pos < 1000; pos += 100)
    {
        const float* in[1] = {input[0].data() + pos};
        float* out[1] = {monoOutput[0].data() + pos};
        // A channel count of 0 is raised to 1, and the arrays hold just one pointer each. The
        // expected output comes from a stereo engine, so channel 0 must not depend on whether
        // channel 1 is there.
        mono->processBlock(in, out, 0, 100, nullptr);
    }
    EXPECT_TRUE(bitIdentical(monoOutput[0], expected[0]));
}

// Identical channels long past the dual-mono threshold, then one chunk in which channel 1
// differs by a single sample just before a clipped run: channel 1 must repair that run from its
// own history, exactly as an engine that sees only channel 1 does.
TEST(RestorationEngine, OneDifferingSampleEndsTheDualMonoCopy)
{
    constexpr int kFrames = 30000;
    const std::vector<float> a = clippedSignal(kFrames, 48000.0, 1, kClip);
    int runStart = 20000;
    // Finds the first clipped run that starts at frame 20000 or later. The exact comparison relies
    // on clipped samples being equal to kClip.
    while (!(a[runStart] == kClip && a[runStart - 1] != kClip))
        ++runStart;
    std::vector<float> b = a;
    // Placed three frames ahead of the run, so the signal leading into it is no longer the same on
    // both channels.
    b[static_cast<size_t>(runStart - 3)] -= 0.01f;

    const QvSettings s = restoringSettings();
    auto stereo = preparedEngine(48000.0, s);
    const Channels output = runEngine(*stereo, {a, b}, 256);
    auto alone = preparedEngine(48000.0, s);
    const Channels expected = runEngine(*alone, {b}, 256);
    EXPECT_TRUE(bitIdentical(output[1], expected[0]));
    // Shows that the differing sample really reaches the output; two equal channels would mean
    // that channel 1 was still a copy.
    EXPECT_FALSE(bitIdentical(output[1], output[0]));
}

// A Quality switch that takes effect during blocks with one channel reaches channel 1 as well:
// once both channels carry the same signal again, they have the same delay, so every sample that
// neither declipper marked comes out alike.
TEST(RestorationEngine, ASwitchDuringOneChannelBlocksReachesChannel1)
{
    const std::vector<float> a = clippedSignal(60000, 48000.0, 1, kClip);
    const auto part = [&](int from, int to)
    { return std::vector<float>(a.begin() + from, a.begin() + to); };
    QvSettings s = restoringSettings();
    auto engine = preparedEngine(48000.0, s);
    runEngine(*engine, {part(0, 5000), part(0, 5000)}, 256);
    s.quality = 2;
    engine->setSettings(s);
    // For 10000 frames channel 1 gets no input while channel 0 moves on, so their histories differ
    // afterwards and their repairs may differ too.
    runEngine(*engine, {part(5000, 15000)}, 256); // past the debounce, fade and mute
    ASSERT_FALSE(engine->isReconfiguring());
    StreamTaps taps;
    const Channels output =
        runEngine(*engine, {part(15000, 60000), part(15000, 60000)}, 256, &taps);

    int64_t compared = 0;
    // Leaves out the first 10000 frames after channel 1 returns, which gives it time to fill up
    // with the common signal again; 35000 frames remain.
    for (size_t n = 10000; n < output[0].size(); ++n)
        if (taps.flagged[0][n] == 0 && taps.flagged[1][n] == 0)
        {
            ASSERT_EQ(output[1][n], output[0][n]) << n;
            ++compared;
        }
    // Guards against a run in which nearly all samples are marked and hardly anything is compared.
    EXPECT_GT(compared, 10000);
}

TEST(RestorationEngine, LearningEndsByItselfAfterThirtySecondsOfFrames)
{
    // At 1 kHz the window is 30000 frames; stereo input must count each frame once.
    auto engine = preparedEngine(1000.0, QvSettings{});
    // Finishing without a learning under way changes neither the state nor the count.
    engine->finishLearning();
    EXPECT_EQ(engine->learnState(), 0);
    EXPECT_EQ(engine->learnCount(), 0);

    engine->beginLearning();
    EXPECT_EQ(engine->learnState(), 1);
    // One frame short of the window. If the frames of each channel were added up, the window would
    // be full after 15000 frames and the state would already be 2.
    runEngine(*engine, stereoProgramme(29999, 1000.0), 64);
    EXPECT_EQ(engine->learnState(), 1);
    EXPECT_DOUBLE_EQ(engine->learnProgress(), 29999.0 / 30000.0);
    runEngine(*engine, stereoProgramme(1, 1000.0), 64);
    EXPECT_EQ(engine->learnState(), 2);
    EXPECT_EQ(engine->learnCount(), 1);

    // A new learning can follow a finished one directly and starts from zero progress. Ending it
    // by hand counts as a completed learning even with no frames fed.
    engine->beginLearning();
    EXPECT_EQ(engine->learnProgress(), 0.0);
    engine->finishLearning();
    EXPECT_EQ(engine->learnState(), 2);
    EXPECT_EQ(engine->learnCount(), 2);
    // Puts the state back to 0, while the count of completed learnings is kept.
    engine->reset();
    EXPECT_EQ(engine->learnState(), 0);
    EXPECT_EQ(engine->learnCount(), 2);
}

TEST(RestorationEngine, TakeOutsOfStagesThatDoNotRunOrDoNotExistAreEmpty)
{
    auto engine = preparedEngine(48000.0, restoringSettings());
    runEngine(*engine, stereoProgramme(4000, 48000.0), 512);
    // Channel 0 exists, but restoringSettings() does not turn on the de-clicker, so there is
    // nothing to take.
    EXPECT_EQ(engine->takeClickCount(0), 0u);
    EXPECT_EQ(engine->takeClickCount(-1), 0u);
    EXPECT_EQ(engine->takeClickCount(2), 0u);
    RepairSnapshot snapshot;
    EXPECT_FALSE(engine->takeRepairSnapshot(2, snapshot));
    EXPECT_FALSE(engine->takeRepairSnapshot(-1, snapshot));
    EXPECT_EQ(engine->takeClipStatistics(5).clippedSamples, 0);
}

TEST(RestorationEngine, TheAudioPathDoesNotAllocate)
{
    {
        // A counter that is not linked in would read 0 and let the check at the end pass for
        // nothing. The volatile pointer keeps the compiler from removing the new and delete as a
        // pair.
        AllocationCounter counter;
        int* volatile probe = new int(1);
        delete probe;
        ASSERT_EQ(counter.count(), 1) << "the allocation counter is not linked in";
    }

    QvSettings s = restoringSettings();
    auto engine = preparedEngine(96000.0, s);
    const Channels input = stereoProgramme(2048, 96000.0);
    Channels output = constantChannels(2, 2048, 0.0f);
    std::vector<float> reference(2048);
    std::vector<float> processed(2048);
    std::vector<uint8_t> flagged(2048);
    ProcessTaps taps;
    taps.reference[0] = reference.data();
    taps.processed[1] = processed.data();
    taps.flagged[0] = flagged.data();
    const float* in[2] = {input[0].data(), input[1].data()};
    float* out[2] = {output[0].data(), output[1].data()};

    // Counting starts after the engine and the buffers exist. Everything up to finishLearning() is
    // included, also the settings variants and the snapshots made in the loop.
    AllocationCounter counter;
    const QvSettings variants[] = {
        [&]
        {
            QvSettings v = s;
            v.heavyClip = true;
            return v;
        }(),
        [&]
        {
            QvSettings v = s;
            v.deClick = true;
            v.deCrackle = true;
            v.quality = 2;
            return v;
        }(),
        [&]
        {
            QvSettings v = s;
            v.bypass = true;
            v.delta = true;
            v.outputTrim = 6.0;
            return v;
        }(),
    };
    engine->beginLearning();
    for (int block = 0; block < 60; ++block)
    {
        // Twenty blocks for each variant: 0 to 19 with heavy clip, 20 to 39 with the click stages
        // at quality 2, 40 to 59 with bypass and delta, so the changes are requested while
        // allocations are being counted.
        engine->setSettings(variants[block / 20]);
        engine->processBlock(in, out, 2, 2048, &taps);
        RepairSnapshot snapshot;
        engine->takeRepairSnapshot(block % 2, snapshot);
        engine->takeClipStatistics(block % 2);
        engine->takeClickCount(block % 2);
        (void)engine->learnedRails();
    }
    // 60 blocks of 2048 are 122880 frames, far short of the 2880000 that thirty seconds take at 96
    // kHz, so the learning has to be ended by hand.
    engine->finishLearning();
    EXPECT_EQ(counter.count(), 0);
    EXPECT_GT(engine->learnCount(), 0);
}
} // namespace
