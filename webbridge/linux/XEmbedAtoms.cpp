/*
 * Creates the two XEmbed atoms over a short-lived display connection of its own; passing False to
 * XInternAtom makes the server create a missing atom instead of answering None.
 */
#include "webbridge/linux/XEmbedAtoms.h"

#include <X11/Xlib.h>

#include <mutex>

namespace webbridge
{

void internXEmbedAtoms()
{
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       Display* display = XOpenDisplay(nullptr);
                       if (!display)
                           return;
                       XInternAtom(display, "_XEMBED_INFO", False);
                       XInternAtom(display, "_XEMBED", False);
                       XCloseDisplay(display);
                   });
}

} // namespace webbridge
