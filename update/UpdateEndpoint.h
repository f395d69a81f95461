#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace KorvaneQV
{

// Time limits of one version request: each step (name look-up, connecting, sending, each
// receive) and the whole request, so a server that trickles its answer cannot hold the worker.
inline constexpr std::chrono::milliseconds kRequestStepTimeout{5000};
inline constexpr std::chrono::milliseconds kRequestDeadline{20000};

// Where the version request goes.
struct UpdateEndpoint
{
    std::string host; // ASCII host name or address
    std::uint16_t port = 443;
    bool secure = true; // TLS, with the server's certificate checked
    // Linux only: certificates trusted instead of the system's store. Empty in the product;
    // tests name their own authority here.
    std::filesystem::path trustedCertificates;
    std::chrono::milliseconds deadline = kRequestDeadline;
};

// The maker's update service (its host is a build setting), over HTTPS on port 443.
UpdateEndpoint updateServiceEndpoint();

} // namespace KorvaneQV
