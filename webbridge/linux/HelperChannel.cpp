/*
 * Moves frames over a stream socket: send() appends an encoded frame to one byte queue and flush()
 * writes from its front, while receive() feeds what arrives to the frame reader and passes on each
 * whole frame. A failure in either direction clears open, after which both loops stop and send()
 * refuses. The descriptor stays held even then, so its number cannot go to another file meanwhile.
 */
#include "webbridge/linux/HelperChannel.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace webbridge
{
namespace
{

constexpr std::size_t kReadChunkBytes = 64 * 1024;
// One call reads at most this much, so a chatty page cannot hold the host's UI thread.
constexpr std::size_t kMaxBytesPerReceive = 4u << 20;

} // namespace

bool makeNonBlockingCloseOnExec(int fd)
{
    const int statusFlags = fcntl(fd, F_GETFL);
    const int descriptorFlags = fcntl(fd, F_GETFD);
    return statusFlags >= 0 && descriptorFlags >= 0 &&
           fcntl(fd, F_SETFL, statusFlags | O_NONBLOCK) == 0 &&
           fcntl(fd, F_SETFD, descriptorFlags | FD_CLOEXEC) == 0;
}

HelperChannel::HelperChannel(int fd) : socketFd(fd), open(fd >= 0)
{
    if (open)
        makeNonBlockingCloseOnExec(socketFd);
}

HelperChannel::~HelperChannel()
{
    if (socketFd >= 0)
        close(socketFd);
    if (silentPeer >= 0)
        close(silentPeer);
}

void HelperChannel::replaceSocket(int socket)
{
    if (socketFd < 0)
        socketFd = socket;
    else if (socket != socketFd)
    {
        // dup3 closes the old socket and puts the new one under its number in one step, so the
        // number is never free in between.
        dup3(socket, socketFd, O_CLOEXEC);
        close(socket);
    }
    if (silentPeer >= 0)
    {
        close(silentPeer);
        silentPeer = -1;
    }
    makeNonBlockingCloseOnExec(socketFd);
    open = socketFd >= 0;
    // Half-sent or half-read frames of the old peer would shift the framing for the new one.
    queued.clear();
    queuedOffset = 0;
    reader = HelperFrameReader{};
}

void HelperChannel::silence()
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    {
        closeDown();
        return;
    }
    replaceSocket(pair[0]);
    // Keeping this other end open is what holds off end of file. It is stored after
    // replaceSocket(), which closes an earlier one.
    silentPeer = pair[1];
    open = false;
}

void HelperChannel::closeDown()
{
    open = false;
    queued.clear();
    queuedOffset = 0;
}

bool HelperChannel::send(HelperFrameKind kind, std::string_view payload)
{
    if (!open)
        return false;
    if (queued.size() - queuedOffset + payload.size() > kMaxQueuedBytes)
    {
        closeDown();
        return false;
    }
    if (!appendHelperFrame(queued, kind, payload))
        return false;
    return flush();
}

bool HelperChannel::flush()
{
    while (open && queuedOffset < queued.size())
    {
        const ssize_t written = ::send(socketFd, queued.data() + queuedOffset,
                                       queued.size() - queuedOffset, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written > 0)
            queuedOffset += static_cast<std::size_t>(written);
        else if (written < 0 && errno == EINTR)
            continue;
        else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        else
            closeDown();
    }
    // After a partial write, say 3 of 10 bytes, the offset stays at 3 and the next flush() sends
    // the other 7.
    if (queuedOffset == queued.size())
    {
        queued.clear();
        queuedOffset = 0;
    }
    return open;
}

bool HelperChannel::receive(const std::function<void(const HelperFrame&)>& onFrame)
{
    char chunk[kReadChunkBytes];
    std::size_t total = 0;
    while (open && total < kMaxBytesPerReceive)
    {
        const ssize_t got = recv(socketFd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got > 0)
        {
            total += static_cast<std::size_t>(got);
            reader.feed(chunk, static_cast<std::size_t>(got));
            // onFrame may silence the channel from inside this loop; that resets the reader, so
            // next() returns nothing and the loop ends.
            while (auto frame = reader.next())
                onFrame(*frame);
            if (reader.broken())
                closeDown();
        }
        else if (got < 0 && errno == EINTR)
            continue;
        else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        else
            closeDown(); // end of file or a failed socket
    }
    return open;
}

} // namespace webbridge
