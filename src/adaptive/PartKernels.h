// The inner products of the adaptive search (Search.cpp): a range block's four parts
// against those of a run of domain blocks. A portable set and, where the build has
// SSE2, a vector one; integer sums in any order are the same, so both give the same
// products. The search uses PartKernels(); the tests compare the sets.
#pragma once

#include <cstdint>

namespace adaptive {

// The split parts of an n x n block (Search.cpp) are four runs of n * n / 4 values, one
// after another. For each of `count` domain blocks whose parts lie one after another
// from `domains` (n * n values each), and each part k, the sum over the part of
// range[i] x domain[i], into products[d * 4 + k]. The parts fit 16 bits (range
// |.| <= 4 x 255, domain |.| <= 16 x 255), so a part's product fits 32 bits up to
// n = 32; blocks of 64 pixels a side have 64-bit products.
using PartProductsKernel = void (*)(const std::int16_t* range, const std::int16_t* domains, int count,
                                    std::int32_t* products);
using WidePartProductsKernel = void (*)(const std::int16_t* range, const std::int16_t* domains, int count,
                                        std::int64_t* products);

struct PartKernelSet {
    const char* name;
    PartProductsKernel products[5];       // n = 2, 4, 8, 16, 32 at log2(n) - 1
    WidePartProductsKernel wideProducts;  // n = 64

    PartProductsKernel For(int n) const
    {
        int at = 0;
        while ((2 << at) < n)
            ++at;
        return products[at];
    }
};

const PartKernelSet& ScalarPartKernels();
// Null where the build has no vector set.
const PartKernelSet* Sse2PartKernels();
// The vector set where the build has it, else the portable one.
const PartKernelSet& PartKernels();

}  // namespace adaptive
