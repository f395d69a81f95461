#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace KorvaneQV
{

// What one answer of the update service means.
enum class UpdateOutcome
{
    failure = 0,
    noRelease = 1,
    release = 2,
};

struct ReleaseInfo
{
    std::string version;
    std::string url;
    std::string notes;
};

// Reads the service's answer: 404 says there is no release; a 2xx status with one flat JSON
// object holding a valid "version" names one (its "url" when acceptable, else the product page,
// and its "notes" made fit to show); everything else is a failure. release is filled only for
// UpdateOutcome::release. Any thread.
UpdateOutcome interpretResponse(std::int32_t status, std::string_view body, ReleaseInfo& release);

} // namespace KorvaneQV
