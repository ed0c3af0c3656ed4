// Decoding JPEG files through libjpeg-turbo: gray, colour (as RGB) and CMYK pictures,
// baseline, progressive and arithmetic-coded, held to the picture limits.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <new>

#include "picture/Decoders.h"
#include "platform/Limits.h"

#include <jpeglib.h>
#include <jerror.h>

namespace picture::detail {

namespace {

using Bytes = std::vector<std::uint8_t>;

// What the library may allocate for one picture: its whole-image coefficient buffers
// (those of a progressive or multi-scan file) hold 2 bytes a sample, so 6 bytes a pixel
// for colour without subsampling and 8 for CMYK; 12 for each pixel of the limit leaves
// room for the blocks that pad the edges and the library's tables, and stays within
// the memory budget (32) beside the decoded rows (4), the picture (3) and the file's
// bytes. The library takes no backing store, so a buffer beyond this fails at once
// with JERR_NO_BACKING_STORE instead of being allocated. However low the pixel count,
// the library keeps 64 MiB for its tables and the rows of a picture 16384 pixels wide.
constexpr long kJpegBytesPerPixel = 12;
constexpr long kJpegLeastMemory = 64L << 20;

long LibraryMemoryLimit()
{
    return std::max(kJpegBytesPerPixel * static_cast<long>(limits::MaxPixels()), kJpegLeastMemory);
}

// Why the decoder stopped.
enum class Stop { done, failed, damaged, endedEarly, tooLarge, tooManyScans, overMemoryLimit, noMemory };

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    Stop stop;
};

[[noreturn]] void Leave(j_common_ptr cinfo, Stop stop)
{
    auto* error = reinterpret_cast<JpegError*>(cinfo->err);
    error->stop = stop;
    (*cinfo->err->format_message)(cinfo, error->message);
    std::longjmp(error->jump, 1);
}

extern "C" void JpegFail(j_common_ptr cinfo)
{
    switch (cinfo->err->msg_code) {
    case JERR_NO_BACKING_STORE: Leave(cinfo, Stop::overMemoryLimit);
    case JERR_OUT_OF_MEMORY: Leave(cinfo, Stop::noMemory);
    case JERR_IMAGE_TOO_BIG: Leave(cinfo, Stop::tooLarge);
    default: Leave(cinfo, Stop::failed);
    }
}

// A warning means corrupt data that the library would paper over (gray blocks where
// the data ends, a guessed colour transform...): the decoding stops there. An unknown
// JFIF revision says nothing about the data and is let through.
extern "C" void JpegMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0 || cinfo->err->msg_code == JWRN_JFIF_MAJOR)
        return;
    Leave(cinfo, cinfo->err->msg_code == JWRN_JPEG_EOF ? Stop::endedEarly : Stop::damaged);
}

// Every scan of a progressive file is a pass over the whole picture; the library calls
// the monitor at least once a scan while it reads them.
extern "C" void JpegProgress(j_common_ptr cinfo)
{
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kJpegMaxScans)
        Leave(cinfo, Stop::tooManyScans);
}

// The decoder proper, with nothing here that needs a destructor, since a failure
// leaves it by longjmp. `frame` holds the picture's size from the header on.
Stop Run(const Bytes& bytes, JpegSamples samples, JpegBuffer buffer, void* target, JpegError& error,
         JpegFrame& frame)
{
    jpeg_decompress_struct cinfo;
    jpeg_progress_mgr progress{};
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JpegFail;
    error.manager.emit_message = JpegMessage;
    progress.progress_monitor = JpegProgress;
    error.stop = Stop::done;
    if (setjmp(error.jump)) {
        if (error.stop == Stop::tooLarge) {  // above the library's own 65500 on a side
            frame.width = static_cast<int>(cinfo.image_width);
            frame.height = static_cast<int>(cinfo.image_height);
        }
        jpeg_destroy_decompress(&cinfo);
        return error.stop;
    }
    jpeg_create_decompress(&cinfo);
    const long limit = LibraryMemoryLimit();
    if (cinfo.mem->max_memory_to_use <= 0 || cinfo.mem->max_memory_to_use > limit)
        cinfo.mem->max_memory_to_use = limit;  // JPEGMEM in the environment may set less
    cinfo.progress = &progress;
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    frame.width = static_cast<int>(cinfo.image_width);
    frame.height = static_cast<int>(cinfo.image_height);
    if (!limits::PictureFits(cinfo.image_width, cinfo.image_height, nullptr)) {
        jpeg_destroy_decompress(&cinfo);
        return Stop::tooLarge;
    }
    frame.cmyk = false;
    switch (samples) {
    case JpegSamples::natural:
        frame.cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
        cinfo.out_color_space = frame.cmyk ? JCS_CMYK : cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
        break;
    case JpegSamples::gray: cinfo.out_color_space = JCS_GRAYSCALE; break;
    case JpegSamples::rgb: cinfo.out_color_space = JCS_RGB; break;
    }
    // A progressive or multi-scan file is read whole here, into coefficient buffers.
    jpeg_start_decompress(&cinfo);
    frame.width = static_cast<int>(cinfo.output_width);
    frame.height = static_cast<int>(cinfo.output_height);
    frame.components = cinfo.output_components;
    std::uint8_t* rows = nullptr;
    try {
        rows = buffer(target, frame);
    } catch (const std::bad_alloc&) {
        rows = nullptr;
    }
    if (!rows) {
        jpeg_destroy_decompress(&cinfo);
        return Stop::noMemory;
    }
    const std::size_t stride = static_cast<std::size_t>(frame.width) * frame.components;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = rows + cinfo.output_scanline * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return Stop::done;
}

}  // namespace

JpegFrame DecodeJpeg(const Bytes& bytes, JpegSamples samples, JpegBuffer buffer, void* target)
{
    JpegError error{};
    JpegFrame frame;
    switch (Run(bytes, samples, buffer, target, error, frame)) {
    case Stop::done: return frame;
    case Stop::failed:
    case Stop::damaged: Refuse(std::string("the JPEG file is damaged (") + error.message + ")");
    case Stop::endedEarly: Refuse("the file ends early");
    case Stop::tooLarge: CheckSize(frame.width, frame.height); break;
    case Stop::tooManyScans: Refuse("the JPEG file has more than " + std::to_string(kJpegMaxScans) + " scans");
    case Stop::overMemoryLimit:
        Refuse("decoding the JPEG file takes more than " + std::to_string(LibraryMemoryLimit() >> 20) +
               " MiB of memory");
    case Stop::noMemory: break;
    }
    throw std::bad_alloc();
}

RgbImage ReadJpeg(const Bytes& bytes)
{
    // Left uninitialised: only rows that are decoded are touched.
    std::unique_ptr<std::uint8_t[]> rows;
    auto allocate = [](void* target, const JpegFrame& f) {
        auto& buffer = *static_cast<std::unique_ptr<std::uint8_t[]>*>(target);
        buffer.reset(new std::uint8_t[static_cast<std::size_t>(f.width) * f.height * f.components]);
        return buffer.get();
    };
    const JpegFrame frame = DecodeJpeg(bytes, JpegSamples::natural, allocate, &rows);
    RgbImage image = Sized(frame.width, frame.height);
    const std::size_t pixels = static_cast<std::size_t>(frame.width) * frame.height;
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint8_t* out = &image.rgb[3 * i];
        const std::uint8_t* in = &rows[i * frame.components];
        if (frame.components == 1) {
            out[0] = out[1] = out[2] = in[0];
        } else if (frame.cmyk) {
            // Stored inverted (as the common writers do): each of c, m, y times k.
            for (int c = 0; c < 3; ++c)
                out[c] = static_cast<std::uint8_t>((in[c] * in[3] + 127) / 255);
        } else {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
        }
    }
    return Oriented(std::move(image), JpegOrientation(bytes));
}

}  // namespace picture::detail
