#include "engine/RailLearner.h"

#include <algorithm>

namespace
{
constexpr double kWindowSeconds = 30.0;
constexpr float kLearnFloor = 0.25118864f; // -12 dBFS
} // namespace

void RailLearner::prepare(double sampleRate, int channels)
{
    const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    windowSamples = static_cast<int64_t>(kWindowSeconds * rate);
    channelCount = std::clamp(channels, 1, 2);
    floor = kLearnFloor;
    reset();
}

void RailLearner::reset()
{
    seen = 0;
}

void RailLearner::pushSample(int, float) {}

void RailLearner::countSamples(int64_t n)
{
    seen += n;
}

LearnedRails RailLearner::result()
{
    return {};
}
