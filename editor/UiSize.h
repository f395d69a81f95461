#pragma once

#include <cstdint>

namespace KorvaneQV
{

// The editor window's size rules: the page is laid out for a logical size and drawn at a scale
// factor; the window's pixel size is the logical size times the scale.

constexpr int32_t kMinUiWidth = 960;
constexpr int32_t kMinUiHeight = 560;
// Also the largest pixel size of the window.
constexpr int32_t kMaxUiWidth = 3840;
constexpr int32_t kMaxUiHeight = 2400;
constexpr int32_t kDefaultUiWidth = 1180;
constexpr int32_t kDefaultUiHeight = 640;
constexpr double kMinUiScale = 0.75;
constexpr double kMaxAutoUiScale = 4.0;
constexpr double kMaxFixedUiScale = 2.0;
// The scale presets offered to the page are these percentages times 0.01.
constexpr int32_t kUiScalePresetPercents[] = {75, 100, 125, 150, 175, 200};
// Subtracted from the work area's width and height, for the host's own window frame.
constexpr int32_t kWorkAreaMargin = 120;
constexpr double kReferenceDpi = 96.0;
// Keeps floors, ceilings and comparisons of computed scales from falling one step short.
constexpr double kUiSizeTolerance = 1e-9;

enum UiSizeMode : int32_t
{
    kUiSizeAuto = 0,  // the scale follows the host or the monitor
    kUiSizeFixed = 1, // the stored scale is used
};

struct UiSizeState
{
    int32_t mode = kUiSizeAuto;
    // In auto mode the effective scale last used, in fixed mode the chosen one.
    double scale = 1.0;
    int32_t width = kDefaultUiWidth; // logical pixels
    int32_t height = kDefaultUiHeight;
};

struct UiViewSize
{
    double scale = 1.0;
    int32_t width = kDefaultUiWidth; // logical
    int32_t height = kDefaultUiHeight;
    int32_t pixelWidth = kDefaultUiWidth;
    int32_t pixelHeight = kDefaultUiHeight;
};

// What the page is told about an open view's size.
struct UiSizeInfo
{
    UiSizeState state;
    double scale = 1.0;
    double autoScale = 1.0;
    double fitScale = 2.0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t maxWidth = 0;
    int32_t maxHeight = 0;
};

// Non-finite or non-positive scales give 1.0; others are rounded to 0.01 and limited to
// 0.75..4.0 (auto) or 0.75..2.0 (fixed).
double sanitizeAutoScale(double scale);
double sanitizeFixedScale(double scale);
// Mode 1 stays fixed, every other mode becomes auto; the size is limited to the logical range.
UiSizeState sanitizeUiSizeState(const UiSizeState& state);

// The view's layout for a wanted logical size and scale on a work area (0 or less: no limit).
// With limitToArea the scale is lowered until the minimum size fits the area; the minimum
// logical size always wins, so a large fixed scale may exceed the area.
UiViewSize computeUiSize(int32_t width, int32_t height, double scale, int32_t areaWidth,
                         int32_t areaHeight, bool limitToArea);
// The largest scale, in steps of 0.01, at which the minimum size fits the area.
double fitScaleForArea(int32_t areaWidth, int32_t areaHeight);
// A work-area extent less the margin; 0 (no information) stays 0.
int32_t usableArea(int32_t extent);
double scaleForDpi(uint32_t dpi);
// The largest logical size whose pixels stay within the maximum at scale s.
int32_t maxWidthForScale(double s);
int32_t maxHeightForScale(double s);

} // namespace KorvaneQV
