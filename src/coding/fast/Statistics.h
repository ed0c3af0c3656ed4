// The fast engine's block statistics: the values of ComputeBlockStatistics, formed
// from integer block sums and vectorised running sums. The fast search forms them in
// parts, beside its other tables, on its team (FastSearch.cpp); FormBlockStatistics
// forms them whole.
#pragma once

#include <cstdint>

#include "coding/Statistics.h"

class CDib;
class PixelRows;

namespace fast {

// Whether the statistics are formed here from block sums; otherwise they are
// ComputeBlockStatistics'.
bool StatisticsFromSums(const CIFSM& model);

// Child blocks whose statistics are formed from their own pixels, kChildChunk blocks
// at a time on several threads: many small ones.
bool ChildStatisticsByChunk(const CIFSM& model);
inline constexpr int kChildChunk = 512;

// What `stats` holds before its values (StatisticsFromSums): its rows, and the child
// tables sized for every block where they are formed by chunk.
void StartStatistics(const CIFSM& model, BlockStatistics& stats);

// The means and root mean squares of the parent blocks.
void ParentStatistics(const CIFSM& model, const PixelRows& pixels, const PixelRows& columns, BlockStatistics& stats);

// The statistics of child blocks [begin, end) (ChildStatisticsByChunk; tables sized).
void ChildStatisticsOf(const CIFSM& model, const PixelRows& pixels, int begin, int end, BlockStatistics& stats);

// The statistics of every child block from the grid's sums (not ChildStatisticsByChunk:
// at most 1024 blocks, of 8 x 8 pixels or more).
void ChildStatisticsFromGrid(const CIFSM& model, const PixelRows& pixels, const PixelRows& columns,
                             BlockStatistics& stats);

// Every table, formed in place (ComputeBlockStatistics' where the powers are not exact
// or the blocks not square); the child blocks by chunk on up to `threads` threads (as
// SearchOptions::threads).
void FormBlockStatistics(const CIFSM& model, const CDib& image, const PixelRows& pixels, const PixelRows& columns,
                         int threads, BlockStatistics& stats);

}  // namespace fast
