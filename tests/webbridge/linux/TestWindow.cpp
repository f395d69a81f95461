#include "TestWindow.h"

#include <X11/Xlib.h>

TestWindow::TestWindow(int width, int height)
{
    Display* x = XOpenDisplay(nullptr);
    if (!x)
        return;
    display = x;
    window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 0, 0, 0);
    XMapWindow(x, window);
    XSync(x, False);
}

TestWindow::~TestWindow()
{
    destroy();
    if (display)
        XCloseDisplay(static_cast<Display*>(display));
}

void TestWindow::destroy()
{
    if (!display || window == 0)
        return;
    XDestroyWindow(static_cast<Display*>(display), window);
    XSync(static_cast<Display*>(display), False);
    window = 0;
}
