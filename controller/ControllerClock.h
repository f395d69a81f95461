#pragma once

#include "base/source/timer.h"
#include "pluginterfaces/base/smartpointer.h"

#include <cstdint>

namespace KorvaneQV
{

// Where the controller takes the time and its timers from; tests drive both by hand.
class ControllerClock
{
public:
    virtual ~ControllerClock() = default;
    // Steady-clock time in nanoseconds.
    virtual int64_t nowNanoseconds() const = 0;
    // A running timer that calls back on the UI thread, or null where the host offers none.
    virtual Steinberg::IPtr<Steinberg::Timer>
    createTimer(Steinberg::ITimerCallback* callback, Steinberg::uint32 intervalMilliseconds) = 0;
};

// The steady clock and the SDK's platform timers.
ControllerClock& systemClock();

} // namespace KorvaneQV
