#include "engine/DeclipChannel.h"

#include "engine/EngineSizes.h"
#include "engine/ValueMappings.h"

#include <algorithm>

void DeclipChannel::prepare(double rate)
{
    sampleRate = rate > 0.0 ? rate : 48000.0;
    const int64_t length = declipRingLength(rateFactor(sampleRate));
    input.assign(static_cast<size_t>(length), 0.0f);
    ringMask = length - 1;
    params = qualityParameters(1, sampleRate);
    reset();
}

void DeclipChannel::reset()
{
    std::fill(input.begin(), input.end(), 0.0f);
    newest = -1;
    statistics = {};
}

void DeclipChannel::setRails(float pos, float neg)
{
    railPos = pos;
    railNeg = neg;
}

void DeclipChannel::setQualityParameters(const QualityParameters& parameters)
{
    params = parameters;
}

void DeclipChannel::setCopyFromChannel0(bool copy, const DeclipChannel* first)
{
    copyFromChannel0 = copy;
    channel0 = first;
}

float DeclipChannel::pushSample(float x, float& delayedInput, bool& flagged)
{
    ++newest;
    input[static_cast<size_t>(newest & ringMask)] = x;
    flagged = false;
    const int64_t o = newest - params.delay;
    delayedInput = o < 0 ? 0.0f : input[static_cast<size_t>(o & ringMask)];
    return delayedInput;
}

ClipStatistics DeclipChannel::takeStatistics()
{
    const ClipStatistics taken = statistics;
    statistics = {};
    return taken;
}

bool DeclipChannel::takeRepairSnapshot(RepairSnapshot&)
{
    return false;
}
