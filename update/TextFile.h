#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace KorvaneQV
{

// The file's first maxBytes bytes (all of a shorter file); nothing when path names no regular file
// or it cannot be read. Never waits: a FIFO, a device or a folder in the file's place is refused
// at once. Other readers and writers may have the file open. Throws nothing.
std::optional<std::string> readTextFile(const std::filesystem::path& path, std::size_t maxBytes);

// Writes text to a temporary file beside path and renames it over path, creating the folder when
// it is missing, so a failed or concurrent write never leaves a cut file behind. False, with the
// old file untouched, when any step fails. Throws nothing.
bool writeTextFileAtomically(const std::filesystem::path& path, std::string_view text);

} // namespace KorvaneQV
