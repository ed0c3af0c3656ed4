// Reading pictures: the format is told by the first bytes; PNG, JPEG and WebP go
// through their libraries, PGM and PPM are read here, BMP through the image buffer's
// reader and then expanded to red, green and blue.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

#include <png.h>
#include <webp/decode.h>

#include "image/Dib.h"
#include "picture/Decoders.h"
#include "platform/File.h"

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

// Throws a Refusal unless both sides are positive and within kMaxSide and their product is within
// kMaxPixels. The parameters are long long so that a reader can pass the sizes a file states
// before narrowing them to int.
void CheckSize(long long width, long long height)
{
    if (width <= 0 || height <= 0)
        Refuse("the width or height is not positive");
    if (width > kMaxSide || height > kMaxSide)
        Refuse("the picture is " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels, larger than " + std::to_string(kMaxSide) + " on a side");
    // Comes after the limits on each side, so the product is formed only from numbers already
    // bounded.
    if (width * height > kMaxPixels)
        Refuse("the picture is " + std::to_string(width) + " x " + std::to_string(height) + " pixels, more than " +
               std::to_string(kMaxPixels) + " in all");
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
using detail::kMaxSide;
using detail::LayOnWhite;
using detail::Refusal;
using detail::Refuse;
using detail::Sized;
using Bytes = std::vector<std::uint8_t>;

// ------------------------------------------------------------------------ PNG

RgbImage ReadPng(const Bytes& bytes)
{
    png_image png;
    // libpng's simplified interface wants the structure zeroed and its version set before the
    // first call.
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
        Refuse(std::string("the PNG file is damaged (") + png.message + ")");
    // Tested while the sizes are still unsigned 32-bit values, since the casts to int below could
    // turn a huge width negative. The free comes first because CheckSize throws here and png has
    // no destructor.
    if (png.width > kMaxSide || png.height > kMaxSide) {
        png_image_free(&png);
        CheckSize(png.width, png.height);
    }
    const bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    // Setting the format asks libpng to convert what the file holds, palettes, gray and 16-bit
    // samples included, to 8-bit RGB or RGBA.
    png.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    RgbImage image;
    // Sized throws when there are too many pixels in all or memory runs out, so png is released
    // before the exception goes on.
    try {
        image = Sized(static_cast<int>(png.width), static_cast<int>(png.height));
    } catch (...) {
        png_image_free(&png);
        throw;
    }
    const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
    // Stays empty for a picture without alpha, which is decoded straight into image.rgb; otherwise
    // the four-byte pixels wait here to be laid on white.
    Bytes rgba(alpha ? pixels * 4 : 0);
    void* into = alpha ? static_cast<void*>(rgba.data()) : static_cast<void*>(image.rgb.data());
    if (!png_image_finish_read(&png, nullptr, into, 0, nullptr)) {
        const std::string message = png.message;
        png_image_free(&png);
        // libpng describes the failure only in text, so words in the message decide whether the
        // file is called short or damaged.
        if (message.find("end") != std::string::npos || message.find("Not enough") != std::string::npos)
            Refuse("the file ends early (" + message + ")");
        Refuse("the PNG file is damaged (" + message + ")");
    }
    if (alpha)
        LayOnWhite(rgba.data(), pixels, image.rgb.data());
    return image;
}

// ----------------------------------------------------------------------- WebP

RgbImage ReadWebp(const Bytes& bytes)
{
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
    if (status == VP8_STATUS_NOT_ENOUGH_DATA)
        Refuse("the file ends early");
    if (status != VP8_STATUS_OK)
        Refuse("the WebP file is damaged");
    // The one-call decoders used below produce a single still picture, so an animation is refused
    // from its header, before any pixels are allocated.
    if (features.has_animation)
        Refuse("an animated WebP is not supported");
    CheckSize(features.width, features.height);
    RgbImage image = Sized(features.width, features.height);
    const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
    bool decoded = false;
    if (features.has_alpha) {
        Bytes rgba(pixels * 4);
        // The last argument is the row stride: 4 bytes a pixel without padding, the layout
        // LayOnWhite walks through.
        decoded = WebPDecodeRGBAInto(bytes.data(), bytes.size(), rgba.data(), rgba.size(), image.width * 4) != nullptr;
        if (decoded)
            LayOnWhite(rgba.data(), pixels, image.rgb.data());
    } else {
        decoded = WebPDecodeRGBInto(bytes.data(), bytes.size(), image.rgb.data(), image.rgb.size(), image.width * 3) !=
                  nullptr;
    }
    if (!decoded)
        Refuse("the WebP file is damaged or ends early");
    return image;
}

// ------------------------------------------------------------------- PGM, PPM

// P2 and P5 (gray), P3 and P6 (colour): a header of white-space separated numbers
// with # comments, then the samples, as text (P2, P3) or as bytes (one, or two
// most significant first when the largest value passes 255).
RgbImage ReadNetpbm(const Bytes& bytes)
{
    // Decode has already made sure that there are two bytes and that the second is 2, 3, 5 or 6.
    const char kind = static_cast<char>(bytes[1]);
    const bool colour = kind == '3' || kind == '6';
    const bool text = kind == '2' || kind == '3';
    std::size_t at = 2;
    // Moves `at` past white space and comments. A comment is skipped up to its line end, which the
    // next turn takes as white space. Reaching the end of the bytes is no error here, so number
    // tests for it afterwards.
    auto skipSpace = [&] {
        while (at < bytes.size()) {
            if (bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n' && bytes[at] != '\r')
                    ++at;
            } else if (std::isspace(bytes[at])) {
                ++at;
            } else {
                break;
            }
        }
    };
    auto number = [&](const char* what) {
        skipSpace();
        if (at >= bytes.size())
            Refuse("the file ends early");
        if (!std::isdigit(bytes[at]))
            Refuse(std::string("the ") + what + " is not a number");
        long long value = 0;
        while (at < bytes.size() && std::isdigit(bytes[at])) {
            value = value * 10 + (bytes[at++] - '0');
            // Tested after each digit, so a long run of digits is refused well before value could
            // overflow.
            if (value > 1 << 30)
                Refuse(std::string("the ") + what + " is too large");
        }
        return value;
    };
    const long long width = number("width");
    const long long height = number("height");
    const long long maxval = number("largest sample value");
    if (maxval < 1 || maxval > 65535)
        Refuse("the largest sample value " + std::to_string(maxval) + " is outside 1 to 65535");
    CheckSize(width, height);
    RgbImage image = Sized(static_cast<int>(width), static_cast<int>(height));
    const std::size_t samples = static_cast<std::size_t>(width) * height * (colour ? 3 : 1);
    // Maps 0..maxval to 0..255, rounded to nearest. With maxval 15, a sample of 10 gives (2550 +
    // 7) / 15 = 170; with maxval 255 a sample keeps its value.
    auto scaled = [&](long long v) {
        if (v > maxval)
            Refuse("a sample is larger than the largest sample value");
        return static_cast<std::uint8_t>((v * 255 + maxval / 2) / maxval);
    };
    Bytes values(samples);
    if (text) {
        // Going through number lets comments stand between samples and refuses a file that runs
        // out of them.
        for (std::size_t i = 0; i < samples; ++i)
            values[i] = scaled(number("sample"));
    } else {
        // Exactly one white-space byte parts the header from binary samples. Calling skipSpace
        // here would lose data, because a first sample of 32 or 35 would pass for a space or the
        // start of a comment.
        if (at >= bytes.size() || !std::isspace(bytes[at]))
            Refuse("the header does not end in white space");
        ++at;
        const std::size_t width8 = maxval > 255 ? 2 : 1;
        // Counts the whole samples left, which bounds the reads below. With 7 bytes left and
        // two-byte samples there are 3, so a picture needing 4 is refused; bytes beyond the last
        // sample are ignored.
        if ((bytes.size() - at) / width8 < samples)
            Refuse("the file ends early");
        for (std::size_t i = 0; i < samples; ++i) {
            const long long v = width8 == 2 ? bytes[at + 2 * i] * 256 + bytes[at + 2 * i + 1] : bytes[at + i];
            values[i] = scaled(v);
        }
    }
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    // A gray kind has one value for each pixel, repeated here into all three channels.
    for (std::size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c)
            image.rgb[3 * i + c] = values[colour ? 3 * i + c : i];
    return image;
}

// ------------------------------------------------------------------------ BMP

RgbImage ReadBmp(const Bytes& bytes)
{
    CDib dib;
    CMemFile file(bytes.data(), bytes.size());
    std::string reason;
    if (!dib.TryLoadBmp(file, &reason))
        Refuse(reason);
    const BITMAPINFOHEADER& info = *dib.m_pInfo;
    const int bits = info.biBitCount;
    // Besides limiting the layouts to those unpacked below, this keeps out a depth of 0, which
    // would make 8 / bits divide by zero.
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        Refuse("a BMP of " + std::to_string(bits) + " bits per pixel is not supported");
    // Must come before the stride: a positive width makes stride at least 4, so the division below
    // is valid. A height that is negative at this point is refused, as the row arithmetic counts
    // up from the bottom row.
    CheckSize(info.biWidth, info.biHeight);
    // Rows are padded to a multiple of 4 bytes. Five pixels of 24 bits are 120 bits, and (120 +
    // 31) / 32 * 4 = 16 bytes for 15 bytes of colour.
    const std::size_t stride = (static_cast<std::size_t>(info.biWidth) * bits + 31) / 32 * 4;
    // Every row pointer formed in the loop depends on this: the data must hold biHeight full
    // strides, padding included.
    if (dib.m_nImageBytes / stride < static_cast<std::size_t>(info.biHeight))
        Refuse("the pixel data is shorter than the image's rows");
    const int colours = dib.m_nColors;
    if (bits <= 8 && colours <= 0)
        Refuse("the BMP has no colour table for its " + std::to_string(bits) + "-bit pixels");
    RgbImage image = Sized(info.biWidth, info.biHeight);
    for (int y = 0; y < image.height; ++y) {
        // Rows are stored bottom-up.
        const BYTE* row = dib.m_pBits + static_cast<std::size_t>(image.height - 1 - y) * stride;
        std::uint8_t* out = &image.rgb[static_cast<std::size_t>(y) * image.width * 3];
        for (int x = 0; x < image.width; ++x, out += 3) {
            if (bits <= 8) {
                const int perByte = 8 / bits;
                // The leftmost pixel sits in the highest bits of its byte. At 4 bits, x = 3 reads
                // byte 1 with shift (2 - 1 - 1) * 4 = 0, the low half; x = 2 reads the same byte
                // with shift 4.
                const unsigned index =
                    (row[x / perByte] >> ((perByte - 1 - x % perByte) * bits)) & ((1u << bits) - 1);
                if (static_cast<int>(index) < colours) {  // a colour past the table is black
                    const RGBQUAD& q = dib.m_pColorTable[index];
                    out[0] = q.rgbRed;
                    out[1] = q.rgbGreen;
                    out[2] = q.rgbBlue;
                }
            } else if (bits == 16) {  // 5 bits each of red, green, blue, little-endian
                const unsigned v = row[2 * x] | row[2 * x + 1] << 8;
                const unsigned r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
                // Repeating the top bits in the low ones stretches 0..31 over the full range: 31
                // becomes 248 | 7 = 255, where a plain shift would stop at 248.
                out[0] = static_cast<std::uint8_t>(r << 3 | r >> 2);
                out[1] = static_cast<std::uint8_t>(g << 3 | g >> 2);
                out[2] = static_cast<std::uint8_t>(b << 3 | b >> 2);
            } else {  // blue, green, red (and a byte unused at 32 bits)
                const BYTE* p = row + static_cast<std::size_t>(x) * (bits / 8);
                out[0] = p[2];
                out[1] = p[1];
                out[2] = p[0];
            }
        }
    }
    return image;
}

// ---------------------------------------------------------------------- files

bool StartsWith(const Bytes& bytes, const char* magic, std::size_t n, std::size_t offset = 0)
{
    // The length is tested first, so memcmp does not read past the end of a short file.
    return bytes.size() >= offset + n && std::memcmp(bytes.data() + offset, magic, n) == 0;
}

// The signatures differ in their first byte, so at most one branch can match and the order of
// these tests does not affect the result.
RgbImage Decode(const Bytes& bytes)
{
    if (StartsWith(bytes, "\x89PNG\r\n\x1a\n", 8))
        return ReadPng(bytes);
    if (StartsWith(bytes, "\xff\xd8\xff", 3))
        return detail::ReadJpeg(bytes);
    // RIFF is a container for other kinds of data too, so the form name at offset 8 has to match
    // as well.
    if (StartsWith(bytes, "RIFF", 4) && StartsWith(bytes, "WEBP", 4, 8))
        return ReadWebp(bytes);
    if (bytes.size() >= 2 && bytes[0] == 'P' && (bytes[1] == '2' || bytes[1] == '3' || bytes[1] == '5' || bytes[1] == '6'))
        return ReadNetpbm(bytes);
    if (StartsWith(bytes, "BM", 2))
        return ReadBmp(bytes);
    // An empty file fails all the tests above and gets a clearer reason than an unknown format
    // would.
    if (bytes.empty())
        Refuse("the file is empty");
    Refuse("not a PNG, JPEG, WebP, PGM, PPM or BMP file");
}

// Fills `bytes` with the file's contents, or returns false with the reason the file class gives.
// The length is checked before the buffer is sized, so a file over the limit costs no memory.
bool ReadAll(const std::string& path, Bytes& bytes, std::string* reason)
{
    CFile file;
    CFileException error(CFileException::none, path);
    const BOOL opened = path == "-" ? file.OpenStandardInput(path, &error) : file.Open(path, CFile::modeRead, &error);
    if (!opened) {
        if (reason)
            *reason = error.GetErrorMessage();
        return false;
    }
    try {
        constexpr std::uint64_t kMaxFileBytes = std::uint64_t(1) << 30;
        if (file.GetLength() > kMaxFileBytes) {
            if (reason)
                *reason = "the file is larger than 1 GiB";
            return false;
        }
        bytes.resize(static_cast<std::size_t>(file.GetLength()));
        std::size_t got = 0;
        // A read may deliver fewer bytes than asked for, so it is repeated until the buffer is
        // full or a read returns 0. The buffer is then cut to what arrived, leaving no zero bytes
        // that the file did not contain.
        while (got < bytes.size()) {
            const UINT n = file.Read(bytes.data() + got, static_cast<UINT>(std::min<std::size_t>(bytes.size() - got, 1u << 30)));
            if (n == 0)
                break;
            got += n;
        }
        bytes.resize(got);
    } catch (const CException& e) {
        if (reason)
            *reason = e.GetErrorMessage();
        return false;
    }
    return true;
}

}  // namespace

bool DecodePicture(const std::vector<std::uint8_t>& bytes, RgbImage& out, std::string* reason)
{
    try {
        RgbImage image = Decode(bytes);
        // Judged from the decoded bytes, after transparency was laid on white: a fully transparent
        // red pixel is white by now and counts as gray. The loop stops at the first coloured
        // pixel.
        image.gray = true;
        for (std::size_t i = 0; image.gray && i < image.rgb.size(); i += 3)
            image.gray = image.rgb[i] == image.rgb[i + 1] && image.rgb[i] == image.rgb[i + 2];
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
