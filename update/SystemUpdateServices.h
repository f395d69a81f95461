#pragma once

#include "update/UpdateEndpoint.h"
#include "update/UpdateServices.h"

namespace KorvaneQV
{

// The real clock, the user's documents folder, the request to the endpoint and a thread that
// holds the module loaded while it runs.
class SystemUpdateServices final : public UpdateServices
{
public:
    explicit SystemUpdateServices(UpdateEndpoint endpoint);

    std::int64_t now() override;
    std::filesystem::path folder() override;
    HttpResult httpGet(const std::string& path) override;
    bool startThread(std::function<void()> work) override;

private:
    const UpdateEndpoint endpoint;
};

} // namespace KorvaneQV
