/*
 * Starts the helper as a child process joined by a socket pair and later collects its exit.
 * startHelper() forks; in the child, runChild() moves its socket end to the agreed number, closes
 * the higher ones and calls execve, while the parent keeps the other end. The returned pid goes to
 * helperHasEnded() or endHelper(); once either has reaped the process, the number may be reused
 * and must not be passed again.
 */
#include "webbridge/linux/HelperProcess.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace webbridge
{
namespace
{

constexpr int kHelperSocketFd = 3;
constexpr std::array<std::string_view, 6> kDroppedVariables = {
    "GTK_PATH", "GTK_MODULES", "GTK2_RC_FILES", "GTK_RC_FILES", "GDK_BACKEND", "LD_PRELOAD"};
constexpr std::array<std::string_view, 2> kSetVariables = {"GDK_BACKEND=x11",
                                                           "WEBKIT_DISABLE_DMABUF_RENDERER=1"};
constexpr auto kReapInterval = std::chrono::milliseconds(2);

// Names that are about to be set are dropped too, as two entries of one name would leave it to the
// reader which counts. Names are compared whole: GTK_PATH_X=1 stays, GTK_PATH=1 goes.
bool isDropped(std::string_view entry)
{
    const auto equals = entry.find('=');
    const std::string_view name = entry.substr(0, equals);
    return std::any_of(kDroppedVariables.begin(), kDroppedVariables.end(),
                       [&](std::string_view dropped) { return name == dropped; }) ||
           std::any_of(kSetVariables.begin(), kSetVariables.end(),
                       [&](std::string_view set) { return name == set.substr(0, set.find('=')); });
}

// The pointers lead into texts, which must stay alive and unchanged until execve. The null at the
// end is how execve finds the end of the array.
std::vector<char*> pointersTo(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Only async-signal-safe calls from here to execve: the host's other threads may hold locks
// (the allocator's among them) that will never be released in the child.
[[noreturn]] void runChild(int socket, const char* program, char* const* argv, char* const* envp,
                           int highestFd)
{
    // The signal mask survives execve, so signals blocked in the host's calling thread would stay
    // blocked in the helper.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // dup2 onto the same number does nothing and would leave close-on-exec set; onto another
    // number it makes a copy without that flag.
    if (socket == kHelperSocketFd)
        fcntl(socket, F_SETFD, 0);
    else if (dup2(socket, kHelperSocketFd) < 0)
        _exit(127);
    // Older kernels lack close_range; then each number up to highestFd is closed in turn.
    if (syscall(SYS_close_range, kHelperSocketFd + 1, ~0u, 0) != 0)
    {
        for (int fd = kHelperSocketFd + 1; fd <= highestFd; ++fd)
            close(fd);
    }
    execve(program, argv, envp);
    _exit(127);
}

} // namespace

std::vector<std::string> helperEnvironment(const char* const* hostEnvironment)
{
    std::vector<std::string> environment;
    for (const char* const* entry = hostEnvironment; entry && *entry; ++entry)
    {
        if (!isDropped(*entry))
            environment.emplace_back(*entry);
    }
    environment.insert(environment.end(), kSetVariables.begin(), kSetVariables.end());
    return environment;
}

StartedHelper startHelper(const std::string& program, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment)
{
    std::vector<std::string> argumentTexts = arguments;
    std::vector<std::string> environmentTexts = environment;
    const std::vector<char*> argv = pointersTo(argumentTexts);
    const std::vector<char*> envp = pointersTo(environmentTexts);
    const long openMax = sysconf(_SC_OPEN_MAX);
    // Capped at 65536 numbers, as the limit can be huge and the fallback loop makes one call for
    // each.
    const int highestFd = openMax > 0 ? static_cast<int>(std::min(openMax, 65536L)) - 1 : 1023;

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0)
        runChild(pair[1], program.c_str(), argv.data(), envp.data(), highestFd);
    // While the parent held the child's end too, it would see no end of file when the helper dies.
    close(pair[1]);
    if (pid < 0)
    {
        close(pair[0]);
        return {};
    }
    return {pid, pair[0]};
}

bool helperHasEnded(pid_t pid)
{
    if (pid <= 0)
        return true;
    int status = 0;
    pid_t result;
    do
        result = waitpid(pid, &status, WNOHANG);
    while (result < 0 && errno == EINTR);
    // ECHILD: the host reaps children itself (a SIGCHLD handler); the process is gone for us.
    return result == pid || (result < 0 && errno == ECHILD);
}

void endHelper(pid_t pid, std::chrono::milliseconds grace)
{
    if (pid <= 0)
        return;
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!helperHasEnded(pid))
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            kill(pid, SIGKILL);
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
            {
            }
            return;
        }
        std::this_thread::sleep_for(kReapInterval);
    }
}

} // namespace webbridge
