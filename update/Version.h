#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace KorvaneQV
{

// A release version: one to six fields of one to nine ASCII digits joined by "." ("1.1.0.0",
// "01.002"). No sign, space, empty field or other byte. Any thread.
bool parseVersion(std::string_view text, std::vector<std::int32_t>& fields);
bool isValidVersion(std::string_view text);

// True when both parse and a is later than b, fields compared in order with a missing field
// counting as 0: "1.1" equals "1.1.0.0", "1.10" is newer than "1.9".
bool isNewerVersion(std::string_view a, std::string_view b);

} // namespace KorvaneQV
