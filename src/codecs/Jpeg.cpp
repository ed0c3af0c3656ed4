// JPEG through libjpeg: baseline JFIF of one gray component with optimised Huffman
// tables, coded into memory; any JPEG decoded to gray, through the picture reader's
// decoder. Colour: JFIF Y'CbCr with the library's default 2 x 2 chroma subsampling,
// likewise.
#include "codecs/CodecImpl.h"

#include <csetjmp>
#include <algorithm>
#include <cstdlib>
#include <new>

#include "picture/Decoders.h"

#include <jpeglib.h>

namespace codecs::detail {

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return: it
// jumps back to the call that started the work. A warning counts as a failure too.
struct ErrorTrap {
    jpeg_error_mgr manager{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
    bool warned = false;
};

[[noreturn]] void ExitOnError(j_common_ptr info)
{
    auto* trap = reinterpret_cast<ErrorTrap*>(info->err);
    info->err->format_message(info, trap->message);
    std::longjmp(trap->jump, 1);
}

void NoteMessage(j_common_ptr info, int level)
{
    auto* trap = reinterpret_cast<ErrorTrap*>(info->err);
    if (level < 0 && !trap->warned) {
        trap->warned = true;
        info->err->format_message(info, trap->message);
    }
}

void InstallTrap(ErrorTrap& trap)
{
    jpeg_std_error(&trap.manager);
    trap.manager.error_exit = ExitOnError;
    trap.manager.emit_message = NoteMessage;
}

// Runs the compression; false with the library's message. Kept free of C++ objects
// with destructors, since a failure leaves it by longjmp.
bool Compress(const std::uint8_t* pixels, int width, int height, bool colour, int quality, unsigned char** buffer,
              unsigned long* size, ErrorTrap& trap)
{
    jpeg_compress_struct info{};
    info.err = &trap.manager;
    if (setjmp(trap.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, buffer, size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = colour ? 3 : 1;
    info.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.optimize_coding = TRUE;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + std::size_t(info.next_scanline) * width * info.input_components);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return !trap.warned;
}

// Codes `pixels` (gray, or red, green and blue) into `file`; false with the reason.
bool CompressToFile(const std::uint8_t* pixels, int width, int height, bool colour, int quality,
                    std::vector<std::uint8_t>& file, std::string* reason)
{
    ErrorTrap trap;
    InstallTrap(trap);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool ok = Compress(pixels, width, height, colour, quality, &buffer, &size, trap);
    if (ok)
        file.assign(buffer, buffer + size);
    std::free(buffer);
    if (!ok)
        return Fail(reason, std::string("JPEG coding failed: ") + trap.message);
    return true;
}

// Decodes `file` into `image`, `kChannels` bytes a pixel in its `kSamples`, through the
// picture reader's JPEG decoder and its limits; false with the reason and `image`
// unchanged.
template <typename Image, std::vector<std::uint8_t> Image::*kSamples, int kChannels>
bool DecompressToImage(const std::vector<std::uint8_t>& file, Image& image, std::string* reason)
{
    Image decoded;
    auto sized = [](void* target, const picture::detail::JpegFrame& frame) {
        auto& samples = static_cast<Image*>(target)->*kSamples;
        samples.resize(std::size_t(frame.width) * frame.height * kChannels);
        return samples.data();
    };
    try {
        const picture::detail::JpegFrame frame = picture::detail::DecodeJpeg(
            file, kChannels == 3 ? picture::detail::JpegSamples::rgb : picture::detail::JpegSamples::gray, sized,
            &decoded);
        decoded.width = frame.width;
        decoded.height = frame.height;
    } catch (const picture::detail::Refusal& refusal) {
        return Fail(reason, "not a readable JPEG file: " + refusal.reason);
    } catch (const std::bad_alloc&) {
        return Fail(reason, "not a readable JPEG file: not enough memory");
    }
    image = std::move(decoded);
    return true;
}

}  // namespace

bool EncodeJpeg(const picture::GrayImage& image, int quality, std::vector<std::uint8_t>& file, std::string* reason)
{
    return CompressToFile(image.pixels.data(), image.width, image.height, false, quality, file, reason);
}

bool DecodeJpeg(const std::vector<std::uint8_t>& file, picture::GrayImage& image, std::string* reason)
{
    return DecompressToImage<picture::GrayImage, &picture::GrayImage::pixels, 1>(file, image, reason);
}

}  // namespace codecs::detail

namespace codecs {

bool EncodeColourJpeg(const picture::RgbImage& image, int quality, std::vector<std::uint8_t>& file, std::string* reason)
{
    using namespace detail;
    if (!SizeFits(image.width, image.height) || image.rgb.size() != std::size_t(image.width) * image.height * 3)
        return Fail(reason, "not a colour image of 1.." + std::to_string(limits::kMaxSide) + " pixels a side");
    return CompressToFile(image.rgb.data(), image.width, image.height, true, std::clamp(quality, 1, 100), file,
                          reason);
}

bool DecodeColourJpeg(const std::vector<std::uint8_t>& file, picture::RgbImage& image, std::string* reason)
{
    using namespace detail;
    return DecompressToImage<picture::RgbImage, &picture::RgbImage::rgb, 3>(file, image, reason);
}

}  // namespace codecs
