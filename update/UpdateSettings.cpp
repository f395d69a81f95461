/*
 * Converts the user's update choices to three lines of text and back. Both directions check the
 * skipped version, so neither a bad value in memory nor a damaged file passes it on.
 */
#include "update/UpdateSettings.h"

#include "update/KeyValueText.h"
#include "update/Version.h"

namespace KorvaneQV
{

std::filesystem::path settingsFilePath(const std::filesystem::path& folder)
{
    return folder.empty() ? std::filesystem::path{} : folder / "update-settings.txt";
}

std::string formatSettingsText(const UpdateSettings& settings)
{
    std::string text = settings.check ? "check=1\n" : "check=0\n";
    // A valid version holds only digits and dots, so it cannot break the line format; anything
    // else is written as an empty value.
    text += "skip=" + (isValidVersion(settings.skip) ? settings.skip : std::string{}) + "\n";
    text += "remind-until=" + std::to_string(settings.remindUntil < 1 ? 0 : settings.remindUntil) +
            "\n";
    return text;
}

UpdateSettings parseSettingsText(std::string_view text)
{
    const auto values = parseKeyValueLines(text);
    UpdateSettings settings;
    // Only an exact "0" turns checking off; a missing or garbled value leaves it on.
    settings.check = valueOf(values, "check") != "0";
    if (const std::string_view skip = valueOf(values, "skip"); isValidVersion(skip))
        settings.skip = std::string(skip);
    settings.remindUntil = parseTimeStamp(valueOf(values, "remind-until")).value_or(0);
    return settings;
}

} // namespace KorvaneQV
