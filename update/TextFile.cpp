/*
 * Reads and replaces whole small files as raw bytes, turning failures into a return value instead
 * of an exception. A write goes through three steps in order: make the folder, fill a uniquely
 * named neighbour file, rename it over the target. The neighbour sits in the target's own folder
 * because a rename replaces a file in one step only within one file system.
 */
#include "update/TextFile.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace KorvaneQV
{
namespace
{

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

std::optional<std::string> readTextFile(const std::filesystem::path& path, std::size_t maxBytes)
{
    try
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return std::nullopt;
        std::string text;
        char buffer[4096];
        // The last short read sets the fail bit but still delivers bytes, hence the gcount test:
        // 5000 bytes arrive as 4096, then 904, then nothing.
        while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        {
            text.append(buffer, static_cast<std::size_t>(in.gcount()));
            if (text.size() > maxBytes)
                return std::nullopt;
        }
        if (in.bad())
            return std::nullopt;
        return text;
    }
    catch (...)
    {
        return std::nullopt;
    }
}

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
