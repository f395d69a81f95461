#include "webbridge/linux/XEmbedContainer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <deque>
#include <string_view>
#include <vector>

namespace webbridge
{
namespace
{

// XEmbed messages and flags.
constexpr long kEmbeddedNotify = 0;
constexpr long kWindowActivate = 1;
constexpr long kWindowDeactivate = 2;
constexpr long kRequestFocus = 3;
constexpr long kFocusIn = 4;
constexpr long kFocusOut = 5;
constexpr long kFocusCurrent = 0;
constexpr unsigned long kXEmbedVersion = 0;
constexpr unsigned long kXEmbedMapped = 1;

// The message's look: the first core font the server has, else the server's default.
constexpr const char* kMessageFonts[] = {"-*-helvetica-bold-r-normal--17-*-*-*-*-*-iso8859-1",
                                         "10x20", "9x15"};
constexpr int kMessageLineGap = 6;
constexpr int kMessageMargin = 12;
constexpr unsigned long kMessageColour = 0xd8d8d8;

// Keys sent to the host that it may still hand back. One it used never comes back, so only the
// newest are kept.
constexpr std::size_t kMaxKeysSentToHost = 16;

// The error handler is process-wide; while one of our requests runs it takes the errors of our
// own connection and hands every other error to the handler the host had installed.
struct ErrorTrap
{
    // One set for the whole process, since Xlib's handler is a plain function without user data.
    // Traps therefore must not nest: an inner one would save handle itself as previous and clear
    // trapped for the outer one.
    static inline Display* trapped = nullptr;
    static inline bool failed = false;
    static inline XErrorHandler previous = nullptr;

    explicit ErrorTrap(Display* display)
    {
        trapped = display;
        failed = false;
        previous = XSetErrorHandler(&ErrorTrap::handle);
    }
    ~ErrorTrap()
    {
        // X errors arrive later than the requests that cause them. This round trip brings in what
        // is still outstanding while handle is installed; without it a late BadWindow would reach
        // the host's handler.
        XSync(trapped, False);
        XSetErrorHandler(previous);
        trapped = nullptr;
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    static int handle(Display* display, XErrorEvent* error)
    {
        if (display == trapped)
        {
            failed = true;
            return 0;
        }
        return previous ? previous(display, error) : 0;
    }
};

struct WindowSize
{
    unsigned width = 0;
    unsigned height = 0;
};

// The window's size as the server has it; 0 x 0 for a window it does not know.
WindowSize sizeOf(Display* display, Window window)
{
    Window root = 0;
    int x = 0;
    int y = 0;
    WindowSize size;
    unsigned border = 0;
    unsigned depth = 0;
    if (XGetGeometry(display, window, &root, &x, &y, &size.width, &size.height, &border, &depth) ==
        0)
        return {};
    return size;
}

} // namespace

struct XEmbedContainer::Impl
{
    Display* display = nullptr;
    Window window = 0;
    Window plug = 0;
    Atom xembed = None;
    Atom xembedInfo = None;
    int width = 1;
    int height = 1;
    bool destroyed = false;
    bool focused = false;
    bool focusRequested = false;
    // The host's windows from the parent up to the root's child, watched for being mapped.
    std::vector<Window> ancestors;
    bool viewable = false;
    bool viewableChanged = false;
    std::string messageText;
    GC messageGc = nullptr;
    XFontStruct* messageFont = nullptr;
    struct SentKey
    {
        unsigned keycode;
        bool press;
    };
    std::deque<SentKey> keysSentToHost;

    // Every container of the process, for the keys the module sends to their hosts.
    static std::vector<Impl*>& all()
    {
        static std::vector<Impl*> containers;
        return containers;
    }

    void noteKeySentToHost(unsigned keycode, bool press)
    {
        if (keysSentToHost.size() == kMaxKeysSentToHost)
            keysSentToHost.pop_front();
        keysSentToHost.push_back({keycode, press});
    }

    // True, forgetting the key, when the host hands back one the module sent it.
    bool takeKeySentToHost(const XKeyEvent& key)
    {
        if (key.time != CurrentTime)
            return false;
        const bool press = key.type == KeyPress;
        const auto sent = std::find_if(keysSentToHost.begin(), keysSentToHost.end(),
                                       [&](const SentKey& k)
                                       { return k.keycode == key.keycode && k.press == press; });
        if (sent == keysSentToHost.end())
            return false;
        keysSentToHost.erase(sent);
        return true;
    }

    void releaseDrawing()
    {
        if (messageFont)
            XFreeFont(display, messageFont);
        if (messageGc)
            XFreeGC(display, messageGc);
        messageFont = nullptr;
        messageGc = nullptr;
    }

    // Any window between the container and the root can hide it: each is watched, and watched
    // anew when one of them moves to another parent (a window manager's frame, for one).
    void watchAncestors()
    {
        std::vector<Window> chain;
        for (Window at = window;;)
        {
            Window root = 0;
            Window parent = 0;
            Window* children = nullptr;
            unsigned count = 0;
            if (XQueryTree(display, at, &root, &parent, &children, &count) == 0)
                break;
            if (children)
                XFree(children);
            if (parent == 0 || parent == root)
                break;
            chain.push_back(parent);
            at = parent;
        }
        for (const Window old : ancestors)
            if (std::find(chain.begin(), chain.end(), old) == chain.end())
                XSelectInput(display, old, NoEventMask);
        for (const Window ancestor : chain)
            XSelectInput(display, ancestor, StructureNotifyMask);
        ancestors = std::move(chain);
    }

    bool isAncestor(Window candidate) const
    {
        return std::find(ancestors.begin(), ancestors.end(), candidate) != ancestors.end();
    }

    void checkViewable()
    {
        XWindowAttributes attributes{};
        const bool now = XGetWindowAttributes(display, window, &attributes) != 0 &&
                         attributes.map_state == IsViewable;
        viewableChanged = viewableChanged || now != viewable;
        viewable = now;
    }

    void drawMessage()
    {
        if (messageText.empty() || destroyed)
            return;
        if (!messageGc)
        {
            messageGc = XCreateGC(display, window, 0, nullptr);
            XSetForeground(display, messageGc, kMessageColour);
            for (const char* name : kMessageFonts)
                if ((messageFont = XLoadQueryFont(display, name)) != nullptr)
                    break;
            if (messageFont)
                XSetFont(display, messageGc, messageFont->fid);
        }
        XFontStruct* metrics =
            messageFont ? messageFont : XQueryFont(display, XGContextFromGC(messageGc));
        std::vector<std::string_view> lines;
        for (std::string_view rest = messageText;;)
        {
            const auto end = rest.find('\n');
            lines.push_back(rest.substr(0, end));
            if (end == std::string_view::npos)
                break;
            rest.remove_prefix(end + 1);
        }
        const int ascent = metrics ? metrics->ascent : 0;
        const int lineHeight = (metrics ? metrics->ascent + metrics->descent : 0) + kMessageLineGap;
        int y = (height - static_cast<int>(lines.size()) * lineHeight) / 2 + ascent;
        XClearWindow(display, window);
        for (const std::string_view line : lines)
        {
            const int length = static_cast<int>(line.size());
            const int textWidth = metrics ? XTextWidth(metrics, line.data(), length) : 0;
            XDrawString(display, window, messageGc,
                        std::max(kMessageMargin, (width - textWidth) / 2), y, line.data(), length);
            y += lineHeight;
        }
        if (metrics && metrics != messageFont)
            XFreeFontInfo(nullptr, metrics, 1);
        XFlush(display);
    }

    void sendXEmbed(Window to, long message, long detail)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = to;
        event.xclient.message_type = xembed;
        event.xclient.format = 32;
        event.xclient.data.l[0] = CurrentTime;
        event.xclient.data.l[1] = message;
        event.xclient.data.l[2] = detail;
        event.xclient.data.l[3] = static_cast<long>(window);
        event.xclient.data.l[4] = static_cast<long>(kXEmbedVersion);
        // With an empty event mask the server delivers to the client that created the window, so
        // the helper gets the message without having selected anything.
        XSendEvent(display, to, False, NoEventMask, &event);
    }

    void setInfo(Window target, unsigned long flags)
    {
        // Xlib takes format 32 data as an array of long, 8 bytes per item on 64-bit Linux, so a
        // uint32_t array would be read wrongly here.
        const unsigned long info[2] = {kXEmbedVersion, flags};
        XChangeProperty(display, target, xembedInfo, xembedInfo, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(info), 2);
    }

    // Maps or unmaps the plug as its own _XEMBED_INFO asks.
    void followPlugInfo()
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, plug, xembedInfo, 0, 2, False, xembedInfo, &type, &format,
                               &count, &after, &data) != Success)
            return;
        // A plug without the property gives Success with a count of 0; its mapping is then left as
        // it is.
        if (data && format == 32 && count >= 2)
        {
            const auto* info = reinterpret_cast<const unsigned long*>(data);
            if (info[1] & kXEmbedMapped)
                XMapWindow(display, plug);
            else
                XUnmapWindow(display, plug);
        }
        if (data)
            XFree(data);
    }

    // The plug and the message take the container's size.
    void fit(int newWidth, int newHeight)
    {
        width = newWidth;
        height = newHeight;
        if (plug)
            XResizeWindow(display, plug, static_cast<unsigned>(width),
                          static_cast<unsigned>(height));
        drawMessage();
    }

    void adoptPlug(Window child)
    {
        // The same plug can be reported by more than one event and by setPlug; only the first
        // report embeds it.
        if (child == plug)
            return;
        plug = child;
        // Selected before the property is read: a change made after the read then still comes as a
        // PropertyNotify, while the other order could miss one.
        XSelectInput(display, plug, PropertyChangeMask | StructureNotifyMask);
        XMoveResizeWindow(display, plug, 0, 0, static_cast<unsigned>(width),
                          static_cast<unsigned>(height));
        sendXEmbed(plug, kEmbeddedNotify, 0);
        followPlugInfo();
        if (focused)
            sendXEmbed(plug, kFocusIn, kFocusCurrent);
        sendXEmbed(plug, kWindowActivate, 0);
    }

    void handle(XEvent& event)
    {
        switch (event.type)
        {
        case CreateNotify:
            if (event.xcreatewindow.parent == window)
                adoptPlug(event.xcreatewindow.window);
            break;
        case ReparentNotify:
            if (event.xreparent.window == window || isAncestor(event.xreparent.window))
            {
                watchAncestors();
                checkViewable();
            }
            else if (event.xreparent.parent == window)
                adoptPlug(event.xreparent.window);
            else if (event.xreparent.window == plug)
                plug = 0;
            break;
        case MapNotify:
            if (event.xmap.window == window || isAncestor(event.xmap.window))
                checkViewable();
            break;
        case UnmapNotify:
            if (event.xunmap.window == window || isAncestor(event.xunmap.window))
                checkViewable();
            break;
        case Expose:
            if (event.xexpose.window == window && event.xexpose.count == 0)
                drawMessage();
            break;
        case ConfigureNotify:
            if (event.xconfigure.window == window &&
                (event.xconfigure.width != width || event.xconfigure.height != height))
                fit(event.xconfigure.width, event.xconfigure.height);
            break;
        case DestroyNotify:
            if (event.xdestroywindow.window == window)
                destroyed = true;
            else if (event.xdestroywindow.window == plug)
                plug = 0;
            break;
        case PropertyNotify:
            if (event.xproperty.window == plug && event.xproperty.atom == xembedInfo)
                followPlugInfo();
            break;
        case KeyPress:
        case KeyRelease:
            // A GtkSocket host forwards its keys to our window: the plug is where they belong.
            if (plug && event.xkey.window == window && !takeKeySentToHost(event.xkey))
            {
                event.xkey.window = plug;
                event.xkey.subwindow = None;
                XSendEvent(display, plug, False, NoEventMask, &event);
            }
            break;
        case ClientMessage:
            handleXEmbed(event.xclient);
            break;
        default:
            break;
        }
    }

    void handleXEmbed(const XClientMessageEvent& message)
    {
        if (message.message_type != xembed || message.format != 32)
            return;
        const long what = message.data.l[1];
        if (message.window == plug && what == kRequestFocus)
        {
            focused = true;
            sendXEmbed(plug, kFocusIn, kFocusCurrent);
        }
        else if (message.window == window)
        {
            // The host's focus and activation go on to the plug, now or when it comes.
            if (what == kFocusIn || what == kFocusOut)
                focused = what == kFocusIn;
            // Stays set until takeFocusRequest collects it, so several kFocusIn messages count as
            // one request and a later kFocusOut does not withdraw it.
            focusRequested = focusRequested || what == kFocusIn;
            if (plug && (what == kFocusIn || what == kFocusOut || what == kWindowActivate ||
                         what == kWindowDeactivate))
                sendXEmbed(plug, what, what == kFocusIn ? kFocusCurrent : 0);
        }
    }
};

std::unique_ptr<XEmbedContainer> XEmbedContainer::create(unsigned long parent, int width,
                                                         int height)
{
    auto impl = std::make_unique<Impl>();
    impl->display = XOpenDisplay(nullptr);
    if (!impl->display)
        return nullptr;
    impl->xembed = XInternAtom(impl->display, "_XEMBED", False);
    impl->xembedInfo = XInternAtom(impl->display, "_XEMBED_INFO", False);
    bool failed = false;
    {
        ErrorTrap trap(impl->display);
        if (width <= 0 || height <= 0)
        {
            // The host's window as it is now, until the view is given its size.
            const WindowSize parentSize = sizeOf(impl->display, static_cast<Window>(parent));
            width = static_cast<int>(parentSize.width);
            height = static_cast<int>(parentSize.height);
        }
        impl->width = width > 0 ? width : 1;
        impl->height = height > 0 ? height : 1;
        XSetWindowAttributes attributes{};
        attributes.event_mask = SubstructureNotifyMask | StructureNotifyMask | ExposureMask |
                                KeyPressMask | KeyReleaseMask;
        attributes.background_pixel = BlackPixel(impl->display, DefaultScreen(impl->display));
        impl->window = XCreateWindow(
            impl->display, static_cast<Window>(parent), 0, 0, static_cast<unsigned>(impl->width),
            static_cast<unsigned>(impl->height), 0, CopyFromParent, InputOutput, CopyFromParent,
            CWEventMask | CWBackPixel, &attributes);
        // Not mapped yet: a host that speaks XEmbed maps it itself and refuses a client that says
        // it is mapped already. The trap's XSync makes the property visible before the host reads
        // it on its CreateNotify.
        impl->setInfo(impl->window, 0);
        impl->watchAncestors();
        XSync(impl->display, False);
        failed = ErrorTrap::failed;
    }
    if (failed)
    {
        XCloseDisplay(impl->display);
        return nullptr;
    }
    return std::unique_ptr<XEmbedContainer>(new XEmbedContainer(std::move(impl)));
}

XEmbedContainer::XEmbedContainer(std::unique_ptr<Impl> state) : impl(std::move(state))
{
    Impl::all().push_back(impl.get());
}

XEmbedContainer::~XEmbedContainer()
{
    std::erase(Impl::all(), impl.get());
    {
        ErrorTrap trap(impl->display);
        impl->releaseDrawing();
        if (!impl->destroyed)
            XDestroyWindow(impl->display, impl->window);
    }
    XCloseDisplay(impl->display);
}

unsigned long XEmbedContainer::window() const
{
    return impl->window;
}

int XEmbedContainer::connectionFd() const
{
    // XSync and other round trips can move events into Xlib's queue, after which the descriptor is
    // no longer readable, so a quiet descriptor does not mean that processEvents has nothing to
    // do.
    return ConnectionNumber(impl->display);
}

bool XEmbedContainer::exists()
{
    // Runs before the trap below is set, because processEvents sets one of its own.
    processEvents();
    if (impl->destroyed)
        return false;
    ErrorTrap trap(impl->display);
    XWindowAttributes attributes{};
    const bool found = XGetWindowAttributes(impl->display, impl->window, &attributes) != 0;
    XSync(impl->display, False);
    if (!found || ErrorTrap::failed)
        impl->destroyed = true;
    return !impl->destroyed;
}

bool XEmbedContainer::wasDestroyed() const
{
    return impl->destroyed;
}

void XEmbedContainer::resize(int width, int height)
{
    if (width <= 0 || height <= 0 || impl->destroyed)
        return;
    ErrorTrap trap(impl->display);
    // A GtkSocket host sizes the container itself and takes a resize of ours for a request of a
    // new size, which it keeps: asking for the size it has just given would pin the window at it.
    const WindowSize current = sizeOf(impl->display, impl->window);
    if (current.width != static_cast<unsigned>(width) ||
        current.height != static_cast<unsigned>(height))
        XResizeWindow(impl->display, impl->window, static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
    impl->fit(width, height);
}

void XEmbedContainer::setPlug(unsigned long plug)
{
    if (impl->destroyed)
        return;
    ErrorTrap trap(impl->display);
    if (plug == 0)
    {
        impl->plug = 0;
        return;
    }
    impl->adoptPlug(static_cast<Window>(plug));
    // The helper has shown its plug at a size of its own by now.
    impl->fit(impl->width, impl->height);
    // Now there is something to show: a GtkSocket host maps the container when its info says so,
    // a host that gives a plain window needs it mapped by us; an XEmbed host has done it already.
    impl->setInfo(impl->window, kXEmbedMapped);
    XMapWindow(impl->display, impl->window);
}

void XEmbedContainer::processEvents()
{
    ErrorTrap trap(impl->display);
    // XPending also flushes the output buffer, so what handle sends in one round goes out at the
    // next check.
    while (XPending(impl->display) > 0)
    {
        XEvent event{};
        XNextEvent(impl->display, &event);
        impl->handle(event);
    }
}

bool XEmbedContainer::isViewable() const
{
    return impl->viewable;
}

bool XEmbedContainer::takeViewabilityChange()
{
    const bool changed = impl->viewableChanged;
    impl->viewableChanged = false;
    return changed;
}

void XEmbedContainer::showMessage(const std::string& text)
{
    if (impl->destroyed || text == impl->messageText)
        return;
    impl->messageText = text;
    ErrorTrap trap(impl->display);
    if (text.empty())
        XClearWindow(impl->display, impl->window);
    else
        impl->drawMessage();
}

void XEmbedContainer::keySentToHost(unsigned long window, unsigned keycode, bool press)
{
    for (Impl* container : Impl::all())
        if (container->window == window)
            container->noteKeySentToHost(keycode, press);
}

bool XEmbedContainer::takeFocusRequest()
{
    const bool requested = impl->focusRequested;
    impl->focusRequested = false;
    return requested;
}

} // namespace webbridge
