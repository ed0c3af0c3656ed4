// Pictures of every format from any bytes: the readers, the gray conversion and the fits;
// and a JPEG also decoded as the comparison codecs decode it, to gray and to colour, a
// WebP to its luma plane.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "FuzzChecks.h"
#include "picture/Decoders.h"
#include "platform/Limits.h"

namespace {

// A decoded JPEG is within the limits and has the samples asked for; a refused one says
// why in words.
std::string CheckJpegSamples(const std::uint8_t* data, std::size_t size)
{
    using picture::detail::JpegSamples;
    if (size < 3 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF)
        return {};
    const std::vector<std::uint8_t> bytes(data, data + size);
    for (const JpegSamples samples : {JpegSamples::gray, JpegSamples::rgb}) {
        std::vector<std::uint8_t> buffer;
        auto sized = [](void* target, const picture::detail::JpegFrame& frame) {
            auto& b = *static_cast<std::vector<std::uint8_t>*>(target);
            b.resize(std::size_t(frame.width) * frame.height * frame.components);
            return b.data();
        };
        try {
            const picture::detail::JpegFrame frame = picture::detail::DecodeJpeg(bytes, samples, sized, &buffer);
            if (!limits::PictureFits(frame.width, frame.height, nullptr))
                return "a decoded JPEG is beyond the picture limits";
            if (frame.components != (samples == JpegSamples::gray ? 1 : 3))
                return "a decoded JPEG does not have the samples asked for";
        } catch (const picture::detail::Refusal& refusal) {
            if (std::string broken = fuzzcheck::CheckReasonWords(refusal.reason); !broken.empty())
                return broken;
        } catch (const std::bad_alloc&) {
        }
    }
    return {};
}

// A WebP's luma plane is within the limits and has its pixels; a refused one says why.
std::string CheckWebpLuma(const std::uint8_t* data, std::size_t size)
{
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WEBP", 4) != 0)
        return {};
    try {
        const picture::GrayImage luma = picture::detail::ReadWebpLuma(std::vector<std::uint8_t>(data, data + size));
        if (!limits::PictureFits(luma.width, luma.height, nullptr) ||
            luma.pixels.size() != std::size_t(luma.width) * luma.height)
            return "a decoded WebP luma plane is beyond the limits or short";
    } catch (const picture::detail::Refusal& refusal) {
        return fuzzcheck::CheckReasonWords(refusal.reason);
    } catch (const std::bad_alloc&) {
    }
    return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string broken = fuzzcheck::CheckPicture(data, size);
    if (broken.empty())
        broken = CheckJpegSamples(data, size);
    if (broken.empty())
        broken = CheckWebpLuma(data, size);
    if (!broken.empty()) {
        std::fprintf(stderr, "broken promise: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}
