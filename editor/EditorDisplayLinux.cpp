/*
 * Answers the editor's questions about DPI, work area, embedding and mouse buttons through Xlib
 * and XRandR. Each query makes its own X11Connection and gives a neutral answer (zero or false)
 * when that tests false, so no state is carried between calls. Work areas come from one path: a
 * point on the root window selects a monitor, whose rectangle is then combined with the window
 * manager's work area.
 */
#include "editor/EditorDisplay.h"

#include "editor/X11Connection.h"
#include "editor/X11Screen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdint>
#include <cstdlib>

namespace KorvaneQV
{
namespace
{

// X has one DPI for the whole screen: the desktop's font scaling, else GDK's integer scale.
uint32_t desktopDpi(Display* display)
{
    // A result of 0 counts as no setting and falls through to the environment variable. Either
    // source may be absent, in which case the helper receives a null pointer.
    if (const uint32_t dpi = xftDpi(XResourceManagerString(display)))
        return dpi;
    return gdkScaleDpi(std::getenv("GDK_SCALE"));
}

// The rectangles keep XRandR's order, so primary is an index into the result. It stays -1 when no
// monitor is marked, and the first marked one wins.
std::vector<ScreenRect> monitors(Display* display, int& primary)
{
    std::vector<ScreenRect> result;
    primary = -1;
    int count = 0;
    XRRMonitorInfo* info = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
    for (int i = 0; info != nullptr && i < count; ++i)
    {
        result.push_back({info[i].x, info[i].y, info[i].width, info[i].height});
        if (info[i].primary && primary < 0)
            primary = i;
    }
    if (info != nullptr)
        XRRFreeMonitors(info);
    return result;
}

// The window manager's work area of the current desktop (_NET_WORKAREA), when it sets one.
std::optional<ScreenRect> desktopWorkArea(Display* display)
{
    const Window root = DefaultRootWindow(display);
    long desktop = 0;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // True asks only for an existing atom: None means that nobody has defined the property name,
    // and desktop 0 is assumed.
    const Atom current = XInternAtom(display, "_NET_CURRENT_DESKTOP", True);
    if (current != None && XGetWindowProperty(display, root, current, 0, 1, False, XA_CARDINAL,
                                              &type, &format, &items, &remaining, &data) == Success)
    {
        // Xlib hands over format 32 items as C longs, even where a long has 64 bits, so the data
        // must be read through long* and not as 32-bit integers.
        if (data != nullptr && items == 1 && format == 32)
            desktop = reinterpret_cast<long*>(data)[0];
        XFree(data);
        data = nullptr;
    }
    const Atom workArea = XInternAtom(display, "_NET_WORKAREA", True);
    // The property holds four values per desktop and the offset counts 32-bit units: desktop 2
    // starts at 8 and uses values 8 to 11.
    if (workArea == None ||
        XGetWindowProperty(display, root, workArea, desktop * 4, 4, False, XA_CARDINAL, &type,
                           &format, &items, &remaining, &data) != Success)
        return std::nullopt;
    std::optional<ScreenRect> result;
    // A list too short for this desktop returns fewer than four items and gives no area.
    if (data != nullptr && items == 4 && format == 32)
    {
        const long* values = reinterpret_cast<long*>(data);
        result = ScreenRect{static_cast<int32_t>(values[0]), static_cast<int32_t>(values[1]),
                            static_cast<int32_t>(values[2]), static_cast<int32_t>(values[3])};
    }
    XFree(data);
    return result;
}

// Width and height are written only once a monitor is found, which windowWorkArea relies on to
// change nothing on failure.
bool workAreaAt(Display* display, int32_t x, int32_t y, int32_t& width, int32_t& height)
{
    int primary = -1;
    const std::optional<ScreenRect> monitor = monitorAt(monitors(display, primary), primary, x, y);
    if (!monitor)
        return false;
    const ScreenRect area = workAreaOf(*monitor, desktopWorkArea(display));
    width = area.width;
    height = area.height;
    return true;
}

struct Pointer
{
    int x = 0;
    int y = 0;
    unsigned int mask = 0; // the buttons and modifier keys held
};

// Where the pointer is on the screen, and what is held.
Pointer queryPointer(Display* display)
{
    Pointer pointer;
    Window root = 0;
    Window child = 0;
    int windowX = 0;
    int windowY = 0;
    // The position is relative to the root window, the same coordinates the monitor rectangles
    // use.
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &pointer.x, &pointer.y,
                  &windowX, &windowY, &pointer.mask);
    return pointer;
}

class X11Display final : public EditorDisplay
{
public:
    Monitor monitorAtPointer() override
    {
        Monitor result;
        X11Connection display;
        if (!display)
            return result;
        result.dpi = desktopDpi(display.get());
        const Pointer pointer = queryPointer(display.get());
        // The result can be ignored: on failure both sizes stay 0, the value for no monitor
        // information, and the DPI is still returned.
        workAreaAt(display.get(), pointer.x, pointer.y, result.workAreaWidth,
                   result.workAreaHeight);
        return result;
    }

    uint32_t windowDpi(void*) override
    {
        X11Connection display;
        return display ? desktopDpi(display.get()) : 0;
    }

    bool windowWorkArea(void* window, int32_t& width, int32_t& height) override
    {
        // The pointer carries an X window id and is never dereferenced.
        const auto id = static_cast<Window>(reinterpret_cast<uintptr_t>(window));
        X11Connection display;
        if (!display || id == 0)
            return false;
        XWindowAttributes attributes{};
        int x = 0;
        int y = 0;
        Window child = 0;
        // The window's centre decides the monitor. An 800 x 600 window at 1500, 100 gives the
        // point 1900, 400, which lies on a 1920 pixel wide left monitor although the window
        // reaches past it.
        if (XGetWindowAttributes(display.get(), id, &attributes) == 0 ||
            !XTranslateCoordinates(display.get(), id, DefaultRootWindow(display.get()),
                                   attributes.width / 2, attributes.height / 2, &x, &y, &child))
            return false;
        return workAreaAt(display.get(), x, y, width, height);
    }

    // An XEmbed socket redirects the size requests of the windows inside it, so that it alone
    // sizes them.
    bool embedsBySocket(void* parent) override
    {
        const auto id = static_cast<Window>(reinterpret_cast<uintptr_t>(parent));
        X11Connection display;
        XWindowAttributes attributes{};
        // all_event_masks joins the selections of all clients, so the host's redirect shows up on
        // this separate connection.
        return display && id != 0 && XGetWindowAttributes(display.get(), id, &attributes) != 0 &&
               (attributes.all_event_masks & SubstructureRedirectMask) != 0;
    }

    bool pointerButtonHeld() override
    {
        // Buttons 4 and 5 are left out because X reports wheel steps as those buttons.
        constexpr unsigned int kButtons = Button1Mask | Button2Mask | Button3Mask;
        X11Connection display;
        return display && (queryPointer(display.get()).mask & kButtons) != 0;
    }
};

} // namespace

EditorDisplay& systemDisplay()
{
    // Created on the first call and shared by all callers; it has no data members.
    static X11Display display;
    return display;
}

} // namespace KorvaneQV
