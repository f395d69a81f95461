// The SDK's timers on Linux: the SDK makes one only through a create function injected into it,
// and its own function serves a run loop in the factory's host context alone, which many hosts
// do not offer (they offer one in the editor's frame). This one serves whichever loop a host
// offers, for as long as it offers it.

#include "plugin/ModuleTimers.h"

#include "base/source/timer.h"
#include "pluginterfaces/base/funknownimpl.h"
#include "pluginterfaces/gui/iplugview.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace KorvaneQV
{

using namespace Steinberg;

namespace
{

class LoopTimer;

// What a run loop holds: it forwards the loop's ticks to its timer until the timer stops.
// Counted apart from the timer, as a loop may keep it a while after it was unregistered.
class TickHandler : public U::Implements<U::Directly<Linux::ITimerHandler>>
{
public:
    explicit TickHandler(LoopTimer& owner) : timer(&owner) {}
    void PLUGIN_API onTimer() override;
    void detach() { timer = nullptr; }

private:
    LoopTimer* timer;
};

// A timer on the module's current run loop; it stays itself while it moves between loops.
class LoopTimer final : public Timer
{
public:
    LoopTimer(ITimerCallback* receiver, uint32 intervalMilliseconds)
        : callback(receiver), interval(intervalMilliseconds), handler(owned(new TickHandler(*this)))
    {
    }
    ~LoopTimer() override;
    void stop() override;

    void tick() { callback->onTimer(this); }
    // Leaves the loop it is on, if any, for loop (none for null); a stopped timer stays off.
    // With the registry's lock.
    void moveTo(Linux::IRunLoop* loop);
    bool isRunning() const { return runLoop != nullptr; }
    // Leaves its loop for good. With the registry's lock.
    void halt();
    // Frees a timer that nobody will release, as the registry goes with the module.
    void discard();

private:
    ITimerCallback* callback;
    uint32 interval;
    IPtr<TickHandler> handler;
    Linux::IRunLoop* runLoop = nullptr; // the loop it is registered on
    bool stopped = false;
    bool listed = true; // in the registry's list
};

// The loops offered, the timers made and the listeners, for the whole module.
class Registry
{
public:
    static Registry& instance()
    {
        static Registry registry;
        return registry;
    }
    ~Registry();

    Timer* create(ITimerCallback* callback, uint32 intervalMilliseconds);
    void stop(LoopTimer& timer);
    void forget(LoopTimer& timer);
    void offer(const void* offerer, IPtr<Linux::IRunLoop> loop);
    void addListener(RunLoopListener* listener);
    void removeListener(RunLoopListener* listener);

private:
    Registry();
    // The first offer's loop; null while none is offered.
    Linux::IRunLoop* current() const;
    void tell(bool available);

    // Recursive: listeners and timer callbacks make and stop timers.
    std::recursive_mutex mutex;
    // Oldest first.
    std::vector<std::pair<const void*, IPtr<Linux::IRunLoop>>> offers;
    // Every timer not destroyed yet, stopped ones too: the SDK's data-exchange fallback never
    // gives back the reference it takes to its timer, so its stopped timers stay here until the
    // module unloads.
    std::vector<LoopTimer*> timers;
    std::vector<RunLoopListener*> listeners;
};

Timer* createTimer(ITimerCallback* callback, uint32 intervalMilliseconds)
{
    return Registry::instance().create(callback, intervalMilliseconds);
}

void PLUGIN_API TickHandler::onTimer()
{
    if (timer == nullptr)
        return;
    // The callback may stop and release its timer, and the loop then its handler.
    const IPtr<TickHandler> self(this);
    const IPtr<LoopTimer> running(timer);
    // The host's loop is no place for an exception.
    try
    {
        running->tick();
    }
    catch (...)
    {
    }
}

LoopTimer::~LoopTimer()
{
    if (listed)
        Registry::instance().forget(*this);
}

void LoopTimer::stop()
{
    Registry::instance().stop(*this);
}

void LoopTimer::moveTo(Linux::IRunLoop* loop)
{
    if (stopped || loop == runLoop)
        return;
    if (runLoop != nullptr)
        runLoop->unregisterTimer(handler);
    runLoop = nullptr;
    if (loop != nullptr && loop->registerTimer(handler, interval) == kResultTrue)
        runLoop = loop;
}

void LoopTimer::halt()
{
    moveTo(nullptr);
    stopped = true;
    handler->detach();
}

void LoopTimer::discard()
{
    halt();
    listed = false;
    delete this;
}

Registry::Registry()
{
    InjectCreateTimerFunction(createTimer);
}

Registry::~Registry()
{
    InjectCreateTimerFunction(nullptr);
    for (LoopTimer* timer : std::exchange(timers, {}))
        timer->discard();
}

Timer* Registry::create(ITimerCallback* callback, uint32 intervalMilliseconds)
{
    if (callback == nullptr || intervalMilliseconds == 0)
        return nullptr;
    const std::lock_guard lock(mutex);
    Linux::IRunLoop* const loop = current();
    if (loop == nullptr)
        return nullptr;
    auto* timer = new (std::nothrow) LoopTimer(callback, intervalMilliseconds);
    if (timer == nullptr)
        return nullptr;
    timers.push_back(timer);
    timer->moveTo(loop);
    if (timer->isRunning())
        return timer;
    timer->release();
    return nullptr;
}

void Registry::stop(LoopTimer& timer)
{
    const std::lock_guard lock(mutex);
    timer.halt();
}

void Registry::forget(LoopTimer& timer)
{
    const std::lock_guard lock(mutex);
    timer.halt();
    timers.erase(std::remove(timers.begin(), timers.end(), &timer), timers.end());
}

void Registry::offer(const void* offerer, IPtr<Linux::IRunLoop> loop)
{
    const std::lock_guard lock(mutex);
    Linux::IRunLoop* const before = current();
    // Keeps a withdrawn loop alive until every timer has left it.
    IPtr<Linux::IRunLoop> previous;
    const auto found =
        std::find_if(offers.begin(), offers.end(),
                     [offerer](const auto& offer) { return offer.first == offerer; });
    if (found != offers.end())
    {
        previous = found->second;
        if (loop)
            found->second = loop;
        else
            offers.erase(found);
    }
    else if (loop)
        offers.emplace_back(offerer, loop);

    Linux::IRunLoop* const next = current();
    if (next == before)
        return;
    for (LoopTimer* timer : timers)
        timer->moveTo(next);
    if ((before == nullptr) != (next == nullptr))
        tell(next != nullptr);
}

Linux::IRunLoop* Registry::current() const
{
    return offers.empty() ? nullptr : offers.front().second.get();
}

void Registry::addListener(RunLoopListener* listener)
{
    const std::lock_guard lock(mutex);
    if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back(listener);
}

void Registry::removeListener(RunLoopListener* listener)
{
    const std::lock_guard lock(mutex);
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

void Registry::tell(bool available)
{
    // A listener may remove itself, or another one, while it is told.
    const std::vector<RunLoopListener*> told = listeners;
    for (RunLoopListener* listener : told)
    {
        if (std::find(listeners.begin(), listeners.end(), listener) != listeners.end())
            listener->runLoopChanged(available);
    }
}

} // namespace

namespace ModuleTimers
{

void offerRunLoop(const void* offerer, FUnknown* source)
{
    Registry::instance().offer(offerer, FUnknownPtr<Linux::IRunLoop>(source));
}

void withdrawRunLoop(const void* offerer)
{
    Registry::instance().offer(offerer, nullptr);
}

void addListener(RunLoopListener* listener)
{
    Registry::instance().addListener(listener);
}

void removeListener(RunLoopListener* listener)
{
    Registry::instance().removeListener(listener);
}

} // namespace ModuleTimers

} // namespace KorvaneQV
