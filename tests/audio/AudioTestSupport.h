#pragma once

#include "audio/AudioFile.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace AudioTest
{

using Bytes = std::vector<std::uint8_t>;
using Channels = std::vector<std::vector<float>>;

// A fresh folder under the system's temporary folder, removed with its contents at the end.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::filesystem::path file(const std::string& name) const { return root / name; }

private:
    std::filesystem::path root;
};

std::filesystem::path fixture(const std::string& name);

// The file system's name for a wide path, as the readers and writers form it.
std::filesystem::path nativePath(const std::wstring& path);

Bytes readBytes(const std::filesystem::path& path);
void writeBytes(const std::filesystem::path& path, const Bytes& bytes);

// Reads to the end in blocks of blockFrames; one vector per channel of the file.
Channels readAll(QvAudio::Reader& reader, std::int64_t blockFrames = 1024);

// Writes the channels in blocks and finishes; false when any step failed.
bool writeAll(QvAudio::Writer& writer, const Channels& channels, std::int64_t blockFrames = 1024);

std::unique_ptr<QvAudio::Reader> openOrFail(const std::filesystem::path& path);

// Chunked files built byte by byte for the damage tests.
struct ChunkFile
{
    bool bigEndian = false;
    Bytes bytes;

    ChunkFile& tag(const char* fourCharacters);
    ChunkFile& u16(std::uint32_t value);
    ChunkFile& u32(std::uint32_t value);
    ChunkFile& raw(const Bytes& more);
    ChunkFile& zeros(std::size_t count);
};

// "RIFF" size "WAVE" and a 16-byte format chunk (44100 Hz; block align computed when negative),
// ready for more chunks.
ChunkFile wavHeader(int channels, int bits, std::uint16_t tag = 1, int blockAlign = -1);

// "FORM" size "AIFF"/"AIFC", ready for chunks.
ChunkFile aiffHeader(bool aiffC);

// A COMM chunk body (channels, frames, bits, 44100 Hz; compression type for AIFF-C).
ChunkFile& aiffCommon(ChunkFile& file, int channels, std::uint32_t frames, int bits,
                      const char* compression = nullptr);

} // namespace AudioTest
