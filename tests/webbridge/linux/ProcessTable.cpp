#include "ProcessTable.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

namespace
{

// Fields of /proc/<pid>/stat after the command name: state, then the parent's id.
bool readStat(pid_t pid, std::string& name, pid_t& parent)
{
    // Read with the system call: a process that ends meanwhile makes the read fail with ESRCH,
    // which the standard streams would turn into an exception.
    const int file = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    char buffer[1024];
    const ssize_t length = read(file, buffer, sizeof buffer);
    close(file);
    if (length <= 0)
        return false;
    const std::string text(buffer, static_cast<size_t>(length));
    const auto nameStart = text.find('(');
    const auto nameEnd = text.rfind(')');
    if (nameStart == std::string::npos || nameEnd == std::string::npos || nameEnd < nameStart)
        return false;
    name = text.substr(nameStart + 1, nameEnd - nameStart - 1);
    std::istringstream rest(text.substr(nameEnd + 1));
    std::string state;
    rest >> state >> parent;
    return static_cast<bool>(rest);
}

} // namespace

std::vector<pid_t> childProcesses(pid_t parent, const std::string& name)
{
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error))
    {
        const std::string file = entry.path().filename().string();
        if (file.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const auto pid = static_cast<pid_t>(std::stol(file));
        std::string command;
        pid_t itsParent = 0;
        if (readStat(pid, command, itsParent) && itsParent == parent && command == name)
            found.push_back(pid);
    }
    return found;
}

bool processIsListed(pid_t pid)
{
    return std::filesystem::exists("/proc/" + std::to_string(pid));
}
