/*
 * Drives the plug-in view through attaching, resizing, focus changes and removal without a real
 * browser. The file defines webbridge::CreateWebview itself, so each successful attachment gets a
 * FakeWebview that the tests can inspect. The global factory pointer connects that free function
 * to the running test and must be set before a view is attached. The browser becomes ready only
 * when a test calls ready() or sets readyAtOnce, and the view then binds its groups and opens the
 * page. A shared event log shows the order of binding, detaching and destruction.
 */
#include "webbridge/WebviewPluginView.h"
#include "tests/webbridge/FakeWebview.h"
#include "webbridge/CreateWebview.h"
#include "webbridge/FileUrl.h"

#include "controller/KorvaneQVController.h"
#include "plugin/ParameterTable.h"
#include "tests/support/TestHost.h"
#include "webbridge/ParameterBindings.h"

#include "pluginterfaces/gui/iplugview.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Steinberg;
using webbridge::Bindings;
using webbridge::SizeHint;
using webbridge::Webview;
using webbridge::WebviewPluginView;

namespace
{

// The window system answers a resize by calling back into the view, as hosts do when the
// child window's size changes their frame.
class ReenteringWebview : public FakeWebview
{
public:
    void SetViewSize(int width, int height, SizeHint hint) override
    {
        FakeWebview::SetViewSize(width, height, hint);
        // The counter stops the recursion after one round. An outer resize to 900 by 500 is
        // recorded first and calls onSize with 901 by 501; that nested call finds the counter at 0
        // and only records.
        if (reentries-- > 0)
        {
            ViewRect again(0, 0, width + 1, height + 1);
            owner->onSize(&again);
            owner->setContentScaleFactor(1.25);
        }
    }
    // Not owned: the view owns this web view, so a counted reference back would keep both alive.
    // It must be set before the first resize.
    WebviewPluginView* owner = nullptr;
    int reentries = 1;
};

// What the view asked the platform for, and the web views it got.
struct Factory
{
    // Makes CreateWebview return null, but only after the request has been recorded, so failed
    // attempts still show up in parents.
    bool fails = false;
    bool readyAtOnce = false;
    // Plain pointers to web views that the plug-in view owns. An entry dangles once its view is
    // removed or destroyed, so tests read only the one still attached.
    std::vector<FakeWebview*> made;
    std::vector<void*> parents;
    std::vector<void*> frames;
    std::vector<bool> debug;
    // Holds the callback of the latest creation only; a new attachment replaces it.
    std::function<void(Webview*)> onCreated;
    std::vector<std::string>* events = nullptr;
    // Set: the web views made call back into this view when resized.
    WebviewPluginView* reenteredBy = nullptr;

    // Plays the browser's late start. It needs an earlier successful attachment whose web view is
    // still alive, because it passes on the last entry of made.
    void ready() { onCreated(made.back()); }
};

// CreateWebview has a fixed signature and cannot be handed the test's Factory, hence the global.
// It is null between tests, so attaching a view without setting it would dereference null.
Factory* factory = nullptr;

} // namespace

std::unique_ptr<Webview> webbridge::CreateWebview(bool debug, void* plugFrame, void* parent,
                                                  std::function<void(Webview*)> onCreated)
{
    factory->debug.push_back(debug);
    factory->parents.push_back(parent);
    factory->frames.push_back(plugFrame);
    if (factory->fails)
        return nullptr;
    std::unique_ptr<FakeWebview> created;
    if (factory->reenteredBy)
    {
        auto reentering = std::make_unique<ReenteringWebview>();
        reentering->owner = factory->reenteredBy;
        created = std::move(reentering);
    }
    else
        created = std::make_unique<FakeWebview>();
    factory->made.push_back(created.get());
    // Stored before the readyAtOnce check below, which calls it through the factory.
    factory->onCreated = std::move(onCreated);
    // The lambda copies the pointer to the log, not the log itself, so the log has to outlive the
    // web view.
    if (std::vector<std::string>* events = factory->events)
        created->onDestroyed = [events] { events->push_back("web view destroyed"); };
    // Here the callback runs before the caller has received the web view, so the view must work
    // with the pointer passed to the callback and not with its own member.
    if (factory->readyAtOnce)
        factory->onCreated(created.get());
    return created;
}

namespace
{

#if SMTG_OS_WINDOWS
const FIDString kWindowType = kPlatformTypeHWND;
const FIDString kOtherType = kPlatformTypeX11EmbedWindowID;
#else
const FIDString kWindowType = kPlatformTypeX11EmbedWindowID;
const FIDString kOtherType = kPlatformTypeHWND;
#endif

// A group that logs its binds and detaches, and checks that it is detached from a live web
// view.
class LoggingBindings : public Bindings
{
public:
    LoggingBindings(std::string groupName, std::vector<std::string>& log)
        : name(std::move(groupName)), events(log)
    {
    }
    void Bind(Webview* webview) override
    {
        events.push_back("bind " + name);
        // Each group binds one function under its own name, so the number of init scripts equals
        // the number of groups bound.
        webview->BindFunction(name, [](Webview*, int, const std::string&, const webbridge::json&)
                              { return webbridge::json(); });
    }
    void Detach(Webview* webview) override
    {
        events.push_back("detach " + name);
        // The cast holds because CreateWebview above makes nothing but FakeWebview objects.
        EXPECT_EQ(static_cast<FakeWebview*>(webview)->terminations, 0)
            << "detached before the window goes";
    }

private:
    std::string name;
    std::vector<std::string>& events;
};

// Has real reference counting, so a test can see whether the view takes and gives back its
// reference to the frame.
class FakeFrame : public FObject, public IPlugFrame
{
public:
    tresult PLUGIN_API resizeView(IPlugView*, ViewRect*) override { return kResultOk; }

    OBJ_METHODS(FakeFrame, FObject)
    DEFINE_INTERFACES
    DEF_INTERFACE(IPlugFrame)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)
};

class LoggingController : public Vst::EditController
{
public:
    explicit LoggingController(std::vector<std::string>& log) : events(log) {}
    // The view reports its own end to its controller, which puts that moment into the same log as
    // the web view's destruction.
    void editorDestroyed(Vst::EditorView*) override { events.push_back("editor destroyed"); }

private:
    std::vector<std::string>& events;
};

class WebviewPluginViewTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The view member is built before SetUp runs, while factory is still null. That works only
        // as long as constructing a view creates no web view.
        factory = &made;
        made.events = &events;
    }
    void TearDown() override
    {
        // The view goes first, while the log, the groups and the factory that its cleanup may use
        // still exist.
        view = nullptr;
        factory = nullptr;
    }

    IPtr<WebviewPluginView> makeView(std::string urlOverride = {})
    {
        ViewRect size(0, 0, 1180, 640);
        // owned() takes over the reference the new object starts with; a plain assignment to an
        // IPtr would add a second one and leak the view.
        return owned(new WebviewPluginView(controller, "KorvaneQV", {&first, &second}, &size,
                                           std::move(urlOverride)));
    }

    Factory made;
    // Declared before the controller and the groups, which keep references to it.
    std::vector<std::string> events;
    IPtr<LoggingController> controller = owned(new LoggingController(events));
    LoggingBindings first{"first", events};
    LoggingBindings second{"second", events};
    int parentWindow = 0;
    // Must stay the last member: makeView uses the controller and both groups, which have to be
    // constructed by then.
    IPtr<WebviewPluginView> view = makeView();
};

TEST_F(WebviewPluginViewTest, TheReadyBrowserGetsEveryGroupTheTitleTheSizeAndThePage)
{
    ASSERT_EQ(view->attached(&parentWindow, kWindowType), kResultOk);
    ASSERT_EQ(made.made.size(), 1u);
    EXPECT_EQ(made.parents[0], &parentWindow);
    EXPECT_FALSE(made.debug[0]);
    FakeWebview& webview = *made.made[0];
    EXPECT_TRUE(webview.initScripts.empty()) << "nothing is bound before the browser is ready";

    made.ready();

    EXPECT_EQ(events, (std::vector<std::string>{"bind first", "bind second"}));
    EXPECT_EQ(webview.initScripts.size(), 2u);
    EXPECT_EQ(webview.title, "KorvaneQV");
    ASSERT_EQ(webview.sizes.size(), 1u);
    EXPECT_EQ(webview.sizes[0].width, 1180);
    EXPECT_EQ(webview.sizes[0].height, 640);
    // The first size is sent as Fixed, while later sizes from the host go out with the hint None.
    EXPECT_EQ(webview.sizes[0].hint, SizeHint::Fixed);
    EXPECT_EQ(webview.navigations,
              std::vector<std::string>{"file:///bundle/Contents/Resources/index.html"});
}

TEST_F(WebviewPluginViewTest, TheHostsFrameIsKeptAndHandedToThePlatform)
{
    IPtr<FakeFrame> frame = owned(new FakeFrame);
    EXPECT_EQ(view->setFrame(frame), kResultOk);
    EXPECT_EQ(view->setFrame(frame), kResultOk);
    // One reference belongs to the test and one to the view. Setting the same frame twice must not
    // add a third.
    EXPECT_EQ(frame->getRefCount(), 2);
    ASSERT_EQ(view->attached(&parentWindow, kWindowType), kResultOk);
    // FakeFrame has two bases, so its IPlugFrame part may lie at another address than the object.
    // The cast gives the address the view was handed.
    EXPECT_EQ(made.frames, std::vector<void*>{static_cast<IPlugFrame*>(frame.get())});

    EXPECT_EQ(view->setFrame(nullptr), kResultOk);
    EXPECT_EQ(frame->getRefCount(), 1);
}

TEST_F(WebviewPluginViewTest, ABrowserReadyAtCreationAndAnOverrideUrlWork)
{
    view = makeView("http://127.0.0.1:8000/test.html");
    made.readyAtOnce = true;
    ASSERT_EQ(view->attached(&parentWindow, kWindowType), kResultOk);

    EXPECT_EQ(made.made[0]->navigations,
              std::vector<std::string>{"http://127.0.0.1:8000/test.html"});
}

TEST_F(WebviewPluginViewTest, NoContentRootMeansNoNavigation)
{
    ASSERT_EQ(view->attached(&parentWindow, kWindowType), kResultOk);
    // Cleared between attaching and readiness, so the test also relies on the view asking for the
    // root only when the browser is ready.
    made.made[0]->contentRoot.clear();
    made.ready();
    EXPECT_TRUE(made.made[0]->navigations.empty());
}

TEST_F(WebviewPluginViewTest, RemovingDestroysTheWebviewAndReattachingMakesAFreshOne)
{
    ASSERT_EQ(view->attached(&parentWindow, kWindowType), kResultOk);
    made.ready();
    events.clear();

    ASSERT_EQ(view->removed(), kResultOk);
    // The groups let go while the web view is still alive; the other order would leave them
    // holding a destroyed object.
    EXPECT_EQ(events,
              (std::vector<std::string>{"detach first", "detach second", "web view destroyed"}));

    events.clear();
    ASSERT_EQ(view->attached(&parentWindow, kWindowType), kResultOk);
    ASSERT_EQ(made.made.size(), 2u);
    made.ready();
    EXPECT_EQ(events, (std::vector<std::string>{"bind first", "bind second"}));
    EXPECT_EQ(made.made[1]->navigations.size(), 1u);

    events.clear();
    // Dropping the last reference without calling removed() has to run the same cleanup, and the
    // controller hears of it last.
    view = nullptr;
    EXPECT_EQ(events, (std::vector<std::string>{"detach first", "detach second",
                                                "web view destroyed", "editor destroyed"}));
}

TEST_F(WebviewPluginViewTest, NoBrowserLeavesAnEmptyViewThatStillWorks)
{
    made.fails = true;
    // Attaching reports success even without a browser, and the calls below must then cope with
    // having no web view.
    ASSERT_EQ(view->attached(&parentWindow, kWindowType), kResultOk);
    ViewRect size(0, 0, 800, 600);
    EXPECT_EQ(view->onSize(&size), kResultTrue);
    EXPECT_EQ(view->onFocus(true), kResultOk);
    view->setContentScaleFactor(2.0);
    EXPECT_EQ(view->removed(), kResultOk);
    ASSERT_EQ(view->attached(&parentWindow, kWindowType), kResultOk);
    EXPECT_EQ(made.parents.size(), 2u) << "each attachment tries again";
}

TEST_F(WebviewPluginViewTest, OnlyThePlatformsWindowTypeIsAccepted)
{
    EXPECT_EQ(view->isPlatformTypeSupported(kWindowType), kResultTrue);
    EXPECT_EQ(view->isPlatformTypeSupported(kOtherType), kResultFalse);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeNSView), kResultFalse);
    EXPECT_EQ(view->isPlatformTypeSupported(nullptr), kResultFalse);

    EXPECT_EQ(view->attached(&parentWindow, kOtherType), kResultFalse);
    EXPECT_EQ(view->attached(nullptr, kWindowType), kResultFalse);
    // Both refusals happen before CreateWebview is called, so no parent has been recorded.
    EXPECT_TRUE(made.parents.empty());
    EXPECT_EQ(view->canResize(), kResultFalse);
}

TEST_F(WebviewPluginViewTest, ScaleIsKeptForTheNextWebviewAndPassedOn)
{
    view->setContentScaleFactor(1.5);
    view->setContentScaleFactor(0);
    view->setContentScaleFactor(-1);
    ASSERT_EQ(view->attached(&parentWindow, kWindowType), kResultOk);
    FakeWebview& webview = *made.made[0];
    // The browser is not ready yet, so the scale is handed over on attaching. Zero and -1 did not
    // replace the stored 1.5.
    EXPECT_EQ(webview.scales, std::vector<double>{1.5});

    view->setContentScaleFactor(2.0);
    view->setContentScaleFactor(0);
    EXPECT_EQ(webview.scales, (std::vector<double>{1.5, 2.0}));
}

TEST_F(WebviewPluginViewTest, FocusLossLeavesThePageVisible)
{
    ASSERT_EQ(view->attached(&parentWindow, kWindowType), kResultOk);
    FakeWebview& webview = *made.made[0];

    EXPECT_EQ(view->onFocus(false), kResultOk);
    EXPECT_TRUE(webview.visibility.empty());
    EXPECT_EQ(view->onFocus(true), kResultOk);
    // Exactly one entry: gaining focus shows the page, and the earlier loss sent nothing that
    // would hide it.
    EXPECT_EQ(webview.visibility, std::vector<bool>{true});
}

TEST_F(WebviewPluginViewTest, ResizingFollowsTheHostEvenWhenTheWindowSystemCallsBack)
{
    made.reenteredBy = view;
    ASSERT_EQ(view->attached(&parentWindow, kWindowType), kResultOk);
    FakeWebview& webview = *made.made[0];
    ViewRect size(0, 0, 900, 500);
    EXPECT_EQ(view->onSize(&size), kResultTrue);
    EXPECT_EQ(view->onSize(nullptr), kResultTrue);

    // ready() is never called here, so there is no initial Fixed size. The two entries are the
    // host's 900 and the nested 901, and the null rectangle added none.
    ASSERT_EQ(webview.sizes.size(), 2u);
    EXPECT_EQ(webview.sizes[0].width, 900);
    EXPECT_EQ(webview.sizes[0].hint, SizeHint::None);
    EXPECT_EQ(webview.sizes[1].width, 901);
    EXPECT_EQ(webview.scales.back(), 1.25);
    ViewRect stored;
    view->getSize(&stored);
    EXPECT_EQ(stored.getWidth(), 900) << "the outer resize is the last to store its size";
    EXPECT_EQ(stored.getHeight(), 500);
}

// Keeps only the ids of finished edits, which is enough to tell whether an open edit was closed.
class EndedEdits : public FObject, public Vst::IComponentHandler
{
public:
    tresult PLUGIN_API beginEdit(Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit(Vst::ParamID, Vst::ParamValue) override { return kResultOk; }
    tresult PLUGIN_API endEdit(Vst::ParamID id) override
    {
        ended.push_back(id);
        return kResultOk;
    }
    tresult PLUGIN_API restartComponent(int32) override { return kResultOk; }
    std::vector<Vst::ParamID> ended;

    OBJ_METHODS(EndedEdits, FObject)
    DEFINE_INTERFACES
    DEF_INTERFACE(Vst::IComponentHandler)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)
};

TEST(WebviewPluginViewWithControllerTest, RemovingTheViewEndsThePagesEditAndStopsItsPushes)
{
    Factory local;
    factory = &local;
    IPtr<Vst::HostApplication> host = makeHostApplication();
    IPtr<KorvaneQV::KorvaneQVController> controller = owned(new KorvaneQV::KorvaneQVController);
    ASSERT_EQ(controller->initialize(host), kResultOk);
    IPtr<EndedEdits> handler = owned(new EndedEdits);
    controller->setComponentHandler(handler);
    webbridge::ParameterBindings parameters{controller};
    int parentWindow = 0;
    {
        // The inner scope destroys the view before the bindings are unsubscribed and the
        // controller is terminated.
        ViewRect size(0, 0, 640, 480);
        IPtr<WebviewPluginView> view =
            owned(new WebviewPluginView(controller, "KorvaneQV", {&parameters}, &size));
        ASSERT_EQ(view->attached(&parentWindow, kWindowType), kResultOk);
        local.ready();
        FakeWebview& page = *local.made[0];
        page.call(1, "subscribeParameter", {KorvaneQV::kOutputTrimId});
        page.call(2, "beginEdit", {KorvaneQV::kOutputTrimId});
        // No endEdit follows from the page, so the one expected below can only come from removing
        // the view.
        page.call(3, "performEdit", {KorvaneQV::kOutputTrimId, 0.3});

        // The host closes the editor mid-drag.
        EXPECT_EQ(view->removed(), kResultOk);
        EXPECT_EQ(handler->ended, std::vector<Vst::ParamID>{KorvaneQV::kOutputTrimId});
        // A web view left behind would be written to here, after it was destroyed.
        EXPECT_EQ(controller->setParamNormalized(KorvaneQV::kOutputTrimId, 0.9), kResultOk);
    }
    parameters.UnsubscribeAll();
    controller->terminate();
    factory = nullptr;
}

TEST(FileUrlTest, PathsBecomePercentEncodedFileUrls)
{
    struct Case
    {
        const char* folder;
        const char* url;
    };
    // Backslashes become slashes, and a missing final slash is added without doubling an existing
    // one. Escaping works byte by byte, so the two UTF-8 bytes C3 A9 become %C3%A9. A network path
    // turns its server into the URL's host, and an empty folder gives an empty URL, not a page at
    // the root.
    const Case cases[] = {
        {"/bundle/Contents/Resources/", "file:///bundle/Contents/Resources/index.html"},
        {"/bundle/Contents/Resources", "file:///bundle/Contents/Resources/index.html"},
        {"C:\\P\\X.vst3\\Contents\\Resources\\",
         "file:///C:/P/X.vst3/Contents/Resources/index.html"},
        {"/home/a b/My #1?/100%/", "file:///home/a%20b/My%20%231%3F/100%25/index.html"},
        {"/opt/caf\xC3\xA9/", "file:///opt/caf%C3%A9/index.html"},
        {"\\\\server\\share\\R\\", "file://server/share/R/index.html"},
        {"/", "file:///index.html"},
        {"/a'b\"c<d>/", "file:///a%27b%22c%3Cd%3E/index.html"},
        {"", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(webbridge::fileUrl(c.folder, "index.html"), c.url);
    }
}

} // namespace
