/*
 * Forwards the clock, folder, request and thread calls of UpdateServices to the system, adding the
 * endpoint kept from construction.
 */
#include "update/SystemUpdateServices.h"

#include "update/DocumentsFolder.h"
#include "update/WorkerThread.h"

#include <ctime>

namespace KorvaneQV
{

SystemUpdateServices::SystemUpdateServices(UpdateEndpoint endpoint_)
    : endpoint(std::move(endpoint_))
{
}

std::int64_t SystemUpdateServices::now()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

std::filesystem::path SystemUpdateServices::folder()
{
    return userDocumentsFolder();
}

HttpResult SystemUpdateServices::httpGet(const std::string& path)
{
    // The namespace must be named, as httpGet alone would find this one-argument member.
    return KorvaneQV::httpGet(endpoint, path);
}

bool SystemUpdateServices::startThread(std::function<void()> work)
{
    return startModuleThread(std::move(work));
}

} // namespace KorvaneQV
