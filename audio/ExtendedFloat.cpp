/*
 * Converts between double and the 10-byte form: sign and 15-bit exponent in two bytes, then a
 * 64-bit mantissa. Both directions treat the mantissa as a whole number and adjust the exponent to
 * match.
 */
#include "audio/ExtendedFloat.h"

#include <cmath>
#include <limits>

namespace QvAudio
{
namespace
{
constexpr int exponentBias = 16383;
constexpr int mantissaBits = 63; // the explicit integer bit is the top one of 64
constexpr unsigned exponentMask = 0x7FFF;
constexpr unsigned signBit = 0x8000;
} // namespace

double extendedToDouble(const Extended80& bytes)
{
    const unsigned head = (static_cast<unsigned>(bytes[0]) << 8) | bytes[1];
    const unsigned exponent = head & exponentMask;
    std::uint64_t mantissa = 0;
    for (int i = 2; i < 10; ++i)
    {
        mantissa = (mantissa << 8) | bytes[static_cast<std::size_t>(i)];
    }
    if (exponent == 0 && mantissa == 0)
    {
        return 0.0;
    }
    if (exponent == exponentMask)
    {
        return std::numeric_limits<double>::quiet_NaN();
    }
    // 44100 is stored as exponent 16398 and mantissa 44100 * 2^48; 16398 - 16383 - 63 = -48 brings
    // it back.
    const double value = std::ldexp(static_cast<double>(mantissa),
                                    static_cast<int>(exponent) - exponentBias - mantissaBits);
    return (head & signBit) != 0 ? -value : value;
}

Extended80 doubleToExtended(double value)
{
    Extended80 bytes{};
    // The negated comparison catches not-a-number too.
    if (!(value > 0.0) || !std::isfinite(value))
    {
        return bytes;
    }
    int power = 0;
    const double fraction = std::frexp(value, &power); // 0.5 <= fraction < 1
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 64));
    // The fraction lies below 1 while the stored form starts at 1, hence the - 1: 44100 has power
    // 16, and 16 + 16383 - 1 = 16398.
    const unsigned exponent = static_cast<unsigned>(power + exponentBias - 1);
    bytes[0] = static_cast<std::uint8_t>(exponent >> 8);
    bytes[1] = static_cast<std::uint8_t>(exponent);
    for (int i = 0; i < 8; ++i)
    {
        bytes[static_cast<std::size_t>(9 - i)] = static_cast<std::uint8_t>(mantissa >> (8 * i));
    }
    return bytes;
}

} // namespace QvAudio
