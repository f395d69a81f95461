#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace KorvaneQV
{

// The largest answer the reader accepts.
inline constexpr std::size_t kMaxJsonBytes = 65536;

// Reads one JSON object whose string members are kept (the last one of a key wins) and whose
// other values are checked and passed over, so a non-string value never replaces a string read
// before it. Fails on anything that is not one well-formed object with only white space around
// it, and on a body longer than kMaxJsonBytes. The map is cleared first. Any thread.
bool parseFlatJsonObject(std::string_view body, std::map<std::string, std::string>& members);

// Decodes the JSON string at position (which must hold its quotation mark) into out, as UTF-8,
// and moves position past it. Bytes from 0x80 up are copied as they are.
bool readJsonString(std::string_view text, std::size_t& position, std::string& out);

// Checks and passes over one JSON value: a string, true, false, null, a number in JSON's own
// form, or an array or object of such values, which may nest no deeper than depth 32. A word
// that is none of these (Infinity, 01, 1.2.3) fails.
bool skipJsonValue(std::string_view text, std::size_t& position, int depth);

} // namespace KorvaneQV
