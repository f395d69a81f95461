#pragma once

#include <string>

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
    // Hides or shows the window, as a host does that only hides its editor window on close.
    void setMapped(bool mapped);

    // How many pixels of window are light (any colour channel above half); the window must be
    // viewable.
    static int brightPixels(unsigned long window);
    // Gives window the XEmbed focus, as an embedding host does when its editor window is
    // activated.
    static void sendXEmbedFocusIn(unsigned long window);

    // Whether some process shows a top-level window of that title on the test's display.
    static bool titled(const std::string& title);
    // Types text (then Return, when enter is set) into the window of that title, as a user
    // would (XTest).
    static bool typeInto(const std::string& title, const std::string& text, bool enter);
    // Types one key (with Shift held, when shift is set) wherever the keyboard focus is, as a
    // user would (XTest).
    static void typeKey(unsigned long keysym, bool shift = false);

private:
    void* display = nullptr;
    unsigned long window = 0;
};
