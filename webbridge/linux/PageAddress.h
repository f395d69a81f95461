#pragma once

#include <string>
#include <string_view>

namespace webbridge
{

// The file:/// URL of an absolute path, every byte outside the unreserved set and "/"
// percent-encoded, "." and ".." segments and doubled slashes removed. Empty for a relative path.
std::string fileUrlFromPath(std::string_view path);

// True when url may be shown in the page's frames: a file URL whose path (decoded, "." and ".."
// resolved) lies inside folder, or about:blank and about:srcdoc (documents the page makes itself,
// of its own origin). Everything else, other files included, is refused.
bool isPageAddressAllowed(std::string_view url, std::string_view folder);

} // namespace webbridge
