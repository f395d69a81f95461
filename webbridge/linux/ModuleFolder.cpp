/*
 * Asks the dynamic linker which file holds this very function, resolves symbolic links in that
 * path and returns the folder it lies in.
 */
#include "webbridge/linux/ModuleFolder.h"

#include <dlfcn.h>

namespace webbridge
{

std::filesystem::path moduleFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&moduleFolder), &info) == 0 || !info.dli_fname ||
        info.dli_fname[0] == '\0')
        return {};
    std::error_code error;
    const std::filesystem::path file = std::filesystem::canonical(info.dli_fname, error);
    return error ? std::filesystem::path{} : file.parent_path();
}

} // namespace webbridge
