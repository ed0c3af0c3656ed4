// Fitting one child block of the refined search against every candidate (parent
// block and isometry) of one source image: the continuous least-squares fit through
// the kernel table, then the exact error of the stored integers.
#pragma once

#include <utility>
#include <vector>

#include "coding/refined/Layout.h"

namespace refined {

// For child pixel i and candidate j (parent column, parent row, isometry, in that order
// of nesting), the cell value landing on i: at i * candidates + j, and again at
// j * cells + i; with each candidate's sum of cells, its variance term
// sum (d - mean)^2 and the inverse of that (0 for a flat parent block).
struct CandidateTable {
    std::vector<float> byPixel;
    std::vector<float> byCandidate;
    std::vector<double> sum;
    std::vector<double> spread;
    std::vector<double> inverseSpread;
};

// The candidate table of the cells of one source image (ShrunkCells).
CandidateTable BuildCandidates(const Layout& L, const std::vector<float>& cells);
// The same into `table`, reusing its storage, parent blocks worked on by up to `team`
// threads.
void BuildCandidates(const Layout& L, const std::vector<float>& cells, CandidateTable& table, int team = 1);

struct Scored {
    double error = 0;
    int candidate = 0;
    int c = 0;
    int b = 0;
};

// Working storage of FitBlock, one per thread.
struct Scratch {
    // For each aim: its pixels in the child block, their sum and the pixels less
    // their mean; each candidate's contrast and continuous error.
    struct Aim {
        std::vector<double> r;
        double sum = 0;
        std::vector<float> centred;
        std::vector<double> contrast;
        std::vector<double> error;
    };
    std::vector<Aim> aims;
    std::vector<double> pixels;  // one aim's values at the child pixels
    // The candidates scored exactly: their cells, contrasts, brightnesses, errors and
    // floor parts.
    std::vector<const float*> cells;
    std::vector<int> c;
    std::vector<int> b;
    std::vector<double> exactError;
    std::vector<int> F;
    std::vector<std::pair<double, int>> order;
    std::vector<Scored> top;
};

// The `keep` least of error[0, count) (not a number nowhere), ties to the smaller
// index, as (error, index) in increasing index order; all of them when keep >= count.
// LeastErrorsPlain keeps a heap of the least so far; LeastErrors gives the same
// through the kernel table (Kernels().leastErrors).
void LeastErrors(const double* error, int count, int keep, std::vector<std::pair<double, int>>& out);
void LeastErrorsPlain(const double* error, int count, int keep, std::vector<std::pair<double, int>>& out);

// Appends to `out` the `keep` best fits of child block k against the candidate table,
// aiming at `aim`: contrast from the least-squares fit on the cells, rounded to
// nearest and limited to maxContrast; brightness by BestBrightness; ranked by the exact
// error, ties kept in candidate order. Only the `exact` candidates with the least
// continuous error are scored exactly (all of them when exact >= the candidate count).
void FitBlock(const Layout& L, const CandidateTable& table, const std::vector<double>& aim, int k, double maxContrast,
              int exact, int keep, Scratch& scratch, std::vector<Fit>& out);
// FitBlock for each of aims[0 .. aimCount) in turn, appending in that order: the same
// fits, with the continuous scores of several aims formed in one pass over the table.
// Each aim is given by its values at the block's child pixels (child pixel i at i).
void FitBlock(const Layout& L, const CandidateTable& table, const double* const* aims, int aimCount, double maxContrast,
              int exact, int keep, Scratch& scratch, std::vector<Fit>& out);

}  // namespace refined
