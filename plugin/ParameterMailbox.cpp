#include "plugin/ParameterMailbox.h"

#include <bit>

namespace KorvaneQV
{

void ParameterMailbox::post(int slot, float value)
{
    slots[slot].store(kPosted | std::bit_cast<uint32_t>(value));
}

bool ParameterMailbox::take(int slot, float& value)
{
    // A relaxed look first: most blocks find every mailbox empty and need no write.
    if (slots[slot].load(std::memory_order_relaxed) == 0)
        return false;
    const uint64_t posted = slots[slot].exchange(0);
    if ((posted & kPosted) == 0)
        return false;
    value = std::bit_cast<float>(static_cast<uint32_t>(posted));
    return true;
}

void ParameterMailbox::clear()
{
    for (std::atomic<uint64_t>& slot : slots)
        slot.store(0);
}

} // namespace KorvaneQV
