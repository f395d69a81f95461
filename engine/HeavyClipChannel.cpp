#include "engine/HeavyClipChannel.h"

#include "engine/EngineSizes.h"
#include "engine/ValueMappings.h"

#include <algorithm>

void HeavyClipChannel::prepare(double sampleRate)
{
    delaySamples = heavyClipDelay(rateFactor(sampleRate));
    const int64_t length = powerOfTwoAtLeast(int64_t{delaySamples} + 1);
    ringMask = length - 1;
    signalRing.assign(static_cast<size_t>(length), 0.0f);
    referenceRing.assign(static_cast<size_t>(length), 0.0f);
    markRing.assign(static_cast<size_t>(length), 0);
    captureRing.assign(static_cast<size_t>(kCaptureLength), 0.0f);
    reset();
}

void HeavyClipChannel::reset()
{
    std::fill(signalRing.begin(), signalRing.end(), 0.0f);
    std::fill(referenceRing.begin(), referenceRing.end(), 0.0f);
    std::fill(markRing.begin(), markRing.end(), uint8_t{0});
    std::fill(captureRing.begin(), captureRing.end(), 0.0f);
    pushed = 0;
}

void HeavyClipChannel::setCopyFromChannel0(bool copy, const HeavyClipChannel* first)
{
    copyFromChannel0 = copy;
    channel0 = first;
}

float HeavyClipChannel::pushSample(float signal, float reference, uint8_t mark,
                                   float& delayedReference, uint8_t& delayedMark)
{
    const auto in = static_cast<size_t>(pushed & ringMask);
    signalRing[in] = signal;
    referenceRing[in] = reference;
    markRing[in] = mark;
    ++pushed;
    const int64_t o = pushed - 1 - delaySamples;
    float output = 0.0f;
    delayedReference = 0.0f;
    delayedMark = 0;
    if (o >= 0)
    {
        const auto at = static_cast<size_t>(o & ringMask);
        output = signalRing[at];
        delayedReference = referenceRing[at];
        delayedMark = markRing[at];
    }
    captureRing[static_cast<size_t>(pushed & (kCaptureLength - 1))] = output;
    return output;
}

float HeavyClipChannel::capturedOutput(int64_t sampleIndex) const
{
    return captureRing[static_cast<size_t>((sampleIndex + delaySamples + 1) &
                                           (kCaptureLength - 1))];
}
