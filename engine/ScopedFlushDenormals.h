#pragma once

#if defined(__SSE__) || defined(_M_X64) || defined(__x86_64__)
#include <xmmintrin.h>
#define KQV_HAS_MXCSR 1
#endif

// Sets flush-to-zero and denormals-are-zero on the calling thread for its lifetime and restores
// the previous mode, so denormal numbers never slow processing down and the batch computes what
// the audio thread computes. Does nothing on processors without an SSE control register.
class ScopedFlushDenormals
{
public:
    static constexpr unsigned int kFlushToZero = 0x8000;      // MXCSR.FZ
    static constexpr unsigned int kDenormalsAreZero = 0x0040; // MXCSR.DAZ

#ifdef KQV_HAS_MXCSR
    ScopedFlushDenormals() : saved(_mm_getcsr())
    {
        _mm_setcsr(saved | kFlushToZero | kDenormalsAreZero);
    }
    ~ScopedFlushDenormals()
    {
        _mm_setcsr(saved);
    }
#else
    ScopedFlushDenormals() = default;
#endif
    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

private:
    unsigned int saved = 0;
};
