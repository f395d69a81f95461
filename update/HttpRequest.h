#pragma once

#include "update/UpdateEndpoint.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace KorvaneQV
{

// The agent the version request names itself with.
inline constexpr std::string_view kUpdateUserAgent = "KorvaneQV-UpdateCheck";

// Reading stops once the body holds this many bytes, one more than any answer that is read.
inline constexpr std::size_t kMaxResponseBytes = 65537;

struct HttpResult
{
    bool ok = false; // a response arrived and its status code was read
    std::int32_t status = 0;
    std::string body; // at most kMaxResponseBytes
};

// GET of path (ASCII, starting with "/") at the endpoint, following redirects only within the
// endpoint's scheme. A body cut short after the status arrived is still a result; a failure
// before it, or the request running past the endpoint's deadline, is not. Blocks for at most
// about the deadline; throws nothing. Worker thread.
HttpResult httpGet(const UpdateEndpoint& endpoint, std::string_view path) noexcept;

} // namespace KorvaneQV
