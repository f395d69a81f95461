#pragma once

// Conversions from user values (sample rate, decibels, percentages) to the numbers the signal
// path uses. Decibels always go through 10^(dB * 0.05) in double precision.

// 1 up to 50 kHz, 2 up to 100 kHz, 4 above; every size of the engine scales with it.
int rateFactor(double sampleRate);

// Above 50 kHz: the rate factor is at least 2 and de-click spreads its analysis over one more hop.
bool isHighRate(double sampleRate);

double dbToGain(double dB);

// Exactly 1 for a trim within 1e-4 dB of zero, so a centred knob leaves the signal untouched.
double trimGain(double dB);

// De-click detection factor: 10 at 0 %, 6 at 50 %, 3.6 at 100 %.
double sensitivityToThreshold(double percent);

// De-crackle detection factor: 5 at 0 %, 4 at 50 %, 3.2 at 100 %.
double amountToThreshold(double percent);

// Learned rails become thresholds this far below the levels found; the two rails are linked when
// both were found within kLinkToleranceDb of each other.
constexpr double kLearnedRailMarginDb = 0.01;
constexpr double kLinkToleranceDb = 0.005;

// Limits a threshold to [-30, +6] dBFS; NaN gives -30.
double clampThresholdDb(double dB);
