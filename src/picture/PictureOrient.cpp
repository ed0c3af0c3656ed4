// The orientation a camera records: the tag of a TIFF directory, found in a TIFF file
// or in the Exif block of a JPEG, and the picture turned as it says.
#include <algorithm>
#include <cstring>

#include "picture/Decoders.h"

namespace picture::detail {

namespace {

// The most entries of a directory that are looked at.
constexpr unsigned kMaxEntries = 1000;

}  // namespace

bool TiffTagValue(const std::uint8_t* tiff, std::size_t size, unsigned tag, std::uint32_t& value)
{
    if (size < 8)
        return false;
    bool little = false;
    if (std::memcmp(tiff, "II*\0", 4) == 0)
        little = true;
    else if (std::memcmp(tiff, "MM\0*", 4) != 0)
        return false;
    auto u16 = [&](std::size_t at) {
        return little ? unsigned(tiff[at]) | unsigned(tiff[at + 1]) << 8 : unsigned(tiff[at]) << 8 | tiff[at + 1];
    };
    auto u32 = [&](std::size_t at) {
        return little ? std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16
                      : std::uint32_t(u16(at)) << 16 | u16(at + 2);
    };
    const std::uint32_t directory = u32(4);
    if (directory > size || size - directory < 2)
        return false;
    const unsigned entries = std::min(u16(directory), kMaxEntries);
    for (unsigned i = 0; i < entries; ++i) {
        const std::size_t at = directory + 2 + std::size_t{12} * i;
        if (at + 12 > size)
            return false;
        if (u16(at) != tag)
            continue;
        const unsigned type = u16(at + 2);
        if (u32(at + 4) != 1)
            return false;
        if (type == 3)  // SHORT, in the first two bytes of the value
            value = u16(at + 8);
        else if (type == 4)  // LONG
            value = u32(at + 8);
        else
            return false;
        return true;
    }
    return false;
}

int JpegOrientation(const std::vector<std::uint8_t>& bytes)
{
    // The segments before the first scan; the Exif block is an APP1 segment.
    std::size_t at = 2;
    while (at + 4 <= bytes.size() && bytes[at] == 0xFF) {
        const std::uint8_t marker = bytes[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            break;
        const std::size_t length = std::size_t{bytes[at + 2]} << 8 | bytes[at + 3];
        if (length < 2 || at + 2 + length > bytes.size())
            break;
        const std::uint8_t* segment = bytes.data() + at + 4;
        const std::size_t size = length - 2;
        std::uint32_t orientation = 0;
        if (marker == 0xE1 && size >= 6 && std::memcmp(segment, "Exif\0\0", 6) == 0 &&
            TiffTagValue(segment + 6, size - 6, kOrientationTag, orientation))
            return orientation >= 1 && orientation <= 8 ? static_cast<int>(orientation) : 1;
        at += 2 + length;
    }
    return 1;
}

RgbImage Oriented(RgbImage image, int orientation)
{
    if (orientation < 2 || orientation > 8)
        return image;
    const int w = image.width;
    const int h = image.height;
    const bool turned = orientation >= 5;  // the sides change places
    RgbImage out;
    out.width = turned ? h : w;
    out.height = turned ? w : h;
    out.gray = image.gray;
    out.rgb.resize(image.rgb.size());
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            // Where the pixel shown at (x, y) is stored.
            int sx = x;
            int sy = y;
            switch (orientation) {
            case 2: sx = w - 1 - x; break;                  // mirrored left to right
            case 3: sx = w - 1 - x, sy = h - 1 - y; break;  // turned half round
            case 4: sy = h - 1 - y; break;                  // mirrored top to bottom
            case 5: sx = y, sy = x; break;                  // mirrored about the diagonal
            case 6: sx = y, sy = h - 1 - x; break;          // to be turned a quarter clockwise
            case 7: sx = w - 1 - y, sy = h - 1 - x; break;  // mirrored about the other diagonal
            case 8: sx = w - 1 - y, sy = x; break;          // to be turned a quarter anticlockwise
            default: break;
            }
            std::memcpy(&out.rgb[(static_cast<std::size_t>(y) * out.width + x) * 3],
                        &image.rgb[(static_cast<std::size_t>(sy) * w + sx) * 3], 3);
        }
    }
    return out;
}

}  // namespace picture::detail
