// Standard still-image codecs, for comparison with the fractal coders: each codes an
// 8-bit gray image into the bytes of its file, in memory, and decodes them back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "measure/Budget.h"
#include "picture/Picture.h"

namespace codecs {

enum class Codec {
    jpeg,      // baseline JFIF, one gray component, optimised Huffman tables
    webp,      // lossy VP8 in RIFF; the gray levels are the luma plane, chroma flat
    jpeg2000,  // a J2K codestream, one component, the irreversible 9/7 wavelet
    avif,      // AV1 by libavif and aom, one monochrome (4:0:0) 8-bit still image
    jxl,       // a bare JPEG XL codestream, lossy VarDCT, one gray channel
};

inline constexpr Codec kCodecs[] = {Codec::jpeg, Codec::webp, Codec::jpeg2000, Codec::avif, Codec::jxl};

// "jpeg", "webp", "jpeg2000", "avif", "jxl".
const char* Name(Codec codec);
// "JPEG", "WebP", "JPEG 2000", "AVIF", "JPEG XL".
const char* PlotName(Codec codec);

// The codec's quality parameter runs over these whole numbers; a larger one gives
// a larger file as a rule (not always: sizes may step back by a few bytes).
// JPEG and WebP: the quality 1..100 and 0..100. JPEG 2000: the size in bytes that the
// rate allocation aims at, 1..the raw image's bytes. AVIF: 0..63, 63 less the AV1
// quantizer (aom at speed 6). JPEG XL: 0..127, the butteraugli distance from 25 down to
// 0.2 in equal ratios (effort 7).
struct QualityRange {
    int lowest = 0;
    int highest = 0;
};
QualityRange Qualities(Codec codec, const picture::GrayImage& image);

// The file of `image` at `quality` (clamped into the range). False with a reason in
// words when the codec refuses the image or fails.
bool Encode(Codec codec, const picture::GrayImage& image, int quality, std::vector<std::uint8_t>& file,
            std::string* reason);

// The gray image a file of the codec holds; false with a reason in words, and
// `image` unchanged, when the bytes are not such a file or are damaged.
bool Decode(Codec codec, const std::vector<std::uint8_t>& file, picture::GrayImage& image, std::string* reason);

// Colour JPEG: JFIF Y'CbCr, chroma subsampled 2 x 2 (4:2:0), quality 1..100 (clamped),
// optimised Huffman tables; and any JPEG decoded to red, green and blue. False with a
// reason in words as above.
bool EncodeColourJpeg(const picture::RgbImage& image, int quality, std::vector<std::uint8_t>& file, std::string* reason);
bool DecodeColourJpeg(const std::vector<std::uint8_t>& file, picture::RgbImage& image, std::string* reason);

// Every codec in colour, red, green and blue in and out: JPEG as above; WebP 4:2:0 by
// the library's conversion, quality 0..100; JPEG 2000 three components through the
// irreversible colour transform, the bytes aimed at 1..3 x the pixels; AVIF BT.601
// Y'CbCr, full range, its qualities 0..63 coded 4:2:0 and 64..127 the same 4:4:4;
// JPEG XL three channels in XYB, qualities as in gray. False with a reason as above.
QualityRange ColourQualities(Codec codec, const picture::RgbImage& image);
bool EncodeColour(Codec codec, const picture::RgbImage& image, int quality, std::vector<std::uint8_t>& file,
                  std::string* reason);
bool DecodeColour(Codec codec, const std::vector<std::uint8_t>& file, picture::RgbImage& image, std::string* reason);

// The best file within a byte budget (measure/Budget.h) over the codec's qualities; in
// colour with the PSNR over red, green and blue (AVIF: the better of 4:2:0 and 4:4:4
// within the budget). `image` outlives the search.
measure::BudgetSearch Search(Codec codec, const picture::GrayImage& image);
measure::BudgetSearch ColourSearch(Codec codec, const picture::RgbImage& image);
measure::BudgetSearch ColourJpegSearch(const picture::RgbImage& image);

}  // namespace codecs
