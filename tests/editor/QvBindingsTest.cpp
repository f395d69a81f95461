/*
 * Calls the functions that QvBindings offers to the editor's page and checks what comes back and
 * what gets through to the shell, the host's keys and the update checker. SetUp binds a fake
 * webview to an initialised controller; a test then calls a function by name through
 * webview.result with a JSON argument list, and reads the returned JSON next to what the fakes
 * recorded. The fakes accept whatever they are given, so a false result was decided before it got
 * to them. The settings folder has to be emptied and handed to the services before Bind, since
 * binding already asks for an update check.
 */
#include "editor/QvBindings.h"

#include "controller/KorvaneQVController.h"
#include "editor/HostKeys.h"
#include "editor/ShellOpen.h"
#include "tests/support/TestFolder.h"
#include "tests/support/TestHost.h"
#include "tests/webbridge/FakeWebview.h"
#include "update/UpdateChecker.h"
#include "update/UpdateServices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace KorvaneQV;
using webbridge::json;

namespace
{

// Reports success for whatever it gets, so a refused address shows twice: as a false result and as
// a missing entry in opened.
class FakeShell final : public ShellOpener
{
public:
    bool open(const std::string& target) override
    {
        opened.push_back(target);
        return true;
    }
    std::vector<std::string> opened;
};

// Window and key of one call share an index: windows[0] belongs to keys[0].
class FakeKeys final : public HostKeyForwarder
{
public:
    bool post(void* window, const HostKey& key) override
    {
        windows.push_back(window);
        keys.push_back(key);
        return true;
    }
    std::vector<void*> windows;
    std::vector<HostKey> keys;
};

// No network, no thread: a started check only counts.
class QuietServices final : public UpdateServices
{
public:
    std::int64_t now() override { return 1700000000; }
    std::filesystem::path folder() override { return folderPath; }
    HttpResult httpGet(const std::string&) override { return {}; }
    bool startThread(std::function<void()>) override
    {
        // The function is dropped, not run, so a started check never finishes and the status goes
        // on saying "checked": false.
        ++threadStarts;
        return true;
    }
    std::filesystem::path folderPath;
    int threadStarts = 0;
};

class QvBindingsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = temporaryTestFolder("kqv-qvbindings");
        // A run that was cut short can leave an update-settings.txt behind, and the tests expect
        // to start with the check enabled.
        std::filesystem::remove_all(folder);
        services.folderPath = folder;
        ASSERT_EQ(controller->initialize(host), Steinberg::kResultOk);
        bindings.Bind(&webview);
    }
    void TearDown() override
    {
        controller->terminate();
        std::filesystem::remove_all(folder);
    }

    // Members are destroyed in reverse order, so the bindings go first, before the fakes, the
    // checker, the webview and the controller they were given. The checker likewise has to come
    // after its services.
    std::filesystem::path folder;
    FakeShell shell;
    FakeKeys keys;
    QuietServices services;
    UpdateChecker updates{services};
    FakeWebview webview;
    Steinberg::IPtr<Steinberg::Vst::HostApplication> host = makeHostApplication();
    Steinberg::IPtr<KorvaneQVController> controller = Steinberg::owned(new KorvaneQVController);
    QvBindings bindings{controller.get(), {shell, keys, updates}};
};

TEST_F(QvBindingsTest, BindsEveryFunctionInItsOrderAndAsksForOneCheck)
{
    const std::vector<std::string> expected = {
        "getQvMeters",
        "getQvRepair",
        "getQvHistogram",
        "qvReset",
        "qvFit",
        "qvLearn",
        "getPluginVersion",
        "openExternalUrl",
        "getUiSize",
        "setUiScale",
        "setWindowSize",
        "forwardKeyToHost",
        "getUpdateStatus",
        "setUpdateCheckEnabled",
        "remindUpdateLater",
        "skipUpdateVersion",
    };
    ASSERT_EQ(webview.initScripts.size(), expected.size());
    // Each bound function adds one init script, so looking for name i in script i checks the order
    // as well as the presence. The sizes are asserted first because the loop indexes both lists.
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NE(webview.initScripts[i].find("var name = '" + expected[i] + "';"),
                  std::string::npos)
            << i;
    EXPECT_EQ(services.threadStarts, 1);
    FakeWebview again;
    bindings.Bind(&again); // a second editor opening asks again, and the checker starts nothing
    EXPECT_EQ(services.threadStarts, 1);
    EXPECT_EQ(webview.result("getPluginVersion"), "1.1.0.0");
}

TEST_F(QvBindingsTest, OpensOnlyHttpsAddressesThatCannotSplitACommandLine)
{
    EXPECT_EQ(webview.result("openExternalUrl", json::array({"https://korvaneqv.example/release"})),
              true);
    // The scheme has to be lower-case https, and a space, a quote or a backslash is enough to
    // refuse an address. A number in place of text gives false too, not an error.
    for (const json& url :
         {json("HTTPS://korvaneqv.example/"), json("mailto:a@b.example"), json(42),
          json("http://korvaneqv.example/"), json("https://a.example/x y"),
          json("https://a.example/\"&calc"), json("https://a\\b")})
        EXPECT_EQ(webview.result("openExternalUrl", json::array({url})), false) << url.dump();
    EXPECT_EQ(webview.result("openExternalUrl", json::array()), false);
    // Compares the whole list: had a refused address still reached the shell, it would show up
    // here.
    EXPECT_EQ(shell.opened, std::vector<std::string>{"https://korvaneqv.example/release"});
}

TEST_F(QvBindingsTest, ForwardsOnlyWellFormedKeysToTheHost)
{
    // The second value is the key code and the fifth the alt flag, as the checks on vk and alt
    // below show.
    EXPECT_EQ(
        webview.result("forwardKeyToHost", json::array({true, 32, false, false, true, false})),
        true);
    ASSERT_EQ(keys.keys.size(), 1u);
    EXPECT_EQ(keys.windows[0], webview.GetNativeWindow());
    EXPECT_EQ(keys.keys[0].vk, 32);
    EXPECT_TRUE(keys.keys[0].alt);
    // One list is a value short; the others hold a key of 0, 255, text or 1e10, which is beyond a
    // 32-bit integer.
    for (const json& args :
         {json::array({true, 32, false, false, false}), json::array({true, 0, 0, 0, 0, 0}),
          json::array({true, 255, 0, 0, 0, 0}), json::array({true, "65", 0, 0, 0, 0}),
          json::array({true, 1e10, 0, 0, 0, 0})})
        EXPECT_EQ(webview.result("forwardKeyToHost", args), false) << args.dump();
    EXPECT_EQ(keys.keys.size(), 1u);
}

TEST_F(QvBindingsTest, UpdateFunctionsTakeOnlyTheirOwnTypes)
{
    EXPECT_EQ(webview.result("getUpdateStatus"), (json{{"available", false},
                                                       {"checked", false},
                                                       {"current", "1.1.0.0"},
                                                       {"enabled", true},
                                                       {"notes", ""},
                                                       {"url", ""},
                                                       {"version", ""}}));
    // A number does not pass for a boolean, and the refused call leaves the setting as it was.
    EXPECT_EQ(webview.result("setUpdateCheckEnabled", json::array({1})), false);
    EXPECT_EQ(webview.result("getUpdateStatus")["enabled"], true);
    EXPECT_EQ(webview.result("setUpdateCheckEnabled", json::array({false})), true);
    EXPECT_EQ(webview.result("getUpdateStatus")["enabled"], false);
    // The choice is on disk as soon as the call returns; nothing has to be closed first.
    EXPECT_TRUE(std::filesystem::exists(folder / "update-settings.txt"));
    // The argument's type decides the result, not its content: text that is no version still gives
    // true, a missing argument false.
    EXPECT_EQ(webview.result("skipUpdateVersion", json::array({"not a version"})), true);
    EXPECT_EQ(webview.result("skipUpdateVersion", json::array()), false);
    EXPECT_EQ(webview.result("remindUpdateLater"), true);
}

} // namespace
