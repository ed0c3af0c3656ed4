// The two picture planes every layer passes pictures in: 8-bit gray and 8-bit red,
// green and blue, rows top first, no padding. The picture files (picture/), the image
// buffer's adapter (image/DibPlane.h), the coders and the codecs all take these.
#pragma once

#include <cstdint>
#include <vector>

// An 8-bit gray plane, rows top first, `width` bytes a row, no padding.
struct GrayPlane {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// Red, green and blue bytes for each pixel, rows top first, 3 * `width` bytes a row.
struct RgbPlane {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    bool gray = false;  // every pixel of the source was gray (r == g == b)
};
