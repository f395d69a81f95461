/*
 * Finds processes by reading /proc. childProcesses walks the numeric directories, lets readStat
 * take the command name and parent id from each stat file, and keeps those that match both. The
 * result is a snapshot: a process that ends before its file is read makes readStat return false
 * and is skipped. processIsListed just asks whether the directory exists.
 */
#include "ProcessTable.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace
{

// Fields of /proc/<pid>/stat after the command name: state, then the parent's id.
bool readStat(pid_t pid, std::string& name, pid_t& parent)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto open = text.find('(');
    // The name may itself contain spaces and parentheses, so the last ")" ends it: "7 (a) b) S 1"
    // gives the name "a) b" and the parent 1.
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 1));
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
