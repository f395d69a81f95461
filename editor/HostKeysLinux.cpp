/*
 * Delivers a key from the page to the host on X11 as a synthetic key event. post translates the
 * virtual-key code to a key symbol and uses a display connection that lives for this one call;
 * send then climbs from the editor's window to the host's top-level window, finds the key code the
 * current keyboard has for the symbol and sends the event there. A missing symbol, window,
 * connection or key code ends the attempt with false, and the embedding container is told of the
 * key after a successful send.
 */
#include "editor/HostKeys.h"

#include "editor/X11Connection.h"
#include "webbridge/linux/XEmbedContainer.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdint>

namespace KorvaneQV
{
namespace
{

// The X key symbol of a Windows virtual-key code, for the keys hosts bind shortcuts to; 0 for
// a key without one here.
KeySym keySymFor(int32_t vk)
{
    // The lowercase symbols name the key itself: 'C' gives XK_a + 2, which is XK_c. Shift travels
    // in the event's state instead.
    if (vk >= 'A' && vk <= 'Z')
        return XK_a + (vk - 'A');
    if (vk >= '0' && vk <= '9')
        return XK_0 + (vk - '0');
    if (vk >= 0x60 && vk <= 0x69) // numeric keypad 0-9
        return XK_KP_0 + (vk - 0x60);
    if (vk >= 0x70 && vk <= 0x87) // F1-F24
        return XK_F1 + (vk - 0x70);
    switch (vk)
    {
    case 0x08:
        return XK_BackSpace;
    case 0x09:
        return XK_Tab;
    case 0x0D:
        return XK_Return;
    case 0x1B:
        return XK_Escape;
    case 0x20:
        return XK_space;
    case 0x21:
        return XK_Page_Up;
    case 0x22:
        return XK_Page_Down;
    case 0x23:
        return XK_End;
    case 0x24:
        return XK_Home;
    case 0x25:
        return XK_Left;
    case 0x26:
        return XK_Up;
    case 0x27:
        return XK_Right;
    case 0x28:
        return XK_Down;
    case 0x2D:
        return XK_Insert;
    case 0x2E:
        return XK_Delete;
    case 0x6A:
        return XK_KP_Multiply;
    case 0x6B:
        return XK_KP_Add;
    case 0x6D:
        return XK_KP_Subtract;
    case 0x6E:
        return XK_KP_Decimal;
    case 0x6F:
        return XK_KP_Divide;
    case 0xBA:
        return XK_semicolon;
    case 0xBB:
        return XK_equal;
    case 0xBC:
        return XK_comma;
    case 0xBD:
        return XK_minus;
    case 0xBE:
        return XK_period;
    case 0xBF:
        return XK_slash;
    case 0xC0:
        return XK_grave;
    case 0xDB:
        return XK_bracketleft;
    case 0xDC:
        return XK_backslash;
    case 0xDD:
        return XK_bracketright;
    case 0xDE:
        return XK_apostrophe;
    default:
        return 0;
    }
}

// Tests whether the property exists without reading its value: a length of 0 is requested, and
// type stays None when the window has no such property.
bool hasWmState(Display* display, Window window, Atom wmState)
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(display, window, wmState, 0, 0, False, AnyPropertyType,
                                          &type, &format, &items, &remaining, &data) == Success &&
                       type != None;
    // Xlib can allocate a buffer even for an empty result.
    if (data != nullptr)
        XFree(data);
    return found;
}

// The host's own top-level window that holds the editor: the nearest ancestor the window manager
// marks with WM_STATE, and without a window manager the last ancestor below the root. The
// window manager's frame around it handles no keys.
Window hostTopLevel(Display* display, Window window)
{
    // True looks the atom up without creating it. None means that no window can carry WM_STATE, so
    // the climb ends at the child of the root.
    const Atom wmState = XInternAtom(display, "WM_STATE", True);
    for (;;)
    {
        if (wmState != None && hasWmState(display, window, wmState))
            return window;
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        // A failed query gives 0, which send takes as having no target.
        if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
            return 0;
        // The parent is all that is needed, but Xlib allocates the child list as well.
        if (children != nullptr)
            XFree(children);
        if (parent == 0 || parent == root)
            return window;
        window = parent;
    }
}

// Sends the key as a synthetic key event to the host's top-level window, where its own key
// handling (the transport keys) picks it up.
class XKeyForwarder final : public HostKeyForwarder
{
public:
    bool post(void* editorWindow, const HostKey& key) override
    {
        const KeySym symbol = keySymFor(key.vk);
        const auto window = static_cast<Window>(reinterpret_cast<uintptr_t>(editorWindow));
        if (symbol == 0 || window == 0)
            return false;
        X11Connection display;
        return display && send(display.get(), window, symbol, key);
    }

private:
    static bool send(Display* display, Window window, KeySym symbol, const HostKey& key)
    {
        const Window target = hostTopLevel(display, window);
        // 0 when the current keyboard mapping has no key for the symbol.
        const KeyCode code = XKeysymToKeycode(display, symbol);
        if (target == 0 || code == 0)
            return false;
        XKeyEvent event{};
        event.type = key.down ? KeyPress : KeyRelease;
        event.display = display;
        event.window = target;
        event.root = DefaultRootWindow(display);
        event.subwindow = None;
        event.time = CurrentTime;
        event.same_screen = True;
        event.keycode = code;
        // The modifiers come from the page's flags, not from the keyboard's present state.
        event.state = (key.alt ? Mod1Mask : 0u) | (key.ctrl ? ControlMask : 0u) |
                      (key.shift ? ShiftMask : 0u);
        const long mask = key.down ? KeyPressMask : KeyReleaseMask;
        // A zero result means the event could not be encoded; a nonzero one does not prove that
        // the host handled it.
        if (XSendEvent(display, target, True, mask, reinterpret_cast<XEvent*>(&event)) == 0)
            return false;
        webbridge::XEmbedContainer::keySentToHost(window, code, key.down);
        return true;
    }
};

} // namespace

HostKeyForwarder& systemKeyForwarder()
{
    static XKeyForwarder forwarder;
    return forwarder;
}

} // namespace KorvaneQV
