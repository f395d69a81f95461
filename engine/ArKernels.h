#pragma once

// The inner loops of the AR fit and of the banded solve, built twice: for any x86-64 processor,
// and with AVX2 for the processors that have it. Both sets do the same arithmetic in the same
// order, only in wider registers, so they give the same results to the bit: a repair comes out
// the same on every machine. A workspace takes its set when it is prepared.
struct ArKernels
{
    const char* name;

    // Sum of x[i] * y[i] over i < count.
    double (*dot)(const double* x, const double* y, int count);
    // target[m] -= source[m] * factor for m < count.
    void (*subtractScaled)(double* target, const double* source, double factor, int count);
    // One order of Burg's error update over aligned arrays: forward[m] += k * backward[m] and
    // backward[m] += k * forward[m], both from the old values, for m < count. Returns the next
    // order's cross sum from the new values: forward[m + 1] * backward[m] over m < count - 1.
    double (*burgUpdate)(double* forward, double* backward, double k, int count);
    // out[i] = sum over t = 0..q of a[t] * x[i - t], for i in [from, to): the prediction errors
    // of a model. Each sum is taken in tap order from 0, so a row comes out the same whichever
    // range it is computed in.
    void (*predictionErrors)(const double* a, int q, const double* x, double* out, int from,
                             int to);
    // out[i] = sqrt(max(0, (prefix[i + span] - prefix[i]) / span)) + floor for i < count: the
    // root mean square of `span` successive values from the prefix sums of their squares, plus a
    // floor (the local error levels of a detector).
    void (*windowLevels)(const double* prefix, int span, double floor, double* out, int count);
    // The elimination of one band column whose pivot is known (the column and its successors each
    // `stride` apart, entry m of a column being the element m rows below its diagonal): scales its
    // entries from row `firstRow` on (1 for a whole column) by `inverse` and takes their products
    // out of the `extent` columns after it.
    void (*eliminate)(double* column, int stride, int extent, double inverse, int firstRow);
    // The eliminations of two successive columns, both already scaled and the first's product
    // already taken out of the second, from the columns fromColumn to toColumn after the first
    // (2 is the first one after the pair): each entry takes the first column's update and then
    // the second's, as two eliminations one after the other would.
    void (*eliminateTwo)(double* first, int stride, int extent0, int extent1, int fromColumn,
                         int toColumn);

    static const ArKernels& portable();
    // The AVX2 set, or null where the processor or the system lacks AVX2.
    static const ArKernels* avx2();
    // The fastest set this machine runs.
    static const ArKernels& fastest();
};
