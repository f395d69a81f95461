/*
 * Converts text between UTF-8 and UTF-16 by calling the Win32 conversion twice, once to measure
 * and once to fill a string of exactly that size.
 */
#include "webbridge/WideText.h"

#include <windows.h>

#include <climits>

namespace webbridge
{

std::wstring widen(std::string_view utf8)
{
    // The conversion takes the length as an int and fails on zero, so empty or larger input gives
    // an empty string.
    if (utf8.empty() || utf8.size() > INT_MAX)
        return {};
    const int length = static_cast<int>(utf8.size());
    const int count = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    std::wstring text(static_cast<size_t>(count), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, text.data(), count);
    return text;
}

std::string narrow(std::wstring_view utf16)
{
    if (utf16.empty() || utf16.size() > INT_MAX)
        return {};
    const int length = static_cast<int>(utf16.size());
    const int count =
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(count), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, text.data(), count, nullptr, nullptr);
    return text;
}

} // namespace webbridge
