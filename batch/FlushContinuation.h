#pragma once

#include <cstdint>
#include <vector>

// What the batch feeds the engine after the end of a file to flush its delay: the file mirrored
// about its last sample, so that the last samples are repaired against a context that goes on
// like audio rather than a step to silence. The continuation stays below the rails, so it holds
// no clipped run of its own: nothing in it is counted, and a run the file ends in closes where
// the file ends, as it does with silence.
class FlushContinuation
{
public:
    // Keeps up to historyLength samples per channel; continuations longer than that less one
    // reflect about the start of what is kept. railPos and railNeg are the engine's rails.
    void prepare(int channels, int64_t historyLength, float railPos, float railNeg);
    // The file's samples, in order.
    void push(const float* const* block, int64_t frames);
    // The next frames samples of the continuation into each channel, from index offset.
    void fill(float* const* block, int64_t offset, int64_t frames);

private:
    // The index of the file's sample that continuation sample k mirrors.
    int64_t mirroredIndex(int64_t k) const;

    std::vector<std::vector<float>> history; // ring per channel, by sample index
    int64_t length = 1;
    int64_t pushed = 0;   // file samples seen
    int64_t produced = 0; // continuation samples handed out
    float highest = 0.0f; // the continuation is clamped to [lowest, highest]
    float lowest = 0.0f;
};
