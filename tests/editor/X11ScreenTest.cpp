/*
 * Checks the calculations that turn desktop settings into a DPI and a usable work area, then the
 * work area read from a live X server. The first two tests need no display; the fixture opens its
 * own connection and skips its test when there is none. That test publishes a work area on the
 * root window and expects systemDisplay() to report it, so XSync has to bring the property to the
 * server before the query.
 */
#include "editor/X11Screen.h"
#include "editor/EditorDisplay.h"

#include <gtest/gtest.h>

// Xlib's macros (None, Bool, Status) would break GoogleTest's headers: included after them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <cstdlib>

using namespace KorvaneQV;

namespace
{

TEST(X11Screen, DpiComesFromTheResourcesOrGdkScale)
{
    EXPECT_EQ(xftDpi("Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n"), 144u);
    EXPECT_EQ(xftDpi("Xft.dpi: 120.4"), 120u);
    EXPECT_EQ(xftDpi("Xcursor.size:\t24\n"), 0u);
    EXPECT_EQ(xftDpi("Xft.dpi:\tlarge\n"), 0u);
    EXPECT_EQ(xftDpi("Xft.dpi:\t-96\n"), 0u);
    EXPECT_EQ(xftDpi(nullptr), 0u);
    EXPECT_EQ(gdkScaleDpi("2"), 192u);
    for (const char* bad : {"0", "1.5", "x", "", "-2", "99"})
        EXPECT_EQ(gdkScaleDpi(bad), 0u) << bad;
    EXPECT_EQ(gdkScaleDpi(nullptr), 0u);
}

TEST(X11Screen, TheWorkAreaIsTheMonitorUnderThePointerLessTheDesktopsPanels)
{
    const std::vector<ScreenRect> monitors = {{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}};
    EXPECT_EQ(monitorAt(monitors, 0, 2000, 100)->x, 1920);
    EXPECT_EQ(monitorAt(monitors, 1, -50, -50)->x, 1920); // off every monitor: the primary
    EXPECT_EQ(monitorAt(monitors, -1, -50, -50)->x, 0);
    EXPECT_FALSE(monitorAt({}, 0, 0, 0).has_value());

    // A panel 40 pixels high along the top of the whole desktop.
    const ScreenRect area = workAreaOf(monitors[1], ScreenRect{0, 40, 4480, 1400});
    // The result is the overlap of monitor and work area: x runs from 1920 to 4480, which gives
    // 2560, and y from 40 to 1440, which gives 1400.
    EXPECT_EQ(area.x, 1920);
    EXPECT_EQ(area.y, 40);
    EXPECT_EQ(area.width, 2560);
    EXPECT_EQ(area.height, 1400);
    EXPECT_EQ(workAreaOf(monitors[0], std::nullopt).height, 1080);
    // A work area that does not touch the monitor is passed over, so the monitor keeps its full
    // width instead of an empty overlap.
    EXPECT_EQ(workAreaOf(monitors[0], ScreenRect{5000, 0, 10, 10}).width, 1920);
}

// Against the X server the test runs under (Xvfb with one 1920 x 1080 screen in CTest).
class X11DisplayTest : public testing::Test
{
protected:
    void SetUp() override
    {
        display = XOpenDisplay(nullptr);
        if (display == nullptr)
            GTEST_SKIP() << "no X display";
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown after a skip in SetUp too, so display can still be null here.
        if (display != nullptr)
            XCloseDisplay(display);
    }
    Display* display = nullptr;
};

TEST_F(X11DisplayTest, ReadsTheMonitorAndTheDesktopsWorkArea)
{
    const Window root = DefaultRootWindow(display);
    // Xlib takes format 32 property data as an array of long, even where long has 64 bits.
    const long workArea[4] = {0, 30, 1920, 1000};
    const Atom property = XInternAtom(display, "_NET_WORKAREA", False);
    XChangeProperty(display, root, property, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(workArea), 4);
    XSync(display, False);

    const EditorDisplay::Monitor monitor = systemDisplay().monitorAtPointer();
    EXPECT_EQ(monitor.workAreaWidth, DisplayWidth(display, DefaultScreen(display)));
    EXPECT_EQ(monitor.workAreaHeight,
              std::min(1000, DisplayHeight(display, DefaultScreen(display)) - 30));

    XDeleteProperty(display, root, property);
    int32_t width = -1;
    int32_t height = -1;
    EXPECT_FALSE(systemDisplay().windowWorkArea(reinterpret_cast<void*>(uintptr_t{0x7fffff}), width,
                                                height));
    EXPECT_EQ(width, -1); // a window that does not exist changes nothing and ends nothing
}

} // namespace
