/*
 * Builds the format line from rate, depth and channels; the container's name is put in front only
 * when it is not WAV.
 */
#include "batch/AudioFormatText.h"

#include <cmath>
#include <cstdio>

namespace
{
// Multiplying by 0.001 can leave a tiny rounding error, so whole kilohertz are recognised within
// this tolerance: 48000 prints as "48 kHz", 44100 as "44.1 kHz".
constexpr double kWholeTolerance = 1e-9;

std::string rateText(double sampleRate)
{
    const double kiloHertz = sampleRate * 0.001;
    char text[32];
    if (std::fabs(kiloHertz - std::round(kiloHertz)) <= kWholeTolerance)
        std::snprintf(text, sizeof text, "%.0f kHz", kiloHertz);
    else
        std::snprintf(text, sizeof text, "%.1f kHz", kiloHertz);
    return text;
}

std::string channelText(int channels)
{
    if (channels == 1)
        return "mono";
    if (channels == 2)
        return "stereo";
    return std::to_string(channels) + " channels";
}
} // namespace

std::string describeAudioFormat(const QvAudio::AudioFormatInfo& info, QvAudio::FileKind kind)
{
    std::string text = rateText(info.sampleRate) + ", " + std::to_string(info.bitsPerSample) +
                       "-bit" + (info.isFloat ? " float" : "") + ", " + channelText(info.channels);
    if (kind != QvAudio::Wav)
        text = std::string(QvAudio::formatName(kind)) + ", " + text;
    return text;
}
