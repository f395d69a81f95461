/*
 * Runs real audio files through QvBatch with its default job and checks what lands on disk. Each
 * test writes its inputs to a scratch folder, adds them, starts the batch and polls the status
 * until the worker is idle. Only then are states, messages and output files compared. The inputs
 * cover names beyond ASCII, paths that are no regular file, and a FIFO that could hold the worker
 * in an open call.
 */
#include "TestAudio.h"
#include "audio/WideText.h"
#include "batch/QvBatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int64_t kFrames = 5000;
constexpr const char* kCantOpen = "can't open the file";

// Polls once per millisecond, as the tests use no completion callback. False means the limit
// passed with the batch still running, so callers assert the result before they read final states.
bool waitUntilIdle(const QvBatch& batch, std::chrono::seconds limit = 60s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (batch.status().running)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Creates missing parent folders before writing. The sine peaks at 0.9 and is cut at 0.5 both
// ways, so every channel has flat tops to restore. A failed write is recorded by EXPECT, yet the
// path is still returned.
fs::path clippedInput(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    EXPECT_TRUE(TestAudio::write(path, {}, TestAudio::clippedSine(2, kFrames, 0.9, 0.5f, 0.5f)));
    return path;
}

TEST(BatchInputs, NamesBeyondAsciiAreRestoredAndNamedAfterTheirInput)
{
    struct Case
    {
        const char* name;
        std::wstring inputFolder;
        std::wstring inputName;
        std::wstring outputFolder; // empty: none chosen, the default applies
        std::wstring outputName;
    };
    const Case cases[] = {
        {"accented name", L"takes", L"caf\u00e9.wav", L"", L"caf\u00e9_QV.wav"},
        {"CJK folder", L"\u65e9\u4e0a\u306e\u9332\u97f3", L"kick.wav", L"", L"kick_QV.wav"},
        {"CJK output folder", L"takes", L"snare.wav", L"\u51fa\u529b \u00e9t\u00e9",
         L"snare_QV.wav"},
        {"beyond the first plane", L"\U0001F3B5", L"\U0001F941 take.wav", L"",
         L"\U0001F941 take_QV.wav"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestAudio::ScratchFolder scratch;
        // The name goes through pathFromWide so that characters above U+007F survive where wide
        // strings are converted through the C locale.
        const fs::path input =
            clippedInput(scratch / c.inputFolder / QvAudio::pathFromWide(c.inputName));
        // Mirrors the default rule: takes/café.wav is expected to end up as
        // takes/KorvaneQV/café_QV.wav.
        const fs::path outputFolder =
            c.outputFolder.empty() ? input.parent_path() / "KorvaneQV" : scratch / c.outputFolder;

        QvBatch batch;
        ASSERT_TRUE(batch.addFile(QvAudio::wideFromPath(input)));
        // Set after addFile, because the first file added chooses a default folder, which this
        // call must replace.
        if (!c.outputFolder.empty())
            batch.setOutputFolder(QvAudio::wideFromPath(outputFolder));
        std::string error;
        ASSERT_TRUE(batch.start(QvSettings{}, {}, error)) << error;
        ASSERT_TRUE(waitUntilIdle(batch));

        const QvBatch::Status status = batch.status();
        ASSERT_EQ(status.items.size(), 1u);
        const BatchItem& item = status.items[0];
        ASSERT_EQ(item.state, BatchFileState::Done) << item.message;
        EXPECT_EQ(item.outputPath,
                  QvAudio::wideFromPath(outputFolder / QvAudio::pathFromWide(c.outputName)));
        // Opening the reported path proves that the file on disk really bears that name. The equal
        // frame count shows that nothing was cut off or added.
        const TestAudio::Decoded output = TestAudio::read(QvAudio::pathFromWide(item.outputPath));
        EXPECT_EQ(output.info.frames, kFrames);
    }
}

// Inputs that are no regular file: each fails with its message, and the batch does not wait.
TEST(BatchInputs, InputsThatAreNoRegularFileFailAtOnce)
{
    TestAudio::ScratchFolder scratch;
    // A folder whose name ends like an audio file, so the extension alone can't tell it apart.
    std::vector<fs::path> inputs = {scratch / L"folder.wav"};
    fs::create_directories(inputs[0]);
#ifdef _WIN32
    inputs.emplace_back(L"NUL");
#else
    // Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero never
    // reaches an end. Either could hold the worker forever if it were treated as a file.
    inputs.push_back(scratch / L"fifo.wav");
    ASSERT_EQ(mkfifo(inputs.back().c_str(), 0600), 0);
    inputs.emplace_back("/dev/zero");
#endif
    // The good file comes last, so it is done only if the batch went on after every failure before
    // it.
    const fs::path good = clippedInput(scratch / L"good.wav");
    inputs.push_back(good);

    QvBatch batch;
    for (const fs::path& input : inputs)
        ASSERT_TRUE(batch.addFile(QvAudio::wideFromPath(input)));
    std::string error;
    ASSERT_TRUE(batch.start(QvSettings{}, {}, error)) << error;
    ASSERT_TRUE(waitUntilIdle(batch, 20s));

    const QvBatch::Status status = batch.status();
    ASSERT_EQ(status.items.size(), inputs.size());
    // Stops one short of the end to leave out the good file: with four inputs, indices 0 to 2 must
    // have failed.
    for (size_t i = 0; i + 1 < inputs.size(); ++i)
    {
        SCOPED_TRACE(inputs[i].string());
        EXPECT_EQ(status.items[i].state, BatchFileState::Failed);
        EXPECT_EQ(status.items[i].message, kCantOpen);
    }
    EXPECT_EQ(status.items.back().state, BatchFileState::Done) << status.items.back().message;
}

#ifndef _WIN32
// A batch working on a FIFO without a writer is cancelled, or destroyed as when the plug-in is
// unloaded. Should the worker hang in the open, the test opens the FIFO for writing to let it
// go, then fails.
TEST(BatchInputs, CancelAndDestructionReturnAtOnceOnAFifo)
{
    for (const bool destroy : {false, true})
    {
        SCOPED_TRACE(destroy ? "destroy" : "cancel");
        TestAudio::ScratchFolder scratch;
        const fs::path fifo = scratch / L"fifo.wav";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // Held by pointer so that the destructor can be run at a chosen moment and on another
        // thread.
        auto batch = std::make_unique<QvBatch>();
        ASSERT_TRUE(batch->addFile(QvAudio::wideFromPath(fifo)));
        std::string error;
        ASSERT_TRUE(batch->start(QvSettings{}, {}, error)) << error;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Waits until the worker has taken up the FIFO; otherwise the cancel could arrive before
        // the open is tried. Running into the deadline isn't a failure here, the checks below
        // decide.
        while (batch->status().items[0].state == BatchFileState::Queued &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);

        bool returned = false;
        // Declared outside the branch because a future from std::async waits in its destructor.
        // Inside, it would block there before the FIFO could be opened for writing.
        std::future<void> destroyed;
        if (destroy)
        {
            destroyed = std::async(std::launch::async, [&batch] { batch.reset(); });
            returned = destroyed.wait_for(10s) == std::future_status::ready;
        }
        else
        {
            batch->cancel();
            returned = waitUntilIdle(*batch, 10s);
        }
        if (!returned)
        {
            // With O_NONBLOCK this open fails at once if no reader is waiting, so the rescue
            // itself can't hang.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
        // Only valid in the destroy case. The task refers to the local batch pointer, so it must
        // end before that goes out of scope.
        if (destroyed.valid())
            destroyed.wait();
        EXPECT_TRUE(returned);
    }
}
#endif

} // namespace
