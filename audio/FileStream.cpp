#include "audio/FileStream.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#endif

namespace QvAudio
{
namespace
{
constexpr char32_t replacementCharacter = 0xFFFD;
constexpr char32_t lastCodePoint = 0x10FFFF;

bool isSurrogate(char32_t c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}

void appendUtf8(std::string& out, char32_t c)
{
    if (c > lastCodePoint || isSurrogate(c))
    {
        c = replacementCharacter;
    }
    if (c < 0x80)
    {
        out.push_back(static_cast<char>(c));
    }
    else if (c < 0x800)
    {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    else if (c < 0x10000)
    {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    else
    {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}
} // namespace

std::string pathToUtf8(const std::wstring& path)
{
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i)
    {
        char32_t c = static_cast<char32_t>(path[i]);
        // Where wchar_t is 16 bits wide the path is UTF-16: join surrogate pairs.
        if (sizeof(wchar_t) == 2 && c >= 0xD800 && c <= 0xDBFF && i + 1 < path.size())
        {
            const char32_t low = static_cast<char32_t>(path[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF)
            {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        appendUtf8(out, c);
    }
    return out;
}

FileStream::~FileStream()
{
    close();
}

#ifdef _WIN32

bool FileStream::openForReading(const std::wstring& path)
{
    close();
    file = _wfopen(path.c_str(), L"rb");
    return file != nullptr;
}

bool FileStream::createExclusive(const std::wstring& path)
{
    close();
    int descriptor = -1;
    if (_wsopen_s(&descriptor, path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _SH_DENYWR,
                  _S_IREAD | _S_IWRITE) != 0)
    {
        return false;
    }
    file = _fdopen(descriptor, "wb");
    if (file == nullptr)
    {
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
    file = std::fopen(pathToUtf8(path).c_str(), "rb");
    return file != nullptr;
}

bool FileStream::createExclusive(const std::wstring& path)
{
    close();
    // "x": fail when the file exists, so nothing is ever replaced.
    file = std::fopen(pathToUtf8(path).c_str(), "wbx");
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
    return bytes == 0 || std::fwrite(source, 1, bytes, file) == bytes;
}

bool FileStream::atEnd() const
{
    return file == nullptr || std::feof(file) != 0;
}

bool FileStream::hasError() const
{
    return file == nullptr || std::ferror(file) != 0;
}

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
    file = nullptr;
    return std::fclose(closing) == 0;
}

} // namespace QvAudio
