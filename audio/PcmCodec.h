#pragma once

#include "audio/SampleQuantizer.h"

#include <cstdint>

namespace QvAudio
{

enum class PcmEncoding
{
    UnsignedByte,  // 8-bit offset binary (WAV)
    IntegerLittle, // two's complement, low byte first
    IntegerBig,    // two's complement, high byte first
    FloatLittle,   // IEEE single or double, low byte first
    FloatBig,      // IEEE single, high byte first
};

// How the interleaved frames of WAV and AIFF sample data are laid out.
struct PcmLayout
{
    PcmEncoding encoding = PcmEncoding::IntegerLittle;
    int channels = 1;
    int bytesPerSample = 2;
    // Bytes from one frame to the next; bytes beyond channels * bytesPerSample are ignored.
    int frameStride = 2;
};

// Converts whole frames into de-interleaved float channels.
void decodePcm(const PcmLayout& layout, const std::uint8_t* source, std::int64_t frames,
               float* const* channels);

// Interleaves and converts frames, quantizing integer samples in frame order (frame 0's channels,
// then frame 1's, ...) so the dither sequence does not depend on the block size.
void encodePcm(const PcmLayout& layout, const float* const* channels, std::int64_t frames,
               SampleQuantizer& quantizer, std::uint8_t* destination);

} // namespace QvAudio
