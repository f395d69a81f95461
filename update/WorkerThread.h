#pragma once

#include <functional>

namespace KorvaneQV
{

// Runs work once on a new, detached thread that keeps the module holding this code loaded until
// the work has returned, so a host that unloads the plug-in meanwhile never has freed code run.
// Anything work throws is swallowed. False, and work is not run, when the module cannot be held
// or the thread cannot be started.
bool startModuleThread(std::function<void()> work) noexcept;

} // namespace KorvaneQV
