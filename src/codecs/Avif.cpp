// AVIF through libavif with the aom AV1 encoder: one 8-bit still image, full range, one
// quantizer for the whole picture. Gray is coded as monochrome AV1 (YUV 4:0:0) whose luma
// is the gray levels; colour as BT.601 Y'CbCr, 4:2:0 or 4:4:4. Decoded by whichever AV1
// decoder libavif has.
#include "codecs/CodecImpl.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "codecs/Libraries.h"

namespace codecs::detail {

namespace {

// The library, loaded by the entry points below before anything else.
const AvifLibrary& Avif() { return *LoadAvif(nullptr); }

// The three deleters reach libavif through the loaded library, so a handle may exist only once
// LoadAvif has succeeded. unique_ptr skips them for null, so a failed create needs no cleanup.
struct ImageDeleter {
    void operator()(avifImage* image) const { Avif().avifImageDestroy(image); }
};
struct EncoderDeleter {
    void operator()(avifEncoder* encoder) const { Avif().avifEncoderDestroy(encoder); }
};
struct DecoderDeleter {
    void operator()(avifDecoder* decoder) const { Avif().avifDecoderDestroy(decoder); }
};
using Image = std::unique_ptr<avifImage, ImageDeleter>;
using Encoder = std::unique_ptr<avifEncoder, EncoderDeleter>;
using Decoder = std::unique_ptr<avifDecoder, DecoderDeleter>;

// The encoder's first error in words, with libavif's detail when it gave one.
std::string Words(avifResult result, const avifDiagnostics& diagnostics)
{
    std::string text = Avif().avifResultToString(result);
    // An empty detail string leaves the plain result text; otherwise the detail follows it in
    // brackets.
    if (diagnostics.error[0])
        text += std::string(" (") + diagnostics.error + ")";
    return text;
}

// Describes the picture but allocates no planes: the gray path allocates them itself, the colour
// path leaves that to the conversion. Null when libavif cannot create the image.
Image NewImage(int width, int height, avifPixelFormat format)
{
    Image image(Avif().avifImageCreate(static_cast<uint32_t>(width), static_cast<uint32_t>(height), 8, format));
    if (!image)
        return image;
    // Set before any conversion, because avifImageRGBToYUV reads the range and the matrix from the
    // image. They also travel in the file, so a decoder can invert the same transform.
    image->yuvRange = AVIF_RANGE_FULL;
    image->colorPrimaries = AVIF_COLOR_PRIMARIES_BT709;
    image->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_SRGB;
    image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_BT601;
    return image;
}

// The last step of both encoders; the planes of `image` must be filled by then. `file` is replaced
// only on success.
bool Write(const avifImage& image, int quality, std::vector<std::uint8_t>& file, std::string* reason)
{
    Encoder encoder(Avif().avifEncoderCreate());
    if (!encoder)
        return Fail(reason, "AVIF coding failed: out of memory");
    encoder->codecChoice = AVIF_CODEC_CHOICE_AOM;
    encoder->maxThreads = 1;
    encoder->speed = kAvifSpeed;
    // libavif's quantizers run from 0 (best) to 63 (worst), the reverse of `quality`: 63 gives
    // quantizer 0, 50 gives 13, 0 gives 63, and 70 is clamped to 63 and gives 0. Equal minimum and
    // maximum leave the encoder no choice of its own.
    const int quantizer = AVIF_QUANTIZER_WORST_QUALITY - std::clamp(quality, 0, AVIF_QUANTIZER_WORST_QUALITY);
    encoder->minQuantizer = quantizer;
    encoder->maxQuantizer = quantizer;
    avifRWData output = AVIF_DATA_EMPTY;
    const avifResult result = Avif().avifEncoderWrite(encoder.get(), &image, &output);
    if (result != AVIF_RESULT_OK) {
        // The buffer belongs to libavif and must go back through its own free function, after a
        // failure as well as after the copy below.
        Avif().avifRWDataFree(&output);
        return Fail(reason, "AVIF coding failed: " + Words(result, encoder->diag));
    }
    file.assign(output.data, output.data + output.size);
    Avif().avifRWDataFree(&output);
    return true;
}

// The decoded image of `file`, within the picture limits; null with the reason.
Image Read(const std::vector<std::uint8_t>& file, std::string* reason)
{
    Decoder decoder(Avif().avifDecoderCreate());
    Image image(Avif().avifImageCreateEmpty());
    if (!decoder || !image) {
        Fail(reason, "not a readable AVIF file: out of memory");
        return nullptr;
    }
    decoder->maxThreads = 1;
    // Makes libavif refuse an oversized picture from its header, before memory is spent on its
    // pixels.
    decoder->imageDimensionLimit = static_cast<uint32_t>(limits::kMaxSide);
    // Copies the picture into `image`, which therefore stays valid when the decoder is destroyed
    // on return.
    const avifResult result = Avif().avifDecoderReadMemory(decoder.get(), image.get(), file.data(), file.size());
    if (result != AVIF_RESULT_OK) {
        Fail(reason, "not a readable AVIF file: " + Words(result, decoder->diag));
        return nullptr;
    }
    if (!SizeFits(image->width, image->height)) {
        Fail(reason, "an AVIF image of " + std::to_string(image->width) + " x " + std::to_string(image->height) +
                         " pixels, outside 1.." + std::to_string(limits::kMaxSide) + " a side");
        return nullptr;
    }
    // The gray caller copies one byte per sample, whereas libavif stores deeper samples in two.
    if (image->depth != 8) {
        Fail(reason, "an AVIF image of " + std::to_string(image->depth) + "-bit samples, not 8-bit");
        return nullptr;
    }
    return image;
}

}  // namespace

bool EncodeAvif(const picture::GrayImage& image, int quality, std::vector<std::uint8_t>& file, std::string* reason)
{
    // Has to come first: Avif() dereferences the loaded library, and this call is the one that
    // passes on the reason for a failed load.
    if (!LoadAvif(reason))
        return false;
    Image source = NewImage(image.width, image.height, AVIF_PIXEL_FORMAT_YUV400);
    if (!source || Avif().avifImageAllocatePlanes(source.get(), AVIF_PLANES_YUV) != AVIF_RESULT_OK)
        return Fail(reason, "AVIF coding failed: out of memory");
    // Rows are copied singly because libavif may pad its rows while the gray picture is packed: at
    // width 5, row 2 starts at byte 10 of `pixels` but at 2 * yuvRowBytes in the plane.
    for (int y = 0; y < image.height; ++y)
        std::memcpy(source->yuvPlanes[AVIF_CHAN_Y] + std::size_t(y) * source->yuvRowBytes[AVIF_CHAN_Y],
                    image.pixels.data() + std::size_t(y) * image.width, std::size_t(image.width));
    return Write(*source, quality, file, reason);
}

// The result is built in a local picture and moved out last, so `image` keeps its old content on
// every failure.
bool DecodeAvif(const std::vector<std::uint8_t>& file, picture::GrayImage& image, std::string* reason)
{
    if (!LoadAvif(reason))
        return false;
    Image decoded = Read(file, reason);
    if (!decoded)
        return false;
    if (decoded->yuvFormat != AVIF_PIXEL_FORMAT_YUV400)
        return Fail(reason, "an AVIF image in colour, not a monochrome one");
    // The luma bytes are taken as gray levels unscaled; in limited range black would be 16 and
    // white 235.
    if (decoded->yuvRange != AVIF_RANGE_FULL)
        return Fail(reason, "an AVIF image of limited-range samples, not full-range ones");
    picture::GrayImage out;
    out.width = static_cast<int>(decoded->width);
    out.height = static_cast<int>(decoded->height);
    out.pixels.resize(std::size_t(out.width) * out.height);
    for (int y = 0; y < out.height; ++y)
        std::memcpy(out.pixels.data() + std::size_t(y) * out.width,
                    decoded->yuvPlanes[AVIF_CHAN_Y] + std::size_t(y) * decoded->yuvRowBytes[AVIF_CHAN_Y],
                    std::size_t(out.width));
    image = std::move(out);
    return true;
}

// `full` keeps chroma at full resolution; otherwise each chroma plane is halved both ways,
// rounding up, so a 5 x 3 picture has 3 x 2 chroma samples.
bool EncodeColourAvif(const picture::RgbImage& image, bool full, int quality, std::vector<std::uint8_t>& file,
                      std::string* reason)
{
    if (!LoadAvif(reason))
        return false;
    Image source =
        NewImage(image.width, image.height, full ? AVIF_PIXEL_FORMAT_YUV444 : AVIF_PIXEL_FORMAT_YUV420);
    if (!source)
        return Fail(reason, "AVIF coding failed: out of memory");
    avifRGBImage rgb;
    // Takes the size from `source` and resets the other fields, so the packed three-byte layout
    // must be set after it.
    Avif().avifRGBImageSetDefaults(&rgb, source.get());
    rgb.format = AVIF_RGB_FORMAT_RGB;
    rgb.depth = 8;
    rgb.pixels = const_cast<uint8_t*>(image.rgb.data());  // only read
    rgb.rowBytes = static_cast<uint32_t>(image.width) * 3;
    // Allocates the YUV planes itself, which is why no allocation precedes it here.
    const avifResult converted = Avif().avifImageRGBToYUV(source.get(), &rgb);
    if (converted != AVIF_RESULT_OK)
        return Fail(reason, std::string("AVIF coding failed: ") + Avif().avifResultToString(converted));
    return Write(*source, quality, file, reason);
}

// Needs no check of format or range, unlike the gray decoder: the conversion follows what the
// image declares, and a monochrome file comes out with equal red, green and blue.
bool DecodeColourAvif(const std::vector<std::uint8_t>& file, picture::RgbImage& image, std::string* reason)
{
    if (!LoadAvif(reason))
        return false;
    Image decoded = Read(file, reason);
    if (!decoded)
        return false;
    picture::RgbImage out;
    out.width = static_cast<int>(decoded->width);
    out.height = static_cast<int>(decoded->height);
    // Sized before the conversion, which writes straight into this buffer: 10 x 4 pixels need 120
    // bytes in rows of 30.
    out.rgb.resize(std::size_t(out.width) * out.height * 3);
    avifRGBImage rgb;
    Avif().avifRGBImageSetDefaults(&rgb, decoded.get());
    rgb.format = AVIF_RGB_FORMAT_RGB;
    rgb.depth = 8;
    rgb.pixels = out.rgb.data();
    rgb.rowBytes = static_cast<uint32_t>(out.width) * 3;
    const avifResult converted = Avif().avifImageYUVToRGB(decoded.get(), &rgb);
    if (converted != AVIF_RESULT_OK)
        return Fail(reason, std::string("a damaged AVIF file: ") + Avif().avifResultToString(converted));
    image = std::move(out);
    return true;
}

}  // namespace codecs::detail
