#include "controller/Utf8Text.h"

#include <cstdint>

namespace KorvaneQV
{

namespace
{

bool isContinuation(uint8_t byte)
{
    return (byte & 0xC0) == 0x80;
}

// The length of the sequence a lead byte starts, and the range its second byte must lie in
// (which rules out overlong forms, surrogates and code points above U+10FFFF); 0 for a byte
// that starts none.
int sequenceLength(uint8_t lead, uint8_t& low, uint8_t& high)
{
    low = 0x80;
    high = 0xBF;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
    {
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4)
    {
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
        return 4;
    }
    return 0;
}

} // namespace

bool isValidUtf8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size())
    {
        uint8_t low = 0;
        uint8_t high = 0;
        const int length = sequenceLength(static_cast<uint8_t>(text[i]), low, high);
        if (length == 0 || text.size() - i < static_cast<size_t>(length))
            return false;
        if (length > 1)
        {
            const auto second = static_cast<uint8_t>(text[i + 1]);
            if (second < low || second > high)
                return false;
            for (int k = 2; k < length; ++k)
            {
                if (!isContinuation(static_cast<uint8_t>(text[i + k])))
                    return false;
            }
        }
        i += static_cast<size_t>(length);
    }
    return true;
}

} // namespace KorvaneQV
