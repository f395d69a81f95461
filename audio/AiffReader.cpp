/*
 * Parses AIFF and AIFF-C files into the format and data position that the inherited PCM reader
 * works from. open checks the FORM header, then findChunks walks the chunk list and fills a
 * CommonChunk and a SoundRegion, judgeSamples turns compression type and depth into a
 * SampleFormat, and startReading publishes the format and positions the file. The order matters:
 * the FORM type decides how long the COMM body must be, and the frame size may serve as a divisor
 * only after depth and channel count have been accepted. A step that fails ends the open with
 * false.
 */
#include "audio/ByteOrder.h"
#include "audio/ExtendedFloat.h"
#include "audio/FormatFactories.h"
#include "audio/PcmFileReader.h"

#include <algorithm>
#include <cmath>

namespace QvAudio
{
namespace
{
constexpr std::int64_t firstChunkOffset = 12;
constexpr std::int64_t chunkHeaderBytes = 8;
// One FORM header plus one chunk header, 12 + 8: anything shorter holds no chunk.
constexpr std::int64_t smallestWalkableFile = 20;
// Channels 2, frames 4, bits 2 and the 10-byte sample rate; AIFF-C adds a 4-byte compression type,
// which gives 22.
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
    // Plain AIFF has no compression field, so this default lets judgeSamples treat both forms
    // alike.
    std::uint8_t compression[4] = {'N', 'O', 'N', 'E'};
    bool seen = false;
};

// Where the sample data lies: start -1 until a sound chunk is found.
struct SoundRegion
{
    std::int64_t start = -1;
    std::int64_t bytes = 0;
};

// How the samples are stored, once the compression type has been judged.
struct SampleFormat
{
    int bits = 0;
    bool isFloat = false;
};

// Bytes outside 32 to 126 become '?', so the message stays printable whatever the file holds: the
// bytes u, l, a, w show as 'ulaw', a zero byte as '?'. Bytes above 127 fail one of the two tests
// whether char is signed or not.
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

class AiffReader final : public PcmFileReader
{
public:
    bool open(const std::wstring& path);
    bool isAiffC() const { return aiffC; }
    bool isLittleEndian() const { return littleEndian; }

private:
    bool readCommon(std::int64_t fileLength, std::int64_t body, std::uint32_t size,
                    CommonChunk& common);
    bool readSound(std::int64_t fileLength, std::int64_t body, std::uint32_t size,
                   SoundRegion& region);
    bool findChunks(CommonChunk& common, SoundRegion& region);
    bool judgeSamples(const CommonChunk& common, SampleFormat& sample);
    bool startReading(const CommonChunk& common, const SampleFormat& sample,
                      const SoundRegion& region);

    bool aiffC = false;
    // Set only by the sowt compression type; openAiffReader uses it to choose the file kind.
    bool littleEndian = false;
};

// Expects the file to stand at body. Both the chunk's stated size and the bytes left in the file
// must cover the fixed fields; a longer body is accepted, since the walk skips the rest by size.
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

// Records where the samples start and how many bytes of them exist, without reading any. The
// offset field counts bytes to skip after the 8-byte sound header.
bool AiffReader::readSound(std::int64_t fileLength, std::int64_t body, std::uint32_t size,
                           SoundRegion& region)
{
    std::uint8_t sound[soundHeaderBytes] = {};
    if (size < soundHeaderBytes || fileLength - body < soundHeaderBytes ||
        file.read(sound, sizeof sound) != sizeof sound)
    {
        return false;
    }
    const std::int64_t offset = loadBe32(sound);
    region.start = body + soundHeaderBytes + offset;
    // Takes the smaller of what the file holds and what the chunk claims. With body 54, size 108
    // and offset 0, start is 62 and at most 100 bytes count; a file of 142 bytes leaves only 80.
    region.bytes = std::min(fileLength - region.start,
                            static_cast<std::int64_t>(size) - soundHeaderBytes - offset);
    // An offset past the end of the chunk or file makes the difference negative. That becomes an
    // empty region, while start still marks the chunk as found.
    region.bytes = std::max<std::int64_t>(region.bytes, 0);
    return true;
}

// Walks the chunks for the first COMM and SSND; false (with the message set) when one is damaged.
// A missing chunk leaves its result unset.
bool AiffReader::findChunks(CommonChunk& common, SoundRegion& region)
{
    const std::int64_t fileLength = file.length();
    // Nothing is set here, so open goes on to report that no audio data was found.
    if (fileLength < smallestWalkableFile)
    {
        return true;
    }
    // Offsets are absolute and 64-bit, so no chunk size can wrap the walk or turn it backwards.
    for (std::int64_t position = firstChunkOffset; position + chunkHeaderBytes <= fileLength;)
    {
        std::uint8_t chunkHeader[chunkHeaderBytes] = {};
        // Each round seeks afresh, because the chunk readers leave the file somewhere inside a
        // body.
        if (!file.seek(position))
        {
            break;
        }
        const std::size_t headerGot = file.read(chunkHeader, sizeof chunkHeader);
        if (headerGot < 4)
        {
            break;
        }
        // A header cut short after its tag counts as size 0, so a COMM or SSND tag then fails its
        // minimum size check.
        const std::uint32_t size = headerGot == chunkHeaderBytes ? loadBe32(chunkHeader + 4) : 0;
        const std::int64_t body = position + chunkHeaderBytes;
        if (hasTag(chunkHeader, "COMM") && !common.seen)
        {
            if (!readCommon(fileLength, body, size, common))
            {
                return fail("a damaged AIFF header (COMM chunk)");
            }
            common.seen = true;
        }
        else if (hasTag(chunkHeader, "SSND") && region.start < 0)
        {
            if (!readSound(fileLength, body, size, region))
            {
                return fail("a damaged AIFF header (SSND chunk)");
            }
        }
        // Chunks are padded to an even length and the pad byte isn't part of size: a 25-byte body
        // at 20 ends at 45, and the next chunk starts at 46.
        position = body + size + (size & 1u);
    }
    return true;
}

bool AiffReader::judgeSamples(const CommonChunk& common, SampleFormat& sample)
{
    sample.bits = common.bits;
    const std::uint8_t* type = common.compression;
    // Float data is taken as 32-bit whatever depth COMM gives, so the depth test below is left to
    // the integer types.
    if (hasTag(type, "fl32") || hasTag(type, "FL32"))
    {
        sample.isFloat = true;
        sample.bits = 32;
    }
    else if (hasTag(type, "sowt"))
    {
        littleEndian = true;
    }
    else if (!hasTag(type, "NONE") && !hasTag(type, "twos"))
    {
        return fail(encodingMessage(common.compression));
    }
    const int bits = sample.bits;
    if (!sample.isFloat && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    {
        return fail(unsupportedBitsMessage(bits));
    }
    // Without at least one channel startReading would divide by a zero frame stride.
    if (common.channels < 1 || !isAcceptedSampleRate(common.sampleRate))
    {
        return fail("unsupported channel count or sample rate");
    }
    return true;
}

bool AiffReader::startReading(const CommonChunk& common, const SampleFormat& sample,
                              const SoundRegion& region)
{
    PcmLayout layout;
    layout.channels = common.channels;
    layout.bytesPerSample = sample.bits / 8;
    layout.frameStride = layout.channels * layout.bytesPerSample;
    layout.encoding = sample.isFloat ? PcmEncoding::FloatBig
                      : littleEndian ? PcmEncoding::IntegerLittle
                                     : PcmEncoding::IntegerBig;
    format.channels = common.channels;
    format.sampleRate = common.sampleRate;
    format.bitsPerSample = sample.bits;
    format.isFloat = sample.isFloat;
    // The smaller count wins. Stereo 24-bit has a stride of 6, so 100 bytes give 16 whole frames
    // and the last 4 bytes are ignored; if COMM says 10, the result is 10.
    format.frames = std::min<std::int64_t>(region.bytes / layout.frameStride, common.frames);
    data.start(layout, region.start, format.frames);
    if (!file.seek(region.start))
    {
        return fail("can't open the file");
    }
    return true;
}

bool AiffReader::open(const std::wstring& path)
{
    file.close();
    // Must be reset for a second open, because judgeSamples only ever sets it to true; aiffC is
    // assigned anew below.
    littleEndian = false;
    if (!file.openForReading(path))
    {
        return fail("can't open the file");
    }
    std::uint8_t header[12] = {};
    const std::size_t got = file.read(header, sizeof header);
    if (got < 4 || !hasTag(header, "FORM"))
    {
        return fail("not an AIFF file (no FORM header)");
    }
    // The size field in bytes 4 to 7 isn't used; the chunk walk goes by the real file length.
    if (got < 12 || (!hasTag(header + 8, "AIFC") && !hasTag(header + 8, "AIFF")))
    {
        return fail("not an AIFF file (no AIFF tag)");
    }
    aiffC = hasTag(header + 8, "AIFC");

    CommonChunk common;
    SoundRegion region;
    if (!findChunks(common, region))
    {
        return false;
    }
    if (!common.seen || region.start < 0)
    {
        return fail("no audio data found");
    }
    SampleFormat sample;
    return judgeSamples(common, sample) && startReading(common, sample, region);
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
    // Little-endian is tested first because such a file is AIFF-C too: plain AIFF keeps the NONE
    // type and can't reach sowt.
    reader->kind = reader->isLittleEndian() ? AiffCLittleEndian : reader->isAiffC() ? AiffC : Aiff;
    return reader;
}

} // namespace QvAudio
