// The built bundle in the VST 3 SDK's editorhost, on a virtual X display: the editor opens and
// its page makes its first call, follows the host window's size, takes typed keys, survives its
// helper being killed and its window being hidden and shown again, and closing the editor leaves
// no helper behind. In a GtkSocket host the window follows the page's size and scale choices.
// The page paints its state in colours, read back from the screen.

#include "ProcessTable.h"
#include "TestWindow.h"

#include "tests/support/ScopedDocumentsFolder.h"
#include "tests/support/TestFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// After GoogleTest, whose names Xlib's macros (None) would break.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kHelperCommand = std::string("korvaneqv-webview").substr(0, 15);
constexpr unsigned long kGreen = 0x00c800;  // the first call was answered
constexpr unsigned long kBlue = 0x0000c8;   // "ok" was typed into the page's field
constexpr unsigned long kRed = 0xc80000;    // the first call was rejected
constexpr unsigned long kYellow = 0xc8c800; // "go" came as keys a GtkSocket host forwards
constexpr unsigned long kCyan = 0x00c8c8;   // shown again after being hidden an odd number of times

// Green once getParameterObject answers with the Quality parameter, blue once the field's text
// ends in "ok", yellow once it ends in "go"; each time the page is shown again after being
// hidden, green and cyan take turns. The keys 1 to 4, outside the field, choose sizes; the page
// hands other letters and Space, outside the field, to the host.
constexpr const char* kPage = R"html(<!doctype html>
<html style="height:100%"><body style="margin:0;height:100%;background:#808080">
<input id="field" style="position:absolute;left:10px;top:10px;width:200px;height:30px">
<script>
getParameterObject(100).then(
  p => { document.body.style.background = p.info.title === "Quality" ? "rgb(0,200,0)" : "gray"; },
  () => { document.body.style.background = "rgb(200,0,0)"; });
let hidden = 0;
document.addEventListener("visibilitychange", () => {
  if (document.hidden) { ++hidden; return; }
  document.body.style.background = hidden % 2 ? "rgb(0,200,200)" : "rgb(0,200,0)";
});
const sizes = {"1": ["setUiScale", 0.75], "2": ["setWindowSize", 960, 560],
               "3": ["setUiScale", "auto"], "4": ["setUiScale", 1.25]};
addEventListener("keydown", e => {
  const size = e.target.id !== "field" && sizes[e.key];
  if (size) window[size[0]](...size.slice(1));
});
const virtualKey = code => code === "Space" ? 32 : /^Key[A-Z]$/.test(code) ? code.charCodeAt(3) : 0;
for (const type of ["keydown", "keyup"]) {
  addEventListener(type, e => {
    if (e.target.id === "field" || !virtualKey(e.code)) return;
    e.preventDefault();
    const down = type === "keydown";
    forwardKeyToHost(down, virtualKey(e.code), false, e.repeat, e.altKey, e.ctrlKey, e.shiftKey);
  });
}
document.getElementById("field").addEventListener("input", e => {
  if (e.target.value.endsWith("ok")) document.body.style.background = "rgb(0,0,200)";
  if (e.target.value.endsWith("go")) document.body.style.background = "rgb(200,200,0)";
});
</script></body></html>
)html";

class EditorHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr) << "no X display: run under xvfb-run";
        folder = temporaryTestFolder("kqv-editorhost");
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        bundle = folder / "KorvaneQV.vst3";
        std::filesystem::copy(KQV_PLUGIN_BUNDLE, bundle, std::filesystem::copy_options::recursive);
        std::ofstream(bundle / "Contents" / "Resources" / "index.html") << kPage;
        helperPath = bundle / "Contents" / "x86_64-linux" / "korvaneqv-webview";
        documents.turnUpdateCheckOff(); // the host inherits the test's documents folder
        ASSERT_TRUE(std::filesystem::exists(helperPath)) << "the helper ships in the bundle";
    }

    void TearDown() override
    {
        if (host > 0)
        {
            kill(host, SIGKILL);
            waitpid(host, nullptr, 0);
        }
        if (display)
            XCloseDisplay(display);
        std::filesystem::remove_all(folder);
    }

    const ScopedDocumentsFolder documents;

    // The host's output goes to output, when that is given.
    void startHost(const std::string& program = KQV_EDITORHOST, const std::string& title = "Editor",
                   const std::filesystem::path& output = {})
    {
        const std::string path = bundle.string();
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(path.c_str()),
                        nullptr};
        // Under the sanitizers: editorhost, GTK and WebKit keep memory until exit, which is not
        // ours to judge; the module's own code is leak-checked in process by WebviewX11Test.
        std::vector<std::string> environment = {"ASAN_OPTIONS=detect_leaks=0"};
        for (char** entry = environ; *entry; ++entry)
        {
            if (std::string_view(*entry).substr(0, 13) != "ASAN_OPTIONS=")
                environment.emplace_back(*entry);
        }
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!output.empty())
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int spawned =
            posix_spawn(&host, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(spawned, 0);
        const auto deadline = Clock::now() + 10s;
        while (!(window = findWindow(title)) && Clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        ASSERT_NE(window, 0u) << program << " shows no window";
    }

    Window findWindow(const std::string& name)
    {
        for (const Window child : childrenOf(DefaultRootWindow(display)))
        {
            char* title = nullptr;
            if (XFetchName(display, child, &title) && title)
            {
                const bool found = name == title;
                XFree(title);
                if (found)
                    return child;
            }
        }
        return 0;
    }

    // The colour on screen at a point of the host's window.
    unsigned long colourAt(int x, int y)
    {
        int rootX = 0;
        int rootY = 0;
        Window child = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY,
                              &child);
        XImage* image =
            XGetImage(display, DefaultRootWindow(display), rootX, rootY, 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return 0xffffffff;
        const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
        XDestroyImage(image);
        return pixel;
    }

    bool waitForColour(int x, int y, unsigned long colour, std::chrono::milliseconds timeout = 20s)
    {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline)
        {
            if (colourAt(x, y) == colour)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return colourAt(x, y) == colour;
    }

    void clickAt(int x, int y)
    {
        int rootX = 0;
        int rootY = 0;
        Window child = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY,
                              &child);
        XTestFakeMotionEvent(display, DefaultScreen(display), rootX, rootY, 0);
        XTestFakeButtonEvent(display, 1, True, 0);
        XTestFakeButtonEvent(display, 1, False, 0);
        XSync(display, False);
    }

    // True once the X input focus is on the container or a window inside it.
    bool waitForFocusInside(Window container)
    {
        const auto deadline = Clock::now() + 5s;
        while (Clock::now() < deadline)
        {
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(display, &focus, &revert);
            for (Window at = focus; at != 0 && at != PointerRoot;)
            {
                if (at == container)
                    return true;
                Window rootReturn = 0;
                Window parentReturn = 0;
                Window* children = nullptr;
                unsigned count = 0;
                if (!XQueryTree(display, at, &rootReturn, &parentReturn, &children, &count))
                    break;
                if (children)
                    XFree(children);
                at = at == rootReturn ? 0 : parentReturn;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    std::vector<Window> childrenOf(Window parent)
    {
        Window rootReturn = 0;
        Window parentReturn = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, parent, &rootReturn, &parentReturn, &children, &count))
            return {};
        std::vector<Window> result;
        for (unsigned i = 0; i < count; ++i)
            result.push_back(children[i]);
        if (children)
            XFree(children);
        return result;
    }

    Window onlyChild(Window parent)
    {
        const std::vector<Window> children = childrenOf(parent);
        return children.size() == 1 ? children.front() : 0;
    }

    Window largestChild(Window parent)
    {
        Window largest = 0;
        long largestArea = 0;
        for (const Window child : childrenOf(parent))
        {
            XWindowAttributes attributes{};
            const long area = XGetWindowAttributes(display, child, &attributes)
                                  ? long{attributes.width} * attributes.height
                                  : 0;
            if (area > largestArea)
            {
                largest = child;
                largestArea = area;
            }
        }
        return largest;
    }

    // A key the user typed into the host, as GtkSocket forwards it: a synthetic event sent to the
    // embedded window, with the time the server gave the key.
    void forwardKey(Window to, KeySym key)
    {
        constexpr Time kTypedAt = 1;
        for (const int type : {KeyPress, KeyRelease})
        {
            XEvent event{};
            event.xkey.type = type;
            event.xkey.display = display;
            event.xkey.window = to;
            event.xkey.root = DefaultRootWindow(display);
            event.xkey.time = kTypedAt;
            event.xkey.same_screen = True;
            event.xkey.keycode = XKeysymToKeycode(display, key);
            XSendEvent(display, to, False, type == KeyPress ? KeyPressMask : KeyReleaseMask,
                       &event);
        }
        XSync(display, False);
    }

    void closeHostWindow()
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] =
            static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        XSendEvent(display, window, False, NoEventMask, &event);
        XSync(display, False);
    }

    bool waitForSize(Window at, unsigned width, unsigned height, std::chrono::milliseconds timeout)
    {
        const auto deadline = Clock::now() + timeout;
        for (;;)
        {
            XWindowAttributes attributes{};
            XGetWindowAttributes(display, at, &attributes);
            if (static_cast<unsigned>(attributes.width) == width &&
                static_cast<unsigned>(attributes.height) == height)
                return true;
            if (Clock::now() >= deadline)
            {
                ADD_FAILURE() << "the window stayed " << attributes.width << " x "
                              << attributes.height;
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
    }

    // The editor open in the socket host, its page up and given the keyboard by a click: the
    // socket's window, or 0.
    Window openInSocketHost(const std::filesystem::path& output = {})
    {
        startHost(KQV_SOCKET_HOST, "Socket host", output);
        if (HasFatalFailure() || !waitForColour(600, 320, kGreen))
            return 0;
        const Window socket = largestChild(window); // GTK keeps a tiny window of its own beside it
        // The screen (1280 x 1024) lets auto mode show 1160 pixels of the default 1180.
        if (socket == 0 || !waitForSize(socket, 1160, 640, 5s))
            return 0;
        clickAt(600, 320);
        return waitForFocusInside(onlyChild(socket)) ? socket : 0;
    }

    // Exit status of the host, or -1 when it has not ended in time.
    int waitForHostExit(std::chrono::milliseconds timeout)
    {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline)
        {
            int status = 0;
            if (waitpid(host, &status, WNOHANG) == host)
            {
                host = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    // Processes anywhere on the machine that run this test's copy of the helper.
    int runningHelpers()
    {
        int count = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", error))
        {
            std::error_code linkError;
            const auto exe = std::filesystem::read_symlink(entry.path() / "exe", linkError);
            if (!linkError && exe == helperPath)
                ++count;
        }
        return count;
    }

    Display* display = nullptr;
    std::filesystem::path folder;
    std::filesystem::path bundle;
    std::filesystem::path helperPath;
    pid_t host = -1;
    Window window = 0;
};

TEST_F(EditorHostTest, TheEditorOpensFollowsTheHostTakesKeysAndClosesClean)
{
    ASSERT_NO_FATAL_FAILURE(startHost());
    ASSERT_TRUE(waitForColour(600, 320, kGreen)) << "no answer to the page's first call";
    EXPECT_NE(colourAt(600, 320), kRed);
    // The host window grows; the page grows with it.
    EXPECT_NE(colourAt(1250, 900), kGreen);
    XResizeWindow(display, window, 1260, 920);
    XSync(display, False);
    EXPECT_TRUE(waitForColour(1250, 900, kGreen, 10s)) << "the page did not follow the window";

    // A click into the page gives it the keyboard.
    const Window container = onlyChild(onlyChild(window));
    ASSERT_NE(container, 0u);
    clickAt(100, 25);
    EXPECT_TRUE(waitForFocusInside(container)) << "a click did not give the page the keyboard";
    // A key typed within a millisecond of the click may come before the page has the focus; a
    // person types slower than that.
    bool typed = false;
    for (int attempt = 0; attempt < 5 && !typed; ++attempt)
    {
        TestWindow::typeKey(XK_o);
        TestWindow::typeKey(XK_k);
        typed = waitForColour(600, 320, kBlue, 2s);
    }
    EXPECT_TRUE(typed) << "typed keys did not reach the page";
    // A GtkSocket host sends its keys to the plug-in's window; they must reach the page too.
    forwardKey(container, XK_g);
    forwardKey(container, XK_o);
    EXPECT_TRUE(waitForColour(600, 320, kYellow, 5s)) << "forwarded keys did not reach the page";

    ASSERT_EQ(runningHelpers(), 1);
    closeHostWindow();
    EXPECT_EQ(waitForHostExit(10s), 0);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(runningHelpers(), 0);
}

TEST_F(EditorHostTest, AKilledHelperComesBackWithThePage)
{
    ASSERT_NO_FATAL_FAILURE(startHost());
    ASSERT_TRUE(waitForColour(600, 320, kGreen));
    const auto helpers = childProcesses(host, kHelperCommand);
    ASSERT_EQ(helpers.size(), 1u);
    kill(helpers.front(), SIGKILL);
    // The page goes with its process, and comes back with a new one.
    EXPECT_TRUE(waitForColour(600, 320, 0x000000, 5s));
    ASSERT_TRUE(waitForColour(600, 320, kGreen));
    const auto restarted = childProcesses(host, kHelperCommand);
    ASSERT_EQ(restarted.size(), 1u);
    EXPECT_NE(restarted.front(), helpers.front());
    EXPECT_FALSE(processIsListed(helpers.front())) << "the dead helper is reaped";
    closeHostWindow();
    EXPECT_EQ(waitForHostExit(10s), 0);
}

TEST_F(EditorHostTest, TheEditorHiddenAndShownAgainTwentyTimesKeepsItsPageAndItsHelper)
{
    ASSERT_NO_FATAL_FAILURE(startHost());
    ASSERT_TRUE(waitForColour(600, 320, kGreen));
    // editorhost ends when its own window is unmapped; the window it holds the editor in stands
    // for the one a host hides on close.
    const Window holder = onlyChild(window);
    const Window container = onlyChild(holder);
    ASSERT_NE(container, 0u);
    const auto helpers = childProcesses(host, kHelperCommand);
    ASSERT_EQ(helpers.size(), 1u);
    // A host that hides its editor window on close and shows it again, asking for the keyboard
    // while the window is not viewable: the server refuses the focus then.
    constexpr int kCycles = 20;
    for (int cycle = 1; cycle <= kCycles; ++cycle)
    {
        SCOPED_TRACE(cycle);
        XUnmapWindow(display, holder);
        XSync(display, False);
        TestWindow::sendXEmbedFocusIn(container);
        std::this_thread::sleep_for(50ms); // the request reaches the helper while hidden
        XMapWindow(display, holder);
        TestWindow::sendXEmbedFocusIn(container);
        ASSERT_TRUE(waitForColour(600, 320, cycle % 2 ? kCyan : kGreen, 10s))
            << "the page did not come back, or never saw itself hidden";
    }
    EXPECT_EQ(childProcesses(host, kHelperCommand), helpers) << "the helper was not restarted";
    closeHostWindow();
    EXPECT_EQ(waitForHostExit(10s), 0);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(runningHelpers(), 0);
}

TEST_F(EditorHostTest, InASocketHostTheWindowFollowsThePagesChoicesDownToTheSmallestSize)
{
    const Window socket = openInSocketHost();
    ASSERT_NE(socket, 0u);
    struct Step
    {
        KeySym key;
        const char* what;
        unsigned width, height;
    };
    const Step steps[] = {
        {XK_1, "75 %", 885, 480},
        {XK_2, "the smallest size, at 75 %", 720, 420},
        {XK_4, "125 %", 1200, 700},
        {XK_3, "auto", 960, 560},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        TestWindow::typeKey(step.key);
        EXPECT_TRUE(waitForSize(socket, step.width, step.height, 10s));
    }
    // Only the choices are kept: the sizes the host's window passed through are not.
    closeHostWindow();
    EXPECT_EQ(waitForHostExit(10s), 0);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(runningHelpers(), 0);
    std::ifstream stored(documents.productFolder() / "ui-size.txt");
    std::string line;
    std::getline(stored, line);
    EXPECT_EQ(line, "auto 100 960 560");
}

TEST_F(EditorHostTest, InASocketHostAKeyThePageDoesNotUseReachesTheHostOnceWithItsShift)
{
    const std::filesystem::path output = folder / "host-output.txt";
    ASSERT_NE(openInSocketHost(output), 0u);
    // The host hands Y and L back into the editor; Space, the last, it keeps.
    TestWindow::typeKey(XK_y);
    TestWindow::typeKey(XK_l, true);
    TestWindow::typeKey(XK_space);
    const auto keysAtHost = [&]
    {
        std::vector<std::string> keys;
        std::ifstream lines(output);
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("press") || line.starts_with("release"))
                keys.push_back(line);
        return keys;
    };
    const auto deadline = Clock::now() + 10s;
    while (keysAtHost().size() < 6 && Clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    // A key sent round between the host and the page comes back within milliseconds.
    std::this_thread::sleep_for(300ms);
    const std::vector<std::string> expected = {"press y",         "release y",   "press l shift",
                                               "release l shift", "press space", "release space"};
    EXPECT_EQ(keysAtHost(), expected);
    closeHostWindow();
    EXPECT_EQ(waitForHostExit(10s), 0);
}

TEST_F(EditorHostTest, InASocketHostAWindowMadeSmallerThanTheSmallestLayoutGrowsBackToIt)
{
    const Window socket = openInSocketHost();
    ASSERT_NE(socket, 0u);
    // The user makes the window smaller, as far as the host lets them: it never asks the
    // editor's size constraints, and it allows the smallest size of all scales.
    struct Step
    {
        KeySym scale;
        const char* what;
        unsigned chosenWidth, chosenHeight, draggedWidth, draggedHeight, width, height;
    };
    const Step steps[] = {
        {XK_3, "auto 100 %", 1160, 640, 720, 420, 960, 560},
        {XK_4, "125 %", 1200, 700, 1000, 600, 1200, 700},
        {XK_1, "75 %, a size in between", 720, 420, 1000, 530, 1000, 530},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        TestWindow::typeKey(step.scale);
        ASSERT_TRUE(waitForSize(socket, step.chosenWidth, step.chosenHeight, 10s));
        XResizeWindow(display, window, step.draggedWidth, step.draggedHeight);
        XSync(display, False);
        EXPECT_TRUE(waitForSize(socket, step.width, step.height, 10s));
    }
    closeHostWindow();
    EXPECT_EQ(waitForHostExit(10s), 0);
}

} // namespace
