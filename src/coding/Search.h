// The transform search: for every child block of the target, the parent block and
// orientation code whose shrunk copy fits the child block best by least squares,
// stored with the fitted contrast and brightness in the block's entry.
#pragma once

#include <functional>
#include <string>

#include "model/IFSM.h"

class CDib;

struct SearchOptions {
    bool findBestParent = false;       // try every parent block, not only the one containing the child
    bool findBestOrientation = false;  // try codes 0..7, not only 0
};

// Called after each child block k of n, with the progress in whole percent
// ((k / n) x 100, truncated).
using SearchProgress = std::function<void(int k, int n, int percent)>;

struct SearchResult {
    bool ok = false;
    std::string reason;      // why the search was refused, when !ok
    float totalError = 0;    // every accepted candidate's error, added in search order
};

// Runs the statistics pass and the search on `target`, writing every entry of
// `model`. Refuses (model unchanged) a target that is not a 256 x 256 8-bit image.
SearchResult FindTransform(CIFSM& model, const CDib& target, const SearchOptions& options,
                           const SearchProgress& progress = {});

// "Total Error = %i" of a total error: truncated toward zero.
std::string FormatTotalError(float totalError);
