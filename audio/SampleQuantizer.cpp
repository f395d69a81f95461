#include "audio/SampleQuantizer.h"

#include <cmath>

namespace QvAudio
{
namespace
{
constexpr std::uint32_t lcgMultiplier = 1664525u;
constexpr std::uint32_t lcgIncrement = 1013904223u;
constexpr double unitFrom24Bits = 1.0 / 16777216.0;

// Adding and removing 1.5 * 2^52 leaves an integer rounded in the default mode (ties to even);
// exact for every |y| below 2^51, which the range check before it guarantees.
constexpr double roundingBias = 6755399441055744.0;
} // namespace

void SampleQuantizer::reset(int bitDepth)
{
    bits = bitDepth;
    fullScale = std::ldexp(1.0, bitDepth - 1);
    seed = initialSeed;
}

std::int32_t SampleQuantizer::quantizeSample(float x)
{
    double dither = 0.0;
    if (bits <= largestDitheredBits)
    {
        const std::uint32_t s1 = seed * lcgMultiplier + lcgIncrement;
        const std::uint32_t s2 = s1 * lcgMultiplier + lcgIncrement;
        seed = s2;
        dither = static_cast<double>(s1 >> 8) * unitFrom24Bits -
                 static_cast<double>(s2 >> 8) * unitFrom24Bits;
    }
    const double y = static_cast<double>(x) * fullScale + dither;
    if (std::isnan(y))
    {
        return 0;
    }
    const double largest = fullScale - 1.0;
    if (y > fullScale)
    {
        return static_cast<std::int32_t>(largest);
    }
    if (y < -fullScale - 1.0)
    {
        return static_cast<std::int32_t>(-fullScale);
    }
    const double rounded = (y + roundingBias) - roundingBias;
    if (rounded > largest)
    {
        return static_cast<std::int32_t>(largest);
    }
    if (rounded < -fullScale)
    {
        return static_cast<std::int32_t>(-fullScale);
    }
    return static_cast<std::int32_t>(rounded);
}

} // namespace QvAudio
