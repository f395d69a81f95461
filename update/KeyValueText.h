#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace KorvaneQV
{

// The key=value lines of a small settings file: lines end at a line feed (one carriage return
// before it is dropped); lines without "=" or starting with it are skipped; the key is the text
// before the first "=", the value all after it; nothing is trimmed; the last line of a key wins.
std::map<std::string, std::string> parseKeyValueLines(std::string_view text);

// The value of key, empty when there is no such line.
std::string_view valueOf(const std::map<std::string, std::string>& values, const std::string& key);

// A time stamp written as 1 to 19 ASCII digits; nothing for any other text or a value above the
// largest int64.
std::optional<std::int64_t> parseTimeStamp(std::string_view text);

} // namespace KorvaneQV
