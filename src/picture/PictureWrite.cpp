// Writing pictures: PNG through libpng, PGM and PPM, the 8-bit gray-ramp BMP and the 24-bit
// BMP by hand, all through the one save path.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <span>

#include <png.h>

#include "image/BmpWrite.h"
#include "picture/Picture.h"
#include "platform/File.h"

namespace picture {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Turns a gray or RGB picture held in memory into the bytes of a PNG, PGM, PPM or BMP and hands
// them to SaveBytes. The WriteGray and WriteRgb overloads without a format take it from the name's
// extension and pass it to those with one, which check the sample count first and turn a failed
// allocation into a reason. A false result is the answer to the caller, and `reason` may be null.
// The encoders make no check of their own, so a direct caller must pass a picture whose samples
// match its size.
bool Save(const std::string& path, const Bytes& bytes, std::string* reason)
{
    return SaveBytes(path, bytes.data(), bytes.size(), reason);
}

// Returns false so that a handler can end with `return NoMemory(reason)`.
bool NoMemory(std::string* reason)
{
    if (reason)
        *reason = "not enough memory";
    return false;
}

// Compresses once into a buffer of the largest size a PNG of the picture can have,
// left uninitialised, and saves the bytes written.
bool SavePng(const std::string& path, const std::uint8_t* pixels, int width, int height, bool colour,
             std::string* reason)
{
    png_image png;
    // libpng wants the whole structure zero apart from the fields set below; its internal pointer
    // must be null before the write.
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(width);
    png.height = static_cast<png_uint_32>(height);
    png.format = colour ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    // The bound is computed from the width, height and format, so those are set first. `size` then
    // goes in as the buffer's capacity and comes back as the bytes written.
    png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(png);
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[size]);
    // The zero stride tells libpng that rows follow each other without padding, which is the
    // layout Valid has checked. No colour map is passed because neither format uses one.
    if (!png_image_write_to_memory(&png, buffer.get(), &size, 0, pixels, 0, nullptr)) {
        if (reason)
            *reason = std::string("the PNG could not be made (") + png.message + ")";
        return false;
    }
    return SaveBytes(path, buffer.get(), size, reason);
}

// A binary PGM (P5) or PPM (P6) of 8-bit samples: the header, then the samples.
bool SaveNetpbm(const std::string& path, const std::vector<std::uint8_t>& samples, int width, int height,
                bool colour, std::string* reason)
{
    // A gray picture 2 wide and 3 high gets "P5\n2 3\n255\n", 11 bytes. 255 is the largest sample
    // value, and the one newline after it ends the header.
    const std::string head =
        std::string(colour ? "P6" : "P5") + "\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    // Two pieces spare a joined copy of header and samples. The spans only borrow, so `head` must
    // live until SaveBytes returns.
    const std::span<const BYTE> pieces[] = {
        {reinterpret_cast<const BYTE*>(head.data()), head.size()}, {samples.data(), samples.size()}};
    return SaveBytes(path, pieces, reason);
}

void Put16(Bytes& b, std::size_t at, unsigned v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Low byte first, whatever the host's order: 54 is stored as 36 00 00 00 in hex. The caller makes
// sure that four bytes exist from `at` on.
void Put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A .bmp of `width` x `height` pixels of `bits` bits, rows of `stride` bytes from
// `offset` on: its headers written, anything between them and the pixels and the
// pixels themselves zero.
Bytes BmpFile(int width, int height, unsigned bits, std::uint32_t stride, std::uint32_t offset)
{
    const std::uint32_t pixelBytes = stride * static_cast<std::uint32_t>(height);
    Bytes b(offset + pixelBytes, 0);
    b[0] = 'B';
    b[1] = 'M';
    // The size of the whole file: 2 x 2 pixels of 24 bits have a stride of 8, so 54 + 16 = 70.
    Put32(b, 2, offset + pixelBytes);
    Put32(b, 10, offset);
    Put32(b, 14, 40);
    Put32(b, 18, static_cast<std::uint32_t>(width));
    // A positive height means rows stored bottom up, which the row loop of EncodeRgbBmpFile relies
    // on.
    Put32(b, 22, static_cast<std::uint32_t>(height));
    Put16(b, 26, 1);
    Put16(b, 28, bits);
    // The header fields not written stay zero, among them the compression, where zero means plain
    // pixels.
    Put32(b, 34, pixelBytes);
    return b;
}

bool Valid(int width, int height, std::size_t have, std::size_t perPixel, std::string* reason)
{
    // The signs are tested before the product, since a negative size would convert to a huge
    // unsigned one. The exact match keeps the encoders and libpng inside the samples: 4 x 2 in RGB
    // needs 24.
    if (width > 0 && height > 0 && have == static_cast<std::size_t>(width) * height * perPixel)
        return true;
    if (reason)
        *reason = "the picture has no pixels or not as many as its size says";
    return false;
}

}  // namespace

std::string Extension(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "a.b/c" has no extension, while "a.b/c.PNG"
    // gives ".png".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string ext = path.substr(dot);
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char may hold in non-ASCII names.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

Bytes EncodeGrayBmpFile(const GrayImage& image)
{
    // Rows are padded to a multiple of four bytes: a width of 5 gives 8 / 4 * 4 = 8.
    const std::uint32_t stride = (static_cast<std::uint32_t>(image.width) + 3) / 4 * 4;
    Bytes b = GrayBmpHead(image.width, image.height);
    const std::size_t offset = b.size();
    // The zero fill also sets the padding, which the row copies below do not touch.
    b.resize(offset + static_cast<std::size_t>(stride) * image.height, 0);
    for (int y = 0; y < image.height; ++y)  // the first stored row is the bottom row
        std::memcpy(&b[offset + static_cast<std::size_t>(image.height - 1 - y) * stride],
                    &image.pixels[static_cast<std::size_t>(y) * image.width], static_cast<std::size_t>(image.width));
    return b;
}

Bytes EncodeRgbBmpFile(const RgbImage& image)
{
    // Three bytes a pixel, rounded up to four: a width of 5 gives 18 / 4 * 4 = 16, one byte of
    // padding.
    const std::uint32_t stride = (3 * static_cast<std::uint32_t>(image.width) + 3) / 4 * 4;
    const std::uint32_t offset = 14 + 40;
    Bytes b = BmpFile(image.width, image.height, 24, stride, offset);
    for (int y = 0; y < image.height; ++y) {  // the first stored row is the bottom row
        std::uint8_t* row = &b[offset + static_cast<std::size_t>(image.height - 1 - y) * stride];
        const std::uint8_t* from = &image.rgb[static_cast<std::size_t>(y) * image.width * 3];
        for (int x = 0; x < image.width; ++x) {
            // BMP stores blue, green, red, so the outer two samples change places.
            row[3 * x] = from[3 * x + 2];
            row[3 * x + 1] = from[3 * x + 1];
            row[3 * x + 2] = from[3 * x];
        }
    }
    return b;
}

// Matches without regard to case; `format` keeps its value when the extension is unknown.
bool FormatOfName(const std::string& path, FileFormat& format)
{
    static constexpr struct {
        const char* extension;
        FileFormat format;
    } kNames[] = {{".png", FileFormat::png}, {".pgm", FileFormat::pgm}, {".ppm", FileFormat::ppm},
                  {".bmp", FileFormat::bmp}};
    const std::string ext = Extension(path);
    for (const auto& name : kNames)
        if (ext == name.extension) {
            format = name.format;
            return true;
        }
    return false;
}

bool WriteGray(const std::string& path, const GrayImage& image, FileFormat format, std::string* reason)
{
    if (!Valid(image.width, image.height, image.pixels.size(), 1, reason))
        return false;
    try {
        switch (format) {
        case FileFormat::png: return SavePng(path, image.pixels.data(), image.width, image.height, false, reason);
        case FileFormat::pgm: return SaveNetpbm(path, image.pixels, image.width, image.height, false, reason);
        case FileFormat::bmp: return Save(path, EncodeGrayBmpFile(image), reason);
        // The temporary from ToRgb lives until SaveNetpbm has returned, so its samples can be
        // passed by reference.
        case FileFormat::ppm: return SaveNetpbm(path, ToRgb(image).rgb, image.width, image.height, true, reason);
        }
    } catch (const std::bad_alloc&) {
        return NoMemory(reason);
    }
    return false;
}

bool WriteRgb(const std::string& path, const RgbImage& image, FileFormat format, std::string* reason)
{
    if (!Valid(image.width, image.height, image.rgb.size(), 3, reason))
        return false;
    try {
        switch (format) {
        case FileFormat::png: return SavePng(path, image.rgb.data(), image.width, image.height, true, reason);
        case FileFormat::ppm: return SaveNetpbm(path, image.rgb, image.width, image.height, true, reason);
        case FileFormat::bmp: return Save(path, EncodeRgbBmpFile(image), reason);
        case FileFormat::pgm:
            if (reason)
                *reason = "a colour picture is not written as PGM";
            return false;
        }
    } catch (const std::bad_alloc&) {
        return NoMemory(reason);
    }
    return false;
}

bool WriteGray(const std::string& path, const GrayImage& image, std::string* reason)
{
    FileFormat format = FileFormat::png;
    // PPM is refused by name here, although the overload with a format accepts it and writes the
    // gray expanded to RGB.
    if (!FormatOfName(path, format) || format == FileFormat::ppm) {
        if (reason)
            *reason = "the name does not end in .png, .pgm or .bmp";
        return false;
    }
    return WriteGray(path, image, format, reason);
}

// Writes PNG whatever the name ends in.
bool WriteRgbPng(const std::string& path, const RgbImage& image, std::string* reason)
{
    return WriteRgb(path, image, FileFormat::png, reason);
}

bool WriteRgb(const std::string& path, const RgbImage& image, std::string* reason)
{
    FileFormat format = FileFormat::png;
    if (!FormatOfName(path, format) || format == FileFormat::pgm) {
        if (reason)
            *reason = "the name does not end in .png, .ppm or .bmp";
        return false;
    }
    return WriteRgb(path, image, format, reason);
}

}  // namespace picture
