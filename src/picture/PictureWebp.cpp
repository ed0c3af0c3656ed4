// Decoding WebP files through libwebp, for the picture reader (red, green and blue,
// transparent parts laid on white) and for the comparison codecs (the luma plane as
// the file codes it), with the same checks before anything of the picture's size is
// allocated.
#include <cstring>
#include <memory>

#include <webp/decode.h>

#include "picture/Decoders.h"

namespace picture::detail {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The frame of a still WebP within the limits.
WebPBitstreamFeatures CheckedFeatures(const Bytes& bytes)
{
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
    if (status == VP8_STATUS_NOT_ENOUGH_DATA)
        Refuse("the file ends early");
    if (status != VP8_STATUS_OK)
        Refuse("the WebP file is damaged");
    if (features.has_animation)
        Refuse("an animated WebP is not supported");
    CheckSize(features.width, features.height);
    return features;
}

struct WebpFreeing {
    void operator()(std::uint8_t* p) const { WebPFree(p); }
};

}  // namespace

RgbImage ReadWebp(const Bytes& bytes)
{
    const WebPBitstreamFeatures features = CheckedFeatures(bytes);
    RgbImage image = Sized(features.width, features.height);
    const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
    bool decoded = false;
    if (features.has_alpha) {
        Bytes rgba(pixels * 4);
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

GrayImage ReadWebpLuma(const Bytes& bytes)
{
    CheckedFeatures(bytes);
    int width = 0;
    int height = 0;
    std::uint8_t* u = nullptr;
    std::uint8_t* v = nullptr;
    int stride = 0;
    int uvStride = 0;
    const std::unique_ptr<std::uint8_t, WebpFreeing> luma(
        WebPDecodeYUV(bytes.data(), bytes.size(), &width, &height, &u, &v, &stride, &uvStride));
    if (!luma)
        Refuse("the WebP file is damaged or ends early");
    GrayImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        std::memcpy(image.pixels.data() + static_cast<std::size_t>(y) * width,
                    luma.get() + static_cast<std::size_t>(y) * stride, static_cast<std::size_t>(width));
    return image;
}

}  // namespace picture::detail
