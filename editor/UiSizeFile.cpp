/*
 * Turns a UiSizeState into a line of text and back, and keeps that line on disk. Loading takes a
 * bounded read, cuts it at the first line feed, splits it into tokens and checks the numbers.
 * Parsing and formatting both pass through sanitizeUiSizeState, so a well-formed number outside
 * the editor's limits is limited, not refused.
 */
#include "editor/UiSizeFile.h"

#include "update/DocumentsFolder.h"
#include "update/TextFile.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace KorvaneQV
{

namespace
{

constexpr auto kUiSizeFileName = "ui-size.txt";
constexpr std::string_view kSeparators = " \t\r\n";
constexpr long kMinFileNumber = 1;
constexpr long kMaxFileNumber = 100000;
constexpr double kPercent = 0.01;
// Only the first line counts, and its four numbers come early: what follows them is not read.
constexpr std::size_t kMaxUiSizeLineBytes = 4096;

std::vector<std::string> splitTokens(std::string_view line)
{
    std::vector<std::string> tokens;
    size_t position = line.find_first_not_of(kSeparators);
    while (position != std::string_view::npos)
    {
        const size_t end = line.find_first_of(kSeparators, position);
        // For a last token, end is npos and the count runs past the line; substr stops at its end.
        tokens.emplace_back(line.substr(position, end - position));
        position = end == std::string_view::npos ? end : line.find_first_not_of(kSeparators, end);
    }
    return tokens;
}

// A whole decimal number (an optional sign, then digits only) in 1..100000.
bool readFileNumber(const std::string& token, long& value)
{
    // strtol alone would skip leading white space. Signs out of place, as in "+-5" or "1-2", pass
    // here and fail the end check below.
    if (token.empty() || token.find_first_not_of("+-0123456789") != std::string::npos)
        return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtol(token.c_str(), &end, 10);
    return errno == 0 && end == token.c_str() + token.size() && value >= kMinFileNumber &&
           value <= kMaxFileNumber;
}

} // namespace

std::filesystem::path uiSizeFilePath()
{
    const std::filesystem::path folder = userDocumentsFolder();
    // An empty folder joined with the name would give a relative path, in the current folder.
    return folder.empty() ? folder : folder / kUiSizeFileName;
}

bool parseUiSizeLine(std::string_view line, UiSizeState& state)
{
    const std::vector<std::string> tokens = splitTokens(line);
    if (tokens.size() < 4)
        return false;
    int32_t mode = kUiSizeAuto;
    if (tokens[0] == "fixed")
        mode = kUiSizeFixed;
    else if (tokens[0] != "auto")
        return false;
    long numbers[3] = {};
    for (int k = 0; k < 3; ++k)
    {
        if (!readFileNumber(tokens[1 + k], numbers[k]))
            return false;
    }
    UiSizeState read;
    read.mode = mode;
    read.scale = static_cast<double>(numbers[0]) * kPercent;
    read.width = static_cast<int32_t>(numbers[1]);
    read.height = static_cast<int32_t>(numbers[2]);
    // The only write to state, after every check: "fixed 300 500 640" gives scale 2.0 and width
    // 960.
    state = sanitizeUiSizeState(read);
    return true;
}

std::string formatUiSizeLine(const UiSizeState& state)
{
    const UiSizeState s = sanitizeUiSizeState(state);
    std::string line = s.mode == kUiSizeFixed ? "fixed" : "auto";
    // Rounded, not truncated: 1.15 * 100.0 falls just below 115 in binary.
    line += ' ' + std::to_string(std::lround(s.scale * 100.0));
    line += ' ' + std::to_string(s.width);
    line += ' ' + std::to_string(s.height);
    line += '\n';
    return line;
}

UiSizeState loadUiSizeFile()
{
    UiSizeState state;
    const std::filesystem::path path = uiSizeFilePath();
    if (path.empty())
        return state;
    // The one byte above the limit shows that a line goes on.
    const std::optional<std::string> text = readTextFile(path, kMaxUiSizeLineBytes + 1);
    if (!text)
        return state;
    std::string_view line(*text);
    line = line.substr(0, line.find('\n'));
    // A line that goes on beyond what was read: its last token may be cut, so it is not taken.
    if (line.size() > kMaxUiSizeLineBytes)
        line = line.substr(0, line.find_last_of(kSeparators));
    // The result can be ignored: on failure state still holds the defaults.
    parseUiSizeLine(line, state);
    return state;
}

bool saveUiSizeFile(const UiSizeState& state)
{
    const std::filesystem::path path = uiSizeFilePath();
    return !path.empty() && writeTextFileAtomically(path, formatUiSizeLine(state));
}

} // namespace KorvaneQV
