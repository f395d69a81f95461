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

// A value on the wrong side of its one-sided bound.
bool violatesBound(double value, double bound, std::int8_t side)
{
    return side > 0 ? bound > value : value > bound;
}
} // namespace

void ArWorkspace::prepare(int length, int order, int unknowns, const ArKernels& chosen)
{
    kernelSet = &chosen;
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
    tailProducts.assign(taps * taps, 0.0);
    normalBand.assign(taps * solved, 0.0);
    pivotInverse.assign(solved, 0.0);
    columnExtent.assign(solved, 0);
    solution.assign(solved, 0.0);
    savedValues.assign(solved, 0.0);
    unknownIndex.assign(solved, 0);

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
    // The first order's cross sum; each order's update yields the next one's.
    burgCross = n > 1 ? kernelSet->dot(forwardError.data() + 1, backwardError.data(), n - 1) : 0.0;
    return denominator;
}

// Raises the model from order - 1 to `order`; false (model unchanged) when the error energy is
// used up or the reflection coefficient is not usable. The backward errors of order q are kept
// shifted by q (b(m) at backwardError[m - q]): each order pairs f(m) with b(m - 1), which then
// sits at the same position as f(m) less the new order, so the cross sum and the error update
// run over aligned arrays and vectorise; the update also takes the next order's cross sum.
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
    const double k = -2.0 / denominator * burgCross;
    if (!std::isfinite(k) || std::abs(k) >= 1.0)
        return false;

    std::copy(a, a + order + 1, c);
    for (int j = 1; j <= order; ++j)
        a[j] = c[j] + k * c[order - j];

    burgCross = kernelSet->burgUpdate(forward, b, k, count);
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

// R, and the tail sums the band rows near the window's end take out of it: entry (alpha, beta) is
// the sum over s = 0..p - beta of a[alpha + s] * a[beta + s], for 1 <= alpha <= beta <= p, built
// from the far end of the model inwards.
void ArWorkspace::computeAutocorrelation(int p)
{
    const double* const a = coefficients.data();
    for (int lag = 0; lag <= p; ++lag)
        coefficientAutocorrelation[lag] = kernelSet->dot(a, a + lag, p - lag + 1);

    const int stride = p + 1;
    double* const tail = tailProducts.data();
    for (int alpha = p; alpha >= 1; --alpha)
        for (int beta = alpha; beta <= p; ++beta)
        {
            const double further = beta < p ? tail[(alpha + 1) * stride + beta + 1] : 0.0;
            tail[alpha * stride + beta] = a[alpha] * a[beta] + further;
        }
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

// The prediction errors of rows `from` to `last` with every unknown at 0. The resumable form takes
// them one row per step through the same kernel, so both forms round alike.
void ArWorkspace::knownResiduals(int from, int last, int p)
{
    kernelSet->predictionErrors(coefficients.data(), p, samples.data(), knownResidual.data(), from,
                                last + 1);
}

void ArWorkspace::rightHandSideRow(int i, int n, int p)
{
    const int u = unknownIndex[i];
    const int taps = std::min(p, n - 1 - u) + 1; // the errors past the window's end do not exist
    solution[i] = -kernelSet->dot(coefficients.data(), knownResidual.data() + u, taps);
}

// Column j of the normal matrix's lower band from row `fromRow` on, down to the last unknown it
// couples to: element (i, j) is R at the distance of unknowns i and j, less the terms of the
// prediction errors past the window's end, which do not exist. Entries past the column's extent
// are never read, so they are not written.
void ArWorkspace::bandColumn(int j, int n, int p, int fromRow)
{
    double* const column = normalBand.data() + j * (p + 1);
    const double* const r = coefficientAutocorrelation.data();
    const int* const u = unknownIndex.data();
    const int h = u[j];
    const int extent = columnExtent[j];
    const int beyond = n - h; // the rows t = n .. h + p, when h + p reaches past the window
    const int first = std::max(0, fromRow - j);
    if (first > extent)
        return; // the column reaches no row from fromRow on
    if (beyond > p && u[j + extent] - h == extent)
    {
        // Successive unknowns (the indexes ascend, so the last tells): the column is R itself.
        std::copy(r + first, r + extent + 1, column + first);
    }
    else if (beyond > p)
    {
        for (int m = first; m <= extent; ++m)
            column[m] = r[u[j + m] - h];
    }
    else
    {
        const double* const tail = tailProducts.data() + beyond;
        for (int m = first; m <= extent; ++m)
        {
            const int g = u[j + m];
            column[m] = r[g - h] - tail[(n - g) * (p + 1)];
        }
    }
    if (first == 0)
        column[0] += diagonalLoading * r[0];
}

// Unknowns more than p apart share no prediction error. The indexes ascend, so the unknowns that
// column j couples to are the ones that follow it up to p positions on.
void ArWorkspace::measureExtents(int count, int p)
{
    int last = 0;
    for (int j = 0; j < count; ++j)
    {
        last = std::max(last, j);
        while (last + 1 < count && unknownIndex[last + 1] - unknownIndex[j] <= p)
            ++last;
        columnExtent[j] = last - j;
    }
}

// The factor's diagonal entry of column j from its pivot; false when the pivot is not positive.
bool ArWorkspace::takePivot(int j, double* column)
{
    const double pivot = column[0];
    if (!(pivot > pivotFloor) || !std::isfinite(pivot))
        return false;
    const double diagonal = std::sqrt(pivot);
    column[0] = diagonal;
    pivotInverse[j] = 1.0 / diagonal;
    return true;
}

// Column j of the Cholesky factor, once every earlier column has been eliminated from it: its
// pivot, then its own elimination from the columns it reaches. False on a pivot that is not
// positive.
bool ArWorkspace::factorColumn(int j, int p)
{
    if (!takePivot(j, normalBand.data() + j * (p + 1)))
        return false;
    eliminateColumn(j, p, j + 1);
    return true;
}

// The pivots of columns j and j + 1, both columns scaled and the first's product taken out of the
// second, once every earlier column has been eliminated from both.
bool ArWorkspace::factorPanel(int j, int p)
{
    const int stride = p + 1;
    double* const first = normalBand.data() + j * stride;
    double* const second = first + stride;
    if (!takePivot(j, first))
        return false;
    const int extent0 = columnExtent[j];
    for (int m = 1; m <= extent0; ++m)
        first[m] *= pivotInverse[j];
    if (extent0 >= 1)
        kernelSet->subtractScaled(second, first + 1, first[1], extent0);

    if (!takePivot(j + 1, second))
        return false;
    const int extent1 = columnExtent[j + 1];
    for (int m = 1; m <= extent1; ++m)
        second[m] *= pivotInverse[j + 1];
    return true;
}

// Scales the rows from `fromRow` on of column j (whose pivot is known) into the factor and takes
// their products out of the later columns, right-looking: every later entry the column reaches
// gets its update in one contiguous loop per column, with no chain between the loops. A factor
// whose rows before fromRow are final and whose later rows changed is brought up to date by this
// over the columns that reach those rows, each entry taking the same updates in the same order as
// a factorization from the start would.
void ArWorkspace::eliminateColumn(int j, int p, int fromRow)
{
    kernelSet->eliminate(normalBand.data() + j * (p + 1), p + 1, columnExtent[j], pivotInverse[j],
                         fromRow - j);
}

// Columns `from` to count - 1 as factorColumn makes them one after the other, two at a time: a
// pair's updates of the later columns go in one pass, and the next pair is factored as soon as the
// pair has updated it, before the pair updates the columns after, so that its square roots and
// divisions overlap that work instead of waiting for it. Each entry still takes its updates in
// column order, so the factor is the same to the bit.
bool ArWorkspace::factorFrom(int from, int count, int p)
{
    int j = from;
    if (count - j < 2)
        return j == count || factorColumn(j, p);
    if (!factorPanel(j, p))
        return false;
    const int stride = p + 1;
    for (;;)
    {
        double* const first = normalBand.data() + j * stride;
        const int extent0 = columnExtent[j];
        const int extent1 = columnExtent[j + 1];
        const int next = j + 2;
        const int nextWidth = std::min(2, count - next);
        kernelSet->eliminateTwo(first, stride, extent0, extent1, 2, 1 + nextWidth);
        if (nextWidth == 2 && !factorPanel(next, p))
            return false;
        if (nextWidth == 1 && !factorColumn(next, p))
            return false;
        kernelSet->eliminateTwo(first, stride, extent0, extent1, 2 + nextWidth, stride);
        if (nextWidth < 2)
            return true;
        j = next;
    }
}

// Forward substitution by columns: y(i) is final once the earlier columns' updates are in; it then
// updates the later entries it couples to.
void ArWorkspace::forwardRow(int i, int p)
{
    const double* const column = normalBand.data() + i * (p + 1);
    const double value = solution[i] * pivotInverse[i];
    solution[i] = value;
    kernelSet->subtractScaled(solution.data() + i + 1, column + 1, value, columnExtent[i]);
}

// Back substitution down column i; the term of the entry solved just before comes last, so the
// rest of the sum does not wait for it.
void ArWorkspace::backRow(int i, int p)
{
    const double* const column = normalBand.data() + i * (p + 1);
    const int width = columnExtent[i];
    double value = solution[i];
    if (width >= 1)
    {
        value -= kernelSet->dot(column + 2, solution.data() + i + 2, width - 1);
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
// in the previous solve of the same interpolation: their band rows, their factor rows and the
// known residuals of the rows before changedFrom are still in place, and computing them again
// would give the same values. Only the rest is computed: the band's later rows, brought up to date
// with the settled columns that reach them, then factored on.
bool ArWorkspace::solveUnknowns(int n, int p, int count, int settled, int changedFrom)
{
    saveUnknowns(count);
    measureExtents(count, p);
    const int last = lastRow(n, p, count);
    knownResiduals(settled > 0 ? changedFrom : firstRow(), last, p);
    for (int i = 0; i < count; ++i)
        rightHandSideRow(i, n, p);
    const int reaching = std::max(0, settled - p); // the first column that reaches row `settled`
    for (int j = reaching; j < count; ++j)
        bandColumn(j, n, p, settled);
    for (int j = reaching; j < settled; ++j)
        eliminateColumn(j, p, settled);
    if (!factorFrom(settled, count, p))
    {
        restoreUnknowns(count);
        return false;
    }
    for (int i = 0; i < count; ++i)
        forwardRow(i, p);
    for (int i = count - 1; i >= 0; --i)
        backRow(i, p);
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
        measureExtents(count, p);
        lsarCursor = lsarFirstRow;
        lsarStage = LsarStage::KnownResiduals;
        return 2 * std::int64_t{count};

    case LsarStage::KnownResiduals:
        knownResiduals(lsarCursor, lsarCursor, p);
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
        bandColumn(lsarCursor, n, p, 0);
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
        if (!factorColumn(lsarCursor, p))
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
        backRow(lsarCursor, p);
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
