/*
 * Pairs a layout with a quantizer that start resets once per file, so its state runs on across
 * blocks.
 */
#include "audio/PcmEncoder.h"

namespace QvAudio
{

void PcmEncoder::start(const PcmLayout& newLayout, int bits)
{
    layout = newLayout;
    quantizer.reset(bits);
}

// The result refers to the reused buffer, so the next call overwrites it.
const std::vector<std::uint8_t>& PcmEncoder::encode(const float* const* channels,
                                                    std::int64_t frames)
{
    buffer.resize(static_cast<std::size_t>(frames) * static_cast<std::size_t>(layout.frameStride));
    encodePcm(layout, channels, frames, quantizer, buffer.data());
    return buffer;
}

} // namespace QvAudio
