/*
 * Does the arithmetic that turns a wanted logical size, a scale and a work area into the window's
 * layout, in plain functions without shared state. The sanitisers bring a scale into range and
 * usableArea takes the margin off the area; computeUiSize expects both to have been done and
 * combines the results. Logical sizes are rounded down so that they stay within the area.
 */
#include "editor/UiSize.h"

#include <algorithm>
#include <cmath>

namespace KorvaneQV
{

namespace
{

constexpr double kPercent = 0.01;
constexpr double kInverseMinWidth = 1.0 / kMinUiWidth;
constexpr double kInverseMinHeight = 1.0 / kMinUiHeight;

double sanitizeScale(double scale, double maximum)
{
    if (!std::isfinite(scale) || !(scale > 0.0))
        return 1.0;
    // 1.333 becomes 1.33. The clamp comes last, so 0.5 ends at 0.75 and rounding cannot leave the
    // range.
    const double rounded = std::round(scale * 100.0) * kPercent;
    return std::clamp(rounded, kMinUiScale, maximum);
}

// An area extent of 0 or less counts as the largest.
int32_t areaExtent(int32_t extent, int32_t maximum)
{
    return extent <= 0 ? maximum : std::min(extent, maximum);
}

double fitForExtents(int32_t aw, int32_t ah)
{
    return std::min(ah * kInverseMinHeight, aw * kInverseMinWidth);
}

double floorToPercent(double scale)
{
    // 1.15 * 100 comes out just under 115 in binary, and without the tolerance the floor would
    // give 114.
    return std::floor(scale * 100.0 + kUiSizeTolerance) * kPercent;
}

// floor(extent x r), where r is the reciprocal of the scale (not a division by it).
int32_t logicalForArea(int32_t extent, double r, int32_t maximum)
{
    const double logical = std::floor(extent * r + kUiSizeTolerance);
    return logical >= maximum ? maximum : static_cast<int32_t>(logical);
}

int32_t largestLogical(double extent, double s, int32_t maximum)
{
    if (!(s > 0.0))
        return maximum;
    const double logical = std::floor(extent / s + kUiSizeTolerance);
    // Compared as a double before the cast, since a very small s gives a quotient too large for
    // int32_t.
    return logical >= maximum ? maximum : static_cast<int32_t>(logical);
}

} // namespace

double sanitizeAutoScale(double scale)
{
    return sanitizeScale(scale, kMaxAutoUiScale);
}

double sanitizeFixedScale(double scale)
{
    return sanitizeScale(scale, kMaxFixedUiScale);
}

UiSizeState sanitizeUiSizeState(const UiSizeState& state)
{
    UiSizeState s;
    s.mode = state.mode == kUiSizeFixed ? kUiSizeFixed : kUiSizeAuto;
    s.scale =
        s.mode == kUiSizeFixed ? sanitizeFixedScale(state.scale) : sanitizeAutoScale(state.scale);
    s.width = std::clamp(state.width, kMinUiWidth, kMaxUiWidth);
    s.height = std::clamp(state.height, kMinUiHeight, kMaxUiHeight);
    return s;
}

// For 1180 x 640 at scale 2.0 on an area of 1800 x 920 with limitToArea, the fit is 920 / 560,
// about 1.643, floored to 1.64. The area then holds 1097 x 560 logical, which makes 1799 x 918
// pixels.
UiViewSize computeUiSize(int32_t width, int32_t height, double scale, int32_t areaWidth,
                         int32_t areaHeight, bool limitToArea)
{
    const int32_t aw = areaExtent(areaWidth, kMaxUiWidth);
    const int32_t ah = areaExtent(areaHeight, kMaxUiHeight);
    if (limitToArea)
    {
        const double fit = fitForExtents(aw, ah);
        if (scale > fit)
            scale = std::max(floorToPercent(fit), kMinUiScale);
    }
    // Scales below the minimum never come from the sanitisers; they would only widen the area.
    const double r = 1.0 / (scale > kMinUiScale ? scale : kMinUiScale);
    UiViewSize size;
    size.scale = scale;
    size.width = std::max(kMinUiWidth, std::min(logicalForArea(aw, r, kMaxUiWidth),
                                                std::clamp(width, kMinUiWidth, kMaxUiWidth)));
    size.height = std::max(kMinUiHeight, std::min(logicalForArea(ah, r, kMaxUiHeight),
                                                  std::clamp(height, kMinUiHeight, kMaxUiHeight)));
    size.pixelWidth =
        static_cast<int32_t>(std::min<long>(std::lround(size.width * scale), kMaxUiWidth));
    size.pixelHeight =
        static_cast<int32_t>(std::min<long>(std::lround(size.height * scale), kMaxUiHeight));
    return size;
}

double fitScaleForArea(int32_t areaWidth, int32_t areaHeight)
{
    return floorToPercent(
        fitForExtents(areaExtent(areaWidth, kMaxUiWidth), areaExtent(areaHeight, kMaxUiHeight)));
}

int32_t usableArea(int32_t extent)
{
    // An extent of 100 would fall to -20, so it is held at 1; a result of 0 or less would read as
    // no limit.
    return extent <= 0 ? 0 : std::max(extent - kWorkAreaMargin, 1);
}

double scaleForDpi(uint32_t dpi)
{
    // 144 dpi gives 1.5; an unknown dpi of 0 gives 1.0.
    return dpi == 0 ? 1.0 : sanitizeAutoScale(dpi * (1.0 / kReferenceDpi));
}

int32_t maxWidthForScale(double s)
{
    // At 1.5 this is 2560; at 0.75 the quotient of 5120 is held to 3840.
    return largestLogical(kMaxUiWidth, s, kMaxUiWidth);
}

int32_t maxHeightForScale(double s)
{
    return largestLogical(kMaxUiHeight, s, kMaxUiHeight);
}

} // namespace KorvaneQV
