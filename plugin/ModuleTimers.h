#pragma once

#include "pluginterfaces/base/funknown.h"

namespace KorvaneQV
{

// Told when the module's timers become able to run, or stop being able to. UI thread.
class RunLoopListener
{
public:
    // available: timers made from now on run (start what could not start before); false: the
    // last run loop has gone, and the running timers wait for the next one.
    virtual void runLoopChanged(bool available) = 0;

protected:
    ~RunLoopListener() = default;
};

// The run loop behind the SDK's timers (Steinberg::Timer::create) for the whole module. On
// Linux a timer needs a run loop of the host's, which a host hands over in the factory's host
// context or in an editor's frame; timers run on the oldest loop still offered, move to another
// one when theirs is withdrawn, and wait while there is none. Timer::create answers null while
// no loop is known. On Windows the SDK's own timers need no loop, and nothing here does
// anything. UI thread.
namespace ModuleTimers
{

// The run loop of source (its Linux::IRunLoop) serves the timers until offerer withdraws it or
// offers another source; a source without one, or null, withdraws offerer's loop.
void offerRunLoop(const void* offerer, Steinberg::FUnknown* source);
// Every timer leaves offerer's loop before this returns.
void withdrawRunLoop(const void* offerer);

// A listener must be removed before it is destroyed.
void addListener(RunLoopListener* listener);
void removeListener(RunLoopListener* listener);

} // namespace ModuleTimers

} // namespace KorvaneQV
