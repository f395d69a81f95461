/*
 * Tests the list, run, cancel and shutdown rules of QvBatch without touching audio files. A
 * scripted job takes the place of the real file job: it looks up each input path, then succeeds,
 * fails, throws or blocks as told, and records its arguments. Blocking acts let a test hold the
 * worker inside a chosen file while it inspects the status or calls the batch from its own thread.
 * Set the scripts before the start, and let the job object outlive the batch, since the batch's
 * callable points back to it.
 */
#include "batch/QvBatch.h"
#include "audio/WideText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;

enum class Act
{
    // Also what a path without a script gets.
    Succeed,
    Fail,           // returns false with a message after reporting some progress
    Throw,          // throws from inside the job
    WaitForCancel,  // blocks until the cancel flag is set, then fails with "cancelled"
    WaitForRelease, // blocks until the test releases it, then succeeds
};

// A per-file job that does what each file's script says and records what it was handed.
class ScriptedJob
{
public:
    struct Call
    {
        std::wstring inputPath;
        std::wstring outputFolder;
        int quality = 0;
        QvBatch::Options options;
        // Whether the thread that ran the job turned denormal results into zero.
        bool flushesDenormals = false;
    };

    // Takes no lock, so call it only before the batch starts; the worker reads the map.
    void script(const std::wstring& path, Act act) { acts[path] = act; }

    // The callable holds a bare pointer to this object. Tests therefore declare the job before the
    // batch, so that the batch is destroyed first.
    QvBatch::FileJob job()
    {
        return [this](const std::wstring& inputPath, const std::wstring& outputFolder,
                      const QvSettings& settings, QvBatch::Options options, BatchItem& item,
                      const std::atomic<bool>& cancel, const QvBatch::Progress& progress)
        { return perform(inputPath, outputFolder, settings, options, item, cancel, progress); };
    }

    // Waits until a blocking file has been entered.
    bool waitUntilBlocked()
    {
        // The flag is kept, so it doesn't matter whether the worker blocks before or after this
        // wait begins. It is never reset, though: one instance can announce only one blocking file
        // reliably.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [this] { return blocked; });
    }

    // Stays in force once called, so a file that reaches its wait later passes straight through.
    void release()
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }

    // Returns a copy made under the lock, so a test may look at it while the worker is still
    // adding calls.
    std::vector<Call> calls()
    {
        std::lock_guard lock(mutex);
        return recorded;
    }

private:
    bool perform(const std::wstring& inputPath, const std::wstring& outputFolder,
                 const QvSettings& settings, QvBatch::Options options, BatchItem& item,
                 const std::atomic<bool>& cancel, const QvBatch::Progress& progress)
    {
        // Volatile keeps the compiler from working out the product in advance. The smallest
        // denormal times one is zero only if this thread flushes denormals.
        volatile float denormal = std::numeric_limits<float>::denorm_min();
        const bool flushes = denormal * 1.0f == 0.0f;
        Act act = Act::Succeed;
        {
            // The lock ends with this block. markBlocked takes the same mutex, which isn't
            // recursive, so still holding it there would deadlock.
            std::lock_guard lock(mutex);
            recorded.push_back({inputPath, outputFolder, settings.quality, options, flushes});
            if (const auto found = acts.find(inputPath); found != acts.end())
                act = found->second;
        }
        // Set before the act is chosen, so files that fail, throw or are cancelled also have a
        // format text and a progress of 0.25 to keep.
        item.formatText = "scripted";
        progress(0.25);
        switch (act)
        {
        case Act::Succeed:
            return true;
        case Act::Fail:
            item.message = "scripted failure";
            return false;
        case Act::Throw:
            throw std::runtime_error("scripted exception");
        case Act::WaitForCancel:
            markBlocked();
            // Returns only once the batch sets the flag, so a cancel or a destructor that forgot
            // to set it would hang the test.
            while (!cancel.load())
                std::this_thread::sleep_for(1ms);
            item.message = "cancelled";
            return false;
        case Act::WaitForRelease:
        {
            markBlocked();
            std::unique_lock lock(mutex);
            // The wait gives up the mutex while it sleeps, which lets release and calls get in.
            changed.wait(lock, [this] { return released; });
            return true;
        }
        }
        return false;
    }

    void markBlocked()
    {
        std::lock_guard lock(mutex);
        blocked = true;
        changed.notify_all();
    }

    // Guards the recorded calls and both flags, which the worker and the test thread share.
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::wstring, Act> acts;
    std::vector<Call> recorded;
    bool blocked = false;
    bool released = false;
};

bool waitUntilIdle(const QvBatch& batch)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (batch.status().running)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Reports the reason for a refused start, and returns the result so the caller can stop with an
// ASSERT.
bool startBatch(QvBatch& batch, QvBatch::Options options = {})
{
    std::string error;
    const bool started = batch.start(QvSettings{}, options, error);
    EXPECT_TRUE(started) << error;
    return started;
}

// These files need not exist, as the scripted job never opens its input.
const std::wstring kFirst = L"/takes/first.wav";
const std::wstring kSecond = L"/takes/second.wav";
const std::wstring kThird = L"/takes/third.wav";

TEST(DefaultOutputFolder, IsTheInputsParentPlusTheProductFolder)
{
    // Joined as a path, so the expected text has the separator of the platform.
    const std::filesystem::path product = L"KorvaneQV";
    EXPECT_EQ(defaultOutputFolder(L"/takes/kick.wav"), (L"/takes" / product).wstring());
    EXPECT_EQ(defaultOutputFolder(L"/kick.wav"), (L"/" / product).wstring());
    // A bare name has no parent, so the result is a relative folder.
    EXPECT_EQ(defaultOutputFolder(L"kick.wav"), L"KorvaneQV");
}

// Outside Windows the standard library converts wide strings through the C locale, which knows
// nothing above U+007F.
TEST(DefaultOutputFolder, KeepsNamesBeyondAscii)
{
    const std::filesystem::path product = L"KorvaneQV";
    const std::wstring folder = L"/takes/\u65e9\u4e0a \u00e9t\u00e9";
    // The expected value is built with pathFromWide and wideFromPath, since the plain path
    // conversion would fail on these characters outside Windows.
    EXPECT_EQ(defaultOutputFolder(folder + L"/caf\u00e9 \U0001F3B5.wav"),
              QvAudio::wideFromPath(QvAudio::pathFromWide(folder) / product));
    EXPECT_EQ(defaultOutputFolder(L"caf\u00e9.wav"), L"KorvaneQV");
}

TEST(QvBatchList, TakesNamesBeyondAsciiBeforeAnyFolderIsChosen)
{
    ScriptedJob script;
    QvBatch batch(script.job());
    const std::wstring first = L"/takes/\u65e9\u4e0a/caf\u00e9.wav";
    ASSERT_TRUE(batch.addFile(first));
    EXPECT_FALSE(batch.addFile(first));
    EXPECT_TRUE(batch.addFile(L"/takes/na\u00efve.wav"));
    QvBatch::Status status = batch.status();
    ASSERT_EQ(status.items.size(), 2u);
    EXPECT_EQ(status.items[0].inputPath, first);
    EXPECT_EQ(status.outputFolder, defaultOutputFolder(first));

    // Takes the folder away again, so the start itself has to work one out from names beyond
    // ASCII.
    batch.setOutputFolder(L"");
    ASSERT_TRUE(startBatch(batch));
    ASSERT_TRUE(waitUntilIdle(batch));
    status = batch.status();
    EXPECT_EQ(status.outputFolder, defaultOutputFolder(first));
    ASSERT_EQ(script.calls().size(), 2u);
    EXPECT_EQ(script.calls()[0].inputPath, first);
}

// Paths are compared character by character, so first.wav and FIRST.wav are two entries, even on a
// file system that ignores case.
TEST(QvBatchList, RefusesExactDuplicatesButNotOtherCase)
{
    ScriptedJob script;
    QvBatch batch(script.job());
    EXPECT_TRUE(batch.addFile(kFirst));
    EXPECT_FALSE(batch.addFile(kFirst));
    EXPECT_TRUE(batch.addFile(L"/takes/FIRST.wav"));
    const QvBatch::Status status = batch.status();
    ASSERT_EQ(status.items.size(), 2u);
    EXPECT_EQ(status.items[0].inputPath, kFirst);
    EXPECT_EQ(status.items[0].state, BatchFileState::Queued);
    EXPECT_FALSE(status.running);
    // -1 stands for no file in work, both before a run and after it.
    EXPECT_EQ(status.current, -1);
}

TEST(QvBatchList, FirstAddChoosesTheFolderAndClearKeepsIt)
{
    ScriptedJob script;
    QvBatch batch(script.job());
    batch.addFile(kFirst);
    // Lies in another folder on purpose: only the first add may set the output folder.
    batch.addFile(L"/elsewhere/other.wav");
    const std::wstring folder = defaultOutputFolder(kFirst);
    EXPECT_EQ(batch.status().outputFolder, folder);

    batch.setOptions({true, true});
    EXPECT_TRUE(batch.clear());
    batch.addFile(L"/elsewhere/other.wav");
    const QvBatch::Status status = batch.status();
    EXPECT_EQ(status.outputFolder, folder);
    EXPECT_TRUE(status.options.sourceFormat && status.options.learnRails);

    // With the folder emptied, the next add chooses again, and it goes by the file being added.
    // The list still begins with /elsewhere/other.wav, yet the folder comes from
    // /takes/second.wav.
    batch.setOutputFolder(L"");
    batch.addFile(kSecond);
    EXPECT_EQ(batch.status().outputFolder, defaultOutputFolder(kSecond));
}

// With three files, 0 to 2 are valid, so -1 and 3 are the nearest wrong indices. Removing 1 moves
// the third file up into its place.
TEST(QvBatchList, RemoveFileChecksTheIndex)
{
    ScriptedJob script;
    QvBatch batch(script.job());
    batch.addFile(kFirst);
    batch.addFile(kSecond);
    batch.addFile(kThird);
    EXPECT_FALSE(batch.removeFile(-1));
    EXPECT_FALSE(batch.removeFile(3));
    EXPECT_TRUE(batch.removeFile(1));
    const QvBatch::Status status = batch.status();
    ASSERT_EQ(status.items.size(), 2u);
    EXPECT_EQ(status.items[1].inputPath, kThird);
}

TEST(QvBatchRun, EmptyListDoesNotStart)
{
    ScriptedJob script;
    QvBatch batch(script.job());
    std::string error;
    EXPECT_FALSE(batch.start(QvSettings{}, {}, error));
    EXPECT_EQ(error, "no files");
    EXPECT_FALSE(batch.status().running);
}

TEST(QvBatchRun, RunsEveryFileAndRunsThemAgainOnTheNextStart)
{
    ScriptedJob script;
    QvBatch batch(script.job());
    batch.addFile(kFirst);
    batch.addFile(kSecond);
    // Emptied after the adds, so the start must fill in the folder, and both the status and the
    // job must see the result.
    batch.setOutputFolder(L"");
    QvSettings settings;
    settings.quality = 2;
    // A preset text shows that a successful start leaves the error string alone.
    std::string error = "untouched";
    ASSERT_TRUE(batch.start(settings, {true, false}, error));
    EXPECT_EQ(error, "untouched");
    ASSERT_TRUE(waitUntilIdle(batch));

    QvBatch::Status status = batch.status();
    EXPECT_EQ(status.current, -1);
    EXPECT_EQ(status.outputFolder, defaultOutputFolder(kFirst));
    EXPECT_TRUE(status.options.sourceFormat);
    for (const BatchItem& item : status.items)
    {
        EXPECT_EQ(item.state, BatchFileState::Done);
        // The job reported no more than 0.25, so the batch itself raises a finished file to 1.0.
        EXPECT_EQ(item.progress, 1.0);
        EXPECT_EQ(item.formatText, "scripted");
    }
    std::vector<ScriptedJob::Call> calls = script.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].inputPath, kFirst);
    EXPECT_EQ(calls[1].inputPath, kSecond);
    EXPECT_EQ(calls[1].outputFolder, defaultOutputFolder(kFirst));
    EXPECT_EQ(calls[1].quality, 2);
    EXPECT_TRUE(calls[1].options.sourceFormat);

    // Finished files stay in the list and are queued anew by the next start: two calls from the
    // first run plus two from this one make four.
    ASSERT_TRUE(startBatch(batch));
    ASSERT_TRUE(waitUntilIdle(batch));
    EXPECT_EQ(script.calls().size(), 4u);
    EXPECT_EQ(batch.status().items[1].state, BatchFileState::Done);
}

// The first file fails, the second throws and the third succeeds, so the last state shows that
// neither kind of failure ends the run.
TEST(QvBatchRun, FailuresKeepTheirMessageAndProgressAndTheBatchGoesOn)
{
    ScriptedJob script;
    script.script(kFirst, Act::Fail);
    script.script(kSecond, Act::Throw);
    QvBatch batch(script.job());
    batch.addFile(kFirst);
    batch.addFile(kSecond);
    batch.addFile(kThird);
    ASSERT_TRUE(startBatch(batch));
    ASSERT_TRUE(waitUntilIdle(batch));

    const QvBatch::Status status = batch.status();
    EXPECT_EQ(status.items[0].state, BatchFileState::Failed);
    EXPECT_EQ(status.items[0].message, "scripted failure");
    EXPECT_EQ(status.items[0].progress, 0.25);
    EXPECT_EQ(status.items[1].state, BatchFileState::Failed);
    // An exception gives this fixed message, not the exception's own text. What the job had stored
    // in the item before it threw is kept.
    EXPECT_EQ(status.items[1].message, "out of memory, or an internal error");
    EXPECT_EQ(status.items[1].formatText, "scripted");
    EXPECT_EQ(status.items[2].state, BatchFileState::Done);
}

TEST(QvBatchRun, ListIsFrozenWhileRunningAndTheRunKeepsItsOptions)
{
    ScriptedJob script;
    script.script(kFirst, Act::WaitForRelease);
    QvBatch batch(script.job());
    batch.addFile(kFirst);
    batch.addFile(kSecond);
    batch.setOutputFolder(L"/out");
    ASSERT_TRUE(startBatch(batch, {false, true}));
    // From here on the worker sits inside the first file, so the refusals below can't race with
    // the end of the run.
    ASSERT_TRUE(script.waitUntilBlocked());

    std::string error;
    EXPECT_FALSE(batch.start(QvSettings{}, {}, error));
    EXPECT_EQ(error, "a batch is running");
    EXPECT_FALSE(batch.addFile(kThird));
    EXPECT_FALSE(batch.removeFile(0));
    EXPECT_FALSE(batch.clear());
    // A new folder is ignored during a run, whereas new options are stored and show in the status.
    // The run goes on with the ones it was started with.
    batch.setOutputFolder(L"/elsewhere");
    batch.setOptions({true, false});

    QvBatch::Status status = batch.status();
    EXPECT_TRUE(status.running);
    EXPECT_FALSE(status.cancelling);
    EXPECT_EQ(status.current, 0);
    EXPECT_EQ(status.outputFolder, L"/out");
    EXPECT_TRUE(status.options.sourceFormat);
    EXPECT_EQ(status.items.size(), 2u);
    EXPECT_EQ(status.items[0].state, BatchFileState::Running);
    EXPECT_EQ(status.items[0].progress, 0.25);
    // The second file is still queued, so the call it makes later shows which options and folder
    // the run really uses.
    EXPECT_EQ(status.items[1].state, BatchFileState::Queued);

    script.release();
    ASSERT_TRUE(waitUntilIdle(batch));
    const std::vector<ScriptedJob::Call> calls = script.calls();
    ASSERT_EQ(calls.size(), 2u);
    // The second file began after setOptions, yet it got the start's pair: learnRails true,
    // sourceFormat false.
    EXPECT_TRUE(calls[1].options.learnRails);
    EXPECT_FALSE(calls[1].options.sourceFormat);
    EXPECT_EQ(calls[1].outputFolder, L"/out");
}

// Covers a file on each side of the cancel: the first is already done and stays so, the second is
// stopped in work, and the third is marked without being entered. Hence two calls for three files.
TEST(QvBatchRun, CancelStopsTheFileInWorkAndMarksTheRest)
{
    ScriptedJob script;
    script.script(kSecond, Act::WaitForCancel);
    QvBatch batch(script.job());
    batch.addFile(kFirst);
    batch.addFile(kSecond);
    batch.addFile(kThird);
    ASSERT_TRUE(startBatch(batch));
    ASSERT_TRUE(script.waitUntilBlocked());
    batch.cancel();
    ASSERT_TRUE(waitUntilIdle(batch));

    const QvBatch::Status status = batch.status();
    EXPECT_FALSE(status.cancelling);
    EXPECT_EQ(status.current, -1);
    EXPECT_EQ(status.items[0].state, BatchFileState::Done);
    EXPECT_EQ(status.items[1].state, BatchFileState::Cancelled);
    // This message comes from the job. The third file never reached the job, so its message stays
    // empty.
    EXPECT_EQ(status.items[1].message, "cancelled");
    EXPECT_EQ(status.items[1].progress, 0.25);
    EXPECT_EQ(status.items[2].state, BatchFileState::Cancelled);
    EXPECT_EQ(status.items[2].message, "");
    EXPECT_EQ(script.calls().size(), 2u);
}

TEST(QvBatchRun, CancellingIsReportedOnlyWhileRunningAndStartClearsIt)
{
    ScriptedJob script;
    script.script(kFirst, Act::WaitForRelease);
    QvBatch batch(script.job());
    batch.addFile(kSecond);
    // A cancel without a run must leave nothing behind, or the next start would end its files at
    // once.
    batch.cancel();
    EXPECT_FALSE(batch.status().cancelling);
    ASSERT_TRUE(startBatch(batch));
    ASSERT_TRUE(waitUntilIdle(batch));
    EXPECT_EQ(batch.status().items[0].state, BatchFileState::Done);

    batch.clear();
    batch.addFile(kFirst);
    batch.addFile(kSecond);
    ASSERT_TRUE(startBatch(batch));
    ASSERT_TRUE(script.waitUntilBlocked());
    // The blocked job doesn't look at the cancel flag, so the batch is sure to be still running
    // when the status is taken.
    batch.cancel();
    const QvBatch::Status pending = batch.status();
    EXPECT_TRUE(pending.running);
    EXPECT_TRUE(pending.cancelling);
    // A job that completes its output despite the request still counts as done.
    script.release();
    ASSERT_TRUE(waitUntilIdle(batch));
    const QvBatch::Status status = batch.status();
    EXPECT_EQ(status.items[0].state, BatchFileState::Done);
    EXPECT_EQ(status.items[1].state, BatchFileState::Cancelled);
}

// The first file ends only when the cancel flag is set, so leaving the inner scope proves that the
// destructor sets it and waits for the worker. A single recorded call shows that the second file
// was not begun.
TEST(QvBatchRun, DestructorStopsARunningBatch)
{
    ScriptedJob script;
    script.script(kFirst, Act::WaitForCancel);
    {
        QvBatch batch(script.job());
        batch.addFile(kFirst);
        batch.addFile(kSecond);
        ASSERT_TRUE(startBatch(batch));
        ASSERT_TRUE(script.waitUntilBlocked());
    }
    const std::vector<ScriptedJob::Call> calls = script.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].inputPath, kFirst);
}

#if defined(__SSE__) || defined(__x86_64__)
// Flushing is a mode of each thread. The job measures it on the worker, and the same product is
// then formed here to show that the test thread still keeps denormals.
TEST(QvBatchRun, WorkerFlushesDenormals)
{
    ScriptedJob script;
    QvBatch batch(script.job());
    batch.addFile(kFirst);
    ASSERT_TRUE(startBatch(batch));
    ASSERT_TRUE(waitUntilIdle(batch));
    volatile float denormal = std::numeric_limits<float>::denorm_min();
    EXPECT_NE(denormal * 1.0f, 0.0f) << "the calling thread must keep its own mode";
    ASSERT_EQ(script.calls().size(), 1u);
    EXPECT_TRUE(script.calls()[0].flushesDenormals);
}
#endif

} // namespace
