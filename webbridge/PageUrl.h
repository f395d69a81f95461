#pragma once

// Windows-only: the address of the editor page and the check that a document belongs to it.

#include <string>
#include <string_view>

namespace webbridge
{

// "C:\..." or "C:/..." (a drive) or "\\server\share..." (a network share).
bool isWindowsAbsolutePath(std::string_view text);

// The file:/// URL of an absolute Windows path in UTF-8: separators become "/" (repeated ones
// collapse, so "Resources\/index.html" names the file in Resources), every byte that is not a
// letter, digit, "-", ".", "_", "~" or the drive's ":" is percent-encoded, so "#", "%" and "?" in
// a folder name stay part of the path. Shares become file://server/share/...
std::string fileUrlFromPath(std::string_view path);

// The URL up to and including the last "/" of its path (query and fragment dropped).
std::string folderOfUrl(std::string_view url);

// True when url names something inside folderUrl (a URL ending in "/"): same scheme and host,
// and its decoded path continues the folder's path (file URLs compare paths case-insensitively,
// as Windows does). URLs with "." or ".." segments, or bad percent escapes, are never inside.
bool isUrlUnderFolder(std::string_view url, std::string_view folderUrl);

} // namespace webbridge
