/*
 * Drives the editor's view as a host would and checks the sizes it opens at, asks for, reports and
 * stores. A test puts a state into UiSizeRegistry, open() builds a view from it, and FakeFrame and
 * FakeDisplay play the host's window and the monitor. Two units run through the code: ViewRect
 * holds pixels, while UiSizeState and setLogicalSize hold logical sizes, which the scale
 * multiplies into pixels. The state must be set before open(), because the view takes its first
 * size from it, and removed() is what writes the size to the file.
 */
#include "editor/QvEditorView.h"

#include "controller/KorvaneQVController.h"
#include "editor/EditorDisplay.h"
#include "editor/UiSizeFile.h"
#include "editor/UiSizeFunctions.h"
#include "editor/UiSizeRegistry.h"
#include "tests/support/ScopedDocumentsFolder.h"
#include "tests/support/TestHost.h"
#include "tests/webbridge/FakeWebview.h"
#include "tests/webbridge/FakeWebviewFactory.h"

#include "tests/support/RunLoopFrame.h"

#include "base/source/fobject.h"
#include "pluginterfaces/gui/iplugview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

using namespace KorvaneQV;
using namespace Steinberg;
using webbridge::json;

namespace
{

// The view keeps using this object after it is made, so a test can change a field, such as
// buttonHeld, while the view is open.
class FakeDisplay final : public EditorDisplay
{
public:
    Monitor monitorAtPointer() override { return monitor; }
    uint32_t windowDpi(void*) override { return dpi; }
    bool windowWorkArea(void*, int32_t& width, int32_t& height) override
    {
        width = monitor.workAreaWidth;
        height = monitor.workAreaHeight;
        return true;
    }
    bool embedsBySocket(void*) override { return socketHost; }
    bool pointerButtonHeld() override { return buttonHeld; }
    // DPI, then the width and height of the work area. 96 DPI stands for a scale of 1.0, so 144
    // gives 1.5.
    Monitor monitor{96, 1920, 1040};
    uint32_t dpi = 0;
    bool socketHost = false;
    bool buttonHeld = false;
};

// Compares extents only; where the rectangles lie does not matter.
bool sameSize(const ViewRect& a, const ViewRect& b)
{
    return a.getWidth() == b.getWidth() && a.getHeight() == b.getHeight();
}

// A host frame that resizes at once (calling onSize inside resizeView, as most hosts do), or
// refuses, or leaves a request pending while the test sends another. With late allocations it
// behaves as a host that embeds by socket (Ardour): its window follows a request only later,
// passing through the size it had before, and it calls onSize for an allocation only when that
// differs from the view's size. On Linux it offers the host's run loop, for the view's timers.
class FakeFrame : public RunLoopFrame
{
public:
    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* size) override
    {
        // Recorded before the refusal, so requests also holds the sizes the host turned down.
        requests.push_back(*size);
        if (refuse)
            return kResultFalse;
        // Runs before onSize and before the return, so the view's first request is still
        // unanswered when the callback makes the second.
        if (duringResize)
        {
            auto again = std::move(duringResize);
            again();
        }
        if (callsOnSize)
            view->onSize(size);
        if (lateAllocations)
        {
            // Queues the old size and then the new one. Going from 1180 x 640 to 885 x 480, the
            // view is first handed 1180 x 640 again, after it has already asked for 885 x 480.
            allocations.push_back(window);
            allocations.push_back(*size);
            window = *size;
        }
        return kResultOk;
    }
    // Gives the view the window's next allocation since its requests; false when none is left.
    bool allocateNext(IPlugView* view)
    {
        if (allocations.empty())
            return false;
        ViewRect allocation = allocations.front();
        allocations.erase(allocations.begin());
        ViewRect current;
        view->getSize(&current);
        // The allocation is used up even when it equals the view's size and onSize is not called,
        // so true means one was taken, not that the view heard of it.
        if (!sameSize(current, allocation))
            view->onSize(&allocation);
        return true;
    }
    std::vector<ViewRect> requests;
    bool refuse = false;
    bool callsOnSize = true;
    std::function<void()> duringResize;
    bool lateAllocations = false;
    ViewRect window;
    std::vector<ViewRect> allocations;
};

class QvEditorViewTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(controller->initialize(host), kResultOk);
        // The list is shared by all tests in the process; emptied here, its back() is the webview
        // of the running test.
        madeFakeWebviews().clear();
    }
    void TearDown() override
    {
        // The view refers to the controller, so it is released before the controller is
        // terminated.
        view = nullptr;
        controller->terminate();
    }

    // A view for the registry's state, attached to a window with a resizing frame.
    QvEditorView& open(bool attach = true)
    {
        IPlugView* made = createEditorView(controller, "KorvaneQV", {}, display);
        // The cast goes down the class hierarchy one step at a time. owned() takes over the
        // reference that createEditorView returned, without adding another.
        view = owned(static_cast<QvEditorView*>(static_cast<webbridge::WebviewPluginView*>(made)));
        view->setFrame(frame);
        // Tries the X11 window type and goes on to the Windows one only if that is refused, so the
        // same tests run on both platforms. The result is not used.
        if (attach)
            view->attached(reinterpret_cast<void*>(uintptr_t{0x1234}),
                           kPlatformTypeX11EmbedWindowID) == kResultOk ||
                view->attached(reinterpret_cast<void*>(uintptr_t{0x1234}), kPlatformTypeHWND);
        return *view;
    }
    ViewRect size()
    {
        ViewRect r;
        view->getSize(&r);
        return r;
    }
    // Asks as the page would, through a throwaway webview. The functions find the state by
    // controller, so this works with a view open or without one.
    json uiSize()
    {
        FakeWebview page;
        qvBindUiSizeFunctions(&page, controller);
        return page.result("getUiSize");
    }

    // Declared first so that it is in place before the controller is initialised and goes last;
    // size files then land in the test's folder. The display and the frame likewise outlive the
    // view that uses them.
    ScopedDocumentsFolder documents;
    FakeDisplay display;
    IPtr<FakeFrame> frame = owned(new FakeFrame);
    IPtr<Vst::HostApplication> host = makeHostApplication();
    IPtr<KorvaneQVController> controller = owned(new KorvaneQVController);
    IPtr<QvEditorView> view;
};

TEST_F(QvEditorViewTest, OpensAtTheSizeTheMonitorAllows)
{
    struct Case
    {
        const char* name;
        EditorDisplay::Monitor monitor;
        UiSizeState state;
        int32_t pixelWidth, pixelHeight;
        double scale;
    };
    // The expected sizes agree with 120 pixels being kept free each way and whole logical sizes
    // being used. At 1366 x 728 that leaves 1246 x 608. The DPI asks for 1.25, but 608 / 560 lets
    // the smallest layout fit only up to 1.08, so auto takes 1.08: 1153 x 562 logical, or 1245 x
    // 607 pixels. A fixed 1.25 is kept, and the height then stops at the smallest, 560 * 1.25 =
    // 700, although that is more than 608.
    const Case cases[] = {
        {"1920 x 1040 at 96 DPI", {96, 1920, 1040}, {}, 1180, 640, 1.0},
        {"3840 x 2100 at 192 DPI", {192, 3840, 2100}, {}, 2360, 1280, 2.0},
        {"1366 x 728 at 120 DPI", {120, 1366, 728}, {}, 1245, 607, 1.08},
        {"fixed 1.25 on the same",
         {120, 1366, 728},
         {kUiSizeFixed, 1.25, 1180, 640},
         1245,
         700,
         1.25},
        {"1500 x 900 at auto 1.5",
         {144, 1920, 1040},
         {kUiSizeAuto, 1.0, 1500, 900},
         1800,
         920,
         1.5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        display.monitor = c.monitor;
        UiSizeRegistry::instance().set(controller, c.state);
        // Not attached: the size has to be right already when the host asks for it before it makes
        // its window.
        open(false);
        EXPECT_EQ(size().getWidth(), c.pixelWidth);
        EXPECT_EQ(size().getHeight(), c.pixelHeight);
        EXPECT_DOUBLE_EQ(view->currentSizeInfo().scale, c.scale);
        // The next case needs a new view, since monitor and state are read for the opening size.
        view = nullptr;
    }
}

TEST_F(QvEditorViewTest, ReportsItsSizeToThePage)
{
    open();
    const json info = uiSize();
    // The largest whole percentage at which the smallest layout fits: (1040 - 120) / 560 = 1.642,
    // so 164. The width would allow 1800 / 960 = 1.875. Written as a product to get the very same
    // double.
    EXPECT_EQ(info["fitScale"], 164 * 0.01);
    // The limits are logical: 3840 x 2400 pixels divided by the scale, which is 1.0 here.
    EXPECT_EQ(info["maxWidth"], 3840);
    EXPECT_EQ(info["maxHeight"], 2400);
    EXPECT_EQ(info["width"], 1180);
    EXPECT_EQ(info["resizable"], true);
    EXPECT_EQ(info["kind"], "reflow");
    EXPECT_EQ(info["presets"], (json{0.75, 1.0, 1.25, 1.5, 1.75, 2.0}));
}

TEST_F(QvEditorViewTest, WithoutAViewThePageSeesTheStoredState)
{
    UiSizeRegistry::instance().set(controller, {kUiSizeFixed, 1.5, 1180, 640});
    const json info = uiSize();
    EXPECT_EQ(info["mode"], "fixed");
    EXPECT_EQ(info["scale"], 1.5);
    EXPECT_EQ(info["autoScale"], 1.5);
    // There is no monitor to measure without a view, so the fit is the highest fixed scale. The
    // limits still follow the stored 1.5: 3840 / 1.5 = 2560 and 2400 / 1.5 = 1600.
    EXPECT_EQ(info["fitScale"], 2.0);
    EXPECT_EQ(info["maxWidth"], 2560);
    EXPECT_EQ(info["maxHeight"], 1600);
    EXPECT_EQ(info["resizable"], false);

    FakeWebview page;
    qvBindUiSizeFunctions(&page, controller);
    // Changing the scale needs a view to resize; without one the call is refused.
    EXPECT_EQ(page.result("setUiScale", json::array({"auto"})), false);
}

TEST_F(QvEditorViewTest, PageSizeRequestsAreCheckedAndRounded)
{
    open();
    FakeWebview page;
    qvBindUiSizeFunctions(&page, controller);
    // The word must be lower-case "auto" and a number must be above zero. A boolean does not count
    // as a number, and arguments that are no list at all are refused as well.
    for (const json& args : {json::array({"AUTO"}), json::array({0}), json::array({-1}),
                             json::array({true}), json::array(), json(nullptr)})
        EXPECT_EQ(page.result("setUiScale", args), false) << args.dump();
    // A scale need not be one of the presets, and it is stored as given.
    EXPECT_EQ(page.result("setUiScale", json::array({1.37})), true);
    EXPECT_EQ(uiSize()["mode"], "fixed");
    EXPECT_EQ(uiSize()["scale"], 1.37);

    EXPECT_EQ(page.result("setWindowSize", json::array({1180.4, 640.6})), true);
    EXPECT_EQ(UiSizeRegistry::instance().get(controller).width, 1180);
    EXPECT_EQ(UiSizeRegistry::instance().get(controller).height, 641);
    // Too small is not an error: the width is raised to the smallest, 960, and the call succeeds.
    EXPECT_EQ(page.result("setWindowSize", json::array({100, 100})), true);
    EXPECT_EQ(UiSizeRegistry::instance().get(controller).width, 960);
    // Over 100000, zero, a missing height and text are refused outright, unlike the merely small
    // size above.
    for (const json& args : {json::array({100001, 600}), json::array({0, 600}), json::array({1000}),
                             json::array({"1000", 600})})
        EXPECT_EQ(page.result("setWindowSize", args), false) << args.dump();

    frame->refuse = true;
    EXPECT_EQ(page.result("setUiScale", json::array({"auto"})), false);
    EXPECT_EQ(uiSize()["mode"], "fixed"); // a refused size leaves everything as it was
}

TEST_F(QvEditorViewTest, ARequestDuringAHostResizeIsAppliedOnceAfterwards)
{
    open();
    frame->requests.clear();
    // The nested call returns true although its size cannot be applied yet; it is held until the
    // first request has come back.
    frame->duringResize = [this] { EXPECT_TRUE(view->setLogicalSize(1400, 800)); };
    EXPECT_TRUE(view->setLogicalSize(1300, 700));
    // Two requests and no more: the held size is sent once, and the last one asked for wins.
    ASSERT_EQ(frame->requests.size(), 2u);
    EXPECT_EQ(frame->requests[0].getWidth(), 1300);
    EXPECT_EQ(frame->requests[1].getWidth(), 1400);
    EXPECT_EQ(size().getWidth(), 1400);
}

TEST_F(QvEditorViewTest, ADraggedSizeBecomesTheWantedSizeAndIsKeptOnClose)
{
    UiSizeRegistry::instance().set(controller, {kUiSizeFixed, 1.25, 1180, 640});
    open();
    ViewRect dragged(0, 0, 1600, 900);
    EXPECT_EQ(view->checkSizeConstraint(&dragged), kResultTrue);
    view->onSize(&dragged);
    // The pixels are divided by the scale: 1600 / 1.25 = 1280 and 900 / 1.25 = 720.
    EXPECT_EQ(view->currentSizeInfo().width, 1280);
    EXPECT_EQ(view->currentSizeInfo().height, 720);
    view->removed();
    EXPECT_EQ(loadUiSizeFile().width, 1280);
    EXPECT_EQ(loadUiSizeFile().height, 720);
    EXPECT_EQ(loadUiSizeFile().mode, kUiSizeFixed);
}

TEST_F(QvEditorViewTest, SizeConstraintsFollowTheScale)
{
    UiSizeRegistry::instance().set(controller, {kUiSizeFixed, 1.25, 1180, 640});
    open();
    ViewRect small(0, 0, 1000, 500);
    // The smallest layout, 960 x 560, times 1.25 gives 1200 x 700.
    view->checkSizeConstraint(&small);
    EXPECT_EQ(small.getWidth(), 1200);
    EXPECT_EQ(small.getHeight(), 700);
    EXPECT_TRUE(view->useFixedScale(1.5));
    ViewRect large(0, 0, 10000, 10000);
    // The upper limit is in pixels and does not grow with the scale; at 1.5 it amounts to 2560 x
    // 1600 logical.
    view->checkSizeConstraint(&large);
    EXPECT_EQ(large.getWidth(), 3840);
    EXPECT_EQ(large.getHeight(), 2400);
}

#if SMTG_OS_LINUX
TEST_F(QvEditorViewTest, AWindowMadeSmallerThanTheSmallestLayoutGetsItBackOnceLetGo)
{
    struct Case
    {
        const char* name;
        UiSizeState state;
        ViewRect dragged;
        int32_t width, height; // asked for once the button is up; 0: nothing asked
    };
    // Each side is raised on its own: at 125 % a width of 1000 becomes 960 * 1.25 = 1200, while
    // 900 stays. The last case is below 560 pixels high, but at 75 % the smallest height is 420,
    // so nothing has to be given back.
    const Case cases[] = {
        {"auto 100 %", {}, ViewRect(0, 0, 700, 400), 960, 560},
        {"125 %", {kUiSizeFixed, 1.25, 1180, 640}, ViewRect(0, 0, 1000, 900), 1200, 900},
        {"75 %", {kUiSizeFixed, 0.75, 1180, 640}, ViewRect(0, 0, 700, 400), 720, 420},
        {"in between at 75 %", {kUiSizeFixed, 0.75, 1180, 640}, ViewRect(0, 0, 1000, 530), 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UiSizeRegistry::instance().set(controller, c.state);
        open();
        // Opening may have asked for a size already; only requests made from here on count.
        frame->requests.clear();
        // A host that never asks checkSizeConstraint, while the user drags its window's edge.
        display.buttonHeld = true;
        ViewRect dragged = c.dragged;
        view->onSize(&dragged);
        // The timer must see the held button and wait, or the view would pull against the user's
        // drag.
        frame->loop.fireTimers();
        EXPECT_TRUE(frame->requests.empty()) << "asked while the window was being dragged";
        display.buttonHeld = false;
        frame->loop.fireTimers();
        // A second tick shows that the correction is asked for once and not again on every tick.
        frame->loop.fireTimers();
        if (c.width == 0)
        {
            EXPECT_TRUE(frame->requests.empty());
            EXPECT_TRUE(sameSize(size(), c.dragged));
        }
        else
        {
            ASSERT_EQ(frame->requests.size(), 1u);
            EXPECT_TRUE(sameSize(frame->requests[0], ViewRect(0, 0, c.width, c.height)));
            EXPECT_TRUE(sameSize(size(), ViewRect(0, 0, c.width, c.height)));
        }
        view->removed();
        view = nullptr;
    }
}
#endif

TEST_F(QvEditorViewTest, TheHostsScaleLaysTheEditorOutAgainInAutoModeOnly)
{
    // Large enough that a scale of 2 still fits; a smaller work area would cap the automatic scale
    // and hide the effect.
    display.monitor = {96, 3840, 2160};
    open();
    ASSERT_FALSE(madeFakeWebviews().empty());
    FakeWebview& web = *madeFakeWebviews().back();
    EXPECT_EQ(view->setContentScaleFactor(2.0f), kResultOk);
    EXPECT_EQ(size().getWidth(), 2360);
    EXPECT_EQ(size().getHeight(), 1280);
    EXPECT_EQ(web.scales.back(), 2.0);
    // A factor of zero is refused and the earlier 2.0 stays in force.
    EXPECT_EQ(view->setContentScaleFactor(0.0f), kResultFalse);
    EXPECT_EQ(size().getWidth(), 2360);

    EXPECT_TRUE(view->useFixedScale(1.25));
    // The host gets kResultOk even though a fixed scale is in use and the size does not change.
    EXPECT_EQ(view->setContentScaleFactor(1.0f), kResultOk);
    EXPECT_EQ(size().getWidth(), 1475); // the chosen scale stays
    EXPECT_EQ(web.scales.back(), 1.25);
}

TEST_F(QvEditorViewTest, ASocketHostFollowsEverySizeDownToTheSmallestAndKeepsOnlyChosenSizes)
{
    display.socketHost = true;
    frame->lateAllocations = true;
    frame->window = ViewRect(0, 0, 1180, 606); // the host's window, less its own tool bar
    // Holds back the browser so the time before it is up can be tested. The switch is global, so
    // it is put back right after open().
    holdFakeWebviewCreation() = true;
    open();
    holdFakeWebviewCreation() = false;
    // Until the browser is up the host reads the smallest size there is and may give any size:
    // it is not the user's.
    EXPECT_TRUE(sameSize(size(), ViewRect(0, 0, 720, 420)));
    EXPECT_TRUE(frame->requests.empty());
    // Put in by hand, as no request has filled the queue yet.
    frame->allocations = {frame->window};
    frame->allocateNext(view);
    finishFakeWebviewCreation();
    ASSERT_EQ(frame->requests.size(), 1u);
    // The stored height of 640 is asked for, not the 606 the host gave meanwhile.
    EXPECT_TRUE(sameSize(frame->requests.back(), ViewRect(0, 0, 1180, 640)));
    // Empties the queue, so that each step below begins with a window that has settled.
    while (frame->allocateNext(view))
        ;
    ASSERT_FALSE(madeFakeWebviews().empty());
    const FakeWebview& web = *madeFakeWebviews().back();

    struct Step
    {
        const char* what;
        std::function<bool()> change;
        int32_t pixelWidth, pixelHeight;
        UiSizeState wanted;
    };
    // The steps build on each other. Changing the scale keeps the logical size, so 1180 x 640 at
    // 75 % is 885 x 480; after setLogicalSize(960, 560) the same 75 % gives 720 x 420.
    const Step steps[] = {
        {"75 %",
         [&] { return view->useFixedScale(0.75); },
         885,
         480,
         {kUiSizeFixed, 0.75, 1180, 640}},
        {"125 %",
         [&] { return view->useFixedScale(1.25); },
         1475,
         800,
         {kUiSizeFixed, 1.25, 1180, 640}},
        {"auto", [&] { return view->useAutoScale(); }, 1180, 640, {kUiSizeAuto, 1.0, 1180, 640}},
        {"the smallest size",
         [&] { return view->setLogicalSize(960, 560); },
         960,
         560,
         {kUiSizeAuto, 1.0, 960, 560}},
        {"the smallest at 75 %",
         [&] { return view->useFixedScale(0.75); },
         720,
         420,
         {kUiSizeFixed, 0.75, 960, 560}},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        // Taken before the change, because the frame sets window to the new size as soon as it is
        // asked.
        const ViewRect before = frame->window;
        ASSERT_TRUE(step.change());
        EXPECT_TRUE(
            sameSize(frame->requests.back(), ViewRect(0, 0, step.pixelWidth, step.pixelHeight)));
        // While the window still has its old size the page fills it, the view's size stays the
        // one asked for, and the wanted state is only what was chosen; so once it has followed.
        for (const bool resized : {false, true})
        {
            SCOPED_TRACE(resized ? "window resized" : "window not yet resized");
            // The first round delivers the old size, the second the new one. The second already
            // equals the view's size, so onSize is not called for it.
            frame->allocateNext(view);
            if (!resized)
            {
                EXPECT_EQ(web.sizes.back().width, before.getWidth());
                EXPECT_EQ(web.sizes.back().height, before.getHeight());
            }
            EXPECT_TRUE(sameSize(size(), ViewRect(0, 0, step.pixelWidth, step.pixelHeight)));
            const UiSizeState stored = UiSizeRegistry::instance().get(controller);
            EXPECT_EQ(stored.mode, step.wanted.mode);
            EXPECT_DOUBLE_EQ(stored.scale, step.wanted.scale);
            EXPECT_EQ(stored.width, step.wanted.width);
            EXPECT_EQ(stored.height, step.wanted.height);
        }
    }

    // The user drags the host's window: that size is chosen, and kept on close.
    ViewRect dragged(0, 0, 900, 480);
    // No request led to this size and none is pending, which is what sets it apart from the late
    // allocations above.
    view->onSize(&dragged);
    view->removed();
    // The scale is still 0.75 from the last step: 900 / 0.75 = 1200 and 480 / 0.75 = 640.
    EXPECT_EQ(loadUiSizeFile().width, 1200);
    EXPECT_EQ(loadUiSizeFile().height, 640);
}

TEST_F(QvEditorViewTest, EachControllerKeepsItsOwnSize)
{
    // A second instance in the same process shares the registry. Both states can be read back only
    // because initialize gave each controller an entry; the registry drops a set() without one.
    IPtr<KorvaneQVController> other = owned(new KorvaneQVController);
    ASSERT_EQ(other->initialize(host), kResultOk);
    UiSizeRegistry::instance().set(controller, {kUiSizeFixed, 1.5, 1300, 700});
    UiSizeRegistry::instance().set(other, {kUiSizeAuto, 1.0, 1000, 600});
    EXPECT_EQ(UiSizeRegistry::instance().get(controller).width, 1300);
    EXPECT_EQ(UiSizeRegistry::instance().get(other).width, 1000);
    // TearDown ends the fixture's controller only, so this one is ended here.
    other->terminate();
}

} // namespace
