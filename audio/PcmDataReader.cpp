/*
 * Delivers sample data block by block as float channels, counting the frames handed out so that
 * reading stops at the end of the region. start does not seek, so the file must already stand at
 * the data.
 */
#include "audio/PcmDataReader.h"

#include <algorithm>

namespace QvAudio
{

void PcmDataReader::start(const PcmLayout& newLayout, std::int64_t newDataStart,
                          std::int64_t newFrames)
{
    layout = newLayout;
    dataStart = newDataStart;
    frames = newFrames;
    delivered = 0;
}

std::int64_t PcmDataReader::read(FileStream& file, float* const* channels, std::int64_t maxFrames)
{
    if (!file.isOpen())
    {
        return 0;
    }
    const std::int64_t n = std::min(maxFrames, frames - delivered);
    if (n <= 0)
    {
        return 0;
    }
    const auto bytes = static_cast<std::size_t>(n) * static_cast<std::size_t>(layout.frameStride);
    buffer.resize(bytes);
    const std::size_t got = file.read(buffer.data(), bytes);
    // A short read yields only its complete frames: 10 bytes at a stride of 4 give 2.
    const auto whole =
        static_cast<std::int64_t>(got / static_cast<std::size_t>(layout.frameStride));
    decodePcm(layout, buffer.data(), whole, channels);
    delivered += whole;
    return whole;
}

void PcmDataReader::rewind(FileStream& file)
{
    if (file.isOpen() && dataStart >= 0)
    {
        file.clearFlags();
        file.seek(dataStart);
    }
    delivered = 0;
}

} // namespace QvAudio
