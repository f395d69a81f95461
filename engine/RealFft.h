#pragma once

#include <cstddef>

// A block of floats aligned for the vector units, owned and move-only.
class AlignedFloats
{
public:
    AlignedFloats() = default;
    ~AlignedFloats() { reset(); }
    AlignedFloats(const AlignedFloats&) = delete;
    AlignedFloats& operator=(const AlignedFloats&) = delete;
    AlignedFloats(AlignedFloats&& other) noexcept;
    AlignedFloats& operator=(AlignedFloats&& other) noexcept;

    // Replaces the block by count zeroed floats; allocates, so never on the audio path.
    void allocate(std::size_t count);
    void reset();

    float* data() { return values; }
    const float* data() const { return values; }
    std::size_t size() const { return count; }
    float& operator[](std::size_t i) { return values[i]; }
    float operator[](std::size_t i) const { return values[i]; }

private:
    float* values = nullptr;
    std::size_t count = 0;
};

// Real transform of an even size N with a unitary scaling (1/sqrt(N) both ways). Spectra use
// the packed layout of N floats: entry 0 the zero-frequency bin, entry 1 the half-rate bin
// (both real), entries 2k and 2k+1 the real and imaginary parts of bin k, k = 1 .. N/2-1.
// Plans and buffers are made in prepare; forward and inverse neither allocate nor lock, and
// source and destination may be the same buffer.
class RealFft
{
public:
    RealFft() = default;
    ~RealFft() { release(); }
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    // Plans the transform of size n (even, at least 4); false when that fails.
    bool prepare(int n);
    void release();

    int size() const { return length; }
    bool isPrepared() const { return forwardPlan != nullptr; }

    void forward(const float* time, float* spectrum);
    void inverse(const float* spectrum, float* time);

private:
    int length = 0;
    float scale = 1.0f;
    void* forwardPlan = nullptr;
    void* inversePlan = nullptr;
    AlignedFloats timeBuffer; // N real samples
    AlignedFloats binBuffer;  // N/2 + 1 complex bins, interleaved
};
