#include "update/WorkerThread.h"

#include <windows.h>

#include <memory>
#include <new>

namespace KorvaneQV
{
namespace
{

struct ThreadStart
{
    std::function<void()> work;
    HMODULE module;
};

DWORD WINAPI threadMain(LPVOID parameter)
{
    auto* start = static_cast<ThreadStart*>(parameter);
    const HMODULE module = start->module;
    try
    {
        start->work();
    }
    catch (...)
    {
    }
    delete start;
    // Releasing the module's reference and leaving the thread in one call: no code of the module
    // runs once the reference is gone.
    FreeLibraryAndExitThread(module, 0);
}

} // namespace

bool startModuleThread(std::function<void()> work) noexcept
{
    HMODULE module = nullptr;
    // Without a reference of its own the thread could outlive the module.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&threadMain), &module))
        return false;
    auto* start = new (std::nothrow) ThreadStart{std::move(work), module};
    const HANDLE thread =
        start == nullptr ? nullptr : CreateThread(nullptr, 0, threadMain, start, 0, nullptr);
    if (thread == nullptr)
    {
        delete start;
        FreeLibrary(module);
        return false;
    }
    CloseHandle(thread);
    return true;
}

} // namespace KorvaneQV
