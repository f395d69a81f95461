/*
 * Makes a plain X window to act as a host's, and gives the tests ways to look at and drive windows
 * by id or title. The window's own methods share the connection opened in the constructor, while
 * each static method opens a connection for the one call and closes it again. The title search,
 * the typed keys and the focus message run inside withDisplay, which silences X errors meanwhile.
 */
#include "TestWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <functional>

// Without a display both fields keep their empty values, so isOpen() is false and the other
// members do nothing.
TestWindow::TestWindow(int width, int height)
{
    Display* x = XOpenDisplay(nullptr);
    if (!x)
        return;
    display = x;
    window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 0, 0, 0);
    XMapWindow(x, window);
    // The server has handled the creation once this returns, so other connections can use the
    // window's id.
    XSync(x, False);
}

TestWindow::~TestWindow()
{
    destroy();
    if (display)
        XCloseDisplay(static_cast<Display*>(display));
}

// Clearing the id makes a second call do nothing, so the destructor after an explicit destroy()
// only closes the connection.
void TestWindow::destroy()
{
    if (!display || window == 0)
        return;
    XDestroyWindow(static_cast<Display*>(display), window);
    XSync(static_cast<Display*>(display), False);
    window = 0;
}

void TestWindow::setMapped(bool mapped)
{
    if (!display || window == 0)
        return;
    auto* x = static_cast<Display*>(display);
    if (mapped)
        XMapWindow(x, window);
    else
        XUnmapWindow(x, window);
    XSync(x, False);
}

// Returns -1 when the display, the attributes or the image can't be had, which keeps a failure
// apart from a dark window's 0.
int TestWindow::brightPixels(unsigned long window)
{
    constexpr unsigned long kHalf = 0x80;
    Display* x = XOpenDisplay(nullptr);
    if (!x)
        return -1;
    int count = -1;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(x, window, &attributes))
    {
        XImage* image = XGetImage(x, window, 0, 0, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        if (image)
        {
            count = 0;
            for (int y = 0; y < attributes.height; ++y)
                for (int px = 0; px < attributes.width; ++px)
                {
                    const unsigned long pixel = XGetPixel(image, px, y);
                    // Reads the pixel as 0xRRGGBB and counts it once however many channels are
                    // bright: 0x208140 counts for its green 0x81, 0x208040 does not, as 0x80 is
                    // not above the limit.
                    if (((pixel >> 16) & 0xff) > kHalf || ((pixel >> 8) & 0xff) > kHalf ||
                        (pixel & 0xff) > kHalf)
                        ++count;
                }
            XDestroyImage(image);
        }
    }
    XCloseDisplay(x);
    return count;
}

namespace
{

// IsViewable needs the window and all its ancestors mapped, so a window inside a hidden one does
// not count.
bool isViewable(Display* x, Window window)
{
    XWindowAttributes attributes{};
    return XGetWindowAttributes(x, window, &attributes) && attributes.map_state == IsViewable;
}

// The first viewable window below root (depth first) whose name is title; 0 when there is none.
Window findTitled(Display* x, Window window, const std::string& title)
{
    char* name = nullptr;
    if (XFetchName(x, window, &name) && name)
    {
        const bool match = title == name;
        XFree(name);
        // A hidden window with the right title does not end the search; its children are still
        // looked at.
        if (match && isViewable(x, window))
            return window;
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x, window, &root, &parent, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i)
        found = findTitled(x, children[i], title);
    if (children)
        XFree(children);
    return found;
}

int ignoreErrors(Display*, XErrorEvent*)
{
    // Xlib's default handler ends the process on an error; returning lets the caller carry on with
    // the failed request's result.
    return 0;
}

// Windows of other processes may go away at any moment: their errors are ignored.
bool withDisplay(const std::function<bool(Display*)>& work)
{
    Display* x = XOpenDisplay(nullptr);
    if (!x)
        return false;
    // The handler belongs to the whole process, not to this connection, so the previous one must
    // be put back.
    const XErrorHandler previous = XSetErrorHandler(ignoreErrors);
    const bool result = work(x);
    // Errors arrive asynchronously; syncing here makes those of the last requests come in while
    // they are still ignored.
    XSync(x, False);
    XSetErrorHandler(previous);
    XCloseDisplay(x);
    return result;
}

// A key code names a key, not a character, so a capital is its lower-case key pressed between
// Shift down and Shift up.
void tap(Display* x, KeySym symbol, bool shift)
{
    const KeyCode code = XKeysymToKeycode(x, symbol);
    const KeyCode shiftCode = XKeysymToKeycode(x, XK_Shift_L);
    if (shift)
        XTestFakeKeyEvent(x, shiftCode, True, 0);
    XTestFakeKeyEvent(x, code, True, 0);
    XTestFakeKeyEvent(x, code, False, 0);
    if (shift)
        XTestFakeKeyEvent(x, shiftCode, False, 0);
    XSync(x, False);
}

} // namespace

bool TestWindow::titled(const std::string& title)
{
    return withDisplay([&](Display* x) { return findTitled(x, DefaultRootWindow(x), title) != 0; });
}

bool TestWindow::typeInto(const std::string& title, const std::string& text, bool enter)
{
    return withDisplay(
        [&](Display* x)
        {
            const Window window = findTitled(x, DefaultRootWindow(x), title);
            if (window == 0)
                return false;
            // XTest keys go to whichever window has the focus, so the focus must have moved before
            // the first one is sent.
            XSetInputFocus(x, window, RevertToParent, CurrentTime);
            XSync(x, False);
            for (const char c : text)
            {
                // For 'T' this gives the symbol 't' with Shift held. Lower-case letters and digits
                // have keysyms equal to their ASCII codes; other characters are sent without
                // Shift.
                const bool upper = c >= 'A' && c <= 'Z';
                const KeySym symbol = c == '/'   ? XK_slash
                                      : c == '.' ? XK_period
                                      : c == '-' ? XK_minus
                                                 : static_cast<KeySym>(upper ? c - 'A' + 'a' : c);
                tap(x, symbol, upper);
            }
            if (enter)
                tap(x, XK_Return, false);
            return true;
        });
}

void TestWindow::typeKey(unsigned long keysym, bool shift)
{
    withDisplay(
        [&](Display* x)
        {
            tap(x, keysym, shift);
            return true;
        });
}

void TestWindow::sendXEmbedFocusIn(unsigned long window)
{
    constexpr long kXEmbedFocusIn = 4;
    constexpr long kXEmbedFocusCurrent = 0;
    withDisplay(
        [&](Display* x)
        {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = XInternAtom(x, "_XEMBED", False);
            event.xclient.format = 32;
            event.xclient.data.l[0] = CurrentTime;
            event.xclient.data.l[1] = kXEmbedFocusIn;
            event.xclient.data.l[2] = kXEmbedFocusCurrent;
            // With an empty event mask the server delivers the message to the client that created
            // the window, whatever events that client selected.
            return XSendEvent(x, window, False, NoEventMask, &event) != 0;
        });
}
