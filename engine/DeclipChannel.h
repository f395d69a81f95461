#pragma once

// Stand-in declipper: a plain delay of the Quality's `delay`, with no detection and no repair.
// It carries the interface the engine drives until the real declipper replaces it.

#include "engine/ClipStatistics.h"
#include "engine/QualityParameters.h"
#include "engine/RepairSnapshot.h"

#include <cstdint>
#include <vector>

class DeclipChannel
{
public:
    void prepare(double sampleRate);
    void reset();
    void setRails(float pos, float neg);
    void setQualityParameters(const QualityParameters& parameters);
    // Channel 1 repairs by copying channel 0 while the engine sees identical inputs.
    void setCopyFromChannel0(bool copy, const DeclipChannel* channel0);

    // One sample in; out comes the sample of index newestIndex() - delay(), with that sample's
    // declipper input and whether it was marked (0, 0 and false while that index is negative).
    float pushSample(float x, float& delayedInput, bool& flagged);

    ClipStatistics takeStatistics();
    bool takeRepairSnapshot(RepairSnapshot& out);

    int delay() const { return params.delay; }
    int64_t newestIndex() const { return newest; }
    int64_t ringLength() const { return ringMask + 1; }

private:
    double sampleRate = 48000.0;
    QualityParameters params = qualityParameters(1, 48000.0);
    float railPos = 0.99884999f;
    float railNeg = 0.99884999f;
    int64_t ringMask = 0;
    int64_t newest = -1;
    std::vector<float> input;
    ClipStatistics statistics;
    const DeclipChannel* channel0 = nullptr;
    bool copyFromChannel0 = false;
};
