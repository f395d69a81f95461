#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace webbridge
{

// The environment the helper starts with: the host's, without the variables that would load the
// host's toolkit modules or libraries into GTK 3 or pick another display backend, and with the X11
// backend and WebKit's lighter renderer set.
std::vector<std::string> helperEnvironment(const char* const* hostEnvironment);

// A started helper process: its id and the module's end of the socket pair.
struct StartedHelper
{
    pid_t pid = -1;
    int socket = -1;
};

// Starts program with arguments (argv[0] is the program) and environment, its end of a new socket
// pair as descriptor 3 and every other inherited descriptor above 2 closed. Safe in a threaded
// host: everything is prepared before fork, and the child only calls async-signal-safe functions
// until execve. pid -1 when the socket pair or fork fails; a program that cannot be run exits
// at once with status 127 (the socket then reads end of file).
StartedHelper startHelper(const std::string& program, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment);

// Waits up to grace for the process to end, then kills it, and reaps it either way, so no zombie
// stays behind. Does nothing for pid -1.
void endHelper(pid_t pid, std::chrono::milliseconds grace);

// True, and the process reaped, once it has ended.
bool helperHasEnded(pid_t pid);

} // namespace webbridge
