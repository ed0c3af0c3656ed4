// JPEG through libjpeg: baseline JFIF of one gray component with optimised Huffman
// tables, coded into memory; any JPEG decoded to gray. Colour: JFIF Y'CbCr with the
// library's default 2 x 2 chroma subsampling, likewise.
#include "codecs/CodecImpl.h"

#include <csetjmp>
#include <cstdio>
#include <algorithm>
#include <cstdlib>

#include <jpeglib.h>

namespace codecs::detail {

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return: it
// jumps back to the call that started the work. A warning (corrupt data the library
// would paper over) counts as a failure too.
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

// Decodes into `pixels`, which the caller has sized once the header is read (through
// `sized`); false with the library's message.
bool Decompress(const std::vector<std::uint8_t>& file, bool colour, int& width, int& height,
                std::uint8_t* (*sized)(void*, int, int), void* target, ErrorTrap& trap)
{
    jpeg_decompress_struct info{};
    info.err = &trap.manager;
    if (setjmp(trap.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_start_decompress(&info);
    width = static_cast<int>(info.output_width);
    height = static_cast<int>(info.output_height);
    std::uint8_t* pixels = sized(target, width, height);
    if (!pixels) {
        std::snprintf(trap.message, sizeof trap.message, "the image of %d x %d pixels is too large", width, height);
        jpeg_destroy_decompress(&info);
        return false;
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels + std::size_t(info.output_scanline) * width * (colour ? 3 : 1);
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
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

// Decodes `file` into `image`, `kChannels` bytes a pixel in its `kSamples`; false with
// the reason and `image` unchanged.
template <typename Image, std::vector<std::uint8_t> Image::*kSamples, int kChannels>
bool DecompressToImage(const std::vector<std::uint8_t>& file, Image& image, std::string* reason)
{
    ErrorTrap trap;
    InstallTrap(trap);
    Image decoded;
    auto sized = [](void* target, int width, int height) -> std::uint8_t* {
        auto* out = static_cast<Image*>(target);
        if (!SizeFits(width, height))
            return nullptr;
        (out->*kSamples).resize(std::size_t(width) * height * kChannels);
        return (out->*kSamples).data();
    };
    int width = 0;
    int height = 0;
    if (!Decompress(file, kChannels == 3, width, height, sized, &decoded, trap))
        return Fail(reason, std::string("not a readable JPEG file: ") + trap.message);
    decoded.width = width;
    decoded.height = height;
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
        return Fail(reason, "not a colour image of 1..16384 pixels a side");
    return CompressToFile(image.rgb.data(), image.width, image.height, true, std::clamp(quality, 1, 100), file,
                          reason);
}

bool DecodeColourJpeg(const std::vector<std::uint8_t>& file, picture::RgbImage& image, std::string* reason)
{
    using namespace detail;
    return DecompressToImage<picture::RgbImage, &picture::RgbImage::rgb, 3>(file, image, reason);
}

}  // namespace codecs
