// The adaptive search's part products: every kernel set against the sums written out
// in 64 bits, for every block size, on runs of several domain blocks holding random
// parts and the extreme ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "adaptive/PartKernels.h"

namespace {

using adaptive::PartKernelSet;

// The scalar set comes first and is present on every run. The SSE2 pointer may be null and is then
// left out, so callers can dereference each entry.
std::vector<const PartKernelSet*> Sets()
{
    std::vector<const PartKernelSet*> sets{&adaptive::ScalarPartKernels()};
    if (const PartKernelSet* vector = adaptive::Sse2PartKernels())
        sets.push_back(vector);
    return sets;
}

TEST(AdaptivePartKernels, EverySetGivesTheSumsOfTheProducts)
{
    // The fixed seed repeats the same data on each run. One generator feeds all the cases in turn,
    // so reordering the loops changes their values.
    std::mt19937 gen(5);
    for (const bool extreme : {false, true})
        for (int n = 2; n <= 64; n *= 2)
            for (const int count : {1, 3, 7}) {
                SCOPED_TRACE(std::string(extreme ? "extreme" : "random") + ", n " + std::to_string(n) + ", count " +
                             std::to_string(count));
                const int A = n * n;
                // A block is four parts of Q values laid end to end: one value each at n = 2, 1024
                // each at n = 64.
                const int Q = A / 4;
                // Range parts within 4 x 255, domain parts within 16 x 255, as split blocks
                // hold them.
                const auto value = [&](int top) {
                    if (extreme)
                        return static_cast<std::int16_t>(gen() % 2 ? top : -top);
                    // The cast to int comes before the subtraction, which would wrap in unsigned
                    // arithmetic. For top 1020 the remainder 0..2040 becomes -1020..1020.
                    return static_cast<std::int16_t>(static_cast<int>(gen() % (2 * top + 1)) - top);
                };
                std::vector<std::int16_t> range(static_cast<std::size_t>(A));
                std::vector<std::int16_t> domains(static_cast<std::size_t>(A) * count);
                for (std::int16_t& r : range)
                    r = value(4 * 255);
                for (std::int16_t& d : domains)
                    d = value(16 * 255);
                std::vector<std::int64_t> expect(static_cast<std::size_t>(count) * 4);
                for (int d = 0; d < count; ++d)
                    for (int k = 0; k < 4; ++k) {
                        std::int64_t sum = 0;
                        // With n = 4, d = 1 and k = 2, range values 8..11 meet domain values
                        // 24..27, and the sum goes to expect[6].
                        for (int i = 0; i < Q; ++i)
                            sum += static_cast<std::int64_t>(range[k * Q + i]) * domains[d * A + k * Q + i];
                        expect[static_cast<std::size_t>(d) * 4 + k] = sum;
                    }
                for (const PartKernelSet* set : Sets()) {
                    SCOPED_TRACE(set->name);
                    std::vector<std::int64_t> got(expect.size() + 1, -1);  // and one beyond
                    // A part's sum can reach 1024 x 1020 x 4080 = 4261478400 here, past 32 bits;
                    // at n = 32 the bound is 1065369600, which fits.
                    if (n == 64) {
                        set->wideProducts(range.data(), domains.data(), count, got.data());
                    } else {
                        // The spare -1 is widened along with the results, so the check below
                        // covers both widths.
                        std::vector<std::int32_t> narrow(expect.size() + 1, -1);
                        set->For(n)(range.data(), domains.data(), count, narrow.data());
                        got.assign(narrow.begin(), narrow.end());
                    }
                    ASSERT_EQ(got.back(), -1) << "written beyond the run";
                    // The spare slot must go first, since vectors of different lengths never
                    // compare equal.
                    got.pop_back();
                    ASSERT_EQ(got, expect);
                }
            }
}

}  // namespace
