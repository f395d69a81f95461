#pragma once

#include "plugin/DataExchangeBlocks.h"

#include <cstdint>
#include <vector>

namespace KorvaneQV
{

// What the controller gathers from the processor's blocks for the editor page.

// One waveform column of a meter block, both channels.
struct MeterSlice
{
    float inMin[kBlockChannels] = {};
    float inMax[kBlockChannels] = {};
    float outMin[kBlockChannels] = {};
    float outMax[kBlockChannels] = {};
    uint8_t clipped[kBlockChannels] = {};
    uint8_t reserved[2] = {};
};
static_assert(sizeof(MeterSlice) == 36);

// Slices kept between two takes; older ones are dropped.
constexpr size_t kMaxTelemetrySlices = 4096;
// Repair-snapshot blocks kept, newest last.
constexpr size_t kMaxRepairRecords = 16;

struct TelemetrySnapshot
{
    bool fresh = false; // a meter block arrived since the last take
    int32_t channels = 2;
    // Maxima since the last take.
    float inputPeakDb[kBlockChannels] = {kSilenceDb, kSilenceDb};
    float outputPeakDb[kBlockChannels] = {kSilenceDb, kSilenceDb};
    float outputTruePeakDb[kBlockChannels] = {kSilenceDb, kSilenceDb};
    // Sums and maxima since the last reset.
    uint64_t clippedSamples[kBlockChannels] = {};
    uint64_t clippedRuns[kBlockChannels] = {};
    uint64_t unrepairedSegments[kBlockChannels] = {};
    uint64_t clicks[kBlockChannels] = {};
    uint32_t longestRun[kBlockChannels] = {};
    float overshootDb = kSilenceDb; // largest processed true peak of either channel
    // From the last meter block.
    int32_t latency = 0;
    int32_t quality = 1;
    bool switching = false;
    int32_t learnState = 0;
    float learnProgress = 0.0f;
    uint32_t learnCount = 0;
    bool railPosFound = false;
    bool railNegFound = false;
    float railPosDb = 0.0f;
    float railNegDb = 0.0f;
    float sliceSeconds = 0.0025f;
    float sampleRate = 0.0f;
    // Filled in only in the copy handed to the page.
    uint32_t repairSeq = 0;
    uint32_t histogramSeq = 0;
    std::vector<MeterSlice> slices; // oldest first
};

// The last learning result turned into parameter edits.
struct AppliedLearnResult
{
    uint32_t learnCount = 0;
    bool foundPos = false;
    bool foundNeg = false;
    double railPosDb = 0.0;
    double railNegDb = 0.0;
};

} // namespace KorvaneQV
