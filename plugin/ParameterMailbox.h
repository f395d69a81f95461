#pragma once

#include "plugin/ParameterTable.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace KorvaneQV
{

// Edits on their way to the audio thread, one mailbox per parameter slot: each holds the newest
// value posted since it was last taken, and hands it out once. Lock-free and allocation-free on
// both sides.
class ParameterMailbox
{
public:
    // Any thread. Replaces a value that has not been taken yet.
    void post(int slot, float value);
    // Audio thread. True, with the value, when one was posted since the last take.
    bool take(int slot, float& value);
    // Any thread. Drops every value not taken yet.
    void clear();

private:
    // The float's bits in the low half; the flag marks a value not taken yet, so that an empty
    // mailbox (0) differs from a posted 0.0f.
    static constexpr uint64_t kPosted = uint64_t{1} << 32;
    static_assert(std::atomic<uint64_t>::is_always_lock_free);

    std::array<std::atomic<uint64_t>, kParameterCount> slots{};
};

} // namespace KorvaneQV
