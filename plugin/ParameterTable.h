#pragma once

#include "engine/QvSettings.h"

#include <cstdint>

namespace KorvaneQV
{

// The 13 host parameters as the processor, the controller and the presets all see them.

enum ParameterId : int32_t
{
    kQualityId = 100,
    kThresholdPosId = 101,
    kThresholdNegId = 102,
    kLinkId = 103,
    kOutputTrimId = 104,
    kDeltaId = 105,
    kRenderBoostId = 106,
    kBypassId = 1,
    kHeavyClipId = 1000,
    kDeClickId = 1100,
    kDeClickSensitivityId = 1101,
    kDeCrackleId = 1102,
    kDeCrackleAmountId = 1103,
};

enum ParameterKind : int32_t
{
    MappedRange = 0,
    Toggle = 1,
    StringList = 2,
};

constexpr int kParameterCount = 13;

struct ParameterDescriptor
{
    int32_t id = 0;
    const char* title = "";
    const char* units = "";
    int32_t kind = MappedRange;
    double minPlain = 0.0;
    double maxPlain = 0.0;
    double defaultPlain = 0.0;
    int32_t precision = 0;
    double (*toPlain)(double normalized) = nullptr;
    double (*toNormalized)(double plain) = nullptr;
    const char* const* listEntries = nullptr;
    int32_t listCount = 0;
    int32_t defaultIndex = 0; // StringList: default entry; Toggle: nonzero is on
    uint8_t canAutomate = 0;
    uint8_t isBypass = 0;
    uint8_t savedInPreset = 0;
};

// The first of kParameterCount rows; a row's position is its slot.
const ParameterDescriptor* parameterDescriptors();
const ParameterDescriptor* findParameterDescriptor(int32_t id);
// 0 to 12, or -1 for an id that is not a parameter.
int parameterSlot(int32_t id);
double defaultNormalizedValue(const ParameterDescriptor& row);

// Values above 1 become 1; values not at least 0 (NaN included) become 0.
double clamp01(double value);

double thresholdToPlain(double normalized);
double thresholdToNormalized(double dBFS);
double trimToPlain(double normalized);
double trimToNormalized(double dB);
double percentToPlain(double normalized);
double percentToNormalized(double percent);
int qualityFromNormalized(double normalized);
double qualityToNormalized(int index);
double listIndexToNormalized(int index, int count);
bool toggleFromNormalized(double normalized);
double toggleToNormalized(bool on);

// The restoration settings for the parameters' normalized values; value(id) yields one as a
// double. Every field is taken from the parameters, none keeps its default.
template <typename Getter>
QvSettings settingsFromParameters(Getter&& value)
{
    QvSettings settings;
    settings.quality = qualityFromNormalized(value(kQualityId));
    settings.thresholdPos = thresholdToPlain(value(kThresholdPosId));
    settings.thresholdNeg = thresholdToPlain(value(kThresholdNegId));
    settings.link = toggleFromNormalized(value(kLinkId));
    settings.outputTrim = trimToPlain(value(kOutputTrimId));
    settings.delta = toggleFromNormalized(value(kDeltaId));
    settings.renderBoost = toggleFromNormalized(value(kRenderBoostId));
    settings.bypass = toggleFromNormalized(value(kBypassId));
    settings.heavyClip = toggleFromNormalized(value(kHeavyClipId));
    settings.deClick = toggleFromNormalized(value(kDeClickId));
    settings.deClickSensitivity = percentToPlain(value(kDeClickSensitivityId));
    settings.deCrackle = toggleFromNormalized(value(kDeCrackleId));
    settings.deCrackleAmount = percentToPlain(value(kDeCrackleAmountId));
    return settings;
}

// The normalized value that the parameter id takes for these settings: the inverse of
// settingsFromParameters (0 for an id that is not a parameter).
double normalizedFromSettings(int32_t id, const QvSettings& settings);

} // namespace KorvaneQV
