// The Linux key forwarder on a real X server: a key the page hands on reaches the host's own
// top-level window, with or without a window manager's frame around it, and a GtkSocket host
// that hands it back into the editor's container does not send it round for ever.

#include "editor/HostKeys.h"
#include "webbridge/linux/XEmbedContainer.h"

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
constexpr int32_t kVkL = 'L';
constexpr int32_t kVkY = 'Y';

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
        {true, {true, kVkL, false, false, false, false, true}, XK_l, ShiftMask},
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

TEST_F(HostKeysX11Test, AForwardedKeyReachesTheHostsTopLevelWindow)
{
    const Window root = DefaultRootWindow(display);
    const Window host = XCreateSimpleWindow(display, root, 0, 0, 400, 300, 0, 0, 0);
    const Window container = XCreateSimpleWindow(display, host, 0, 0, 200, 100, 0, 0, 0);
    const Window editor = XCreateSimpleWindow(display, container, 0, 0, 200, 100, 0, 0, 0);
    XSelectInput(display, host, KeyPressMask | KeyReleaseMask);
    XMapWindow(display, host);
    XSync(display, False);

    EXPECT_TRUE(systemKeyForwarder().post(reinterpret_cast<void*>(editor),
                                          {true, ' ', false, false, false, true}));
    EXPECT_FALSE(systemKeyForwarder().post(reinterpret_cast<void*>(editor), {true, 0xE5}));
    XEvent event{};
    XWindowEvent(display, host, KeyPressMask, &event);
    EXPECT_EQ(event.xkey.window, host);
    EXPECT_TRUE(event.xkey.send_event);
    EXPECT_EQ(XLookupKeysym(&event.xkey, 0), static_cast<KeySym>(XK_space));
    EXPECT_EQ(event.xkey.state & ControlMask, static_cast<unsigned>(ControlMask));
    XDestroyWindow(display, host);
}

TEST_F(HostKeysX11Test, NoWindowOrAKeyWithoutASymbolIsRefused)
{
    const Host host = makeHost(true);
    const auto editor = reinterpret_cast<void*>(static_cast<uintptr_t>(host.editor));
    EXPECT_FALSE(systemKeyForwarder().post(nullptr, {true, kVkSpace}));
    EXPECT_FALSE(systemKeyForwarder().post(editor, {true, 0xE5})); // the IME's process key
    EXPECT_TRUE(keyEvents().empty());
}

TEST_F(HostKeysX11Test, AKeyTheHostHandsBackIntoTheContainerNeverReachesThePageAgain)
{
    const Host host = makeHost(false);
    const Window socket = makeWindow(host.topLevel);
    XSync(display, False);
    const auto container = webbridge::XEmbedContainer::create(socket, 200, 100);
    ASSERT_NE(container, nullptr);
    // The page's plug: the container passes keys to it with events only its maker gets.
    const Window plug = makeWindow(static_cast<Window>(container->window()));
    container->setPlug(plug);
    XSync(display, False);
    keyEvents();
    const auto containerWindow =
        reinterpret_cast<void*>(static_cast<uintptr_t>(container->window()));
    // The host's window hands every key it gets on to the container, as a GtkSocket host does
    // with a key it has no use for.
    const auto handToContainer = [&](XKeyEvent key)
    {
        key.window = static_cast<Window>(container->window());
        XSendEvent(display, key.window, False, NoEventMask, reinterpret_cast<XEvent*>(&key));
        XSync(display, False);
        container->exists(); // a round trip: what was sent before has arrived
        container->processEvents();
    };

    // The page has no use for Y either: whatever reaches the plug goes to the host again.
    const HostKey keys[] = {
        {true, kVkY}, {false, kVkY}, {true, kVkY, false, false, false, false, true}};
    for (const HostKey& key : keys)
    {
        SCOPED_TRACE(testing::Message() << "down " << key.down << " shift " << key.shift);
        ASSERT_TRUE(systemKeyForwarder().post(containerWindow, key));
        int reachedHost = 0;
        constexpr int kRounds = 5;
        for (int round = 0; round < kRounds; ++round)
        {
            for (const XKeyEvent& event : keyEvents())
            {
                if (event.window == host.topLevel)
                {
                    ++reachedHost;
                    handToContainer(event);
                }
                else if (event.window == plug)
                    systemKeyForwarder().post(containerWindow, key);
            }
        }
        EXPECT_EQ(reachedHost, 1) << "the key went round between the host and the page";
    }

    // A key the host's window got from the server, with its time, is the user's: the page gets it.
    XKeyEvent typed{};
    typed.type = KeyPress;
    typed.display = display;
    typed.root = DefaultRootWindow(display);
    typed.time = 1234;
    typed.same_screen = True;
    typed.keycode = XKeysymToKeycode(display, XK_y);
    systemKeyForwarder().post(containerWindow,
                              {true, kVkY}); // one sent earlier, handled by the host
    keyEvents();
    handToContainer(typed);
    const std::vector<XKeyEvent> atPlug = keyEvents();
    ASSERT_EQ(atPlug.size(), 1u);
    EXPECT_EQ(atPlug[0].window, plug);
    EXPECT_EQ(atPlug[0].keycode, typed.keycode);
    XDestroyWindow(display, host.topLevel);
}

} // namespace
