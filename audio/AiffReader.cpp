#include "audio/ByteOrder.h"
#include "audio/ExtendedFloat.h"
#include "audio/FileStream.h"
#include "audio/FormatFactories.h"
#include "audio/PcmDataReader.h"

#include <algorithm>
#include <cmath>

namespace QvAudio
{
namespace
{
constexpr std::int64_t firstChunkOffset = 12;
constexpr std::int64_t chunkHeaderBytes = 8;
constexpr std::int64_t smallestWalkableFile = 20;
constexpr std::int64_t aiffCommonBytes = 18;
constexpr std::int64_t aiffCCommonBytes = 22;
constexpr std::int64_t soundHeaderBytes = 8;
constexpr char firstPrintable = 32;
constexpr char lastPrintable = 126;

struct CommonChunk
{
    std::uint16_t channels = 0;
    std::uint32_t frames = 0;
    std::uint16_t bits = 0;
    double sampleRate = 0.0;
    std::uint8_t compression[4] = {'N', 'O', 'N', 'E'};
};

std::string encodingMessage(const std::uint8_t (&type)[4])
{
    std::string text = "unsupported AIFF-C encoding ('";
    for (const std::uint8_t byte : type)
    {
        const char c = static_cast<char>(byte);
        text.push_back(c >= firstPrintable && c <= lastPrintable ? c : '?');
    }
    return text + "')";
}

class AiffReader final : public Reader
{
public:
    bool open(const std::wstring& path);
    const AudioFormatInfo* info() const override { return &format; }
    std::int64_t read(float* const* channels, std::int64_t maxFrames) override
    {
        return data.read(file, channels, maxFrames);
    }
    void rewind() override { data.rewind(file); }
    const std::string& message() const { return failure; }
    bool isAiffC() const { return aiffC; }
    bool isLittleEndian() const { return littleEndian; }

private:
    bool fail(std::string text);
    bool readCommon(std::int64_t fileLength, std::int64_t body, std::uint32_t size,
                    CommonChunk& common);

    FileStream file;
    AudioFormatInfo format;
    PcmDataReader data;
    bool aiffC = false;
    bool littleEndian = false;
    std::string failure;
};

bool AiffReader::fail(std::string text)
{
    failure = std::move(text);
    file.close();
    return false;
}

bool AiffReader::readCommon(std::int64_t fileLength, std::int64_t body, std::uint32_t size,
                            CommonChunk& common)
{
    const std::int64_t need = aiffC ? aiffCCommonBytes : aiffCommonBytes;
    std::uint8_t bytes[aiffCCommonBytes] = {};
    if (size < need || fileLength - body < need ||
        file.read(bytes, static_cast<std::size_t>(need)) != static_cast<std::size_t>(need))
    {
        return false;
    }
    common.channels = loadBe16(bytes);
    common.frames = loadBe32(bytes + 2);
    common.bits = loadBe16(bytes + 6);
    Extended80 rate;
    std::copy(bytes + 8, bytes + 18, rate.begin());
    common.sampleRate = extendedToDouble(rate);
    if (aiffC)
    {
        std::copy(bytes + 18, bytes + 22, common.compression);
    }
    return true;
}

bool AiffReader::open(const std::wstring& path)
{
    file.close();
    littleEndian = false;
    if (!file.openForReading(path))
    {
        return fail("can't open the file");
    }
    const std::int64_t fileLength = file.length();
    std::uint8_t header[12] = {};
    const std::size_t got = file.read(header, sizeof header);
    if (got < 4 || !hasTag(header, "FORM"))
    {
        return fail("not an AIFF file (no FORM header)");
    }
    if (got < 12 || (!hasTag(header + 8, "AIFC") && !hasTag(header + 8, "AIFF")))
    {
        return fail("not an AIFF file (no AIFF tag)");
    }
    aiffC = hasTag(header + 8, "AIFC");

    CommonChunk common;
    bool commonSeen = false;
    std::int64_t dataStart = -1;
    std::int64_t sampleBytes = 0;
    if (fileLength >= smallestWalkableFile)
    {
        for (std::int64_t position = firstChunkOffset; position + chunkHeaderBytes <= fileLength;)
        {
            std::uint8_t chunkHeader[chunkHeaderBytes] = {};
            if (!file.seek(position))
            {
                break;
            }
            const std::size_t headerGot = file.read(chunkHeader, sizeof chunkHeader);
            if (headerGot < 4)
            {
                break;
            }
            const std::uint32_t size =
                headerGot == chunkHeaderBytes ? loadBe32(chunkHeader + 4) : 0;
            const std::int64_t body = position + chunkHeaderBytes;
            if (hasTag(chunkHeader, "COMM") && !commonSeen)
            {
                if (!readCommon(fileLength, body, size, common))
                {
                    return fail("a damaged AIFF header (COMM chunk)");
                }
                commonSeen = true;
            }
            else if (hasTag(chunkHeader, "SSND") && dataStart < 0)
            {
                std::uint8_t sound[soundHeaderBytes] = {};
                if (size < soundHeaderBytes || fileLength - body < soundHeaderBytes ||
                    file.read(sound, sizeof sound) != sizeof sound)
                {
                    return fail("a damaged AIFF header (SSND chunk)");
                }
                const std::int64_t offset = loadBe32(sound);
                dataStart = body + soundHeaderBytes + offset;
                sampleBytes = std::min(fileLength - dataStart,
                                       static_cast<std::int64_t>(size) - soundHeaderBytes - offset);
                sampleBytes = std::max<std::int64_t>(sampleBytes, 0);
            }
            position = body + size + (size & 1u);
        }
    }
    if (!commonSeen || dataStart < 0)
    {
        return fail("no audio data found");
    }

    bool isFloat = false;
    int bits = common.bits;
    const std::uint8_t* type = common.compression;
    if (hasTag(type, "fl32") || hasTag(type, "FL32"))
    {
        isFloat = true;
        bits = 32;
    }
    else if (hasTag(type, "sowt"))
    {
        littleEndian = true;
    }
    else if (!hasTag(type, "NONE") && !hasTag(type, "twos"))
    {
        return fail(encodingMessage(common.compression));
    }
    if (!isFloat && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    {
        return fail(unsupportedBitsMessage(bits));
    }
    if (common.channels < 1 || !isAcceptedSampleRate(common.sampleRate))
    {
        return fail("unsupported channel count or sample rate");
    }

    PcmLayout layout;
    layout.channels = common.channels;
    layout.bytesPerSample = bits / 8;
    layout.frameStride = layout.channels * layout.bytesPerSample;
    layout.encoding = isFloat        ? PcmEncoding::FloatBig
                      : littleEndian ? PcmEncoding::IntegerLittle
                                     : PcmEncoding::IntegerBig;
    format.channels = common.channels;
    format.sampleRate = common.sampleRate;
    format.bitsPerSample = bits;
    format.isFloat = isFloat;
    format.frames = std::min<std::int64_t>(sampleBytes / layout.frameStride, common.frames);
    data.start(layout, dataStart, format.frames);
    if (!file.seek(dataStart))
    {
        return fail("can't open the file");
    }
    return true;
}
} // namespace

std::unique_ptr<Reader> openAiffReader(const std::wstring& path, std::string& error)
{
    auto reader = std::make_unique<AiffReader>();
    if (!reader->open(path))
    {
        error = reader->message();
        return nullptr;
    }
    reader->kind = reader->isLittleEndian() ? AiffCLittleEndian : reader->isAiffC() ? AiffC : Aiff;
    return reader;
}

} // namespace QvAudio
