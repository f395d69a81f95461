#pragma once

// Stand-in de-click stage: a plain delay of its latency (1536r, plus 1024r at high rates) with no
// detection and no repair. It carries the interface the engine drives until the real stage
// replaces it.

#include <cstdint>
#include <vector>

class DeclickChannel
{
public:
    void prepare(double sampleRate, bool highRate);
    void reset();

    // Returns the rebuilt sample latency() samples older, with that sample's unchanged input in
    // dry (0 and 0 at first).
    float pushSample(float x, float& dry);

    int latency() const { return latencySamples; }
    // Clicks repaired since the last take.
    uint32_t takeClickCount();

    // The two passes and their detection factors, set by the engine between blocks.
    bool deClick = true;
    bool deCrackle = false;
    double deClickThreshold = 6.0;
    double deCrackleThreshold = 4.0;

private:
    int32_t latencySamples = 1536;
    int64_t ringMask = 0;
    std::vector<float> dryRing;
    int64_t sampleCount = 0;
    uint32_t clickCount = 0;
};
