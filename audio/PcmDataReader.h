#pragma once

#include "audio/FileStream.h"
#include "audio/PcmCodec.h"

#include <cstdint>
#include <vector>

namespace QvAudio
{

// The sample-data half of the WAV and AIFF readers: blocks of whole frames from one contiguous
// region of the file, one file read per call through a buffer kept between calls.
class PcmDataReader
{
public:
    void start(const PcmLayout& layout, std::int64_t dataStart, std::int64_t frames);
    std::int64_t read(FileStream& file, float* const* channels, std::int64_t maxFrames);
    void rewind(FileStream& file);

private:
    PcmLayout layout;
    std::int64_t dataStart = -1;
    std::int64_t frames = 0;
    std::int64_t delivered = 0;
    std::vector<std::uint8_t> buffer;
};

} // namespace QvAudio
