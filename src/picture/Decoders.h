// The pieces that the picture readers share, and the JPEG reader, which has a file of
// its own because the JPEG library's header defines TRUE and FALSE as macros.
#pragma once

#include <string>
#include <vector>

#include "picture/Picture.h"

namespace picture::detail {

// Larger pictures are refused before their pixels are allocated: at most 16384 pixels
// a side and 2^27 in all (a decoder's buffers then stay below 1 GiB).
inline constexpr int kMaxSide = 16384;
inline constexpr long long kMaxPixels = 1LL << 27;

// How a reader gives up: the reason in words, caught by ReadPicture.
struct Refusal {
    std::string reason;
};
[[noreturn]] void Refuse(std::string reason);
// Refuses a width or height that is not positive or a size above the limits.
void CheckSize(long long width, long long height);
// A black picture of that size, after CheckSize.
RgbImage Sized(int width, int height);
// Red, green and blue from red, green, blue and alpha, laid on white.
void LayOnWhite(const std::uint8_t* rgba, std::size_t pixels, std::uint8_t* rgb);

RgbImage ReadJpeg(const std::vector<std::uint8_t>& bytes);

}  // namespace picture::detail
