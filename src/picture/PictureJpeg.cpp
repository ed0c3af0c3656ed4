// Reading JPEG files through libjpeg-turbo: gray, colour (as RGB) and CMYK pictures.
#include <csetjmp>
#include <cstdio>
#include <new>

#include "picture/Decoders.h"

#include <jpeglib.h>
#include <jerror.h>

namespace picture::detail {

namespace {

using Bytes = std::vector<std::uint8_t>;

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool endedEarly;
};

extern "C" void JpegFail(j_common_ptr cinfo)
{
    auto* error = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, error->message);
    std::longjmp(error->jump, 1);
}

extern "C" void JpegMessage(j_common_ptr cinfo, int level)
{
    auto* error = reinterpret_cast<JpegError*>(cinfo->err);
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF)
        error->endedEarly = true;
}

// The decoder proper, with nothing here that needs a destructor, since a failure
// leaves it by longjmp. `rows` receives the pixels as `components` bytes each.
// Returns 0 on success, 1 on a library error, 2 when the picture is too large, 3 when
// memory runs out.
int DecodeJpeg(const Bytes& bytes, JpegError& error, std::vector<std::uint8_t>& rows, int& width, int& height,
               int& components, bool& cmyk)
{
    jpeg_decompress_struct cinfo;
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JpegFail;
    error.manager.emit_message = JpegMessage;
    error.endedEarly = false;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return 1;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    width = static_cast<int>(cinfo.output_width);
    height = static_cast<int>(cinfo.output_height);
    components = cinfo.output_components;
    if (width > kMaxSide || height > kMaxSide) {
        jpeg_destroy_decompress(&cinfo);
        return 2;
    }
    try {
        rows.resize(static_cast<std::size_t>(width) * height * components);
    } catch (const std::bad_alloc&) {
        jpeg_destroy_decompress(&cinfo);
        return 3;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = rows.data() + static_cast<std::size_t>(cinfo.output_scanline) * width * components;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return 0;
}

}  // namespace

RgbImage ReadJpeg(const Bytes& bytes)
{
    JpegError error{};
    Bytes rows;
    int width = 0;
    int height = 0;
    int components = 0;
    bool cmyk = false;
    const int result = DecodeJpeg(bytes, error, rows, width, height, components, cmyk);
    if (result == 1)
        Refuse(std::string("the JPEG file is damaged (") + error.message + ")");
    if (result == 2)
        CheckSize(width, height);
    if (result == 3)
        throw std::bad_alloc();
    if (error.endedEarly)
        Refuse("the file ends early");
    RgbImage image = Sized(width, height);
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint8_t* out = &image.rgb[3 * i];
        const std::uint8_t* in = &rows[i * components];
        if (components == 1) {
            out[0] = out[1] = out[2] = in[0];
        } else if (cmyk) {
            // Stored inverted (as the common writers do): each of c, m, y times k.
            for (int c = 0; c < 3; ++c)
                out[c] = static_cast<std::uint8_t>((in[c] * in[3] + 127) / 255);
        } else {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
        }
    }
    return image;
}

}  // namespace picture::detail
