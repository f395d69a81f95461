#pragma once

#include <cstdint>

// Per-channel clip counters; the owner takes them out and they start again from zero.
struct ClipStatistics
{
    int64_t clippedSamples = 0; // samples classified as clipped, bridged ones included
    int64_t clippedRuns = 0;    // runs that ended
    int64_t unrepairedSegments = 0;
    int64_t longestRun = 0; // longest ended run, in samples
};
