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
// Four doubles: one AVX register, two SSE registers in the portable set.
using Lanes = double __attribute__((vector_size(4 * sizeof(double))));

[[gnu::always_inline]] inline Lanes loadLanes(const double* from)
{
    Lanes v;
    std::memcpy(&v, from, sizeof v);
    return v;
}

[[gnu::always_inline]] inline void storeLanes(double* to, Lanes v)
{
    std::memcpy(to, &v, sizeof v);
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

[[gnu::always_inline]] inline void subtractScaledBody(double* target, const double* source,
                                                      double factor, int count)
{
    int m = 0;
    for (; m + 4 <= count; m += 4)
        storeLanes(target + m, loadLanes(target + m) - loadLanes(source + m) * factor);
    for (; m < count; ++m)
        target[m] -= source[m] * factor;
}

// target[m] -= source0[m] * factor0, then -= source1[m] * factor1, for m < count.
[[gnu::always_inline]] inline void subtractTwoScaledBody(double* target, const double* source0,
                                                         double factor0, const double* source1,
                                                         double factor1, int count)
{
    int m = 0;
    for (; m + 4 <= count; m += 4)
        storeLanes(target + m, (loadLanes(target + m) - loadLanes(source0 + m) * factor0) -
                                   loadLanes(source1 + m) * factor1);
    for (; m < count; ++m)
        target[m] = (target[m] - source0[m] * factor0) - source1[m] * factor1;
}

// One chunk of four errors of the update below: the new values are stored, and their terms of the
// next cross sum added to `sum`; `previous` carries the chunk's new backward errors to the next.
[[gnu::always_inline]] inline void burgUpdateChunk(double* forward, double* backward, double k,
                                                   Lanes& previous, Lanes& sum)
{
    using Index = long long __attribute__((vector_size(4 * sizeof(long long))));
    constexpr Index shiftIn = {3, 4, 5, 6}; // the previous chunk's last lane, then three of this
    const Lanes f = loadLanes(forward);
    const Lanes b = loadLanes(backward);
    const Lanes newForward = f + k * b;
    const Lanes newBackward = b + k * f;
    storeLanes(forward, newForward);
    storeLanes(backward, newBackward);
    sum += newForward * __builtin_shuffle(previous, newBackward, shiftIn);
    previous = newBackward;
}

// The update with the next order's cross sum taken from the new values while they are in
// registers: term m pairs forward[m + 1] with backward[m], so each chunk of new forward errors
// meets the backward errors one place earlier. Two chunk sums alternate so that the additions do
// not wait on each other.
[[gnu::always_inline]] inline double burgUpdateBody(double* forward, double* backward, double k,
                                                    int count)
{
    Lanes even = {};
    Lanes odd = {};
    Lanes previous = {};
    int m = 0;
    for (; m + 8 <= count; m += 8)
    {
        burgUpdateChunk(forward + m, backward + m, k, previous, even);
        burgUpdateChunk(forward + m + 4, backward + m + 4, k, previous, odd);
    }
    const Lanes sum = even + odd;
    double cross = (sum[0] + sum[1]) + (sum[2] + sum[3]);
    double before = previous[3];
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
[[gnu::always_inline]] inline void predictionErrorsBody(const double* a, int q, const double* x,
                                                        int direction, double* out, int from,
                                                        int to)
{
    int i = from;
    for (; i + 8 <= to; i += 8)
    {
        Lanes low = {};
        Lanes high = {};
        const double* at = x + i;
        for (int t = 0; t <= q; ++t, at += direction)
        {
            const double tap = a[t];
            low += tap * loadLanes(at);
            high += tap * loadLanes(at + 4);
        }
        storeLanes(out + i, low);
        storeLanes(out + i + 4, high);
    }
    for (; i < to; ++i)
    {
        double sum = 0.0;
        for (int t = 0; t <= q; ++t)
            sum += a[t] * x[i + direction * t];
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

[[gnu::always_inline]] inline void eliminateBody(double* column, int stride, int extent,
                                                 double inverse, int firstRow)
{
    for (int m = std::max(1, firstRow); m <= extent; ++m)
        column[m] *= inverse;
    for (int k = 1; k <= extent; ++k)
    {
        // Column k on, from its diagonal, takes the products of this column's rows k on.
        const int skip = std::max(0, firstRow - k);
        subtractScaledBody(column + k * stride + skip, column + k + skip, column[k],
                           extent - k + 1 - skip);
    }
}

// The later columns' updates from two columns in one pass, for half the loads and stores. The
// second column reaches at least one row further than the first less one (the profile only
// widens), so its range covers the first's.
[[gnu::always_inline]] inline void eliminateTwoBody(double* first, int stride, int extent0,
                                                    int extent1)
{
    const double* const second = first + stride;
    for (int k = 2; k <= extent1 + 1; ++k)
    {
        double* const target = first + k * stride;
        const double* const source1 = second + k - 1;
        const double factor1 = second[k - 1];
        const int both = k <= extent0 ? extent0 - k + 1 : 0;
        if (both > 0)
            subtractTwoScaledBody(target, first + k, first[k], source1, factor1, both);
        subtractScaledBody(target + both, source1 + both, factor1, extent1 + 2 - k - both);
    }
}

double dotPortable(const double* x, const double* y, int count)
{
    return dotBody(x, y, count);
}

void subtractScaledPortable(double* target, const double* source, double factor, int count)
{
    subtractScaledBody(target, source, factor, count);
}

double burgUpdatePortable(double* forward, double* backward, double k, int count)
{
    return burgUpdateBody(forward, backward, k, count);
}

void predictionErrorsPortable(const double* a, int q, const double* x, int direction, double* out,
                              int from, int to)
{
    predictionErrorsBody(a, q, x, direction, out, from, to);
}

void windowLevelsPortable(const double* prefix, int span, double floor, double* out, int count)
{
    windowLevelsBody(prefix, span, floor, out, count);
}

void eliminatePortable(double* column, int stride, int extent, double inverse, int firstRow)
{
    eliminateBody(column, stride, extent, inverse, firstRow);
}

void eliminateTwoPortable(double* first, int stride, int extent0, int extent1)
{
    eliminateTwoBody(first, stride, extent0, extent1);
}

[[gnu::target("avx2")]] double dotAvx2(const double* x, const double* y, int count)
{
    return dotBody(x, y, count);
}

[[gnu::target("avx2")]] void subtractScaledAvx2(double* target, const double* source, double factor,
                                                int count)
{
    subtractScaledBody(target, source, factor, count);
}

[[gnu::target("avx2")]] double burgUpdateAvx2(double* forward, double* backward, double k,
                                              int count)
{
    return burgUpdateBody(forward, backward, k, count);
}

[[gnu::target("avx2")]] void predictionErrorsAvx2(const double* a, int q, const double* x,
                                                  int direction, double* out, int from, int to)
{
    predictionErrorsBody(a, q, x, direction, out, from, to);
}

[[gnu::target("avx2")]] void windowLevelsAvx2(const double* prefix, int span, double floor,
                                              double* out, int count)
{
    windowLevelsBody(prefix, span, floor, out, count);
}

[[gnu::target("avx2")]] void eliminateAvx2(double* column, int stride, int extent, double inverse,
                                           int firstRow)
{
    eliminateBody(column, stride, extent, inverse, firstRow);
}

[[gnu::target("avx2")]] void eliminateTwoAvx2(double* first, int stride, int extent0, int extent1)
{
    eliminateTwoBody(first, stride, extent0, extent1);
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
