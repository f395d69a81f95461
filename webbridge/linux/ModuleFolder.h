#pragma once

#include <filesystem>

namespace webbridge
{

// The folder of the binary that holds this code: the module's Contents/x86_64-linux folder in
// the bundle. Empty when the system cannot tell.
std::filesystem::path moduleFolder();

} // namespace webbridge
