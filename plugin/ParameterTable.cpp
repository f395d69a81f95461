/*
 * Holds the constant table that describes each parameter and converts values between the
 * normalized 0 to 1 range and plain units. A parameter id leads to a row through parameterSlot,
 * whose arithmetic has to agree with the order of the table. The numeric conversions clamp their
 * input first, so NaN and values out of range end at a limit. The settings conversion at the end
 * reuses the same functions, which keeps it consistent with the values the table's function
 * pointers produce.
 */
#include "plugin/ParameterTable.h"

#include <algorithm>
#include <cmath>

namespace KorvaneQV
{

namespace
{

constexpr double kThresholdMinDb = -30.0;
constexpr double kThresholdMaxDb = 6.0;
constexpr double kTrimMinDb = -24.0;
constexpr double kTrimMaxDb = 6.0;
constexpr double kTrimSnapDb = 1e-4; // a trim this close to 0 dB is exactly 0 dB
constexpr int kQualityCount = 3;

constexpr const char* kQualityEntries[kQualityCount] = {"Fast", "Balanced", "High"};

// std::clamp would return NaN unchanged because both its comparisons are false. The negated test
// catches it, which matters where the result is later cast to int, as in qualityFromNormalized.
double clampOrLow(double value, double low, double high)
{
    if (!(value >= low)) // NaN included
        return low;
    return std::min(value, high);
}

// The default is given in plain units; defaultNormalizedValue converts it through toNormalized, so
// a mapped row needs a valid pointer there.
constexpr ParameterDescriptor mapped(int32_t id, const char* title, const char* units,
                                     double minPlain, double maxPlain, double defaultPlain,
                                     int32_t precision, double (*toPlain)(double),
                                     double (*toNormalized)(double), uint8_t canAutomate)
{
    return {.id = id,
            .title = title,
            .units = units,
            .kind = MappedRange,
            .minPlain = minPlain,
            .maxPlain = maxPlain,
            .defaultPlain = defaultPlain,
            .precision = precision,
            .toPlain = toPlain,
            .toNormalized = toNormalized,
            .canAutomate = canAutomate,
            .savedInPreset = 1};
}

// Leaves toPlain and toNormalized null, so code must check the row's kind before calling either.
constexpr ParameterDescriptor toggle(int32_t id, const char* title, bool on, uint8_t canAutomate,
                                     uint8_t isBypass, uint8_t savedInPreset)
{
    return {.id = id,
            .title = title,
            .units = "",
            .kind = Toggle,
            .defaultIndex = on ? 1 : 0,
            .canAutomate = canAutomate,
            .isBypass = isBypass,
            .savedInPreset = savedInPreset};
}

// canAutomate stays at its default of 0, so quality is not offered for automation.
constexpr ParameterDescriptor quality()
{
    return {.id = kQualityId,
            .title = "Quality",
            .units = "",
            .kind = StringList,
            .listEntries = kQualityEntries,
            .listCount = kQualityCount,
            .defaultIndex = 1, // Balanced
            .savedInPreset = 1};
}

// The order is fixed by parameterSlot: ids 100 to 106 take rows 0 to 6, Bypass 7, Heavy Clip 8 and
// ids 1100 to 1103 rows 9 to 12. A row inserted or moved here needs the same change there. Delta
// and Bypass are the two rows left out of presets.
const ParameterDescriptor kRows[kParameterCount] = {
    quality(),
    mapped(kThresholdPosId, "Threshold +", "dBFS", kThresholdMinDb, kThresholdMaxDb, -0.01, 2,
           thresholdToPlain, thresholdToNormalized, 1),
    mapped(kThresholdNegId, "Threshold -", "dBFS", kThresholdMinDb, kThresholdMaxDb, -0.01, 2,
           thresholdToPlain, thresholdToNormalized, 1),
    toggle(kLinkId, "Link", true, 1, 0, 1),
    mapped(kOutputTrimId, "Output Trim", "dB", kTrimMinDb, kTrimMaxDb, 0.0, 1, trimToPlain,
           trimToNormalized, 1),
    toggle(kDeltaId, "Delta", false, 1, 0, 0),
    toggle(kRenderBoostId, "Render Boost", true, 0, 0, 1),
    toggle(kBypassId, "Bypass", false, 1, 1, 0),
    toggle(kHeavyClipId, "Heavy Clip", false, 0, 0, 1),
    toggle(kDeClickId, "De-click", false, 0, 0, 1),
    mapped(kDeClickSensitivityId, "De-click Sensitivity", "%", 0.0, 100.0, 50.0, 0, percentToPlain,
           percentToNormalized, 1),
    toggle(kDeCrackleId, "De-crackle", false, 0, 0, 1),
    mapped(kDeCrackleAmountId, "De-crackle Amount", "%", 0.0, 100.0, 50.0, 0, percentToPlain,
           percentToNormalized, 1),
};

} // namespace

const ParameterDescriptor* parameterDescriptors()
{
    return kRows;
}

// Returns null for an id that is not a parameter, so the result must be checked before use.
const ParameterDescriptor* findParameterDescriptor(int32_t id)
{
    const int slot = parameterSlot(id);
    return slot < 0 ? nullptr : &kRows[slot];
}

int parameterSlot(int32_t id)
{
    // These ids are consecutive, so the offset is the slot: 102 gives 2.
    if (id >= kQualityId && id <= kRenderBoostId)
        return id - kQualityId;
    switch (id)
    {
    case kBypassId:
        return 7;
    case kHeavyClipId:
        return 8;
    case kDeClickId:
    case kDeClickSensitivityId:
    case kDeCrackleId:
    case kDeCrackleAmountId:
        // The four ids are consecutive too: 1102 gives 9 + 2 = 11.
        return 9 + (id - kDeClickId);
    default:
        return -1;
    }
}

// For example, an Output Trim default of 0 dB gives 24 / 30 = 0.8, and the Quality default, entry
// 1 of 3, gives 0.5.
double defaultNormalizedValue(const ParameterDescriptor& row)
{
    switch (row.kind)
    {
    case MappedRange:
        return row.toNormalized(row.defaultPlain);
    case Toggle:
        return row.defaultIndex != 0 ? 1.0 : 0.0;
    case StringList:
        return listIndexToNormalized(row.defaultIndex, row.listCount);
    default:
        return 0.0;
    }
}

double clamp01(double value)
{
    return clampOrLow(value, 0.0, 1.0);
}

// The 36 dB range is linear in decibels: 0.5 gives 18 - 30 = -12 dBFS.
double thresholdToPlain(double normalized)
{
    return clamp01(normalized) * (kThresholdMaxDb - kThresholdMinDb) + kThresholdMinDb;
}

double thresholdToNormalized(double dBFS)
{
    return (clampOrLow(dBFS, kThresholdMinDb, kThresholdMaxDb) - kThresholdMinDb) *
           (1.0 / (kThresholdMaxDb - kThresholdMinDb));
}

double trimToPlain(double normalized)
{
    const double dB = clamp01(normalized) * (kTrimMaxDb - kTrimMinDb) + kTrimMinDb;
    // 0 dB normalizes to 0.8, which binary floating point cannot hold exactly, so the way back may
    // leave a tiny remainder. Snapping it makes the neutral setting exactly 0.
    return std::fabs(dB) < kTrimSnapDb ? 0.0 : dB;
}

double trimToNormalized(double dB)
{
    return (clampOrLow(dB, kTrimMinDb, kTrimMaxDb) - kTrimMinDb) *
           (1.0 / (kTrimMaxDb - kTrimMinDb));
}

double percentToPlain(double normalized)
{
    return clamp01(normalized) * 100.0;
}

double percentToNormalized(double percent)
{
    return clamp01(percent * 0.01);
}

// Splits the range into three equal parts: 0.5 gives 1.5 and so index 1. A value of 1.0 gives 3,
// one past the end, which the minimum brings back to 2.
int qualityFromNormalized(double normalized)
{
    return std::min(static_cast<int>(clamp01(normalized) * kQualityCount), kQualityCount - 1);
}

// The factor 0.5 is one step between three entries and must change along with kQualityCount. The
// results 0, 0.5 and 1 map back to the same indices.
double qualityToNormalized(int index)
{
    return std::clamp(index, 0, kQualityCount - 1) * 0.5;
}

double listIndexToNormalized(int index, int count)
{
    // A list with one entry has no steps, and count - 1 would divide by zero.
    if (count < 2)
        return 0.0;
    return static_cast<double>(std::clamp(index, 0, count - 1)) / (count - 1);
}

// NaN compares false and therefore reads as off.
bool toggleFromNormalized(double normalized)
{
    return normalized >= 0.5;
}

double toggleToNormalized(bool on)
{
    return on ? 1.0 : 0.0;
}

// Settings within range survive the round trip apart from rounding, but a normalized value need
// not: a quality of 0.4 becomes index 1 and comes back as 0.5, and a toggle at 0.7 comes back as
// 1.
double normalizedFromSettings(int32_t id, const QvSettings& settings)
{
    switch (id)
    {
    case kQualityId:
        return qualityToNormalized(settings.quality);
    case kThresholdPosId:
        return thresholdToNormalized(settings.thresholdPos);
    case kThresholdNegId:
        return thresholdToNormalized(settings.thresholdNeg);
    case kLinkId:
        return toggleToNormalized(settings.link);
    case kOutputTrimId:
        return trimToNormalized(settings.outputTrim);
    case kDeltaId:
        return toggleToNormalized(settings.delta);
    case kRenderBoostId:
        return toggleToNormalized(settings.renderBoost);
    case kBypassId:
        return toggleToNormalized(settings.bypass);
    case kHeavyClipId:
        return toggleToNormalized(settings.heavyClip);
    case kDeClickId:
        return toggleToNormalized(settings.deClick);
    case kDeClickSensitivityId:
        return percentToNormalized(settings.deClickSensitivity);
    case kDeCrackleId:
        return toggleToNormalized(settings.deCrackle);
    case kDeCrackleAmountId:
        return percentToNormalized(settings.deCrackleAmount);
    default:
        return 0.0;
    }
}

} // namespace KorvaneQV
