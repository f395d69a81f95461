#pragma once

#include "update/HttpRequest.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace KorvaneQV
{

// What the update checker needs from the system: the clock, the product folder, the version
// request and a thread to run it on. The product uses SystemUpdateServices; tests use doubles.
class UpdateServices
{
public:
    virtual ~UpdateServices() = default;

    // Seconds since 1970-01-01 00:00 UTC. Any thread.
    virtual std::int64_t now() = 0;
    // The folder of the settings and cache files; empty keeps everything in memory. UI thread.
    virtual std::filesystem::path folder() = 0;
    // The version request; blocks. Worker thread.
    virtual HttpResult httpGet(const std::string& path) = 0;
    // Runs work later on a thread of its own; false when it will not run. UI thread.
    virtual bool startThread(std::function<void()> work) = 0;
};

} // namespace KorvaneQV
