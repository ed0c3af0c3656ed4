// The search of one child block, or of two side by side, over the parent blocks of a
// plan, in passes of kTile parent blocks: the kernels' cross means, bounds and
// acceptance scan; and the entries written from what it found.
#pragma once

#include <vector>

#include "coding/dsp/Kernels.h"
#include "coding/fast/Plan.h"

namespace fast {

// The buffers and kernel jobs of one search on one thread.
struct Scratch {
    std::vector<float> childPixels, means, meansByParent, lower, acceptedError;
    std::vector<int> acceptedIndex;
    std::vector<float> later;  // the accepted errors of the second of two searches side by side
    // Sized for the widest pass, kTile parent blocks or fewer where the model has fewer
    // (each buffer touched is a fresh page for the system to map).
    explicit Scratch(const Plan& plan);
    // The jobs of the kernels, set up once: only their child block's values and
    // parent range change from one search to the next.
    CrossJob cross;
    FitsJob fits;
};

// Searches child block k; appends every accepted error in order.
Outcome Search(const Plan& plan, int k, Scratch& scratch, std::vector<float>& accepted);

// Searches child blocks k[0] and k[1] with every parent block tried, their scans side
// by side; appends every accepted error of k[0], then every one of k[1], in order.
// Each outcome's acceptedCount is its own.
void SearchPair(const Plan& plan, const int* k, Scratch* const* scratch, Outcome* outcome,
                std::vector<float>& accepted);

// Writes the entry of child block k from the outcome of its search.
void WriteEntry(const Plan& plan, int k, const Outcome& result);

// Writes the entry of child block k, which shares the search of child block l, whose
// entry is written: the same pixels give the same statistics, and so the same fit.
void CopyEntry(const Plan& plan, int k, int l, const Outcome& result);

}  // namespace fast
