// Starting and ending the helper inside a host: what the child inherits, and that nothing of it
// is left behind.

#include "ProcessTable.h"

#include "webbridge/linux/HelperProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

extern char** environ;

namespace
{

using namespace std::chrono_literals;

// Blocks until the other end of the socket is closed everywhere, so it also waits for the child to
// finish. A read error ends it like a normal end, with the text gathered so far.
std::string readUntilEnd(int fd)
{
    std::string text;
    char buffer[4096];
    for (;;)
    {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

// Returns the matching lines with the prefix cut off, in their original order: "fd 3" with the
// prefix "fd " gives "3".
std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
    {
        if (line.rfind(prefix, 0) == 0)
            lines.push_back(line.substr(prefix.size()));
    }
    return lines;
}

TEST(HelperProcessTest, TheHelperEnvironmentDropsTheHostsToolkitSettings)
{
    // GTK_PATHS_EXTRA begins with the dropped name GTK_PATH but must stay, so names have to be
    // compared whole.
    const char* host[] = {"HOME=/home/u",
                          "GTK_PATH=/opt/ardour/lib/gtk-2.0",
                          "GTK_MODULES=canberra-gtk-module",
                          "GTK2_RC_FILES=/opt/ardour/gtkrc",
                          "GTK_RC_FILES=/etc/gtkrc",
                          "GDK_BACKEND=wayland",
                          "LD_PRELOAD=/opt/host/libhook.so",
                          "LD_LIBRARY_PATH=/opt/ardour/lib",
                          "WEBKIT_DISABLE_DMABUF_RENDERER=0",
                          "GTK_PATHS_EXTRA=kept",
                          nullptr};
    // The order counts: kept entries come first as the host had them, then the two forced ones.
    // The host's own GDK_BACKEND and renderer values are replaced, not left beside the new ones.
    const std::vector<std::string> expected = {"HOME=/home/u", "LD_LIBRARY_PATH=/opt/ardour/lib",
                                               "GTK_PATHS_EXTRA=kept", "GDK_BACKEND=x11",
                                               "WEBKIT_DISABLE_DMABUF_RENDERER=1"};
    EXPECT_EQ(webbridge::helperEnvironment(host), expected);
    const std::vector<std::string> fromNothing = {"GDK_BACKEND=x11",
                                                  "WEBKIT_DISABLE_DMABUF_RENDERER=1"};
    EXPECT_EQ(webbridge::helperEnvironment(nullptr), fromNothing);
}

TEST(HelperProcessTest, TheChildGetsOnlyItsSocketAndNoBlockedSignals)
{
    // A host with descriptors it forgot to mark close-on-exec, and a UI thread that blocks
    // signals.
    int leaked[2];
    // Neither the pipe nor the file below is marked close-on-exec, so a plain exec would hand them
    // to the child.
    ASSERT_EQ(pipe(leaked), 0);
    const int leakedFile = open("/dev/null", O_RDONLY);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGUSR1);
    sigset_t before;
    // A child starts with the signal mask of the thread that creates it, so the mask has to be in
    // place across startHelper.
    pthread_sigmask(SIG_BLOCK, &blocked, &before);

    const std::vector<std::string> environment = {"GDK_BACKEND=x11", "PROBE=1"};
    const auto started =
        webbridge::startHelper(KQV_HELPER_PROBE, {KQV_HELPER_PROBE, "report"}, environment);
    // Restored before the first assertion that can leave the test, so a failure does not keep the
    // signals blocked for later tests.
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ASSERT_GT(started.pid, 0);
    // Read to the end before endHelper, so that ending the child cannot cut its report short.
    const std::string report = readUntilEnd(started.socket);
    close(started.socket);
    webbridge::endHelper(started.pid, 2s);

    EXPECT_EQ(linesStartingWith(report, "env "), environment);
    const auto fds = linesStartingWith(report, "fd ");
    // The three standard streams and the socket at 3. A set is compared because the directory
    // listing has no fixed order.
    EXPECT_EQ(std::set<std::string>(fds.begin(), fds.end()),
              (std::set<std::string>{"0", "1", "2", "3"}));
    // The mask is in hexadecimal with one bit per signal, after a tab. Had SIGTERM (15) and
    // SIGUSR1 (10) been inherited, it would end in 4200.
    EXPECT_EQ(linesStartingWith(report, "SigBlk:"), std::vector<std::string>{"\t0000000000000000"});
    EXPECT_FALSE(processIsListed(started.pid));
    close(leaked[0]);
    close(leaked[1]);
    close(leakedFile);
}

TEST(HelperProcessTest, AHelperThatDoesNotQuitIsKilledAndReaped)
{
    // This mode never reads its socket or exits by itself, so only a signal can end it.
    const auto started = webbridge::startHelper(KQV_HELPER_PROBE, {KQV_HELPER_PROBE, "hang"}, {});
    ASSERT_GT(started.pid, 0);
    EXPECT_FALSE(webbridge::helperHasEnded(started.pid));
    webbridge::endHelper(started.pid, 50ms);
    EXPECT_FALSE(processIsListed(started.pid)) << "neither running nor a zombie";
    // Closed only after the check, so the closing cannot be what ended the helper.
    close(started.socket);
}

TEST(HelperProcessTest, AMissingProgramEndsAtOnceWithItsSocketClosed)
{
    const auto started =
        webbridge::startHelper("/nonexistent/korvaneqv-webview", {"korvaneqv-webview"}, {});
    // A missing program still yields a process id. The failure shows as a child that exits without
    // writing, which the empty read below confirms, and it must still be reaped by endHelper.
    ASSERT_GT(started.pid, 0);
    EXPECT_EQ(readUntilEnd(started.socket), "");
    webbridge::endHelper(started.pid, 2s);
    EXPECT_FALSE(processIsListed(started.pid));
    close(started.socket);
}

} // namespace
