#pragma once

// Stand-in Heavy Clip stage: a plain delay of 5120r samples for the signal, its reference and
// its mark, with no spectral repair. It carries the interface the engine drives until the real
// stage replaces it.

#include <cstdint>
#include <vector>

class HeavyClipChannel
{
public:
    void prepare(double sampleRate);
    void reset();
    // Channel 1 takes channel 0's frames while the engine sees identical inputs.
    void setCopyFromChannel0(bool copy, const HeavyClipChannel* channel0);

    // Returns the output for the sample pushed delay() pushes earlier, with that sample's
    // reference and mark (zeros before that).
    float pushSample(float signal, float reference, uint8_t mark, float& delayedReference,
                     uint8_t& delayedMark);

    int delay() const { return delaySamples; }
    int64_t sampleCount() const { return pushed; }
    // Index, counted from the last reset, of the sample output last.
    int64_t outputIndex() const { return pushed - 1 - delaySamples; }
    // The output of a sample, valid for the kCaptureLength most recent outputs.
    float capturedOutput(int64_t sampleIndex) const;

    static constexpr int64_t kCaptureLength = 2048;

private:
    int32_t delaySamples = 0;
    int64_t ringMask = 0;
    std::vector<float> signalRing;
    std::vector<float> referenceRing;
    std::vector<uint8_t> markRing;
    std::vector<float> captureRing;
    int64_t pushed = 0;
    const HeavyClipChannel* channel0 = nullptr;
    bool copyFromChannel0 = false;
};
