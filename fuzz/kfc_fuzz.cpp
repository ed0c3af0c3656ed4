// Compressed-image (.kfc) bytes from anywhere, decoded as they are and again with their
// CRC-32 made right, so that the payload reader sees the mutations that the checksum
// would otherwise turn away. A refusal must give a reason in words and leave the image
// alone; a decoded image must have the size its header gives. Each file is decoded as
// gray and in colour, and both must agree on whether it decodes.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzChecks.h"
#include "adaptive/Codec.h"
#include "adaptive/Format.h"

namespace {

// Headers of images larger than this are left out: a valid file of a huge image can be
// a few bytes long, and decoding it would only measure the memory limit.
constexpr long kMaxFuzzPixels = 1L << 20;

std::string CheckDecode(const std::vector<std::uint8_t>& file, int scale)
{
    if (file.size() >= adaptive::kHeaderBytes) {
        const long width = file[5] | file[6] << 8;
        const long height = file[7] | file[8] << 8;
        if (width * height * scale * scale > kMaxFuzzPixels)
            return {};
    }
    picture::GrayImage image{1, 1, {42}};
    picture::RgbImage colour{1, 1, {1, 2, 3}, false};
    std::string reason;
    std::string colourReason;
    const bool decoded = adaptive::Decode(file, scale, image, &reason);
    const bool colourDecoded = adaptive::DecodeColour(file, scale, colour, &colourReason);
    if (decoded != colourDecoded)
        return "a file decodes as gray but not in colour, or the other way";
    if (!decoded) {
        if (image.width != 1 || image.pixels.size() != 1 || image.pixels[0] != 42)
            return "a refused file changed the image";
        if (colour.width != 1 || colour.rgb != std::vector<std::uint8_t>{1, 2, 3})
            return "a refused file changed the colour image";
        const std::string words = fuzzcheck::CheckReasonWords(reason);
        return words.empty() ? fuzzcheck::CheckReasonWords(colourReason) : words;
    }
    const int width = (file[5] | file[6] << 8) * scale;
    const int height = (file[7] | file[8] << 8) * scale;
    if (image.width != width || image.height != height ||
        image.pixels.size() != static_cast<std::size_t>(width) * height)
        return "a decoded image does not have the size its header gives";
    if (colour.width != width || colour.height != height ||
        colour.rgb.size() != static_cast<std::size_t>(width) * height * 3)
        return "a decoded colour image does not have the size its header gives";
    return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> file(data, data + size);
    std::string broken = CheckDecode(file, 1);
    if (broken.empty() && file.size() >= adaptive::kHeaderBytes) {
        const std::uint32_t crc = adaptive::FileCrc(file.data(), file.size());
        for (int i = 0; i < 4; ++i)
            file[26 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
        broken = CheckDecode(file, 1);
        if (broken.empty())
            broken = CheckDecode(file, 2);
    }
    if (!broken.empty()) {
        std::fprintf(stderr, "broken promise: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}
