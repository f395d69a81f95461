#include "engine/RealFft.h"

#include <fftw3.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace
{

// FFTW's planner and allocator are not thread-safe, and engines are prepared on several threads
// at once (the host's and the batch workers'); only execution may run concurrently.
std::mutex& plannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Plans alive in the process, counted under the planner mutex. FFTW keeps its planner and
// solvers until fftwf_cleanup; releasing them with the last plan means that a plug-in module
// unloaded by its host leaves nothing of FFTW behind.
int livePlans = 0;

void destroyPlan(void*& plan)
{
    if (plan == nullptr)
        return;
    fftwf_destroy_plan(static_cast<fftwf_plan>(plan));
    plan = nullptr;
    if (--livePlans == 0)
        fftwf_cleanup();
}

} // namespace

AlignedFloats::AlignedFloats(AlignedFloats&& other) noexcept
    : values(std::exchange(other.values, nullptr)), count(std::exchange(other.count, 0))
{
}

AlignedFloats& AlignedFloats::operator=(AlignedFloats&& other) noexcept
{
    if (this != &other)
    {
        reset();
        values = std::exchange(other.values, nullptr);
        count = std::exchange(other.count, 0);
    }
    return *this;
}

void AlignedFloats::allocate(std::size_t newCount)
{
    reset();
    if (newCount == 0)
        return;
    {
        std::lock_guard<std::mutex> lock(plannerMutex());
        values = fftwf_alloc_real(newCount);
    }
    if (values == nullptr)
        throw std::bad_alloc();
    count = newCount;
    std::memset(values, 0, count * sizeof(float));
}

void AlignedFloats::reset()
{
    if (values == nullptr)
        return;
    std::lock_guard<std::mutex> lock(plannerMutex());
    fftwf_free(values);
    values = nullptr;
    count = 0;
}

bool RealFft::prepare(int n)
{
    release();
    if (n < 4 || n % 2 != 0)
        return false;
    timeBuffer.allocate(static_cast<std::size_t>(n));
    binBuffer.allocate(static_cast<std::size_t>(n) + 2);
    auto* bins = reinterpret_cast<fftwf_complex*>(binBuffer.data());
    {
        // FFTW_ESTIMATE plans without measuring, so every run computes exactly the same way.
        std::lock_guard<std::mutex> lock(plannerMutex());
        forwardPlan = fftwf_plan_dft_r2c_1d(n, timeBuffer.data(), bins, FFTW_ESTIMATE);
        inversePlan = fftwf_plan_dft_c2r_1d(n, bins, timeBuffer.data(), FFTW_ESTIMATE);
        livePlans += (forwardPlan != nullptr ? 1 : 0) + (inversePlan != nullptr ? 1 : 0);
    }
    if (forwardPlan == nullptr || inversePlan == nullptr)
    {
        release();
        return false;
    }
    length = n;
    scale = static_cast<float>(1.0 / std::sqrt(static_cast<double>(n)));
    return true;
}

void RealFft::release()
{
    {
        std::lock_guard<std::mutex> lock(plannerMutex());
        destroyPlan(forwardPlan);
        destroyPlan(inversePlan);
    }
    timeBuffer.reset();
    binBuffer.reset();
    length = 0;
    scale = 1.0f;
}

void RealFft::forward(const float* time, float* spectrum)
{
    auto* bins = binBuffer.data();
    auto* binsComplex = reinterpret_cast<fftwf_complex*>(bins);
    // An out-of-place real-to-complex transform leaves its input alone, so an aligned source
    // is read directly.
    if (fftwf_alignment_of(const_cast<float*>(time)) == fftwf_alignment_of(timeBuffer.data()))
    {
        fftwf_execute_dft_r2c(static_cast<fftwf_plan>(forwardPlan), const_cast<float*>(time),
                              binsComplex);
    }
    else
    {
        std::memcpy(timeBuffer.data(), time, static_cast<std::size_t>(length) * sizeof(float));
        fftwf_execute_dft_r2c(static_cast<fftwf_plan>(forwardPlan), timeBuffer.data(), binsComplex);
    }
    // FFTW's bins 1 .. N/2-1 already sit at entries 2 .. N-1; only the half-rate bin moves.
    spectrum[0] = bins[0] * scale;
    spectrum[1] = bins[length] * scale;
    for (int i = 2; i < length; ++i)
        spectrum[i] = bins[i] * scale;
}

void RealFft::inverse(const float* spectrum, float* time)
{
    float* bins = binBuffer.data();
    bins[0] = spectrum[0] * scale;
    bins[1] = 0.0f;
    for (int i = 2; i < length; ++i)
        bins[i] = spectrum[i] * scale;
    bins[length] = spectrum[1] * scale;
    bins[length + 1] = 0.0f;
    auto* binsComplex = reinterpret_cast<fftwf_complex*>(bins);
    if (fftwf_alignment_of(time) == fftwf_alignment_of(timeBuffer.data()))
    {
        fftwf_execute_dft_c2r(static_cast<fftwf_plan>(inversePlan), binsComplex, time);
        return;
    }
    fftwf_execute_dft_c2r(static_cast<fftwf_plan>(inversePlan), binsComplex, timeBuffer.data());
    std::memcpy(time, timeBuffer.data(), static_cast<std::size_t>(length) * sizeof(float));
}
