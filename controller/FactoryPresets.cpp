/*
 * Builds the fixed table of factory presets, each made from default settings with only the quality
 * and output trim changed.
 */
#include "controller/FactoryPresets.h"

namespace KorvaneQV
{
namespace
{

constexpr int32_t kFactoryPresetsVersion = 1;

FactoryPreset preset(const char* category, const char* name, int32_t quality, double outputTrimDb)
{
    QvSettings settings;
    settings.quality = quality;
    settings.outputTrim = outputTrimDb;
    return {category, name, settings, kFactoryPresetsVersion};
}

} // namespace

std::span<const FactoryPreset> factoryPresets()
{
    // Static, so the returned span stays valid after the call; the table is built once, on first
    // use.
    static const FactoryPreset presets[] = {
        preset("Quality", "Tracking (Fast)", 0, 0.0),
        preset("Quality", "Mixing (Balanced)", 1, 0.0),
        preset("Quality", "Mixdown (High)", 2, 0.0),
        preset("Drums", "Overheads, 10 dB headroom", 2, -10.0),
        preset("Drums", "Snare bottom", 1, -10.0),
        preset("Drums", "Hat mic, negative rail", 1, -5.0),
    };
    return presets;
}

} // namespace KorvaneQV
