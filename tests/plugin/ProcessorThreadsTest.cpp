// The controller's edits posted on the main thread while the audio thread processes.

#include "plugin/KorvaneQVProcessor.h"
#include "tests/support/TestHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace KorvaneQV;
using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{

// Drives one processor from two threads: the main thread posts 2000 pairs of edits while the audio
// thread runs blocks, and the last pair must win.
TEST(ProcessorThreads, EditsPostedWhileProcessingEndAtTheLastOne)
{
    IPtr<HostApplication> host = makeHostApplication();
    auto processor = owned(new KorvaneQVProcessor);
    ASSERT_EQ(processor->initialize(host), kResultOk);
    ProcessSetup setup{kRealtime, kSample32, 64, 48000.0};
    ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
    ASSERT_EQ(processor->setActive(true), kResultOk);
    processor->setProcessing(true);

    constexpr int kEdits = 2000;
    std::atomic<bool> posting{true};
    std::thread audio(
        [&]
        {
            TestProcessData block(2, 2, 64);
            while (posting.load())
                processor->process(block.data());
            // The flag is cleared after the last notify returns, so this block starts with every
            // edit posted, even if the loop above never ran.
            processor->process(block.data()); // the block after the last edit
        });
    for (int k = 1; k <= kEdits; ++k)
    {
        processor->notify(makeParameterMessage(kOutputTrimId, static_cast<double>(k) / kEdits));
        processor->notify(makeParameterMessage(kDeClickId, k % 2));
    }
    posting = false;
    // The settings are read only once the audio thread has ended.
    audio.join();

    // The last k is 2000: 2000 / 2000 gives 1.0 and 2000 % 2 gives 0. Stopping at 1999 would show
    // 0.9995 and de-click on.
    EXPECT_EQ(processor->getParamById(kOutputTrimId), 1.0f);
    EXPECT_EQ(processor->currentSettings().outputTrim, trimToPlain(1.0f));
    EXPECT_FALSE(processor->currentSettings().deClick);

    processor->setActive(false);
    processor->terminate();
}

} // namespace
