// Opens arbitrary bytes through QvAudio::openReader and reads them to the end, twice. The file's
// extension sends input without a known header to one format's reader.
#include "audio/AudioFile.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// Small blocks keep the buffers modest even for a header that claims 65535 channels.
constexpr std::int64_t blockFrames = 64;

// One scratch file per process, removed when the fuzzer exits.
struct ScratchFile
{
    std::string path = "/tmp/kqv-audio-fuzz-" + std::to_string(getpid()) + KQV_FUZZ_EXTENSION;
    ~ScratchFile() { std::remove(path.c_str()); }
};

const std::string& inputPath()
{
    static const ScratchFile file;
    return file.path;
}

void readToTheEnd(QvAudio::Reader& reader, std::vector<float*>& pointers)
{
    std::int64_t total = 0;
    for (std::int64_t got; (got = reader.read(pointers.data(), blockFrames)) > 0;)
    {
        total += got;
        if (got > blockFrames || total > reader.info()->frames)
        {
            __builtin_trap(); // more than asked for or announced
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& path = inputPath();
    if (std::FILE* file = std::fopen(path.c_str(), "wb"))
    {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    std::string error;
    auto reader = QvAudio::openReader(std::wstring(path.begin(), path.end()), error);
    if (!reader)
    {
        return 0;
    }
    const auto channels = static_cast<std::size_t>(reader->info()->channels);
    std::vector<std::vector<float>> buffers(channels, std::vector<float>(blockFrames));
    std::vector<float*> pointers;
    for (auto& buffer : buffers)
    {
        pointers.push_back(buffer.data());
    }
    readToTheEnd(*reader, pointers);
    reader->rewind();
    readToTheEnd(*reader, pointers);
    return 0;
}
