#pragma once

#include <array>
#include <cstdint>

// The 80-bit IEEE 754 extended numbers AIFF stores its sample rate in (big-endian).
namespace QvAudio
{

using Extended80 = std::array<std::uint8_t, 10>;

// Zero for a zero pattern, not-a-number for the all-ones exponent.
double extendedToDouble(const Extended80& bytes);

// Positive finite values only; anything else becomes ten zero bytes.
Extended80 doubleToExtended(double value);

} // namespace QvAudio
