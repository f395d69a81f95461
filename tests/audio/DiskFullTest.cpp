/*
 * Checks that the audio writers report failure when their file cannot grow. Each test builds and
 * drives its writer inside a forked child whose file size is capped, so the cap never reaches the
 * test process itself. The child's verdict travels back as its exit status, and the parent
 * compares it with the one passing value. The first test overruns the cap with many blocks of
 * noise; the second sets it so that a single pad byte falls outside.
 */
#include "audio/AudioFile.h"
#include "tests/audio/AudioTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace AudioTest;

namespace
{
// Exit codes of the child. A child killed by a signal is reported as more than 128, so a crash
// cannot pass for one of these.
enum ChildResult
{
    bothFailed = 0,
    noWriteFailed = 2,
    finishSucceeded = 3,
    notCreated = 4,
};

// Runs body in a child process whose files cannot grow beyond limitBytes, as on a full disk.
int withFileSizeLimit(rlim_t limitBytes, const std::function<int()>& body)
{
    const pid_t child = fork();
    if (child == 0)
    {
        std::signal(SIGXFSZ, SIG_IGN); // a write past the limit then fails with EFBIG
        const rlimit limit{limitBytes, limitBytes};
        setrlimit(RLIMIT_FSIZE, &limit);
        // _exit skips destructors and exit handlers, so the child does not destroy its copy of the
        // test's folder object or flush output buffered by the parent.
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Channels noise(std::int64_t frames)
{
    Channels out(2, std::vector<float>(static_cast<std::size_t>(frames)));
    std::mt19937 random(3);
    std::uniform_real_distribution<float> level(-0.9f, 0.9f);
    for (auto& channel : out)
    {
        for (float& x : channel)
        {
            x = level(random);
        }
    }
    return out;
}

TEST(DiskFull, WriteAndFinishFailWhenTheFileCannotGrow)
{
    TempFolder folder;
    // Noise hardly compresses, so FLAC overruns the limit too: 200 blocks of 1024 stereo frames at
    // 24 bits are 1228800 bytes against 65536.
    const Channels block = noise(1024);
    const float* pointers[] = {block[0].data(), block[1].data()};
    for (const QvAudio::FileKind kind :
         {QvAudio::Wav, QvAudio::Aiff, QvAudio::AiffCLittleEndian, QvAudio::Flac})
    {
        const auto path = folder.file("full" + std::to_string(kind));
        const int result = withFileSizeLimit(
            64 * 1024,
            [&]
            {
                auto writer = QvAudio::createWriter(path.wstring(), kind, 2, 44100.0, 24, false, 0);
                if (!writer)
                {
                    return notCreated;
                }
                bool anyWriteFailed = false;
                for (int i = 0; i < 200; ++i)
                {
                    // write stands before the || so that it runs on each pass, even after a block
                    // has failed.
                    anyWriteFailed = !writer->write(pointers, 1024) || anyWriteFailed;
                }
                if (writer->finish())
                {
                    return finishSucceeded;
                }
                return anyWriteFailed ? bothFailed : noWriteFailed;
            });
        EXPECT_EQ(result, bothFailed) << "kind " << kind;
    }
}

TEST(DiskFull, APadByteOrHeaderPatchThatCannotBeWrittenFailsFinish)
{
    TempFolder folder;
    const std::vector<float> mono = {0.1f, 0.2f, 0.3f};
    const float* pointers[] = {mono.data()};
    // The header and the 3 sample bytes fit; the pad byte does not. The failure shows when the
    // buffered bytes are flushed by the seek to the first size field, not at the close.
    const struct
    {
        QvAudio::FileKind kind;
        // WAV: 44 header bytes + 3 samples = 47. AIFF: 54 + 3 = 57. The pad byte would be one
        // more.
        rlim_t limit;
    } cases[] = {{QvAudio::Wav, 47}, {QvAudio::Aiff, 57}};
    for (const auto& c : cases)
    {
        const auto path = folder.file("pad" + std::to_string(c.kind));
        const int result =
            withFileSizeLimit(c.limit,
                              [&]
                              {
                                  auto writer = QvAudio::createWriter(path.wstring(), c.kind, 1,
                                                                      44100.0, 8, false, 0);
                                  if (!writer)
                                  {
                                      return notCreated;
                                  }
                                  writer->write(pointers, 3);
                                  // The result of write is not looked at, so bothFailed here means
                                  // only that finish failed.
                                  return writer->finish() ? finishSucceeded : bothFailed;
                              });
        EXPECT_EQ(result, bothFailed) << "kind " << c.kind;
    }
}
} // namespace
