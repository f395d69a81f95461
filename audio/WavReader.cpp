/*
 * Opens a RIFF/WAVE file and prepares it for reading in blocks. open checks the twelve-byte RIFF
 * header, walks the chunks to collect the format fields and the position of the sample data, and
 * refuses formats it does not handle. startReading then hands the layout, start and frame count to
 * the shared data reader, through which the inherited read and rewind work. The checks have to
 * come first, because startReading divides by a frame stride built from the checked fields. Each
 * refusal goes through fail, whose message openWavReader copies out.
 */
#include "audio/ByteOrder.h"
#include "audio/FormatFactories.h"
#include "audio/PcmFileReader.h"

#include <algorithm>

namespace QvAudio
{
namespace
{
constexpr std::uint16_t formatPcm = 1;
constexpr std::uint16_t formatFloat = 3;
constexpr std::uint16_t formatExtensible = 0xFFFE;
constexpr std::uint32_t basicFormatBytes = 16;
constexpr std::uint32_t extensibleFormatBytes = 40;
// The first chunk follows "RIFF", the RIFF size and "WAVE", four bytes each.
constexpr std::int64_t firstChunkOffset = 12;
constexpr std::int64_t chunkHeaderBytes = 8;

struct FormatChunk
{
    std::uint16_t tag = 0;
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bits = 0;
};

// Where the sample data lies: start -1 until a data chunk is found.
struct DataRegion
{
    std::int64_t start = -1;
    std::uint32_t bytes = 0;
};

bool isSupportedWavDepth(bool isFloat, int bits)
{
    return isFloat ? (bits == 32 || bits == 64)
                   : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
}

class WavReader final : public PcmFileReader
{
public:
    bool open(const std::wstring& path);

private:
    FormatChunk readFormatChunk(std::int64_t body, std::uint32_t size);
    bool findChunks(FormatChunk& fmt, DataRegion& region);
    bool startReading(const FormatChunk& fmt, const DataRegion& region);
};

// A field that the chunk or the file does not hold whole reads as 0.
FormatChunk WavReader::readFormatChunk(std::int64_t body, std::uint32_t size)
{
    std::uint8_t bytes[basicFormatBytes] = {};
    // The read can run past a short chunk into its neighbour, so the count is also capped by the
    // chunk's own size. With size 14 the bits field, which ends at 14 + 2 = 16, does not fit and
    // stays 0.
    const std::size_t got = std::min<std::size_t>(file.read(bytes, sizeof bytes), size);
    const auto field = [&](std::size_t offset, std::size_t width) { return offset + width <= got; };
    FormatChunk chunk;
    chunk.tag = field(0, 2) ? loadLe16(bytes) : 0;
    chunk.channels = field(2, 2) ? loadLe16(bytes + 2) : 0;
    chunk.sampleRate = field(4, 4) ? loadLe32(bytes + 4) : 0;
    chunk.blockAlign = field(12, 2) ? loadLe16(bytes + 12) : 0;
    chunk.bits = field(14, 2) ? loadLe16(bytes + 14) : 0;
    // An extensible chunk declared shorter than 40 bytes keeps the tag 0xFFFE, which open refuses
    // as neither PCM nor float.
    if (chunk.tag == formatExtensible && size >= extensibleFormatBytes)
    {
        // Extension size, valid bits and channel mask, then the sub-format GUID, whose first two
        // bytes are the real format tag.
        std::uint8_t extension[10] = {};
        file.seek(body + basicFormatBytes);
        chunk.tag = file.read(extension, sizeof extension) == sizeof extension
                        ? loadLe16(extension + 8)
                        : 0;
    }
    return chunk;
}

// Walks the chunks up to the data chunk; false (with the message set) when the data comes first.
bool WavReader::findChunks(FormatChunk& fmt, DataRegion& region)
{
    const std::int64_t fileLength = file.length();
    // Offsets are absolute and 64-bit, so no chunk size can wrap the walk or turn it backwards.
    bool formatSeen = false;
    for (std::int64_t position = firstChunkOffset;;)
    {
        std::uint8_t chunkHeader[chunkHeaderBytes] = {};
        // Running out of file is not an error here: region.start stays -1, and open turns that
        // into its own message.
        if (!file.seek(position))
        {
            return true;
        }
        const std::size_t headerGot = file.read(chunkHeader, sizeof chunkHeader);
        if (headerGot < 4)
        {
            return true;
        }
        // A header cut off after its tag counts as a chunk of size 0.
        const std::uint32_t size = headerGot == chunkHeaderBytes ? loadLe32(chunkHeader + 4) : 0;
        const std::int64_t body = position + chunkHeaderBytes;
        if (hasTag(chunkHeader, "fmt "))
        {
            // The walk goes on after this chunk, so a second format chunk before the data would
            // replace the first.
            fmt = readFormatChunk(body, size);
            formatSeen = true;
        }
        else if (hasTag(chunkHeader, "data"))
        {
            if (!formatSeen)
            {
                return fail("the data chunk comes before the format chunk");
            }
            region.start = body;
            // The stored size can promise more than the file holds: 5000 bytes declared with 1200
            // left gives 1200. The smaller value is at most the 32-bit size, so the cast loses
            // nothing.
            const std::int64_t available = std::max<std::int64_t>(0, fileLength - body);
            region.bytes = static_cast<std::uint32_t>(std::min<std::int64_t>(size, available));
            return true;
        }
        // Chunks start at even offsets, so an odd size is followed by a pad byte it does not
        // count. A chunk at 12 with size 5 has its body at 20, and the next chunk is at 20 + 5 + 1
        // = 26.
        position = body + size + (size & 1u);
    }
}

// Relies on open having checked the depth and a channel count of at least 1; that keeps
// frameStride above 0 for the division below.
bool WavReader::startReading(const FormatChunk& fmt, const DataRegion& region)
{
    const bool isFloat = fmt.tag == formatFloat;
    PcmLayout layout;
    layout.channels = fmt.channels;
    layout.bytesPerSample = fmt.bits / 8;
    // A blockAlign of 0, or one too small for the samples, is replaced by the packed size; a
    // larger one is kept. Stereo at 16 bits gives at least 2 * 2 = 4.
    layout.frameStride = std::max<int>(fmt.blockAlign, layout.channels * layout.bytesPerSample);
    layout.encoding = isFloat                      ? PcmEncoding::FloatLittle
                      : layout.bytesPerSample == 1 ? PcmEncoding::UnsignedByte
                                                   : PcmEncoding::IntegerLittle;
    format.channels = fmt.channels;
    format.sampleRate = fmt.sampleRate;
    format.bitsPerSample = fmt.bits;
    format.isFloat = isFloat;
    // Integer division drops an incomplete last frame: 1003 bytes at a stride of 4 are 250 frames.
    format.frames = region.bytes / static_cast<std::uint32_t>(layout.frameStride);
    data.start(layout, region.start, format.frames);
    if (!file.seek(region.start))
    {
        return fail("can't open the file");
    }
    return true;
}

bool WavReader::open(const std::wstring& path)
{
    file.close();
    if (!file.openForReading(path))
    {
        return fail("can't open the file");
    }
    std::uint8_t header[12] = {};
    const std::size_t got = file.read(header, sizeof header);
    if (got < 4 || !hasTag(header, "RIFF"))
    {
        return fail("not a WAV file (no RIFF header)");
    }
    if (got < 12 || !hasTag(header + 8, "WAVE"))
    {
        return fail("not a WAV file (no WAVE tag)");
    }
    FormatChunk fmt;
    DataRegion region;
    // The message is already set and the file closed by findChunks.
    if (!findChunks(fmt, region))
    {
        return false;
    }
    if (region.start < 0)
    {
        return fail("no audio data found");
    }
    const bool isFloat = fmt.tag == formatFloat;
    if (fmt.tag != formatPcm && !isFloat)
    {
        return fail("not PCM or float audio (compressed WAV)");
    }
    if (!isSupportedWavDepth(isFloat, fmt.bits))
    {
        return fail(unsupportedBitsMessage(fmt.bits));
    }
    if (fmt.channels < 1 || !isAcceptedSampleRate(fmt.sampleRate))
    {
        return fail("unsupported channel count or sample rate");
    }
    return startReading(fmt, region);
}
} // namespace

// Returns null with error filled in on failure; on success error is left as it was.
std::unique_ptr<Reader> openWavReader(const std::wstring& path, std::string& error)
{
    auto reader = std::make_unique<WavReader>();
    if (!reader->open(path))
    {
        error = reader->message();
        return nullptr;
    }
    reader->kind = Wav;
    return reader;
}

} // namespace QvAudio
