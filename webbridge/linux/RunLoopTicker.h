#pragma once

#include "pluginterfaces/gui/iplugview.h"

#include <functional>

namespace webbridge
{

// Calls tick from the host's run loop whenever a descriptor is readable and every 10 ms. Both,
// because hosts' loops are faulty in opposite ways: one that spins on a registered descriptor,
// one whose timers never fire without one. The registrations are made here and removed only by
// the destructor, never from inside one of the loop's callbacks. UI thread only.
class RunLoopTicker
{
public:
    static constexpr Steinberg::Linux::TimerInterval kTimerIntervalMs = 10;

    RunLoopTicker(Steinberg::Linux::IRunLoop* runLoop, int fd, std::function<void()> tick);
    ~RunLoopTicker();
    RunLoopTicker(const RunLoopTicker&) = delete;
    RunLoopTicker& operator=(const RunLoopTicker&) = delete;

    // False when the loop took neither registration: nothing will ever tick.
    bool isRegistered() const { return fdRegistered || timerRegistered; }

private:
    class Handler;
    Steinberg::Linux::IRunLoop* runLoop;
    Handler* handler;
    bool fdRegistered = false;
    bool timerRegistered = false;
};

} // namespace webbridge
