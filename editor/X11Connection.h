#pragma once

#include <X11/Xlib.h>

#include <memory>

namespace KorvaneQV
{

// A short-lived connection of the editor's own to the X server. Its errors (a window the host
// destroyed meanwhile) are ignored while it is open, so Xlib's default handler cannot end the
// host; the host's own handler is back when it closes. UI thread.
class X11Connection
{
public:
    X11Connection() : display(XOpenDisplay(nullptr))
    {
        if (display != nullptr)
            previousHandler = XSetErrorHandler(ignore);
    }
    ~X11Connection()
    {
        if (display == nullptr)
            return;
        XSync(display, False);
        XSetErrorHandler(previousHandler);
        XCloseDisplay(display);
    }
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    Display* get() const { return display; }
    explicit operator bool() const { return display != nullptr; }

private:
    static int ignore(Display*, XErrorEvent*) { return 0; }

    Display* display;
    XErrorHandler previousHandler = nullptr;
};

} // namespace KorvaneQV
