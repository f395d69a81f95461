#include "editor/ShellOpen.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

extern char** environ;

namespace KorvaneQV
{
namespace
{

// The first executable file of that name in a folder named by PATH, or "" when there is none.
// Empty entries (the current folder) are skipped: nothing is run from wherever the host stands.
std::string findOnPath(std::string_view name)
{
    const char* path = std::getenv("PATH");
    std::string_view folders = path != nullptr ? path : "";
    while (!folders.empty())
    {
        const size_t colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        folders.remove_prefix(colon == std::string_view::npos ? folders.size() : colon + 1);
        if (folder.empty())
            continue;
        std::string candidate = std::string(folder) + "/" + std::string(name);
        struct stat file
        {
        };
        if (stat(candidate.c_str(), &file) == 0 && S_ISREG(file.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// setsid --fork detaches xdg-open (and the program it starts) from the host at once, so the host
// never gathers a child of ours and waits only for setsid's own immediate exit. That exit cannot
// tell whether xdg-open started, so both programs are found first: a launch without them fails.
// What xdg-open then makes of the target is not awaited, as it may run the opening program in
// the foreground until the user closes it.
class XdgOpener final : public ShellOpener
{
public:
    bool open(const std::string& utf8Target) override
    {
        std::string setsid = findOnPath("setsid");
        std::string xdgOpen = findOnPath("xdg-open");
        if (utf8Target.empty() || setsid.empty() || xdgOpen.empty())
            return false;
        posix_spawn_file_actions_t actions;
        if (posix_spawn_file_actions_init(&actions) != 0)
            return false;
        // None of the host's descriptors (audio devices, sockets) reaches the opened program.
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        std::string target = utf8Target;
        char fork[] = "--fork";
        char* argv[] = {setsid.data(), fork, xdgOpen.data(), target.data(), nullptr};
        pid_t child = 0;
        const int spawned = posix_spawn(&child, setsid.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return false;
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR)
        {
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

} // namespace

ShellOpener& systemShellOpener()
{
    static XdgOpener opener;
    return opener;
}

} // namespace KorvaneQV
