// A perceptual colour map for pictures of errors: 256 colours, index 0 the least.
#pragma once

#include <array>
#include <cstdint>

struct RgbColour {
    std::uint8_t r, g, b;
};
using ColourMapTable = std::array<RgbColour, 256>;

// Viridis, published values.
const ColourMapTable& ViridisColours();
