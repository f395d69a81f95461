/*
 * Builds an AIFF or AIFF-C header and hands the samples to a PcmFileOutput. open checks the
 * format, lays out the whole header in memory with zeros for the FORM size, frame count and sound
 * size, and remembers where the last two lie. write passes frames straight on, and finish works
 * out the final numbers from the output's own counters and gives them to it with their offsets.
 * The destructor calls finish as well, so a writer that is simply dropped still gets its sizes.
 */
#include "audio/ByteOrder.h"
#include "audio/ExtendedFloat.h"
#include "audio/FormatFactories.h"
#include "audio/PcmFileOutput.h"

#include <algorithm>
#include <cstring>

namespace QvAudio
{
namespace
{
constexpr std::uint32_t aiffCVersion1 = 0xA2805140;
constexpr std::int64_t aiffCommonBytes = 18;
// An AIFF-C COMM body before its compression name: the AIFF fields, the type and the length byte.
constexpr std::int64_t aiffCCommonFixedBytes = 23;
// The FORM body around COMM's body and the samples: form type, FVER for AIFF-C, the COMM header,
// and the SSND header with its offset and block size fields.
constexpr std::int64_t aiffFormOverhead = 28;
// The FVER chunk accounts for the extra 12 bytes: tag, size and version.
constexpr std::int64_t aiffCFormOverhead = 40;
constexpr std::int64_t formSizeOffset = 4;
constexpr std::int64_t largestField = 0xFFFFFFFF;
// COMM stores the channel count in 16 bits.
constexpr int largestChannelCount = 0xFFFF;
// 24 bytes up to COMM, 8 + 44 for COMM and 16 for the start of SSND.
constexpr std::size_t largestHeaderBytes = 92;

class AiffWriter final : public Writer
{
public:
    ~AiffWriter() override { finish(); }
    bool open(const std::wstring& path, int channels, double sampleRate, int bits, bool isFloat,
              bool aiffCRequested, bool littleEndian);
    bool write(const float* const* channels, std::int64_t frames) override;
    bool finish() override;

private:
    PcmFileOutput output;
    bool aiffC = false;
    std::int64_t commonSize = 0;
    std::int64_t framesOffset = 0;
    std::int64_t soundSizeOffset = 0;
};

bool AiffWriter::open(const std::wstring& path, int channels, double sampleRate, int bits,
                      bool isFloat, bool aiffCRequested, bool littleEndian)
{
    const bool integerDepth = bits == 8 || bits == 16 || bits == 24 || bits == 32;
    // Refuses before anything is created on disk. Float is accepted only as 32-bit big-endian, the
    // form written under the fl32 type.
    if ((isFloat && (bits != 32 || littleEndian)) || (!isFloat && !integerDepth) || channels < 1 ||
        channels > largestChannelCount)
    {
        return false;
    }
    const int bytesPerSample = bits / 8;
    PcmLayout layout;
    layout.channels = channels;
    layout.bytesPerSample = bytesPerSample;
    layout.frameStride = channels * bytesPerSample;
    layout.encoding = isFloat        ? PcmEncoding::FloatBig
                      : littleEndian ? PcmEncoding::IntegerLittle
                                     : PcmEncoding::IntegerBig;
    if (!output.create(path, layout, bits, true))
    {
        return false;
    }
    // Float and little-endian data need a compression type to be recognised, and only the AIFF-C
    // COMM has that field, so they force AIFF-C even when it wasn't asked for.
    aiffC = aiffCRequested || isFloat || littleEndian;

    const char* name = isFloat ? "32-bit floating point" : littleEndian ? "" : "not compressed";
    const auto nameLength = static_cast<std::int64_t>(std::strlen(name));
    // The compression name is a Pascal string padded to an even number of bytes.
    const std::int64_t namePad = (nameLength % 2 == 0) ? 1 : 0;
    // "not compressed" has 14 characters, so with its pad byte the body is 23 + 14 + 1 = 38; the
    // 21 characters of the float name need no pad and give 44.
    commonSize = aiffC ? aiffCCommonFixedBytes + nameLength + namePad : aiffCommonBytes;

    // Large enough for the longest header, the float AIFF-C one.
    std::uint8_t header[largestHeaderBytes] = {};
    std::size_t at = 0;
    // Reserves the next bytes and returns their address. The header starts zeroed, so a put whose
    // result is unused leaves a zero field.
    const auto put = [&](std::size_t bytes)
    {
        std::uint8_t* field = header + at;
        at += bytes;
        return field;
    };
    storeTag(put(4), "FORM");
    put(4);
    storeTag(put(4), aiffC ? "AIFC" : "AIFF");
    if (aiffC)
    {
        storeTag(put(4), "FVER");
        storeBe32(put(4), 4);
        storeBe32(put(4), aiffCVersion1);
    }
    storeTag(put(4), "COMM");
    storeBe32(put(4), static_cast<std::uint32_t>(commonSize));
    storeBe16(put(2), static_cast<std::uint32_t>(channels));
    // Taken after the channel field: 22 in AIFF, 34 in AIFF-C, where FVER comes first.
    framesOffset = static_cast<std::int64_t>(at);
    put(4);
    storeBe16(put(2), static_cast<std::uint32_t>(bits));
    const Extended80 rate = doubleToExtended(sampleRate);
    std::copy(rate.begin(), rate.end(), put(rate.size()));
    if (aiffC)
    {
        storeTag(put(4), isFloat ? "fl32" : littleEndian ? "sowt" : "NONE");
        put(1)[0] = static_cast<std::uint8_t>(nameLength);
        std::memcpy(put(static_cast<std::size_t>(nameLength)), name,
                    static_cast<std::size_t>(nameLength));
        put(static_cast<std::size_t>(namePad));
    }
    storeTag(put(4), "SSND");
    // Taken before the put, so it points at the size field itself, 42 in plain AIFF.
    soundSizeOffset = static_cast<std::int64_t>(at);
    put(12); // size, offset 0, block size 0
    output.writeHeader(header, at);
    return true;
}

bool AiffWriter::write(const float* const* channels, std::int64_t frames)
{
    return output.write(channels, frames);
}

bool AiffWriter::finish()
{
    const std::int64_t sampleBytes = output.sampleBytes();
    const std::int64_t frames = output.framesWritten();
    // Counts what follows the first 8 bytes of the file, with the pad byte that makes an odd
    // sample block even. One mono 24-bit frame in plain AIFF gives 28 + 1 + 18 + 3 = 50.
    const std::int64_t formSize = (aiffC ? aiffCFormOverhead : aiffFormOverhead) +
                                  (sampleBytes & 1) + commonSize + sampleBytes;
    // The header fields are 32 bits wide. formSize is larger than the SSND size, so testing it
    // covers that field too.
    const bool fits = formSize <= largestField && frames <= largestField;
    // The casts wrap when a number is too large, so fits goes along with them. SSND counts 8 bytes
    // more than the samples, for its offset and block size fields, but not the pad byte.
    return output.finish(fits, {{formSizeOffset, static_cast<std::uint32_t>(formSize)},
                                {framesOffset, static_cast<std::uint32_t>(frames)},
                                {soundSizeOffset, static_cast<std::uint32_t>(sampleBytes + 8)}});
}
} // namespace

std::unique_ptr<Writer> createAiffWriter(const std::wstring& path, int channels, double sampleRate,
                                         int bits, bool isFloat, bool aiffCRequested,
                                         bool littleEndian)
{
    auto writer = std::make_unique<AiffWriter>();
    if (!writer->open(path, channels, sampleRate, bits, isFloat, aiffCRequested, littleEndian))
    {
        return nullptr;
    }
    return writer;
}

} // namespace QvAudio
