// The refined transform search: an opt-in encoder that writes ordinary entries (a
// parent block inside the grid, one orientation code, m_nContrast and m_nBrightness),
// decoded by the unchanged CIFSM::Decode, and that aims at the decoded image rather
// than at a one-step fit of the target.
//
// 1. First fit. Every child block is tried against every parent block under all eight
//    isometries, through the codes 0, 1, 3, 4, 100, 101, 103 and 104. The contrast is
//    the least-squares one on the shrunk cells themselves (each cell the exact mean
//    of its pixels, as the decoder forms it), stored x 1000 rounded to nearest; the
//    brightness starts at the integer that is best without clamping and moves while
//    that lowers the error. Each candidate is scored by the exact squared error of the
//    gray levels that CGLMap::Apply produces from the stored integers, truncation and
//    clamping included; the least wins, ties going to the first candidate in the order
//    parent column, parent row, isometry.
// 2. Rounds. The transform is decoded from black and every block is refitted against
//    the decoded image's own parent cells, aiming both at the target and at the
//    decoded image corrected by the adjoint of its error (which counts what a block's
//    pixels do to the blocks fitted from the parent block holding it); in these
//    refits only the 32 candidates with the least continuous least-squares error are
//    scored exactly. Each block's proposals are tried one block at a time by following
//    the change through two decoding iterations, and the best is kept if it lowers the
//    decoded image's error; the kept changes are committed best first, each tried
//    again on the state so far. A round stands only if the larger of the errors after
//    N and after 3N iterations from black falls; otherwise the rounds stop.
//
// The contrast is not limited unless asked: Apply's clamping keeps every level within
// 0..255, and the rounds judge whole decodings. The result is the same, byte for byte,
// for any number of threads.
#pragma once

#include "coding/Search.h"

class CDib;

// The largest parent level the refined search takes (32 x 32 parent blocks): the work
// of a pass grows fourfold with each parent level.
inline constexpr int kRefinedMaxParentLevel = 5;

struct RefinedOptions {
    int threads = 0;         // worker threads; 0 = all cores
    int rounds = 16;         // refinement rounds after the first fit; 0 = the first fit only
    int iterations = 10;     // N: decoding iterations from black that judge a transform
    double maxContrast = 0;  // largest |contrast| a fit may use; 0 (or less) = no limit
};

// Runs the refined search on `target` and writes every entry of `model`.
//
// Refuses, with the model unchanged and the reason in words, a target that is not a
// 256 x 256 8-bit image, a model whose levels or child blocks are not valid, and a
// model with a parent level above kRefinedMaxParentLevel. Every other valid geometry
// is searched.
//
// totalError is the error of the refined transform's decoded image: the sum, over the
// child blocks, of each block's mean squared error between the image that the stored
// entries decode after N = max(options.iterations, 1) iterations from black and the
// target. That is (number of child blocks) x (mean squared error of that image), 1024 x
// MSE in the default geometry.
//
// `progress` is called after the first fit and after each round, with k of n steps
// (n = options.rounds + 1) and the percent (k / n) x 100 truncated; when the rounds
// stop early the last call has k = n - 1.
SearchResult FindRefinedTransform(CIFSM& model, const CDib& target, const RefinedOptions& options,
                                  const SearchProgress& progress = {});

// The eight orientation codes the refined search writes, one for each isometry of a
// square block.
inline constexpr int kRefinedCodes[8] = {0, 1, 3, 4, 100, 101, 103, 104};
