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

}  // namespace codecs::detail
