// The shrunk table of a decoding iteration, formed straight from an image's rows: a
// portable version and an AVX2 one behind the same kernel-set choice as the other
// kernels (coding/dsp/Kernels.h), the AVX2 one giving the same floats.
#pragma once

#include <cstddef>
#include <cstdint>

#include "coding/dsp/Kernels.h"

struct ShrinkJob {
    const std::uint8_t* top = nullptr;  // the image's top row of 256 bytes
    std::ptrdiff_t stride = 256;        // from a row to the one below it (negative for rows stored bottom-up)
    int shrink = 1;                     // cell side: a power of two, 1 .. 256
    int cols = 0;                       // cells a row, cols * shrink <= 256
    int rows = 0;                       // rows of cells, rows * shrink <= 256
    float* table = nullptr;             // out: cell (X, Y) at Y * cols + X
};

// Each cell's mean as CellMeanOfSum forms it from the integer sum of its shrink x
// shrink pixels (rows Y * shrink .. from the top, columns X * shrink ..).
using ShrinkTableKernel = void (*)(const ShrinkJob& job);

void ShrinkTableScalar(const ShrinkJob& job);
// The version of a kernel set: the AVX2 one for the AVX2 and AVX-512 sets where the
// build has it, else the portable one.
ShrinkTableKernel ShrinkTableFor(KernelSet set);
