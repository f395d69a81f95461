#pragma once

#include "engine/ArKernels.h"

#include <cstdint>
#include <limits>
#include <vector>

// Autoregressive modelling of one window of samples. A Burg fit estimates the model; the samples
// marked missing are then rebuilt so that the energy of the model's prediction error over the
// window is smallest (least-squares AR interpolation). A missing sample may carry a one-sided
// bound: a value that lands on the wrong side is pinned to its bound and the others are solved
// again, at most four solves in all. The normal equations are banded and solved by a Cholesky
// factorization in band storage.
//
// Every operation comes in a one-shot form and in a resumable form that does the same arithmetic
// in small steps, each charged in work units (about one multiply-add) against a budget per call,
// so that an analysis can be spread over many audio blocks. Both forms run the same kernels, and
// every sum and every entry of the factor takes its terms in the same order, so they give
// bit-identical results whatever the budgets.
//
// All buffers are sized by prepare(); nothing else allocates. Window lengths and orders passed to
// the operations are limited to the prepared sizes.
class ArWorkspace
{
public:
    static constexpr std::int64_t unlimitedBudget = std::numeric_limits<std::int64_t>::max();

    ArWorkspace() = default;

    // Sizes every buffer for windows of up to windowLength samples, models of up to maxOrder and
    // up to maxMissing solved unknowns (at least 1), all zero-filled; the workspace then runs on
    // the chosen kernels.
    void prepare(int windowLength, int maxOrder, int maxMissing,
                 const ArKernels& chosen = ArKernels::fastest());
    // The kernels it runs on, for a user's own loops over the same window.
    const ArKernels& kernels() const { return *kernelSet; }

    // Fits a model of order up to maxOrder to samples [0, n) and returns the order reached
    // (0 when no model could be fitted; the coefficients are then 1, 0, 0, ...).
    int burgEstimate(int n, int maxOrder);

    // Rebuilds the missing samples in [order, n) from coefficients[0..order]. Only the first
    // maxMissing of them are solved; every missing sample in that range is clamped to its bound at
    // the end. False when a solve failed: its unknowns then keep the values from before it.
    bool lsarInterpolate(int n, int order);

    // Up to `rounds` fits and interpolations, each round refitting the window rebuilt by the
    // previous one. True when at least one interpolation succeeded.
    bool burgLsarRounds(int n, int maxOrder, int rounds);

    // Resumable Burg: burgBegin, then burgStep until burgFinished. A step returns the work units
    // it spent: whole orders of 2n units each while the budget lasts, so it overshoots the budget
    // by less than one order; a budget of 0 or less does nothing.
    void burgBegin(int n, int maxOrder);
    std::int64_t burgStep(std::int64_t budget);
    bool burgFinished() const { return burgDone; }
    int burgOrderReached() const { return burgReached; }
    void burgFinish();

    // Resumable interpolation: lsarBegin, then lsarStep until lsarIdle, then lsarSucceeded. A step
    // runs whole rows and stage steps while the budget lasts and returns the units they cost.
    // Beginning again (or prepare) abandons a run; a one-shot call in between clobbers it.
    void lsarBegin(int n, int order);
    std::int64_t lsarStep(std::int64_t budget);
    bool lsarIdle() const { return lsarStage == LsarStage::Idle; }
    bool lsarSucceeded() const { return lsarSuccess; }
    // The charge of one solve round over the unknowns still to solve (0 without any).
    std::int64_t lsarCostEstimate() const;

    // The window: the caller writes every sample (an initial value for the missing ones), the
    // missing marks and, per missing sample, its bound and side (1: must not lie below the bound;
    // 0 or -1: must not lie above it). A caller that wants no bounds uses side 1 and -1e300.
    std::vector<double> samples;
    std::vector<double> bounds;
    std::vector<std::int8_t> boundSide;
    std::vector<std::uint8_t> missing;

    // The model a[0..P] of the last fit (a[0] = 1, zeros above the order reached), which the
    // interpolation uses, and that fit's order. A fit that finds no energy in the window resets
    // the coefficients but leaves orderReached as it was.
    std::vector<double> coefficients;
    int orderReached = 0;

    // The prediction errors of the last fit, of order q over n samples, which its lattice computes
    // on the way to the model; they hold until the next fit begins. Forward entry m, for
    // q <= m < n, is the error of sample m from the q samples before it, the sum of
    // a[t] * x(m - t); backward entry m, for m + q < n, is the error of sample m from the q
    // after it, the sum of a[t] * x(m + t).
    const double* forwardErrors() const { return forwardError.data(); }
    const double* backwardErrors() const { return backwardError.data(); }

private:
    enum class LsarStage : std::uint8_t
    {
        CheckRound,
        SaveUnknowns,
        KnownResiduals,
        RightHandSide,
        BuildMatrix,
        Factor,
        ForwardSolve,
        BackSolve,
        PinViolations,
        FinalClamp,
        Idle,
    };

    int limitLength(int n) const;
    int limitOrder(int order) const;

    // Burg kernels.
    double startBurg(int n);
    bool burgOrder(int n, int order, double& denominator);

    // Interpolation kernels, shared by both forms; p is the model order, count the unknowns.
    int collectUnknowns(int n, int p);
    void computeAutocorrelation(int p);
    int firstRow() const;
    int lastRow(int n, int p, int count) const;
    void saveUnknowns(int count);
    void restoreUnknowns(int count);
    void knownResiduals(int from, int last, int p);
    void rightHandSideRow(int i, int n, int p);
    void bandColumn(int j, int n, int p, int fromRow);
    void measureExtents(int count, int p);
    bool takePivot(int j, double* column);
    bool factorColumn(int j, int p);
    bool factorPanel(int j, int p);
    bool factorFrom(int from, int count, int p);
    void eliminateColumn(int j, int p, int fromRow);
    void forwardRow(int i, int p);
    void backRow(int i, int p);
    bool takeSolution(int count);
    int pinViolations(int count, int& firstPinned, int& pinnedAt);
    void finalClamp(int n, int p);
    bool solveUnknowns(int n, int p, int count, int settled, int changedFrom);

    // One stage step or one row of the resumable interpolation; returns its charge.
    std::int64_t advanceLsar();
    void endLsar(bool success);

    const ArKernels* kernelSet = &ArKernels::portable();
    int windowLength = 0;
    int maxOrder = 0;
    int maxMissing = 1;

    std::vector<double> coefficientScratch;
    std::vector<double> coefficientAutocorrelation;
    // Sums of the model's products over its far end, which the band columns near the window's
    // end take out of R (see computeAutocorrelation).
    std::vector<double> tailProducts;
    std::vector<double> forwardError;
    std::vector<double> backwardError;
    std::vector<double> knownResidual;
    // The lower band of the normal matrix by columns, factored in place: entry m of column j is
    // element (j + m, j), entry 0 the diagonal. With the reciprocals of the factor's diagonal.
    std::vector<double> normalBand;
    std::vector<double> pivotInverse;
    // Per column, how many unknowns below the diagonal it couples to: the band's profile, which
    // the factor keeps (the entries past it are neither written nor read).
    std::vector<int> columnExtent;
    std::vector<double> solution;
    std::vector<double> savedValues;
    std::vector<int> unknownIndex;

    int burgLength = 0;
    int burgOrderCap = 0;
    int burgNextOrder = 1;
    int burgReached = 0;
    double burgDenominator = 0.0;
    // The cross sum of the next order to compute, of both forms.
    double burgCross = 0.0;
    bool burgDone = true;

    int lsarLength = 0;
    int lsarOrder = 0;
    int lsarUnknowns = 0;
    int lsarRound = 0;
    int lsarFirstRow = 0;
    int lsarLastRow = 0;
    int lsarCursor = 0;
    LsarStage lsarStage = LsarStage::Idle;
    bool lsarSuccess = false;
};
