#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace QvAudio
{

// Conversions between the batch's wide strings (UTF-16 on Windows, UTF-32 elsewhere), UTF-8 text
// and paths, done explicitly and never through the C locale, which outside Windows cannot
// represent anything above U+007F. Malformed sequences become U+FFFD.
std::string wideToUtf8(std::wstring_view text);
std::wstring utf8ToWide(std::string_view text);

// The path a wide string names, and back.
std::filesystem::path pathFromWide(const std::wstring& text);
std::wstring wideFromPath(const std::filesystem::path& path);

} // namespace QvAudio
