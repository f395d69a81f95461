#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace KorvaneQV
{

// Caps of the texts that come from the update service.
inline constexpr std::size_t kVersionTextCap = 64;
inline constexpr std::size_t kNotesTextCap = 300;
inline constexpr std::size_t kUrlTextCap = 2048;

// The product's web page, offered whenever the service names no acceptable release address.
// A build setting.
std::string_view productPageUrl();

// An address the page may open: 9 to 2048 bytes of well-formed UTF-8 beginning with "https://"
// (exact case), with no control byte, space, quotation mark, "<", ">" or backslash in it.
bool isAcceptableReleaseUrl(std::string_view text);

// Text fit to show: malformed UTF-8 replaced by U+FFFD, control bytes and spaces at both ends
// dropped and each run of them inside made one space; longer than cap bytes, it is cut at a
// character boundary at or before cap, trailing spaces removed and "…" appended. Any thread.
std::string sanitizeText(std::string_view text, std::size_t cap);

} // namespace KorvaneQV
