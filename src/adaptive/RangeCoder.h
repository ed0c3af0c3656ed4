// The binary arithmetic coder of the adaptive format: a carry-propagating range coder
// over 32-bit ranges with adaptive bit models, and a cost estimator that prices the same
// bits from counts gathered while coding.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace adaptive {

// The probability that the next bit of a context is 0, in units of 2^-16, kept by two
// counters that adapt at different speeds (1/16 and 1/128 of the error a step) and
// averaged: quick to learn, steady once learnt. Always within [1, 65535].
struct BitModel {
    std::uint16_t fast = 32768;
    std::uint16_t slow = 32768;

    std::uint32_t Zero() const { return (static_cast<std::uint32_t>(fast) + slow) >> 1; }
    void Update(int bit)
    {
        if (bit) {
            fast = static_cast<std::uint16_t>(fast - (fast >> 4));
            slow = static_cast<std::uint16_t>(slow - (slow >> 7));
        } else {
            fast = static_cast<std::uint16_t>(fast + ((65536u - fast) >> 4));
            slow = static_cast<std::uint16_t>(slow + ((65536u - slow) >> 7));
        }
    }
};

class RangeEncoder {
public:
    // Codes `bit` with probability `zero` (of a 0, in 2^-16).
    void Encode(int bit, std::uint32_t zero);
    void Encode(int bit, BitModel& model)
    {
        Encode(bit, model.Zero());
        model.Update(bit);
    }
    // The coded bytes; the coder takes no more bits afterwards.
    std::vector<std::uint8_t> Finish();

private:
    void ShiftLow();

    std::uint64_t m_low = 0;
    std::uint32_t m_range = 0xFFFFFFFFu;
    std::uint8_t m_cache = 0;
    std::uint64_t m_cacheSize = 1;
    std::vector<std::uint8_t> m_out;
};

class RangeDecoder {
public:
    RangeDecoder(const std::uint8_t* data, std::size_t size);
    int Decode(std::uint32_t zero);
    int Decode(BitModel& model)
    {
        const int bit = Decode(model.Zero());
        model.Update(bit);
        return bit;
    }
    // Bytes asked for beyond the end of the input (read as 0). A whole stream read back
    // asks for none: the encoder's flush writes every byte the decoder looks at.
    std::size_t Overrun() const { return m_overrun; }

private:
    std::uint8_t Next();

    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
    std::size_t m_overrun = 0;
    std::uint32_t m_range = 0xFFFFFFFFu;
    std::uint32_t m_code = 0;
};

// Bit counts per context, and the cost in bits of a bit in a context from them (with
// half a count of each value added, so an unseen value costs a finite amount).
class BitCosts {
public:
    explicit BitCosts(std::size_t contexts = 0) : m_counts(contexts * 2, 0) {}
    void Count(std::size_t context, int bit) { ++m_counts[context * 2 + (bit ? 1 : 0)]; }
    // Makes the costs from the counts; a context never seen costs one bit per bit.
    void Freeze();
    // The counts of the contexts [first, last) set to 0 (unseen, once frozen again).
    void Forget(std::size_t first, std::size_t last)
    {
        std::fill(m_counts.begin() + static_cast<std::ptrdiff_t>(2 * first),
                  m_counts.begin() + static_cast<std::ptrdiff_t>(2 * last), 0u);
    }
    double Cost(std::size_t context, int bit) const { return m_cost[context * 2 + (bit ? 1 : 0)]; }
    std::size_t Contexts() const { return m_counts.size() / 2; }
    std::uint32_t Counted(std::size_t context, int bit) const { return m_counts[context * 2 + (bit ? 1 : 0)]; }

private:
    std::vector<std::uint32_t> m_counts;
    std::vector<double> m_cost;
};

}  // namespace adaptive
