#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace KorvaneQV::Testing
{

// A small HTTP server on 127.0.0.1 (a free port), serving one connection at a time on a thread
// of its own, with TLS (Linux) when given a certificate. Each reply can be held back or trickled
// a byte at a time, to stand in for slow or hostile servers.
class LoopbackHttpServer
{
public:
    struct Request
    {
        std::string target;
        std::string userAgent;
    };
    struct Reply
    {
        std::string head; // status line and header lines, each ended by CRLF
        std::string body;
        std::chrono::milliseconds delay{0};        // before anything is sent
        std::chrono::milliseconds byteInterval{0}; // above 0: the body a byte at a time
    };
    using Handler = std::function<Reply(const Request&)>;
    struct Certificate
    {
        std::filesystem::path chain; // PEM, the server's certificate first
        std::filesystem::path key;
    };

    explicit LoopbackHttpServer(Handler handler, std::optional<Certificate> tls = std::nullopt);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::uint16_t port() const { return boundPort; }
    // Requests whose head arrived (after a completed handshake with TLS).
    std::vector<Request> requests() const;

    static Reply status(int code, std::string body);
    static Reply redirect(const std::string& location);

private:
    struct Tls;
    struct Connection;

    void serve();
    void serveOne(std::intptr_t socket);
    bool waitUnlessStopping(std::chrono::milliseconds duration) const;

    Handler handler;
    std::unique_ptr<Tls> tls;
    std::intptr_t listener = -1;
    std::uint16_t boundPort = 0;
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    std::vector<Request> received;
    std::thread thread;
};

} // namespace KorvaneQV::Testing
