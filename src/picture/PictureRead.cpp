// Reading pictures: the format is told by the first bytes; PNG, JPEG, GIF, TIFF and
// WebP go through their libraries, PGM and PPM are read here, BMP through the image
// buffer's reader and then expanded to red, green and blue.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include <png.h>
#include <webp/decode.h>

#include "image/Dib.h"
#include "image/DibPlane.h"
#include "picture/Decoders.h"
#include "platform/File.h"
#include "platform/Limits.h"
#include "platform/ReadFile.h"

namespace picture {

namespace detail {

// Turns a picture file into top-first RGB bytes, and into gray on request. ReadPicture loads the
// whole file with ReadAll and hands it to DecodePicture, where Decode picks one reader by the
// leading bytes. A reader builds its result with Sized, so the size limits are checked before the
// RGB buffer is allocated, and it gives up by calling Refuse, which throws. DecodePicture turns
// that exception into false with a reason, and assigns the caller's picture only after success.
[[noreturn]] void Refuse(std::string reason)
{
    throw Refusal{std::move(reason)};
}

void CheckSize(long long width, long long height)
{
    std::string why;
    if (!limits::PictureFits(width, height, &why))
        Refuse(why);
}

// The zero fill leaves a pixel black until a reader writes it; ReadBmp relies on this for indexes
// past its colour table.
RgbImage Sized(int width, int height)
{
    CheckSize(width, height);
    RgbImage image;
    image.width = width;
    image.height = height;
    image.rgb.assign(static_cast<std::size_t>(width) * height * 3, 0);
    return image;
}

// c a + 255 (1 - a), rounded.
void LayOnWhite(const std::uint8_t* rgba, std::size_t pixels, std::uint8_t* rgb)
{
    // Adding 127 before the division rounds to nearest. Black at alpha 128 gives (0 + 255 * 127 +
    // 127) / 255 = 127; alpha 0 gives 255 whatever the colour, and alpha 255 gives the colour
    // itself.
    for (std::size_t i = 0; i < pixels; ++i) {
        const unsigned a = rgba[4 * i + 3];
        for (int c = 0; c < 3; ++c)
            rgb[3 * i + c] = static_cast<std::uint8_t>((rgba[4 * i + c] * a + 255 * (255 - a) + 127) / 255);
    }
}

}  // namespace detail

namespace {

using detail::CheckSize;
using detail::LayOnWhite;
using detail::Refusal;
using detail::Refuse;
using detail::Sized;
using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------- the headers

std::uint32_t Big16(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} << 8 | p[1];
}

std::uint32_t Big32(const std::uint8_t* p)
{
    return Big16(p) << 16 | Big16(p + 2);
}

std::int32_t Little32(const std::uint8_t* p)
{
    return static_cast<std::int32_t>(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                                     std::uint32_t{p[3]} << 24);
}

bool StartsWith(const std::uint8_t* data, std::size_t size, const char* magic, std::size_t n, std::size_t offset = 0)
{
    return size >= offset + n && std::memcmp(data + offset, magic, n) == 0;
}

bool IsGif(const std::uint8_t* data, std::size_t size)
{
    return StartsWith(data, size, "GIF87a", 6) || StartsWith(data, size, "GIF89a", 6);
}

// Classic TIFF, either byte order, and BigTIFF.
bool IsTiff(const std::uint8_t* data, std::size_t size)
{
    return StartsWith(data, size, "II*\0", 4) || StartsWith(data, size, "MM\0*", 4) ||
           StartsWith(data, size, "II+\0", 4) || StartsWith(data, size, "MM\0+", 4);
}

bool IsNetpbm(const std::uint8_t* data, std::size_t size)
{
    return size >= 2 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6';
}

// A size that the limits refuse; a width or height that is not positive is left to
// the reader, which says in the format's own words what is wrong.
void JudgeSize(long long width, long long height)
{
    if (width > 0 && height > 0)
        CheckSize(width, height);
}

// Deflate codes a run of 258 bytes in 2 bits at best.
constexpr std::uint64_t kDeflateMaxRatio = 1032;

// The IHDR chunk, which comes first: width, height, bit depth and colour type.
void JudgePng(const std::uint8_t* data, std::size_t available, std::uint64_t fileBytes)
{
    if (available < 29 || std::memcmp(data + 12, "IHDR", 4) != 0)
        return;
    const std::uint32_t width = Big32(data + 16);
    const std::uint32_t height = Big32(data + 20);
    JudgeSize(width, height);
    int channels = 0;
    switch (data[25]) {
    case 0:
    case 3: channels = 1; break;  // gray, palette
    case 4: channels = 2; break;  // gray and alpha
    case 2: channels = 3; break;  // RGB
    case 6: channels = 4; break;  // RGBA
    default: return;
    }
    const std::uint64_t pixelBytes = std::uint64_t{width} * height * channels * data[24] / 8;
    if (pixelBytes / kDeflateMaxRatio > fileBytes)
        Refuse("the file ends early");
}

// The frame header (SOF0 to SOF15), after the segments before it.
void JudgeJpeg(const std::uint8_t* data, std::size_t available)
{
    std::size_t at = 2;
    while (at + 4 <= available && data[at] == 0xFF) {
        const std::uint8_t marker = data[at + 1];
        if (marker == 0xFF) {  // a fill byte
            ++at;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA)  // the end, or a scan before any frame
            return;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (at + 9 <= available)
                JudgeSize(Big16(data + at + 7), Big16(data + at + 5));
            return;
        }
        at += 2 + Big16(data + at + 2);
    }
}

// The first bytes of a file end inside its PGM or PPM header.
struct HeaderCut {};

// Reads the numbers of a PGM or PPM: white space with # comments between them. When
// the bytes are only the first of the file (not `whole`), a number they may cut throws
// HeaderCut.
struct NetpbmScanner {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at;
    bool whole = true;

    void EndsEarly() const
    {
        if (!whole)
            throw HeaderCut{};
        Refuse("the file ends early");
    }

    void SkipSpace()
    {
        while (at < size) {
            if (data[at] == '#') {
                while (at < size && data[at] != '\n' && data[at] != '\r')
                    ++at;
            } else if (std::isspace(data[at])) {
                ++at;
            } else {
                break;
            }
        }
    }

    long long Number(const char* what)
    {
        SkipSpace();
        if (at >= size)
            EndsEarly();
        if (!std::isdigit(data[at]))
            Refuse(std::string("the ") + what + " is not a number");
        long long value = 0;
        while (at < size && std::isdigit(data[at])) {
            value = value * 10 + (data[at++] - '0');
            if (value > 1 << 30)
                Refuse(std::string("the ") + what + " is too large");
        }
        if (at >= size && !whole)
            throw HeaderCut{};
        return value;
    }
};

// P1 and P4 (bilevel, 1 black), P2 and P5 (gray), P3 and P6 (colour): a header of
// white-space separated numbers with # comments, then the samples, as text (P1, P2,
// P3; a bilevel sample is one digit, white space between them optional) or as bytes
// (P4: eight pixels a byte, the first in its top bit, each row whole bytes; P5, P6:
// one a sample, or two most significant first when the largest value passes 255).
struct NetpbmHeader {
    bool bilevel = false;
    bool colour = false;
    bool text = false;
    long long width = 0;
    long long height = 0;
    long long maxval = 0;
    std::size_t samplesAt = 0;  // text: right after the largest value; binary: after its one white-space byte
};

// The header of the file whose first `available` bytes are given, checked against the
// limits and against the `fileBytes` that must hold the samples: exactly for bytes, at
// least a digit and the white space before it for each sample in text.
NetpbmHeader ReadNetpbmHeader(const std::uint8_t* data, std::size_t available, std::uint64_t fileBytes)
{
    NetpbmHeader h;
    const char kind = static_cast<char>(data[1]);
    h.bilevel = kind == '1' || kind == '4';
    h.colour = kind == '3' || kind == '6';
    h.text = kind == '1' || kind == '2' || kind == '3';
    NetpbmScanner scan{data, available, 2, available == fileBytes};
    h.width = scan.Number("width");
    h.height = scan.Number("height");
    h.maxval = h.bilevel ? 1 : scan.Number("largest sample value");
    if (h.maxval < 1 || h.maxval > 65535)
        Refuse("the largest sample value " + std::to_string(h.maxval) + " is outside 1 to 65535");
    CheckSize(h.width, h.height);
    h.samplesAt = scan.at;
    if (!h.text) {
        if (scan.at >= available)
            scan.EndsEarly();
        if (!std::isspace(data[scan.at]))
            Refuse("the header does not end in white space");
        ++h.samplesAt;
    }
    const std::uint64_t samples = static_cast<std::uint64_t>(h.width) * h.height * (h.colour ? 3 : 1);
    const std::uint64_t bytesPerSample = h.text ? (h.bilevel ? 1 : 2) : h.maxval > 255 ? 2 : 1;
    const std::uint64_t needed =
        h.bilevel && !h.text ? static_cast<std::uint64_t>(h.width + 7) / 8 * h.height : samples * bytesPerSample;
    if (fileBytes - h.samplesAt < needed)
        Refuse("the file ends early");
    return h;
}

}  // namespace

void detail::JudgeHeader(const std::uint8_t* data, std::size_t available, std::uint64_t fileBytes)
{
    if (StartsWith(data, available, "\x89PNG\r\n\x1a\n", 8)) {
        JudgePng(data, available, fileBytes);
    } else if (StartsWith(data, available, "\xff\xd8\xff", 3)) {
        JudgeJpeg(data, available);
    } else if (StartsWith(data, available, "RIFF", 4) && StartsWith(data, available, "WEBP", 4, 8)) {
        WebPBitstreamFeatures features;
        if (WebPGetFeatures(data, available, &features) == VP8_STATUS_OK)
            JudgeSize(features.width, features.height);
    } else if (IsGif(data, available)) {
        // The logical screen, which the picture is laid on.
        if (available >= 10)
            JudgeSize(data[6] | data[7] << 8, data[8] | data[9] << 8);
    } else if (IsTiff(data, available)) {
        // The first directory, when it lies within the bytes read.
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        if (detail::TiffTagValue(data, available, 256, width) && detail::TiffTagValue(data, available, 257, height))
            JudgeSize(width, height);
    } else if (IsNetpbm(data, available)) {
        try {
            ReadNetpbmHeader(data, available, fileBytes);
        } catch (const HeaderCut&) {
            // The reader judges it whole.
        }
    } else if (StartsWith(data, available, "BM", 2) && available >= 26 && Little32(data + 14) >= 40) {
        const long long height = Little32(data + 22);
        JudgeSize(Little32(data + 18), height < 0 ? -height : height);
    }
}

namespace {

// ------------------------------------------------------------------------ PNG

// libpng reports a fatal error by calling the error function, which must not return:
// it jumps back to the call that started the work.
struct PngSource {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;
    char message[200] = {};
};

extern "C" void PngRead(png_structp png, png_bytep out, png_size_t count)
{
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (count > source->size - source->at)
        png_error(png, "read beyond end of data");
    std::memcpy(out, source->data + source->at, count);
    source->at += count;
}

extern "C" void PngFail(png_structp png, png_const_charp message)
{
    auto* source = static_cast<PngSource*>(png_get_error_ptr(png));
    std::snprintf(source->message, sizeof source->message, "%s", message);
    png_longjmp(png, 1);
}

extern "C" void PngWarn(png_structp, png_const_charp) {}

// Where the decoder puts the pixels of a picture of `width` x `height`: rows of 3 bytes
// a pixel (4 with `alpha`), one pointer a row; null when memory runs out.
using PngRows = png_bytepp (*)(void* target, int width, int height, bool alpha);

// The decoder proper, with nothing here that needs a destructor, since a failure leaves
// it by longjmp. Every kind of PNG becomes 8-bit red, green and blue, and alpha where
// the file has any: palettes and gray expanded, 16-bit samples scaled to 8 bits. No
// gamma is applied: the samples are taken as they are stored. Returns 0 on success, 1 on
// a library error (the message in `source`), 2 when the picture is too large, 3 when
// memory runs out.
int DecodePng(PngSource& source, PngRows rows, void* target, int& width, int& height)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, PngFail, PngWarn);
    if (!png) {
        std::snprintf(source.message, sizeof source.message, "out of memory");
        return 1;
    }
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return 1;
    }
    if (!info)
        png_error(png, "out of memory");
    png_set_read_fn(png, &source, PngRead);
    png_read_info(png, info);
    width = static_cast<int>(std::min<png_uint_32>(png_get_image_width(png, info), 1u << 30));
    height = static_cast<int>(std::min<png_uint_32>(png_get_image_height(png, info), 1u << 30));
    if (!limits::PictureFits(width, height, nullptr)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return 2;
    }
    const png_byte type = png_get_color_type(png, info);
    const bool alpha = (type & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    png_set_expand(png);  // palettes to RGB, gray of 1, 2 or 4 bits to 8, tRNS to alpha
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * (alpha ? 4 : 3))
        png_error(png, "unexpected row layout");
    png_bytepp into = rows(target, width, height, alpha);
    if (!into) {
        png_destroy_read_struct(&png, &info, nullptr);
        return 3;
    }
    png_read_image(png, into);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return 0;
}

// The picture being read, and its row pointers.
struct PngTarget {
    RgbImage image;
    Bytes rgba;
    std::vector<png_bytep> rows;
};

RgbImage ReadPng(const Bytes& bytes)
{
    PngSource source;
    source.data = bytes.data();
    source.size = bytes.size();
    PngTarget target;
    // Sized ahead of the decoder, which must not allocate C++ objects itself.
    const PngRows rows = [](void* to, int width, int height, bool alpha) -> png_bytepp {
        auto& t = *static_cast<PngTarget*>(to);
        // Nothing may be thrown through the library: a failure returns null.
        try {
            t.image = Sized(width, height);
            if (alpha)
                t.rgba.resize(static_cast<std::size_t>(width) * height * 4);
            t.rows.resize(static_cast<std::size_t>(height));
        } catch (...) {
            return nullptr;
        }
        std::uint8_t* base = alpha ? t.rgba.data() : t.image.rgb.data();
        const std::size_t stride = static_cast<std::size_t>(width) * (alpha ? 4 : 3);
        for (int y = 0; y < height; ++y)
            t.rows[static_cast<std::size_t>(y)] = base + static_cast<std::size_t>(y) * stride;
        return t.rows.data();
    };
    int width = 0;
    int height = 0;
    const int result = DecodePng(source, rows, &target, width, height);
    if (result == 2)
        CheckSize(width, height);
    if (result == 3)
        throw std::bad_alloc();
    if (result == 1) {
        const std::string message = source.message;
        if (message.find("end") != std::string::npos || message.find("Not enough") != std::string::npos)
            Refuse("the file ends early (" + message + ")");
        Refuse("the PNG file is damaged (" + message + ")");
    }
    if (!target.rgba.empty())
        LayOnWhite(target.rgba.data(), static_cast<std::size_t>(width) * height, target.image.rgb.data());
    return std::move(target.image);
}

// ------------------------------------------------------------------- PGM, PPM

RgbImage ReadNetpbm(const Bytes& bytes)
{
    const NetpbmHeader h = ReadNetpbmHeader(bytes.data(), bytes.size(), bytes.size());
    const std::size_t pixels = static_cast<std::size_t>(h.width) * h.height;
    const std::size_t samples = pixels * (h.colour ? 3 : 1);
    auto scaled = [&](long long v) {
        if (v > h.maxval)
            Refuse("a sample is larger than the largest sample value");
        return static_cast<std::uint8_t>((v * 255 + h.maxval / 2) / h.maxval);
    };
    Bytes values(samples);
    if (h.bilevel) {
        // 1 is black.
        const std::size_t rowBytes = static_cast<std::size_t>(h.width + 7) / 8;
        NetpbmScanner scan{bytes.data(), bytes.size(), h.samplesAt};
        for (std::size_t i = 0; i < samples; ++i) {
            bool black = false;
            if (h.text) {
                scan.SkipSpace();
                if (scan.at >= bytes.size())
                    Refuse("the file ends early");
                const std::uint8_t digit = bytes[scan.at++];
                if (digit != '0' && digit != '1')
                    Refuse("a sample is not 0 or 1");
                black = digit == '1';
            } else {
                const std::size_t y = i / static_cast<std::size_t>(h.width);
                const std::size_t x = i % static_cast<std::size_t>(h.width);
                black = (bytes[h.samplesAt + y * rowBytes + x / 8] >> (7 - x % 8) & 1) != 0;
            }
            values[i] = black ? 0 : 255;
        }
    } else if (h.text) {
        NetpbmScanner scan{bytes.data(), bytes.size(), h.samplesAt};
        for (std::size_t i = 0; i < samples; ++i)
            values[i] = scaled(scan.Number("sample"));
    } else {
        const std::uint8_t* in = bytes.data() + h.samplesAt;
        for (std::size_t i = 0; i < samples; ++i)
            values[i] = scaled(h.maxval > 255 ? in[2 * i] * 256 + in[2 * i + 1] : in[i]);
    }
    RgbImage image = Sized(static_cast<int>(h.width), static_cast<int>(h.height));
    for (std::size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c)
            image.rgb[3 * i + c] = values[h.colour ? 3 * i + c : i];
    return image;
}

// ------------------------------------------------------------------------ BMP

// A BMP of the 40-byte header, through the image buffer's reader and its adapter.
RgbImage ReadBmpOf40(const Bytes& bytes)
{
    CDib dib;
    CMemFile file(bytes.data(), bytes.size());
    std::string reason;
    if (!dib.TryLoadBmp(file, &reason))
        Refuse(reason);
    RgbImage image;
    if (!DibToRgbPlane(dib, image, &reason))
        Refuse(reason);
    return image;
}

std::uint32_t Little16(const std::uint8_t* p) { return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8; }

void PutLittle32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// One channel of a pixel by its mask, scaled to 8 bits (rounded); `none` for a mask of
// no bits.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint64_t top = 0;  // the largest value the mask holds
    explicit Channel(std::uint32_t m) : mask(m)
    {
        if (!mask)
            return;
        while (!(mask >> shift & 1))
            ++shift;
        top = mask >> shift;
    }
    std::uint8_t Of(std::uint32_t pixel, std::uint8_t none = 0) const
    {
        if (!mask)
            return none;
        return static_cast<std::uint8_t>((((pixel & mask) >> shift) * 255 + top / 2) / top);
    }
};

// 16 or 32 bits a pixel, each channel where its mask says (BI_BITFIELDS and
// BI_ALPHABITFIELDS): the masks follow the 40 bytes of the header, in it or after it.
RgbImage ReadBmpOfMasks(const Bytes& bytes, std::uint32_t headerBytes, bool alphaMask)
{
    const std::uint32_t offset = static_cast<std::uint32_t>(Little32(bytes.data() + 10));
    const long long width = Little32(bytes.data() + 18);
    const long long stored = Little32(bytes.data() + 22);
    const std::uint32_t bits = Little16(bytes.data() + 28);
    if (bits != 16 && bits != 32)
        Refuse("colour masks need 16 or 32 bits per pixel, not " + std::to_string(bits));
    const bool alpha = alphaMask || headerBytes >= 56;
    if (bytes.size() < std::size_t{54} + (alpha ? 16 : 12))
        Refuse("the file ends early");
    if (width <= 0 || stored == 0 || stored == INT32_MIN)
        Refuse("the width or height is not positive");
    const long long height = stored < 0 ? -stored : stored;
    CheckSize(width, height);
    const Channel red(static_cast<std::uint32_t>(Little32(bytes.data() + 54)));
    const Channel green(static_cast<std::uint32_t>(Little32(bytes.data() + 58)));
    const Channel blue(static_cast<std::uint32_t>(Little32(bytes.data() + 62)));
    const Channel opacity(alpha ? static_cast<std::uint32_t>(Little32(bytes.data() + 66)) : 0);
    const std::size_t stride = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
    if (offset > bytes.size() || (bytes.size() - offset) / stride < static_cast<std::size_t>(height))
        Refuse("the file ends early");
    RgbImage image = Sized(static_cast<int>(width), static_cast<int>(height));
    Bytes rgba(static_cast<std::size_t>(width) * 4);
    for (int y = 0; y < image.height; ++y) {
        // Rows are stored bottom-up, top-down with a negative height.
        const std::uint8_t* row = bytes.data() + offset + stride * (stored < 0 ? y : image.height - 1 - y);
        for (int x = 0; x < image.width; ++x) {
            const std::uint32_t p =
                bits == 16 ? Little16(row + 2 * x) : static_cast<std::uint32_t>(Little32(row + 4 * x));
            rgba[4 * x] = red.Of(p);
            rgba[4 * x + 1] = green.Of(p);
            rgba[4 * x + 2] = blue.Of(p);
            rgba[4 * x + 3] = opacity.Of(p, 255);
        }
        LayOnWhite(rgba.data(), static_cast<std::size_t>(width), &image.rgb[static_cast<std::size_t>(y) * width * 3]);
    }
    return image;
}

// Every BMP header the common writers use: the 40-byte one; the longer ones (52, 56,
// 108 and 124 bytes: colour masks, colour space, an ICC profile, all unused here but for
// the masks), taken as their first 40 bytes; the 12-byte core header, its colour table
// of three bytes an entry; and pixels by colour masks.
RgbImage ReadBmp(const Bytes& bytes)
{
    if (bytes.size() < 18)
        return ReadBmpOf40(bytes);
    const std::uint32_t headerBytes = static_cast<std::uint32_t>(Little32(bytes.data() + 14));
    const std::uint32_t offset = static_cast<std::uint32_t>(Little32(bytes.data() + 10));
    if (headerBytes == 12) {
        if (bytes.size() < 26 || offset < 26 || offset > bytes.size())
            return ReadBmpOf40(bytes);  // its reason
        const std::uint32_t bits = Little16(bytes.data() + 24);
        const std::uint32_t colours =
            bits <= 8 ? std::min<std::uint32_t>((offset - 26) / 3, 1u << std::min<std::uint32_t>(bits, 8)) : 0;
        Bytes b(14 + 40 + 4 * colours);
        std::memcpy(b.data(), bytes.data(), 14);
        PutLittle32(b, 10, static_cast<std::uint32_t>(b.size()));
        PutLittle32(b, 14, 40);
        PutLittle32(b, 18, Little16(bytes.data() + 18));
        PutLittle32(b, 22, Little16(bytes.data() + 20));
        b[26] = bytes[22];
        b[27] = bytes[23];
        b[28] = bytes[24];
        b[29] = bytes[25];
        PutLittle32(b, 46, colours);
        for (std::uint32_t i = 0; i < colours; ++i)
            std::memcpy(&b[54 + 4 * i], &bytes[26 + 3 * i], 3);
        b.insert(b.end(), bytes.begin() + offset, bytes.end());
        PutLittle32(b, 2, static_cast<std::uint32_t>(b.size()));
        return ReadBmpOf40(b);
    }
    if (headerBytes < 40 || bytes.size() < 34)
        return ReadBmpOf40(bytes);
    const std::uint32_t compression = static_cast<std::uint32_t>(Little32(bytes.data() + 30));
    if (compression == 3 || compression == 6)
        return ReadBmpOfMasks(bytes, headerBytes, compression == 6);
    if (headerBytes == 52 || headerBytes == 56 || headerBytes == 108 || headerBytes == 124) {
        if (offset < 14 + headerBytes || offset > bytes.size())
            return ReadBmpOf40(bytes);
        // The same file with the header cut to its first 40 bytes.
        Bytes b(bytes.begin(), bytes.begin() + 54);
        PutLittle32(b, 10, offset - (headerBytes - 40));
        PutLittle32(b, 14, 40);
        b.insert(b.end(), bytes.begin() + 14 + headerBytes, bytes.end());
        PutLittle32(b, 2, static_cast<std::uint32_t>(b.size()));
        return ReadBmpOf40(b);
    }
    return ReadBmpOf40(bytes);
}

// ---------------------------------------------------------------------- files

RgbImage Decode(const Bytes& bytes)
{
    detail::JudgeHeader(bytes.data(), bytes.size(), bytes.size());
    const std::uint8_t* data = bytes.data();
    if (StartsWith(data, bytes.size(), "\x89PNG\r\n\x1a\n", 8))
        return ReadPng(bytes);
    if (StartsWith(data, bytes.size(), "\xff\xd8\xff", 3))
        return detail::ReadJpeg(bytes);
    if (StartsWith(data, bytes.size(), "RIFF", 4) && StartsWith(data, bytes.size(), "WEBP", 4, 8))
        return detail::ReadWebp(bytes);
    if (IsGif(data, bytes.size()))
        return detail::ReadGif(bytes);
    if (IsTiff(data, bytes.size()))
        return detail::ReadTiff(bytes);
    if (IsNetpbm(data, bytes.size()))
        return ReadNetpbm(bytes);
    if (StartsWith(data, bytes.size(), "BM", 2))
        return ReadBmp(bytes);
    if (bytes.empty())
        Refuse("the file is empty");
    Refuse("not a PNG, JPEG, GIF, TIFF, WebP, PBM, PGM, PPM or BMP file");
}

// The bytes read first, whose header is judged before the rest is read.
constexpr std::size_t kHeaderBytes = 64 << 10;

bool ReadAll(const std::string& path, Bytes& bytes, std::string* reason)
{
    WholeFileRules rules;
    rules.headBytes = kHeaderBytes;
    // The picture's size says more than the file's: the header is judged first.
    rules.judge = [](const FileHead& head, std::string& why) {
        if (head.size < head.length) {
            try {
                detail::JudgeHeader(head.data, head.size, head.length);
            } catch (const Refusal& r) {
                why = r.reason;
                return false;
            }
        }
        return true;
    };
    // The whole file stays in memory while it is decoded.
    rules.maxBytes = static_cast<std::uint64_t>(limits::ReaderBytes());
    rules.tooLarge = "the file is larger than " + std::to_string(rules.maxBytes >> 20) + " MiB";
    return ReadWholeFile(path, bytes, rules, reason);
}

}  // namespace

bool DecodePicture(const std::vector<std::uint8_t>& bytes, RgbImage& out, std::string* reason)
{
    try {
        RgbImage image = Decode(bytes);
        image.gray = IsGray(image);
        out = std::move(image);
        return true;
    } catch (const Refusal& r) {
        if (reason)
            *reason = r.reason;
    } catch (const std::bad_alloc&) {
        if (reason)
            *reason = "not enough memory";
    }
    return false;
}

bool ReadPicture(const std::string& path, RgbImage& out, std::string* reason)
{
    Bytes bytes;
    // When ReadAll fails, DecodePicture is not run, so the reason from the file stays in place.
    return ReadAll(path, bytes, reason) && DecodePicture(bytes, out, reason);
}

bool ReadGray(const std::string& path, GrayImage& out, std::string* reason)
{
    // Reading into a local picture leaves `out` untouched on failure.
    RgbImage image;
    if (!ReadPicture(path, image, reason))
        return false;
    out = ToGray(image);
    return true;
}

}  // namespace picture
