#pragma once

// Windows-only: the check that a document the browser reports belongs to the editor page.

#include <string>
#include <string_view>

namespace webbridge
{

// The URL up to and including the last "/" of its path (query and fragment dropped).
std::string folderOfUrl(std::string_view url);

// True when url names something inside folderUrl (a URL ending in "/"): same scheme and host,
// and its decoded path continues the folder's path (file URLs compare paths case-insensitively,
// as Windows does). URLs with "." or ".." segments, or bad percent escapes, are never inside.
bool isUrlUnderFolder(std::string_view url, std::string_view folderUrl);

} // namespace webbridge
