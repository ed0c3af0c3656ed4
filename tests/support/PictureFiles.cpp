// Picture files for the tests, through the same libraries the reader uses (the JPEG
// library's header comes last: it defines TRUE and FALSE).
#include "support/PictureFiles.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include <map>

#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

#include "support/TestSupport.h"

#include <jpeglib.h>

namespace test {

// Scales by nearest neighbour: each output pixel copies the sample pixel at x * sample.width /
// width, rounded down, and rows work alike. From a 256-row sample to 100 rows, row 99 reads row
// 253, so the index stays inside the sample. An unreadable sample gives an empty image, which
// callers have to check for.
picture::GrayImage SamplePlane(const char* name, int width, int height)
{
    picture::GrayImage sample;
    std::string reason;
    if (!picture::ReadGray(SampleFile(name).string(), sample, &reason))
        return {};
    picture::GrayImage out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.pixels[static_cast<std::size_t>(y) * width + x] =
                sample.pixels[static_cast<std::size_t>(y * sample.height / height) * sample.width +
                              x * sample.width / width];
    return out;
}

// Makes three channels that differ from one plane: red is the plane, green its left-right mirror,
// blue its negative. Swapped channels or a flipped row therefore change the result on most
// pictures.
picture::RgbImage ColourFromGray(const picture::GrayImage& plane)
{
    picture::RgbImage image{plane.width, plane.height, {}, false};
    image.rgb.resize(static_cast<std::size_t>(plane.width) * plane.height * 3);
    for (int y = 0; y < plane.height; ++y)
        for (int x = 0; x < plane.width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * plane.width + x;
            image.rgb[3 * i] = plane.pixels[i];
            // At width 4, column 0 takes its green from column 3 of the same row.
            image.rgb[3 * i + 1] = plane.pixels[static_cast<std::size_t>(y) * plane.width + (plane.width - 1 - x)];
            image.rgb[3 * i + 2] = static_cast<std::uint8_t>(255 - plane.pixels[i]);
        }
    return image;
}

namespace {

// A baseline JPEG of `width` x `height` pixels of `components` samples in `space`, at
// `quality`; `fill(y, row)` writes row y's samples.
template <class Fill>
FileBytes CompressJpeg(int width, int height, int components, J_COLOR_SPACE space, int quality, Fill fill)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr error;
    // The error manager must be in place before the compressor is created, since creation can
    // already report errors. The standard manager ends the process on a fatal error.
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    // Null and zero make jpeg_mem_dest allocate the buffer itself and enlarge it as needed; the
    // caller then owns it.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    // The defaults depend on in_color_space, so that is set first. They also load standard
    // quantisation tables, so the quality has to follow them.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * components);
    // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
    while (cinfo.next_scanline < cinfo.image_height) {
        fill(static_cast<int>(cinfo.next_scanline), row.data());
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    // Finishing flushes the last bytes and sets the final buffer and size, so the copy below must
    // wait for it.
    jpeg_finish_compress(&cinfo);
    FileBytes bytes(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    // Destroying the compressor leaves the memory destination's buffer allocated; it is released
    // here, after the copy.
    std::free(buffer);
    return bytes;
}

}  // namespace

// For grayscale only the red sample of each pixel is stored; no luminance is computed from the
// three channels.
FileBytes JpegFile(const picture::RgbImage& image, int quality, bool grayscale)
{
    return CompressJpeg(image.width, image.height, grayscale ? 1 : 3, grayscale ? JCS_GRAYSCALE : JCS_RGB, quality,
                        [&](int y, std::uint8_t* row) {
                            const std::uint8_t* in = &image.rgb[static_cast<std::size_t>(y) * image.width * 3];
                            for (int x = 0; x < image.width; ++x)
                                if (grayscale)
                                    row[x] = in[3 * x];
                                else
                                    std::memcpy(&row[3 * x], &in[3 * x], 3);
                        });
}

// The RGB bytes go in unchanged as C, M and Y, with the same `k` for every pixel. No colour
// conversion or inversion takes place here.
FileBytes CmykJpegFile(const picture::RgbImage& image, int quality, std::uint8_t k)
{
    return CompressJpeg(image.width, image.height, 4, JCS_CMYK, quality, [&](int y, std::uint8_t* row) {
        const std::uint8_t* in = &image.rgb[static_cast<std::size_t>(y) * image.width * 3];
        for (int x = 0; x < image.width; ++x) {
            std::memcpy(&row[4 * x], &in[3 * x], 3);
            row[4 * x + 3] = k;
        }
    });
}

FileBytes WithExifOrientation(const FileBytes& jpeg, int orientation)
{
    // A big-endian Exif segment with one directory entry: tag 0x0112, type 3 (short), count 1. The
    // length 34 covers itself (2), the Exif signature (6) and the TIFF part (8 header, 2 count, 12
    // entry, 4 next-directory offset), but not the marker. Adding a byte means changing it. The
    // orientation is written as one byte.
    const FileBytes exif = {0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0,
                            'M',  'M',  0, 42, 0,   0,   0,   8,   0, 1,
                            1,    0x12, 0, 3,  0,   0,   0,   1,   0, static_cast<std::uint8_t>(orientation),
                            0,    0,    0, 0,  0,   0};
    FileBytes out = jpeg;
    // Skips the two-byte start-of-image marker, which must stay first; `jpeg` needs at least those
    // two bytes.
    out.insert(out.begin() + 2, exif.begin(), exif.end());
    return out;
}

// Takes tightly packed rows of 4 or 3 bytes per pixel. With alpha, the encoder's default settings
// may change the colour of fully transparent pixels, so only their alpha is sure to survive. A
// failed encoding has size 0 and gives an empty file.
FileBytes WebpLosslessFile(const std::uint8_t* pixels, int width, int height, bool alpha)
{
    std::uint8_t* out = nullptr;
    const std::size_t size = alpha ? WebPEncodeLosslessRGBA(pixels, width, height, width * 4, &out)
                                   : WebPEncodeLosslessRGB(pixels, width, height, width * 3, &out);
    FileBytes bytes(out, out + size);
    WebPFree(out);
    return bytes;
}

namespace {

// Writes twice: with a null buffer libpng only reports the size needed, then the second call fills
// a buffer of that size. The row stride of 0 means packed rows. No colour map is passed, so
// `format` must not be a colour-mapped one. If the sizing call fails the result is empty.
FileBytes PngFile(const void* pixels, int width, int height, png_uint_32 format)
{
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(width);
    png.height = static_cast<png_uint_32>(height);
    png.format = format;
    png_alloc_size_t size = 0;
    FileBytes bytes;
    if (png_image_write_to_memory(&png, nullptr, &size, 0, pixels, 0, nullptr)) {
        bytes.resize(size);
        png_image_write_to_memory(&png, bytes.data(), &size, 0, pixels, 0, nullptr);
        bytes.resize(size);
    }
    return bytes;
}

}  // namespace

FileBytes PngRgbaFile(const std::uint8_t* rgba, int width, int height)
{
    return PngFile(rgba, width, height, PNG_FORMAT_RGBA);
}

FileBytes PngPaletteFile(const picture::RgbImage& image)
{
    // Read back as colour-mapped, then written with that map: a PNG of colour type 3.
    const FileBytes plain = PngFile(image.rgb.data(), image.width, image.height, PNG_FORMAT_RGB);
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, plain.data(), plain.size()))
        return {};
    // Replaces the format found in the file, so that the read delivers indices and a map. The two
    // size macros below use this field, so it must be set before them.
    png.format = PNG_FORMAT_RGB_COLORMAP;
    std::vector<std::uint8_t> indices(PNG_IMAGE_SIZE(png));
    std::vector<std::uint8_t> map(PNG_IMAGE_COLORMAP_SIZE(png));
    const png_color white{255, 255, 255};
    // libpng chooses the map, so its colours may only approximate those of the input.
    if (!png_image_finish_read(&png, &white, indices.data(), 0, map.data()))
        return {};
    // The same structure now serves for writing: it still holds the size, the colour-mapped format
    // and the number of map entries set by the read.
    png_alloc_size_t size = 0;
    FileBytes bytes;
    if (png_image_write_to_memory(&png, nullptr, &size, 0, indices.data(), 0, map.data())) {
        bytes.resize(size);
        png_image_write_to_memory(&png, bytes.data(), &size, 0, indices.data(), 0, map.data());
        bytes.resize(size);
    }
    return bytes;
}

namespace {

extern "C" int GifOutput(GifFileType* gif, const GifByteType* data, int count)
{
    // UserData is the pointer given to EGifOpen, here the output vector. Returning the full count
    // tells giflib that the write succeeded.
    auto* out = static_cast<FileBytes*>(gif->UserData);
    out->insert(out->end(), data, data + count);
    return count;
}

// A file in memory for libtiff to write.
struct TiffSink {
    FileBytes bytes;
    // May lie beyond the end after a seek; the next write then fills the gap with zeros.
    std::uint64_t at = 0;
};

extern "C" tmsize_t TiffSinkRead(thandle_t h, void* out, tmsize_t n)
{
    auto* s = static_cast<TiffSink*>(h);
    // The position is clamped before the unsigned subtraction, which would otherwise wrap. With 10
    // bytes and position 14, 10 - 10 leaves 0 to read.
    const std::size_t got = static_cast<std::size_t>(
        std::min<std::uint64_t>(n, s->bytes.size() - std::min<std::uint64_t>(s->at, s->bytes.size())));
    std::memcpy(out, s->bytes.data() + s->at, got);
    s->at += got;
    return static_cast<tmsize_t>(got);
}

extern "C" tmsize_t TiffSinkWrite(thandle_t h, void* in, tmsize_t n)
{
    auto* s = static_cast<TiffSink*>(h);
    // Grows only when the write passes the end, because libtiff also seeks back to overwrite
    // offsets it has already written.
    if (s->bytes.size() < s->at + n)
        s->bytes.resize(s->at + n);
    std::memcpy(s->bytes.data() + s->at, in, static_cast<std::size_t>(n));
    s->at += n;
    return n;
}

extern "C" toff_t TiffSinkSeek(thandle_t h, toff_t offset, int whence)
{
    auto* s = static_cast<TiffSink*>(h);
    s->at = (whence == SEEK_CUR ? s->at : whence == SEEK_END ? s->bytes.size() : 0) + offset;
    return s->at;
}

// Nothing to release: the sink belongs to TiffFile, which still reads its bytes after closing.
extern "C" int TiffSinkClose(thandle_t) { return 0; }

extern "C" toff_t TiffSinkSize(thandle_t h) { return static_cast<TiffSink*>(h)->bytes.size(); }

}  // namespace

// Numbers the colours by first appearance and writes one image with a global map. Indices are one
// byte, so the image may hold at most 256 distinct colours. A screen width or height of 0 means
// that of the image.
FileBytes GifFile(const picture::RgbImage& image, bool interlaced, long transparent, int left, int top, int screenWidth,
                  int screenHeight)
{
    std::map<long, int> index;
    std::vector<GifColorType> colours;
    std::vector<GifPixelType> pixels;
    for (std::size_t i = 0; i < image.rgb.size(); i += 3) {
        // Packs the pixel as 0xRRGGBB, the form in which `transparent` is compared too.
        const long c = long{image.rgb[i]} << 16 | long{image.rgb[i + 1]} << 8 | image.rgb[i + 2];
        auto [at, added] = index.emplace(c, static_cast<int>(colours.size()));
        if (added)
            colours.push_back({image.rgb[i], image.rgb[i + 1], image.rgb[i + 2]});
        pixels.push_back(static_cast<GifPixelType>(at->second));
    }
    // giflib accepts only power-of-two map sizes, so 5 colours become 8, padded with black.
    int size = 2;
    while (size < static_cast<int>(colours.size()))
        size *= 2;
    colours.resize(static_cast<std::size_t>(size));
    FileBytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, GifOutput, &error);
    ColorMapObject* map = GifMakeMapObject(size, colours.data());
    // Selects GIF89a, which the extension block needs; the signature goes out with the screen
    // descriptor, so this comes first.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, screenWidth ? screenWidth : image.width, screenHeight ? screenHeight : image.height, 8, 0,
                      map);
    // A negative value, or a colour the image does not contain, writes no control block.
    if (transparent >= 0 && index.count(transparent)) {
        // The 1 sets the transparency flag, two bytes give a zero delay, and the last is the
        // transparent index. The block must precede the image it applies to.
        const GifByteType control[4] = {1, 0, 0, static_cast<GifByteType>(index[transparent])};
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
    }
    EGifPutImageDesc(gif, left, top, image.width, image.height, interlaced, nullptr);
    // The descriptor only flags interlacing; the rows must be supplied in pass order. For height
    // 10 that is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
    static constexpr int kStart[] = {0, 4, 2, 1};
    static constexpr int kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < (interlaced ? 4 : 1); ++pass)
        for (int y = interlaced ? kStart[pass] : 0; y < image.height; y += interlaced ? kStep[pass] : 1)
            EGifPutLine(gif, &pixels[static_cast<std::size_t>(y) * image.width], image.width);
    EGifCloseFile(gif, &error);
    // giflib keeps its own copy of the map, so this one is freed separately.
    GifFreeMapObject(map);
    return out;
}

FileBytes TiffFile(int width, int height, int samples, int bits, const std::vector<std::uint16_t>& values,
                   int orientation, bool deflate)
{
    TiffSink sink;
    TIFF* tiff = TIFFClientOpen("test", "w", &sink, TiffSinkRead, TiffSinkWrite, TiffSinkSeek, TiffSinkClose,
                                TiffSinkSize, nullptr, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, deflate ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE);
    // Two rows per strip, so any image taller than that spans several strips.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 2);
    // Two or four samples mean gray or RGB plus one alpha sample, declared as not premultiplied.
    if (samples == 2 || samples == 4) {
        const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    // 0 leaves the tag out altogether.
    if (orientation)
        TIFFSetField(tiff, TIFFTAG_ORIENTATION, orientation);
    const std::size_t perRow = static_cast<std::size_t>(width) * samples;
    // Works for 8 or 16 bits: 5 pixels of 3 samples at 16 bits take 30 bytes.
    std::vector<std::uint8_t> row(perRow * bits / 8);
    for (int y = 0; y < height; ++y) {
        for (std::size_t i = 0; i < perRow; ++i) {
            const std::uint16_t v = values[y * perRow + i];
            if (bits == 8)
                row[i] = static_cast<std::uint8_t>(v);
            else
                std::memcpy(&row[2 * i], &v, 2);  // in the machine's order, as libtiff takes it
        }
        TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0);
    }
    // Closing writes the pending strip data and the directory, so the sink is complete only
    // afterwards.
    TIFFClose(tiff);
    return sink.bytes;
}

FileBytes BmpFile(int width, int height, int bits, const std::vector<std::uint32_t>& values,
                  const std::vector<std::uint8_t>& palette, bool topDown)
{
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits give (120 + 31) / 32 * 4 = 16.
    const std::size_t stride = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
    const std::size_t offset = 14 + 40 + palette.size();
    // Header fields not set below rely on this zero fill, among them the compression field, where
    // 0 means uncompressed.
    FileBytes b(offset + stride * height, 0);
    auto put = [&](std::size_t at, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put(2, static_cast<std::uint32_t>(b.size()), 4);
    put(10, static_cast<std::uint32_t>(offset), 4);
    put(14, 40, 4);
    put(18, static_cast<std::uint32_t>(width), 4);
    // A negative height marks rows stored from the top down.
    put(22, static_cast<std::uint32_t>(topDown ? -height : height), 4);
    put(26, 1, 2);
    put(28, static_cast<std::uint32_t>(bits), 2);
    put(34, static_cast<std::uint32_t>(stride * height), 4);
    put(46, static_cast<std::uint32_t>(palette.size() / 4), 4);
    if (!palette.empty())
        std::memcpy(&b[54], palette.data(), palette.size());
    // With `bits` of 0 only the headers are meaningful and `values` is not read, which also avoids
    // dividing by zero below.
    for (int y = 0; bits > 0 && y < height; ++y) {
        // `values` starts with the top row in both cases. Stored bottom-up at height 3, row 0 goes
        // to file row 2.
        const std::size_t row = offset + (topDown ? y : height - 1 - y) * stride;
        for (int x = 0; x < width; ++x) {
            const std::uint32_t v = values[static_cast<std::size_t>(y) * width + x];
            if (bits < 8) {
                const int perByte = 8 / bits;
                // The leftmost pixel takes the highest bits: at 1 bit, x = 10 lands in byte 1,
                // shifted by 5. Values must fit in `bits`, or they spill into the neighbour.
                b[row + x / perByte] |= static_cast<std::uint8_t>(v << ((perByte - 1 - x % perByte) * bits));
            } else {
                put(row + static_cast<std::size_t>(x) * (bits / 8), v, bits / 8);
            }
        }
    }
    return b;
}

}  // namespace test
