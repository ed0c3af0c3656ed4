// Colour pictures for the adaptive coder: Y'CbCr planes with 4:2:0 chroma, each coded
// by the gray coder, and their conversions to and from red, green and blue.
//
// Y' = 0.299 R + 0.587 G + 0.114 B in thousandths, half up (the gray coder's luma);
// Cb = 128 + (-0.168736 R - 0.331264 G + 0.5 B), Cr = 128 + (0.5 R - 0.418688 G -
// 0.081312 B), full range, the weights in 1/65536 and each chroma sample the mean of a
// 2 x 2 block of pixels (the last column and row repeated for odd sides), half up.
// Back: chroma to full size by weights 9/16, 3/16, 3/16, 1/16 of the four nearest samples
// (each sample centred between its two pixels), then R = Y' + 1.402 (Cr - 128),
// G = Y' - 0.344136 (Cb - 128) - 0.714136 (Cr - 128), B = Y' + 1.772 (Cb - 128), in
// integers with one rounding (half up) and clamped to 0..255.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "adaptive/Codec.h"

namespace adaptive {

struct ColourPlanes {
    picture::GrayImage luma;    // the picture's size
    picture::GrayImage chroma[2];  // Cb, Cr: ChromaSide of each side
};

// Whether every pixel is gray (red, green and blue equal).
using picture::IsGray;

ColourPlanes ToPlanes(const picture::RgbImage& image);

// Red, green and blue of `luma`'s size from the planes (the chroma planes at least half
// of luma's sides, rounded up; samples beyond that are not used).
picture::RgbImage FromPlanes(const picture::GrayImage& luma, const picture::GrayImage& cb,
                             const picture::GrayImage& cr);

// How the rate is shared between the planes: the chroma planes are coded at the luma's
// quality plus these (one Lagrange multiplier, chroma's squared error weighted by
// 2^(offset / 7.5)).
struct ColourTuning {
    double cbOffset = 11.25;
    double crOffset = 11.25;
};

bool EncodeColour(const picture::RgbImage& image, const EncodeOptions& options, const ColourTuning& tuning,
                  std::vector<std::uint8_t>& file, std::string* reason);

// The three planes of a colour file as gray files, each checked down to its payload as
// decoding `scale` times larger would check it; false with the reason.
bool ReadColourPlanes(const std::vector<std::uint8_t>& file, int scale, std::vector<std::uint8_t> (&planes)[3],
                      std::string* reason);

}  // namespace adaptive
