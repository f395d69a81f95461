#pragma once

// Windows-only: where the web view keeps its browser profile and finds the page's files.

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace webbridge
{

// The module that holds this code; the host's executable when it cannot be found.
HMODULE webviewModule();

// The file of webviewModule(), of any length.
std::wstring moduleFilePath();

// 64-bit FNV-1a over the text's UTF-16LE bytes (low byte first, no terminator).
std::uint64_t fnv1aOfUtf16(std::wstring_view text);

// base\webbridge\<16 lower-case hex digits of the module path's hash>: one browser profile per
// installed copy of the module. base is the local application-data folder, or the temporary
// folder where that cannot be found; "" when neither can (WebView2 then uses its default).
// The folder itself is created by WebView2.
std::wstring userDataFolderIn(std::wstring_view base, std::wstring_view modulePath);
std::wstring userDataFolder();

// The folder "Resources" beside the module's folder, absolute, with a trailing backslash; ""
// when the path has no folder or cannot be made absolute.
std::wstring contentRootFor(std::wstring_view modulePath);

} // namespace webbridge
