#pragma once

#include "webbridge/linux/HelperFrame.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace webbridge
{

// One end of the socket between the module and its web view helper: frames out through a queue
// that never blocks, frames in as they arrive. Writes use MSG_NOSIGNAL, so a peer that has died
// never raises SIGPIPE. Owns its descriptor. Used on one thread only.
class HelperChannel
{
public:
    // More queued output than this means the peer has stopped reading.
    static constexpr std::size_t kMaxQueuedBytes = 128u << 20;

    explicit HelperChannel(int fd = -1);
    ~HelperChannel();
    HelperChannel(const HelperChannel&) = delete;
    HelperChannel& operator=(const HelperChannel&) = delete;

    // Puts socket in place of the current one under the same descriptor number (so a run-loop
    // registration of that number stays valid) and forgets every byte of the old one. Takes
    // ownership of socket; with no descriptor yet, socket becomes it.
    void replaceSocket(int socket);
    // Replaces the socket by one that never becomes readable: the peer is gone for good, and a
    // registration of the descriptor must not report it at end of file for ever.
    void silence();

    int fd() const { return socketFd; }
    bool isOpen() const { return open; }

    // Queues a frame and writes what the socket takes now. False when the channel is closed, the
    // payload is too large or the queue is full (the peer is then treated as gone).
    bool send(HelperFrameKind kind, std::string_view payload);
    // Writes queued bytes until the socket would block. False once the peer is gone.
    bool flush();
    bool hasQueuedOutput() const { return queuedOffset < queued.size(); }

    // Reads what has arrived and calls onFrame for every whole frame. False once the peer has
    // closed its end, the socket failed or the peer sent a broken frame.
    bool receive(const std::function<void(const HelperFrame&)>& onFrame);

private:
    void closeDown();

    int socketFd = -1;
    int silentPeer = -1;
    bool open = false;
    std::string queued;
    std::size_t queuedOffset = 0;
    HelperFrameReader reader;
};

// Sets O_NONBLOCK and FD_CLOEXEC on a descriptor; false when either fails.
bool makeNonBlockingCloseOnExec(int fd);

} // namespace webbridge
