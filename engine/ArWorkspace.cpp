#include "engine/ArWorkspace.h"

#include <algorithm>
#include <cmath>

namespace
{
// Below this the window, or the prediction error left to explain, has no energy to model.
constexpr double energyFloor = 1e-30;
// A Cholesky pivot at or below this means the normal matrix is not positive definite.
constexpr double pivotFloor = 1e-300;
// Diagonal loading of the normal matrix, relative to R[0]: keeps near-singular systems solvable.
constexpr double diagonalLoading = 1e-10;
// Solves of the active-set loop before the final clamp.
constexpr int maxSolves = 4;
// Work units of one Burg order per window sample (the cross sum and the error update).
constexpr std::int64_t burgChargePerSample = 2;

// Sum of x[i] * y[i] over i < count, in four interleaved partial sums: the window-long sums are
// then bound by throughput instead of by the latency of one running sum. Both forms of every
// operation go through here, so they still round identically.
double dotProduct(const double* x, const double* y, int count)
{
    double s0 = 0.0;
    double s1 = 0.0;
    double s2 = 0.0;
    double s3 = 0.0;
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        s0 += x[i] * y[i];
        s1 += x[i + 1] * y[i + 1];
        s2 += x[i + 2] * y[i + 2];
        s3 += x[i + 3] * y[i + 3];
    }
    for (; i < count; ++i)
        s0 += x[i] * y[i];
    return (s0 + s1) + (s2 + s3);
}

// A value on the wrong side of its one-sided bound.
bool violatesBound(double value, double bound, std::int8_t side)
{
    return side > 0 ? bound > value : value > bound;
}
} // namespace

void ArWorkspace::prepare(int length, int order, int unknowns)
{
    windowLength = std::max(length, 0);
    maxOrder = std::max(order, 0);
    maxMissing = std::max(unknowns, 1);

    const auto window = static_cast<std::size_t>(windowLength);
    const auto taps = static_cast<std::size_t>(maxOrder) + 1;
    const auto solved = static_cast<std::size_t>(maxMissing);
    samples.assign(window, 0.0);
    bounds.assign(window, 0.0);
    boundSide.assign(window, 0);
    missing.assign(window, 0);
    forwardError.assign(window, 0.0);
    backwardError.assign(window, 0.0);
    knownResidual.assign(window, 0.0);
    coefficients.assign(taps, 0.0);
    coefficientScratch.assign(taps, 0.0);
    coefficientAutocorrelation.assign(taps, 0.0);
    normalBand.assign(taps * solved, 0.0);
    solution.assign(solved, 0.0);
    savedValues.assign(solved, 0.0);
    unknownIndex.assign(solved, 0);
    coupledWidth.assign(solved, 0);
    inverseDiagonal.assign(solved, 0.0);

    // A run begun under the old sizes could index past the new ones.
    burgDone = true;
    endLsar(false);
}

int ArWorkspace::limitLength(int n) const
{
    return std::clamp(n, 0, windowLength);
}

int ArWorkspace::limitOrder(int order) const
{
    return std::clamp(order, 0, maxOrder);
}

// ---- Burg ----

double ArWorkspace::startBurg(int n)
{
    std::fill(coefficients.begin(), coefficients.end(), 0.0);
    if (!coefficients.empty())
        coefficients[0] = 1.0;

    double denominator = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double x = samples[i];
        forwardError[i] = x;
        backwardError[i] = x;
        denominator += 2.0 * x * x;
    }
    return denominator;
}

// Raises the model from order - 1 to `order`; false (model unchanged) when the error energy is
// used up or the reflection coefficient is not usable.
bool ArWorkspace::burgOrder(int n, int order, double& denominator)
{
    double* const f = forwardError.data();
    double* const b = backwardError.data();
    double* const a = coefficients.data();
    double* const c = coefficientScratch.data();

    denominator = denominator - f[order - 1] * f[order - 1] - b[n - 1] * b[n - 1];
    if (!(denominator > energyFloor))
        return false;

    const double cross = dotProduct(f + order, b + order - 1, n - order);
    const double k = -2.0 / denominator * cross;
    if (!std::isfinite(k) || std::abs(k) >= 1.0)
        return false;

    std::copy(a, a + order + 1, c);
    for (int j = 1; j <= order; ++j)
        a[j] = c[j] + k * c[order - j];

    // Downwards, so that b[m - 1] still holds the previous order's error when it is read.
    for (int m = n - 1; m >= order; --m)
    {
        const double forward = f[m];
        const double backward = b[m - 1];
        f[m] = forward + k * backward;
        b[m] = backward + k * forward;
    }
    denominator *= 1.0 - k * k;
    return true;
}

int ArWorkspace::burgEstimate(int n, int order)
{
    n = limitLength(n);
    double denominator = startBurg(n);
    if (!(denominator > energyFloor))
        return 0;

    const int cap = std::min(std::max(n - 1, 0), limitOrder(order));
    int reached = 0;
    for (int next = 1; next <= cap && burgOrder(n, next, denominator); ++next)
        reached = next;
    orderReached = reached;
    return reached;
}

void ArWorkspace::burgBegin(int n, int order)
{
    n = limitLength(n);
    burgDenominator = startBurg(n);
    burgLength = n;
    burgOrderCap = std::min(std::max(n - 1, 0), limitOrder(order));
    burgNextOrder = 1;
    burgReached = 0;
    burgDone = !(burgDenominator > energyFloor);
}

std::int64_t ArWorkspace::burgStep(std::int64_t budget)
{
    std::int64_t spent = 0;
    while (!burgDone && spent < budget)
    {
        if (burgNextOrder > burgOrderCap)
        {
            burgFinish();
            break;
        }
        const bool accepted = burgOrder(burgLength, burgNextOrder, burgDenominator);
        spent += burgChargePerSample * burgLength;
        if (!accepted)
        {
            burgFinish();
            break;
        }
        burgReached = burgNextOrder++;
    }
    return spent;
}

void ArWorkspace::burgFinish()
{
    orderReached = burgReached;
    burgDone = true;
}

// ---- Interpolation kernels ----

int ArWorkspace::collectUnknowns(int n, int p)
{
    int count = 0;
    for (int k = p; k < n && count < maxMissing; ++k)
        if (missing[k] != 0)
            unknownIndex[count++] = k;
    return count;
}

void ArWorkspace::computeAutocorrelation(int p)
{
    const double* const a = coefficients.data();
    for (int lag = 0; lag <= p; ++lag)
        coefficientAutocorrelation[lag] = dotProduct(a, a + lag, p - lag + 1);
}

// The unknowns lie at p or later, so the first prediction error that involves one is the first
// unknown's own.
int ArWorkspace::firstRow() const
{
    return unknownIndex[0];
}

int ArWorkspace::lastRow(int n, int p, int count) const
{
    return std::min(unknownIndex[count - 1] + p, n - 1);
}

void ArWorkspace::saveUnknowns(int count)
{
    for (int i = 0; i < count; ++i)
    {
        savedValues[i] = samples[unknownIndex[i]];
        samples[unknownIndex[i]] = 0.0;
    }
}

void ArWorkspace::restoreUnknowns(int count)
{
    for (int i = 0; i < count; ++i)
        samples[unknownIndex[i]] = savedValues[i];
}

void ArWorkspace::knownResidualRow(int m, int p)
{
    const double* const a = coefficients.data();
    const double* const x = samples.data() + m;
    double sum = 0.0;
    for (int k = 0; k <= p; ++k)
        sum += a[k] * x[-k];
    knownResidual[m] = sum;
}

void ArWorkspace::rightHandSideRow(int i, int n, int p)
{
    const int u = unknownIndex[i];
    const int taps = std::min(p, n - 1 - u) + 1; // the errors past the window's end do not exist
    solution[i] = -dotProduct(coefficients.data(), knownResidual.data() + u, taps);
}

// Row i of the normal matrix's lower band: entry k couples unknown i with unknown i - k.
void ArWorkspace::bandRow(int i, int n, int p)
{
    const int stride = p + 1;
    double* const row = normalBand.data() + i * stride;
    const double* const a = coefficients.data();
    const double* const r = coefficientAutocorrelation.data();
    const int g = unknownIndex[i];
    const int width = std::min(p, i);

    int k = 0;
    for (; k <= width; ++k)
    {
        const int h = unknownIndex[i - k];
        if (g - h > p)
            break;
        double element = r[g - h];
        // Prediction errors past the window's end do not exist; take their terms out again.
        for (int t = n; t <= h + p; ++t)
            element -= a[t - g] * a[t - h];
        row[k] = element;
    }
    std::fill(row + k, row + stride, 0.0);
    row[0] += diagonalLoading * r[0];
    coupledWidth[i] = k - 1;
}

// Row i of the Cholesky factor, in place of the band row. False on a pivot that is not positive.
// The row solves the triangle of the rows above it, column by column from the left: each entry,
// once found, is taken out of the entries right of it at once, so that the chain from one entry
// to the next is one multiply and one subtraction rather than a whole dot product and a division.
// A factor row has no fill-in left of its first coupled column, so the entries past a row's
// coupled width stay 0.
bool ArWorkspace::factorRow(int i, int p)
{
    const int stride = p + 1;
    double* const rowI = normalBand.data() + i * stride;
    const int coupledI = coupledWidth[i];

    // Two columns at a time, so that each pass over the rest of the row carries two updates;
    // every entry still takes its updates one by one, in the order of the columns.
    const int step = stride + 1;
    int k = coupledI;
    for (; k >= 2; k -= 2)
    {
        const double* below = normalBand.data() + (i - k + 1) * stride + 1; // L(i-q, i-k)
        const double first = rowI[k] * inverseDiagonal[i - k];
        rowI[k] = first;
        const double second = (rowI[k - 1] - first * *below) * inverseDiagonal[i - k + 1];
        rowI[k - 1] = second;
        // Entry q loses first * L(i - q, i - k), then second * L(i - q, i - k + 1); row i - q
        // holds them at k - q and k - 1 - q.
        below += step;
        const double* nextBelow = normalBand.data() + (i - k + 2) * stride + 1;
        for (int q = k - 2; q >= 1; --q, below += step, nextBelow += step)
            rowI[q] = (rowI[q] - first * *below) - second * *nextBelow;
    }
    if (k == 1)
        rowI[1] *= inverseDiagonal[i - 1];

    const double pivot = rowI[0] - dotProduct(rowI + 1, rowI + 1, coupledI);
    if (!(pivot > pivotFloor) || !std::isfinite(pivot))
        return false;
    rowI[0] = std::sqrt(pivot);
    inverseDiagonal[i] = 1.0 / rowI[0];
    return true;
}

void ArWorkspace::forwardRow(int i, int p)
{
    const double* const row = normalBand.data() + i * (p + 1);
    const int width = std::min(p, i);
    double value = solution[i];
    for (int k = 1; k <= width; ++k)
        value -= row[k] * solution[i - k];
    solution[i] = value * inverseDiagonal[i];
}

void ArWorkspace::backRow(int i, int p, int count)
{
    const int stride = p + 1;
    const int width = std::min(p, count - 1 - i);
    double value = solution[i];
    for (int k = 1; k <= width; ++k)
        value -= normalBand[(i + k) * stride + k] * solution[i + k];
    solution[i] = value * inverseDiagonal[i];
}

// Writes the solution into the window; a non-finite value puts every unknown back instead.
bool ArWorkspace::takeSolution(int count)
{
    bool finite = true;
    for (int i = 0; i < count; ++i)
    {
        samples[unknownIndex[i]] = solution[i];
        finite = finite && std::isfinite(solution[i]);
    }
    if (!finite)
        restoreUnknowns(count);
    return finite;
}

// Pins every unknown on the wrong side of its bound and drops it from the list; returns how many
// remain unknown.
int ArWorkspace::pinViolations(int count)
{
    int kept = 0;
    for (int i = 0; i < count; ++i)
    {
        const int k = unknownIndex[i];
        if (violatesBound(samples[k], bounds[k], boundSide[k]))
            samples[k] = bounds[k];
        else
            unknownIndex[kept++] = k;
    }
    return kept;
}

void ArWorkspace::finalClamp(int n, int p)
{
    for (int k = p; k < n; ++k)
        if (missing[k] != 0 && violatesBound(samples[k], bounds[k], boundSide[k]))
            samples[k] = bounds[k];
}

bool ArWorkspace::solveUnknowns(int n, int p, int count)
{
    saveUnknowns(count);
    const int last = lastRow(n, p, count);
    for (int m = firstRow(); m <= last; ++m)
        knownResidualRow(m, p);
    for (int i = 0; i < count; ++i)
        rightHandSideRow(i, n, p);
    for (int i = 0; i < count; ++i)
        bandRow(i, n, p);
    for (int i = 0; i < count; ++i)
    {
        if (!factorRow(i, p))
        {
            restoreUnknowns(count);
            return false;
        }
    }
    for (int i = 0; i < count; ++i)
        forwardRow(i, p);
    for (int i = count - 1; i >= 0; --i)
        backRow(i, p, count);
    return takeSolution(count);
}

// ---- One-shot interpolation ----

bool ArWorkspace::lsarInterpolate(int n, int order)
{
    n = limitLength(n);
    const int p = limitOrder(order);
    int count = collectUnknowns(n, p);
    if (count == 0)
        return true;
    computeAutocorrelation(p);

    for (int solve = 0; solve < maxSolves && count > 0; ++solve)
    {
        if (!solveUnknowns(n, p, count))
            return false;
        const int kept = pinViolations(count);
        const bool pinned = kept < count;
        count = kept;
        if (!pinned)
            break;
    }
    finalClamp(n, p);
    return true;
}

bool ArWorkspace::burgLsarRounds(int n, int order, int rounds)
{
    bool interpolated = false;
    for (int round = 0; round < rounds; ++round)
    {
        const int reached = burgEstimate(n, order);
        if (reached <= 0 || !lsarInterpolate(n, reached))
            break;
        interpolated = true;
    }
    return interpolated;
}

// ---- Resumable interpolation ----

void ArWorkspace::lsarBegin(int n, int order)
{
    lsarLength = limitLength(n);
    lsarOrder = limitOrder(order);
    lsarUnknowns = collectUnknowns(lsarLength, lsarOrder);
    lsarRound = 0;
    lsarFirstRow = 0;
    lsarLastRow = 0;
    lsarCursor = 0;
    if (lsarUnknowns == 0)
    {
        endLsar(true);
        return;
    }
    computeAutocorrelation(lsarOrder);
    lsarStage = LsarStage::CheckRound;
    lsarSuccess = false;
}

std::int64_t ArWorkspace::lsarStep(std::int64_t budget)
{
    std::int64_t spent = 0;
    while (lsarStage != LsarStage::Idle && spent < budget)
        spent += advanceLsar();
    return spent;
}

void ArWorkspace::endLsar(bool success)
{
    lsarStage = LsarStage::Idle;
    lsarSuccess = success;
}

std::int64_t ArWorkspace::advanceLsar()
{
    const int n = lsarLength;
    const int p = lsarOrder;
    const int count = lsarUnknowns;
    const std::int64_t taps = p + 1;

    switch (lsarStage)
    {
    case LsarStage::CheckRound:
        lsarStage =
            (lsarRound >= maxSolves || count < 1) ? LsarStage::FinalClamp : LsarStage::SaveUnknowns;
        return 0;

    case LsarStage::SaveUnknowns:
        lsarFirstRow = firstRow();
        lsarLastRow = lastRow(n, p, count);
        saveUnknowns(count);
        lsarCursor = lsarFirstRow;
        lsarStage = LsarStage::KnownResiduals;
        return 2 * std::int64_t{count};

    case LsarStage::KnownResiduals:
        knownResidualRow(lsarCursor, p);
        if (++lsarCursor > lsarLastRow)
        {
            lsarCursor = 0;
            lsarStage = LsarStage::RightHandSide;
        }
        return taps;

    case LsarStage::RightHandSide:
    {
        const std::int64_t charge = std::min(p, n - 1 - unknownIndex[lsarCursor]) + 1;
        rightHandSideRow(lsarCursor, n, p);
        if (++lsarCursor == count)
        {
            lsarCursor = 0;
            lsarStage = LsarStage::BuildMatrix;
        }
        return charge;
    }

    case LsarStage::BuildMatrix:
        bandRow(lsarCursor, n, p);
        if (++lsarCursor == count)
        {
            lsarCursor = 0;
            lsarStage = LsarStage::Factor;
        }
        return 2 * taps;

    case LsarStage::Factor:
    {
        const std::int64_t m = std::min(p, lsarCursor);
        const std::int64_t charge = 1 + m * (m + 1) / 2 + m;
        if (!factorRow(lsarCursor, p))
        {
            restoreUnknowns(count);
            endLsar(false);
            return charge;
        }
        if (++lsarCursor == count)
        {
            lsarCursor = 0;
            lsarStage = LsarStage::ForwardSolve;
        }
        return charge;
    }

    case LsarStage::ForwardSolve:
        forwardRow(lsarCursor, p);
        if (++lsarCursor == count)
        {
            lsarCursor = count - 1;
            lsarStage = LsarStage::BackSolve;
        }
        return taps;

    case LsarStage::BackSolve:
        backRow(lsarCursor, p, count);
        if (lsarCursor-- == 0)
        {
            lsarCursor = 0;
            lsarStage = LsarStage::PinViolations;
        }
        return taps;

    case LsarStage::PinViolations:
    {
        if (!takeSolution(count))
        {
            endLsar(false);
            return count;
        }
        const int kept = pinViolations(count);
        ++lsarRound;
        lsarUnknowns = kept;
        lsarStage = kept < count ? LsarStage::CheckRound : LsarStage::FinalClamp;
        return count;
    }

    case LsarStage::FinalClamp:
        finalClamp(n, p);
        endLsar(true);
        return n;

    case LsarStage::Idle:
        break;
    }
    return 0;
}

std::int64_t ArWorkspace::lsarCostEstimate() const
{
    const int count = lsarUnknowns;
    if (count <= 0)
        return 0;
    const std::int64_t p = lsarOrder;
    const std::int64_t rows = std::min(lsarOrder + unknownIndex[count - 1], lsarLength - 1) -
                              std::max(lsarOrder, unknownIndex[0]) + 1;
    std::int64_t cost = rows * (p + 1) + count * (5 * (p + 1) + 4) + lsarLength;
    for (std::int64_t i = 0; i < count; ++i)
    {
        const std::int64_t m = std::min(p, i);
        cost += m * (m + 1) / 2 + m + 1;
    }
    return cost;
}
