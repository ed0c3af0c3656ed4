// The adaptive fractal coder: a quadtree partition chosen by rate and distortion,
// quantised and arithmetic-coded parameters, a deterministic fixed-point decoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture/Picture.h"

namespace adaptive {

struct EncodeOptions {
    // Quality 0..100 in user terms (higher is better, larger); used when `bpp` is 0.
    double quality = 50.0;
    // The largest quality whose file fits this many bits per pixel; 0 for none.
    double bpp = 0.0;
    // Worker threads; 0 picks from the machine as the search does.
    int threads = 0;
};

// The compressed file's bytes for an 8-bit gray image of 8..16384 pixels a side and at
// most limits::MaxPixels() in all (platform/Limits.h). False with a reason when the
// image cannot be coded, or when coding it would take more than limits::MemoryBudget()
// (refused before anything is searched; CodingBytes in Encoder.h).
bool Encode(const picture::GrayImage& image, const EncodeOptions& options, std::vector<std::uint8_t>& file,
            std::string* reason);

// Decodes a compressed file at `scale` times its size (1 to 8). False with a reason
// in words when the file is damaged or not such a file, or when the picture or the image
// at the scale is beyond the limits of platform/Limits.h; `image` is then unchanged.
// A colour file decodes to its Y' (luma) plane.
bool Decode(const std::vector<std::uint8_t>& file, int scale, picture::GrayImage& image, std::string* reason);

// A colour picture as a colour file: Y'CbCr, the chroma subsampled 2 x 2, each plane
// coded as a gray image is (src/adaptive/Colour.h), `options.bpp` counting the whole
// file. A picture whose pixels are all gray is coded as a gray file, the same bytes as
// Encode of its luma.
bool EncodeColour(const picture::RgbImage& image, const EncodeOptions& options, std::vector<std::uint8_t>& file,
                  std::string* reason);

// Decodes a gray or colour file to red, green and blue at `scale` times its size; a
// gray file gives a gray picture (`gray` set). False with a reason, `image` unchanged,
// as Decode.
bool DecodeColour(const std::vector<std::uint8_t>& file, int scale, picture::RgbImage& image, std::string* reason);

// Whether a file that decodes is a colour file.
bool IsColour(const std::vector<std::uint8_t>& file);

// One range block of a file's partition, in image pixels, clipped to the image (so
// blocks on the right and bottom edges may be narrower or shorter than their side).
struct Block {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool flat = false;  // its mean alone, no domain block nor residual
};

// The range blocks of a compressed file in coding order (a colour file's: those of its
// Y' plane), and the image size. False
// with a reason when the file is damaged or not such a file; the outputs are then
// unchanged.
bool DecodePartition(const std::vector<std::uint8_t>& file, std::vector<Block>& blocks, int& width, int& height,
                     std::string* reason);

}  // namespace adaptive
