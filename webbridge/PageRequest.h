#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace webbridge
{

// Far above any call the editor's page makes, far below what could exhaust the host's memory.
inline constexpr std::size_t kMaxRequestBytes = 1u << 20;
// Arrays and objects inside one another in a request, the envelope itself included. A deeper
// value would be walked recursively by whatever reads, copies, compares or destroys it.
inline constexpr int kMaxRequestNesting = 32;

// One request envelope from the page: {"id": seq, "method": name, "params": arguments}.
struct PageRequest
{
    int seq = 0;
    std::string method;
    nlohmann::json params; // null when the envelope has none
    // The envelope was larger or nested deeper than the bounds allow: params holds nothing of it,
    // and the call is to be refused.
    bool refused = false;
};

// Nothing for a message that is not an envelope: not strict JSON, not an object, an "id" that is
// neither a number nor a boolean within 32 bits (a number is truncated toward zero), or a
// "method" that is not a string. Parsing never recurses, and of a request beyond the bounds
// only the id and the method are kept.
std::optional<PageRequest> readPageRequest(const std::string& message);

} // namespace webbridge
