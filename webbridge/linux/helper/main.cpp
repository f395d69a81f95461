// The editor page's own process: embeds a WebKit web view into the module's container window and
// talks to the module over the socket it inherits.

#include "webbridge/linux/HelperChannel.h"
#include "webbridge/linux/helper/PageHost.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

namespace
{

// Checks the command line and the parent process, then runs a GTK main loop driven by the socket.
// Incoming frames go to the page host, whose sends call back into watchOutput so that queued
// output is flushed once the socket is writable. Session is the state these callbacks share, and
// it lives on main's stack for as long as the loop runs.
struct Arguments
{
    int socket = -1;
    long parent = -1;
    webbridge::PageHost::Options page;
};

bool parseArguments(int argc, char** argv, Arguments& out)
{
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        char* end = nullptr;
        if (name == "--socket")
            out.socket = static_cast<int>(std::strtol(value, &end, 10));
        else if (name == "--parent")
            out.parent = std::strtol(value, &end, 10);
        else if (name == "--container")
            out.page.container = std::strtoul(value, &end, 10);
        else if (name == "--folder")
            out.page.folder = value;
        else if (name == "--inspector")
            out.page.inspector = std::string(value) == "1";
        else
            return false;
        // Only the numeric options set end, so "12x" stops at the x and is rejected, while folder
        // and inspector skip this test.
        if (end && *end != '\0')
            return false;
    }
    return out.socket >= 0 && out.parent > 0 && out.page.container != 0 && !out.page.folder.empty();
}

struct Session
{
    webbridge::HelperChannel channel;
    webbridge::PageHost* host = nullptr;
    guint writeWatch = 0;
};

gboolean onWritable(gint, GIOCondition, gpointer data);

// A socket is writable most of the time, so a permanent watch would spin the loop. writeWatch is
// nonzero while one is attached, which prevents a second.
void watchOutput(Session& session)
{
    if (session.channel.hasQueuedOutput() && session.writeWatch == 0)
        session.writeWatch = g_unix_fd_add(session.channel.fd(), G_IO_OUT, onWritable, &session);
}

gboolean onWritable(gint, GIOCondition, gpointer data)
{
    auto& session = *static_cast<Session*>(data);
    if (!session.channel.flush())
        gtk_main_quit();
    if (session.channel.hasQueuedOutput())
        return G_SOURCE_CONTINUE;
    // Cleared because returning G_SOURCE_REMOVE destroys the source; a stale id would stop
    // watchOutput from adding another.
    session.writeWatch = 0;
    return G_SOURCE_REMOVE;
}

gboolean onReadable(gint, GIOCondition, gpointer data)
{
    auto& session = *static_cast<Session*>(data);
    const bool open =
        session.channel.receive([&](const webbridge::HelperFrame& f) { session.host->handle(f); });
    watchOutput(session);
    if (!open)
    {
        gtk_main_quit(); // the module has gone
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

} // namespace

int main(int argc, char** argv)
{
    // Ends with the module's process, even if it dies without a word.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    Arguments arguments;
    // The death signal covers only a parent that dies after prctl, so the parent id is compared
    // afterwards to catch an earlier death.
    if (!parseArguments(argc, argv, arguments) || getppid() != arguments.parent)
        return 2;
    // Writing to a closed socket then returns an error instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    // An ignored SIGTERM is inherited across exec and would defeat the death signal.
    std::signal(SIGTERM, SIG_DFL);

    // Must precede GTK's initialisation; GtkPlug embedding works only on X11.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr))
        return 3;

    Session session{webbridge::HelperChannel(arguments.socket)};
    webbridge::PageHost host(session.channel, arguments.page, [&] { watchOutput(session); });
    // onReadable dereferences host unchecked, so it is set before the read watch exists.
    session.host = &host;
    g_unix_fd_add(session.channel.fd(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                  onReadable, &session);
    host.start();
    watchOutput(session);
    gtk_main();
    return 0;
}
