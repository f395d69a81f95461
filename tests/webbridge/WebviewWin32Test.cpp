// The web view's own window under wine: a child of the host's window, its size hints and track
// limits, and every way it can be destroyed.

#include "webbridge/WebviewWin32.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using webbridge::SizeHint;

namespace
{

// The window without a browser.
class WindowOnly final : public webbridge::WebviewWin32
{
public:
    using WebviewWin32::WebviewWin32;
    void Navigate(const std::string&) override {}
    void EvalJS(const std::string&, std::function<void(const webbridge::json&)>) override {}
    void AddInitScript(const std::string&) override {}
    // Runs the work inline before returning, so the tests need no message loop.
    void Dispatch(std::function<void()> work) override { work(); }
    bool Embed() override { return false; }
    void OnResize() override { ++resizes; }
    int resizes = 0;
};

// Counts WM_DESTROY of one window by subclassing it.
struct DestroyCounter
{
    // Static because a window procedure is a plain function without an object; this allows one
    // counted window at a time.
    static WNDPROC original;
    static int destroys;
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_DESTROY)
            ++destroys;
        // WM_DESTROY is passed on too, so the view's own handling still runs and the count changes
        // nothing for it.
        return CallWindowProcW(original, window, message, wParam, lParam);
    }
    explicit DestroyCounter(HWND window)
    {
        destroys = 0;
        // SetWindowLongPtrW returns the procedure it replaces, which is what procedure() forwards
        // to. Messages reach the counter only from here on, so it must be built before the step
        // that may destroy the window.
        original = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
            window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DestroyCounter::procedure)));
    }
};
WNDPROC DestroyCounter::original = nullptr;
int DestroyCounter::destroys = 0;

SIZE windowSize(HWND window)
{
    RECT rect{};
    GetWindowRect(window, &rect);
    // This is the outer size, frame included. It equals the size asked for on the child views
    // because their style has no border or caption.
    return {rect.right - rect.left, rect.bottom - rect.top};
}

MINMAXINFO trackLimits(HWND window)
{
    MINMAXINFO info{};
    // Recognisable starting values: a limit the view leaves alone comes back as 5000 for a maximum
    // and 0 for a minimum.
    info.ptMaxSize = info.ptMaxTrackSize = {5000, 5000};
    SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    return info;
}

bool classRegistered()
{
    WNDCLASSEXW description{};
    // GetClassInfoExW needs the structure size filled in before the call.
    description.cbSize = sizeof(description);
    return GetClassInfoExW(GetModuleHandleW(nullptr), L"webview", &description) != 0;
}

class WebviewWin32Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // STATIC is a system class, so the host frame needs no registration of its own. Without
        // WS_VISIBLE it stays hidden.
        parent = CreateWindowExW(0, L"STATIC", L"host frame", WS_OVERLAPPEDWINDOW, 0, 0, 1200, 700,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(parent, nullptr);
    }
    void TearDown() override
    {
        // A test may already have destroyed the frame. Views held in a test body are gone by now,
        // as its locals end before TearDown runs.
        if (IsWindow(parent))
            DestroyWindow(parent);
    }
    std::unique_ptr<WindowOnly> makeView(HWND owner)
    {
        // A null owner gives a top-level window instead of a child.
        return std::make_unique<WindowOnly>(owner, false, [](webbridge::Webview*) {});
    }
    static HWND handle(WindowOnly& view) { return static_cast<HWND>(view.GetNativeWindow()); }

    HWND parent = nullptr;
};

TEST_F(WebviewWin32Test, IsAShownChildOfTheHostWindowWithItsTitle)
{
    auto view = makeView(parent);
    const HWND window = handle(*view);
    ASSERT_NE(window, nullptr);
    wchar_t name[32] = {};
    GetClassNameW(window, name, 32);
    EXPECT_STREQ(name, L"webview");
    EXPECT_EQ(GetParent(window), parent);
    // The whole style is compared, not single bits, so an added border or caption would fail here.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)), WS_CHILD | WS_VISIBLE);

    // The two bytes c3 a9 are the UTF-8 form of U+00E9. The title must arrive as that one UTF-16
    // character, so SetTitle has to convert from UTF-8 and not widen byte by byte.
    view->SetTitle("KorvaneQV \xc3\xa9");
    wchar_t title[32] = {};
    GetWindowTextW(window, title, 32);
    EXPECT_STREQ(title, L"KorvaneQV \u00e9");
}

TEST_F(WebviewWin32Test, NoneAndFixedResizeNowAndMinimumAndMaximumOnlySetTrackLimits)
{
    auto view = makeView(parent);
    const HWND window = handle(*view);
    view->SetViewSize(1180, 640, SizeHint::Fixed);
    EXPECT_EQ(windowSize(window).cx, 1180);
    EXPECT_EQ(windowSize(window).cy, 640);
    EXPECT_GE(view->resizes, 1);

    // Taken after the Fixed resize, so that the two limit hints below can be shown to add no
    // OnResize call.
    const int resizes = view->resizes;
    // The maximum is smaller than the present 1180 by 640, so a hint that also clamped the window
    // would be noticed.
    view->SetViewSize(800, 600, SizeHint::Maximum);
    view->SetViewSize(300, 200, SizeHint::Minimum);
    EXPECT_EQ(windowSize(window).cx, 1180) << "limits do not resize";
    EXPECT_EQ(view->resizes, resizes);
    const MINMAXINFO limits = trackLimits(window);
    EXPECT_EQ(limits.ptMaxSize.x, 800);
    EXPECT_EQ(limits.ptMaxSize.y, 600);
    EXPECT_EQ(limits.ptMaxTrackSize.x, 800);
    EXPECT_EQ(limits.ptMaxTrackSize.y, 600);
    EXPECT_EQ(limits.ptMinTrackSize.x, 300);
    EXPECT_EQ(limits.ptMinTrackSize.y, 200);

    // None resizes at once, even though 900 is wider than the maximum of 800 set above.
    view->SetViewSize(900, 500, SizeHint::None);
    EXPECT_EQ(windowSize(window).cx, 900);
    EXPECT_EQ(windowSize(window).cy, 500);
}

TEST_F(WebviewWin32Test, ALimitWithAZeroSideIsNoLimit)
{
    auto view = makeView(parent);
    // One zero side cancels the whole pair: with 800 by 0 the maximum width stays 5000, not 800,
    // and with 0 by 200 the minimum height stays 0, not 200.
    view->SetViewSize(800, 0, SizeHint::Maximum);
    view->SetViewSize(0, 200, SizeHint::Minimum);
    const MINMAXINFO limits = trackLimits(handle(*view));
    EXPECT_EQ(limits.ptMaxTrackSize.x, 5000);
    EXPECT_EQ(limits.ptMinTrackSize.y, 0);
}

TEST_F(WebviewWin32Test, SizingFramesChangeOnlyOnATopLevelWindow)
{
    // The style bits that let a user resize or maximize a window; Fixed must clear both and the
    // other hints must bring both back.
    constexpr LONG kSizing = WS_THICKFRAME | WS_MAXIMIZEBOX;
    auto topLevel = makeView(nullptr);
    const HWND frame = handle(*topLevel);
    topLevel->SetViewSize(640, 480, SizeHint::Fixed);
    EXPECT_EQ(GetWindowLongW(frame, GWL_STYLE) & kSizing, 0);
    topLevel->SetViewSize(640, 480, SizeHint::Minimum);
    EXPECT_EQ(GetWindowLongW(frame, GWL_STYLE) & kSizing, kSizing);
    // Fixed clears the bits again first. Otherwise the check after None would pass on bits left
    // over from Minimum.
    topLevel->SetViewSize(640, 480, SizeHint::Fixed);
    topLevel->SetViewSize(640, 480, SizeHint::None);
    EXPECT_EQ(GetWindowLongW(frame, GWL_STYLE) & kSizing, kSizing);

    // Inside the host's frame the child keeps its plain child style, whatever the hint.
    auto child = makeView(parent);
    for (SizeHint hint : {SizeHint::None, SizeHint::Minimum, SizeHint::Maximum, SizeHint::Fixed})
    {
        child->SetViewSize(700, 400, hint);
        EXPECT_EQ(GetWindowLongW(handle(*child), GWL_STYLE) & kSizing, 0);
    }
}

TEST_F(WebviewWin32Test, TheWindowIsDestroyedExactlyOnceWhoeverDestroysIt)
{
    struct Case
    {
        const char* name;
        void (*destroy)(WindowOnly& view, HWND parent);
    };
    // Each row destroys the window by another route, and the last leaves it to the destructor. The
    // lambdas capture nothing, so they convert to the plain function pointer in Case.
    const Case cases[] = {
        {"Terminate, twice",
         [](WindowOnly& view, HWND)
         {
             view.Terminate();
             view.Terminate();
         }},
        {"the host destroys its frame", [](WindowOnly&, HWND host) { DestroyWindow(host); }},
        {"WM_CLOSE", [](WindowOnly& view, HWND) { SendMessageW(handle(view), WM_CLOSE, 0, 0); }},
        {"the destructor alone", [](WindowOnly&, HWND) {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Destroying the host frame in an earlier row also took the fixture's parent, so a new one
        // is made before the next view.
        if (!IsWindow(parent))
            SetUp();
        auto view = makeView(parent);
        const HWND window = handle(*view);
        DestroyCounter counter(window);
        c.destroy(*view, parent);
        // The window may still stand here, as it does in the destructor row. Either way the view's
        // handle must agree with it: the same window while it lives, null once it is gone.
        if (IsWindow(window))
            EXPECT_EQ(view->GetNativeWindow(), window);
        else
            EXPECT_EQ(view->GetNativeWindow(), nullptr) << "a stale handle could be reused";
        view->SetViewSize(100, 100, SizeHint::None); // harmless on a destroyed window
        // In the destructor row this is what destroys the window; after an earlier destruction it
        // must not cause a second one.
        view.reset();
        EXPECT_FALSE(IsWindow(window));
        EXPECT_EQ(DestroyCounter::destroys, 1);
    }
}

TEST_F(WebviewWin32Test, TheWindowClassLivesAsLongAsAnyView)
{
    // The class belongs to the whole process, so this also requires that views made by earlier
    // tests have released it.
    ASSERT_FALSE(classRegistered());
    auto first = makeView(parent);
    auto second = makeView(parent); // registers nothing more
    EXPECT_TRUE(classRegistered());
    EXPECT_NE(handle(*second), nullptr);
    // The class must outlast the first view because the second still has a window of it.
    first.reset();
    EXPECT_TRUE(classRegistered());
    second.reset();
    EXPECT_FALSE(classRegistered());

    // Once the last view has removed the class, a new view must register it again; a registration
    // done once per process would fail here.
    auto again = makeView(parent);
    EXPECT_NE(handle(*again), nullptr);
    EXPECT_TRUE(classRegistered());
}

} // namespace
