// The module's SDK timers on Linux, on the run loops hosts offer.

#include "plugin/ModuleTimers.h"
#include "tests/webbridge/linux/FakeRunLoop.h"

#include "base/source/timer.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace KorvaneQV;
using namespace Steinberg;

namespace
{

// Counts ticks and hands the timer to an optional hook, through which a test can act from inside
// the callback.
class Ticks : public ITimerCallback
{
public:
    void onTimer(Timer* timer) override
    {
        // The tick is counted before the hook runs, so it still shows in count when the hook stops
        // or releases the timer.
        ++count;
        if (onTick)
            onTick(timer);
    }
    int count = 0;
    std::function<void(Timer*)> onTick;
};

// Listens for exactly its own lifetime, and told keeps the notifications in the order they came.
class RecordingListener : public RunLoopListener
{
public:
    RecordingListener() { ModuleTimers::addListener(this); }
    ~RecordingListener() { ModuleTimers::removeListener(this); }
    void runLoopChanged(bool available) override { told.push_back(available); }
    std::vector<bool> told;
};

// A loop that takes no timer.
class RefusingRunLoop : public FakeRunLoop
{
public:
    tresult PLUGIN_API registerTimer(Linux::ITimerHandler*, Linux::TimerInterval) override
    {
        return kResultFalse;
    }
};

// A host object that offers no run loop.
class WithoutRunLoop : public FUnknown
{
public:
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    // The constant counts suit an object on the stack: no release ever deletes it.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

// Offerers stand for a factory's host context and editors' frames.
const int kFirstOfferer = 1;
// The tests pass the addresses of these constants, never their values, so the two need only be
// distinct objects.
const int kSecondOfferer = 2;

class ModuleTimersTest : public testing::Test
{
protected:
    void TearDown() override
    {
        // Offers are made through static functions and would outlast the test, while first and
        // second die with the fixture, so both are taken back here even if a test stopped early.
        ModuleTimers::withdrawRunLoop(&kFirstOfferer);
        ModuleTimers::withdrawRunLoop(&kSecondOfferer);
    }

    Ticks ticks;
    FakeRunLoop first;
    FakeRunLoop second;
};

TEST_F(ModuleTimersTest, ATimerExistsOnlyWhileALoopIsOffered)
{
    EXPECT_EQ(Timer::create(&ticks, 10), nullptr);
    ModuleTimers::offerRunLoop(&kFirstOfferer, &first);
    IPtr<Timer> timer = owned(Timer::create(&ticks, 10));
    ASSERT_TRUE(timer);
    first.fireTimers();
    EXPECT_EQ(ticks.count, 1);
    // A zero interval and a missing callback are refused even though a loop is on offer.
    EXPECT_EQ(Timer::create(&ticks, 0), nullptr);
    EXPECT_EQ(Timer::create(nullptr, 10), nullptr);

    timer->stop();
    EXPECT_EQ(first.timerCount(), 0u);
    first.fireTimers();
    EXPECT_EQ(ticks.count, 1);

    // Released without a stop, a timer leaves its loop too.
    timer = owned(Timer::create(&ticks, 10));
    ASSERT_EQ(first.timerCount(), 1u);
    timer = nullptr;
    EXPECT_EQ(first.timerCount(), 0u);

    RefusingRunLoop refusing;
    // refusing is a local, so it has to be withdrawn again before the test ends; the reference
    // count then shows that nothing still holds it.
    ModuleTimers::withdrawRunLoop(&kFirstOfferer);
    ModuleTimers::offerRunLoop(&kFirstOfferer, &refusing);
    EXPECT_EQ(Timer::create(&ticks, 10), nullptr);
    ModuleTimers::withdrawRunLoop(&kFirstOfferer);
    EXPECT_EQ(refusing.references, 0u);
}

TEST_F(ModuleTimersTest, TimersLeaveAWithdrawnLoopForTheNextOneAndWaitWhileThereIsNone)
{
    RecordingListener listener;
    ModuleTimers::offerRunLoop(&kFirstOfferer, &first);
    ModuleTimers::offerRunLoop(&kSecondOfferer, &second);
    IPtr<Timer> timer = owned(Timer::create(&ticks, 10));
    ASSERT_TRUE(timer);
    EXPECT_EQ(first.timerCount(), 1u) << "the oldest loop still offered";
    EXPECT_EQ(second.timerCount(), 0u);

    ModuleTimers::withdrawRunLoop(&kFirstOfferer);
    EXPECT_EQ(first.timerCount(), 0u);
    EXPECT_EQ(first.references, 0u) << "the module keeps no reference to a withdrawn loop";
    // The timer was not created again: the same object now ticks from the second loop.
    second.fireTimers();
    EXPECT_EQ(ticks.count, 1);

    ModuleTimers::withdrawRunLoop(&kSecondOfferer);
    EXPECT_EQ(second.timerCount(), 0u);
    EXPECT_EQ(Timer::create(&ticks, 10), nullptr);

    // A frame that comes later brings the timer back, on its loop.
    FakeRunLoop later;
    ModuleTimers::offerRunLoop(&kFirstOfferer, &later);
    later.fireTimers();
    EXPECT_EQ(ticks.count, 2);
    // An offerer's source without a loop withdraws the one it offered.
    WithoutRunLoop noLoop;
    ModuleTimers::offerRunLoop(&kFirstOfferer, &noLoop);
    EXPECT_EQ(later.timerCount(), 0u);
    // Only a change between some loop and none is told. The second offer adds nothing, nor does
    // withdrawing the first while the second remains; false comes with the last withdrawal, then
    // true for later and false for noLoop.
    EXPECT_EQ(listener.told, (std::vector<bool>{true, false, true, false}));
    timer->stop();
}

TEST_F(ModuleTimersTest, ACallbackMayStopAndReleaseItsTimerAndMakeAnother)
{
    ModuleTimers::offerRunLoop(&kFirstOfferer, &first);
    IPtr<Timer> timer = owned(Timer::create(&ticks, 10));
    Ticks next;
    IPtr<Timer> made;
    ticks.onTick = [&](Timer* ticking)
    {
        ticking->stop();
        // Drops the test's own reference while the timer's callback is still running.
        timer = nullptr;
        made = owned(Timer::create(&next, 10));
    };
    first.fireTimers();
    EXPECT_EQ(ticks.count, 1);
    ASSERT_TRUE(made);
    // One timer remains, the new one: the stopped timer has left the loop although the loop was
    // firing it.
    EXPECT_EQ(first.timerCount(), 1u);
    first.fireTimers();
    EXPECT_EQ(ticks.count, 1);
    EXPECT_EQ(next.count, 1);
    made->stop();
}

} // namespace
