#pragma once

#include <string>

namespace webbridge
{

// The file:/// URL of file inside folder (UTF-8; "/" or "\" separators, with or without a
// trailing one): every byte other than letters, digits, "-._~", "/" and ":" percent-encoded, so
// spaces, "#", "?", "%" and non-ASCII names reach the browser as the file's own name. "" when
// folder is empty.
std::string fileUrl(const std::string& folder, const std::string& file);

} // namespace webbridge
