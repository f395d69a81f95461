// Started by the helper-start tests in place of the helper: "report" writes its environment,
// open descriptors and blocked signals to descriptor 3, one per line; "hang" waits for ever.

#include <dirent.h>
#include <fstream>
#include <string>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "hang")
    {
        for (;;)
            pause();
    }
    std::string report;
    for (char** entry = environ; *entry; ++entry)
        report += std::string("env ") + *entry + "\n";
    DIR* fds = opendir("/proc/self/fd");
    const int listing = dirfd(fds);
    while (dirent* entry = readdir(fds))
    {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && name != std::to_string(listing))
            report += "fd " + name + "\n";
    }
    closedir(fds);
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
    {
        if (line.rfind("SigBlk:", 0) == 0)
            report += line + "\n";
    }
    return write(3, report.data(), report.size()) == static_cast<ssize_t>(report.size()) ? 0 : 1;
}
