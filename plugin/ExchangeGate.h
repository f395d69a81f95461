#pragma once

#include <atomic>
#include <thread>

namespace KorvaneQV
{

// Keeps the audio thread's sends and the UI thread's changes of the data-exchange queue apart:
// the SDK's handler is not made to be opened or closed while process uses it. The audio thread
// never waits; while the queue is being changed, its sends find no block.
class ExchangeGate
{
public:
    // Audio thread: one send, from taking a block to sending it; false while the queue is being
    // changed.
    class Send
    {
    public:
        explicit Send(ExchangeGate& owner) noexcept
            : gate(owner), entered(!gate.busy.test_and_set(std::memory_order_acquire))
        {
        }
        ~Send()
        {
            if (entered)
                gate.busy.clear(std::memory_order_release);
        }
        Send(const Send&) = delete;
        Send& operator=(const Send&) = delete;

        explicit operator bool() const noexcept { return entered; }

    private:
        ExchangeGate& gate;
        bool entered;
    };

    // UI thread: waits for a send in progress to end, then holds sends off until it ends.
    class Change
    {
    public:
        explicit Change(ExchangeGate& owner) : gate(owner)
        {
            while (gate.busy.test_and_set(std::memory_order_acquire))
                std::this_thread::yield();
        }
        ~Change() { gate.busy.clear(std::memory_order_release); }
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;

    private:
        ExchangeGate& gate;
    };

private:
    // Set while a send or a change holds the queue.
    std::atomic_flag busy;
};

} // namespace KorvaneQV
