// What the codec wrappers share, behind codecs/Codecs.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/Codecs.h"
#include "platform/Failure.h"

namespace codecs::detail {

// The largest side a decoded image may have.
inline constexpr int kMaxSide = 16384;

inline bool SizeFits(long long width, long long height)
{
    return width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide;
}

bool EncodeJpeg(const picture::GrayImage& image, int quality, std::vector<std::uint8_t>& file, std::string* reason);
bool DecodeJpeg(const std::vector<std::uint8_t>& file, picture::GrayImage& image, std::string* reason);
bool EncodeWebp(const picture::GrayImage& image, int quality, std::vector<std::uint8_t>& file, std::string* reason);
bool DecodeWebp(const std::vector<std::uint8_t>& file, picture::GrayImage& image, std::string* reason);
// `bytes`: the size the rate allocation aims at.
bool EncodeJpeg2000(const picture::GrayImage& image, int bytes, std::vector<std::uint8_t>& file, std::string* reason);
bool DecodeJpeg2000(const std::vector<std::uint8_t>& file, picture::GrayImage& image, std::string* reason);

}  // namespace codecs::detail
