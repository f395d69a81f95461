/*
 * Wraps one C FILE pointer and owns it: opening closes whatever was open before, and the
 * destructor closes what is left. Each platform half implements the same opening and positioning
 * calls, while reading, writing, flags and closing are shared below them. A null pointer is the
 * closed state, and the methods answer it without calling the C library, so a stream whose open
 * failed can still be used and just reports failure or the end.
 */
#include "audio/FileStream.h"

#include "audio/WideText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#ifdef _WIN32
#include <io.h>
#include <share.h>
#else
#include <unistd.h>
#endif

namespace QvAudio
{
FileStream::~FileStream()
{
    close();
}

#ifdef _WIN32

bool FileStream::openForReading(const std::wstring& path)
{
    close();
    file = _wfopen(path.c_str(), L"rb");
    // A device such as NUL or CON, or a pipe, would be read for ever or wait for a writer.
    struct _stat64 status
    {
    };
    // The type is tested on the open descriptor, so the answer is about the very file that will be
    // read.
    if (file != nullptr &&
        (_fstat64(_fileno(file), &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG))
    {
        close();
    }
    return file != nullptr;
}

bool FileStream::createExclusive(const std::wstring& path)
{
    close();
    int descriptor = -1;
    // _O_EXCL makes the call fail when the name exists, and _SH_DENYWR keeps others from opening
    // the file for writing meanwhile.
    if (_wsopen_s(&descriptor, path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _SH_DENYWR,
                  _S_IREAD | _S_IWRITE) != 0)
    {
        return false;
    }
    file = _fdopen(descriptor, "wb");
    if (file == nullptr)
    {
        // The stream owns the descriptor only once _fdopen succeeds; until then it must be closed
        // by hand.
        _close(descriptor);
        return false;
    }
    return true;
}

bool FileStream::seek(std::int64_t absoluteOffset)
{
    return file != nullptr && absoluteOffset >= 0 && _fseeki64(file, absoluteOffset, SEEK_SET) == 0;
}

std::int64_t FileStream::tell() const
{
    return file != nullptr ? _ftelli64(file) : -1;
}

// Measures by seeking to the end and back. If the old position can't be restored the result is -1,
// so a good length means that reading can go on where it was.
std::int64_t FileStream::length()
{
    const std::int64_t position = tell();
    if (position < 0 || _fseeki64(file, 0, SEEK_END) != 0)
    {
        return -1;
    }
    const std::int64_t end = _ftelli64(file);
    return seek(position) ? end : -1;
}

#else

bool FileStream::openForReading(const std::wstring& path)
{
    close();
    // Only regular files: opening a FIFO waits for a writer, and a device or a directory is no
    // audio file. The open itself does not block either, for a FIFO put in place after the test.
    const std::string name = wideToUtf8(path);
    struct stat status
    {
    };
    if (::stat(name.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    {
        return false;
    }
    const int descriptor = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
    {
        return false;
    }
    // O_NONBLOCK was wanted only for the open; it is taken off again so that reads behave as
    // usual.
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && flags >= 0 &&
        ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == 0)
    {
        file = ::fdopen(descriptor, "rb");
    }
    // The descriptor is still ours here: close() above left file null, and fdopen takes ownership
    // only on success.
    if (file == nullptr)
    {
        ::close(descriptor);
    }
    return file != nullptr;
}

bool FileStream::createExclusive(const std::wstring& path)
{
    close();
    // "x": fail when the file exists, so nothing is ever replaced.
    file = std::fopen(wideToUtf8(path).c_str(), "wbx");
    return file != nullptr;
}

bool FileStream::seek(std::int64_t absoluteOffset)
{
    return file != nullptr && absoluteOffset >= 0 &&
           fseeko(file, static_cast<off_t>(absoluteOffset), SEEK_SET) == 0;
}

std::int64_t FileStream::tell() const
{
    return file != nullptr ? static_cast<std::int64_t>(ftello(file)) : -1;
}

std::int64_t FileStream::length()
{
    const std::int64_t position = tell();
    if (position < 0 || fseeko(file, 0, SEEK_END) != 0)
    {
        return -1;
    }
    const std::int64_t end = static_cast<std::int64_t>(ftello(file));
    return seek(position) ? end : -1;
}

#endif

std::size_t FileStream::read(void* destination, std::size_t bytes)
{
    if (file == nullptr || bytes == 0)
    {
        return 0;
    }
    return std::fread(destination, 1, bytes, file);
}

bool FileStream::write(const void* source, std::size_t bytes)
{
    if (file == nullptr)
    {
        return false;
    }
    // A short fwrite counts as failure, though part of the data may already be in the file.
    return bytes == 0 || std::fwrite(source, 1, bytes, file) == bytes;
}

// The end flag rises only after a read has tried to go past the last byte; standing exactly at the
// end isn't enough.
bool FileStream::atEnd() const
{
    return file == nullptr || std::feof(file) != 0;
}

bool FileStream::hasError() const
{
    return file == nullptr || std::ferror(file) != 0;
}

// A second pass over the same stream needs this, or an error flag from the first would still be
// reported.
void FileStream::clearFlags()
{
    if (file != nullptr)
    {
        std::clearerr(file);
    }
}

bool FileStream::close()
{
    if (file == nullptr)
    {
        return true;
    }
    std::FILE* closing = file;
    // Cleared before fclose, because the pointer is invalid afterwards even when fclose fails. The
    // result matters to writers: buffered data may fail to reach the disk only at this point.
    file = nullptr;
    return std::fclose(closing) == 0;
}

} // namespace QvAudio
