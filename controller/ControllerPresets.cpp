// The edit controller's side of presets: applying a preset file as edits, saving the current
// values, and the knob-reset baseline.
#include "controller/KorvaneQVController.h"

#include "controller/PresetFile.h"
#include "plugin/ParameterTable.h"
#include "update/TextFile.h"

namespace KorvaneQV
{
namespace
{

constexpr std::size_t kMaxPresetFileBytes = 1 << 20; // far above any preset; refuses junk

} // namespace

bool KorvaneQVController::loadPresetFile(const std::filesystem::path& path, const std::string& name)
{
    // One byte more than allowed is read, to tell a file at the bound from a larger one.
    const std::optional<std::string> text = readTextFile(path, kMaxPresetFileBytes + 1);
    if (!text || text->size() > kMaxPresetFileBytes)
        return false;
    const std::vector<PresetLine> lines = readPresetLines(*text);
    if (lines.empty())
        return false;

    auto apply = [this](Steinberg::Vst::ParamID id, double value)
    {
        setParamNormalized(id, value);
        if (componentHandler == nullptr)
            return;
        beginEdit(id);
        performEdit(id, value);
        endEdit(id);
    };

    std::map<uint32_t, double> values;
    bool heavyClipGiven = false;
    bool deClickGroupGiven = false;
    for (const PresetLine& line : lines)
    {
        apply(line.id, line.value);
        values[line.id] = line.value;
        heavyClipGiven |= line.id == kHeavyClipId;
        deClickGroupGiven |= line.id >= kDeClickId && line.id <= kDeCrackleAmountId;
    }

    // Presets from before these stages existed switch them to their defaults; the other values
    // a file lacks stay as they are.
    const QvSettings defaults;
    if (!heavyClipGiven)
        apply(kHeavyClipId, normalizedFromSettings(kHeavyClipId, defaults));
    if (!deClickGroupGiven)
        for (int32_t id : {kDeClickId, kDeClickSensitivityId, kDeCrackleId, kDeCrackleAmountId})
            apply(static_cast<Steinberg::Vst::ParamID>(id), normalizedFromSettings(id, defaults));

    presetBaseline = {name, std::move(values)};
    return true;
}

bool KorvaneQVController::savePresetFile(const std::filesystem::path& path, const std::string& name)
{
    std::map<uint32_t, double> values;
    // The callback records each value as the text is built, so the baseline holds exactly what was
    // written.
    const std::string text = presetText(
        [&](int32_t id)
        {
            const double value = getParamNormalized(static_cast<Steinberg::Vst::ParamID>(id));
            values[static_cast<uint32_t>(id)] = value;
            return value;
        });
    // A failed write leaves the old baseline in place.
    if (!writeTextFileAtomically(path, text))
        return false;
    presetBaseline = {name, std::move(values)};
    return true;
}

// Looks in the preset first, then in the table's defaults. -1.0 means an unknown id and cannot be
// mistaken for a normalized value, which lies between 0 and 1.
double KorvaneQVController::baselineValue(Steinberg::Vst::ParamID id)
{
    if (const auto found = presetBaseline.values.find(id); found != presetBaseline.values.end())
        return found->second;
    // A larger id would turn negative in the cast, so it is ruled out first.
    const ParameterDescriptor* row = id <= static_cast<Steinberg::Vst::ParamID>(INT32_MAX)
                                         ? findParameterDescriptor(static_cast<int32_t>(id))
                                         : nullptr;
    return row != nullptr ? defaultNormalizedValue(*row) : -1.0;
}

void KorvaneQVController::forgetBaseline(const std::string& name)
{
    if (name == presetBaseline.name)
        presetBaseline = PresetBaseline{};
}

} // namespace KorvaneQV
