#pragma once

#include <filesystem>

namespace KorvaneQV
{

// The product's folder in the user's documents: on Windows the profile folder (USERPROFILE) with
// "Documents\KorvaneQV", on Linux $XDG_DOCUMENTS_DIR (else $HOME/Documents) with "KorvaneQV".
// Empty when the base is not set, empty or not absolute: callers then save nothing and say so,
// rather than writing below a drive or file-system root. Creates nothing.
std::filesystem::path userDocumentsFolder();

} // namespace KorvaneQV
