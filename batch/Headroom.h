#pragma once

// The gain in whole 0.1 dB steps, closest to 0 and at most 0 (down to -24 dB), that brings a
// true peak of peakDb dBFS to the -0.1 dBFS ceiling or below.
double headroomTrimDb(double peakDb);
