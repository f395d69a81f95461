#pragma once

#include "pluginterfaces/gui/iplugview.h"

#include <chrono>
#include <functional>
#include <vector>

// The host's run loop for tests: polls the registered descriptors, fires the timers, and
// records a registration removed from inside one of its own callbacks (which faulty hosts do
// not survive).
class FakeRunLoop : public Steinberg::Linux::IRunLoop
{
public:
    Steinberg::tresult PLUGIN_API registerEventHandler(
        Steinberg::Linux::IEventHandler* handler, Steinberg::Linux::FileDescriptor fd) override;
    Steinberg::tresult PLUGIN_API
    unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override;
    Steinberg::tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                                Steinberg::Linux::TimerInterval ms) override;
    Steinberg::tresult PLUGIN_API
    unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID queried,
                                                 void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return ++references; }
    Steinberg::uint32 PLUGIN_API release() override { return --references; }

    // Runs the loop until done() holds or the time is up; done()'s last answer.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    void runFor(std::chrono::milliseconds duration);
    // Fires every registered timer once, as the loop does when their intervals have passed.
    void fireTimers();

    std::size_t handlerCount() const { return events.size(); }
    std::size_t timerCount() const { return timers.size(); }
    int unregisteredInsideCallback = 0;
    Steinberg::uint32 references = 0;

private:
    struct Event
    {
        Steinberg::Linux::IEventHandler* handler;
        int fd;
    };
    struct Timer
    {
        Steinberg::Linux::ITimerHandler* handler;
        std::chrono::milliseconds interval;
        std::chrono::steady_clock::time_point next;
    };
    void runOnce();
    // Calls each of these timers that is still registered when its turn comes.
    void fire(std::vector<Timer> due);

    std::vector<Event> events;
    std::vector<Timer> timers;
    bool inCallback = false;
};
