#include "editor/ShellOpen.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace KorvaneQV
{
namespace
{

// setsid --fork detaches xdg-open (and the program it starts) from the host at once, so the host
// never gathers a child of ours and waits only for setsid's own immediate exit.
class XdgOpener final : public ShellOpener
{
public:
    bool open(const std::string& utf8Target) override
    {
        if (utf8Target.empty())
            return false;
        posix_spawn_file_actions_t actions;
        if (posix_spawn_file_actions_init(&actions) != 0)
            return false;
        // None of the host's descriptors (audio devices, sockets) reaches the opened program.
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        std::string target = utf8Target;
        char setsid[] = "setsid";
        char fork[] = "--fork";
        char xdgOpen[] = "xdg-open";
        char* argv[] = {setsid, fork, xdgOpen, target.data(), nullptr};
        pid_t child = 0;
        const int spawned = posix_spawnp(&child, "setsid", &actions, nullptr, argv, environ);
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
