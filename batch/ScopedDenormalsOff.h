#pragma once

#include <cstdint>

// Sets flush-to-zero and denormals-are-zero on the calling thread for the guard's lifetime, as the
// audio thread runs, so that offline results match real time and denormals never slow a job down.
// Restores the previous mode on destruction. Does nothing on processors without an SSE control
// register.
class ScopedDenormalsOff
{
public:
    ScopedDenormalsOff();
    ~ScopedDenormalsOff();

    ScopedDenormalsOff(const ScopedDenormalsOff&) = delete;
    ScopedDenormalsOff& operator=(const ScopedDenormalsOff&) = delete;

private:
    uint32_t savedMode = 0;
};
