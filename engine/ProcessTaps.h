#pragma once

#include <cstdint>

// Optional per-frame taps of RestorationEngine::processBlock, per channel, for metering. Any
// pointer may be null; each array holds numFrames values, written at the frame's block index.
struct ProcessTaps
{
    float* reference[2] = {nullptr, nullptr}; // the input, delayed to line up with the output
    float* processed[2] = {nullptr, nullptr}; // restored, before Delta, trim, Bypass and fade
    uint8_t* flagged[2] = {nullptr, nullptr}; // 1 where the declipper marked the sample
};
