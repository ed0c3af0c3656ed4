// The range coder: 32-bit range, 64-bit low end with a pending byte and a run of 0xFF
// bytes that a carry may still turn into 0x00.
#include "adaptive/RangeCoder.h"

#include <cmath>

namespace adaptive {

namespace {
// Codes bits by narrowing an interval whose lower part stands for 0. The encoder moves bytes out
// through ShiftLow whenever the range drops below 2^24, and the decoder tracks its code relative
// to the same low end, so both must use the same probabilities in the same order. Freeze prices
// bits from counts instead, without coding.
constexpr std::uint32_t kTop = 1u << 24;
}

void RangeEncoder::Encode(int bit, std::uint32_t zero)
{
    const std::uint32_t bound = (m_range >> 16) * zero;
    if (bit) {
        m_low += bound;
        m_range -= bound;
    } else {
        m_range = bound;
    }
    while (m_range < kTop) {
        m_range <<= 8;
        ShiftLow();
    }
}

void RangeEncoder::ShiftLow()
{
    // While the low 32 bits start with 0xFF and no carry has come, a later carry could still
    // ripple through, so the byte is only counted.
    if (static_cast<std::uint32_t>(m_low) < 0xFF000000u || (m_low >> 32) != 0) {
        const auto carry = static_cast<std::uint8_t>(m_low >> 32);
        std::uint8_t pending = m_cache;
        do {
            m_out.push_back(static_cast<std::uint8_t>(pending + carry));
            pending = 0xFF;
        } while (--m_cacheSize != 0);
        m_cache = static_cast<std::uint8_t>(m_low >> 24);
    }
    ++m_cacheSize;
    m_low = (m_low & 0x00FFFFFFu) << 8;
}

std::vector<std::uint8_t> RangeEncoder::Finish()
{
    for (int i = 0; i < 5; ++i)
        ShiftLow();
    return std::move(m_out);
}

RangeDecoder::RangeDecoder(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size)
{
    // The first byte is the encoder's initial zero and shifts out of the 32-bit code.
    for (int i = 0; i < 5; ++i)
        m_code = (m_code << 8) | Next();
}

std::uint8_t RangeDecoder::Next()
{
    if (m_pos < m_size)
        return m_data[m_pos++];
    ++m_overrun;
    return 0;
}

int RangeDecoder::Decode(std::uint32_t zero)
{
    const std::uint32_t bound = (m_range >> 16) * zero;
    int bit;
    if (m_code < bound) {
        m_range = bound;
        bit = 0;
    } else {
        m_code -= bound;
        m_range -= bound;
        bit = 1;
    }
    while (m_range < kTop) {
        m_range <<= 8;
        m_code = (m_code << 8) | Next();
    }
    return bit;
}

void BitCosts::Freeze()
{
    m_cost.assign(m_counts.size(), 1.0);
    for (std::size_t c = 0; c + 1 < m_counts.size(); c += 2) {
        const double n0 = m_counts[c] + 0.5;
        const double n1 = m_counts[c + 1] + 0.5;
        // Counts 3 and 0 become 3.5 and 0.5: about 0.19 bits for a 0, 3 bits for a 1.
        m_cost[c] = std::log2((n0 + n1) / n0);
        m_cost[c + 1] = std::log2((n0 + n1) / n1);
    }
}

}  // namespace adaptive
