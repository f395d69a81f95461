/*
 * Implements the test server. The constructor binds a loopback port and starts a thread running
 * serve, which accepts one connection at a time and passes it to serveOne. That reads the request
 * head, records it, calls the handler and sends the reply at the pace it asks for. Connection
 * hides whether the bytes travel through TLS or a plain socket. The received list is shared with
 * the test's thread under the mutex, and the atomic stopping flag, polled while waiting, lets the
 * destructor join the thread.
 */
#include "tests/update/LoopbackHttpServer.h"

#include <stdexcept>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace KorvaneQV::Testing
{
namespace
{

// Reading stops at this size even if the blank line has not come; what arrived is then parsed as
// it is.
constexpr std::size_t kMaxHeadBytes = 16384;
// Sets how soon a stop is noticed while waiting for a connection or holding back a reply.
constexpr std::chrono::milliseconds kPollInterval{20};

#ifdef _WIN32
using NativeSocket = SOCKET;
constexpr int kSendFlags = 0;
void closeSocket(std::intptr_t socket)
{
    closesocket(static_cast<SOCKET>(socket));
}
#else
using NativeSocket = int;
// Makes a send to a closed connection return an error instead of raising SIGPIPE. OpenSSL's writes
// do not get this flag, so the constructor ignores the signal as well.
constexpr int kSendFlags = MSG_NOSIGNAL;
void closeSocket(std::intptr_t socket)
{
    close(static_cast<int>(socket));
}
#endif

NativeSocket native(std::intptr_t socket)
{
    return static_cast<NativeSocket>(socket);
}

// The whole timeout goes into the microseconds field, 20 ms as 20000, so it must stay below one
// second. A timeout and an error both give false.
bool readable(std::intptr_t socket, std::chrono::milliseconds timeout)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(native(socket), &set);
    timeval wait{0, static_cast<long>(timeout.count() * 1000)};
    return select(static_cast<int>(socket) + 1, &set, nullptr, nullptr, &wait) > 0;
}

// Five seconds for each read, so that a client that connects and stays silent cannot hold the only
// thread, and with it the destructor's join, for good. Windows takes the value as milliseconds,
// other systems as a timeval.
void setReceiveTimeout(std::intptr_t socket)
{
#ifdef _WIN32
    const DWORD milliseconds = 5000;
    setsockopt(native(socket), SOL_SOCKET, SO_RCVTIMEO,
               reinterpret_cast<const char*>(&milliseconds), sizeof milliseconds);
#else
    const timeval seconds{5, 0};
    setsockopt(native(socket), SOL_SOCKET, SO_RCVTIMEO, &seconds, sizeof seconds);
#endif
}

// Changes ASCII letters in place and keeps the length, so positions found in the result also fit
// the original text, as parseHead needs.
std::string lowerCase(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

LoopbackHttpServer::Request parseHead(const std::string& head)
{
    LoopbackHttpServer::Request request;
    const std::size_t firstSpace = head.find(' ');
    // If there was no first space, npos + 1 wraps to 0; the check below still rejects that case
    // through firstSpace.
    const std::size_t secondSpace = head.find(' ', firstSpace + 1);
    // The target is the text between the first two spaces: "GET /moved HTTP/1.1" gives "/moved".
    if (firstSpace != std::string::npos && secondSpace != std::string::npos)
        request.target = head.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    const std::string lower = lowerCase(head);
    // Header names ignore case, so the search uses the lowered copy, while the value is cut from
    // the original. The leading line break keeps the name from matching in the middle of a line.
    const std::size_t agent = lower.find("\r\nuser-agent:");
    if (agent != std::string::npos)
    {
        // 13 is the length of the searched text: 2 for the line break and 11 for "user-agent:".
        std::size_t start = agent + 13;
        while (start < head.size() && head[start] == ' ')
            ++start;
        request.userAgent = head.substr(start, head.find("\r\n", start) - start);
    }
    return request;
}

} // namespace

#ifdef _WIN32
struct LoopbackHttpServer::Tls
{
};

// Plain sockets only.
struct LoopbackHttpServer::Connection
{
    Connection(Tls*, std::intptr_t socket_) : socket(socket_) {}
    bool open() { return true; }
    int receive(char* data, int size) { return recv(native(socket), data, size, 0); }
    bool send(const char* data, std::size_t size)
    {
        return ::send(native(socket), data, static_cast<int>(size), kSendFlags) ==
               static_cast<int>(size);
    }
    std::intptr_t socket;
};
#else
struct LoopbackHttpServer::Tls
{
    explicit Tls(const Certificate& certificate) : context(SSL_CTX_new(TLS_server_method()))
    {
        if (context == nullptr ||
            SSL_CTX_use_certificate_chain_file(context, certificate.chain.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context, certificate.key.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("the test server cannot load its certificate");
    }
    ~Tls() { SSL_CTX_free(context); }
    SSL_CTX* context;
};

struct LoopbackHttpServer::Connection
{
    Connection(Tls* tls, std::intptr_t socket_) : socket(socket_)
    {
        // Without TLS ssl stays null, and the other methods take that as the sign to use the plain
        // socket.
        if (tls != nullptr)
        {
            ssl = SSL_new(tls->context);
            SSL_set_fd(ssl, static_cast<int>(socket));
        }
    }
    ~Connection()
    {
        if (ssl != nullptr)
        {
            // Needs the socket still open. That holds because serveOne destroys the connection on
            // return and serve closes the socket afterwards.
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        // A refused handshake leaves errors queued for this thread; clearing them gives the next
        // connection an empty queue.
        ERR_clear_error();
    }
    // Performs the handshake with TLS. If the client rejects the certificate this is false, and
    // serveOne returns before recording a request.
    bool open() { return ssl == nullptr || SSL_accept(ssl) == 1; }
    int receive(char* data, int size)
    {
        return ssl != nullptr ? SSL_read(ssl, data, size)
                              : static_cast<int>(recv(static_cast<int>(socket), data,
                                                      static_cast<std::size_t>(size), 0));
    }
    bool send(const char* data, std::size_t size)
    {
        if (ssl != nullptr)
            return SSL_write(ssl, data, static_cast<int>(size)) == static_cast<int>(size);
        return ::send(static_cast<int>(socket), data, size, kSendFlags) ==
               static_cast<ssize_t>(size);
    }
    std::intptr_t socket;
    SSL* ssl = nullptr;
};
#endif

LoopbackHttpServer::LoopbackHttpServer(Handler handler_, std::optional<Certificate> certificate)
    : handler(std::move(handler_))
{
#ifdef _WIN32
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    if (certificate)
        throw std::runtime_error("the test server speaks TLS on Linux only");
#else
    // A client that hangs up mid-reply must not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    if (certificate)
        tls = std::make_unique<Tls>(*certificate);
#endif
    listener = static_cast<std::intptr_t>(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one, which getsockname reads back below.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(native(listener), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(native(listener), 8) != 0 ||
        getsockname(native(listener), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
        // The destructor does not run when a constructor throws, so the listener has to be closed
        // here.
        closeSocket(listener);
        throw std::runtime_error("the test server cannot listen on 127.0.0.1");
    }
    boundPort = ntohs(address.sin_port);
    // Started last, since the thread uses the listener and the other members at once. Clients that
    // connect earlier wait in the listen queue.
    thread = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // The order matters: the flag ends the loop, the join waits for the connection in progress,
    // and only then can the listener close without the thread still using it.
    stopping = true;
    thread.join();
    closeSocket(listener);
}

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::requests() const
{
    const std::lock_guard lock(mutex);
    // Returns a copy made under the lock, so callers can read it while the thread goes on adding.
    return received;
}

LoopbackHttpServer::Reply LoopbackHttpServer::status(int code, std::string body)
{
    // The head has no closing blank line; serveOne adds the length, the close header and that
    // line.
    return {"HTTP/1.1 " + std::to_string(code) + " Test\r\nContent-Type: application/json\r\n",
            std::move(body)};
}

LoopbackHttpServer::Reply LoopbackHttpServer::redirect(const std::string& location)
{
    return {"HTTP/1.1 302 Found\r\nLocation: " + location + "\r\n", {}};
}

// Returns false as soon as a stop is seen. A duration of zero skips the loop and just reports the
// flag.
bool LoopbackHttpServer::waitUnlessStopping(std::chrono::milliseconds duration) const
{
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end)
    {
        if (stopping)
            return false;
        std::this_thread::sleep_for(std::min(kPollInterval, duration));
    }
    return !stopping;
}

void LoopbackHttpServer::serve()
{
    while (!stopping)
    {
        // Polling instead of blocking in accept lets the loop see the flag even if no client ever
        // comes.
        if (!readable(listener, kPollInterval))
            continue;
        const auto socket = static_cast<std::intptr_t>(accept(native(listener), nullptr, nullptr));
        if (socket < 0)
            continue;
        setReceiveTimeout(socket);
        serveOne(socket);
        closeSocket(socket);
    }
}

void LoopbackHttpServer::serveOne(std::intptr_t socket)
{
    Connection connection(tls.get(), socket);
    if (!connection.open())
        return;
    std::string head;
    char buffer[4096];
    // The blank line can be split between two reads, so the search covers everything received so
    // far.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxHeadBytes)
    {
        const int n = connection.receive(buffer, sizeof buffer);
        if (n <= 0)
            return;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    const Request request = parseHead(head);
    {
        const std::lock_guard lock(mutex);
        // Recorded before anything is sent, so a client that has its answer can count on finding
        // its request in the list.
        received.push_back(request);
    }
    const Reply reply = handler(request);
    if (!waitUnlessStopping(reply.delay))
        return;
    const std::string head_ = reply.head + "Content-Length: " + std::to_string(reply.body.size()) +
                              "\r\nConnection: close\r\n\r\n";
    if (!connection.send(head_.data(), head_.size()))
        return;
    if (reply.byteInterval.count() == 0)
    {
        connection.send(reply.body.data(), reply.body.size());
        return;
    }
    // The length sent above covers the whole body, so the client keeps waiting for the rest. The
    // loop ends early if the client hangs up or the server stops.
    for (const char& byte : reply.body)
        if (!connection.send(&byte, 1) || !waitUnlessStopping(reply.byteInterval))
            return;
}

} // namespace KorvaneQV::Testing
