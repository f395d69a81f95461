// The SDK's Windows timers run on the UI thread's message loop, which every host has: no loop is
// offered or withdrawn, and they never stop being able to run.

#include "plugin/ModuleTimers.h"

namespace KorvaneQV::ModuleTimers
{

void offerRunLoop(const void*, Steinberg::FUnknown*) {}

void withdrawRunLoop(const void*) {}

void addListener(RunLoopListener*) {}

void removeListener(RunLoopListener*) {}

} // namespace KorvaneQV::ModuleTimers
