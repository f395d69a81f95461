/*
 * Gives the audio tests temporary folders, byte-exact file access, whole-file reading and writing,
 * and a builder for small WAV and AIFF files. A test chains ChunkFile calls, stores the bytes with
 * writeBytes in a TempFolder, opens the path with openOrFail and gathers the samples with readAll.
 * Chunk sizes are written as given and not computed, so a test can state a wrong one.
 */
#include "tests/audio/AudioTestSupport.h"

#include "audio/ExtendedFloat.h"
#include "audio/WideText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

namespace AudioTest
{

TempFolder::TempFolder()
{
    // A random token per process keeps test programs that run side by side apart.
    static const unsigned token = std::random_device{}();
    // Atomic, so folders made on several threads still get different numbers.
    static std::atomic<int> counter{0};
    root = std::filesystem::temp_directory_path() /
           ("kqv-audio-" + std::to_string(token) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(root);
}

TempFolder::~TempFolder()
{
    // With an error code, remove_all doesn't throw on a file error; an exception leaving this
    // destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

std::filesystem::path fixture(const std::string& name)
{
    return std::filesystem::path(KQV_AUDIO_FIXTURES) / name;
}

std::filesystem::path nativePath(const std::wstring& path)
{
    return QvAudio::pathFromWide(path);
}

Bytes readBytes(const std::filesystem::path& path)
{
    // Binary mode keeps line-end translation out. A file that can't be opened gives an empty
    // result.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Channels readAll(QvAudio::Reader& reader, std::int64_t blockFrames)
{
    const int channelCount = reader.info()->channels;
    Channels out(static_cast<std::size_t>(channelCount));
    std::vector<std::vector<float>> block(
        static_cast<std::size_t>(channelCount),
        std::vector<float>(static_cast<std::size_t>(blockFrames)));
    std::vector<float*> pointers;
    for (auto& channel : block)
    {
        pointers.push_back(channel.data());
    }
    for (;;)
    {
        // A block may come back part full, so just its first got frames are copied. Zero and
        // negative both end the loop, so a read error shows as fewer frames.
        const std::int64_t got = reader.read(pointers.data(), blockFrames);
        if (got <= 0)
        {
            break;
        }
        for (int c = 0; c < channelCount; ++c)
        {
            const auto& source = block[static_cast<std::size_t>(c)];
            out[static_cast<std::size_t>(c)].insert(out[static_cast<std::size_t>(c)].end(),
                                                    source.begin(), source.begin() + got);
        }
    }
    return out;
}

// The first channel sets the length, and the others must be at least as long. 2500 frames go out
// as blocks of 1024, 1024 and 452.
bool writeAll(QvAudio::Writer& writer, const Channels& channels, std::int64_t blockFrames)
{
    const auto frames = static_cast<std::int64_t>(channels.empty() ? 0 : channels[0].size());
    bool ok = true;
    for (std::int64_t at = 0; at < frames; at += blockFrames)
    {
        std::vector<const float*> pointers;
        for (const auto& channel : channels)
        {
            pointers.push_back(channel.data() + at);
        }
        // write stands before ok, so later blocks are still written after a failure. finish stands
        // first below for the same reason.
        ok = writer.write(pointers.data(), std::min(blockFrames, frames - at)) && ok;
    }
    return writer.finish() && ok;
}

std::unique_ptr<QvAudio::Reader> openOrFail(const std::filesystem::path& path)
{
    std::string error;
    auto reader = QvAudio::openReader(path.wstring(), error);
    // EXPECT, because ASSERT can't be used in a function that returns a value. The caller must
    // test the reader before using it.
    EXPECT_TRUE(reader) << path << ": " << error;
    return reader;
}

ChunkFile& ChunkFile::tag(const char* fourCharacters)
{
    // Byte by byte: GCC 12 misreads a four-byte range insert into an empty vector as an overflow.
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<std::uint8_t>(fourCharacters[i]));
    return *this;
}

ChunkFile& ChunkFile::u16(std::uint32_t value)
{
    const std::uint8_t lo = static_cast<std::uint8_t>(value);
    const std::uint8_t hi = static_cast<std::uint8_t>(value >> 8);
    if (bigEndian)
    {
        bytes.insert(bytes.end(), {hi, lo});
    }
    else
    {
        bytes.insert(bytes.end(), {lo, hi});
    }
    return *this;
}

ChunkFile& ChunkFile::u32(std::uint32_t value)
{
    // 0x12345678 goes out as 12 34 56 78 when big-endian and as 78 56 34 12 otherwise.
    return bigEndian ? u16(value >> 16).u16(value & 0xFFFF) : u16(value & 0xFFFF).u16(value >> 16);
}

ChunkFile& ChunkFile::raw(const Bytes& more)
{
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
}

ChunkFile& ChunkFile::zeros(std::size_t count)
{
    bytes.insert(bytes.end(), count, 0);
    return *this;
}

ChunkFile wavHeader(int channels, int bits, std::uint16_t tag, int blockAlign)
{
    ChunkFile file;
    // Stereo at 16 bits gives 4 bytes a frame, and so 176400 bytes a second. A zero is written as
    // given.
    const auto align =
        static_cast<std::uint32_t>(blockAlign >= 0 ? blockAlign : channels * bits / 8);
    file.tag("RIFF").u32(0).tag("WAVE").tag("fmt ").u32(16).u16(tag);
    file.u16(static_cast<std::uint32_t>(channels)).u32(44100).u32(44100 * align).u16(align);
    file.u16(static_cast<std::uint32_t>(bits));
    return file;
}

ChunkFile aiffHeader(bool aiffC)
{
    ChunkFile file;
    file.bigEndian = true;
    file.tag("FORM").u32(0).tag(aiffC ? "AIFC" : "AIFF");
    return file;
}

ChunkFile& aiffCommon(ChunkFile& file, int channels, std::uint32_t frames, int bits,
                      const char* compression)
{
    // The body is 2 + 4 + 2 + 10 = 18 bytes, or 22 with a compression type. The caller writes the
    // chunk's tag and size first.
    file.u16(static_cast<std::uint32_t>(channels))
        .u32(frames)
        .u16(static_cast<std::uint32_t>(bits));
    const QvAudio::Extended80 rate = QvAudio::doubleToExtended(44100.0);
    file.raw(Bytes(rate.begin(), rate.end()));
    if (compression != nullptr)
    {
        file.tag(compression);
    }
    return file;
}

} // namespace AudioTest
