// The pieces that the picture readers share, and the JPEG decoder, which has a file of
// its own because the JPEG library's header defines TRUE and FALSE as macros. The
// comparison codecs decode their JPEG files through the same decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "picture/Picture.h"

namespace picture::detail {

// How a reader gives up: the reason in words, caught by ReadPicture.
struct Refusal {
    std::string reason;
};
[[noreturn]] void Refuse(std::string reason);
// Refuses a width or height that is not positive or a size above the limits
// (platform/Limits.h).
void CheckSize(long long width, long long height);
// A black picture of that size, after CheckSize.
RgbImage Sized(int width, int height);
// Red, green and blue from red, green, blue and alpha, laid on white.
void LayOnWhite(const std::uint8_t* rgba, std::size_t pixels, std::uint8_t* rgb);

// Judges what the first `available` bytes of a file of `fileBytes` bytes say, before
// the rest is read or anything of the picture's size is allocated: the size that a
// PNG, JPEG, GIF, TIFF, WebP, PBM/PGM/PPM or BMP header gives against the limits, and whether the
// file can hold the samples (exactly for binary PGM/PPM, at least for text ones and
// for PNG, whose deflate data packs at most 1032 bytes into one). Refuses with the
// reason; a header not wholly within `available`, or a format it does not know, is
// left to the reader.
void JudgeHeader(const std::uint8_t* data, std::size_t available, std::uint64_t fileBytes);

// The samples a JPEG is decoded into.
enum class JpegSamples {
    natural,  // gray (1 byte a pixel), red, green and blue (3) or CMYK as stored (4)
    gray,     // 1 byte a pixel, luma
    rgb,      // 3 bytes a pixel
};

// The frame of a decoded JPEG.
struct JpegFrame {
    int width = 0;
    int height = 0;
    int components = 0;  // bytes a pixel in the buffer
    bool cmyk = false;   // four inverted samples (as the common writers store them)
};

// Where the decoder puts the samples: called once the frame is checked, before any
// pixel is decoded, it returns `width` x `height` x `components` bytes for rows top
// first (or null when there is no memory for them). It may throw std::bad_alloc.
using JpegBuffer = std::uint8_t* (*)(void* target, const JpegFrame& frame);

// The most scans a JPEG file may have. Each scan of a progressive file is a pass over
// the whole picture, so a file of 20000 empty scans kept the decoder busy for minutes.
// Progressive encoders write about ten; libjpeg-turbo's TurboJPEG interface, asked to
// limit scans, stops at the same 500.
inline constexpr int kJpegMaxScans = 500;

// Decodes a JPEG file through libjpeg-turbo, checked before the library allocates
// anything of the picture's size: the frame against the limits, the library's memory
// against a share of the budget, at most kJpegMaxScans scans, and any warning of
// corrupt data taken as damage. Refuses with the reason in words ("the file ends
// early", "the JPEG file is damaged (...)", "the JPEG file has more than 500 scans");
// throws std::bad_alloc when memory runs out.
JpegFrame DecodeJpeg(const std::vector<std::uint8_t>& bytes, JpegSamples samples, JpegBuffer buffer, void* target);

// A JPEG as red, green and blue: gray copied to the three, CMYK multiplied out, turned
// as the orientation of its Exif block says.
RgbImage ReadJpeg(const std::vector<std::uint8_t>& bytes);

// A still WebP as red, green and blue, transparent parts laid on white; refused when
// animated.
RgbImage ReadWebp(const std::vector<std::uint8_t>& bytes);
// The luma plane that a still WebP codes (for lossy files the samples as stored, with
// no colour conversion), for the comparison codecs.
GrayImage ReadWebpLuma(const std::vector<std::uint8_t>& bytes);

// The first image of a GIF laid on its logical screen, which starts white; the
// transparent colour stays white.
RgbImage ReadGif(const std::vector<std::uint8_t>& bytes);

// The first picture of a TIFF through libtiff's RGBA interface, turned as its
// orientation tag says; transparent parts laid on white.
RgbImage ReadTiff(const std::vector<std::uint8_t>& bytes);

// The orientation tag of a TIFF directory (and of an Exif block): 1 as stored, 2 to 8
// mirrored or turned.
inline constexpr unsigned kOrientationTag = 274;
// The value of `tag` in the first directory of the TIFF structure in `size` bytes,
// when that entry is one SHORT or LONG wholly within them.
bool TiffTagValue(const std::uint8_t* tiff, std::size_t size, unsigned tag, std::uint32_t& value);
// The orientation that the Exif block of a JPEG gives, 1 when it has none.
int JpegOrientation(const std::vector<std::uint8_t>& bytes);
// `image` as it is to be shown under `orientation` (2 to 8 mirror and turn it by the
// Exif rules; anything else leaves it).
RgbImage Oriented(RgbImage image, int orientation);

}  // namespace picture::detail
