/*
 * Builds the output path by trying numbered names until isTaken finds one that is neither in the
 * folder nor the input itself.
 */
#include "batch/OutputName.h"

#include "audio/WideText.h"

#include <filesystem>

namespace
{
constexpr const wchar_t* kSuffix = L"_QV";
constexpr int kLastNumber = 9999;

// A failing query counts as free; the exclusive creation of the writer has the last word.
bool isTaken(const std::filesystem::path& candidate, const std::filesystem::path& input)
{
    std::error_code error;
    // symlink_status does not follow links, so a link whose target is gone still counts as taken.
    if (std::filesystem::exists(std::filesystem::symlink_status(candidate, error)))
        return true;
    return std::filesystem::equivalent(candidate, input, error);
}
} // namespace

std::wstring makeOutputName(const std::wstring& outputFolder, const std::wstring& inputPath,
                            const std::wstring& extension)
{
    const std::filesystem::path input = QvAudio::pathFromWide(inputPath);
    const std::filesystem::path folder = QvAudio::pathFromWide(outputFolder);
    // Only the last extension is dropped: "a.b.flac" gives the stem "a.b" and so "a.b_QV" before
    // the new extension is added.
    const std::wstring stem = QvAudio::wideFromPath(input.stem()) + kSuffix;
    for (int n = 1; n <= kLastNumber; ++n)
    {
        std::wstring name = stem;
        if (n > 1)
            name += L" (" + std::to_wstring(n) + L")";
        name += extension;
        const std::filesystem::path candidate = folder / QvAudio::pathFromWide(name);
        if (!isTaken(candidate, input))
            return QvAudio::wideFromPath(candidate);
    }
    return {};
}
