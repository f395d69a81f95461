#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace KorvaneQV
{

// The user's choices about update offers, kept in "update-settings.txt".
struct UpdateSettings
{
    bool check = true;            // automatic checking enabled
    std::string skip;             // a version not to offer (nor any not newer); empty or valid
    std::int64_t remindUntil = 0; // seconds since 1970 until which offers are held back
};

// "update-settings.txt" in the product folder; empty when the folder is.
std::filesystem::path settingsFilePath(const std::filesystem::path& folder);

// Exactly three lines: "check=1|0", "skip=<version>", "remind-until=<seconds>".
std::string formatSettingsText(const UpdateSettings& settings);

// Starts from the defaults; a damaged line leaves its field at the default.
UpdateSettings parseSettingsText(std::string_view text);

} // namespace KorvaneQV
