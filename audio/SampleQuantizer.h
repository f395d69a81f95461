#pragma once

#include <algorithm>
#include <cmath>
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

private:
    double nextDither();
};

// Inline: the writers call this for every sample.
inline double SampleQuantizer::nextDither()
{
    constexpr std::uint32_t multiplier = 1664525u;
    constexpr std::uint32_t increment = 1013904223u;
    constexpr double unitFrom24Bits = 1.0 / 16777216.0;
    const std::uint32_t s1 = seed * multiplier + increment;
    const std::uint32_t s2 = s1 * multiplier + increment;
    seed = s2;
    return static_cast<double>(s1 >> 8) * unitFrom24Bits -
           static_cast<double>(s2 >> 8) * unitFrom24Bits;
}

inline std::int32_t SampleQuantizer::quantizeSample(float x)
{
    // Adding and removing 1.5 * 2^52 rounds to an integer in the default mode (ties to even),
    // exactly for every |y| below 2^51.
    constexpr double roundingBias = 6755399441055744.0;
    const double dither = bits <= largestDitheredBits ? nextDither() : 0.0;
    const double y = static_cast<double>(x) * fullScale + dither;
    if (std::isnan(y))
    {
        return 0;
    }
    // The limits are whole numbers, so clamping before rounding gives the same code as after.
    const double clamped = std::clamp(y, -fullScale, fullScale - 1.0);
    return static_cast<std::int32_t>((clamped + roundingBias) - roundingBias);
}

} // namespace QvAudio
