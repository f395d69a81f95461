/*
 * Checks how a learner turns a stream of samples into one clipping level per polarity. Each test
 * feeds runs of nearly equal samples and reads from result() whether a side has a level, that
 * level in dB and the samples counted for it. Samples usually enter through pushSample, where a
 * quiet or clearly different sample ends the run; one test hands finished runs to addRun instead.
 * The length of the learning window is tested apart, through countSamples.
 */
#include "engine/RailLearner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;

RailLearner preparedLearner(int channels = 2)
{
    RailLearner learner;
    learner.prepare(kRate, channels);
    return learner;
}

// Pushes `length` copies of x, then one quiet sample that ends the run.
void pushRun(RailLearner& learner, int channel, float x, int length)
{
    for (int i = 0; i < length; ++i)
        learner.pushSample(channel, x);
    learner.pushSample(channel, 0.0f);
}

// Takes a positive gain. Callers pass the float literal itself, because the learner sees floats:
// 0.8f lies about 1.3e-7 dB above 0.8, more than the 1e-9 tolerance of the checks.
double db(double gain)
{
    return 20.0 * std::log10(gain);
}
} // namespace

TEST(RailLearner, LearnsBothRailsOfSymmetricClipping)
{
    RailLearner learner = preparedLearner();
    for (int i = 0; i < 10; ++i)
    {
        pushRun(learner, 0, 0.5f, 4);
        pushRun(learner, 0, -0.5f, 4);
    }
    const LearnedRails rails = learner.result();
    EXPECT_TRUE(rails.foundPos);
    EXPECT_TRUE(rails.foundNeg);
    EXPECT_NEAR(rails.levelPosDb, -6.0206, 1e-4);
    EXPECT_NEAR(rails.levelNegDb, -6.0206, 1e-4);
    EXPECT_EQ(rails.runSamplesPos, 40);
    EXPECT_EQ(rails.runSamplesNeg, 40);
}

TEST(RailLearner, OnlyRunsOfThreeOrMoreAndTwoOrMoreRunsCount)
{
    struct Case
    {
        const char* name;
        std::vector<int> runLengths;
        bool found;
        int64_t samples;
    };
    // In {3, 2, 3} the pair adds nothing, so the total is 6 and not 8. The run of 5000 fails
    // because it is a single run, however long it is.
    const Case cases[] = {
        {"pairs are ignored", {2, 2, 2, 2}, false, 0},
        {"triples count", {3, 3}, true, 6},
        {"pairs do not add to triples", {3, 2, 3}, true, 6},
        {"one long run is never chosen", {5000}, false, 0},
        {"none at all", {}, false, 0},
    };
    for (const Case& c : cases)
    {
        RailLearner learner = preparedLearner();
        for (int length : c.runLengths)
            pushRun(learner, 0, 0.7f, length);
        const LearnedRails rails = learner.result();
        EXPECT_EQ(rails.foundPos, c.found) << c.name;
        EXPECT_EQ(rails.runSamplesPos, c.samples) << c.name;
        EXPECT_FALSE(rails.foundNeg) << c.name;
        if (!c.found)
        {
            // A side without a rail reports exactly 0 dB, so the level means something only
            // together with its found flag.
            EXPECT_EQ(rails.levelPosDb, 0.0) << c.name;
        }
    }
}

TEST(RailLearner, NothingBelowTheFloorIsLearned)
{
    RailLearner learner = preparedLearner();
    // The largest float below the floor. Eight runs of six at this value are ignored, while two
    // runs of three at the floor itself are learned, which pins the limit to one float step.
    const float justBelow = std::nextafter(RailLearner::kFloor, 0.0f);
    for (int i = 0; i < 8; ++i)
    {
        pushRun(learner, 0, justBelow, 6);
        pushRun(learner, 0, -justBelow, 6);
    }
    LearnedRails rails = learner.result();
    EXPECT_FALSE(rails.foundPos);
    EXPECT_FALSE(rails.foundNeg);

    for (int i = 0; i < 2; ++i)
        pushRun(learner, 0, -RailLearner::kFloor, 3);
    rails = learner.result();
    EXPECT_TRUE(rails.foundNeg);
    EXPECT_NEAR(rails.levelNegDb, -12.0, 1e-3);
}

// Both levels total 8 samples, 3 + 5 at 0.8 and 4 + 4 at 0.6. The 0.6 reaches 8 first, but 0.8 was
// entered first and wins.
TEST(RailLearner, TiesGoToTheLevelRecordedFirst)
{
    RailLearner learner = preparedLearner();
    pushRun(learner, 0, 0.8f, 3);
    pushRun(learner, 0, 0.6f, 4);
    pushRun(learner, 0, 0.6f, 4);
    pushRun(learner, 0, 0.8f, 5);
    const LearnedRails rails = learner.result();
    ASSERT_TRUE(rails.foundPos);
    EXPECT_NEAR(rails.levelPosDb, db(0.8f), 1e-9);
    EXPECT_EQ(rails.runSamplesPos, 8);
}

TEST(RailLearner, LevelsWithinTheToleranceAreOne)
{
    RailLearner learner = preparedLearner();
    const float level = 0.5f;
    const float neighbour = std::nextafter(level, 1.0f); // 6e-8 apart
    // With an exact comparison these three samples would be three runs of one, leaving a single
    // run at the neighbour and nothing to find.
    learner.pushSample(0, level);
    learner.pushSample(0, neighbour);
    learner.pushSample(0, level);
    learner.pushSample(0, 0.0f);
    pushRun(learner, 0, neighbour, 3);
    const LearnedRails rails = learner.result();
    ASSERT_TRUE(rails.foundPos);
    EXPECT_EQ(rails.runSamplesPos, 6);
    EXPECT_NEAR(rails.levelPosDb, db(level), 1e-9); // the level of the first sample of the run
}

TEST(RailLearner, AFullTableReplacesOnlyItsWeakestLevelByALongerRun)
{
    RailLearner learner = preparedLearner();
    // 32 levels; level 0 twice with 3 samples (total 6), the others twice with 10 samples.
    for (int i = 0; i < RailLearner::kMaxCandidates; ++i)
    {
        const float level = 0.3f + 0.02f * static_cast<float>(i);
        const int length = i == 0 ? 3 : 10;
        learner.addRun(0, level, length);
        learner.addRun(0, level, length);
    }
    learner.addRun(0, 0.99f, 6); // not longer than the weakest total: dropped
    learner.addRun(0, 0.99f, 6);
    learner.addRun(0, 0.95f, 7);  // replaces level 0 ...
    learner.addRun(0, 0.95f, 30); // ... and, with a second run, becomes the strongest
    LearnedRails rails = learner.result();
    ASSERT_TRUE(rails.foundPos);
    EXPECT_NEAR(rails.levelPosDb, db(0.95f), 1e-9);
    // This is 7 + 30, above the 20 of the other levels; the 6 samples of the level it replaced are
    // not carried over.
    EXPECT_EQ(rails.runSamplesPos, 37);
}

TEST(RailLearner, ASideChangeEndsARun)
{
    RailLearner learner = preparedLearner();
    for (int i = 0; i < 4; ++i)
    {
        // -0.5, -0.5, +0.5, +0.5: two pairs of different sides, never a run of three.
        learner.pushSample(0, -0.5f);
        learner.pushSample(0, -0.5f);
        learner.pushSample(0, 0.5f);
        learner.pushSample(0, 0.5f);
    }
    const LearnedRails rails = learner.result();
    EXPECT_FALSE(rails.foundPos);
    EXPECT_FALSE(rails.foundNeg);
}

// If a NaN continued the run, each round would give a run of five, and four such runs would be
// enough to find a rail.
TEST(RailLearner, ANaNNeitherStartsNorContinuesARun)
{
    RailLearner learner = preparedLearner();
    const float nan = std::nanf("");
    for (int i = 0; i < 4; ++i)
    {
        learner.pushSample(0, 0.5f);
        learner.pushSample(0, 0.5f);
        learner.pushSample(0, nan);
        learner.pushSample(0, nan);
        learner.pushSample(0, nan);
    }
    EXPECT_FALSE(learner.result().foundPos);
}

TEST(RailLearner, ChannelsAreTrackedApartButCountedTogether)
{
    RailLearner learner = preparedLearner(2);
    // Interleaved frames: each channel holds one run at -0.4, both at once.
    for (int i = 0; i < 3; ++i)
    {
        learner.pushSample(0, -0.4f);
        learner.pushSample(1, -0.4f);
    }
    // A still-growing run counts as ended when the result is taken.
    const LearnedRails rails = learner.result();
    // One run per channel meets the minimum of two, giving 3 + 3 samples. With one run state
    // shared by both channels this would be a single run of six, which is not enough.
    ASSERT_TRUE(rails.foundNeg);
    EXPECT_EQ(rails.runSamplesNeg, 6);
    EXPECT_NEAR(rails.levelNegDb, db(0.4f), 1e-9);
}

// Channel 0 alone has one run, one too few. The pending samples on channel 1 would supply the
// second if the learner looked beyond the one channel it was prepared for.
TEST(RailLearner, MonoIgnoresTheSecondChannelsPendingRunAtTheResult)
{
    RailLearner learner = preparedLearner(1);
    pushRun(learner, 0, 0.6f, 3);
    for (int i = 0; i < 3; ++i)
        learner.pushSample(1, 0.6f);
    EXPECT_FALSE(learner.result().foundPos);
}

TEST(RailLearner, WindowIsThirtySecondsOfFrames)
{
    // A rate of zero or below falls back to 48000, giving 1440000 frames. The fraction of a rate
    // counts: 88200.7 * 30 is 2646021, where 88200 * 30 would be 2646000.
    struct Case
    {
        double rate;
        int64_t window;
    };
    for (const Case c :
         {Case{44100.0, 1323000}, Case{0.0, 1440000}, Case{-5.0, 1440000}, Case{88200.7, 2646021}})
    {
        RailLearner learner;
        learner.prepare(c.rate, 0);
        EXPECT_EQ(learner.window(), c.window) << c.rate;
        learner.countSamples(c.window - 1);
        EXPECT_FALSE(learner.isComplete());
        learner.countSamples(1);
        EXPECT_TRUE(learner.isComplete());
        // Clears the frame count but keeps the window set by prepare().
        learner.reset();
        EXPECT_EQ(learner.samplesSeen(), 0);
        EXPECT_EQ(learner.window(), c.window);
    }
}
