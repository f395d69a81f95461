/*
 * Runs the page side of the bridge in a real Chromium page and checks how calls to native
 * functions settle, how parameter changes reach the page and what unbinding does. The fixture
 * writes a page to disk, adds the bridge script and binds the functions, and only then navigates,
 * because scripts added for new documents must be in place when the page loads. Each test
 * evaluates JavaScript through the browser, which waits for the returned promise while it handles
 * page messages, and compares the JSON result.
 */
#include "controller/KorvaneQVController.h"
#include "plugin/ParameterTable.h"
#include "tests/support/TestHost.h"
#include "tests/webbridge/ChromiumWebview.h"
#include "webbridge/FileUrl.h"
#include "webbridge/PageScripts.h"
#include "webbridge/ParameterBindings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

using webbridge::json;
using webbridge::Webview;

namespace
{

constexpr const char* kPage = R"(<!doctype html>
<meta charset="utf-8">
<title>protocol</title>
<script>
window.pushes = [];
function notifyParameterChange(parameter) { window.pushes.push(parameter); }
</script>
)";

// The page's own functions: each reads its arguments as the editor's functions do.
void bindTestFunctions(Webview& webview)
{
    // at() throws on a missing element and get<int> on a value that is not a number, so add(1)
    // fails at params.at(1) and its promise is rejected.
    webview.BindFunction("add", [](Webview*, int, const std::string&, const json& params)
                         { return json(params.at(0).get<int>() + params.at(1).get<int>()); });
    webview.BindFunction("echoParams", [](Webview*, int, const std::string&, const json& params)
                         { return params; });
    // The body only throws, so the return type has to be written out; it would otherwise be
    // deduced as void.
    webview.BindFunction("fails",
                         [](Webview*, int, const std::string&, const json&) -> const json
                         { throw std::runtime_error("bad input"); });
    // 0xC3 opens a two-byte UTF-8 sequence that 0x28 cannot continue. The json value can hold
    // these bytes, but serialising it throws, so this call fails after the function has returned.
    webview.BindFunction("badText", [](Webview*, int, const std::string&, const json&)
                         { return json("\xC3\x28"); });
    webview.BindFunction(
        "sorted", [](Webview*, int, const std::string&, const json&)
        { return json::parse("{\"s\": \"caf\xC3\xA9\", \"b\": 1, \"a\": [true, null]}"); });
}

// A browser showing a small page from a folder whose name needs percent-encoding, with the
// bridge script, the test functions and the parameter functions of a real controller bound as
// the plug-in view binds them.
class ChromiumProtocolTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The process id keeps parallel runs apart. Left unencoded, the # in the folder name would
        // start the URL's fragment and cut the path short.
        root = std::filesystem::temp_directory_path() / ("kqv-page-" + std::to_string(getpid())) /
               "Contents #1 caf\xC3\xA9" / "Resources";
        std::filesystem::create_directories(root);
        // The temporary stream closes at the end of the statement, so the page is complete on disk
        // before the browser opens it.
        std::ofstream(root / "index.html") << kPage;

        ASSERT_EQ(controller->initialize(host), Steinberg::kResultOk);
        browser = std::make_unique<ChromiumWebview>(KQV_CHROMIUM, root);
        browser->AddInitScript(webbridge::kBridgeScript);
        bindTestFunctions(*browser);
        parameters.Bind(browser.get());
        url = webbridge::fileUrl(browser->GetContentRoot(), "index.html");
        browser->Navigate(url);
        browser->waitForLoad();
    }
    void TearDown() override
    {
        parameters.Detach(browser.get());
        parameters.UnsubscribeAll(); // before the parameters go, as the controller does
        browser.reset();
        controller->terminate();
        // Two steps up from Resources is the folder named after the process id, so the whole tree
        // goes.
        std::filesystem::remove_all(root.parent_path().parent_path());
    }

    std::filesystem::path root;
    std::string url;
    Steinberg::IPtr<Steinberg::Vst::HostApplication> host = makeHostApplication();
    Steinberg::IPtr<KorvaneQV::KorvaneQVController> controller =
        Steinberg::owned(new KorvaneQV::KorvaneQVController);
    // Must stay below controller: members are initialised in declaration order and this one reads
    // it.
    webbridge::ParameterBindings parameters{controller};
    std::unique_ptr<ChromiumWebview> browser;
};

TEST_F(ChromiumProtocolTest, CallsResolveOrRejectTheirOwnPromises)
{
    EXPECT_EQ(browser->evaluate("document.title"), "protocol") << "the encoded URL loaded";
    EXPECT_EQ(browser->evaluate("add(2, 3)"), 5);
    // Two calls are in flight together, so each answer has to find its own promise by its sequence
    // entry; afterwards only the counter is left in _rpc.
    EXPECT_EQ(browser->evaluate("Promise.all([add(1, 1), add(2, 2)])"
                                ".then(v => [v, Object.keys(window._rpc)])"),
              json::parse(R"([[2, 4], ["nextSeq"]])"));
    EXPECT_EQ(browser->evaluate("echoParams()"), json::array());
    // Inside an array JSON writes undefined and functions as null, so later arguments keep their
    // positions.
    EXPECT_EQ(browser->evaluate("echoParams(undefined, () => 1, 'x', {k: [1.5]})"),
              json::parse(R"([null, null, "x", {"k": [1.5]}])"));
    // Compared as text, because comparing parsed objects would not show the key order.
    EXPECT_EQ(browser->evaluate("sorted().then(v => JSON.stringify(v))"),
              "{\"a\":[true,null],\"b\":1,\"s\":\"caf\xC3\xA9\"}");
    EXPECT_EQ(browser->evaluate("fails().then(() => 'resolved', e => 'rejected: ' + e)"),
              "rejected: bad input");
    EXPECT_EQ(browser->evaluate("add(1).then(() => 'resolved', e => 'rejected')"), "rejected");
    EXPECT_EQ(browser->evaluate("badText().then(() => 'resolved', e => typeof e)"), "string");
    EXPECT_EQ(browser->evaluate("add(5, 6).then(v => [v, Object.keys(window._rpc)])"),
              json::parse(R"([11, ["nextSeq"]])"))
        << "settled calls leave no entry behind";
}

TEST_F(ChromiumProtocolTest, ANameThatWasNeverBoundStaysPending)
{
    // A stub the page has without a native function behind it.
    browser->evaluate(webbridge::stubScript("ghost"));
    // Read after the stub is installed, so that the ghost call is the only one counted.
    const int before = browser->messagesPosted();

    // evaluate waits for its promise, so the 300 ms timer ends the race that ghost never settles.
    EXPECT_EQ(browser->evaluate("Promise.race([ghost().then(() => 'settled', () => 'settled'),"
                                " new Promise(r => setTimeout(() => r('pending'), 300))])"),
              "pending");
    EXPECT_EQ(browser->messagesPosted(), before + 1) << "the request reached the native side";
    EXPECT_EQ(browser->evaluate("add(1, 2)"), 3) << "later calls are not held up";
}

TEST_F(ChromiumProtocolTest, SubscribedParametersArePushedToThePage)
{
    using namespace KorvaneQV;
    EXPECT_EQ(browser->evaluate("getParameterObject(104).then(p => p.info.title)"), "Output Trim");
    EXPECT_EQ(browser->evaluate("subscribeParameter(104)"), true);
    // The repeated subscription must not double the pushes: two changes below give exactly two
    // entries.
    EXPECT_EQ(browser->evaluate("subscribeParameter(104)"), true);

    ASSERT_EQ(controller->setParamNormalized(kOutputTrimId, 0.25), Steinberg::kResultOk);
    EXPECT_EQ(browser->evaluate("setParamNormalized(104, 0.5)"), true);

    EXPECT_EQ(browser->evaluate("window.pushes.map(p => [p.info.id, p.normalized])"),
              json::parse("[[104, 0.25], [104, 0.5]]"));
    EXPECT_EQ(
        browser->evaluate("getParamNormalized('104').then(() => 'resolved', () => 'rejected')"),
        "rejected");
}

TEST_F(ChromiumProtocolTest, UnboundFunctionsLeaveThisAndLaterDocuments)
{
    browser->UnbindFunction("add");
    EXPECT_EQ(browser->evaluate("typeof window.add"), "undefined");

    browser->Navigate(url);
    browser->waitForLoad();
    // The second navigation runs the init scripts again, which must bring back fails but not add.
    EXPECT_EQ(browser->evaluate("typeof window.add"), "undefined");
    EXPECT_EQ(browser->evaluate("typeof window.fails"), "function");
    EXPECT_EQ(browser->evaluate("window._rpc.nextSeq"), 1) << "a new document starts again";
    EXPECT_EQ(browser->evaluate("echoParams(7)"), json::array({7}));
}

} // namespace
