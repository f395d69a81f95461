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

// Sum of x[i] * y[i] over i < count, in eight interleaved partial sums: the window-long sums are
// then bound by throughput instead of by the latency of a running sum (the compiler keeps the
// eight in four vector registers). Both forms of every operation go through here, so they still
// round identically.
double dotProduct(const double* x, const double* y, int count)
{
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
    factorColumns.assign(taps * solved, 0.0);
    pivotInverse.assign(solved, 0.0);
    factorScratch.assign(taps, 0.0);
    solution.assign(solved, 0.0);
    savedValues.assign(solved, 0.0);
    unknownIndex.assign(solved, 0);
    coupledWidth.assign(solved, 0);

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
// used up or the reflection coefficient is not usable. The backward errors of order q are kept
// shifted by q (b(m) at backwardError[m - q]): each order pairs f(m) with b(m - 1), which then
// sits at the same position as f(m) less the new order, so the cross sum and the error update
// run over aligned arrays and vectorise.
bool ArWorkspace::burgOrder(int n, int order, double& denominator)
{
    double* const f = forwardError.data();
    double* const b = backwardError.data();
    double* const a = coefficients.data();
    double* const c = coefficientScratch.data();

    denominator = denominator - f[order - 1] * f[order - 1] - b[n - order] * b[n - order];
    if (!(denominator > energyFloor))
        return false;

    double* const forward = f + order;
    const int count = n - order;
    const double cross = dotProduct(forward, b, count);
    const double k = -2.0 / denominator * cross;
    if (!std::isfinite(k) || std::abs(k) >= 1.0)
        return false;

    std::copy(a, a + order + 1, c);
    for (int j = 1; j <= order; ++j)
        a[j] = c[j] + k * c[order - j];

    for (int m = 0; m < count; ++m)
    {
        const double fm = forward[m];
        const double bm = b[m];
        forward[m] = fm + k * bm;
        b[m] = bm + k * fm;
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

// knownResidualRow for every row from `from` to `last`, tap by tap across the rows: each row's sum
// is taken in the same order as there, so the result is the same to the bit, but the rows run
// side by side instead of waiting on one running sum.
void ArWorkspace::knownResiduals(int from, int last, int p)
{
    const double* const a = coefficients.data();
    const double* const x = samples.data();
    double* const e = knownResidual.data();
    for (int m = from; m <= last; ++m)
        e[m] = 0.0;
    for (int k = 0; k <= p; ++k)
    {
        const double tap = a[k];
        for (int m = from; m <= last; ++m)
            e[m] += tap * x[m - k];
    }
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
    if (g + p < n && unknownIndex[i - width] == g - width)
    {
        // Successive unknowns (the indexes ascend, so the outermost tells) away from the window's
        // end: the band row is R itself.
        std::copy(r, r + width + 1, row);
        k = width + 1;
    }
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

// Row i of the Cholesky factor, from band row i: the triangular solve against the factor's earlier
// columns runs column by column. An entry is final once the updates from the columns left of it
// are in, so the serial chain is one multiply and one multiply-subtract per column, while the
// updates themselves are contiguous loops the compiler vectorises. A factor row has no fill-in
// left of its first coupled column, so it starts there; the entries left of it are stored as 0.
// False on a pivot that is not positive.
bool ArWorkspace::factorRow(int i, int p)
{
    const int stride = p + 1;
    const double* const band = normalBand.data() + i * stride;
    const int coupled = coupledWidth[i];
    const int first = i - coupled;
    double* const row = factorScratch.data(); // row[t]: the entry in column first + t

    for (int t = 0; t < coupled; ++t)
        row[t] = band[coupled - t];
    // Two columns per pass: each later entry takes both updates in column order, as two passes
    // would, with half the loads and stores.
    int t = 0;
    for (; t + 1 < coupled; t += 2)
    {
        const int j = first + t;
        const double* const column0 = factorColumns.data() + j * stride;
        const double* const column1 = column0 + stride;
        const double value0 = row[t] * pivotInverse[j];
        const double value1 = (row[t + 1] - value0 * column0[1]) * pivotInverse[j + 1];
        row[t] = value0;
        row[t + 1] = value1;
        double* const ahead = row + t + 2;
        const double* const from0 = column0 + 2;
        const double* const from1 = column1 + 1;
        const int later = coupled - 2 - t;
        for (int m = 0; m < later; ++m)
            ahead[m] = (ahead[m] - value0 * from0[m]) - value1 * from1[m];
    }
    if (t < coupled)
        row[t] *= pivotInverse[first + t];

    const double pivot = band[0] - dotProduct(row, row, coupled);
    if (!(pivot > pivotFloor) || !std::isfinite(pivot))
        return false;
    const int width = std::min(p, i);
    for (int k = 1; k <= width; ++k)
        factorColumns[(i - k) * stride + k] = k <= coupled ? row[coupled - k] : 0.0;
    const double diagonal = std::sqrt(pivot);
    factorColumns[i * stride] = diagonal;
    pivotInverse[i] = 1.0 / diagonal;
    return true;
}

// Forward substitution by columns: y(i) is final once the earlier columns' updates are in; it then
// updates the later entries it couples to.
void ArWorkspace::forwardRow(int i, int p, int count)
{
    const double* const column = factorColumns.data() + i * (p + 1);
    const double value = solution[i] * pivotInverse[i];
    solution[i] = value;
    const int later = std::min(p, count - 1 - i);
    double* const ahead = solution.data() + i;
    for (int m = 1; m <= later; ++m)
        ahead[m] -= value * column[m];
}

// Back substitution down column i; the term of the entry solved just before comes last, so the
// rest of the sum does not wait for it.
void ArWorkspace::backRow(int i, int p, int count)
{
    const double* const column = factorColumns.data() + i * (p + 1);
    const int width = std::min(p, count - 1 - i);
    double value = solution[i];
    if (width >= 1)
    {
        value -= dotProduct(column + 2, solution.data() + i + 2, width - 1);
        value -= column[1] * solution[i + 1];
    }
    solution[i] = value * pivotInverse[i];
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
// remain unknown, and in firstPinned the list position of the first one pinned (count if none) and
// in pinnedAt its window position.
int ArWorkspace::pinViolations(int count, int& firstPinned, int& pinnedAt)
{
    int kept = 0;
    firstPinned = count;
    pinnedAt = 0;
    for (int i = 0; i < count; ++i)
    {
        const int k = unknownIndex[i];
        if (violatesBound(samples[k], bounds[k], boundSide[k]))
        {
            samples[k] = bounds[k];
            if (firstPinned == count)
            {
                firstPinned = i;
                pinnedAt = k;
            }
        }
        else
        {
            unknownIndex[kept++] = k;
        }
    }
    return kept;
}

void ArWorkspace::finalClamp(int n, int p)
{
    for (int k = p; k < n; ++k)
        if (missing[k] != 0 && violatesBound(samples[k], bounds[k], boundSide[k]))
            samples[k] = bounds[k];
}

// The first `settled` unknowns, and every window position before `changedFrom`, are as they were
// in the previous solve of the same interpolation: their band and factor rows and the known
// residuals of the rows before changedFrom are still in place, and computing them again would
// give the same values, so only the rest is computed.
bool ArWorkspace::solveUnknowns(int n, int p, int count, int settled, int changedFrom)
{
    saveUnknowns(count);
    const int last = lastRow(n, p, count);
    knownResiduals(settled > 0 ? changedFrom : firstRow(), last, p);
    for (int i = 0; i < count; ++i)
        rightHandSideRow(i, n, p);
    for (int i = settled; i < count; ++i)
        bandRow(i, n, p);
    for (int i = settled; i < count; ++i)
    {
        if (!factorRow(i, p))
        {
            restoreUnknowns(count);
            return false;
        }
    }
    for (int i = 0; i < count; ++i)
        forwardRow(i, p, count);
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

    // After a pin, everything before the first pinned sample carries over to the next solve.
    int settled = 0;
    int changedFrom = 0;
    for (int solve = 0; solve < maxSolves && count > 0; ++solve)
    {
        if (!solveUnknowns(n, p, count, settled, changedFrom))
            return false;
        const int kept = pinViolations(count, settled, changedFrom);
        if (kept == count)
            break;
        count = kept;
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
        forwardRow(lsarCursor, p, count);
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
        int firstPinned = 0;
        int pinnedAt = 0;
        const int kept = pinViolations(count, firstPinned, pinnedAt);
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
