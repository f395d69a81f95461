// The engine's per-chunk ramps: Bypass and Delta mixes, the Output Trim gain and the fade that
// hides a structural reconfiguration (Quality, Heavy Clip, de-click stage) and its new latency.

#include "engine/RestorationEngine.h"

#include "engine/EngineSizes.h"
#include "engine/ValueMappings.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kDebounceSeconds = 0.1;
constexpr double kFadeSeconds = 0.0025;
constexpr double kSwitchRampSeconds = 0.01;
constexpr double kTrimRampSeconds = 0.02;

// max(1, round(sampleRate * seconds)).
int32_t rampSamples(double sampleRate, double seconds)
{
    return std::max(int32_t{1}, static_cast<int32_t>(std::round(sampleRate * seconds)));
}

// (3 - 2x) x^2 over x limited to [0, 1]; NaN counts as 0.
double smoothstep(double x)
{
    if (!(x > 0.0))
        return 0.0;
    if (x >= 1.0)
        return 1.0;
    return (3.0 - 2.0 * x) * x * x;
}

// Moves a switch ramp one step towards its end (on) or its start (off) and returns its mix.
double advanceSwitchRamp(int32_t& position, int32_t length, bool on)
{
    position = on ? std::min(position + 1, length) : std::max(position - 1, 0);
    if (position == 0)
        return 0.0;
    if (position == length)
        return 1.0;
    return smoothstep(static_cast<double>(position) / length);
}
} // namespace

void RestorationEngine::prepareRamps()
{
    debounceLength = rampSamples(sampleRate, kDebounceSeconds);
    fadeLength = rampSamples(sampleRate, kFadeSeconds);
    bypassRampLength = rampSamples(sampleRate, kSwitchRampSeconds);
    deltaRampLength = rampSamples(sampleRate, kSwitchRampSeconds);
    trimRampLength = rampSamples(sampleRate, kTrimRampSeconds);
}

void RestorationEngine::resetRamps()
{
    fadeState = ReconfigFade::Steady;
    debounceCount = 0;
    fadePosition = 0;
    muteRemaining = 0;
    bypassRampPosition = settings.bypass ? bypassRampLength : 0;
    deltaRampPosition = settings.delta ? deltaRampLength : 0;
    trimCurrent = trimTarget;
    trimRampRemaining = 0;
}

void RestorationEngine::setTrimTarget(double dB)
{
    // A trim that is not finite is never ramped to (-inf dB would map to silence), nor is one
    // whose gain overflows; equal values fail both comparisons.
    const double gain = trimGain(dB);
    if (!std::isfinite(dB) || !std::isfinite(gain) || !(gain < trimTarget || gain > trimTarget))
        return;
    trimTarget = gain;
    trimRampRemaining = trimRampLength;
    trimStep = (gain - trimCurrent) / trimRampLength;
}

void RestorationEngine::updateRamps(int n)
{
    switchIndex = -1;
    for (int i = 0; i < n; ++i)
    {
        fadeGains[i] = nextFadeGain(i);
        bypassMixes[i] = advanceSwitchRamp(bypassRampPosition, bypassRampLength, settings.bypass);
        deltaMixes[i] = advanceSwitchRamp(deltaRampPosition, deltaRampLength, settings.delta);
        trimGains[i] = nextTrimGain();
    }
}

double RestorationEngine::nextFadeGain(int i)
{
    switch (fadeState)
    {
    case ReconfigFade::Steady:
    {
        const bool pending = qualityRequested != qualityActive ||
                             heavyClipRequested != heavyClipActive ||
                             declickRequested != declickActive;
        if (!pending)
        {
            debounceCount = 0;
            return 1.0;
        }
        if (++debounceCount >= debounceLength)
        {
            fadePosition = fadeLength;
            fadeState = ReconfigFade::FadeOut;
        }
        return 1.0;
    }
    case ReconfigFade::FadeOut:
        if (--fadePosition > 0)
            return smoothstep(static_cast<double>(fadePosition) / fadeLength);
        switchConfiguration(i);
        return 0.0;
    case ReconfigFade::Muted:
        if (--muteRemaining <= 0)
            fadeState = ReconfigFade::FadeIn;
        return 0.0;
    case ReconfigFade::FadeIn:
        if (++fadePosition >= fadeLength)
        {
            fadeState = ReconfigFade::Steady;
            debounceCount = 0;
            return 1.0;
        }
        return smoothstep(static_cast<double>(fadePosition) / fadeLength);
    }
    return 1.0;
}

void RestorationEngine::switchConfiguration(int i)
{
    const int oldLatency = latencyFor(qualityActive, heavyClipActive, declickActive, sampleRate);
    qualityApplied = qualityRequested;
    declickChanged = declickRequested != declickActive;
    heavyClipApplied = heavyClipRequested;
    declickApplied = declickRequested;
    switchIndex = i;
    qualityActive = qualityRequested;
    heavyClipActive = heavyClipRequested;
    declickActive = declickRequested;
    const int newLatency = latencyFor(qualityActive, heavyClipActive, declickActive, sampleRate);

    // Stay silent until the new configuration has a valid history.
    int32_t mute = std::max(0, newLatency - oldLatency);
    if (heavyClipActive)
        mute = std::max(mute, heavyClipDelay(rateFactor(sampleRate)));
    if (declickChanged)
        mute = std::max(mute, newLatency);
    muteRemaining = mute;
    fadePosition = 0;
    fadeState = mute > 0 ? ReconfigFade::Muted : ReconfigFade::FadeIn;
}

double RestorationEngine::nextTrimGain()
{
    if (trimRampRemaining > 0)
    {
        if (--trimRampRemaining == 0)
            trimCurrent = trimTarget;
        else
            trimCurrent += trimStep;
    }
    return trimCurrent;
}
