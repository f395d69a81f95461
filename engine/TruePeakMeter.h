#pragma once

#include <cstdint>

// Inter-sample peak estimate by 4x oversampling: for every sample, three points between two
// samples are interpolated by a windowed-sinc polyphase filter. The reading lags the input by
// kDelay samples; flush with at least kDelay zeros to measure the end of a stream.
class TruePeakMeter
{
public:
    static constexpr int kPhases = 3;
    static constexpr int kTaps = 48;
    static constexpr int kTableSize = kPhases * kTaps;
    static constexpr int kDelay = 24;

    TruePeakMeter();

    void push(double x);
    // Largest magnitude of the sample kDelay pushes back and of the three points after it.
    double read() const;
    void fillHistory(double value);
    void reset();

    // Fills a kTableSize table, phase by phase; phase p interpolates at (p + 1) / 4.
    static void buildTable(double* out);
    // The table shared by every meter in the process, built once on first use.
    static const double* sharedTable();

private:
    const double* table;
    double history[2 * kTaps];
    int32_t position = 0;
    double delayedSample = 0.0;
    double oversampledPeak = 0.0;
};
