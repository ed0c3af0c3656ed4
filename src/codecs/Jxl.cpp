// JPEG XL through libjxl: a bare codestream, lossy VarDCT in XYB, one 8-bit gray or red,
// green and blue sRGB frame, the butteraugli distance set from the quality (see
// JxlDistance); decoded back to 8-bit samples of the same channels.
#include "codecs/CodecImpl.h"

#include <cmath>
#include <memory>

#include "codecs/Libraries.h"

namespace codecs::detail {

namespace {

// The library, loaded by the entry points below before anything else.
const JxlLibrary& Jxl() { return *LoadJxl(nullptr); }

// The destroy functions too are called through the loaded library. unique_ptr calls a deleter only
// for a non-null pointer, which cannot exist before LoadJxl has succeeded.
struct EncoderDeleter {
    void operator()(JxlEncoder* encoder) const { Jxl().JxlEncoderDestroy(encoder); }
};
struct DecoderDeleter {
    void operator()(JxlDecoder* decoder) const { Jxl().JxlDecoderDestroy(decoder); }
};

// Codes `channels` interleaved 8-bit samples a pixel: describe the image, add it as a single
// frame, close the input, then draw the bytes out into a growing buffer. `file` is set only on
// success.
bool Write(const std::uint8_t* samples, int width, int height, int channels, int quality,
           std::vector<std::uint8_t>& file, std::string* reason)
{
    // Must come before any use of Jxl(), which dereferences what LoadJxl returns. This call is
    // also the one that passes on the reason when loading fails.
    if (!LoadJxl(reason))
        return false;
    std::unique_ptr<JxlEncoder, EncoderDeleter> encoder(Jxl().JxlEncoderCreate(nullptr));
    if (!encoder)
        return Fail(reason, "JPEG XL coding failed: out of memory");
    JxlBasicInfo info;
    // Fills in the defaults, so only the fields that differ are set below.
    Jxl().JxlEncoderInitBasicInfo(&info);
    info.xsize = static_cast<uint32_t>(width);
    info.ysize = static_cast<uint32_t>(height);
    info.bits_per_sample = 8;
    info.num_color_channels = static_cast<uint32_t>(channels);
    // False lets the library convert to its own XYB space, which lossy coding uses; true would
    // keep the samples in the colour space given.
    info.uses_original_profile = JXL_FALSE;
    JxlColorEncoding colour;
    // The flag says gray or colour and must agree with num_color_channels above.
    Jxl().JxlColorEncodingSetToSRGB(&colour, channels == 1 ? JXL_TRUE : JXL_FALSE);
    JxlEncoderFrameSettings* settings = nullptr;
    // The closing 0 means rows without padding, so the frame takes exactly width x height x
    // channels bytes, as counted in `size`.
    const JxlPixelFormat format{static_cast<uint32_t>(channels), JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    const std::size_t size = std::size_t(width) * height * channels;
    // The order matters: the basic info goes before the colour encoding, both before the frame,
    // and the settings must exist before the options that use them. The settings belong to the
    // encoder and are not freed here.
    bool ok = Jxl().JxlEncoderSetBasicInfo(encoder.get(), &info) == JXL_ENC_SUCCESS &&
              Jxl().JxlEncoderSetColorEncoding(encoder.get(), &colour) == JXL_ENC_SUCCESS &&
              (settings = Jxl().JxlEncoderFrameSettingsCreate(encoder.get(), nullptr)) != nullptr &&
              Jxl().JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, kJxlEffort) ==
                  JXL_ENC_SUCCESS &&
              Jxl().JxlEncoderSetFrameDistance(settings, JxlDistance(quality)) == JXL_ENC_SUCCESS &&
              Jxl().JxlEncoderAddImageFrame(settings, &format, samples, size) == JXL_ENC_SUCCESS;
    if (!ok)
        return Fail(reason, "JPEG XL coding failed: the encoder refused the image");
    // Tells the encoder that no more frames follow, so that it can finish the codestream.
    Jxl().JxlEncoderCloseInput(encoder.get());
    std::vector<std::uint8_t> out(4096);
    std::size_t used = 0;
    // Each pass works out `next` and `room` anew, because a resize may move the buffer. A file of
    // 10000 bytes grows it from 4096 to 8192 to 16384, and the resize after the loop trims it to
    // 10000.
    for (;;) {
        std::uint8_t* next = out.data() + used;
        std::size_t room = out.size() - used;
        const JxlEncoderStatus status = Jxl().JxlEncoderProcessOutput(encoder.get(), &next, &room);
        used = std::size_t(next - out.data());
        if (status == JXL_ENC_SUCCESS)
            break;
        if (status != JXL_ENC_NEED_MORE_OUTPUT)
            return Fail(reason, "JPEG XL coding failed: the encoder failed");
        out.resize(out.size() * 2);
    }
    out.resize(used);
    file = std::move(out);
    return true;
}

// Decodes `file` to `channels` 8-bit samples a pixel; false with the reason.
bool Read(const std::vector<std::uint8_t>& file, int channels, std::vector<std::uint8_t>& samples, int& width,
          int& height, std::string* reason)
{
    if (!LoadJxl(reason))
        return false;
    std::unique_ptr<JxlDecoder, DecoderDeleter> decoder(Jxl().JxlDecoderCreate(nullptr));
    if (!decoder)
        return Fail(reason, "not a readable JPEG XL file: out of memory");
    // Only these two events are asked for, and the loop below handles both. The decoder reads from
    // `file` in place, so the vector must stay as it is until decoding ends.
    if (Jxl().JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
        Jxl().JxlDecoderSetInput(decoder.get(), file.data(), file.size()) != JXL_DEC_SUCCESS)
        return Fail(reason, "not a readable JPEG XL file: the decoder failed");
    Jxl().JxlDecoderCloseInput(decoder.get());
    const JxlPixelFormat format{static_cast<uint32_t>(channels), JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    // `info` picks the wording of an error, unreadable before the header and damaged after it;
    // `image` records that pixels have arrived.
    bool info = false;
    bool image = false;
    for (;;) {
        const JxlDecoderStatus status = Jxl().JxlDecoderProcessInput(decoder.get());
        if (status == JXL_DEC_ERROR)
            return Fail(reason, info ? "a damaged JPEG XL file" : "not a readable JPEG XL file");
        // The whole file was handed over at once, so a request for more means that it is cut
        // short.
        if (status == JXL_DEC_NEED_MORE_INPUT)
            return Fail(reason, info ? "a damaged JPEG XL file: it ends early"
                                     : "not a readable JPEG XL file: it ends early");
        if (status == JXL_DEC_BASIC_INFO) {
            JxlBasicInfo basic;
            if (Jxl().JxlDecoderGetBasicInfo(decoder.get(), &basic) != JXL_DEC_SUCCESS)
                return Fail(reason, "not a readable JPEG XL file");
            // Checked as soon as the header is known, before the sample buffer is sized from these
            // numbers.
            if (!SizeFits(basic.xsize, basic.ysize))
                return Fail(reason, "a JPEG XL image of " + std::to_string(basic.xsize) + " x " +
                                        std::to_string(basic.ysize) + " pixels, outside 1.." +
                                        std::to_string(limits::kMaxSide) + " a side");
            // Only gray decoding is strict about channels; with three channels asked for, this
            // test lets a gray file through.
            if (channels == 1 && basic.num_color_channels != 1)
                return Fail(reason, "a JPEG XL image in colour, not a gray one");
            width = static_cast<int>(basic.xsize);
            height = static_cast<int>(basic.ysize);
            info = true;
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            std::size_t size = 0;
            // The header event comes first, so the width and height are set by now. For 100 x 50
            // pixels in colour the size must be 15000, or the samples would not be laid out as the
            // caller expects.
            if (Jxl().JxlDecoderImageOutBufferSize(decoder.get(), &format, &size) != JXL_DEC_SUCCESS ||
                size != std::size_t(width) * height * channels)
                return Fail(reason, "a damaged JPEG XL file");
            // The decoder writes straight into this vector, which must not be resized until the
            // image is complete.
            samples.assign(size, 0);
            if (Jxl().JxlDecoderSetImageOutBuffer(decoder.get(), &format, samples.data(), size) != JXL_DEC_SUCCESS)
                return Fail(reason, "a damaged JPEG XL file");
        } else if (status == JXL_DEC_FULL_IMAGE) {
            image = true;
        } else if (status == JXL_DEC_SUCCESS) {
            // The decoder can finish without having delivered a frame; that counts as a failure,
            // not as an empty image.
            if (!image)
                return Fail(reason, "a damaged JPEG XL file: no image in it");
            return true;
        }
    }
}

}  // namespace

// Equal steps in quality multiply the distance by the same factor, about 0.963: quality 0 gives
// 25, 1 about 24.1, 64 about 2.19 and 127 gives 0.2. A smaller distance means a closer match, so a
// higher quality lowers it.
float JxlDistance(int quality)
{
    const double step = std::clamp(quality, 0, kJxlHighest) / double(kJxlHighest);
    return static_cast<float>(kJxlFarthest * std::pow(kJxlNearest / kJxlFarthest, step));
}

bool EncodeJxl(const picture::GrayImage& image, int quality, std::vector<std::uint8_t>& file, std::string* reason)
{
    return Write(image.pixels.data(), image.width, image.height, 1, quality, file, reason);
}

// As Read may already have changed its outputs when it fails, it works on a local image that is
// moved over only on success.
bool DecodeJxl(const std::vector<std::uint8_t>& file, picture::GrayImage& image, std::string* reason)
{
    picture::GrayImage out;
    if (!Read(file, 1, out.pixels, out.width, out.height, reason))
        return false;
    image = std::move(out);
    return true;
}

bool EncodeColourJxl(const picture::RgbImage& image, int quality, std::vector<std::uint8_t>& file,
                     std::string* reason)
{
    return Write(image.rgb.data(), image.width, image.height, 3, quality, file, reason);
}

// The colour twin of DecodeJxl, with the same local image; Read fills `rgb` with three interleaved
// bytes a pixel.
bool DecodeColourJxl(const std::vector<std::uint8_t>& file, picture::RgbImage& image, std::string* reason)
{
    picture::RgbImage out;
    if (!Read(file, 3, out.rgb, out.width, out.height, reason))
        return false;
    image = std::move(out);
    return true;
}

}  // namespace codecs::detail
