#include "webbridge/linux/RunLoopTicker.h"

#include "pluginterfaces/base/funknownimpl.h"

namespace webbridge
{

// Reference-counted, as the loop may keep it a while after the ticker is gone: it then calls
// nothing.
class RunLoopTicker::Handler
    : public Steinberg::U::Implements<
          Steinberg::U::Directly<Steinberg::Linux::IEventHandler, Steinberg::Linux::ITimerHandler>>
{
public:
    explicit Handler(std::function<void()> callback) : tick(std::move(callback)) {}
    void PLUGIN_API onFDIsSet(Steinberg::Linux::FileDescriptor) override { run(); }
    void PLUGIN_API onTimer() override { run(); }
    void detach() { tick = nullptr; }

private:
    // The host's loop is no place for an exception: whatever a page callback throws ends here.
    void run()
    {
        try
        {
            if (tick)
                tick();
        }
        catch (...)
        {
        }
    }
    std::function<void()> tick;
};

RunLoopTicker::RunLoopTicker(Steinberg::Linux::IRunLoop* loop, int fd, std::function<void()> tick)
    : runLoop(loop), handler(new Handler(std::move(tick)))
{
    if (!runLoop)
        return;
    runLoop->addRef();
    fdRegistered = fd >= 0 && runLoop->registerEventHandler(handler, fd) == Steinberg::kResultTrue;
    timerRegistered = runLoop->registerTimer(handler, kTimerIntervalMs) == Steinberg::kResultTrue;
}

RunLoopTicker::~RunLoopTicker()
{
    handler->detach();
    if (runLoop)
    {
        if (fdRegistered)
            runLoop->unregisterEventHandler(handler);
        if (timerRegistered)
            runLoop->unregisterTimer(handler);
        runLoop->release();
    }
    handler->release();
}

} // namespace webbridge
