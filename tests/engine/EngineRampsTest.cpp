/*
 * Pins down, frame by frame, how the engine's gain moves when settings change while it runs. The
 * tests warm an engine on a constant input, apply edits at chosen frames and compare the output
 * with a curve worked out here; as the input is constant, the output shows the gain directly.
 * Structural changes go through debounce, fade-out, mute and fade-in, whereas Bypass, Delta and
 * the trim have ramps of their own. Many comparisons are exact, so a formula rewritten here may
 * round differently and fail.
 */
#include "engine/RestorationEngine.h"
#include "tests/engine/EngineTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kDebounce = 4800;  // 100 ms
constexpr int kFade = 120;       // 2.5 ms
constexpr int kSwitchRamp = 480; // 10 ms
constexpr int kTrimRamp = 960;   // 20 ms
constexpr int kWarmUp = 12000;   // longer than any latency at 48 kHz

using Edit = std::function<void(QvSettings&)>;

double smoothstep(double x)
{
    return (3.0 - 2.0 * x) * x * x;
}

// An engine that has run long enough on a constant input for every delay line to be full.
std::unique_ptr<RestorationEngine> warmEngine(const QvSettings& settings, float value,
                                              double rate = kRate)
{
    auto engine = preparedEngine(rate, settings);
    runEngine(*engine, constantChannels(2, kWarmUp, value), 512);
    return engine;
}

// Lists of changes must be in ascending frame order: runWithChanges only moves forward, so an
// entry with an earlier frame would be applied late, straight after the one before it.
struct Change
{
    int frame; // frames after the first change
    Edit edit;
};

// Runs frames of a constant input, applying each change at its frame; returns channel 0.
std::vector<float> runWithChanges(RestorationEngine& engine, QvSettings settings,
                                  const std::vector<Change>& changes, int frames, float value)
{
    std::vector<float> output;
    int done = 0;
    for (size_t i = 0; i <= changes.size(); ++i)
    {
        const int until = i < changes.size() ? changes[i].frame : frames;
        if (until > done)
        {
            const Channels part = runEngine(engine, constantChannels(2, until - done, value), 100);
            output.insert(output.end(), part[0].begin(), part[0].end());
            done = until;
        }
        if (i < changes.size())
        {
            // Edits build up in this function's own copy, so a later change keeps the earlier ones
            // and the caller's settings stay as they were.
            changes[i].edit(settings);
            engine.setSettings(settings);
        }
    }
    return output;
}

// Unity until the fade starts, then falling, the switch sample and the mute at 0, then rising.
std::vector<float> fadeTimeline(int fadeStart, int mute, int frames, int fade = kFade)
{
    // The fade fills 2 * fade - 1 + mute entries from fadeStart on, for example 119 + 769 + 119 =
    // 1007 for a mute of 768; frames must be at least fadeStart plus that.
    std::vector<float> gains(static_cast<size_t>(frames), 1.0f);
    int k = fadeStart;
    for (int p = fade - 1; p >= 1; --p)
        gains[static_cast<size_t>(k++)] = static_cast<float>(smoothstep(double(p) / fade));
    // The <= adds the switch sample, so even a mute of 0 gives one silent frame.
    for (int m = 0; m <= mute; ++m)
        gains[static_cast<size_t>(k++)] = 0.0f;
    for (int p = 1; p < fade; ++p)
        gains[static_cast<size_t>(k++)] = static_cast<float>(smoothstep(double(p) / fade));
    return gains;
}

// Bypass keeps processing out of the output, so a constant input of 1.0 comes out as the bare fade
// gain.
QvSettings bypassed(const Edit& edit = {})
{
    QvSettings s;
    s.bypass = true;
    if (edit)
        edit(s);
    return s;
}

TEST(ReconfigurationFade, TimelineOfAStructuralChange)
{
    // A second change at 3000 restarts the debounce and moves the fade to 3000 + 4800 = 7800. One
    // at 4850 finds the fade-out already running, so it joins the same switch and adds its mute:
    // 768 + 5120 = 5888. Going from High to Balanced or turning Heavy Clip off needs no mute.
    const struct
    {
        std::string name;
        Edit start;
        std::vector<Change> changes;
        int fadeStart; // frames after the first change
        int mute;
    } cases[] = {
        {"Balanced to High", {}, {{0, [](QvSettings& s) { s.quality = 2; }}}, kDebounce, 768},
        {"High to Balanced",
         [](QvSettings& s) { s.quality = 2; },
         {{0, [](QvSettings& s) { s.quality = 1; }}},
         kDebounce,
         0},
        {"Heavy Clip on", {}, {{0, [](QvSettings& s) { s.heavyClip = true; }}}, kDebounce, 5120},
        {"Heavy Clip off",
         [](QvSettings& s) { s.heavyClip = true; },
         {{0, [](QvSettings& s) { s.heavyClip = false; }}},
         kDebounce,
         0},
        {"De-click on", {}, {{0, [](QvSettings& s) { s.deClick = true; }}}, kDebounce, 1792},
        {"De-crackle off, stage off",
         [](QvSettings& s) { s.deCrackle = true; },
         {{0, [](QvSettings& s) { s.deCrackle = false; }}},
         kDebounce,
         256},
        {"Moved twice: the debounce restarts",
         {},
         {{0, [](QvSettings& s) { s.quality = 2; }}, {3000, [](QvSettings& s) { s.quality = 0; }}},
         3000 + kDebounce,
         0},
        {"Requested during the fade-out",
         {},
         {{0, [](QvSettings& s) { s.quality = 2; }},
          {kDebounce + 50, [](QvSettings& s) { s.heavyClip = true; }}},
         kDebounce,
         768 + 5120},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QvSettings start = bypassed(c.start);
        auto engine = warmEngine(start, 1.0f);
        const int frames = c.fadeStart + 2 * kFade + c.mute + 1000;
        const std::vector<float> output = runWithChanges(*engine, start, c.changes, frames, 1.0f);
        const std::vector<float> expected = fadeTimeline(c.fadeStart, c.mute, frames);
        // Searching for the first mismatch makes a failure report one frame number instead of two
        // vectors of thousands of values.
        size_t firstDifference = 0;
        while (firstDifference < output.size() &&
               output[firstDifference] == expected[firstDifference])
            ++firstDifference;
        EXPECT_EQ(firstDifference, output.size()) << "first difference at this frame";
        EXPECT_FALSE(engine->isReconfiguring());
        EXPECT_EQ(engine->latency(),
                  RestorationEngine::latencyFor(engine->activeQuality(), engine->heavyClipRunning(),
                                                engine->declickRunning(), kRate));
    }
}

TEST(ReconfigurationFade, LengthsRoundHalvesAwayFromZero)
{
    // At 1 kHz the 2.5 ms fade is 2.5 samples long, which makes 3; the debounce is 100.
    constexpr double rate = 1000.0;
    const QvSettings start = bypassed();
    auto engine = warmEngine(start, 1.0f, rate);
    const int frames = 1200;
    const std::vector<float> output =
        runWithChanges(*engine, start, {{0, [](QvSettings& s) { s.quality = 2; }}}, frames, 1.0f);
    // With a fade of 3 frames each side has two gains between 0 and 1, 20/27 and 7/27; a fade of 2
    // would have only 0.5. The mute is 768 frames, as at 48 kHz.
    EXPECT_EQ(output, fadeTimeline(100, 1024 - 256, frames, 3));
}

TEST(ReconfigurationFade, ChangesThatNeedNoSwitchMakeNoFade)
{
    // The first case changes back at frame 4799, the last one before the fade would start. In the
    // De-crackle case the click stage already runs for De-click, so it neither starts nor stops.
    const struct
    {
        std::string name;
        Edit start;
        std::vector<Change> changes;
    } cases[] = {
        {"Quality changed and changed back within 100 ms",
         {},
         {{0, [](QvSettings& s) { s.quality = 2; }},
          {kDebounce - 1, [](QvSettings& s) { s.quality = 1; }}}},
        {"Switches unchanged",
         {},
         {{0,
           [](QvSettings& s)
           {
               // None of these calls for a switch, and Bypass keeps their effect, the trim's
               // included, out of the output.
               s.thresholdPos = -3.0;
               s.link = false;
               s.thresholdNeg = -4.0;
               s.outputTrim = -2.0;
               s.delta = true;
               s.renderBoost = false;
               s.deClickSensitivity = 90.0;
           }}}},
        {"De-crackle toggled while De-click runs",
         [](QvSettings& s) { s.deClick = true; },
         {{0, [](QvSettings& s) { s.deCrackle = true; }},
          {2000, [](QvSettings& s) { s.deCrackle = false; }}}},
        {"A Quality value that behaves as Balanced",
         {},
         {{0, [](QvSettings& s) { s.quality = 7; }}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QvSettings start = bypassed(c.start);
        auto engine = warmEngine(start, 1.0f);
        // The latest debounce among the cases would end at 4799 + 4800 = 9599, so 14400 frames are
        // enough for an unwanted fade to show.
        const std::vector<float> output =
            runWithChanges(*engine, start, c.changes, 3 * kDebounce, 1.0f);
        EXPECT_EQ(output, std::vector<float>(output.size(), 1.0f));
        EXPECT_FALSE(engine->isReconfiguring());
    }
}

TEST(ReconfigurationFade, ResetMidFadeSwitchesAtOnceAndSettlesTheRamps)
{
    // Half-way through the fade-out: the reset makes High active without finishing the fade.
    QvSettings s = bypassed();
    auto engine = warmEngine(s, 1.0f);
    // The last of these 4860 frames is the 60th of the fade-out, where the gain is smoothstep(60 /
    // 120) = 0.5.
    const std::vector<float> fading = runWithChanges(
        *engine, s, {{0, [](QvSettings& v) { v.quality = 2; }}}, kDebounce + kFade / 2, 1.0f);
    ASSERT_LT(fading.back(), 1.0f);
    engine->reset();
    EXPECT_FALSE(engine->isReconfiguring());
    const int latency = RestorationEngine::latencyFor(2, false, false, kRate);
    ASSERT_EQ(engine->latency(), latency);
    // The reset empties the delay lines, so one latency of zeros comes first and the constant
    // follows at full gain, with nothing left of the fade.
    std::vector<float> expected(2 * kDebounce, 1.0f);
    std::fill_n(expected.begin(), latency, 0.0f);
    EXPECT_EQ(runEngine(*engine, constantChannels(2, 2 * kDebounce, 1.0f), 100)[0], expected);

    // A trim ramp under way ends at its target.
    s.quality = 2;
    s.bypass = false;
    engine->setSettings(s);
    engine->reset();
    s.outputTrim = -6.0;
    engine->setSettings(s);
    engine->reset();
    // -6 dB is a factor of about 0.501, so 0.5 comes out as about 0.2506, again after one latency
    // of zeros.
    std::fill(expected.begin() + latency, expected.end(),
              static_cast<float>(0.5 * std::pow(10.0, -6.0 * 0.05)));
    EXPECT_EQ(runEngine(*engine, constantChannels(2, 2 * kDebounce, 0.5f), 100)[0], expected);
}

TEST(SwitchRamps, BypassAndDeltaMoveSmoothlyAndTurnBackWhereTheyAre)
{
    // A constant 0.5 that nothing repairs: with Delta settled on the output is 0.5 * Bypass mix,
    // with both off at first it is 0.5 - 0.5 * Delta mix.
    const struct
    {
        std::string name;
        Edit start;
        std::vector<Change> changes;
        // The Bypass cases need Delta on: with nothing repaired, the processed and the bypassed
        // signal are both 0.5 and the mix would not show, whereas the Delta signal is 0.
        std::function<float(double mix)> output;
    } cases[] = {
        {"Bypass on",
         [](QvSettings& s) { s.delta = true; },
         {{0, [](QvSettings& s) { s.bypass = true; }}},
         [](double mix) { return static_cast<float>(0.5 * mix); }},
        {"Bypass on, off half-way",
         [](QvSettings& s) { s.delta = true; },
         {{0, [](QvSettings& s) { s.bypass = true; }},
          {kSwitchRamp / 2, [](QvSettings& s) { s.bypass = false; }}},
         [](double mix) { return static_cast<float>(0.5 * mix); }},
        {"Delta on",
         {},
         {{0, [](QvSettings& s) { s.delta = true; }}},
         [](double mix) { return static_cast<float>(0.5 - 0.5 * mix); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        QvSettings start;
        if (c.start)
            c.start(start);
        auto engine = warmEngine(start, 0.5f);
        const int frames = 2 * kSwitchRamp;
        const std::vector<float> output = runWithChanges(*engine, start, c.changes, frames, 0.5f);

        QvSettings s = start;
        size_t nextChange = 0;
        int position = 0;
        for (int k = 0; k < frames; ++k)
        {
            if (nextChange < c.changes.size() && c.changes[nextChange].frame == k)
                c.changes[nextChange++].edit(s);
            // The start of the name picks the switch to follow, so a case that moves Delta needs a
            // name beginning with "Delta"; the others follow Bypass.
            const bool on = c.name.rfind("Delta", 0) == 0 ? s.delta : s.bypass;
            // The step comes before the comparison, so the frame of the change is already at
            // 1/480. Turned back at frame 240, the position goes from 240 to 239 without a jump
            // and reaches 0 at frame 479.
            position = on ? std::min(position + 1, kSwitchRamp) : std::max(position - 1, 0);
            const double mix =
                position == kSwitchRamp ? 1.0 : smoothstep(double(position) / kSwitchRamp);
            ASSERT_EQ(output[static_cast<size_t>(k)], c.output(mix)) << "frame " << k;
        }
    }
}

TEST(TrimRamp, EndsExactlyAtItsTargetAndIgnoresValuesThatAreNotFinite)
{
    QvSettings s;
    auto engine = warmEngine(s, 0.5f);
    const double target = std::pow(10.0, -6.0 * 0.05);
    const float settled = static_cast<float>(0.5 * target);

    const std::vector<float> ramp = runWithChanges(
        *engine, s, {{0, [](QvSettings& v) { v.outputTrim = -6.0; }}}, 2 * kTrimRamp, 0.5f);
    // The first frame already takes one 960th of the way to the target, a gain of about 0.99948.
    EXPECT_EQ(ramp[0], static_cast<float>(0.5 * (1.0 + (target - 1.0) / kTrimRamp)));
    for (int k = 1; k < kTrimRamp - 1; ++k)
        ASSERT_LT(ramp[static_cast<size_t>(k)], ramp[static_cast<size_t>(k - 1)]) << k;
    // Frame 958 is still short of the target and frame 959 sits on it, so the ramp takes exactly
    // 960 frames.
    EXPECT_NE(ramp[kTrimRamp - 2], settled);
    for (int k = kTrimRamp - 1; k < 2 * kTrimRamp; ++k)
        ASSERT_EQ(ramp[static_cast<size_t>(k)], settled) << k;

    s.outputTrim = -6.0;
    // The trim must stay at -6 dB throughout. 1e300 is itself finite, but its gain overflows;
    // minus infinity would give a finite gain of 0 and is ignored all the same.
    const std::vector<float> ignored = runWithChanges(
        *engine, s,
        {{0, [](QvSettings& v) { v.outputTrim = std::numeric_limits<double>::infinity(); }},
         {100, [](QvSettings& v) { v.outputTrim = std::numeric_limits<double>::quiet_NaN(); }},
         {200, [](QvSettings& v) { v.outputTrim = 1e300; }},
         {300, [](QvSettings& v) { v.outputTrim = -std::numeric_limits<double>::infinity(); }}},
        kTrimRamp, 0.5f);
    EXPECT_EQ(ignored, std::vector<float>(kTrimRamp, settled));

    // A new value mid-ramp continues from the gain reached, with a full ramp of its own.
    s.outputTrim = 0.0;
    const std::vector<float> back =
        runWithChanges(*engine, s,
                       {{0, [](QvSettings& v) { v.outputTrim = 0.0; }},
                        {kTrimRamp / 2, [](QvSettings& v) { v.outputTrim = -12.0; }}},
                       2 * kTrimRamp, 0.5f);
    const float turn = back[kTrimRamp / 2 - 1];
    EXPECT_GT(turn, settled);
    EXPECT_LT(turn, 0.5f);
    EXPECT_LT(back[kTrimRamp / 2], turn);
    // The ramp begun at frame 480 ends at 480 + 960 - 1 = 1439, and the check on frame 1438 shows
    // that it does not arrive early.
    EXPECT_EQ(back[kTrimRamp / 2 + kTrimRamp - 1],
              static_cast<float>(0.5 * std::pow(10.0, -12.0 * 0.05)));
    EXPECT_NE(back[kTrimRamp / 2 + kTrimRamp - 2], back[kTrimRamp / 2 + kTrimRamp - 1]);
}
} // namespace
