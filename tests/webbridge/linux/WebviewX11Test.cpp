// The Linux web view with the real helper and WebKitGTK, on the X display the test runs under
// (xvfb-run): the page protocol end to end, the page's refusals, resizing, crashes of the web
// process and of the helper, a host window destroyed first, and no helper left behind.

#include "FakeRunLoop.h"
#include "ProcessTable.h"
#include "TestWindow.h"

#include "tests/support/TestFolder.h"
#include "webbridge/CreateWebview.h"
#include "webbridge/PageScripts.h"
#include "webbridge/linux/WebviewX11.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <unistd.h>

using namespace std::chrono_literals;
using webbridge::json;

namespace
{

// Linux keeps only the first 15 characters of a command name, so the helper's file name is cut the
// same way; uncut, a longer name would match no process.
const std::string kHelperCommand =
    std::filesystem::path(KQV_WEBVIEW_HELPER).filename().string().substr(0, 15);

// The page runs its checks in order and reports each result by name. "ready" comes last, so a test
// that has waited for it can read the "add", "fail", "neverBound" and "open" results at once. The
// call to the unbound function is raced against a 300 ms timer, because a promise that never
// settles could not be reported otherwise. The two messages posted straight to WebKit's handler,
// one from the page and one from the frame, would show up as "direct" and "frame" if they got
// through.
constexpr const char* kPage = R"(<!doctype html>
<html><body style="margin:0">
<script>
function notifyParameterChange(p) { report("push", p); }
addEventListener("resize", () => report("size", [innerWidth, innerHeight]));
document.addEventListener("visibilitychange", () => report("visibility", document.visibilityState));
async function run() {
  try { report("add", await add(2, 3)); } catch (e) { report("add", "rejected: " + e); }
  try { await fail(); report("fail", "resolved"); } catch (e) { report("fail", String(e)); }
  const settled = new Promise(r => {
    window._rpc[1000] = {resolve: () => r("resolved"), reject: () => r("rejected")};
  });
  window.external.invoke(JSON.stringify({id: 1000, method: "neverBound", params: []}));
  report("neverBound", await Promise.race([settled, new Promise(r => setTimeout(() => r("pending"), 300))]));
  // Straight to WebKit's handler, without the bridge: dropped.
  window.webkit.messageHandlers.korvaneqv.postMessage(
      JSON.stringify({id: 7, method: "report", params: ["direct", true]}));
  report("open", window.open("index.html") === null);
  report("ready", [innerWidth, innerHeight]);
}
run();
</script>
<iframe srcdoc="<script>window.webkit.messageHandlers.korvaneqv.postMessage(
    JSON.stringify({id: 8, method: 'report', params: ['frame', true]}));</script>"></iframe>
</body></html>
)";

// Navigates itself out of the page's folder; it must stay where it is.
constexpr const char* kLeavingPage = R"(<!doctype html><script>
report("loaded", location.pathname.split("/").pop());
if (location.pathname.endsWith("leave.html")) {
  location.href = "../outside/evil.html";
  setTimeout(() => report("stayed", true), 500);
}
</script>)";

void writeFile(const std::filesystem::path& path, const std::string& text)
{
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before a helper can read it.
    std::ofstream(path) << text;
}

// Tests open a page, then turn the loop until the page has reported what they wait for. Nothing
// arrives between turns of the loop: the page's calls reach the bound "report" function only while
// runUntil or runFor is running, and its entries pile up in reports for the whole test.
class WebviewX11Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT here keeps the test's body from running, so the tests can take the
        // parent window for granted.
        ASSERT_TRUE(parent.isOpen()) << "no X display: run under xvfb-run";
        root = temporaryTestFolder("kqv-webview");
        std::filesystem::create_directories(root / "Resources");
        std::filesystem::create_directories(root / "outside");
        writeFile(root / "Resources" / "index.html", kPage);
        writeFile(root / "Resources" / "leave.html", kLeavingPage);
        writeFile(root / "outside" / "evil.html", kLeavingPage);
    }

    void TearDown() override
    {
        // The web view ends first, while its folder, the loop and the parent window still exist,
        // and before the count below is read.
        webview.reset();
        std::filesystem::remove_all(root);
        // Checked after every test: no handler or timer may be removed from the loop during one of
        // the loop's own callbacks.
        EXPECT_EQ(loop.unregisteredInsideCallback, 0);
    }

    void open(const std::string& page = "index.html")
    {
        const std::string folder = (root / "Resources").string() + "/";
        webview = std::make_unique<webbridge::WebviewX11>(
            false, &loop, parent.id(), webbridge::HelperPaths{KQV_WEBVIEW_HELPER, folder},
            [this, page](webbridge::Webview* created)
            {
                // Counts how often the view asks for its setup; the restart tests rely on this
                // staying at 1. The functions are bound before Navigate, so they exist by the time
                // the page's script calls them.
                ++createdCalls;
                bind(*created);
                created->SetViewSize(400, 300, webbridge::SizeHint::Fixed);
                created->Navigate(created->GetContentRoot() + page);
            });
        ASSERT_TRUE(webview->Embed());
    }

    // One function for each outcome a page can see: "add" returns a value, "fail" throws and so
    // rejects the page's promise with "no luck", and "report" records what the page sends.
    void bind(webbridge::Webview& view)
    {
        view.BindFunction("add", [](webbridge::Webview*, int, const std::string&, const json& p)
                          { return json(p.at(0).get<int>() + p.at(1).get<int>()); });
        view.BindFunction("fail",
                          [](webbridge::Webview*, int, const std::string&, const json&) -> json
                          { throw std::runtime_error("no luck"); });
        view.BindFunction("report",
                          [this](webbridge::Webview*, int, const std::string&, const json& p)
                          {
                              // Takes a name and a value and appends, so the number of "ready"
                              // entries is also the number of times the page has loaded.
                              reports[p.at(0).get<std::string>()].push_back(p.at(1));
                              return json(true);
                          });
    }

    // The count is a total since the test began, not a number of new reports: after one load,
    // waiting for a reload means asking for 2. Returns false when the time runs out.
    bool waitForReport(const std::string& name, std::size_t count = 1,
                       std::chrono::milliseconds timeout = 20s)
    {
        return loop.runUntil([&] { return reports[name].size() >= count; }, timeout);
    }

    // Gives -1 both for no helper and for more than one, so a positive result also proves that
    // there is exactly one.
    pid_t onlyHelper()
    {
        const auto helpers = childProcesses(getpid(), kHelperCommand);
        return helpers.size() == 1 ? helpers.front() : -1;
    }

    TestWindow parent{400, 300};
    std::filesystem::path root;
    FakeRunLoop loop;
    // Its callbacks write to reports, which is declared later and so destroyed earlier; the reset
    // in TearDown ends the view while reports is still there.
    std::unique_ptr<webbridge::WebviewX11> webview;
    std::map<std::string, std::vector<json>> reports;
    int createdCalls = 0;
};

TEST_F(WebviewX11Test, PageCallsResolveRejectAndStayPendingAsUnderWebView2)
{
    open();
    ASSERT_TRUE(waitForReport("ready"));
    EXPECT_EQ(createdCalls, 1);
    EXPECT_EQ(reports["add"], std::vector<json>{5});
    EXPECT_EQ(reports["fail"], std::vector<json>{"no luck"});
    // "pending" means that neither resolve nor reject was called within the page's 300 ms.
    EXPECT_EQ(reports["neverBound"], std::vector<json>{"pending"});
    EXPECT_EQ(reports["open"], std::vector<json>{true}) << "new windows are refused";
    EXPECT_EQ(reports["ready"].front(), json::array({400, 300}));
    // Only the top document's bridge reaches the functions.
    loop.runFor(300ms);
    // These checks mean something only after the loop has run for a while, as a message that got
    // through might still have been on its way.
    EXPECT_TRUE(reports["direct"].empty());
    EXPECT_TRUE(reports["frame"].empty());

    // A full round trip: the script calls the page's notifyParameterChange, which reports the
    // object back unchanged.
    webview->EvalJS(webbridge::parameterPushScript(R"({"id":3,"value":0.25})"), nullptr);
    ASSERT_TRUE(waitForReport("push"));
    EXPECT_EQ(reports["push"].front(), json::parse(R"({"id":3,"value":0.25})"));

    // A completion that throws costs only itself; the next one still arrives.
    webview->EvalJS("0", [](const json&) { throw std::runtime_error("a failing completion"); });
    json evaluated;
    // The parentheses make the braces an object rather than a block, and the accented letter
    // checks that text beyond ASCII survives the way back.
    webview->EvalJS("({sum: 1 + 2, text: 'é'})", [&](const json& value) { evaluated = value; });
    ASSERT_TRUE(loop.runUntil([&] { return !evaluated.is_null(); }, 5s));
    EXPECT_EQ(evaluated, json::parse(R"({"sum":3,"text":"é"})"));
}

TEST_F(WebviewX11Test, ADeeplyNestedRequestIsRejectedAndTheNextCallAnswered)
{
    open();
    ASSERT_TRUE(waitForReport("ready"));
    // Written out by hand: the page's own JSON.stringify refuses to nest this deep.
    webview->EvalJS(R"(
      const seq = window._rpc.nextSeq++;
      new Promise((resolve, reject) => { window._rpc[seq] = {resolve, reject}; })
          .then(() => report("deep", "resolved"), e => report("deep", "rejected: " + e));
      const depth = 100000;
      window.external.invoke('{"id":' + seq + ',"method":"add","params":[' + '['.repeat(depth) +
                             ']'.repeat(depth) + ']}');
      0)",
                    nullptr);
    // The page reports "deep" whether its promise resolves or rejects, so the wait ends either way
    // and the prefix tells which it was.
    ASSERT_TRUE(waitForReport("deep"));
    EXPECT_EQ(reports["deep"].front().get<std::string>().rfind("rejected: ", 0), 0u)
        << reports["deep"].front();

    // The closing 0 makes the script's own value a plain number instead of the promise; the sum
    // comes back through "report".
    webview->EvalJS("add(2, 3).then(v => report('after', v)); 0", nullptr);
    ASSERT_TRUE(waitForReport("after"));
    EXPECT_EQ(reports["after"], std::vector<json>{5});
}

// Replies to calls of a page that has gone fail in the page; each must still end its entry.
TEST_F(WebviewX11Test, ScriptsThatFailAreAnsweredAndForgotten)
{
    constexpr int kFailures = 500;
    open();
    ASSERT_TRUE(waitForReport("ready"));
    // Each completion holds a copy of this pointer, so its use count shows how many the view still
    // keeps, even though none of them is ever called.
    const auto held = std::make_shared<int>(0);
    int called = 0;
    // The page has no entry 99999, so reading resolve from it throws and the script yields no
    // value.
    for (int failure = 0; failure < kFailures; ++failure)
        webview->EvalJS("window._rpc[99999].resolve(1)",
                        [held, &called](const json&) { ++called; });
    // 501 for 500 scripts: one reference for each completion and the test's own.
    ASSERT_EQ(held.use_count(), kFailures + 1);

    EXPECT_TRUE(loop.runUntil([&] { return held.use_count() == 1; }, 20s))
        << held.use_count() - 1 << " scripts still pending";
    EXPECT_EQ(called, 0) << "a failed script has no value to hand on";
    json evaluated;
    webview->EvalJS("1 + 1", [&](const json& value) { evaluated = value; });
    ASSERT_TRUE(loop.runUntil([&] { return !evaluated.is_null(); }, 5s));
    EXPECT_EQ(evaluated, 2);
}

TEST_F(WebviewX11Test, NavigationOutOfThePageFolderIsRefused)
{
    // The "stayed" timer runs 500 ms after the page tries to leave and fires only if its document
    // is still there. The file outside holds the same script, so had it loaded there would be a
    // second "loaded" entry, "evil.html".
    open("leave.html");
    ASSERT_TRUE(waitForReport("stayed"));
    EXPECT_EQ(reports["loaded"], std::vector<json>{"leave.html"});
}

TEST_F(WebviewX11Test, ThePageFollowsTheViewSize)
{
    open();
    ASSERT_TRUE(waitForReport("ready"));
    webview->SetViewSize(320, 200, webbridge::SizeHint::None);
    // Only the latest size is compared, since a resize may reach the page in several steps.
    ASSERT_TRUE(loop.runUntil(
        [&] {
            return !reports["size"].empty() && reports["size"].back() == json::array({320, 200});
        },
        5s));
    // Minimum and maximum sizes are only remembered.
    webview->SetViewSize(100, 100, webbridge::SizeHint::Maximum);
    loop.runFor(300ms);
    EXPECT_EQ(reports["size"].back(), json::array({320, 200}));
    // At scale 2 the page lays out for half the window's pixels, as at the editor's logical size.
    webview->SetContentScaleFactor(2.0);
    // The view stays 320 by 200 pixels, so at scale 2 the page must see 160 by 100.
    EXPECT_TRUE(loop.runUntil(
        [&] {
            return !reports["size"].empty() && reports["size"].back() == json::array({160, 100});
        },
        5s));
}

TEST_F(WebviewX11Test, HidingThePageHidesItsDocument)
{
    open();
    ASSERT_TRUE(waitForReport("ready"));
    // The page is visible only while the view shows it and the host shows its window; nullptr:
    // the document's state stays as it was.
    struct Step
    {
        const char* what;
        std::function<void()> act;
        const char* state;
    };
    // The order matters, as each step starts from the state the one before it left. The last but
    // one begins with the page hidden by the view, so the host's showing its window must not bring
    // it back.
    const Step steps[] = {
        {"the view hides it", [&] { webview->SetVisible(false); }, "hidden"},
        {"the view shows it", [&] { webview->SetVisible(true); }, "visible"},
        {"the host hides its window", [&] { parent.setMapped(false); }, "hidden"},
        {"the view shows it while the host hides it", [&] { webview->SetVisible(true); }, nullptr},
        {"the host shows its window", [&] { parent.setMapped(true); }, "visible"},
        {"the view hides it again", [&] { webview->SetVisible(false); }, "hidden"},
        {"the host hides and shows its window",
         [&]
         {
             parent.setMapped(false);
             loop.runFor(100ms);
             parent.setMapped(true);
         },
         nullptr},
        {"the view shows it again", [&] { webview->SetVisible(true); }, "visible"},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        // Taken before the step acts, so that a report left over from an earlier step can't pass
        // for this one's.
        const std::size_t before = reports["visibility"].size();
        step.act();
        if (step.state == nullptr)
        {
            // There is no event to wait for when nothing should change, so a wrong report gets 300
            // ms to turn up.
            loop.runFor(300ms);
            EXPECT_EQ(reports["visibility"].size(), before);
            continue;
        }
        ASSERT_TRUE(waitForReport("visibility", before + 1, 5s));
        EXPECT_EQ(reports["visibility"].back(), step.state);
    }
}

TEST_F(WebviewX11Test, FocusRequestsWhileTheHostWindowIsHiddenLeaveTheHelperRunning)
{
    open();
    ASSERT_TRUE(waitForReport("ready"));
    const pid_t helper = onlyHelper();
    ASSERT_GT(helper, 0);
    const auto container = reinterpret_cast<unsigned long>(webview->GetNativeWindow());
    for (int cycle = 0; cycle < 5; ++cycle)
    {
        SCOPED_TRACE(cycle);
        parent.setMapped(false);
        // While the parent is unmapped nothing inside it is viewable, and X answers a request to
        // focus such a window with a BadMatch error. That would end a helper that kept Xlib's
        // default error handler.
        TestWindow::sendXEmbedFocusIn(container);
        loop.runFor(100ms);
        parent.setMapped(true);
        TestWindow::sendXEmbedFocusIn(container);
        loop.runFor(100ms);
    }
    json sum;
    webview->EvalJS("1 + 1", [&](const json& value) { sum = value; });
    ASSERT_TRUE(loop.runUntil([&] { return !sum.is_null(); }, 5s));
    EXPECT_EQ(sum, 2);
    // The same process and a single "ready" together show that neither the helper nor the page was
    // started anew.
    EXPECT_EQ(onlyHelper(), helper) << "the helper was not restarted";
    EXPECT_EQ(reports["ready"].size(), 1u);
}

TEST_F(WebviewX11Test, ACrashedWebProcessReloadsThePage)
{
    open();
    ASSERT_TRUE(waitForReport("ready"));
    const pid_t helper = onlyHelper();
    // The later checks compare against this process, so it must be a real one and not the -1 of
    // onlyHelper().
    ASSERT_GT(helper, 0);
    // The web processes are children of the helper, not of the test, and their name is cut to 15
    // characters like the helper's.
    const auto webProcesses = childProcesses(helper, "WebKitWebProces");
    ASSERT_FALSE(webProcesses.empty());
    for (const pid_t p : webProcesses)
        kill(p, SIGKILL);
    // A second "ready" means the page ran again; the unchanged helper and the single setup call
    // show that only the web process was replaced.
    ASSERT_TRUE(waitForReport("ready", 2));
    EXPECT_EQ(onlyHelper(), helper);
    EXPECT_EQ(createdCalls, 1);
}

TEST_F(WebviewX11Test, AKilledHelperComesBackABoundedNumberOfTimes)
{
    open();
    ASSERT_TRUE(waitForReport("ready"));
    // The first load gave one "ready" and each restart adds one, so restart 1 waits for 2, restart
    // 2 for 3, and so on.
    for (int restart = 1; restart <= webbridge::WebviewX11::kMaxHelperRestarts; ++restart)
    {
        SCOPED_TRACE(restart);
        const pid_t helper = onlyHelper();
        // kill() with -1 would signal every process this user may signal, so a missing helper must
        // stop the test here.
        ASSERT_GT(helper, 0);
        kill(helper, SIGKILL);
        // The page is back with its functions, bound once: onCreated does not run again.
        ASSERT_TRUE(waitForReport("ready", static_cast<std::size_t>(restart) + 1));
        EXPECT_EQ(reports["add"].back(), 5);
        EXPECT_FALSE(processIsListed(helper)) << "the dead helper is reaped";
    }
    EXPECT_EQ(createdCalls, 1);
    const pid_t last = onlyHelper();
    ASSERT_GT(last, 0);
    kill(last, SIGKILL);
    // Gives a restart beyond the bound the time to show itself before its absence is checked.
    loop.runFor(1500ms);
    EXPECT_EQ(onlyHelper(), -1) << "no restart beyond the bound";
    EXPECT_EQ(reports["ready"].size(), webbridge::WebviewX11::kMaxHelperRestarts + 1u);
    // The container says so, in light text on its dark ground.
    const auto container = reinterpret_cast<unsigned long>(webview->GetNativeWindow());
    // Fails the next check as well when the window can't be read, since the result is then -1.
    const int lit = TestWindow::brightPixels(container);
    EXPECT_GT(lit, 0) << "no message where the page was";
    // The window has 120000 pixels. A message may light fewer than 15000 of them, while a white
    // page lights nearly all.
    EXPECT_LT(lit, 400 * 300 / 8) << "text, not a page";

    // Opening the editor again, as a host that hides its window on close does, brings the page
    // back with the whole budget of restarts.
    parent.setMapped(false);
    loop.runFor(100ms);
    parent.setMapped(true);
    ASSERT_TRUE(waitForReport("ready", webbridge::WebviewX11::kMaxHelperRestarts + 2u));
    // More than 60000 bright pixels can only be the page, as the message was held below 15000
    // above.
    EXPECT_GT(TestWindow::brightPixels(container), 400 * 300 / 2) << "the page covers the message";
    for (int restart = 1; restart <= webbridge::WebviewX11::kMaxHelperRestarts; ++restart)
    {
        SCOPED_TRACE(restart);
        const pid_t helper = onlyHelper();
        ASSERT_GT(helper, 0);
        kill(helper, SIGKILL);
        // The count goes on from the first round: its loads and the reopening make the bound plus
        // 2, and each restart here adds one.
        ASSERT_TRUE(waitForReport(
            "ready", static_cast<std::size_t>(webbridge::WebviewX11::kMaxHelperRestarts) + 2 +
                         static_cast<std::size_t>(restart)));
    }
    EXPECT_EQ(createdCalls, 1);
    // The channel of a given-up helper no longer wakes the loop (nothing left to read), and
    // the view still ends cleanly.
    kill(onlyHelper(), SIGKILL);
    loop.runFor(1500ms);
    EXPECT_EQ(onlyHelper(), -1);
    // With no helper running, the call must return quietly and its completion must never be
    // called.
    webview->EvalJS("1", [](const json&) { FAIL() << "no helper to answer"; });
    webview->Terminate();
}

TEST_F(WebviewX11Test, TerminateEndsAndReapsTheHelperAndLeavesTheLoop)
{
    open();
    ASSERT_TRUE(waitForReport("ready"));
    const pid_t helper = onlyHelper();
    ASSERT_GT(helper, 0);
    // The view holds one event handler and one timer in the loop while it runs; both must be gone
    // again after Terminate.
    EXPECT_EQ(loop.handlerCount(), 1u);
    EXPECT_EQ(loop.timerCount(), 1u);
    webview->Terminate();
    // The loop does not turn between Terminate and these checks, so the helper must have ended and
    // been reaped, and both registrations removed, within the call itself.
    EXPECT_FALSE(processIsListed(helper)) << "neither running nor a zombie";
    EXPECT_EQ(loop.handlerCount(), 0u);
    EXPECT_EQ(loop.timerCount(), 0u);
    // Inert afterwards, as the plug-in view expects until it destroys it.
    webview->EvalJS("1", [](const json&) { FAIL() << "terminated"; });
    webview->Navigate("/elsewhere.html");
    webview->SetViewSize(10, 10, webbridge::SizeHint::None);
    loop.runFor(100ms);
    EXPECT_EQ(onlyHelper(), -1);
}

TEST_F(WebviewX11Test, AHostThatDestroysItsWindowFirstLosesOnlyThePage)
{
    open();
    ASSERT_TRUE(waitForReport("ready"));
    // Read before the window goes, because afterwards there may be no helper left to find.
    const pid_t helper = onlyHelper();
    parent.destroy();
    // The helper goes with its window and is not started again into a window that is gone;
    // none of the module's X requests on the dead window ends this process.
    ASSERT_TRUE(loop.runUntil([&] { return !processIsListed(helper); }, 10s));
    // Leaves time for an unwanted restart to happen before the next line looks for one.
    loop.runFor(500ms);
    EXPECT_EQ(onlyHelper(), -1);
    webview->SetViewSize(200, 100, webbridge::SizeHint::None);
    webview->Terminate();
}

// A host's frame that offers no run loop.
class FrameWithoutRunLoop : public Steinberg::IPlugFrame
{
public:
    Steinberg::tresult PLUGIN_API resizeView(Steinberg::IPlugView*, Steinberg::ViewRect*) override
    {
        return Steinberg::kResultFalse;
    }
    // Refuses every interface, so code that asks this frame for a run loop gets none, and clears
    // the pointer as a failed query must.
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    // The frame lives on the test's stack, so references are not counted and releasing it never
    // deletes it.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
};

TEST_F(WebviewX11Test, NoWebviewWithoutTheHelperOrTheHostsRunLoop)
{
    webbridge::WebviewX11 missingHelper(
        false, &loop, parent.id(),
        webbridge::HelperPaths{(root / "no-helper").string(), (root / "Resources/").string()},
        [](webbridge::Webview*) { FAIL() << "no browser"; });
    // Embed has to report the missing helper by its result; the callback that sets up a page must
    // not run at all.
    EXPECT_FALSE(missingHelper.Embed());
    EXPECT_EQ(childProcesses(getpid(), kHelperCommand).size(), 0u);

    FrameWithoutRunLoop frame;
    void* window = reinterpret_cast<void*>(parent.id());
    // A frame without a run loop and no frame at all are both turned down with a null result,
    // although the parent window is valid.
    EXPECT_EQ(webbridge::CreateWebview(false, &frame, window, nullptr), nullptr);
    EXPECT_EQ(webbridge::CreateWebview(false, nullptr, window, nullptr), nullptr);
    // Both counts are unsigned, so the sum is zero only if each is: the failed attempts left
    // nothing in the loop.
    EXPECT_EQ(loop.handlerCount() + loop.timerCount(), 0u);
}

TEST_F(WebviewX11Test, TheHelperShowsTheDesktopsFileDialogAndAnswersWithTheChosenPath)
{
    open();
    ASSERT_TRUE(waitForReport("ready"));
    const std::filesystem::path chosen = root / "Take-1.WAV";
    writeFile(chosen, "RIFF");

    const webbridge::FileChooserRequest request{
        "KorvaneQV test: add audio files", false, true, {{"Audio", "*.wav;*.flac"}}};
    // Holds the answers in order of arrival: the refused second request comes first, at index 0,
    // and the dialog's chosen path second, at index 1.
    std::vector<std::vector<std::string>> answers;
    ASSERT_TRUE(webview->ShowFileChooser(request, [&](std::vector<std::string> paths)
                                         { answers.push_back(std::move(paths)); }));
    // The dialog must be on screen before the next request, or that one would not be the second
    // while a dialog is open.
    ASSERT_TRUE(loop.runUntil([&] { return TestWindow::titled(request.title); }, 20s));
    // A second request while the dialog is open is answered at once, with nothing chosen.
    ASSERT_TRUE(webview->ShowFileChooser(request, [&](std::vector<std::string> paths)
                                         { answers.push_back(std::move(paths)); }));
    ASSERT_TRUE(loop.runUntil([&] { return answers.size() == 1; }, 20s));
    EXPECT_TRUE(answers[0].empty());

    // A "/" typed into the dialog opens its location field, which then takes the rest.
    const std::string path = chosen.string();
    ASSERT_TRUE(TestWindow::typeInto(request.title, path.substr(0, 1), false));
    // Turns the loop for a second so that the location field can open and take the focus before
    // the rest of the path is typed.
    loop.runUntil([] { return false; }, 1s);
    ASSERT_TRUE(TestWindow::typeInto(request.title, path.substr(1), true));
    ASSERT_TRUE(loop.runUntil([&] { return answers.size() == 2; }, 20s));
    EXPECT_EQ(answers[1], std::vector<std::string>{chosen.string()});
    // The dialog has to disappear as well; an answer alone does not show that it closed.
    EXPECT_TRUE(loop.runUntil([&] { return !TestWindow::titled(request.title); }, 10s));
}

TEST_F(WebviewX11Test, ADialogDiesWithItsHelperWithoutAnAnswer)
{
    open();
    ASSERT_TRUE(waitForReport("ready"));
    int answers = 0;
    bool dropped = false;
    // Points at a local flag, and its deleter sets the flag instead of freeing anything, so
    // dropped turns true when the last copy of the pointer goes.
    auto guard = std::shared_ptr<bool>(&dropped, [](bool* flag) { *flag = true; });
    ASSERT_TRUE(webview->ShowFileChooser({"KorvaneQV test: the output folder", true, false, {}},
                                         [&answers, guard](std::vector<std::string>)
                                         { ++answers; }));
    // Gives up the test's own copy, which leaves only what the request holds; from here dropped
    // means that the completion itself was destroyed.
    guard.reset();
    ASSERT_TRUE(loop.runUntil(
        [&] { return TestWindow::titled("KorvaneQV test: the output folder"); }, 20s));
    const pid_t helper = onlyHelper();
    ASSERT_GT(helper, 0);
    kill(helper, SIGKILL);
    ASSERT_TRUE(
        loop.runUntil([&] { return dropped; }, 20s)); // the request is dropped, not answered
    // Looked at only after the completion is gone, so no answer can still follow.
    EXPECT_EQ(answers, 0);
}

} // namespace
