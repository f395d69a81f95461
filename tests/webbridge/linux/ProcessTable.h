#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// The processes whose parent is parent and whose command name (as /proc shows it, at most 15
// characters) is name.
std::vector<pid_t> childProcesses(pid_t parent, const std::string& name);
// True while /proc holds the process, a zombie included.
bool processIsListed(pid_t pid);
