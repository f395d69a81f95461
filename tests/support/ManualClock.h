#pragma once

#include "controller/ControllerClock.h"

#include "base/source/timer.h"
#include "pluginterfaces/base/smartpointer.h"

#include <cstdint>

// A timer that only records that it was stopped; it ticks when the test says so.
class ManualTimer : public Steinberg::Timer
{
public:
    void stop() override { stopped = true; }
    bool stopped = false;
};

// The controller's clock for tests: time moves only when the test says so, and the timer ticks
// only when the test ticks it (by advance, or by calling the controller's onTimer).
class ManualClock : public KorvaneQV::ControllerClock
{
public:
    static constexpr int64_t kStartNs = 1'000'000'000;

    int64_t nowNanoseconds() const override { return now; }
    Steinberg::IPtr<Steinberg::Timer> createTimer(Steinberg::ITimerCallback* callback_,
                                                  Steinberg::uint32 intervalMilliseconds) override
    {
        interval = intervalMilliseconds;
        if (!timersAvailable)
            return nullptr;
        callback = callback_;
        timer = Steinberg::owned(new ManualTimer);
        timerStartedAt = now;
        ++timersCreated;
        return timer;
    }
    // Lets the time pass, then ticks the last timer made unless it was stopped.
    void advance(int64_t nanoseconds)
    {
        now += nanoseconds;
        if (timer && !timer->stopped)
            callback->onTimer(timer);
    }

    int64_t now = kStartNs;
    int64_t timerStartedAt = 0;
    bool timersAvailable = true;
    Steinberg::IPtr<ManualTimer> timer;
    int timersCreated = 0;
    Steinberg::uint32 interval = 0;

private:
    Steinberg::ITimerCallback* callback = nullptr;
};
