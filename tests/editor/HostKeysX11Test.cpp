// The Linux key forwarder on a real X server: a key the page hands on reaches the host's own
// top-level window, with or without a window manager's frame around it.

#include "editor/HostKeys.h"

#include <gtest/gtest.h>

#include <cstdint>

// After GoogleTest, whose names Xlib's macros (None, Bool) would break.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

using namespace KorvaneQV;

namespace
{

constexpr int32_t kVkSpace = 0x20;
constexpr int32_t kVkS = 'S';

class HostKeysX11Test : public testing::Test
{
protected:
    void SetUp() override
    {
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr) << "no X display: run under xvfb-run";
    }
    void TearDown() override
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }

    Window makeWindow(Window parent)
    {
        const Window window = XCreateSimpleWindow(display, parent, 0, 0, 200, 100, 0, 0, 0);
        XSelectInput(display, window, KeyPressMask | KeyReleaseMask);
        XMapWindow(display, window);
        return window;
    }

    // The host's window inside the editor's own, as the view's container sits in it; with a
    // frame, the host's top-level is reparented into it and marked as a window manager does.
    struct Host
    {
        Window frame = 0;
        Window topLevel = 0;
        Window editor = 0;
    };
    Host makeHost(bool framed)
    {
        Host host;
        const Window root = DefaultRootWindow(display);
        if (framed)
            host.frame = makeWindow(root);
        host.topLevel = makeWindow(framed ? host.frame : root);
        if (framed)
        {
            const Atom wmState = XInternAtom(display, "WM_STATE", False);
            const long state[2] = {NormalState, 0};
            XChangeProperty(display, host.topLevel, wmState, wmState, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(state), 2);
        }
        const Window socket = makeWindow(host.topLevel);
        host.editor = makeWindow(socket);
        XSync(display, False);
        return host;
    }

    // The key events that arrived, by window.
    std::vector<XKeyEvent> keyEvents()
    {
        XSync(display, False);
        std::vector<XKeyEvent> events;
        while (XPending(display) > 0)
        {
            XEvent event{};
            XNextEvent(display, &event);
            if (event.type == KeyPress || event.type == KeyRelease)
                events.push_back(event.xkey);
        }
        return events;
    }

    Display* display = nullptr;
};

TEST_F(HostKeysX11Test, AForwardedKeyReachesTheHostsTopLevelWindowNotTheFrame)
{
    struct Case
    {
        bool framed;
        HostKey key;
        KeySym symbol;
        unsigned int state;
    };
    const Case cases[] = {
        {true, {true, kVkSpace}, XK_space, 0},
        {false, {true, kVkSpace}, XK_space, 0},
        {true, {false, kVkS, false, false, false, true}, XK_s, ControlMask},
        {true, {true, kVkS, false, false, true, true}, XK_s, ControlMask | Mod1Mask},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "framed " << c.framed << " vk " << c.key.vk);
        const Host host = makeHost(c.framed);
        keyEvents(); // nothing but this case's events counts
        ASSERT_TRUE(systemKeyForwarder().post(
            reinterpret_cast<void*>(static_cast<uintptr_t>(host.editor)), c.key));
        const std::vector<XKeyEvent> events = keyEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].window, host.topLevel);
        EXPECT_EQ(events[0].type, c.key.down ? KeyPress : KeyRelease);
        EXPECT_EQ(events[0].keycode, XKeysymToKeycode(display, c.symbol));
        EXPECT_EQ(events[0].state, c.state);
        XDestroyWindow(display, c.framed ? host.frame : host.topLevel);
    }
}

TEST_F(HostKeysX11Test, NoWindowOrAKeyWithoutASymbolIsRefused)
{
    const Host host = makeHost(true);
    const auto editor = reinterpret_cast<void*>(static_cast<uintptr_t>(host.editor));
    EXPECT_FALSE(systemKeyForwarder().post(nullptr, {true, kVkSpace}));
    EXPECT_FALSE(systemKeyForwarder().post(editor, {true, 0xE5})); // the IME's process key
    EXPECT_TRUE(keyEvents().empty());
}

} // namespace
