/*
 * Tests the workspace that fits an autoregressive model to a window with Burg's method and then
 * rebuilds missing samples by least squares. A workspace is prepared for the largest window, order
 * and number of unknowns, loaded with samples and marks, fitted, and then interpolated with the
 * coefficients the fit left in it. Results are held against processes with known coefficients,
 * against sums written out, and against a dense solver. The resumable forms, which spend a work
 * budget per call, must give the same bits as the one-shot forms. Several tests repeat this for
 * the kernel sets the machine offers.
 */
#include "engine/ArWorkspace.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace
{
// With side 1 this is a lower bound that no ordinary sample falls below, so such a sample is
// neither pinned nor clamped.
constexpr double noBound = -1e300;

// Every kernel set this machine runs: the portable one, and the AVX2 one where the processor has
// it. The solver is checked on each, since a user's machine may take either.
std::vector<const ArKernels*> kernelSets()
{
    std::vector<const ArKernels*> sets = {&ArKernels::portable()};
    if (ArKernels::avx2() != nullptr)
        sets.push_back(ArKernels::avx2());
    return sets;
}

// The most a call with this budget may spend when one indivisible step can overshoot it.
std::int64_t overshootLimit(std::int64_t budget, std::int64_t largestStep)
{
    // Compares before it adds, because unlimitedBudget plus a step could overflow. With budget 7
    // and a largest step of 1024 the limit is 1031, and callers assert that the spend stays
    // strictly below it.
    return budget > ArWorkspace::unlimitedBudget - largestStep ? ArWorkspace::unlimitedBudget
                                                               : budget + largestStep;
}

// ---- Burg ----

// x(t) = w(t) - a1 x(t-1) - ... - ap x(t-p): the process whose prediction-error filter is a.
std::vector<double> arProcess(const std::vector<double>& a, int length, unsigned seed)
{
    // A fixed seed gives the same signal on each run. The first order samples stay zero so that
    // x[t - k] never reaches before the start.
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    const int order = static_cast<int>(a.size()) - 1;
    std::vector<double> x(static_cast<std::size_t>(length) + 1000, 0.0);
    for (int t = order; t < static_cast<int>(x.size()); ++t)
    {
        double value = noise(random);
        for (int k = 1; k <= order; ++k)
            value -= a[k] * x[t - k];
        x[t] = value;
    }
    return {x.end() - length, x.end()}; // without the start-up transient
}

struct ArProcessCase
{
    const char* name;
    std::vector<double> a;
    int fitOrder;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ArProcessCase& c, std::ostream* os)
{
    *os << c.name;
}

class BurgRecoversProcess : public testing::TestWithParam<ArProcessCase>
{
};

TEST_P(BurgRecoversProcess, CoefficientsOfAKnownProcess)
{
    const ArProcessCase& c = GetParam();
    constexpr int length = 16384;
    const std::vector<double> x = arProcess(c.a, length, 7);

    ArWorkspace ws;
    // Prepared for order 8 whatever the case fits, so that the coefficients above the fitted order
    // can be checked to be exactly zero. Room for one unknown is enough, as nothing is
    // interpolated.
    ws.prepare(length, 8, 1);
    std::copy(x.begin(), x.end(), ws.samples.begin());
    ASSERT_EQ(ws.burgEstimate(length, c.fitOrder), c.fitOrder);
    EXPECT_EQ(ws.orderReached, c.fitOrder);

    EXPECT_EQ(ws.coefficients[0], 1.0);
    for (int k = 1; k <= 8; ++k)
    {
        // The coefficients are estimated from a random signal, so they only come close: the error
        // shrinks with the square root of the length, here to the order of 1 / 128, and 0.03
        // leaves a few times that.
        const double expected = k < static_cast<int>(c.a.size()) ? c.a[k] : 0.0;
        if (k > c.fitOrder)
            EXPECT_EQ(ws.coefficients[k], 0.0) << "a[" << k << "]";
        else
            EXPECT_NEAR(ws.coefficients[k], expected, 0.03) << "a[" << k << "]";
    }
}

// Resonances at radius 0.9 / 0.95: a1 = -2 r cos(theta), a2 = r^2 per pole pair.
INSTANTIATE_TEST_SUITE_P(
    Processes, BurgRecoversProcess,
    testing::Values(ArProcessCase{"Ar2", {1.0, -1.8 * std::cos(0.3), 0.81}, 2},
                    // (1 - 1.2728 z^-1 + 0.81 z^-2)(1 + 0.9 z^-1 + 0.9025 z^-2)
                    ArProcessCase{"Ar4", {1.0, -0.3728, 0.56448, -0.419967, 0.731025}, 4},
                    ArProcessCase{
                        "Ar4FittedWithOrder8", {1.0, -0.3728, 0.56448, -0.419967, 0.731025}, 8}),
    [](const testing::TestParamInfo<ArProcessCase>& param) { return param.param.name; });

TEST(ArWorkspaceBurg, WindowsWithoutAModelGiveOrderZero)
{
    ArWorkspace ws;
    ws.prepare(256, 16, 8);
    const std::vector<double> x = arProcess({1.0, -0.9}, 256, 1);
    std::copy(x.begin(), x.end(), ws.samples.begin());
    // A real fit first, so that the window of zeros below has old coefficients to clear and an old
    // order to keep.
    ASSERT_EQ(ws.burgEstimate(256, 4), 4);

    std::fill(ws.samples.begin(), ws.samples.end(), 0.0);
    EXPECT_EQ(ws.burgEstimate(256, 16), 0);
    EXPECT_EQ(ws.orderReached, 4) << "a fit that found no energy keeps the last order reached";
    EXPECT_EQ(ws.coefficients[0], 1.0);
    for (int k = 1; k <= 16; ++k)
        EXPECT_EQ(ws.coefficients[k], 0.0);

    // One sample has energy but no neighbour to predict it from, so the order is zero. Unlike the
    // silent window, this resets orderReached.
    ws.samples[0] = 0.5;
    EXPECT_EQ(ws.burgEstimate(1, 16), 0);
    EXPECT_EQ(ws.orderReached, 0);

    EXPECT_EQ(ws.burgEstimate(0, 16), 0);

    std::copy(x.begin(), x.end(), ws.samples.begin());
    ws.samples[100] = std::nan("");
    EXPECT_EQ(ws.burgEstimate(256, 16), 0);

    // A constant is predicted perfectly by x(n) = x(n-1): reflection coefficient -1, refused.
    std::fill(ws.samples.begin(), ws.samples.end(), 0.25);
    EXPECT_EQ(ws.burgEstimate(256, 16), 0);
    EXPECT_EQ(ws.coefficients[1], 0.0);
}

TEST(ArWorkspaceBurg, SizesBeyondThePreparedOnesAreLimitedToThem)
{
    const std::vector<double> x = arProcess({1.0, -1.8 * std::cos(0.3), 0.81}, 300, 3);
    ArWorkspace ws;
    ws.prepare(300, 6, 8);
    std::copy(x.begin(), x.end(), ws.samples.begin());
    ASSERT_EQ(ws.burgEstimate(300, 6), 6);
    const std::vector<double> expected = ws.coefficients;

    // Length 5000 is cut to 300 and order 60 to 6, so the same samples give the same coefficients.
    // An unprepared workspace is cut to nothing: order zero, and an interpolation that succeeds
    // because there is nothing to do.
    EXPECT_EQ(ws.burgEstimate(5000, 60), 6);
    EXPECT_EQ(ws.coefficients, expected);

    ArWorkspace unprepared;
    EXPECT_EQ(unprepared.burgEstimate(100, 4), 0);
    EXPECT_TRUE(unprepared.lsarInterpolate(100, 4));
}

// De-click detects with the fit's own prediction errors, so they must be the model's residuals:
// checked against the sums written out, for a fit that reaches its order cap and one that stops
// early (a quiet pure sine leaves no error energy after two orders), on each kernel set.
TEST(ArWorkspaceBurg, TheFitsPredictionErrorsAreTheModelsResiduals)
{
    constexpr int n = 600;
    std::vector<double> sine(n);
    for (int t = 0; t < n; ++t)
        sine[t] = 1e-9 * std::sin(0.05 * t);
    const struct
    {
        const char* name;
        std::vector<double> x;
        int cap;
        bool stopsEarly;
    } fits[] = {
        {"AR(4) to order 12", arProcess({1.0, -0.3728, 0.56448, -0.419967, 0.731025}, n, 7), 12,
         false},
        {"sine", sine, 32, true},
    };
    for (const ArKernels* kernels : kernelSets())
    {
        for (const auto& fit : fits)
        {
            SCOPED_TRACE(std::string(kernels->name) + ", " + fit.name);
            const std::vector<double>& x = fit.x;
            ArWorkspace ws;
            ws.prepare(n, fit.cap, 8, *kernels);
            std::copy(x.begin(), x.end(), ws.samples.begin());
            const int q = ws.burgEstimate(n, fit.cap);
            ASSERT_GE(q, 2);
            ASSERT_EQ(q < fit.cap, fit.stopsEarly) << "order " << q;
            const double* const a = ws.coefficients.data();
            // At sample m the forward error predicts x[m] from the q samples before it, and the
            // backward error from the q samples after it. Only positions with a full run of
            // neighbours are compared: m >= q for the first and m + q < n for the second.
            for (int m = 0; m < n; ++m)
            {
                double forward = 0.0;
                double backward = 0.0;
                double scale = 0.0;
                for (int t = 0; t <= q; ++t)
                {
                    if (m - t >= 0)
                        forward += a[t] * x[m - t];
                    if (m + t < n)
                        backward += a[t] * x[m + t];
                    // The terms nearly cancel when the model predicts well, so the tolerance
                    // follows the size of the terms, not of their sum. The indices are held inside
                    // the window for the positions that are not compared.
                    scale += std::abs(a[t]) * (std::abs(x[std::max(m - t, 0)]) +
                                               std::abs(x[std::min(m + t, n - 1)]));
                }
                if (m >= q)
                {
                    ASSERT_NEAR(ws.forwardErrors()[m], forward, 1e-12 * scale) << "sample " << m;
                }
                if (m + q < n)
                {
                    ASSERT_NEAR(ws.backwardErrors()[m], backward, 1e-12 * scale) << "sample " << m;
                }
            }
        }
    }
}

// A sine obeys a recursion of order two, x(t) = 2 cos(w) x(t-1) - x(t-2), so orders beyond that
// have almost nothing left to predict. The coefficients must stay finite there, and the residual
// energy has to stay below 1e-8 of the signal's.
TEST(ArWorkspaceBurg, PureSineGivesAFiniteModelThatPredictsIt)
{
    constexpr int n = 1024;
    ArWorkspace ws;
    ws.prepare(n, 32, 1);
    for (int t = 0; t < n; ++t)
        ws.samples[t] = 0.8 * std::sin(2.0 * std::numbers::pi * 1000.0 / 48000.0 * t);

    const int order = ws.burgEstimate(n, 32);
    ASSERT_GE(order, 2);
    for (double a : ws.coefficients)
        ASSERT_TRUE(std::isfinite(a));

    double error = 0.0;
    double energy = 0.0;
    for (int t = order; t < n; ++t)
    {
        double e = 0.0;
        for (int k = 0; k <= order; ++k)
            e += ws.coefficients[k] * ws.samples[t - k];
        error += e * e;
        energy += ws.samples[t] * ws.samples[t];
    }
    EXPECT_LT(error, 1e-8 * energy);
}

// ---- Least-squares interpolation ----

// The window a test hands to the workspace.
struct Window
{
    std::vector<double> truth; // the signal before anything was marked missing
    std::vector<double> x;
    std::vector<std::uint8_t> missing;
    std::vector<double> bound;
    std::vector<std::int8_t> side;
    // How many missing samples the workspace is prepared to solve for; further ones keep their
    // fill and are only clamped.
    int maxMissing = 0;

    int size() const { return static_cast<int>(x.size()); }

    // prepare must have run with at least this window size: the copies write into buffers it has
    // sized.
    void load(ArWorkspace& ws) const
    {
        std::copy(x.begin(), x.end(), ws.samples.begin());
        std::copy(missing.begin(), missing.end(), ws.missing.begin());
        std::copy(bound.begin(), bound.end(), ws.bounds.begin());
        std::copy(side.begin(), side.end(), ws.boundSide.begin());
    }

    void markUnbounded(int start, int length, double fill = 0.0)
    {
        for (int k = start; k < start + length; ++k)
        {
            missing[k] = 1;
            x[k] = fill;
            bound[k] = noBound;
            side[k] = 1;
        }
    }

    // boundSide gives the direction: above zero the sample must not lie below level, otherwise it
    // must not lie above it. fill is what the fit sees in the gap before the repair.
    void markBounded(int k, double level, std::int8_t boundSide, double fill)
    {
        missing[k] = 1;
        x[k] = fill;
        bound[k] = level;
        side[k] = boundSide;
    }
};

constexpr int windowSize = 512;
constexpr int fitOrder = 16;

// Three sines with a little noise. The noise leaves prediction error at each order; without it a
// fit can stop early, as the quiet sine above does, and the callers assert that fitOrder is
// reached.
Window sineMix()
{
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0.0, 0.01);
    Window w;
    w.truth.resize(windowSize);
    for (int t = 0; t < windowSize; ++t)
        w.truth[t] = 0.5 * std::sin(2.0 * std::numbers::pi * 0.013 * t) +
                     0.3 * std::sin(2.0 * std::numbers::pi * 0.041 * t + 1.0) +
                     0.2 * std::sin(2.0 * std::numbers::pi * 0.087 * t + 2.0) + noise(random);
    w.x = w.truth;
    w.missing.assign(windowSize, 0);
    w.bound.assign(windowSize, 0.0);
    w.side.assign(windowSize, 1);
    w.maxMissing = windowSize;
    return w;
}

struct GapCase
{
    const char* name;
    // Marks the gaps in a fresh sineMix. It may also lower maxMissing, so it has to run before
    // prepare.
    void (*layout)(Window&);
    // What the case must exercise, checked on the reference.
    bool pins = false;
    bool solveLimit = false;
    bool clampOutsideSolve = false;
};

void PrintTo(const GapCase& c, std::ostream* os)
{
    *os << c.name;
}

const GapCase gapCases[] = {
    {"SingleSample", [](Window& w) { w.markUnbounded(200, 1); }},
    {"OneGap", [](Window& w) { w.markUnbounded(180, 40); }},
    {"GapsCoupledAndApart",
     [](Window& w)
     {
         w.markUnbounded(100, 3);
         w.markUnbounded(110, 8); // within the model order of the first
         w.markUnbounded(300, 30);
     }},
    {"GapAtWindowStart",
     [](Window& w)
     {
         // Below the model order a missing sample is neither solved nor clamped, however
         // wrong its fill is.
         for (int k = 0; k < fitOrder; ++k)
             w.markBounded(k, 10.0, 1, 0.0);
         w.markUnbounded(fitOrder, 14);
     }},
    {"GapAtWindowEnd", [](Window& w) { w.markUnbounded(windowSize - 32, 32); }},
    {"MoreMissingThanSolved",
     [](Window& w)
     {
         // Samples 200 to 219 use up the 20 unknowns. Samples 220 to 239 keep the fill 0.0 until
         // the final clamp lifts them to 5.0.
         w.maxMissing = 20;
         w.markUnbounded(200, 20);
         for (int k = 220; k < 240; ++k)
             w.markBounded(k, 5.0, 1, 0.0); // kept, but clamped at the end
     },
     false, false, true},
    {"ClippedPeaks",
     [](Window& w)
     {
         for (int k = 0; k < w.size(); ++k)
         {
             if (w.truth[k] > 0.6)
                 w.markBounded(k, 0.6, 1, 0.6);
             else if (w.truth[k] < -0.6)
                 w.markBounded(k, -0.6, -1, -0.6);
         }
     },
     true},
    {"BoundsThatPin",
     [](Window& w)
     {
         // The solution lies close to the truth, so a lower bound of truth + 0.3, or an upper one
         // of truth - 0.3, is broken by a solve and the sample is pinned there. The neighbours are
         // then solved again around it.
         w.markUnbounded(200, 30);
         w.markBounded(205, w.truth[205] + 0.3, 1, 0.0);
         w.markBounded(215, w.truth[215] + 0.3, 1, 0.0);
         w.markBounded(222, w.truth[222] - 0.3, 0, 0.0); // side 0 bounds from above too
     },
     true},
    {"PinsBeyondTheFourthSolve",
     [](Window& w)
     {
         // Each solve pushes another bounded sample over its bound; the fourth solve still pins
         // one, and no fifth solve follows.
         w.markUnbounded(200, 24);
         w.markBounded(208, w.truth[208] - 0.195, 1, 0.0);
         w.markBounded(210, w.truth[210] - 0.084, -1, 0.0);
         w.markBounded(214, w.truth[214] + 0.192, 1, 0.0);
         w.markBounded(215, w.truth[215] - 0.162, -1, 0.0);
         w.markBounded(222, w.truth[222] - 0.279, 1, 0.0);
     },
     true, true},
};

// The fixture window of a case with the model the workspace fits to it.
struct PreparedCase
{
    Window window;
    int order = 0;
};

PreparedCase prepareCase(const GapCase& c, ArWorkspace& ws,
                         const ArKernels& kernels = ArKernels::fastest())
{
    PreparedCase prepared{sineMix(), 0};
    // The layout comes first because it can change maxMissing, which prepare needs, and load comes
    // after prepare, which sizes the buffers. The model is fitted to the window with its fills in
    // place, so it is the model of the damaged signal, not of truth.
    c.layout(prepared.window);
    ws.prepare(windowSize, fitOrder, prepared.window.maxMissing, kernels);
    prepared.window.load(ws);
    prepared.order = ws.burgEstimate(windowSize, fitOrder);
    return prepared;
}

// ---- Dense reference ----

bool wrongSide(double v, double bound, std::int8_t side)
{
    return side > 0 ? v < bound : v > bound;
}

// Solves g s = r by Gaussian elimination with partial pivoting (g is n x n, row-major).
std::vector<double> solveDense(std::vector<double> g, std::vector<double> r)
{
    const std::size_t n = r.size();
    for (std::size_t col = 0; col < n; ++col)
    {
        // Bringing the largest value of the column to the diagonal keeps each factor at or below 1
        // in size, which limits the growth of rounding errors. The right-hand side is swapped
        // along with the rows.
        std::size_t pivot = col;
        for (std::size_t row = col + 1; row < n; ++row)
            if (std::abs(g[row * n + col]) > std::abs(g[pivot * n + col]))
                pivot = row;
        for (std::size_t k = 0; k < n; ++k)
            std::swap(g[col * n + k], g[pivot * n + k]);
        std::swap(r[col], r[pivot]);
        for (std::size_t row = col + 1; row < n; ++row)
        {
            const double factor = g[row * n + col] / g[col * n + col];
            for (std::size_t k = col; k < n; ++k)
                g[row * n + k] -= factor * g[col * n + k];
            r[row] -= factor * r[col];
        }
    }
    std::vector<double> s(n);
    // Back substitution from the last row. The test comes before the decrement, so the unsigned
    // index stops after row 0 instead of wrapping into the loop.
    for (std::size_t i = n; i-- > 0;)
    {
        double v = r[i];
        for (std::size_t k = i + 1; k < n; ++k)
            v -= g[i * n + k] * s[k];
        s[i] = v / g[i * n + i];
    }
    return s;
}

struct ReferenceResult
{
    std::vector<double> x;
    int solves = 0;
    bool pinned = false;
    bool stoppedBySolveLimit = false; // the fourth solve still pinned something
    bool clampedOutsideSolve = false;
};

// Minimises the prediction-error energy sum_{m=p}^{n-1} e(m)^2 (plus the diagonal loading) over
// the unknowns by writing out the whole least-squares problem, pins bound violations, up to four
// solves, then clamps every missing sample from p on.
ReferenceResult denseReference(const Window& w, const std::vector<double>& a, int p)
{
    const int n = w.size();
    ReferenceResult result{w.x};
    std::vector<double>& x = result.x;

    std::vector<int> unknowns;
    // The same choice the workspace has to make: nothing before p, where a row would reach back
    // past the window, and no more than maxMissing, taken from the left.
    for (int k = p; k < n && static_cast<int>(unknowns.size()) < w.maxMissing; ++k)
        if (w.missing[k])
            unknowns.push_back(k);

    double r0 = 0.0;
    for (int t = 0; t <= p; ++t)
        r0 += a[t] * a[t];

    while (!unknowns.empty() && result.solves < 4)
    {
        const std::size_t u = unknowns.size();
        // Unknowns are zeroed so that e0 below holds just the part of the error that comes from
        // known samples. Samples pinned in an earlier pass keep their bound and count as known.
        for (int k : unknowns)
            x[k] = 0.0;
        // e(m) = e0(m) + sum_j A(m, j) s_j over every row of the window.
        std::vector<double> g(u * u, 0.0);
        std::vector<double> rhs(u, 0.0);
        for (int m = p; m < n; ++m)
        {
            double e0 = 0.0;
            for (int k = 0; k <= p; ++k)
                e0 += a[k] * x[m - k];
            for (std::size_t i = 0; i < u; ++i)
            {
                // An unknown touches row m through coefficient a[li], where li is its distance
                // back from m. With p = 16, sample 200 appears in rows 200 to 216 and nowhere
                // else. Summing products over the rows builds the normal equations, with matrix
                // A'A and right-hand side -A'e0.
                const int li = m - unknowns[i];
                if (li < 0 || li > p)
                    continue;
                rhs[i] -= a[li] * e0;
                for (std::size_t j = 0; j < u; ++j)
                {
                    const int lj = m - unknowns[j];
                    if (lj >= 0 && lj <= p)
                        g[i * u + j] += a[li] * a[lj];
                }
            }
        }
        // A small loading, scaled by the sum of squares of a, keeps the matrix from turning
        // singular and hardly moves the result. The workspace has to agree with this solution to
        // 1e-9, so the value cannot be changed freely.
        for (std::size_t i = 0; i < u; ++i)
            g[i * u + i] += 1e-10 * r0;
        const std::vector<double> s = solveDense(g, rhs);
        ++result.solves;

        std::vector<int> kept;
        for (std::size_t i = 0; i < u; ++i)
        {
            const int k = unknowns[i];
            x[k] = s[i];
            if (wrongSide(x[k], w.bound[k], w.side[k]))
                x[k] = w.bound[k];
            else
                kept.push_back(k);
        }
        // No bound was broken, so this solution stands. Otherwise the pinned samples leave the
        // unknowns and the rest are solved again, so the list shrinks with each pass.
        if (kept.size() == u)
            break;
        result.pinned = true;
        result.stoppedBySolveLimit = result.solves == 4;
        unknowns = kept;
    }
    for (int k = p; k < n; ++k)
    {
        if (w.missing[k] && wrongSide(x[k], w.bound[k], w.side[k]))
        {
            x[k] = w.bound[k];
            result.clampedOutsideSolve = true;
        }
    }
    return result;
}

class LsarAgainstReference : public testing::TestWithParam<GapCase>
{
};

TEST_P(LsarAgainstReference, MatchesTheDenseLeastSquaresSolution)
{
    const GapCase& c = GetParam();
    ArWorkspace ws;
    const PreparedCase prepared = prepareCase(c, ws);
    ASSERT_EQ(prepared.order, fitOrder);
    const std::vector<double> a(ws.coefficients.begin(), ws.coefficients.end());

    ASSERT_TRUE(ws.lsarInterpolate(windowSize, prepared.order));
    const ReferenceResult reference = denseReference(prepared.window, a, prepared.order);

    // The case exercises what it is meant to.
    ASSERT_EQ(reference.pinned, c.pins);
    ASSERT_EQ(reference.stoppedBySolveLimit, c.solveLimit);
    ASSERT_EQ(reference.clampedOutsideSolve, c.clampOutsideSolve);

    for (int k = 0; k < windowSize; ++k)
        EXPECT_NEAR(ws.samples[k], reference.x[k], 1e-9) << "sample " << k;
    for (int k = prepared.order; k < windowSize; ++k)
    {
        if (prepared.window.missing[k])
        {
            EXPECT_FALSE(
                wrongSide(ws.samples[k], prepared.window.bound[k], prepared.window.side[k]))
                << "sample " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, LsarAgainstReference, testing::ValuesIn(gapCases),
                         [](const testing::TestParamInfo<GapCase>& param)
                         { return param.param.name; });

// Windows of the sizes and orders the declipper (every Quality, 48 and 96 kHz) and the de-click
// stage repair with, many runs clipped, or short clicks marked for de-click: every rebuilt sample
// lies within 1e-5 (relative) of the dense least-squares solution, pins and all.
struct RepairSizeCase
{
    const char* name;
    int window;
    int order;
    double clipShare; // clip level as a share of the peak; 0: unbounded clicks, as de-click marks
};

void PrintTo(const RepairSizeCase& c, std::ostream* os)
{
    *os << c.name;
}

const RepairSizeCase repairSizeCases[] = {
    {"Fast48k", 256, 16, 0.3},      {"Balanced48k", 1024, 32, 0.45}, {"High48k", 2048, 48, 0.6},
    {"Balanced96k", 2048, 48, 0.5}, {"High96k", 4096, 64, 0.8},      {"Declick48k", 2048, 32, 0.0},
};

Window clippedMix(const RepairSizeCase& c)
{
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0.0, 0.003);
    Window w;
    const auto n = static_cast<std::size_t>(c.window);
    w.truth.resize(n);
    double peak = 0.0;
    for (std::size_t t = 0; t < n; ++t)
    {
        const double phase = 2.0 * std::numbers::pi * static_cast<double>(t);
        w.truth[t] = 0.6 * std::sin(0.0037 * phase) + 0.3 * std::sin(0.0091 * phase + 0.4) +
                     0.15 * std::sin(0.0173 * phase + 1.1) + noise(random);
        peak = std::max(peak, std::abs(w.truth[t]));
    }
    w.x = w.truth;
    w.missing.assign(n, 0);
    w.bound.assign(n, 0.0);
    w.side.assign(n, 1);
    w.maxMissing = c.window;
    if (c.clipShare == 0.0)
    {
        // For 2048 samples this marks clicks at 256, 548, 840 and so on, 292 apart. The length
        // varies with the position: 256 % 11 is 3, so the first is 4 samples long. Together the
        // seven clicks give 44 unknowns, above the 40 the test demands.
        for (int start = c.window / 8; start + 12 < c.window; start += c.window / 7)
            w.markUnbounded(start, 1 + start % 11, 0.0);
        return w;
    }
    const double level = c.clipShare * peak;
    for (int k = 0; k < c.window; ++k)
    {
        if (w.truth[k] > level)
            w.markBounded(k, level, 1, level);
        else if (w.truth[k] < -level)
            w.markBounded(k, -level, -1, -level);
    }
    return w;
}

class LsarAtRepairSizes : public testing::TestWithParam<RepairSizeCase>
{
};

// The resumable form, with a budget that splits every stage, on a workspace loaded as `oneShot`
// was before its repair.
void repairResumably(ArWorkspace& ws, int n, int order)
{
    // The same order as the one-shot calls: the fit must be finished before lsarBegin, which is
    // given the order the fit reached.
    ws.burgBegin(n, order);
    while (!ws.burgFinished())
        ws.burgStep(ArWorkspace::unlimitedBudget);
    ws.lsarBegin(n, ws.burgOrderReached());
    while (!ws.lsarIdle())
        ws.lsarStep(997);
}

TEST_P(LsarAtRepairSizes, WithinARelativeMillionthOfTheDenseSolutionInBothForms)
{
    const RepairSizeCase& c = GetParam();
    const Window w = clippedMix(c);
    std::vector<double> firstSetResult;
    for (const ArKernels* kernels : kernelSets())
    {
        SCOPED_TRACE(kernels->name);
        ArWorkspace ws;
        ws.prepare(c.window, c.order, w.maxMissing, *kernels);
        w.load(ws);
        const int order = ws.burgEstimate(c.window, c.order);
        ASSERT_EQ(order, c.order);
        const std::vector<double> a(ws.coefficients.begin(), ws.coefficients.end());
        ASSERT_TRUE(ws.lsarInterpolate(c.window, order));
        const ReferenceResult reference = denseReference(w, a, order);
        // Clipped windows must run into their bounds, or the pinning would go untested; the
        // unbounded clicks must not.
        ASSERT_EQ(reference.pinned, c.clipShare > 0.0);

        double peak = 0.0;
        for (const double v : w.truth)
            peak = std::max(peak, std::abs(v));
        int unknowns = 0;
        for (int k = order; k < c.window; ++k)
        {
            if (w.missing[k] == 0)
                continue;
            ++unknowns;
            // Relative to the sample itself, but never to less than a thousandth of the peak, as a
            // sample near zero would demand more accuracy than the solution has.
            const double scale = std::max(std::abs(reference.x[k]), 1e-3 * peak);
            ASSERT_LE(std::abs(ws.samples[k] - reference.x[k]), 1e-5 * scale) << "sample " << k;
        }
        EXPECT_GE(unknowns, 40);

        // The one-shot form carries the factor over between solves; the resumable one factors
        // afresh every time, and must still agree to the bit.
        ArWorkspace resumable;
        resumable.prepare(c.window, c.order, w.maxMissing, *kernels);
        // Loaded from w again, because ws.samples already holds the repaired values.
        w.load(resumable);
        repairResumably(resumable, c.window, c.order);
        EXPECT_TRUE(resumable.lsarSucceeded());
        EXPECT_EQ(std::memcmp(resumable.samples.data(), ws.samples.data(),
                              sizeof(double) * static_cast<std::size_t>(c.window)),
                  0);

        // Every kernel set repairs alike, so a file restores the same on every machine.
        if (firstSetResult.empty())
            firstSetResult.assign(ws.samples.begin(), ws.samples.begin() + c.window);
        EXPECT_EQ(std::memcmp(firstSetResult.data(), ws.samples.data(),
                              sizeof(double) * static_cast<std::size_t>(c.window)),
                  0);
    }
}

INSTANTIATE_TEST_SUITE_P(DeclipAndDeclick, LsarAtRepairSizes, testing::ValuesIn(repairSizeCases),
                         [](const testing::TestParamInfo<RepairSizeCase>& param)
                         { return param.param.name; });

TEST(ArWorkspaceLsar, RebuildsAGapInAMixOfSinesCloseToTheOriginal)
{
    Window w = sineMix();
    w.markUnbounded(240, 50, 0.0);
    ArWorkspace ws;
    ws.prepare(windowSize, 32, windowSize);
    w.load(ws);

    // Two rounds of fit and repair: the first model is fitted to a window with 50 zeros in it, the
    // second to one where the gap has been filled in. The limit of 0.01 on energy allows an error
    // of about a tenth of the signal's amplitude.
    ASSERT_TRUE(ws.burgLsarRounds(windowSize, 32, 2));
    double error = 0.0;
    double energy = 0.0;
    for (int k = 240; k < 290; ++k)
    {
        error += (ws.samples[k] - w.truth[k]) * (ws.samples[k] - w.truth[k]);
        energy += w.truth[k] * w.truth[k];
    }
    EXPECT_LT(error, 0.01 * energy);
}

struct FailureCase
{
    const char* name;
    void (*spoil)(Window&, ArWorkspace&);
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

// Sample 195 is known and within 16 of the gap at 200, so the NaN enters the equations. It is
// written to w.x too, as the comparison expects it to stay. In the other case 1e200 squared
// exceeds the range of a double and the matrix becomes infinite.
const FailureCase failureCases[] = {
    {"NonFiniteKnownSample", [](Window& w, ArWorkspace& ws) { ws.samples[195] = w.x[195] = NAN; }},
    {"NormalMatrixOverflows",
     [](Window&, ArWorkspace& ws)
     {
         std::fill(ws.coefficients.begin(), ws.coefficients.end(), 0.0);
         ws.coefficients[0] = 1.0;
         ws.coefficients[1] = 1e200;
     }},
};

class LsarFailure : public testing::TestWithParam<FailureCase>
{
};

// A failed solve leaves its unknowns as they were and skips the final clamp, in both forms.
TEST_P(LsarFailure, KeepsTheFillInBothForms)
{
    Window w = sineMix();
    w.markUnbounded(200, 5, 0.25);
    // The fill 0.25 breaks this bound, so a final clamp would raise it to 2.0. Finding 0.25
    // afterwards proves that the clamp was skipped.
    for (int k = 205; k < 210; ++k)
        w.markBounded(k, 2.0, 1, 0.25);

    ArWorkspace oneShot;
    oneShot.prepare(windowSize, fitOrder, windowSize);
    w.load(oneShot);
    ASSERT_EQ(oneShot.burgEstimate(windowSize, fitOrder), fitOrder);
    // Copied after the fit and spoiled only then: a NaN during the fit would have given order
    // zero, and there would be no solve to fail.
    ArWorkspace resumable = oneShot;
    GetParam().spoil(w, oneShot);
    GetParam().spoil(w, resumable);

    EXPECT_FALSE(oneShot.lsarInterpolate(windowSize, fitOrder));
    // Compares bits because a NaN is not equal to itself.
    for (int k = 0; k < windowSize; ++k)
        EXPECT_EQ(std::memcmp(&oneShot.samples[k], &w.x[k], sizeof(double)), 0) << k;

    resumable.lsarBegin(windowSize, fitOrder);
    while (!resumable.lsarIdle())
        resumable.lsarStep(7);
    EXPECT_FALSE(resumable.lsarSucceeded());
    EXPECT_EQ(std::memcmp(resumable.samples.data(), w.x.data(), sizeof(double) * windowSize), 0);
}

INSTANTIATE_TEST_SUITE_P(Failures, LsarFailure, testing::ValuesIn(failureCases),
                         [](const testing::TestParamInfo<FailureCase>& param)
                         { return param.param.name; });

TEST(ArWorkspaceLsar, NothingMissingEndsAtOnceWithSuccess)
{
    Window w = sineMix();
    ArWorkspace ws;
    ws.prepare(windowSize, fitOrder, windowSize);
    w.load(ws);
    ASSERT_EQ(ws.burgEstimate(windowSize, fitOrder), fitOrder);

    ws.lsarBegin(windowSize, fitOrder);
    // With no unknowns there are no steps to take, so the work ends in lsarBegin and later calls
    // cost nothing.
    EXPECT_TRUE(ws.lsarIdle());
    EXPECT_TRUE(ws.lsarSucceeded());
    EXPECT_EQ(ws.lsarCostEstimate(), 0);
    EXPECT_EQ(ws.lsarStep(ArWorkspace::unlimitedBudget), 0);
    EXPECT_TRUE(ws.lsarInterpolate(windowSize, fitOrder));
    EXPECT_EQ(ws.samples, w.x);
}

// ---- Resumable forms ----

struct ResumableCase
{
    GapCase gaps;
    std::int64_t budget;
};

void PrintTo(const ResumableCase& c, std::ostream* os)
{
    *os << c.gaps.name << " at budget " << c.budget;
}

std::vector<ResumableCase> resumableCases()
{
    std::vector<ResumableCase> cases;
    // Nine layouts at four budgets give 36 cases. A budget of 1 allows one step per call, while
    // the larger ones stop at other places, so state that is not carried over between calls would
    // show.
    for (const GapCase& c : gapCases)
        for (std::int64_t budget :
             {std::int64_t{1}, std::int64_t{7}, std::int64_t{1000}, ArWorkspace::unlimitedBudget})
            cases.push_back({c, budget});
    return cases;
}

class ResumableEqualsOneShot : public testing::TestWithParam<ResumableCase>
{
};

void checkResumableEqualsOneShot(const ResumableCase& param, const ArKernels& kernels)
{
    const GapCase& c = param.gaps;
    const std::int64_t budget = param.budget;

    ArWorkspace oneShot;
    const PreparedCase prepared = prepareCase(c, oneShot, kernels);
    ASSERT_EQ(prepared.order, fitOrder);
    ArWorkspace resumable;
    resumable.prepare(windowSize, fitOrder, prepared.window.maxMissing, kernels);
    prepared.window.load(resumable);

    EXPECT_EQ(resumable.burgStep(budget), 0) << "nothing begun";
    resumable.burgBegin(windowSize, fitOrder);
    EXPECT_EQ(resumable.burgStep(0), 0);
    while (!resumable.burgFinished())
    {
        const std::int64_t spent = resumable.burgStep(budget);
        // A Burg order is one indivisible step of 2 * 512 = 1024 units, so a call may pass its
        // budget by nearly that much but no further.
        ASSERT_LT(spent, overshootLimit(budget, 2 * windowSize));
    }
    ASSERT_EQ(resumable.burgOrderReached(), prepared.order);
    EXPECT_EQ(resumable.orderReached, prepared.order);
    ASSERT_EQ(std::memcmp(resumable.coefficients.data(), oneShot.coefficients.data(),
                          sizeof(double) * (fitOrder + 1)),
              0);

    const bool oneShotSucceeded = oneShot.lsarInterpolate(windowSize, prepared.order);

    resumable.lsarBegin(windowSize, prepared.order);
    const std::int64_t estimate = resumable.lsarCostEstimate();
    EXPECT_EQ(resumable.lsarStep(0), 0);
    // No single row or stage step is charged more than this.
    const std::int64_t largestStep =
        std::max<std::int64_t>({windowSize, 2 * std::int64_t{prepared.window.maxMissing},
                                1 + fitOrder * (fitOrder + 1) / 2 + fitOrder, 2 * (fitOrder + 1)});
    std::int64_t total = 0;
    while (!resumable.lsarIdle())
    {
        const std::int64_t spent = resumable.lsarStep(budget);
        ASSERT_GT(spent, 0);
        ASSERT_LT(spent, overshootLimit(budget, largestStep));
        total += spent;
    }

    EXPECT_EQ(resumable.lsarSucceeded(), oneShotSucceeded);
    EXPECT_EQ(
        std::memcmp(resumable.samples.data(), oneShot.samples.data(), sizeof(double) * windowSize),
        0);

    // The estimate of one solve round is what the schedule plans with.
    if (!c.pins)
    {
        // Cases that pin are left out because further solves cost more than the one round the
        // estimate covers.
        EXPECT_LE(total, estimate);
        EXPECT_GT(total, estimate / 2);
    }
}

TEST_P(ResumableEqualsOneShot, BitForBitAtAnyBudget)
{
    for (const ArKernels* kernels : kernelSets())
    {
        SCOPED_TRACE(kernels->name);
        checkResumableEqualsOneShot(GetParam(), *kernels);
    }
}

INSTANTIATE_TEST_SUITE_P(LayoutsAndBudgets, ResumableEqualsOneShot,
                         testing::ValuesIn(resumableCases()),
                         [](const testing::TestParamInfo<ResumableCase>& param)
                         {
                             const std::int64_t budget = param.param.budget;
                             return std::string(param.param.gaps.name) + "_Budget" +
                                    (budget == ArWorkspace::unlimitedBudget
                                         ? std::string("Unlimited")
                                         : std::to_string(budget));
                         });

// The de-click schedule budgets with these charges, so each row and stage step must cost exactly
// its stated units: with a budget of 1 every call runs one of them.
TEST(ArWorkspaceResumable, EachStepChargesItsStatedWorkUnits)
{
    Window w = sineMix();
    w.markUnbounded(100, 3);
    w.markUnbounded(windowSize - 5, 5); // rows and right-hand sides cut short by the window's end
    ArWorkspace ws;
    ws.prepare(windowSize, fitOrder, windowSize);
    w.load(ws);

    ws.burgBegin(windowSize, fitOrder);
    for (int order = 1; order <= fitOrder; ++order)
        ASSERT_EQ(ws.burgStep(1), 2 * windowSize) << "order " << order;
    EXPECT_EQ(ws.burgStep(1), 0) << "finishing past the order cap costs nothing";
    ASSERT_TRUE(ws.burgFinished());
    ASSERT_EQ(ws.burgOrderReached(), fitOrder);

    std::vector<int> unknowns;
    for (int k = fitOrder; k < windowSize; ++k)
        if (w.missing[k] != 0)
            unknowns.push_back(k);
    const auto count = static_cast<std::int64_t>(unknowns.size());
    const std::int64_t p = fitOrder;
    // Unknowns are 100 to 102 and 507 to 511, so count is 8 and the first charge is 16. The list
    // follows the order in which the steps run, and changing that order breaks the comparison even
    // if the total stays the same.
    std::vector<std::int64_t> expected = {2 * count};
    // Rows run from the first unknown to p past the last, cut at the window's end: 100 to 511, or
    // 412 charges of 17.
    for (int m = unknowns.front(); m <= std::min(unknowns.back() + fitOrder, windowSize - 1); ++m)
        expected.push_back(p + 1);
    // Near the end fewer coefficients reach: sample 511 costs 1, sample 507 costs 5 and sample 100
    // the full 17.
    for (const int u : unknowns)
        expected.push_back(std::min(p, std::int64_t{windowSize - 1 - u}) + 1);
    expected.insert(expected.end(), unknowns.size(), 2 * p + 2);
    // Row i has at most p earlier unknowns to deal with. Row 0 costs 1, row 3 costs 1 + 6 + 3 = 10
    // and row 7 costs 1 + 28 + 7 = 36.
    for (std::int64_t i = 0; i < count; ++i)
    {
        const std::int64_t m = std::min(p, i);
        expected.push_back(1 + m * (m + 1) / 2 + m);
    }
    expected.insert(expected.end(), 2 * unknowns.size(), p + 1);
    expected.push_back(count);
    expected.push_back(windowSize);

    ws.lsarBegin(windowSize, fitOrder);
    std::vector<std::int64_t> charges;
    while (!ws.lsarIdle())
        charges.push_back(ws.lsarStep(1));
    EXPECT_TRUE(ws.lsarSucceeded());
    EXPECT_EQ(charges, expected);
}

TEST(ArWorkspaceResumable, RepairsAllocateNothingAfterPrepare)
{
    Window w = sineMix();
    for (int k = 0; k < w.size(); ++k)
        if (w.truth[k] > 0.6)
            w.markBounded(k, 0.6, 1, 0.6);
    ArWorkspace ws;
    ws.prepare(windowSize, fitOrder, windowSize);
    w.load(ws);

    // Started after prepare and load, so that their allocations are not counted. Both forms run
    // before count is read, and the resumable one starts from samples already repaired.
    const AllocationCounter allocations;
    ws.burgLsarRounds(windowSize, fitOrder, 2);
    ws.burgBegin(windowSize, fitOrder);
    while (!ws.burgFinished())
        ws.burgStep(100);
    ws.lsarBegin(windowSize, ws.burgOrderReached());
    while (!ws.lsarIdle())
        ws.lsarStep(100);
    EXPECT_EQ(allocations.count(), 0);
    EXPECT_TRUE(ws.lsarSucceeded());
}

} // namespace
