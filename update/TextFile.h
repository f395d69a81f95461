#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace KorvaneQV
{

// The whole file as bytes; nothing when it cannot be read or is larger than maxBytes.
std::optional<std::string> readTextFile(const std::filesystem::path& path, std::size_t maxBytes);

// Writes text to a temporary file beside path and renames it over path, creating the folder when
// it is missing, so a failed or concurrent write never leaves a cut file behind. False, with the
// old file untouched, when any step fails. Throws nothing.
bool writeTextFileAtomically(const std::filesystem::path& path, std::string_view text);

} // namespace KorvaneQV
