/*
 * Splits key=value text into a map and turns digits into time stamps. The text is walked as a
 * view, and keys and values are copied into the map.
 */
#include "update/KeyValueText.h"

#include <limits>

namespace KorvaneQV
{
namespace
{

constexpr std::size_t kMaxStampDigits = 19;

} // namespace

std::map<std::string, std::string> parseKeyValueLines(std::string_view text)
{
    std::map<std::string, std::string> values;
    while (!text.empty())
    {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without a line feed this was the last line, and the emptied text ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || equals == 0)
            continue;
        values[std::string(line.substr(0, equals))] = std::string(line.substr(equals + 1));
    }
    return values;
}

// The view points into the map's entry and is valid only while that entry is unchanged.
std::string_view valueOf(const std::map<std::string, std::string>& values, const std::string& key)
{
    const auto found = values.find(key);
    return found == values.end() ? std::string_view{} : std::string_view{found->second};
}

std::optional<std::int64_t> parseTimeStamp(std::string_view text)
{
    if (text.empty() || text.size() > kMaxStampDigits)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Nineteen digits reach at most 9999999999999999999, below 2^64, so this cannot wrap; the
        // int64 limit is tested afterwards.
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return static_cast<std::int64_t>(value);
}

} // namespace KorvaneQV
