// What the codec wrappers share, behind codecs/Codecs.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/Codecs.h"
#include "platform/Failure.h"
#include "platform/Limits.h"

namespace codecs::detail {

// Whether an image to code or a decoded one is within the picture limits.
inline bool SizeFits(long long width, long long height) { return limits::PictureFits(width, height, nullptr); }

bool EncodeJpeg(const picture::GrayImage& image, int quality, std::vector<std::uint8_t>& file, std::string* reason);
bool DecodeJpeg(const std::vector<std::uint8_t>& file, picture::GrayImage& image, std::string* reason);
bool EncodeWebp(const picture::GrayImage& image, int quality, std::vector<std::uint8_t>& file, std::string* reason);
bool DecodeWebp(const std::vector<std::uint8_t>& file, picture::GrayImage& image, std::string* reason);
// `bytes`: the size the rate allocation aims at.
bool EncodeJpeg2000(const picture::GrayImage& image, int bytes, std::vector<std::uint8_t>& file, std::string* reason);
bool DecodeJpeg2000(const std::vector<std::uint8_t>& file, picture::GrayImage& image, std::string* reason);

// The aom encoder's speed (0 slowest .. 10); the quality 0..63 is 63 less the quantizer.
// `full`: chroma at full size (4:4:4), else 4:2:0.
inline constexpr int kAvifSpeed = 6;
bool EncodeAvif(const picture::GrayImage& image, int quality, std::vector<std::uint8_t>& file, std::string* reason);
bool DecodeAvif(const std::vector<std::uint8_t>& file, picture::GrayImage& image, std::string* reason);
bool EncodeColourAvif(const picture::RgbImage& image, bool full, int quality, std::vector<std::uint8_t>& file,
                      std::string* reason);
bool DecodeColourAvif(const std::vector<std::uint8_t>& file, picture::RgbImage& image, std::string* reason);

// JPEG XL's effort, and its qualities 0..kJxlHighest: butteraugli distances from
// kJxlFarthest down to kJxlNearest in equal ratios.
inline constexpr int kJxlEffort = 7;
inline constexpr int kJxlHighest = 127;
inline constexpr double kJxlFarthest = 25.0;
inline constexpr double kJxlNearest = 0.2;
float JxlDistance(int quality);
bool EncodeJxl(const picture::GrayImage& image, int quality, std::vector<std::uint8_t>& file, std::string* reason);
bool DecodeJxl(const std::vector<std::uint8_t>& file, picture::GrayImage& image, std::string* reason);
bool EncodeColourJxl(const picture::RgbImage& image, int quality, std::vector<std::uint8_t>& file,
                     std::string* reason);
bool DecodeColourJxl(const std::vector<std::uint8_t>& file, picture::RgbImage& image, std::string* reason);

// Colour WebP (4:2:0, the library's conversion) and colour JPEG 2000 (three components,
// the irreversible colour transform; `bytes` as above).
bool EncodeColourWebp(const picture::RgbImage& image, int quality, std::vector<std::uint8_t>& file,
                      std::string* reason);
bool DecodeColourWebp(const std::vector<std::uint8_t>& file, picture::RgbImage& image, std::string* reason);
bool EncodeColourJpeg2000(const picture::RgbImage& image, int bytes, std::vector<std::uint8_t>& file,
                          std::string* reason);
bool DecodeColourJpeg2000(const std::vector<std::uint8_t>& file, picture::RgbImage& image, std::string* reason);

}  // namespace codecs::detail
