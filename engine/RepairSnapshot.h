#pragma once

#include <array>
#include <cstdint>

constexpr int kRepairSnapshotLength = 512;

// A window of input and repaired samples centred on a recent repair, for the editor.
struct RepairSnapshot
{
    int64_t start = 0;  // absolute index of the repaired run's first sample
    int32_t length = 0; // run length in samples
    int32_t offset = 0; // position of the run's first sample in the window; negative for long runs
    int32_t sign = 1;   // +1 positive run, -1 negative run
    float level = 0.0f; // clip level, linear magnitude
    std::array<float, kRepairSnapshotLength> inputSamples{};
    std::array<float, kRepairSnapshotLength> repairedSamples{};
};
