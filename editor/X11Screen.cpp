/*
 * Derives a DPI from two kinds of text setting, and picks a monitor and its usable area from plain
 * rectangles. The functions make no X calls and keep no state, so they can run in any order. The
 * DPI functions return 0 for input they cannot use, and monitorAt yields a rectangle that
 * workAreaOf can narrow.
 */
#include "editor/X11Screen.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace KorvaneQV
{
namespace
{

constexpr uint32_t kReferenceDpiValue = 96;
constexpr std::string_view kXftDpiKey = "Xft.dpi:";

} // namespace

uint32_t xftDpi(const char* resources)
{
    if (resources == nullptr)
        return 0;
    std::string_view text(resources);
    while (!text.empty())
    {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Drops the line from the text before testing it, so that continue moves on; a last line
        // without a line feed empties the text and ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.substr(0, kXftDpiKey.size()) != kXftDpiKey)
            continue;
        line.remove_prefix(kXftDpiKey.size());
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos)
            return 0;
        double dpi = 0.0;
        const auto [last, error] =
            std::from_chars(line.data() + start, line.data() + line.size(), dpi);
        // Text after the number is ignored, and 143.6 gives 144. The range test also turns away
        // infinity and NaN, which from_chars accepts.
        return error == std::errc{} && dpi > 0.0 && dpi < 10000.0
                   ? static_cast<uint32_t>(std::lround(dpi))
                   : 0;
    }
    return 0;
}

uint32_t gdkScaleDpi(const char* gdkScale)
{
    if (gdkScale == nullptr)
        return 0;
    const std::string_view text(gdkScale);
    uint32_t factor = 0;
    const auto [last, error] = std::from_chars(text.data(), text.data() + text.size(), factor);
    // The whole text must be used up, so "2.5" is refused, while "2" gives 192.
    if (error != std::errc{} || last != text.data() + text.size() || factor == 0 || factor > 8)
        return 0;
    return factor * kReferenceDpiValue;
}

std::optional<ScreenRect> monitorAt(const std::vector<ScreenRect>& monitors, int primary,
                                    int32_t px, int32_t py)
{
    for (const ScreenRect& monitor : monitors)
        if (monitor.contains(px, py))
            return monitor;
    if (monitors.empty())
        return std::nullopt;
    // An index outside the list, such as -1, selects the first monitor.
    return primary >= 0 && primary < static_cast<int>(monitors.size())
               ? monitors[static_cast<size_t>(primary)]
               : monitors.front();
}

ScreenRect workAreaOf(const ScreenRect& monitor, const std::optional<ScreenRect>& desktopWorkArea)
{
    if (!desktopWorkArea)
        return monitor;
    // Intersects the two rectangles: a 1920x1080 monitor at (1920, 0) and a 3840x1050 work area at
    // (0, 30) give 1920x1050 at (1920, 30).
    const int32_t left = std::max(monitor.x, desktopWorkArea->x);
    const int32_t top = std::max(monitor.y, desktopWorkArea->y);
    const int32_t right =
        std::min(monitor.x + monitor.width, desktopWorkArea->x + desktopWorkArea->width);
    const int32_t bottom =
        std::min(monitor.y + monitor.height, desktopWorkArea->y + desktopWorkArea->height);
    if (right <= left || bottom <= top)
        return monitor;
    return {left, top, right - left, bottom - top};
}

} // namespace KorvaneQV
