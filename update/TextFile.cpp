#include "update/TextFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace KorvaneQV
{
namespace
{

constexpr std::size_t kReadChunkBytes = 4096;

// Unique per process and call, so two writers (two plug-in instances, two hosts) never share a
// temporary file.
std::filesystem::path temporaryPathBeside(const std::filesystem::path& path)
{
    static std::atomic<unsigned> counter{0};
#ifdef _WIN32
    const long processId = static_cast<long>(_getpid());
#else
    const long processId = static_cast<long>(getpid());
#endif
    // For "a.txt" in process 812 the first call gives "a.txt.812-0.tmp", the next
    // "a.txt.812-1.tmp".
    std::string suffix = ".";
    suffix += std::to_string(processId);
    suffix += '-';
    suffix += std::to_string(counter++);
    suffix += ".tmp";
    std::filesystem::path temporary = path;
    temporary += suffix;
    return temporary;
}

bool writeWholeFile(const std::filesystem::path& path, std::string_view text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffered bytes, so a full disk may show only here; the stream is tested
    // afterwards for that reason.
    out.close();
    return !out.fail();
}

bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to)
{
#ifdef _WIN32
    return MoveFileExW(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

} // namespace

#ifdef _WIN32

std::optional<std::string> readTextFile(const std::filesystem::path& path, std::size_t maxBytes)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::optional<std::string> text;
    // A folder does not open without backup semantics; devices and pipes are not disk files.
    if (GetFileType(file) == FILE_TYPE_DISK)
    {
        text.emplace();
        char buffer[kReadChunkBytes];
        while (text->size() < maxBytes)
        {
            const auto wanted =
                static_cast<DWORD>(std::min(sizeof buffer, maxBytes - text->size()));
            DWORD got = 0;
            if (!ReadFile(file, buffer, wanted, &got, nullptr))
                text.reset();
            if (!text || got == 0)
                break;
            text->append(buffer, got);
        }
    }
    CloseHandle(file);
    return text;
}

#else

std::optional<std::string> readTextFile(const std::filesystem::path& path, std::size_t maxBytes)
{
    // Non-blocking, so that opening a FIFO does not wait for a writer; it is refused just after.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return std::nullopt;
    std::optional<std::string> text;
    struct stat status
    {
    };
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode))
    {
        text.emplace();
        char buffer[kReadChunkBytes];
        while (text->size() < maxBytes)
        {
            const ssize_t got =
                ::read(descriptor, buffer, std::min(sizeof buffer, maxBytes - text->size()));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                text.reset();
            if (got <= 0)
                break;
            text->append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(descriptor);
    return text;
}

#endif

bool writeTextFileAtomically(const std::filesystem::path& path, std::string_view text)
{
    try
    {
        std::error_code error;
        if (path.has_parent_path())
            std::filesystem::create_directories(path.parent_path(), error);
        if (error)
            return false;
        const std::filesystem::path temporary = temporaryPathBeside(path);
        if (writeWholeFile(temporary, text) && replaceFile(temporary, path))
            return true;
        // The error_code overload reports through error, and that result is ignored because the
        // write has already failed.
        std::filesystem::remove(temporary, error);
        return false;
    }
    catch (...)
    {
        return false;
    }
}

} // namespace KorvaneQV
