#pragma once

// Windows-only: UTF-8 text of the portable core to and from the UTF-16 text of Win32 and WebView2.

#include <string>
#include <string_view>

namespace webbridge
{

// Invalid sequences become U+FFFD in both directions.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

} // namespace webbridge
