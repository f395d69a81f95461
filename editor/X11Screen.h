#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace KorvaneQV
{

// The screen facts the Linux editor reads from X, kept apart from Xlib so they can be tested.
struct ScreenRect
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    bool contains(int32_t px, int32_t py) const
    {
        return px >= x && py >= y && px < x + width && py < y + height;
    }
};

// The DPI in the X resources' "Xft.dpi" line (the desktop's font scaling); 0 when absent.
uint32_t xftDpi(const char* resources);
// The DPI GDK_SCALE stands for (an integer factor of 96); 0 when it is not a positive integer.
uint32_t gdkScaleDpi(const char* gdkScale);

// The monitor holding the point, else the primary one (the first when none is marked).
std::optional<ScreenRect> monitorAt(const std::vector<ScreenRect>& monitors, int primary,
                                    int32_t px, int32_t py);
// The part of the monitor the desktop leaves for windows; the monitor itself when the work area
// does not overlap it (or the desktop sets none).
ScreenRect workAreaOf(const ScreenRect& monitor, const std::optional<ScreenRect>& desktopWorkArea);

} // namespace KorvaneQV
