#pragma once

#include "audio/PcmCodec.h"
#include "audio/SampleQuantizer.h"

#include <cstdint>
#include <vector>

namespace QvAudio
{

// The sample half of the WAV and AIFF writers: one interleaved block in a buffer kept between
// calls, with the file's dither state.
class PcmEncoder
{
public:
    void start(const PcmLayout& layout, int bits);
    const std::vector<std::uint8_t>& encode(const float* const* channels, std::int64_t frames);

private:
    PcmLayout layout;
    SampleQuantizer quantizer;
    std::vector<std::uint8_t> buffer;
};

} // namespace QvAudio
