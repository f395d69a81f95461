#pragma once

#include "engine/QvSettings.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace KorvaneQV
{

inline constexpr const char* kPresetExtension = ".korvaneqvpreset";
inline constexpr const char* kPresetHeader = "# KorvaneQV preset";
#ifdef _WIN32
inline constexpr std::string_view kPresetLineEnd = "\r\n"; // as text-mode files are written there
#else
inline constexpr std::string_view kPresetLineEnd = "\n";
#endif

// One "id=value" line of a preset file that names a saved parameter, its value clamped to 0..1.
struct PresetLine
{
    uint32_t id = 0;
    double value = 0.0;
};

// The text of a preset file: the header, then one line per parameter saved in presets, in table
// order, with the value that valueOf gives it (9 significant digits, shortest form). Numbers are
// always written with a decimal point, whatever locale the host has set.
std::string presetText(const std::function<double(int32_t id)>& valueOf);
// The same for a settings record, as the factory presets are written.
std::string writePresetText(const QvSettings& settings);

// The applicable lines of a preset file in file order: comments, empty lines, lines without "=",
// ids that are not saved in presets and values that are not finite are skipped. Accepts LF and
// CR LF line ends; numbers are read independently of the host's locale.
std::vector<PresetLine> readPresetLines(std::string_view text);

} // namespace KorvaneQV
