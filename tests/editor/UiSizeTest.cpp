/*
 * Checks the arithmetic behind the editor's size: scales from DPI, the usable part of a work area,
 * and the layout that turns a wanted logical size into a scale, a logical size and a pixel size.
 * layoutFor chains these steps: it picks the scale by mode, takes the margin off the work area,
 * and passes both to computeUiSize, whose last argument lets the scale drop to fit.
 */
#include "editor/UiSize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace KorvaneQV;

namespace
{

struct LayoutCase
{
    const char* name;
    int32_t workWidth, workHeight;
    uint32_t dpi;
    UiSizeState state;
    UiViewSize expected;
    int32_t maxWidth, maxHeight;
};

// The view's layout as the editor makes it: auto mode follows the monitor's DPI and is limited
// to the usable work area; fixed mode keeps its scale.
UiViewSize layoutFor(const LayoutCase& c)
{
    const bool automatic = c.state.mode == kUiSizeAuto;
    const double scale = automatic ? scaleForDpi(c.dpi) : sanitizeFixedScale(c.state.scale);
    return computeUiSize(c.state.width, c.state.height, scale, usableArea(c.workWidth),
                         usableArea(c.workHeight), automatic);
}

TEST(UiSize, LayoutsOnCommonMonitors)
{
    // The third case in steps: 1366 x 728 leaves 1246 x 608. 608 / 560 = 1.0857 limits the scale
    // to 1.08. Rounding down, 1246 / 1.08 gives 1153 and 608 / 1.08 gives 562, which are 1245 x
    // 607 pixels. Fixed 1.25 may not drop, so 608 / 1.25 = 486 is raised to 560 and the view is
    // taller than the usable area.
    const LayoutCase cases[] = {
        {"full HD", 1920, 1040, 96, {}, {1.0, 1180, 640, 1180, 640}, 3840, 2400},
        {"4K at 200 %", 3840, 2100, 192, {}, {2.0, 1180, 640, 2360, 1280}, 1920, 1200},
        {"small laptop at 125 %: the scale drops to fit",
         1366,
         728,
         120,
         {},
         {1.08, 1153, 562, 1245, 607},
         3555,
         2222},
        {"small laptop, fixed 1.25: the minimum height wins",
         1366,
         728,
         120,
         {kUiSizeFixed, 1.25, 1180, 640},
         {1.25, 996, 560, 1245, 700},
         3072,
         1920},
        {"wanted size larger than the area",
         1920,
         1040,
         144,
         {kUiSizeAuto, 1.0, 1500, 900},
         {1.5, 1200, 613, 1800, 920},
         2560,
         1600},
        {"no monitor information counts as the largest area",
         0,
         0,
         96,
         {kUiSizeAuto, 1.0, 3840, 2400},
         {1.0, 3840, 2400, 3840, 2400},
         3840,
         2400},
    };
    for (const LayoutCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const UiViewSize size = layoutFor(c);
        EXPECT_NEAR(size.scale, c.expected.scale, 1e-12);
        EXPECT_EQ(size.width, c.expected.width);
        EXPECT_EQ(size.height, c.expected.height);
        EXPECT_EQ(size.pixelWidth, c.expected.pixelWidth);
        EXPECT_EQ(size.pixelHeight, c.expected.pixelHeight);
        EXPECT_EQ(maxWidthForScale(size.scale), c.maxWidth);
        EXPECT_EQ(maxHeightForScale(size.scale), c.maxHeight);
    }
}

TEST(UiSize, FitScaleIsTheLargestHundredthThatFits)
{
    // The tighter side decides: 1800 / 960 = 1.875 but 920 / 560 = 1.642, rounded down to 1.64.
    // Rounding up would overflow the area.
    EXPECT_DOUBLE_EQ(fitScaleForArea(usableArea(1920), usableArea(1040)), 164 * 0.01);
    EXPECT_DOUBLE_EQ(fitScaleForArea(usableArea(1366), usableArea(728)), 108 * 0.01);
    // Without a lower bound, unlike the layout.
    EXPECT_DOUBLE_EQ(fitScaleForArea(500, 300), 52 * 0.01);
    EXPECT_DOUBLE_EQ(fitScaleForArea(0, 0), 400 * 0.01);
}

TEST(UiSize, UsableAreaLeavesTheMargin)
{
    EXPECT_EQ(usableArea(0), 0);
    EXPECT_EQ(usableArea(-5), 0);
    // A real but tiny area becomes 1, not 0, because 0 means that the area is unknown and counts
    // as the largest.
    EXPECT_EQ(usableArea(50), 1);
    EXPECT_EQ(usableArea(121), 1);
    EXPECT_EQ(usableArea(1920), 1800);
}

TEST(UiSize, ScaleSanitisers)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 1.005 rounds to 1.0, not 1.01, because the nearest double lies just below 1.005.
    const struct
    {
        double in, autoScale, fixedScale;
    } cases[] = {
        {0.0, 1.0, 1.0},   {-1.0, 1.0, 1.0},    {inf, 1.0, 1.0},    {nan, 1.0, 1.0},
        {0.5, 0.75, 0.75}, {5.0, 4.0, 2.0},     {1.005, 1.0, 1.0},  {144.0 / 96.0, 1.5, 1.5},
        {2.5, 2.5, 2.0},   {1.376, 1.38, 1.38}, {1.15, 1.15, 1.15},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.in);
        EXPECT_NEAR(sanitizeAutoScale(c.in), c.autoScale, 1e-12);
        EXPECT_NEAR(sanitizeFixedScale(c.in), c.fixedScale, 1e-12);
    }
    EXPECT_EQ(scaleForDpi(0), 1.0);
    EXPECT_EQ(scaleForDpi(96), 1.0);
    EXPECT_DOUBLE_EQ(scaleForDpi(120), 1.25);
    EXPECT_DOUBLE_EQ(scaleForDpi(480), 4.0);
}

TEST(UiSize, StateSanitisingKeepsOnlyKnownModesAndSizes)
{
    const UiSizeState fixed = sanitizeUiSizeState({kUiSizeFixed, 3.0, 100, 5000});
    EXPECT_EQ(fixed.mode, kUiSizeFixed);
    EXPECT_DOUBLE_EQ(fixed.scale, 2.0);
    EXPECT_EQ(fixed.width, 960);
    EXPECT_EQ(fixed.height, 2400);

    // Mode 7 becomes auto before the scale is checked, so 3.0 survives under the auto limit of
    // 4.0.
    const UiSizeState unknown = sanitizeUiSizeState({7, 3.0, 5000, 100});
    EXPECT_EQ(unknown.mode, kUiSizeAuto);
    EXPECT_DOUBLE_EQ(unknown.scale, 3.0);
    EXPECT_EQ(unknown.width, 3840);
    EXPECT_EQ(unknown.height, 560);
}

} // namespace
