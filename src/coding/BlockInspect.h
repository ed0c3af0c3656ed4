// Looking inside a transform one child block at a time: which parent block feeds it
// and how, the pixels the decoding iteration writes there, and how far they are from
// the target; and counts over the whole transform for a statistics panel.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "image/Dib.h"
#include "model/IFSM.h"

// What an orientation code does to the shrunk parent block, in a few words ("as it
// is", "mirrored left to right", "turned a quarter clockwise", ...), from
// DecodeOrientation, so every signed byte has its phrase.
std::string OrientationEffect(int code);

// The entry of one child block, as stored.
struct BlockEntry {
    int index = 0;
    int childColumn = 0;  // place of the child block in the child grid
    int childRow = 0;
    int parentColumn = 0;  // the parent block that feeds it
    int parentRow = 0;
    int orientation = 0;
    std::string orientationEffect;
    std::int32_t contrastStored = 0;  // contrast x 1000
    double contrast = 0;              // contrastStored / 1000
    std::int16_t brightness = 0;
};
BlockEntry DescribeEntry(const CIFSM& model, int k);

// The sum and mean of the squared differences of two blocks' pixels.
struct BlockError {
    std::uint64_t squaredSum = 0;
    double meanSquared = 0;
};

// One child block of one image: its pixels and those that the decoding iteration
// writes into it from that image (the parent block shrunk, oriented, times contrast
// plus brightness), rows top first, `width` pixels a row.
struct BlockPair {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> child;
    std::vector<std::uint8_t> mapped;
    std::vector<int> difference;  // child - mapped
    BlockError error;             // of child against mapped
};

// Everything the inspector shows for one child block.
struct BlockReport {
    BlockEntry entry;
    BlockPair collage;  // of the target: the block's collage error is collage.error
    // The least-squares error that the transform search scores for this block's parent
    // block and code on the target (a mean over the block's pixels, before contrast and
    // brightness are stored as integers); absent when the parent block is flat, where
    // the search scores nothing.
    bool hasFitError = false;
    float fitError = 0;
    // The child block of the iterate against the target's, when an iterate is given.
    bool hasIterate = false;
    BlockError iterateError;
};

// The inspector over one model and one target: holds the target's shrunk table, so
// each block costs only its own pixels. Both must stay alive and unchanged while it is
// used.
class BlockInspector {
public:
    // False with the reason when the target is not a coding image or an entry names a
    // parent block outside the parent grid (the conditions under which the decoding
    // iteration refuses).
    bool Load(const CIFSM& model, const CDib& target, std::string* reason = nullptr);

    // Child block k of the target and what the decoding iteration writes there.
    BlockPair Collage(int k);
    // The same from any other coding image (its own shrunk table is formed).
    BlockPair PairOf(int k, const CDib& image);
    // The report for child block k; `iterate` (a coding image) adds its error.
    BlockReport Inspect(int k, const CDib* iterate = nullptr);

    // The collage error of every child block, in entry order.
    std::vector<BlockError> CollageErrors();

private:
    BlockPair Pair(int k, const CDib& image, const std::vector<float>& table);

    const CIFSM* m_pModel = nullptr;
    const CDib* m_pTarget = nullptr;
    std::vector<float> m_table;
    std::unique_ptr<CDib> m_pScratch;  // MapRange writes one block here at a time
};

// The error of child block k of `image` against the same block of `target`.
BlockError ChildBlockError(const CIFSM& model, int k, const CDib& image, const CDib& target);

// Counts over a whole transform.
struct Histogram {
    double low = 0;    // left edge of the first bin
    double width = 1;  // width of every bin
    std::vector<int> counts;
};
struct TransformStatistics {
    // How many child blocks each parent block feeds, row-major over the parent grid
    // (parentColumns x parentRows); entries outside the grid are not counted.
    int parentColumns = 0;
    int parentRows = 0;
    std::vector<int> feeds;
    std::map<int, int> orientations;  // code -> child blocks using it
    Histogram contrast;               // of contrast (stored / 1000)
    Histogram brightness;
};
// `bins` equal bins from the smallest to the largest value of each gray-level term
// (one bin when all values are equal).
TransformStatistics ComputeTransformStatistics(const CIFSM& model, int bins = 16);
