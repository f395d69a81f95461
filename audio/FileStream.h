#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace QvAudio
{

// A binary file on a wide path with 64-bit positions. Writers create their files exclusively, so
// an existing file is never replaced.
class FileStream
{
public:
    FileStream() = default;
    ~FileStream();
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    // False for anything but a regular file (a FIFO, a device, a directory), without waiting.
    bool openForReading(const std::wstring& path);
    bool createExclusive(const std::wstring& path);
    bool isOpen() const { return file != nullptr; }

    // Returns the bytes read: fewer than asked at the end of the file or on an error.
    std::size_t read(void* destination, std::size_t bytes);
    // True when every byte was written.
    bool write(const void* source, std::size_t bytes);
    bool seek(std::int64_t absoluteOffset);
    // -1 when the position is unknown.
    std::int64_t tell() const;
    // The file's length, keeping the position; -1 when it cannot be measured.
    std::int64_t length();

    bool atEnd() const;
    bool hasError() const;
    void clearFlags();

    // Flushes and closes; true when both succeeded. Closing a closed stream succeeds.
    bool close();

private:
    std::FILE* file = nullptr;
};

} // namespace QvAudio
