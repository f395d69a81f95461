#include "update/WorkerThread.h"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>

#include <memory>
#include <new>

namespace KorvaneQV
{
namespace
{

struct ThreadStart
{
    std::function<void()> work;
};

void* threadMain(void* parameter)
{
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(parameter));
    try
    {
        start->work();
    }
    catch (...)
    {
    }
    return nullptr;
}

// Marks the shared object that holds this code as never to be unloaded, so a host's dlclose
// while the thread runs leaves its code and data in place. The main program is never unloaded.
bool pinContainingModule()
{
    Dl_info info{};
    link_map* module = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&threadMain), &info, reinterpret_cast<void**>(&module),
                RTLD_DL_LINKMAP) == 0 ||
        module == nullptr)
        return false;
    if (module->l_name == nullptr || module->l_name[0] == '\0')
        return true;
    return dlopen(module->l_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

} // namespace

bool startModuleThread(std::function<void()> work) noexcept
{
    if (!pinContainingModule())
        return false;
    auto* start = new (std::nothrow) ThreadStart{std::move(work)};
    if (start == nullptr)
        return false;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
    {
        delete start;
        return false;
    }
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int error = pthread_create(&thread, &attributes, threadMain, start);
    pthread_attr_destroy(&attributes);
    if (error != 0)
    {
        delete start;
        return false;
    }
    return true;
}

} // namespace KorvaneQV
