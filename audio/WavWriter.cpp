#include "audio/ByteOrder.h"
#include "audio/FileStream.h"
#include "audio/FormatFactories.h"
#include "audio/PcmEncoder.h"

#include <cmath>

namespace QvAudio
{
namespace
{
constexpr std::uint16_t formatPcm = 1;
constexpr std::uint16_t formatFloat = 3;
constexpr std::uint32_t formatChunkBytes = 16;
constexpr std::int64_t integerHeaderBytes = 44;
constexpr std::int64_t floatHeaderBytes = 56;
constexpr std::int64_t riffSizeOffset = 4;
constexpr std::int64_t factCountOffset = 44;
constexpr std::int64_t largestRiffSize = 0xFFFFFFFF;
constexpr std::uint32_t largestBlockAlign = 0xFFFF;
constexpr double largestStoredRate = 4294967295.0;

bool isSupportedDepth(bool isFloat, int bits)
{
    return isFloat ? (bits == 32 || bits == 64)
                   : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
}

class WavWriter final : public Writer
{
public:
    ~WavWriter() override { finish(); }
    bool open(const std::wstring& path, int channels, double sampleRate, int bits, bool isFloat);
    bool write(const float* const* channels, std::int64_t frames) override;
    bool finish() override;

private:
    bool patch(std::int64_t offset, std::uint32_t value);

    FileStream file;
    int channelCount = 0;
    int bytesPerSample = 0;
    bool isFloat = false;
    bool ok = false;
    std::int64_t framesWritten = 0;
    std::int64_t dataSizeOffset = 0;
    PcmEncoder encoder;
};

bool WavWriter::open(const std::wstring& path, int channels, double sampleRate, int bits,
                     bool floatSamples)
{
    const double rate = std::round(sampleRate);
    if (!isSupportedDepth(floatSamples, bits) || channels < 1 ||
        static_cast<std::int64_t>(channels) * (bits / 8) > largestBlockAlign || !(rate >= 1.0) ||
        rate > largestStoredRate)
    {
        return false;
    }
    if (!file.createExclusive(path))
    {
        return false;
    }
    channelCount = channels;
    bytesPerSample = bits / 8;
    isFloat = floatSamples;
    framesWritten = 0;

    PcmLayout layout;
    layout.channels = channels;
    layout.bytesPerSample = bytesPerSample;
    layout.frameStride = channels * bytesPerSample;
    layout.encoding = floatSamples          ? PcmEncoding::FloatLittle
                      : bytesPerSample == 1 ? PcmEncoding::UnsignedByte
                                            : PcmEncoding::IntegerLittle;
    encoder.start(layout, bits);

    const auto rounded = static_cast<std::uint32_t>(rate);
    std::uint8_t header[floatHeaderBytes] = {};
    storeTag(header, "RIFF");
    storeTag(header + 8, "WAVE");
    storeTag(header + 12, "fmt ");
    storeLe32(header + 16, formatChunkBytes);
    storeLe16(header + 20, floatSamples ? formatFloat : formatPcm);
    storeLe16(header + 22, static_cast<std::uint32_t>(channels));
    storeLe32(header + 24, rounded);
    storeLe32(header + 28, static_cast<std::uint32_t>(bytesPerSample) * rounded *
                               static_cast<std::uint32_t>(channels));
    storeLe16(header + 32, static_cast<std::uint32_t>(layout.frameStride));
    storeLe16(header + 34, static_cast<std::uint32_t>(bits));
    std::uint8_t* data = header + 36;
    if (floatSamples)
    {
        storeTag(header + 36, "fact");
        storeLe32(header + 40, 4);
        data = header + 48;
    }
    storeTag(data, "data");
    dataSizeOffset = (data - header) + 4;
    const std::int64_t headerBytes = floatSamples ? floatHeaderBytes : integerHeaderBytes;
    ok = file.write(header, static_cast<std::size_t>(headerBytes));
    return true;
}

bool WavWriter::write(const float* const* channels, std::int64_t frames)
{
    if (!file.isOpen())
    {
        return false;
    }
    if (frames <= 0)
    {
        return ok;
    }
    const std::vector<std::uint8_t>& block = encoder.encode(channels, frames);
    if (ok)
    {
        ok = file.write(block.data(), block.size());
    }
    framesWritten += frames;
    return ok;
}

bool WavWriter::patch(std::int64_t offset, std::uint32_t value)
{
    std::uint8_t bytes[4];
    storeLe32(bytes, value);
    return file.seek(offset) && file.write(bytes, sizeof bytes);
}

bool WavWriter::finish()
{
    if (!file.isOpen())
    {
        return ok;
    }
    const std::int64_t dataBytes = bytesPerSample * channelCount * framesWritten;
    const std::int64_t pad = dataBytes & 1;
    const std::int64_t riffSize =
        dataBytes + pad + (isFloat ? floatHeaderBytes : integerHeaderBytes) - 8;
    // The pad byte counts: a RIFF size past 32 bits cannot be stored.
    if (riffSize > largestRiffSize)
    {
        ok = false;
    }
    bool completed = true;
    if (pad != 0)
    {
        const std::uint8_t zero = 0;
        completed = file.write(&zero, 1);
    }
    completed = patch(riffSizeOffset, static_cast<std::uint32_t>(riffSize)) && completed;
    if (isFloat)
    {
        completed = patch(factCountOffset, static_cast<std::uint32_t>(framesWritten)) && completed;
    }
    completed = patch(dataSizeOffset, static_cast<std::uint32_t>(dataBytes)) && completed;
    const bool closed = file.close();
    ok = ok && completed && closed;
    return ok;
}
} // namespace

std::unique_ptr<Writer> createWavWriter(const std::wstring& path, int channels, double sampleRate,
                                        int bits, bool isFloat)
{
    auto writer = std::make_unique<WavWriter>();
    if (!writer->open(path, channels, sampleRate, bits, isFloat))
    {
        return nullptr;
    }
    return writer;
}

} // namespace QvAudio
