/*
 * Pins down the plug-in's parameter table and the conversions built on it by comparing both with
 * numbers written out here. The table is read in slot order, and ids must lead back to the same
 * slots. Conversions between normalized and plain values are checked at range ends, at step
 * borders and with NaN. The last tests work on whole settings objects: parameters to settings,
 * defaults to default settings, and settings back to parameters.
 */
#include "plugin/ParameterTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

using namespace KorvaneQV;

namespace
{

// NaN fails every ordered comparison, so std::clamp alone would let it through. The conversions
// given it below must still return the low end of their range, or false for a toggle.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Ids and defaults are plain literals rather than the table's own constants, so changing a
// constant cannot quietly change the expectation with it.
struct ExpectedRow
{
    int32_t id;
    const char* title;
    const char* units;
    int32_t kind;
    double defaultNormalized;
    uint8_t canAutomate;
    uint8_t isBypass;
    uint8_t savedInPreset;
};

// The position of a row is its slot. Surplus rows would not compile; missing ones would be
// zero-filled and fail the comparison. The threshold default is -0.01 dBFS in a range of -30 to 6:
// (-0.01 + 30) / 36 = 29.99 / 36. The 0.8 of Output Trim is 0 dB in a range of -24 to 6: 24 / 30.
const ExpectedRow kExpectedRows[kParameterCount] = {
    {100, "Quality", "", StringList, 0.5, 0, 0, 1},
    {101, "Threshold +", "dBFS", MappedRange, 29.99 / 36.0, 1, 0, 1},
    {102, "Threshold -", "dBFS", MappedRange, 29.99 / 36.0, 1, 0, 1},
    {103, "Link", "", Toggle, 1.0, 1, 0, 1},
    {104, "Output Trim", "dB", MappedRange, 0.8, 1, 0, 1},
    {105, "Delta", "", Toggle, 0.0, 1, 0, 0},
    {106, "Render Boost", "", Toggle, 1.0, 0, 0, 1},
    {1, "Bypass", "", Toggle, 0.0, 1, 1, 0},
    {1000, "Heavy Clip", "", Toggle, 0.0, 0, 0, 1},
    {1100, "De-click", "", Toggle, 0.0, 0, 0, 1},
    {1101, "De-click Sensitivity", "%", MappedRange, 0.5, 1, 0, 1},
    {1102, "De-crackle", "", Toggle, 0.0, 0, 0, 1},
    {1103, "De-crackle Amount", "%", MappedRange, 0.5, 1, 0, 1},
};

TEST(ParameterTable, RowsInSlotOrder)
{
    const ParameterDescriptor* rows = parameterDescriptors();
    for (int slot = 0; slot < kParameterCount; ++slot)
    {
        const ExpectedRow& expected = kExpectedRows[slot];
        const ParameterDescriptor& row = rows[slot];
        SCOPED_TRACE(expected.title);
        EXPECT_EQ(row.id, expected.id);
        EXPECT_STREQ(row.title, expected.title);
        EXPECT_STREQ(row.units, expected.units);
        EXPECT_EQ(row.kind, expected.kind);
        EXPECT_NEAR(defaultNormalizedValue(row), expected.defaultNormalized, 1e-12);
        EXPECT_EQ(row.canAutomate, expected.canAutomate);
        EXPECT_EQ(row.isBypass, expected.isBypass);
        EXPECT_EQ(row.savedInPreset, expected.savedInPreset);
        // This is the way back: the id gives the slot again, and the lookup returns the table's
        // own row, not a copy.
        EXPECT_EQ(parameterSlot(row.id), slot);
        EXPECT_EQ(findParameterDescriptor(row.id), &row);
        // Only mapped ranges carry a conversion function, so toPlain is null for toggles and
        // lists.
        EXPECT_EQ(row.toPlain != nullptr, row.kind == MappedRange);
    }
    EXPECT_EQ(rows[0].listCount, 3);
    EXPECT_STREQ(rows[0].listEntries[2], "High");
}

TEST(ParameterTable, UnknownIdsHaveNoSlot)
{
    // These ids lie just beside the used ones, 1, 100 to 106, 1000 and 1100 to 1103, where an
    // off-by-one range check would slip. -1 is also the result that means no slot.
    for (int32_t id : {0, 2, 99, 107, 999, 1001, 1099, 1104, -1})
    {
        EXPECT_EQ(parameterSlot(id), -1) << id;
        EXPECT_EQ(findParameterDescriptor(id), nullptr) << id;
    }
}

TEST(ParameterTable, MappingEdges)
{
    // The three entries share the range in thirds: 0.3333 times 3 is just below 1 and gives 0,
    // while 0.67 times 3 is 2.01 and gives 2. At 1.0 the product is 3, which must be held to the
    // last index, 2.
    EXPECT_EQ(qualityFromNormalized(0.0), 0);
    EXPECT_EQ(qualityFromNormalized(0.3333), 0);
    EXPECT_EQ(qualityFromNormalized(1.0 / 3.0), 1);
    EXPECT_EQ(qualityFromNormalized(0.5), 1);
    EXPECT_EQ(qualityFromNormalized(0.66), 1);
    EXPECT_EQ(qualityFromNormalized(0.67), 2);
    EXPECT_EQ(qualityFromNormalized(1.0), 2);
    EXPECT_EQ(qualityFromNormalized(kNaN), 0);
    // Indices outside the list are held to its ends before they are scaled.
    EXPECT_EQ(qualityToNormalized(7), 1.0);
    EXPECT_EQ(qualityToNormalized(-1), 0.0);

    EXPECT_EQ(thresholdToPlain(0.0), -30.0);
    EXPECT_EQ(thresholdToPlain(1.0), 6.0);
    EXPECT_EQ(thresholdToPlain(kNaN), -30.0);
    EXPECT_NEAR(thresholdToNormalized(-0.01), 0.8330555555, 1e-9);
    EXPECT_EQ(thresholdToNormalized(10.0), 1.0);
    EXPECT_EQ(thresholdToNormalized(kNaN), 0.0);

    EXPECT_EQ(trimToPlain(0.0), -24.0);
    EXPECT_EQ(trimToPlain(1.0), 6.0);
    EXPECT_EQ(trimToPlain(0.8), 0.0);
    // 0.8f is about 0.800000012, which the straight formula -24 + 30 * x turns into roughly
    // 0.00000036 dB. The result must be exactly 0, so values this close to zero have to be snapped
    // to it.
    EXPECT_EQ(trimToPlain(static_cast<double>(0.8f)), 0.0); // as the processor stores it
    EXPECT_EQ(trimToNormalized(kNaN), 0.0);

    EXPECT_EQ(percentToPlain(2.0), 100.0);
    EXPECT_EQ(percentToNormalized(-5.0), 0.0);
    EXPECT_EQ(percentToNormalized(kNaN), 0.0);
    // With a single entry the divisor, count minus one, would be zero, so this case must yield
    // 0.0. With three entries index 5 is held to 2, which gives 1.0.
    EXPECT_EQ(listIndexToNormalized(5, 1), 0.0);
    EXPECT_EQ(listIndexToNormalized(5, 3), 1.0);

    EXPECT_TRUE(toggleFromNormalized(0.5));
    EXPECT_FALSE(toggleFromNormalized(0.4999));
    EXPECT_FALSE(toggleFromNormalized(kNaN));
}

TEST(ParameterTable, SettingsTakeEveryFieldFromTheParameters)
{
    // Each value differs from its default, so a field that is not taken over shows up. 0.5 gives
    // -30 + 0.5 * 36 = -12 dBFS and 0.25 gives -21; 2.0 is beyond the range and ends at 100 %.
    const std::map<int32_t, double> values = {
        {kQualityId, 1.0},
        {kThresholdPosId, 0.5},
        {kThresholdNegId, 0.25},
        {kLinkId, 0.0},
        {kOutputTrimId, 0.0},
        {kDeltaId, 1.0},
        {kRenderBoostId, 0.0},
        {kBypassId, 1.0},
        {kHeavyClipId, 1.0},
        {kDeClickId, 1.0},
        {kDeClickSensitivityId, 0.2},
        {kDeCrackleId, 1.0},
        {kDeCrackleAmountId, 2.0},
    };
    // at throws for an id that is not in the map, so a request for an unlisted parameter fails the
    // test.
    const QvSettings s = settingsFromParameters([&](int32_t id) { return values.at(id); });
    EXPECT_EQ(s.quality, 2);
    EXPECT_DOUBLE_EQ(s.thresholdPos, -12.0);
    EXPECT_DOUBLE_EQ(s.thresholdNeg, -21.0);
    EXPECT_FALSE(s.link);
    EXPECT_DOUBLE_EQ(s.outputTrim, -24.0);
    EXPECT_TRUE(s.delta);
    EXPECT_FALSE(s.renderBoost);
    EXPECT_TRUE(s.bypass);
    EXPECT_TRUE(s.heavyClip);
    EXPECT_TRUE(s.deClick);
    EXPECT_DOUBLE_EQ(s.deClickSensitivity, 20.0);
    EXPECT_TRUE(s.deCrackle);
    EXPECT_DOUBLE_EQ(s.deCrackleAmount, 100.0);
}

TEST(ParameterTable, DefaultParametersGiveDefaultSettings)
{
    const ParameterDescriptor* rows = parameterDescriptors();
    const QvSettings s = settingsFromParameters(
        [&](int32_t id)
        {
            // The value passes through float, as it does in the processor. That shifts the
            // threshold slightly, hence its tolerance below, while the trim must still come out as
            // exactly 0.
            return static_cast<double>(
                static_cast<float>(defaultNormalizedValue(rows[parameterSlot(id)])));
        });
    const QvSettings defaults;
    EXPECT_EQ(s.quality, defaults.quality);
    EXPECT_NEAR(s.thresholdPos, defaults.thresholdPos, 1e-5);
    EXPECT_EQ(s.link, defaults.link);
    EXPECT_EQ(s.outputTrim, 0.0);
    EXPECT_EQ(s.renderBoost, defaults.renderBoost);
    EXPECT_EQ(s.bypass, defaults.bypass);
    EXPECT_NEAR(s.deClickSensitivity, 50.0, 1e-9);
}

TEST(ParameterTable, NormalizedFromSettingsInvertsSettingsFromParameters)
{
    QvSettings s;
    s.quality = 2;
    s.thresholdPos = -12.0;
    s.thresholdNeg = -40.0; // below the range: clamped
    s.link = false;
    s.outputTrim = -10.0;
    s.delta = true;
    s.renderBoost = false;
    s.bypass = true;
    s.heavyClip = true;
    s.deClick = true;
    s.deClickSensitivity = 20.0;
    s.deCrackle = true;
    s.deCrackleAmount = 150.0; // above the range: clamped

    // Worked from the settings above: (-12 + 30) / 36 = 0.5 and (-10 + 24) / 30 = 14 / 30. The -40
    // ends at the bottom of its range, 0.0, and the 150 at the top, 1.0.
    const std::map<int32_t, double> expected = {
        {kQualityId, 1.0},
        {kThresholdPosId, 0.5},
        {kThresholdNegId, 0.0},
        {kLinkId, 0.0},
        {kOutputTrimId, 14.0 / 30.0},
        {kDeltaId, 1.0},
        {kRenderBoostId, 0.0},
        {kBypassId, 1.0},
        {kHeavyClipId, 1.0},
        {kDeClickId, 1.0},
        {kDeClickSensitivityId, 0.2},
        {kDeCrackleId, 1.0},
        {kDeCrackleAmountId, 1.0},
    };
    for (const auto& [id, value] : expected)
    {
        SCOPED_TRACE(id);
        EXPECT_NEAR(normalizedFromSettings(id, s), value, 1e-12);
    }
    // An unknown id gives 0.0 and no error, so a caller cannot tell it from a real value at the
    // low end.
    EXPECT_EQ(normalizedFromSettings(9999, s), 0.0);
    EXPECT_EQ(normalizedFromSettings(kQualityId, QvSettings{.quality = 7}), 1.0);

    // thresholdNeg and deCrackleAmount are left out of the comparison: having been clamped, they
    // come back as -30 and 100, not as -40 and 150.
    const QvSettings back =
        settingsFromParameters([&](int32_t id) { return normalizedFromSettings(id, s); });
    EXPECT_EQ(back.quality, 2);
    EXPECT_NEAR(back.thresholdPos, -12.0, 1e-9);
    EXPECT_NEAR(back.outputTrim, -10.0, 1e-9);
    EXPECT_NEAR(back.deClickSensitivity, 20.0, 1e-9);
    EXPECT_TRUE(back.delta && back.bypass && back.heavyClip && back.deClick && back.deCrackle);
    EXPECT_FALSE(back.link || back.renderBoost);
}

} // namespace
