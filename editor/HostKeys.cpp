/*
 * Turns the page's loosely typed argument list into a checked key and builds the Windows keyboard
 * message for it. readHostKey passes booleans and numbers through keyInteger and drops the whole
 * key when one does not fit; keyMessageFor then packs an accepted key and its scan code into
 * message, wParam and lParam. Neither step keeps state or asks the system for anything, so the
 * result depends on the arguments alone.
 */
#include "editor/HostKeys.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace KorvaneQV
{
namespace
{

using webbridge::json;

constexpr int kRequiredKeyArguments = 6; // shift, the seventh, may be left out
constexpr int kHostKeyFields = 7;
constexpr int32_t kFirstVk = 1;
constexpr int32_t kLastVk = 254;

// A boolean as 0 or 1, a number cut toward zero; nothing for a number outside the 32-bit range
// or any other type.
std::optional<int32_t> keyInteger(const json& value)
{
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer())
    {
        if (value.is_number_unsigned())
        {
            // Read as unsigned first: a value above the int64_t maximum would not survive the
            // signed read below.
            const auto number = value.get<uint64_t>();
            if (number > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
                return std::nullopt;
            return static_cast<int32_t>(number);
        }
        const auto number = value.get<int64_t>();
        if (number < std::numeric_limits<int32_t>::min() ||
            number > std::numeric_limits<int32_t>::max())
            return std::nullopt;
        return static_cast<int32_t>(number);
    }
    if (value.is_number_float())
    {
        // Cutting comes before the range check, so 254.9 becomes 254. The negated condition also
        // turns away NaN, which fails both comparisons and must not reach the cast.
        const double number = std::trunc(value.get<double>());
        if (!(number >= std::numeric_limits<int32_t>::min() &&
              number <= std::numeric_limits<int32_t>::max()))
            return std::nullopt;
        return static_cast<int32_t>(number);
    }
    return std::nullopt;
}

} // namespace

std::optional<HostKey> readHostKey(const json& params)
{
    if (!params.is_array() || params.size() < kRequiredKeyArguments)
        return std::nullopt;
    int32_t values[kHostKeyFields] = {};
    // Elements after the seventh are ignored; with six, shift stays 0.
    const int given = std::min(static_cast<int>(params.size()), kHostKeyFields);
    for (int i = 0; i < given; ++i)
    {
        const json& value = params[static_cast<size_t>(i)];
        const bool isNumber = value.is_boolean() || value.is_number();
        if (!isNumber)
        {
            if (i == 1)
                return std::nullopt; // the key code must be a number
            continue;                // another type counts as 0
        }
        const std::optional<int32_t> number = keyInteger(value);
        if (!number)
            return std::nullopt;
        values[i] = *number;
    }
    if (values[1] < kFirstVk || values[1] > kLastVk)
        return std::nullopt;
    return HostKey{values[0] != 0, values[1],      values[2] != 0, values[3] != 0,
                   values[4] != 0, values[5] != 0, values[6] != 0};
}

KeyMessage keyMessageFor(const HostKey& key, uint32_t scanCode)
{
    constexpr uint32_t kRepeatCount = 1;
    uint32_t lParam = kRepeatCount | ((scanCode & 0xFFu) << 16);
    if (key.extended)
        lParam |= 1u << 24;
    if (key.alt)
        lParam |= 1u << 29;
    if (!key.down || key.repeat)
        lParam |= 1u << 30; // the key was down before
    if (!key.down)
        lParam |= 1u << 31; // being released
    // Alt together with Ctrl stays an ordinary key message, while F10 is a system key even without
    // Alt.
    const bool system = (key.alt && !key.ctrl) || key.vk == kVkF10;
    const uint32_t message =
        system ? (key.down ? kWmSysKeyDown : kWmSysKeyUp) : (key.down ? kWmKeyDown : kWmKeyUp);
    // Widened from unsigned, so bit 31 does not become a sign: releasing scan code 0x1E gives
    // 0xC01E0001, a positive number.
    return {message, static_cast<uint64_t>(key.vk), static_cast<int64_t>(lParam)};
}

} // namespace KorvaneQV
