// Decoding TIFF files through libtiff: the first picture of the file, of any kind that
// the library's RGBA interface takes (bilevel, gray, palette, RGB, CMYK, YCbCr and
// CIE L*a*b*, 1 to 16 bits a sample, in strips or tiles), turned as its orientation
// tag says. 16-bit samples are scaled to 8 bits as they are stored, never
// gamma-converted; transparent parts are laid on white.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <tiffio.h>

#include "picture/Decoders.h"
#include "platform/Limits.h"

namespace picture::detail {

namespace {

// The file's bytes and the first message of the library.
struct TiffSource {
    const std::uint8_t* data;
    std::size_t size;
    std::uint64_t at;
    char message[300];
};

extern "C" tmsize_t TiffRead(thandle_t handle, void* out, tmsize_t count)
{
    auto* source = static_cast<TiffSource*>(handle);
    if (count <= 0 || source->at >= source->size)
        return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, source->size - source->at));
    std::memcpy(out, source->data + source->at, n);
    source->at += n;
    return static_cast<tmsize_t>(n);
}

extern "C" tmsize_t TiffWrite(thandle_t, void*, tmsize_t) { return 0; }

extern "C" toff_t TiffSeek(thandle_t handle, toff_t offset, int whence)
{
    auto* source = static_cast<TiffSource*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = source->at;
    else if (whence == SEEK_END)
        base = source->size;
    if (offset > ~std::uint64_t{0} - base)
        return static_cast<toff_t>(-1);
    source->at = base + offset;
    return source->at;
}

extern "C" int TiffClose(thandle_t) { return 0; }

extern "C" toff_t TiffSize(thandle_t handle) { return static_cast<TiffSource*>(handle)->size; }

extern "C" int TiffMap(thandle_t, void**, toff_t*) { return 0; }

extern "C" void TiffUnmap(thandle_t, void*, toff_t) {}

extern "C" int TiffError(TIFF*, void* user, const char*, const char* format, va_list args)
{
    auto* source = static_cast<TiffSource*>(user);
    if (source->message[0] == 0)
        std::vsnprintf(source->message, sizeof source->message, format, args);
    return 1;
}

extern "C" int TiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffClosing {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

struct OptionsFreeing {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// The name the library gives the file in its messages.
constexpr const char* kClientName = "picture";

// What the library may allocate at once (a strip or tile, its tables).
tmsize_t LibraryAllocationLimit()
{
    return static_cast<tmsize_t>(limits::ReaderBytes());
}

[[noreturn]] void TiffFailed(const TiffSource& source, const char* what)
{
    std::string m = source.message;
    if (m.starts_with(kClientName) && m.compare(std::strlen(kClientName), 2, ": ") == 0)
        m.erase(0, std::strlen(kClientName) + 2);  // the library names the file first
    if (m.find("end of file") != std::string::npos || m.find("Read error") != std::string::npos ||
        m.find("past end") != std::string::npos || m.find("Cannot read TIFF header") != std::string::npos ||
        m.find("Can not read TIFF directory") != std::string::npos ||
        m.find("IO error during reading") != std::string::npos)
        Refuse("the file ends early (" + m + ")");
    Refuse(std::string("the TIFF file is damaged (") + (m.empty() ? what : m) + ")");
}

// 16-bit gray with alpha, whose alpha the library's RGBA interface drops: read row by
// row here and laid on white in 16 bits, then scaled to 8 bits.
RgbImage ReadGrayAlpha16(TIFF* tiff, const TiffSource& source, std::uint32_t width, std::uint32_t height,
                         bool minIsWhite, bool associated, int orientation)
{
    RgbImage image = Sized(static_cast<int>(width), static_cast<int>(height));
    std::vector<std::uint16_t> row(static_cast<std::size_t>(width) * 2);
    if (static_cast<std::size_t>(TIFFScanlineSize(tiff)) != row.size() * 2)
        TiffFailed(source, "unexpected row layout");
    for (std::uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tiff, row.data(), y, 0) < 0)
            TiffFailed(source, "its pixels cannot be read");
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t g = minIsWhite ? 65535u - row[2 * x] : row[2 * x];
            const std::uint32_t a = row[2 * x + 1];
            const std::uint32_t on = associated ? std::min<std::uint32_t>(65535, g + 65535 - a)
                                                : static_cast<std::uint32_t>((std::uint64_t{g} * a + 65535ull * (65535 - a) + 32767) / 65535);
            const auto v = static_cast<std::uint8_t>((on * 255 + 32767) / 65535);
            std::uint8_t* out = &image.rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            out[0] = out[1] = out[2] = v;
        }
    }
    return Oriented(std::move(image), orientation);
}

}  // namespace

RgbImage ReadTiff(const std::vector<std::uint8_t>& bytes)
{
    TiffSource source{bytes.data(), bytes.size(), 0, {}};
    std::unique_ptr<TIFFOpenOptions, OptionsFreeing> options(TIFFOpenOptionsAlloc());
    if (!options)
        throw std::bad_alloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), LibraryAllocationLimit());
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), TiffError, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), TiffWarning, &source);
    // "m": no memory mapping (the bytes are in memory already).
    std::unique_ptr<TIFF, TiffClosing> tiff(TIFFClientOpenExt(kClientName, "rm", &source, TiffRead, TiffWrite, TiffSeek,
                                                              TiffClose, TiffSize, TiffMap, TiffUnmap, options.get()));
    if (!tiff)
        TiffFailed(source, "no directory");
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    CheckSize(width, height);
    char why[1024] = {};
    if (!TIFFRGBAImageOK(tiff.get(), why))
        Refuse(std::string("a TIFF of this kind is not supported (") + why + ")");
    TIFFRGBAImage reader{};
    if (!TIFFRGBAImageBegin(&reader, tiff.get(), 1, why))
        Refuse(std::string("a TIFF of this kind is not supported (") + why + ")");
    // The rows as stored, the first at the top: the orientation is applied below.
    const int orientation = reader.orientation;
    // The library multiplies alpha into the colours, but for gray with unassociated
    // alpha, whose samples it gives as they are.
    const bool gray = reader.photometric == PHOTOMETRIC_MINISBLACK || reader.photometric == PHOTOMETRIC_MINISWHITE;
    const bool multiplied = !(gray && reader.alpha == EXTRASAMPLE_UNASSALPHA);
    if (gray && reader.alpha && reader.bitspersample == 16 && reader.samplesperpixel == 2 && reader.isContig &&
        !TIFFIsTiled(tiff.get())) {
        const bool minIsWhite = reader.photometric == PHOTOMETRIC_MINISWHITE;
        TIFFRGBAImageEnd(&reader);
        return ReadGrayAlpha16(tiff.get(), source, width, height, minIsWhite, multiplied, orientation);
    }
    reader.req_orientation = reader.orientation;
    std::vector<std::uint32_t> raster;
    try {
        raster.resize(static_cast<std::size_t>(width) * height);
    } catch (...) {
        TIFFRGBAImageEnd(&reader);
        throw;
    }
    const int got = TIFFRGBAImageGet(&reader, raster.data(), width, height);
    TIFFRGBAImageEnd(&reader);
    if (!got)
        TiffFailed(source, "its pixels cannot be read");
    RgbImage image = Sized(static_cast<int>(width), static_cast<int>(height));
    for (std::size_t i = 0; i < raster.size(); ++i) {
        const std::uint32_t p = raster[i];
        const unsigned a = TIFFGetA(p);
        const unsigned rgb[3] = {TIFFGetR(p), TIFFGetG(p), TIFFGetB(p)};
        for (int c = 0; c < 3; ++c) {
            // On white: c + (255 - a) with alpha multiplied in, c a + 255 (1 - a) without.
            const unsigned v =
                multiplied ? std::min(255u, rgb[c] + 255 - a) : (rgb[c] * a + 255 * (255 - a) + 127) / 255;
            image.rgb[3 * i + c] = static_cast<std::uint8_t>(v);
        }
    }
    return Oriented(std::move(image), orientation);
}

}  // namespace picture::detail
