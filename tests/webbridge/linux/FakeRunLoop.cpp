/*
 * Keeps lists of event handlers and timers and drives them on the caller's thread: a pass polls
 * the descriptors, calls the handlers that are ready, then calls the timers that are due. runUntil
 * repeats passes until a condition holds or time is up, and runFor does the same with a condition
 * that never holds. A flag raised around the handler calls lets the unregister methods count
 * removals made from inside one. A registration holds a reference to its handler from registering
 * to unregistering.
 */
#include "FakeRunLoop.h"

#include <algorithm>
#include <poll.h>

using namespace Steinberg;

tresult PLUGIN_API FakeRunLoop::registerEventHandler(Linux::IEventHandler* handler,
                                                     Linux::FileDescriptor fd)
{
    if (!handler)
        return kInvalidArgument;
    handler->addRef();
    events.push_back({handler, fd});
    return kResultTrue;
}

tresult PLUGIN_API FakeRunLoop::unregisterEventHandler(Linux::IEventHandler* handler)
{
    if (inCallback)
        ++unregisteredInsideCallback;
    // A handler registered for two descriptors has two entries; one call removes the earlier and
    // releases one reference.
    const auto found = std::find_if(events.begin(), events.end(),
                                    [&](const Event& e) { return e.handler == handler; });
    if (found == events.end())
        return kResultFalse;
    found->handler->release();
    events.erase(found);
    return kResultTrue;
}

tresult PLUGIN_API FakeRunLoop::registerTimer(Linux::ITimerHandler* handler,
                                              Linux::TimerInterval ms)
{
    if (!handler || ms == 0)
        return kInvalidArgument;
    handler->addRef();
    const auto interval = std::chrono::milliseconds(ms);
    // The first call is due a whole interval after registration, not at once.
    timers.push_back({handler, interval, std::chrono::steady_clock::now() + interval});
    return kResultTrue;
}

tresult PLUGIN_API FakeRunLoop::unregisterTimer(Linux::ITimerHandler* handler)
{
    if (inCallback)
        ++unregisteredInsideCallback;
    const auto found = std::find_if(timers.begin(), timers.end(),
                                    [&](const Timer& t) { return t.handler == handler; });
    if (found == timers.end())
        return kResultFalse;
    found->handler->release();
    timers.erase(found);
    return kResultTrue;
}

tresult PLUGIN_API FakeRunLoop::queryInterface(const TUID queried, void** obj)
{
    if (FUnknownPrivate::iidEqual(queried, Linux::IRunLoop::iid) ||
        FUnknownPrivate::iidEqual(queried, FUnknown::iid))
    {
        addRef();
        *obj = this;
        return kResultTrue;
    }
    *obj = nullptr;
    return kNoInterface;
}

void FakeRunLoop::runOnce()
{
    std::vector<pollfd> fds;
    for (const auto& e : events)
        fds.push_back({e.fd, POLLIN, 0});
    // Waiting at most 5 ms lets timers and runUntil's condition be looked at often, even when no
    // descriptor has data.
    poll(fds.data(), fds.size(), 5);
    // Copies: a callback may change the registrations (which it must not, and is counted).
    const auto eventsNow = events;
    // Both lists were filled from events with no callback in between, so index i means the same
    // registration in each.
    for (std::size_t i = 0; i < fds.size() && i < eventsNow.size(); ++i)
    {
        // poll also reports POLLHUP and POLLERR unasked, so a handler is called when its peer has
        // closed too.
        if (fds[i].revents == 0)
            continue;
        inCallback = true;
        eventsNow[i].handler->onFDIsSet(eventsNow[i].fd);
        inCallback = false;
    }
    const auto now = std::chrono::steady_clock::now();
    std::vector<Timer> due;
    for (const auto& t : timers)
    {
        if (t.next <= now)
            due.push_back(t);
    }
    fire(std::move(due));
}

void FakeRunLoop::fireTimers()
{
    fire(timers);
}

void FakeRunLoop::fire(std::vector<Timer> due)
{
    const auto now = std::chrono::steady_clock::now();
    for (const auto& t : due)
    {
        // One callback may unregister another timer, whose handler may then be gone.
        const auto live = std::find_if(timers.begin(), timers.end(),
                                       [&](const Timer& l) { return l.handler == t.handler; });
        if (live == timers.end())
            continue;
        // Set before the call, because onTimer may unregister this timer and leave live dangling.
        // Counting from now means a 10 ms timer that is 35 ms late fires once, not several times.
        live->next = now + live->interval;
        inCallback = true;
        t.handler->onTimer();
        inCallback = false;
    }
}

bool FakeRunLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done())
    {
        // With a timeout of zero no pass runs, and the condition alone decides the result.
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        runOnce();
    }
    return true;
}

void FakeRunLoop::runFor(std::chrono::milliseconds duration)
{
    runUntil([] { return false; }, duration);
}
