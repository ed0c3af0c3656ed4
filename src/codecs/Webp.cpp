// WebP through libwebp: lossy VP8, the gray levels given and taken as the luma plane
// (full range, no colour conversion), both chroma planes flat; colour converted by the
// library to its 4:2:0; decoded by the picture reader's decoder.
#include "codecs/CodecImpl.h"

#include <cstring>
#include <new>

#include <webp/encode.h>

#include "picture/Decoders.h"

namespace codecs::detail {

namespace {

// The words for libwebp's encoding errors that a caller can meet.
const char* EncodingError(WebPEncodingError error)
{
    switch (error) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "the image is larger than 16383 pixels a side";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
    case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "a partition is too large";
    default: return "the encoder failed";
    }
}

}  // namespace

namespace {

// Codes a picture whose planes `fill` sets, once allocated; false with the reason.
template <typename Fill>
bool Compress(int width, int height, int quality, Fill fill, std::vector<std::uint8_t>& file, std::string* reason)
{
    WebPConfig config;
    if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, static_cast<float>(quality)))
        return Fail(reason, "WebP coding failed: the library does not match its header");
    config.method = 6;  // the slowest and best of the searches
    WebPPicture picture;
    if (!WebPPictureInit(&picture))
        return Fail(reason, "WebP coding failed: the library does not match its header");
    picture.width = width;
    picture.height = height;
    if (!fill(picture)) {
        const WebPEncodingError error = picture.error_code;
        WebPPictureFree(&picture);
        return Fail(reason, std::string("WebP coding failed: ") + EncodingError(error));
    }

    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    const bool ok = WebPEncode(&config, &picture) != 0;
    const WebPEncodingError error = picture.error_code;
    WebPPictureFree(&picture);
    if (ok)
        file.assign(writer.mem, writer.mem + writer.size);
    WebPMemoryWriterClear(&writer);
    if (!ok)
        return Fail(reason, std::string("WebP coding failed: ") + EncodingError(error));
    return true;
}

}  // namespace

bool EncodeWebp(const picture::GrayImage& image, int quality, std::vector<std::uint8_t>& file, std::string* reason)
{
    return Compress(
        image.width, image.height, quality,
        [&image](WebPPicture& picture) {
            picture.use_argb = 0;
            picture.colorspace = WEBP_YUV420;
            if (!WebPPictureAlloc(&picture))
                return false;
            for (int y = 0; y < image.height; ++y)
                std::memcpy(picture.y + std::size_t(y) * picture.y_stride,
                            image.pixels.data() + std::size_t(y) * image.width, std::size_t(image.width));
            const int chromaRows = (image.height + 1) / 2;
            std::memset(picture.u, 128, std::size_t(chromaRows) * picture.uv_stride);
            std::memset(picture.v, 128, std::size_t(chromaRows) * picture.uv_stride);
            return true;
        },
        file, reason);
}

bool EncodeColourWebp(const picture::RgbImage& image, int quality, std::vector<std::uint8_t>& file,
                      std::string* reason)
{
    return Compress(
        image.width, image.height, quality,
        [&image](WebPPicture& picture) {
            // Imported as red, green and blue; the encoder converts them to its 4:2:0.
            picture.use_argb = 1;
            return WebPPictureImportRGB(&picture, image.rgb.data(), image.width * 3) != 0;
        },
        file, reason);
}

bool DecodeColourWebp(const std::vector<std::uint8_t>& file, picture::RgbImage& image, std::string* reason)
{
    try {
        image = picture::detail::ReadWebp(file);
    } catch (const picture::detail::Refusal& refusal) {
        return Fail(reason, "not a readable WebP file: " + refusal.reason);
    } catch (const std::bad_alloc&) {
        return Fail(reason, "not a readable WebP file: not enough memory");
    }
    return true;
}

bool DecodeWebp(const std::vector<std::uint8_t>& file, picture::GrayImage& image, std::string* reason)
{
    try {
        image = picture::detail::ReadWebpLuma(file);
    } catch (const picture::detail::Refusal& refusal) {
        return Fail(reason, "not a readable WebP file: " + refusal.reason);
    } catch (const std::bad_alloc&) {
        return Fail(reason, "not a readable WebP file: not enough memory");
    }
    return true;
}

}  // namespace codecs::detail
