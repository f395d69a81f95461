#pragma once

#include <cstdint>
#include <vector>

// Generated stereo music for the benchmarks, and hard clipping at the level that gives a chosen
// input SDR.
namespace clipped_music
{
using Channels = std::vector<std::vector<float>>;

constexpr int kChannels = 2;

// Harmonic notes with decaying envelopes, percussive transients (noise bursts and a falling low
// tone) and a noise floor; the two channels pan differently and carry their own noise. Peak 0.9.
Channels makeMusic(double rate, double seconds, uint32_t seed);

// Percussive and tonal material, each stereo with peak 0.9:
// kick, snare and hi-hat hits on a sixteenth-note grid at 120 bpm, attacks of 0 to 1 ms;
Channels makeDrums(double rate, double seconds, uint32_t seed);
// Karplus-Strong plucked strings, 80 to 640 Hz, every 0.2 to 0.5 s;
Channels makePlucks(double rate, double seconds, uint32_t seed);
// drums, a low-passed sawtooth bass line in eighth notes and plucked strings;
Channels makeBand(double rate, double seconds, uint32_t seed);
// held chords of three or four harmonic tones, changing every 0.5 to 1 s;
Channels makeChords(double rate, double seconds, uint32_t seed);
// a legato reed melody with vibrato and breath noise, 150 to 700 Hz.
Channels makeReed(double rate, double seconds, uint32_t seed);

// The rail the engine derives from a threshold, so that the clipped level and the rail agree.
float railFor(double thresholdDb);

Channels hardClip(const Channels& clean, float level);

// SDR in dB of estimate against reference over every sample of every channel.
double sdrDb(const Channels& reference, const Channels& estimate);

struct ClipLevel
{
    double thresholdDb = 0.0;
    float level = 1.0f;
    Channels clipped;
    double inputSdr = 0.0;
};

// The clip level whose input SDR meets the target, by bisection on the threshold in dB (the SDR
// grows with the level).
ClipLevel findClipLevel(const Channels& clean, double targetSdr);
} // namespace clipped_music
