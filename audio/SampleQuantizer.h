#pragma once

#include <cstdint>

namespace QvAudio
{

// Float to integer conversion shared by every integer writer, with triangular dither up to 16 bits.
struct SampleQuantizer
{
    static constexpr std::uint32_t initialSeed = 0x9E3779B9u;
    static constexpr int largestDitheredBits = 16;

    std::int32_t bits = 16;
    double fullScale = 32768.0;
    std::uint32_t seed = initialSeed;

    // Every new file starts the same dither sequence.
    void reset(int bitDepth);

    // Rounds ties to even and clamps in double before the integer cast; not-a-number gives 0.
    std::int32_t quantizeSample(float x);
};

} // namespace QvAudio
