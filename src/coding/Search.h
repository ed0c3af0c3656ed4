// The transform search: for every child block of the target, the parent block and
// orientation code whose shrunk copy fits the child block best by least squares,
// stored with the fitted contrast and brightness in the block's entry.
#pragma once

#include <functional>
#include <string>

#include "coding/Engine.h"
#include "model/IFSM.h"

class CDib;

struct SearchOptions {
    bool findBestParent = false;       // try every parent block, not only the one containing the child
    bool findBestOrientation = false;  // try codes 0..7, not only 0
    Engine engine = Engine::Fast;      // both give the same entries and total error
    int threads = 0;                   // threads of the fast engine; 0: as many as pay (platform/ThreadPool.h)
};

// Called after each child block k of n, with the progress in whole percent
// ((k / n) x 100, truncated). The fast engine searches blocks in parallel; it makes
// one call per finished block, never two at once, with k counting the blocks finished
// before, so k runs 0, 1, ..., n - 1 whatever the threads.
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

// FindTransform with the plain engine (options.engine is not looked at), on a target
// that FindTransform has found to be a coding image.
SearchResult PlainFindTransform(CIFSM& model, const CDib& target, const SearchOptions& options,
                                const SearchProgress& progress);

// "Total Error = %i" of a total error: truncated toward zero.
std::string FormatTotalError(float totalError);
