// Picture files made in memory for the tests: JPEG, WebP, PNG, GIF and TIFF through
// their libraries, and BMP files of any bit depth by hand, from pictures of known pixels.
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
// Four samples a pixel, red, green, blue and `k` as stored in an inverted CMYK JPEG.
FileBytes CmykJpegFile(const picture::RgbImage& image, int quality, std::uint8_t k);
// `jpeg` with an Exif block (big-endian) whose orientation tag says `orientation`.
FileBytes WithExifOrientation(const FileBytes& jpeg, int orientation);
FileBytes WebpLosslessFile(const std::uint8_t* pixels, int width, int height, bool alpha);
// RGBA (4 bytes a pixel) as a PNG with an alpha channel.
FileBytes PngRgbaFile(const std::uint8_t* rgba, int width, int height);
// A PNG with a colour table (libpng's colour-mapped output of an RGB picture).
FileBytes PngPaletteFile(const picture::RgbImage& image);

// A GIF of one image with a colour table of the picture's colours (at most 256), its
// rows interlaced or not; pixels of `transparent` colour (r g b packed as 0xRRGGBB)
// get the table's transparent index. `left`, `top` place the image on a logical screen
// of `screenWidth` x `screenHeight` (0: the image's size).
FileBytes GifFile(const picture::RgbImage& image, bool interlaced, long transparent = -1, int left = 0, int top = 0,
                  int screenWidth = 0, int screenHeight = 0);

// A TIFF of `samples` samples a pixel (1 gray, 2 gray and alpha, 3 RGB, 4 RGBA
// unassociated) of 8 or 16 bits, rows top first, deflate-compressed or not, with an
// orientation tag when `orientation` is not 0.
FileBytes TiffFile(int width, int height, int samples, int bits, const std::vector<std::uint16_t>& values,
                   int orientation = 0, bool deflate = false);

// A BMP of `bits` per pixel (1, 4, 8: indices into `palette`, 4 bytes b g r 0 each;
// 16, 24, 32: the values given; 0: no pixel bytes), rows given top first, stored bottom-up (or top-down
// with a negative height).
FileBytes BmpFile(int width, int height, int bits, const std::vector<std::uint32_t>& values,
                  const std::vector<std::uint8_t>& palette, bool topDown = false);

}  // namespace test
