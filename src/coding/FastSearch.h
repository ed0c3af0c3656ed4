// The fast engine of the transform search and of the statistics pass. The results are
// bit for bit those of FindTransform's plain engine and of ComputeBlockStatistics.
#pragma once

#include "coding/Search.h"
#include "coding/Statistics.h"

#include <vector>

class PixelRows;

// FindTransform with the fast engine (options.engine is not looked at), on a target
// that FindTransform has found to be a coding image.
SearchResult FastFindTransform(CIFSM& model, const CDib& target, const SearchOptions& options,
                               const SearchProgress& progress);

// ComputeBlockStatistics from integer block sums and vectorised running sums. `image`
// must be a coding image; `pixels` and `columns` are its rows and its columns; the
// power means of many child blocks may be formed on several threads (`threads` as
// TeamSize in platform/ThreadPool.h takes it: 0 leaves the count to the thread policy).
BlockStatistics FastBlockStatistics(const CIFSM& model, const CDib& image);
BlockStatistics FastBlockStatistics(const CIFSM& model, const CDib& image, const PixelRows& pixels,
                                    const PixelRows& columns, int threads);

// Every candidate of child block k in the search order (parent column, parent row,
// code; only the codes the fast engine tries) with its error, as the plain search
// forms it (+infinity where the candidate can never be accepted: V = 0, or not a
// number), and the lower bound that the fast engine uses for its parent block. For
// checking that the bound never exceeds an error; `target` must be a coding image.
struct CandidateBound {
    int parent = 0;  // x * rows + y
    int code = 0;
    float error = 0;
    float bound = 0;
};
std::vector<CandidateBound> InspectBounds(CIFSM& model, const CDib& target, const SearchOptions& options, int k);
