// The image buffer to and from planes.
#include "image/DibPlane.h"

#include <cstring>

#include "platform/Limits.h"

namespace {

// Bytes of one stored row: whole 32-bit words.
std::size_t Stride(long long width, int bits) { return (static_cast<std::size_t>(width) * bits + 31) / 32 * 4; }

}  // namespace

// The image is built in a local buffer and swapped in at the end, so an exception on the way
// leaves `out` as it was; its old contents go when the local is destroyed.
void GrayPlaneToDib(const GrayPlane& plane, CDib& out)
{
    CDib image;
    image.Describe(plane.width, plane.height, 8);
    image.AllocateBits();
    image.MakeGrayRamp();
    const std::size_t stride = Stride(plane.width, 8);
    // The plane's rows are packed and the image's are padded, so the two sides step differently.
    // At 5 x 3 pixels, plane row 0 goes to offset 2 * 8 = 16, and the 3 padding bytes of each row
    // keep the zeros from AllocateBits.
    for (int y = 0; y < plane.height; ++y)
        std::memcpy(image.m_pBits + static_cast<std::size_t>(plane.height - 1 - y) * stride,
                    plane.pixels.data() + static_cast<std::size_t>(y) * plane.width,
                    static_cast<std::size_t>(plane.width));
    out.Swap(image);
}

GrayPlane GrayPlaneOfDib(const CDib& image)
{
    GrayPlane plane;
    // A positive width also guarantees a nonzero stride for the division below.
    if (!image.m_pInfo || !image.m_pBits || image.m_pInfo->biBitCount != 8 || image.m_pInfo->biWidth <= 0 ||
        image.m_pInfo->biHeight <= 0)
        return plane;
    const std::size_t stride = Stride(image.m_pInfo->biWidth, 8);
    // Dividing counts the whole rows present without a product that could overflow: 30 bytes at a
    // stride of 8 hold 3 rows, too few for a height of 4.
    if (image.m_nImageBytes / stride < static_cast<std::size_t>(image.m_pInfo->biHeight))
        return plane;
    plane.width = image.m_pInfo->biWidth;
    plane.height = image.m_pInfo->biHeight;
    plane.pixels.resize(static_cast<std::size_t>(plane.width) * plane.height);
    for (int y = 0; y < plane.height; ++y)
        std::memcpy(plane.pixels.data() + static_cast<std::size_t>(y) * plane.width,
                    image.m_pBits + static_cast<std::size_t>(plane.height - 1 - y) * stride,
                    static_cast<std::size_t>(plane.width));
    return plane;
}

// `dib` must have its info block and pixels, since both are read without a null test. The checks
// run from depth to limits to size to colours, and pixels are converted only after the last one
// passes.
bool DibToRgbPlane(const CDib& dib, RgbPlane& out, std::string* reason)
{
    auto refuse = [reason](std::string why) {
        if (reason)
            *reason = std::move(why);
        return false;
    };
    const BITMAPINFOHEADER& info = *dib.m_pInfo;
    const int bits = info.biBitCount;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return refuse("a BMP of " + std::to_string(bits) + " bits per pixel is not supported");
    std::string why;
    if (!limits::PictureFits(info.biWidth, info.biHeight, &why))
        return refuse(why);
    const std::size_t stride = Stride(info.biWidth, bits);
    if (dib.m_nImageBytes / stride < static_cast<std::size_t>(info.biHeight))
        return refuse("the pixel data is shorter than the image's rows");
    const int colours = dib.m_nColors;
    // From 16 bits up the pixels carry their own colours, so only indexed depths need a table.
    if (bits <= 8 && colours <= 0)
        return refuse("the BMP has no colour table for its " + std::to_string(bits) + "-bit pixels");
    RgbPlane image;
    image.width = info.biWidth;
    image.height = info.biHeight;
    // The zero fill is what makes an index past the table come out black, as the loop skips such
    // pixels.
    image.rgb.assign(static_cast<std::size_t>(image.width) * image.height * 3, 0);
    for (int y = 0; y < image.height; ++y) {
        // Rows are stored bottom-up.
        const BYTE* row = dib.m_pBits + static_cast<std::size_t>(image.height - 1 - y) * stride;
        std::uint8_t* to = &image.rgb[static_cast<std::size_t>(y) * image.width * 3];
        for (int x = 0; x < image.width; ++x, to += 3) {
            if (bits <= 8) {
                const int perByte = 8 / bits;
                // The leftmost pixel sits in a byte's highest bits. At 4 bits, pixel 2 is in byte
                // 1 shifted down by 4, and pixel 3 is in the same byte with no shift; the mask 15
                // drops the neighbour.
                const unsigned index = (row[x / perByte] >> ((perByte - 1 - x % perByte) * bits)) & ((1u << bits) - 1);
                if (static_cast<int>(index) < colours) {  // a colour past the table is black
                    const RGBQUAD& q = dib.m_pColorTable[index];
                    to[0] = q.rgbRed;
                    to[1] = q.rgbGreen;
                    to[2] = q.rgbBlue;
                }
            } else if (bits == 16) {  // 5 bits each of red, green, blue, little-endian
                const unsigned v = row[2 * x] | row[2 * x + 1] << 8;
                const unsigned r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
                // Repeating the top bits at the bottom stretches 0..31 over the full 0..255: 31
                // gives 248 | 7 = 255 and 16 gives 128 | 4 = 132, where a plain shift would stop
                // at 248.
                to[0] = static_cast<std::uint8_t>(r << 3 | r >> 2);
                to[1] = static_cast<std::uint8_t>(g << 3 | g >> 2);
                to[2] = static_cast<std::uint8_t>(b << 3 | b >> 2);
            } else {  // blue, green, red (and a byte unused at 32 bits)
                const BYTE* p = row + static_cast<std::size_t>(x) * (bits / 8);
                to[0] = p[2];
                to[1] = p[1];
                to[2] = p[0];
            }
        }
    }
    // Moved only once complete, so a refusal or a failed allocation leaves `out` unchanged.
    out = std::move(image);
    return true;
}
