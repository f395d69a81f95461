#pragma once

// A mapped top-level X window on the test's display, standing in for the host's editor window.
// Keeps Xlib's macros out of the tests.
class TestWindow
{
public:
    TestWindow(int width, int height);
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    bool isOpen() const { return display != nullptr && window != 0; }
    unsigned long id() const { return window; }
    // Destroys the window now, as a host may before it removes the view.
    void destroy();

private:
    void* display = nullptr;
    unsigned long window = 0;
};
