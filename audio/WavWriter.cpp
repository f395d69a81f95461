/*
 * Writes 8 to 32-bit integer or 32 and 64-bit float WAV files through PcmFileOutput. open
 * validates the request, creates the file and writes a header whose size fields are still zero;
 * write passes sample blocks on; finish works out the sizes from the bytes written and has them
 * patched in. The header is 44 bytes for integers and 56 for float, which adds a fact chunk with
 * the frame count. isFloat and dataSizeOffset, set in open, tell finish which of the two layouts
 * it is completing.
 */
#include "audio/ByteOrder.h"
#include "audio/FormatFactories.h"
#include "audio/PcmFileOutput.h"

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
    // Finishing here completes the size fields of a writer dropped without an explicit finish.
    ~WavWriter() override { finish(); }
    bool open(const std::wstring& path, int channels, double sampleRate, int bits, bool isFloat);
    bool write(const float* const* channels, std::int64_t frames) override;
    bool finish() override;

private:
    PcmFileOutput output;
    bool isFloat = false;
    std::int64_t dataSizeOffset = 0;
};

bool WavWriter::open(const std::wstring& path, int channels, double sampleRate, int bits,
                     bool floatSamples)
{
    const double rate = std::round(sampleRate);
    // These limits are those of the header fields: the block align has 16 bits and the rate 32.
    // The product is taken in 64 bits so that a huge channel count cannot overflow, and !(rate >=
    // 1.0) also turns away not-a-number, which rate < 1.0 would let through.
    if (!isSupportedDepth(floatSamples, bits) || channels < 1 ||
        static_cast<std::int64_t>(channels) * (bits / 8) > largestBlockAlign || !(rate >= 1.0) ||
        rate > largestStoredRate)
    {
        return false;
    }
    const int bytesPerSample = bits / 8;
    PcmLayout layout;
    layout.channels = channels;
    layout.bytesPerSample = bytesPerSample;
    layout.frameStride = channels * bytesPerSample;
    layout.encoding = floatSamples          ? PcmEncoding::FloatLittle
                      : bytesPerSample == 1 ? PcmEncoding::UnsignedByte
                                            : PcmEncoding::IntegerLittle;
    if (!output.create(path, layout, bits, false))
    {
        return false;
    }
    isFloat = floatSamples;

    const auto rounded = static_cast<std::uint32_t>(rate);
    // The fields not stored below, the RIFF size, the fact count and the data size, stay zero
    // until finish.
    std::uint8_t header[floatHeaderBytes] = {};
    storeTag(header, "RIFF");
    storeTag(header + 8, "WAVE");
    storeTag(header + 12, "fmt ");
    storeLe32(header + 16, formatChunkBytes);
    storeLe16(header + 20, floatSamples ? formatFloat : formatPcm);
    storeLe16(header + 22, static_cast<std::uint32_t>(channels));
    storeLe32(header + 24, rounded);
    // Bytes per second: 2 bytes * 48000 * 2 channels = 192000.
    storeLe32(header + 28, static_cast<std::uint32_t>(bytesPerSample) * rounded *
                               static_cast<std::uint32_t>(channels));
    storeLe16(header + 32, static_cast<std::uint32_t>(layout.frameStride));
    storeLe16(header + 34, static_cast<std::uint32_t>(bits));
    // The data chunk follows the format chunk directly at 36, or at 48 when the twelve-byte fact
    // chunk comes between.
    std::uint8_t* data = header + 36;
    if (floatSamples)
    {
        storeTag(header + 36, "fact");
        storeLe32(header + 40, 4);
        data = header + 48;
    }
    storeTag(data, "data");
    // The size field sits behind the four-byte tag: offset 40 for integers, 52 for float.
    dataSizeOffset = (data - header) + 4;
    const std::int64_t headerBytes = floatSamples ? floatHeaderBytes : integerHeaderBytes;
    output.writeHeader(header, static_cast<std::size_t>(headerBytes));
    return true;
}

bool WavWriter::write(const float* const* channels, std::int64_t frames)
{
    return output.write(channels, frames);
}

bool WavWriter::finish()
{
    const std::int64_t dataBytes = output.sampleBytes();
    // The RIFF size leaves out its own tag and size field, hence the 8. For 1001 bytes of 8-bit
    // samples it is 1001 + 1 + 44 - 8 = 1038.
    const std::int64_t riffSize =
        dataBytes + (dataBytes & 1) + (isFloat ? floatHeaderBytes : integerHeaderBytes) - 8;
    // The pad byte counts: a RIFF size past 32 bits cannot be stored.
    const bool fits = riffSize <= largestRiffSize;
    // The casts can cut off high bits only when fits is false, since the sample bytes and the
    // frame count are both below riffSize; finish then fails the file.
    const PcmFileOutput::SizeField riff{riffSizeOffset, static_cast<std::uint32_t>(riffSize)};
    const PcmFileOutput::SizeField data{dataSizeOffset, static_cast<std::uint32_t>(dataBytes)};
    if (isFloat)
    {
        const auto frames = static_cast<std::uint32_t>(output.framesWritten());
        return output.finish(fits, {riff, {factCountOffset, frames}, data});
    }
    return output.finish(fits, {riff, data});
}
} // namespace

// Returns null when the format is refused or the file can't be created.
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
