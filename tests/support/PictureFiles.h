// Picture files made in memory for the tests: JPEG, WebP and PNG through their
// libraries, and BMP files of any bit depth by hand, from pictures of known pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "picture/Picture.h"

namespace test {

using FileBytes = std::vector<std::uint8_t>;

// Colour pictures whose channels differ, from the sample camera.bmp (or any gray
// plane): red the plane, green the plane mirrored, blue its negative.
picture::RgbImage ColourFromGray(const picture::GrayImage& plane);
// The gray plane of a sample, resampled to `width` x `height` by nearest neighbour.
picture::GrayImage SamplePlane(const char* name, int width, int height);

FileBytes JpegFile(const picture::RgbImage& image, int quality, bool grayscale = false);
FileBytes WebpLosslessFile(const std::uint8_t* pixels, int width, int height, bool alpha);
// RGBA (4 bytes a pixel) as a PNG with an alpha channel.
FileBytes PngRgbaFile(const std::uint8_t* rgba, int width, int height);
// A PNG with a colour table (libpng's colour-mapped output of an RGB picture).
FileBytes PngPaletteFile(const picture::RgbImage& image);

// A BMP of `bits` per pixel (1, 4, 8: indices into `palette`, 4 bytes b g r 0 each;
// 16, 24, 32: the values given; 0: no pixel bytes), rows given top first, stored bottom-up (or top-down
// with a negative height).
FileBytes BmpFile(int width, int height, int bits, const std::vector<std::uint32_t>& values,
                  const std::vector<std::uint8_t>& palette, bool topDown = false);

}  // namespace test
