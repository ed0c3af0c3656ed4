// The domain search of the encoder: for every node of every quadtree (each block a
// leaf could be), the few domain blocks and isometries that fit it best by least
// squares, kept with the sums the rate-distortion decisions need.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "adaptive/Syntax.h"

namespace adaptive {

// One domain block under one isometry fitted to a range block r: with d the shrunk
// domain block in gray levels and ~ the mean removed, cross = <~r, ~d> and
// spread = <~d, ~d> (the domain block's alone, kept once for it in Nodes); the best
// scale is cross / spread.
// Kept small (8 bytes): the search keeps fifteen for every node.
struct Candidate {
    float cross = 0;
    std::uint32_t where = 0;  // lattice column, row << 13, isometry << 26

    static Candidate Of(float cross, int dx, int dy, int iso)
    {
        return {cross, static_cast<std::uint32_t>(dx) | static_cast<std::uint32_t>(dy) << 13 |
                           static_cast<std::uint32_t>(iso) << 26};
    }
    int Dx() const { return static_cast<int>(where & 0x1FFF); }
    int Dy() const { return static_cast<int>(where >> 13 & 0x1FFF); }
    int Iso() const { return static_cast<int>(where >> 26); }
};
// Lattice columns and rows below 2^13: a side of 16384 pixels has 4095 of 4-pixel steps.
static_assert((kMaxSide - 8) / 4 + 1 < (1 << 13));

inline constexpr int kCandidates = 12;
// Besides the best anywhere, the best few whose domain is near the centred one, which
// cost fewer bits to point to.
inline constexpr int kNearCandidates = 3;
inline constexpr int kNearRadius = 2;

struct Node {
    double energy = 0;       // <~r, ~r>
    float mean = 0;          // of the range block (exact: its sum / its area, a power of two)
    std::uint8_t count = 0;  // candidates kept, best first (by their collage error)
    std::uint8_t nearCount = 0;
    std::array<Candidate, kCandidates> candidates;
    std::array<Candidate, kNearCandidates> nearCandidates;
};

struct SearchOptions {
    int window = 24;         // domain lattice positions searched each way from the centred one,
    int windowPixels = 256;  // but no more than this many pixels each way (at least one step)
    int threads = 0;
    double largestScale = 1.0;
    // The levels before this one (the larger blocks) are left without nodes.
    int firstLevel = 0;
    // The plain search, for the tests: each isometry's correlation summed pixel by pixel
    // and every candidate's error formed; the same nodes as the fast one.
    bool plain = false;
};

// The padded image and its 2 x 2 sums.
// Working form of the search input, not a picture type: pictures enter as GrayPlane.
struct Source {
    int width = 0;  // padded
    int height = 0;
    std::vector<std::uint8_t> pixels;
    std::vector<std::int16_t> sums;  // (width / 2) x (height / 2)
};

Source MakeSource(const std::uint8_t* pixels, int width, int height, const Geometry& g);

// The search's result: nodes[level][(y / side) * (width / side) + x / side], and the
// spread of each domain block a candidate points to.
struct Nodes {
    std::vector<std::vector<Node>> levels;
    std::vector<std::vector<float>> spreads;  // [level][row * lattice columns + column]
    int domainsX[kMaxLevels] = {};

    const std::vector<Node>& operator[](std::size_t level) const { return levels[level]; }
    std::size_t size() const { return levels.size(); }
    float Spread(int level, const Candidate& c) const
    {
        return spreads[static_cast<std::size_t>(level)][static_cast<std::size_t>(c.Dy()) * domainsX[level] + c.Dx()];
    }
};

Nodes SearchNodes(const Source& source, const Geometry& g, int isometries, const SearchOptions& options);

}  // namespace adaptive
