/*
 * Calls the page's batch functions by name through a fake webview and checks the status JSON they
 * answer with. File dialogs and the desktop shell are fakes handed to the bindings: a test sets
 * the picker's answer first, then makes the call that asks for it, and can read back what was
 * requested. The files themselves are real, written to a temporary folder that is emptied around
 * each test. The last test also runs a real batch and polls its status until the work ends.
 */
#include "editor/BatchBindings.h"

#include "audio/WideText.h"
#include "batch/QvBatch.h"
#include "controller/KorvaneQVController.h"
#include "editor/FilePicker.h"
#include "editor/ShellOpen.h"
#include "plugin/ParameterTable.h"
#include "tests/batch/TestAudio.h"
#include "tests/support/TestFolder.h"
#include "tests/support/TestHost.h"
#include "tests/webbridge/FakeWebview.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace KorvaneQV;
using webbridge::json;
namespace fs = std::filesystem;

namespace
{

// Answers each dialog at once with the paths the test set, or holds the answer back.
class FakePicker final : public FilePicker
{
public:
    // Unless the answer is held back, the callback runs inside this call, so the paths are
    // delivered before the bound function returns its status. A refused call records nothing.
    bool pick(PickKind kind, webbridge::Webview* owner, Done done) override
    {
        if (pending)
            return false;
        kinds.push_back(kind);
        owners.push_back(owner);
        if (hold)
            pending = std::move(done);
        else
            done(answer);
        return true;
    }
    void answerPending()
    {
        // The callback is moved out and the slot cleared before it runs, so a callback that opens
        // another dialog would not be refused. The paths are those in answer now, not those set
        // when the dialog opened.
        Done done = std::move(pending);
        pending = nullptr;
        done(answer);
    }

    std::vector<std::wstring> answer;
    bool hold = false;
    Done pending;
    std::vector<PickKind> kinds;
    std::vector<webbridge::Webview*> owners;
};

class FakeShell final : public ShellOpener
{
public:
    bool open(const std::string& target) override
    {
        // Recorded before the answer is given, so a failed opening still counts as an attempt.
        opened.push_back(target);
        return answer;
    }
    std::vector<std::string> opened;
    bool answer = true;
};

class BatchBindingsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = temporaryTestFolder("kqv-batchbindings");
        // Clears what an interrupted earlier run may have left, which would otherwise turn up in
        // the folder listings.
        fs::remove_all(folder);
        fs::create_directories(folder);
        ASSERT_EQ(controller->initialize(host), Steinberg::kResultOk);
        bindings.Bind(&webview);
    }
    void TearDown() override
    {
        controller->terminate();
        fs::remove_all(folder);
    }

    std::wstring wide(const fs::path& path) { return QvAudio::wideFromPath(path); }
    fs::path touch(const fs::path& path)
    {
        fs::create_directories(path.parent_path());
        TestAudio::write(path, {}, TestAudio::quietMusic(1, 64));
        return path;
    }
    json files() { return webview.result("batchStatus")["files"]; }

    fs::path folder;
    FakePicker picker;
    FakeShell shell;
    FakeWebview webview;
    Steinberg::IPtr<Steinberg::Vst::HostApplication> host = makeHostApplication();
    Steinberg::IPtr<KorvaneQVController> controller = Steinberg::owned(new KorvaneQVController);
    // Declared last because it is built from the controller, picker and shell above; members are
    // also destroyed in reverse order, so it goes before the objects it was given.
    BatchBindings bindings{controller.get(), picker, shell};
};

TEST_F(BatchBindingsTest, AnUnprocessedFileShowsEveryKeyWithNothingMeasured)
{
    picker.answer = {wide(touch(folder / "take 1.wav"))};
    const json status = webview.result("batchAddFiles");
    EXPECT_EQ(picker.kinds, std::vector<PickKind>{PickKind::AudioFiles});
    EXPECT_EQ(picker.owners.at(0), &webview);
    EXPECT_EQ(status["running"], false);
    EXPECT_EQ(status["cancelling"], false);
    EXPECT_EQ(status["current"], -1);
    // The outer parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(status["options"], (json{{"learnRails", false}, {"sourceFormat", false}}));
    ASSERT_EQ(status["files"].size(), 1u);
    const json& file = status["files"][0];
    // Only seven keys are compared by value below; the count makes a key added or dropped fail
    // here too.
    EXPECT_EQ(file.size(), 15u);
    EXPECT_EQ(file["name"], "take 1.wav");
    EXPECT_EQ(file["path"], (folder / "take 1.wav").string());
    EXPECT_EQ(file["out"], "");
    EXPECT_EQ(file["state"], "queued");
    // -200 is the value before anything is measured; the batch run at the end expects a finished
    // file to be above it.
    EXPECT_EQ(file["tp"], -200.0);
    EXPECT_EQ(file["rails"], (json{nullptr, nullptr}));
    EXPECT_EQ(file["error"], "");
}

TEST_F(BatchBindingsTest, AFolderAddsItsAudioFilesInCodeUnitOrder)
{
    const fs::path source = folder / "source";
    touch(source / "b.WAV");
    touch(source / "a.flac");
    touch(source / "notes.txt");
    // A directory with an audio extension must be skipped, and d.wav below shows that subfolders
    // are not searched. b.WAV is created before a.flac, so creation order would not pass for
    // sorted order, and its capitals must not keep it out.
    fs::create_directories(source / "c.wav");
    touch(source / "deeper" / "d.wav");
    picker.answer = {wide(source)};
    const json status = webview.result("batchAddFolder");
    EXPECT_EQ(picker.kinds, std::vector<PickKind>{PickKind::FolderToAdd});
    ASSERT_EQ(status["files"].size(), 2u);
    EXPECT_EQ(status["files"][0]["name"], "a.flac");
    EXPECT_EQ(status["files"][1]["name"], "b.WAV");
}

TEST_F(BatchBindingsTest, RemovingTakesOnlyAnIndexInTheList)
{
    picker.answer = {wide(touch(folder / "a.wav")), wide(touch(folder / "b.wav"))};
    webview.result("batchAddFiles");
    // With two files only the integers 0 and 1 are valid. 1.0 is refused for being a float, 2 is
    // one past the end, and 4294967296 is 2^32, which cut to 32 bits would become 0 and remove
    // a.wav.
    for (const json& index :
         {json(1.0), json(-1), json(2), json(4294967296LL), json("0"), json(nullptr)})
    {
        SCOPED_TRACE(index.dump());
        EXPECT_EQ(webview.result("batchRemove", json::array({index}))["files"].size(), 2u);
    }
    EXPECT_EQ(webview.result("batchRemove", json::array())["files"].size(), 2u);
    const json status = webview.result("batchRemove", json::array({0}));
    ASSERT_EQ(status["files"].size(), 1u);
    EXPECT_EQ(status["files"][0]["name"], "b.wav");
    EXPECT_EQ(webview.result("batchClear")["files"].size(), 0u);
}

TEST_F(BatchBindingsTest, OnlyJsonBooleansSetOptions)
{
    struct Case
    {
        json params;
        json options;
    };
    // The rows share one set of bindings, so their order matters. The first turns both options on
    // and the second must turn both off: a value that is not a boolean reads as false instead of
    // keeping the old setting. The third leaves sourceFormat out, and the fourth passes no object,
    // which resets learnRails.
    const Case cases[] = {
        {json::array({{{"sourceFormat", true}, {"learnRails", true}}}),
         {{"learnRails", true}, {"sourceFormat", true}}},
        {json::array({{{"sourceFormat", 1}, {"learnRails", "yes"}}}),
         {{"learnRails", false}, {"sourceFormat", false}}},
        {json::array({{{"learnRails", true}}}), {{"learnRails", true}, {"sourceFormat", false}}},
        {json::array({true}), {{"learnRails", false}, {"sourceFormat", false}}},
        {json::array(), {{"learnRails", false}, {"sourceFormat", false}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.params.dump());
        EXPECT_EQ(webview.result("batchSetOptions", c.params)["options"], c.options);
    }
}

TEST_F(BatchBindingsTest, ADialogIsNeverOpenedTwice)
{
    picker.hold = true;
    picker.answer = {wide(touch(folder / "a.wav"))};
    // The call answers while the dialog is still open, so the list is empty here.
    EXPECT_EQ(webview.result("batchAddFiles")["files"].size(), 0u);
    // While the first dialog is open every other picker call answers the status at once.
    EXPECT_EQ(webview.result("batchChooseOutput")["outDir"], "");
    EXPECT_EQ(picker.kinds.size(), 1u);
    picker.answerPending();
    EXPECT_EQ(files().size(), 1u); // the next poll shows what the dialog added
}

TEST_F(BatchBindingsTest, TheOutputFolderOpensOnlyWhenItExistsAndTheShellTakesIt)
{
    EXPECT_EQ(webview.result("batchShowOutput"), false);
    // The bytes beyond ASCII check that the name survives the way through wide text and back.
    const fs::path out = folder / "out \xc3\xa9";
    picker.answer = {wide(out)};
    EXPECT_EQ(webview.result("batchChooseOutput")["outDir"], out.string());
    // Chosen but not yet created: the answer is false without asking the shell, since the list of
    // opened targets below holds just the later call.
    EXPECT_EQ(webview.result("batchShowOutput"), false);
    fs::create_directories(out);
    EXPECT_EQ(webview.result("batchShowOutput"), true);
    EXPECT_EQ(shell.opened, std::vector<std::string>{out.string()});
    shell.answer = false; // the desktop could not open it
    EXPECT_EQ(webview.result("batchShowOutput"), false);
    EXPECT_EQ(shell.opened.size(), 2u);
}

TEST_F(BatchBindingsTest, ABatchStartedFromThePageRunsToTheEnd)
{
    EXPECT_EQ(webview.result("batchStart"), (json{{"error", "no files"}, {"started", false}}));

    // Clipped at 0.8 (-1.9 dBFS); the batch starts with the controller's parameters.
    controller->setParamNormalized(kThresholdPosId, thresholdToNormalized(-2.5));
    // The clip level is 20 * log10(0.8) = -1.94, above the threshold of -2.5, and at least one
    // region is expected in the result.
    const fs::path input = folder / "clipped.wav";
    ASSERT_TRUE(TestAudio::write(input, {}, TestAudio::clippedSine(2, 20000, 1.5, 0.8f, 0.8f)));
    picker.answer = {wide(input)};
    webview.result("batchAddFiles");
    // The one answer serves whichever dialog comes next, so it is replaced between the two calls.
    // Nothing here creates this folder, yet the result is read from it.
    picker.answer = {wide(folder / "out")};
    webview.result("batchChooseOutput");

    // Options can come with the start call itself; the status read after the run must still show
    // them.
    EXPECT_EQ(webview.result("batchStart", json::array({{{"sourceFormat", true}}})),
              (json{{"error", ""}, {"started", true}}));
    json status = webview.result("batchStatus");
    // The limit of 2000 polls, 5 ms apart, gives the batch at least ten seconds and turns a hang
    // into a failure at the assertion below.
    for (int polls = 0; status["running"] == true && polls < 2000; ++polls)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        status = webview.result("batchStatus");
    }
    ASSERT_EQ(status["running"], false);
    const json& file = status["files"][0];
    EXPECT_EQ(file["state"], "done");
    EXPECT_EQ(file["progress"], 1.0);
    EXPECT_GT(file["regions"].get<int64_t>(), 0);
    EXPECT_GT(file["tp"].get<double>(), -200.0);
    EXPECT_EQ(status["options"]["sourceFormat"], true);
    // The status gives the output as a name within the chosen folder, not as a full path.
    const fs::path output = folder / "out" / file["out"].get<std::string>();
    const TestAudio::Decoded restored = TestAudio::read(output);
    ASSERT_EQ(restored.channels.size(), 2u);
    // The restored file keeps the 2 channels and 20000 samples of the input.
    EXPECT_EQ(restored.channels[0].size(), 20000u);
}

} // namespace
