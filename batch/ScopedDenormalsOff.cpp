/*
 * Saves the thread's MXCSR on construction and writes the whole register back on destruction, so a
 * guard must end on its own thread and nested guards in reverse order.
 */
#include "batch/ScopedDenormalsOff.h"

#if defined(__SSE__) || defined(_M_X64) || defined(__x86_64__)
#include <xmmintrin.h>
#define KQV_HAS_MXCSR 1
#endif

namespace
{
#ifdef KQV_HAS_MXCSR
constexpr uint32_t kFlushToZero = 0x8000;      // MXCSR.FZ
constexpr uint32_t kDenormalsAreZero = 0x0040; // MXCSR.DAZ
#endif
} // namespace

ScopedDenormalsOff::ScopedDenormalsOff()
{
#ifdef KQV_HAS_MXCSR
    savedMode = _mm_getcsr();
    _mm_setcsr(savedMode | kFlushToZero | kDenormalsAreZero);
#endif
}

ScopedDenormalsOff::~ScopedDenormalsOff()
{
#ifdef KQV_HAS_MXCSR
    _mm_setcsr(savedMode);
#endif
}
