#pragma once

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace KorvaneQV
{

// Sets flush-to-zero and denormals-are-zero for its lifetime and restores the previous mode, so
// denormal numbers never slow the audio thread down.
class ScopedFlushDenormals
{
public:
    static constexpr unsigned int kFlushToZeroAndDenormalsAreZero = 0x8040;

#if defined(__SSE__) || defined(_M_X64)
    ScopedFlushDenormals() : saved(_mm_getcsr())
    {
        _mm_setcsr(saved | kFlushToZeroAndDenormalsAreZero);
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

} // namespace KorvaneQV
