#include "engine/DeclickChannel.h"

#include "engine/EngineSizes.h"
#include "engine/ValueMappings.h"

#include <algorithm>

void DeclickChannel::prepare(double sampleRate, bool highRate)
{
    latencySamples = declickLatency(rateFactor(sampleRate), highRate);
    const int64_t length = powerOfTwoAtLeast(int64_t{latencySamples} + 1);
    ringMask = length - 1;
    dryRing.assign(static_cast<size_t>(length), 0.0f);
    reset();
}

void DeclickChannel::reset()
{
    std::fill(dryRing.begin(), dryRing.end(), 0.0f);
    sampleCount = 0;
    clickCount = 0;
}

float DeclickChannel::pushSample(float x, float& dry)
{
    dryRing[static_cast<size_t>(sampleCount & ringMask)] = x;
    ++sampleCount;
    const int64_t o = sampleCount - 1 - latencySamples;
    dry = o < 0 ? 0.0f : dryRing[static_cast<size_t>(o & ringMask)];
    return dry;
}

uint32_t DeclickChannel::takeClickCount()
{
    const uint32_t taken = clickCount;
    clickCount = 0;
    return taken;
}
