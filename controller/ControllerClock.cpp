/*
 * Supplies the controller's real time source and timers, both reached through one shared object.
 */
#include "controller/ControllerClock.h"

#include <chrono>

namespace KorvaneQV
{

namespace
{

class SystemClock final : public ControllerClock
{
public:
    int64_t nowNanoseconds() const override
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    Steinberg::IPtr<Steinberg::Timer> createTimer(Steinberg::ITimerCallback* callback,
                                                  Steinberg::uint32 intervalMilliseconds) override
    {
        // owned adopts the reference that create returns without adding one, so dropping the last
        // IPtr releases the timer.
        return Steinberg::owned(Steinberg::Timer::create(callback, intervalMilliseconds));
    }
};

} // namespace

ControllerClock& systemClock()
{
    static SystemClock clock;
    return clock;
}

} // namespace KorvaneQV
