#include "engine/ArKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Each loop is written once, as an always-inlined body; the two sets are thin functions around
// the same bodies, one of them compiled for AVX2, so the compiler vectorises each for its
// processor. The file is built without contracting products and sums into fused multiply-adds,
// so both sets take every product and sum in the same order with the same rounding.
namespace
{
// Four doubles side by side, the width of the loops below: one AVX register in the AVX2 set; a
// pair of SSE registers in the portable set, since a four-wide vector type without AVX would go
// through memory. Each lane is computed on its own, so the width does not change a result.
using Wide = double __attribute__((vector_size(4 * sizeof(double))));
using Narrow = double __attribute__((vector_size(2 * sizeof(double))));

struct NarrowPair
{
    Narrow low;
    Narrow high;
};

[[gnu::always_inline]] inline NarrowPair operator+(NarrowPair a, NarrowPair b)
{
    return {a.low + b.low, a.high + b.high};
}

[[gnu::always_inline]] inline NarrowPair operator-(NarrowPair a, NarrowPair b)
{
    return {a.low - b.low, a.high - b.high};
}

[[gnu::always_inline]] inline NarrowPair operator*(NarrowPair a, NarrowPair b)
{
    return {a.low * b.low, a.high * b.high};
}

[[gnu::always_inline]] inline NarrowPair operator*(NarrowPair a, double factor)
{
    return {a.low * factor, a.high * factor};
}

template <class Quad>
[[gnu::always_inline]] inline Quad loadQuad(const double* from)
{
    Quad v;
    std::memcpy(&v, from, sizeof v);
    return v;
}

template <class Quad>
[[gnu::always_inline]] inline void storeQuad(double* to, Quad v)
{
    std::memcpy(to, &v, sizeof v);
}

[[gnu::always_inline]] inline double lane(Wide v, int i)
{
    return v[i];
}

[[gnu::always_inline]] inline double lane(NarrowPair v, int i)
{
    return i < 2 ? v.low[i] : v.high[i - 2];
}

// The last lane of `previous`, then the first three of `current`.
[[gnu::always_inline]] inline Wide shiftIn(Wide previous, Wide current)
{
    using Index = long long __attribute__((vector_size(4 * sizeof(long long))));
    return __builtin_shuffle(previous, current, Index{3, 4, 5, 6});
}

[[gnu::always_inline]] inline NarrowPair shiftIn(NarrowPair previous, NarrowPair current)
{
    using Index = long long __attribute__((vector_size(2 * sizeof(long long))));
    return {__builtin_shuffle(previous.high, current.low, Index{1, 2}),
            __builtin_shuffle(current.low, current.high, Index{1, 2})};
}

[[gnu::always_inline]] inline double dotBody(const double* x, const double* y, int count)
{
    // Eight interleaved partial sums: a window-long sum is then bound by throughput instead of by
    // the latency of one running sum.
    constexpr int lanes = 8;
    double s[lanes] = {};
    int i = 0;
    for (; i + lanes <= count; i += lanes)
        for (int l = 0; l < lanes; ++l)
            s[l] += x[i + l] * y[i + l];
    for (; i < count; ++i)
        s[0] += x[i] * y[i];
    return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
}

template <class Quad>
[[gnu::always_inline]] inline void subtractScaledBody(double* target, const double* source,
                                                      double factor, int count)
{
    int m = 0;
    for (; m + 4 <= count; m += 4)
        storeQuad(target + m, loadQuad<Quad>(target + m) - loadQuad<Quad>(source + m) * factor);
    if (m + 2 <= count)
    {
        storeQuad(target + m, loadQuad<Narrow>(target + m) - loadQuad<Narrow>(source + m) * factor);
        m += 2;
    }
    if (m < count)
        target[m] -= source[m] * factor;
}

// target[m] -= source0[m] * factor0, then -= source1[m] * factor1, for m < count.
template <class Quad>
[[gnu::always_inline]] inline void subtractTwoScaledBody(double* target, const double* source0,
                                                         double factor0, const double* source1,
                                                         double factor1, int count)
{
    int m = 0;
    for (; m + 4 <= count; m += 4)
        storeQuad(target + m, (loadQuad<Quad>(target + m) - loadQuad<Quad>(source0 + m) * factor0) -
                                  loadQuad<Quad>(source1 + m) * factor1);
    if (m + 2 <= count)
    {
        storeQuad(target + m,
                  (loadQuad<Narrow>(target + m) - loadQuad<Narrow>(source0 + m) * factor0) -
                      loadQuad<Narrow>(source1 + m) * factor1);
        m += 2;
    }
    if (m < count)
        target[m] = (target[m] - source0[m] * factor0) - source1[m] * factor1;
}

// One chunk of four errors of the update below: the new values are stored, and their terms of the
// next cross sum added to `sum`; `previous` carries the chunk's new backward errors to the next.
template <class Quad>
[[gnu::always_inline]] inline void burgUpdateChunk(double* forward, double* backward, double k,
                                                   Quad& previous, Quad& sum)
{
    const Quad f = loadQuad<Quad>(forward);
    const Quad b = loadQuad<Quad>(backward);
    const Quad newForward = f + b * k;
    const Quad newBackward = b + f * k;
    storeQuad(forward, newForward);
    storeQuad(backward, newBackward);
    sum = sum + newForward * shiftIn(previous, newBackward);
    previous = newBackward;
}

// The update with the next order's cross sum taken from the new values while they are in
// registers: term m pairs forward[m + 1] with backward[m], so each chunk of new forward errors
// meets the backward errors one place earlier. Two chunk sums alternate so that the additions do
// not wait on each other.
template <class Quad>
[[gnu::always_inline]] inline double burgUpdateBody(double* forward, double* backward, double k,
                                                    int count)
{
    Quad even = {};
    Quad odd = {};
    Quad previous = {};
    int m = 0;
    for (; m + 8 <= count; m += 8)
    {
        burgUpdateChunk<Quad>(forward + m, backward + m, k, previous, even);
        burgUpdateChunk<Quad>(forward + m + 4, backward + m + 4, k, previous, odd);
    }
    const Quad sum = even + odd;
    double cross = (lane(sum, 0) + lane(sum, 1)) + (lane(sum, 2) + lane(sum, 3));
    double before = lane(previous, 3);
    for (; m < count; ++m)
    {
        const double f = forward[m];
        const double b = backward[m];
        forward[m] = f + k * b;
        backward[m] = b + k * f;
        cross += forward[m] * before;
        before = backward[m];
    }
    return cross;
}

// Eight rows at a time, each summed in a register over the taps, so that the sums run side by side
// and only x is loaded in the inner loop. Every row, in a block of eight or alone, takes its sum
// in tap order from 0.
template <class Quad>
[[gnu::always_inline]] inline void predictionErrorsBody(const double* a, int q, const double* x,
                                                        double* out, int from, int to)
{
    int i = from;
    for (; i + 8 <= to; i += 8)
    {
        Quad low = {};
        Quad high = {};
        const double* at = x + i;
        for (int t = 0; t <= q; ++t, --at)
        {
            const double tap = a[t];
            low = low + loadQuad<Quad>(at) * tap;
            high = high + loadQuad<Quad>(at + 4) * tap;
        }
        storeQuad(out + i, low);
        storeQuad(out + i + 4, high);
    }
    for (; i < to; ++i)
    {
        double sum = 0.0;
        for (int t = 0; t <= q; ++t)
            sum += a[t] * x[i - t];
        out[i] = sum;
    }
}

[[gnu::always_inline]] inline void windowLevelsBody(const double* prefix, int span, double floor,
                                                    double* out, int count)
{
    const double length = span;
    for (int i = 0; i < count; ++i)
        out[i] = std::sqrt(std::max(0.0, (prefix[i + span] - prefix[i]) / length)) + floor;
}

template <class Quad>
[[gnu::always_inline]] inline void eliminateBody(double* column, int stride, int extent,
                                                 double inverse, int firstRow)
{
    for (int m = std::max(1, firstRow); m <= extent; ++m)
        column[m] *= inverse;
    for (int k = 1; k <= extent; ++k)
    {
        // Column k on, from its diagonal, takes the products of this column's rows k on.
        const int skip = std::max(0, firstRow - k);
        subtractScaledBody<Quad>(column + k * stride + skip, column + k + skip, column[k],
                                 extent - k + 1 - skip);
    }
}

// The later columns' updates from two columns in one pass, for half the loads and stores. The
// second column reaches at least one row further than the first less one (the profile only
// widens), so its range covers the first's.
template <class Quad>
[[gnu::always_inline]] inline void eliminateTwoBody(double* first, int stride, int extent0,
                                                    int extent1, int fromColumn, int toColumn)
{
    const double* const second = first + stride;
    const int last = std::min(toColumn, extent1 + 1);
    for (int k = std::max(2, fromColumn); k <= last; ++k)
    {
        double* const target = first + k * stride;
        const double* const source1 = second + k - 1;
        const double factor1 = second[k - 1];
        const int both = k <= extent0 ? extent0 - k + 1 : 0;
        if (both > 0)
            subtractTwoScaledBody<Quad>(target, first + k, first[k], source1, factor1, both);
        subtractScaledBody<Quad>(target + both, source1 + both, factor1, extent1 + 2 - k - both);
    }
}

double dotPortable(const double* x, const double* y, int count)
{
    return dotBody(x, y, count);
}

void subtractScaledPortable(double* target, const double* source, double factor, int count)
{
    subtractScaledBody<NarrowPair>(target, source, factor, count);
}

double burgUpdatePortable(double* forward, double* backward, double k, int count)
{
    return burgUpdateBody<NarrowPair>(forward, backward, k, count);
}

void predictionErrorsPortable(const double* a, int q, const double* x, double* out, int from,
                              int to)
{
    predictionErrorsBody<NarrowPair>(a, q, x, out, from, to);
}

void windowLevelsPortable(const double* prefix, int span, double floor, double* out, int count)
{
    windowLevelsBody(prefix, span, floor, out, count);
}

void eliminatePortable(double* column, int stride, int extent, double inverse, int firstRow)
{
    eliminateBody<NarrowPair>(column, stride, extent, inverse, firstRow);
}

void eliminateTwoPortable(double* first, int stride, int extent0, int extent1, int fromColumn,
                          int toColumn)
{
    eliminateTwoBody<NarrowPair>(first, stride, extent0, extent1, fromColumn, toColumn);
}

[[gnu::target("avx2")]] double dotAvx2(const double* x, const double* y, int count)
{
    return dotBody(x, y, count);
}

[[gnu::target("avx2")]] void subtractScaledAvx2(double* target, const double* source, double factor,
                                                int count)
{
    subtractScaledBody<Wide>(target, source, factor, count);
}

[[gnu::target("avx2")]] double burgUpdateAvx2(double* forward, double* backward, double k,
                                              int count)
{
    return burgUpdateBody<Wide>(forward, backward, k, count);
}

[[gnu::target("avx2")]] void predictionErrorsAvx2(const double* a, int q, const double* x,
                                                  double* out, int from, int to)
{
    predictionErrorsBody<Wide>(a, q, x, out, from, to);
}

[[gnu::target("avx2")]] void windowLevelsAvx2(const double* prefix, int span, double floor,
                                              double* out, int count)
{
    windowLevelsBody(prefix, span, floor, out, count);
}

[[gnu::target("avx2")]] void eliminateAvx2(double* column, int stride, int extent, double inverse,
                                           int firstRow)
{
    eliminateBody<Wide>(column, stride, extent, inverse, firstRow);
}

[[gnu::target("avx2")]] void eliminateTwoAvx2(double* first, int stride, int extent0, int extent1,
                                              int fromColumn, int toColumn)
{
    eliminateTwoBody<Wide>(first, stride, extent0, extent1, fromColumn, toColumn);
}

constexpr ArKernels portableKernels = {
    "portable",
    dotPortable,
    subtractScaledPortable,
    burgUpdatePortable,
    predictionErrorsPortable,
    windowLevelsPortable,
    eliminatePortable,
    eliminateTwoPortable,
};

constexpr ArKernels avx2Kernels = {
    "avx2",           dotAvx2,       subtractScaledAvx2, burgUpdateAvx2, predictionErrorsAvx2,
    windowLevelsAvx2, eliminateAvx2, eliminateTwoAvx2,
};

bool hasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
} // namespace

const ArKernels& ArKernels::portable()
{
    return portableKernels;
}

const ArKernels* ArKernels::avx2()
{
    static const bool supported = hasAvx2();
    return supported ? &avx2Kernels : nullptr;
}

const ArKernels& ArKernels::fastest()
{
    const ArKernels* const best = avx2();
    return best != nullptr ? *best : portableKernels;
}
