#include "webbridge/PageRequest.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace webbridge
{
namespace
{

using json = nlohmann::json;

// The page's sequence number: a number truncated toward zero or a boolean, within 32 bits.
std::optional<int> sequenceNumber(const json& id)
{
    constexpr auto kMin = std::numeric_limits<int32_t>::min();
    constexpr auto kMax = std::numeric_limits<int32_t>::max();
    if (id.is_boolean())
        return id.get<bool>() ? 1 : 0;
    if (id.is_number_unsigned())
    {
        const auto value = id.get<uint64_t>();
        return value <= static_cast<uint64_t>(kMax) ? std::optional<int>(static_cast<int>(value))
                                                    : std::nullopt;
    }
    if (id.is_number_integer())
    {
        const auto value = id.get<int64_t>();
        return value >= kMin && value <= kMax ? std::optional<int>(static_cast<int>(value))
                                              : std::nullopt;
    }
    if (id.is_number_float())
    {
        const double value = std::trunc(id.get<double>());
        return std::isfinite(value) && value >= kMin && value <= kMax
                   ? std::optional<int>(static_cast<int>(value))
                   : std::nullopt;
    }
    return std::nullopt;
}

// The parser builds the document on a heap stack of its own and asks this callback before it
// keeps anything: what it declines is read over and never built. Only containers and keys are
// declined; the parser's bookkeeping for a declined plain value inside an object is not sound.
class RequestBounds
{
public:
    explicit RequestBounds(bool isOversized) : oversized(isOversized), exceeded(isOversized) {}

    bool keep(int depth, json::parse_event_t event, const json& parsed)
    {
        const bool opens =
            event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
        if (opens && !mayOpen(depth, event))
        {
            exceeded = true;
            return false;
        }
        if (oversized && event == json::parse_event_t::key && depth == 1)
            return parsed == "id" || parsed == "method";
        return true;
    }

    bool wasExceeded() const { return exceeded; }

private:
    bool mayOpen(int depth, json::parse_event_t event) const
    {
        if (depth >= kMaxRequestNesting)
            return false;
        // Of an oversized request only the envelope object is built, with its id and method.
        return !oversized || (depth == 0 && event == json::parse_event_t::object_start);
    }

    const bool oversized;
    bool exceeded;
};

} // namespace

std::optional<PageRequest> readPageRequest(const std::string& message)
{
    RequestBounds bounds(message.size() > kMaxRequestBytes);
    json envelope = json::parse(
        message,
        [&bounds](int depth, json::parse_event_t event, json& parsed)
        { return bounds.keep(depth, event, parsed); },
        false);
    if (!envelope.is_object())
        return std::nullopt;
    const auto id = envelope.find("id");
    const auto method = envelope.find("method");
    if (id == envelope.end() || method == envelope.end() || !method->is_string())
        return std::nullopt;
    const std::optional<int> seq = sequenceNumber(*id);
    if (!seq)
        return std::nullopt;
    PageRequest request{*seq, method->get<std::string>(), json(), bounds.wasExceeded()};
    if (const auto params = envelope.find("params"); params != envelope.end() && !request.refused)
        request.params = std::move(*params);
    return request;
}

} // namespace webbridge
