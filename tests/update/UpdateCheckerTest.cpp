/*
 * Drives the update checker through a fake clock, folder, request and thread start, so each test
 * decides when the worker runs and what it receives. Tests put the settings and cache files in
 * place before the checker's first use, configure it, ask for a check, and then compare the
 * reported status, the number of thread starts and the exact file text. Between checkIfDue() and
 * runPending() a started check is still open, which shows as a status that is not yet checked.
 * Cases that need a checker with no history build their own services and checker over the shared
 * folder. The last test swaps in a real thread.
 */
#include "update/UpdateChecker.h"
#include "tests/support/TestFolder.h"
#include "update/ReleaseText.h"
#include "update/TextFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace
{

using KorvaneQV::HttpResult;
using KorvaneQV::UpdateChecker;
using KorvaneQV::UpdateStatus;

// Times in the expected files are worked out from this value: 1700000005 is five seconds later,
// 1700086400 one day later.
constexpr std::int64_t kNow = 1700000000;
constexpr const char* kCurrent = "1.1.0.0";

// A clock, a folder, a scripted request and a thread start that only records the work, so a test
// runs the worker when it chooses.
class FakeServices final : public KorvaneQV::UpdateServices
{
public:
    std::int64_t now() override { return clock.load(); }
    std::filesystem::path folder() override { return folderPath; }
    HttpResult httpGet(const std::string& path) override
    {
        // Recorded before the throw, so a request that fails this way is still counted.
        requestedPaths.push_back(path);
        if (throwInRequest)
            throw std::bad_alloc();
        return answer;
    }
    bool startThread(std::function<void()> work) override
    {
        // Counted before the refusal, so this is the number of attempts, not of work accepted.
        ++threadStarts;
        if (refuseThreads)
            return false;
        pending.push_back(std::move(work));
        return true;
    }

    void runPending()
    {
        // The list is emptied before the work runs, so a start made from inside the work would
        // wait for the next call instead of disturbing this loop. The clear() is there because a
        // moved-from vector has no promised content.
        auto work = std::move(pending);
        pending.clear();
        for (auto& w : work)
            w();
    }

    std::atomic<std::int64_t> clock{kNow};
    std::filesystem::path folderPath;
    HttpResult answer;
    bool throwInRequest = false;
    bool refuseThreads = false;
    int threadStarts = 0;
    std::vector<std::string> requestedPaths;
    std::vector<std::function<void()>> pending;
};

// The leading true marks an exchange that completed, whatever its status, so 404 and 500 are built
// here as well. A request that got no reply is a plain HttpResult{}.
HttpResult answer(std::int32_t status, std::string body)
{
    return {true, status, std::move(body)};
}

// Same lines in the same order as the checker writes them, so a test can compare the file with
// this text afterwards.
std::string cacheWithRelease(std::int64_t checkedAt, const std::string& version)
{
    return "checked-at=" + std::to_string(checkedAt) + "\nstatus=release\nversion=" + version +
           "\nurl=https://x.example/r\nnotes=New things\n";
}

class UpdateCheckerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = temporaryTestFolder("kqv-update-checker");
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        // The checker member was built before SetUp() runs, so this relies on the folder being
        // asked for after construction.
        services.folderPath = folder;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    void writeFile(const char* name, const std::string& text)
    {
        // A failed ASSERT returns from this helper alone, and the test goes on with the failure
        // recorded.
        ASSERT_TRUE(KorvaneQV::writeTextFileAtomically(folder / name, text));
    }
    std::optional<std::string> readFile(const char* name)
    {
        return KorvaneQV::readTextFile(folder / name, 100000);
    }

    // A checker as the editor leaves it: configured and asked for a check.
    UpdateChecker& configured()
    {
        checker.configure("korvaneqv", kCurrent);
        checker.checkIfDue();
        return checker;
    }

    std::filesystem::path folder;
    // Must stay above the checker, which is built from it and has to be destroyed first.
    FakeServices services;
    UpdateChecker checker{services};
};

TEST_F(UpdateCheckerTest, AsksOnlyWhenTheStoredAnswerIsStale)
{
    struct Case
    {
        std::int64_t age;
        bool asks;
    };
    // The age is now minus checked-at. An answer stays fresh for less than 86400 seconds, so 86399
    // asks nothing and 86400 asks. A negative age is a time in the future: up to 3600 seconds
    // ahead is accepted as clock drift, 3601 is not.
    const Case cases[] = {{0, false}, {86399, false}, {86400, true}, {-3600, false}, {-3601, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.age);
        writeFile("update-cache.txt", cacheWithRelease(kNow - c.age, "1.0"));
        FakeServices fresh;
        fresh.folderPath = folder;
        UpdateChecker local{fresh};
        local.configure("korvaneqv", kCurrent);
        local.checkIfDue();
        EXPECT_EQ(fresh.threadStarts, c.asks ? 1 : 0);
        const UpdateStatus status = local.getStatus();
        EXPECT_EQ(status.checked, !c.asks);
        EXPECT_FALSE(status.available);
    }
}

TEST_F(UpdateCheckerTest, OffersANewerReleaseUnlessSkippedOrHeldBack)
{
    struct Case
    {
        const char* release;
        const char* skip;
        std::int64_t remindIn; // remind-until minus now
        bool offered;
    };
    const Case cases[] = {
        {"1.1", "", -kNow, false},       {"1.1.0.1", "", -kNow, true},
        {"1.0.9", "", -kNow, false},     {"1.2", "1.2.0", -kNow, false},
        {"1.2.1", "1.2.0", -kNow, true}, {"1.1.5", "1.2.0", -kNow, false},
        {"1.2", "", 172800, false},      {"1.2", "", 1, false},
        {"1.2", "", 172801, true},       {"1.2", "", 0, true},
        {"1.2", "", -1, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.release) + " skip " + c.skip + " remind " +
                     std::to_string(c.remindIn));
        // Ten seconds old is fresh, so the offer is decided from the files without a request.
        writeFile("update-cache.txt", cacheWithRelease(kNow - 10, c.release));
        writeFile("update-settings.txt", std::string("check=1\nskip=") + c.skip +
                                             "\nremind-until=" + std::to_string(kNow + c.remindIn) +
                                             "\n");
        FakeServices fresh;
        fresh.folderPath = folder;
        UpdateChecker local{fresh};
        local.configure("korvaneqv", kCurrent);
        local.checkIfDue();
        const UpdateStatus status = local.getStatus();
        EXPECT_EQ(fresh.threadStarts, 0);
        EXPECT_TRUE(status.enabled);
        EXPECT_TRUE(status.checked);
        EXPECT_EQ(status.available, c.offered);
        // Text fields stay empty unless there is an offer, so a caller cannot show a release that
        // is held back.
        EXPECT_EQ(status.version, c.offered ? c.release : "");
        EXPECT_EQ(status.url, c.offered ? "https://x.example/r" : "");
        EXPECT_EQ(status.notes, c.offered ? "New things" : "");
    }
}

TEST_F(UpdateCheckerTest, DisabledCheckingAsksNothingAndOffersNothing)
{
    // At 100000 seconds this answer is past the 86400 limit, so with checking on it would start a
    // request. The settings line ends in CRLF, which must not spoil the value 0.
    writeFile("update-cache.txt", cacheWithRelease(kNow - 100000, "9.0"));
    writeFile("update-settings.txt", "check=0\r\n");
    const UpdateStatus status = configured().getStatus();
    EXPECT_EQ(services.threadStarts, 0);
    EXPECT_FALSE(status.enabled);
    EXPECT_TRUE(status.checked);
    EXPECT_FALSE(status.available);

    // The second half takes away staleness as the reason: a fresh and newer release is not offered
    // either while checking is off.
    writeFile("update-cache.txt", cacheWithRelease(kNow, "9.0"));
    FakeServices fresh;
    fresh.folderPath = folder;
    UpdateChecker local{fresh};
    local.configure("korvaneqv", kCurrent);
    EXPECT_FALSE(local.getStatus().available);
    EXPECT_TRUE(local.getStatus().checked);
}

TEST_F(UpdateCheckerTest, BeforeConfigurationNothingIsAskedAndNothingOffered)
{
    writeFile("update-cache.txt", cacheWithRelease(kNow, "9.0"));
    checker.checkIfDue();
    const UpdateStatus status = checker.getStatus();
    EXPECT_EQ(services.threadStarts, 0);
    // Checked means that no check is open, not that one took place, so it holds before
    // configuration too.
    EXPECT_TRUE(status.checked);
    EXPECT_FALSE(status.available);
}

TEST_F(UpdateCheckerTest, AnAnswerIsStoredAsExactLinesAndOffered)
{
    // Inside the raw string the \n is a JSON escape. The line break and the space after it become
    // one space, which keeps the notes on a single line of the cache file.
    services.answer = answer(
        200, R"({"version":"1.2.0","url":"https://x.example/1.2","notes":"Less\n crackle"})");
    configured();
    EXPECT_FALSE(checker.getStatus().checked);
    // The clock moves between the start and the run; the stored 1700000005 shows that the time is
    // taken when the worker runs.
    services.clock = kNow + 5;
    services.runPending();
    EXPECT_EQ(services.requestedPaths, std::vector<std::string>{"/api/version?product=korvaneqv"});
    EXPECT_EQ(readFile("update-cache.txt"),
              "checked-at=1700000005\nstatus=release\nversion=1.2.0\nurl=https://x.example/1.2\n"
              "notes=Less crackle\n");
    const UpdateStatus status = checker.getStatus();
    EXPECT_TRUE(status.checked);
    EXPECT_TRUE(status.available);
    EXPECT_EQ(status.version, "1.2.0");
    EXPECT_EQ(status.url, "https://x.example/1.2");
    EXPECT_EQ(status.notes, "Less crackle");
}

TEST_F(UpdateCheckerTest, AReleaseNoNewerThanOursIsStoredButNotOffered)
{
    // A 404 is a valid answer meaning no release, stored with its time and nothing more. The
    // second reply names neither url nor notes, so the product page is filled in and the notes
    // line stays empty.
    for (const auto& [reply, stored] :
         {std::pair{answer(404, "gone"), std::string("checked-at=1700000000\nstatus=none\n")},
          std::pair{answer(200, R"({"version":"1.1"})"),
                    "checked-at=1700000000\nstatus=release\nversion=1.1\nurl=" +
                        std::string(KorvaneQV::productPageUrl()) + "\nnotes=\n"}})
    {
        SCOPED_TRACE(stored);
        FakeServices fresh;
        fresh.folderPath = folder;
        fresh.answer = reply;
        UpdateChecker local{fresh};
        local.configure("korvaneqv", kCurrent);
        local.checkIfDue();
        fresh.runPending();
        EXPECT_EQ(readFile("update-cache.txt"), stored);
        const UpdateStatus status = local.getStatus();
        EXPECT_TRUE(status.checked);
        EXPECT_FALSE(status.available);
        // Without this the next round would find a fresh answer and ask nothing.
        std::filesystem::remove(folder / "update-cache.txt");
    }
}

TEST_F(UpdateCheckerTest, AFailedCheckKeepsTheOldAnswerAndIsNotRepeated)
{
    // At 90000 seconds the answer is stale, so a request is made; its 1.5 is newer than the
    // running version, so a wrong offer would show.
    const std::string old = cacheWithRelease(kNow - 90000, "1.5");
    // In turn: no reply, a server error, a reply without a version, and a version that is not a
    // number.
    const HttpResult failures[] = {HttpResult{}, answer(500, "{}"), answer(200, "{}"),
                                   answer(200, R"({"version":"x"})")};
    for (const HttpResult& failure : failures)
    {
        SCOPED_TRACE(failure.status);
        writeFile("update-cache.txt", old);
        FakeServices fresh;
        fresh.folderPath = folder;
        fresh.answer = failure;
        UpdateChecker local{fresh};
        local.configure("korvaneqv", kCurrent);
        local.checkIfDue();
        fresh.runPending();
        EXPECT_EQ(readFile("update-cache.txt"), old);
        UpdateStatus status = local.getStatus();
        EXPECT_TRUE(status.checked);
        // The old answer stays on disk, but being stale it is not offered after the failure.
        EXPECT_FALSE(status.available);

        local.checkIfDue();
        // Switching off and on can start a check that has not been made yet, so this makes sure
        // that a failed one counts as made.
        local.setCheckEnabled(false);
        local.setCheckEnabled(true);
        EXPECT_EQ(fresh.threadStarts, 1);
        EXPECT_EQ(fresh.requestedPaths.size(), 1u);
    }
}

TEST_F(UpdateCheckerTest, OnlyTheFirstConfigurationCounts)
{
    checker.configure("korvaneqv", kCurrent);
    // Had this call counted, the request would name the other product, and 1.2 would not be newer
    // than 9.9.
    checker.configure("other", "9.9");
    checker.checkIfDue();
    // The first check is still waiting in the fake, so this call must not start a second.
    checker.checkIfDue();
    services.answer = answer(200, R"({"version":"1.2"})");
    services.runPending();
    EXPECT_EQ(services.requestedPaths, std::vector<std::string>{"/api/version?product=korvaneqv"});
    EXPECT_TRUE(checker.getStatus().available);
}

TEST_F(UpdateCheckerTest, TurningCheckingOnStartsTheCheckThatWasOff)
{
    writeFile("update-settings.txt", "check=0\nskip=\nremind-until=0\n");
    configured();
    EXPECT_EQ(services.threadStarts, 0);
    // The earlier request for a check came while checking was off and started nothing. Switching
    // on has to start it without another checkIfDue().
    checker.setCheckEnabled(true);
    EXPECT_EQ(services.threadStarts, 1);
    EXPECT_EQ(readFile("update-settings.txt"), "check=1\nskip=\nremind-until=0\n");
    EXPECT_FALSE(checker.getStatus().checked);
}

TEST_F(UpdateCheckerTest, AWorkerThatThrowsOrCannotStartStillEndsTheCheck)
{
    services.throwInRequest = true;
    configured();
    services.runPending();
    // Reaching this line shows that the exception stayed inside the work. The check must be closed
    // as well, or a page would wait for it for ever.
    EXPECT_TRUE(checker.getStatus().checked);
    EXPECT_FALSE(readFile("update-cache.txt").has_value());

    FakeServices refusing;
    refusing.folderPath = folder;
    refusing.refuseThreads = true;
    UpdateChecker local{refusing};
    local.configure("korvaneqv", kCurrent);
    local.checkIfDue();
    // A refused start uses up the attempt, so asking again does not try another thread.
    local.checkIfDue();
    EXPECT_EQ(refusing.threadStarts, 1);
    EXPECT_TRUE(refusing.requestedPaths.empty());
    EXPECT_TRUE(local.getStatus().checked);
}

TEST_F(UpdateCheckerTest, UserChoicesRewriteTheWholeSettingsFile)
{
    // There is no check line, so checking defaults to on. The unknown line is dropped by the first
    // rewrite, which writes the three known settings.
    writeFile("update-settings.txt", "skip=1.3\nextra=kept?\n");
    checker.remindLater();
    EXPECT_EQ(readFile("update-settings.txt"), "check=1\nskip=1.3\nremind-until=1700086400\n");
    // Text that is not a plain version number is ignored, and the earlier skip of 1.3 survives.
    checker.skipVersion("1.4 beta");
    EXPECT_EQ(readFile("update-settings.txt"), "check=1\nskip=1.3\nremind-until=1700086400\n");
    checker.skipVersion("1.4");
    checker.setCheckEnabled(false);
    EXPECT_EQ(readFile("update-settings.txt"), "check=0\nskip=1.4\nremind-until=1700086400\n");
}

TEST_F(UpdateCheckerTest, RemindLaterHoldsAnOfferBackForADay)
{
    writeFile("update-cache.txt", cacheWithRelease(kNow, "1.2"));
    configured();
    EXPECT_TRUE(checker.getStatus().available);
    checker.remindLater();
    EXPECT_FALSE(checker.getStatus().available);
    // That is 82800 seconds later: the reminder has an hour left, and the stored answer is still
    // younger than a day.
    services.clock = kNow + 86400 - 3600;
    EXPECT_FALSE(checker.getStatus().available);
}

TEST_F(UpdateCheckerTest, ReadsTheFilesOnceAndToleratesDamage)
{
    // The explicit length keeps the leading zero byte, at which a plain C string would end; minus
    // one leaves out the terminator.
    const char damaged[] = "\x00\xFF garbage=\n=\ncheck";
    writeFile("update-settings.txt", std::string(damaged, sizeof damaged - 1));
    // This number is beyond the largest 64-bit value, about 9.2e18, so the file gives no usable
    // time and a check is started.
    writeFile("update-cache.txt", "checked-at=17000000000000000000000\nstatus=release\n");
    configured();
    EXPECT_EQ(services.threadStarts, 1);
    EXPECT_TRUE(checker.getStatus().enabled);

    // The settings were read on first use, so a later change on disk does not reach this checker.
    writeFile("update-settings.txt", "check=0\n");
    EXPECT_TRUE(checker.getStatus().enabled);
}

TEST_F(UpdateCheckerTest, AFileLargerThanTheBoundIsReadByItsFirstBytes)
{
    // Lines past the first 65,536 bytes are not read; the one cut there has no "=".
    const std::string padding = "pad=" + std::string(70000, 'x') + "\ncheck=1\n";
    // The trailing check=1 starts at byte 8 + 4 + 70000 + 1 = 70013, past the bound, so check=0 is
    // the setting that is read.
    writeFile("update-settings.txt", "check=0\n" + padding);
    writeFile("update-cache.txt", cacheWithRelease(kNow, "2.0") + padding);
    configured();
    const UpdateStatus status = checker.getStatus();
    EXPECT_FALSE(status.enabled);

    FakeServices fresh;
    fresh.folderPath = folder;
    UpdateChecker local{fresh};
    // A new checker is needed because the first has already read its settings. With checking on,
    // the release at the head of the oversized cache file can be offered.
    writeFile("update-settings.txt", "check=1\n" + padding);
    local.configure("korvaneqv", kCurrent);
    local.checkIfDue();
    EXPECT_EQ(fresh.threadStarts, 0) << "the stored answer is fresh";
    EXPECT_TRUE(local.getStatus().available);
    EXPECT_EQ(local.getStatus().version, "2.0");
}

#ifndef _WIN32
TEST_F(UpdateCheckerTest, FifosInPlaceOfTheFilesReadAsMissingAtOnce)
{
    // Opening a FIFO for reading normally waits for a writer, and none comes here, so a reader
    // that opened it plainly would hang the test.
    for (const char* name : {"update-settings.txt", "update-cache.txt"})
        ASSERT_EQ(mkfifo((folder / name).c_str(), 0600), 0) << name;
    configured();
    EXPECT_TRUE(checker.getStatus().enabled);
    EXPECT_EQ(services.threadStarts, 1) << "no stored answer";
}
#endif

TEST_F(UpdateCheckerTest, WithoutAFolderItWorksInMemory)
{
    // An empty path stands for having no folder; what the checker learns is then kept in memory
    // alone.
    services.folderPath.clear();
    services.answer = answer(200, R"({"version":"2.0"})");
    configured();
    services.runPending();
    // The skip is below 2.0, so the offer stands while a write of the settings is provoked.
    checker.skipVersion("1.5");
    EXPECT_EQ(services.threadStarts, 1);
    EXPECT_TRUE(checker.getStatus().available);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    // An empty folder joined with a file name gives a relative path, so a stray write would land
    // in the current directory.
    EXPECT_FALSE(std::filesystem::exists("update-cache.txt"));
    EXPECT_FALSE(std::filesystem::exists("update-settings.txt"));
}

// The worker on a thread of its own while the page polls: the status moves from "checking" to the
// offer without a torn read (run under ThreadSanitizer).
TEST_F(UpdateCheckerTest, APollingPageSeesTheWorkersAnswer)
{
    class ThreadedServices final : public KorvaneQV::UpdateServices
    {
    public:
        std::int64_t now() override { return kNow; }
        std::filesystem::path folder() override { return path; }
        HttpResult httpGet(const std::string&) override
        {
            // Gives the polling loop time to see the check while it is still open.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return answer(200, R"({"version":"3.0","notes":"threaded"})");
        }
        bool startThread(std::function<void()> work) override
        {
            // Assigning over a thread that is still joinable ends the process, so this class
            // relies on one start per checker.
            worker = std::thread(std::move(work));
            return true;
        }
        std::filesystem::path path;
        std::thread worker;
    };
    ThreadedServices threaded;
    threaded.path = folder;
    UpdateChecker local{threaded};
    local.configure("korvaneqv", kCurrent);
    local.checkIfDue();
    UpdateStatus status;
    // The round limit allows at least two seconds and lets a check that never ends fail the test
    // instead of hanging it.
    for (int i = 0; i < 2000 && !status.checked; ++i)
    {
        status = local.getStatus();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The worker uses both the checker and these services, so it has to finish before either is
    // destroyed; destroying a joinable thread would also end the process.
    threaded.worker.join();
    EXPECT_TRUE(status.checked);
    EXPECT_TRUE(status.available);
    EXPECT_EQ(status.notes, "threaded");
}

} // namespace
