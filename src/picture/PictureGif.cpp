// Decoding GIF files through giflib: the first image of the file, laid on its logical
// screen, which starts white (as transparent parts of the other formats are laid on
// white); pixels of the transparent colour stay white.
#include <algorithm>
#include <cstring>
#include <new>

#include <gif_lib.h>

#include "picture/Decoders.h"

namespace picture::detail {

namespace {

struct GifSource {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at;
};

extern "C" int GifInput(GifFileType* gif, GifByteType* out, int count)
{
    auto* source = static_cast<GifSource*>(gif->UserData);
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), source->size - source->at);
    std::memcpy(out, source->data + source->at, n);
    source->at += n;
    return static_cast<int>(n);
}

// Closes the file however the reading ends.
struct GifFile {
    GifFileType* gif = nullptr;
    GifFile(const GifFile&) = delete;
    GifFile& operator=(const GifFile&) = delete;
    explicit GifFile(GifFileType* g) : gif(g) {}
    ~GifFile()
    {
        int error = 0;
        if (gif)
            DGifCloseFile(gif, &error);
    }
};

[[noreturn]] void GifFailed(int error)
{
    if (error == D_GIF_ERR_READ_FAILED || error == D_GIF_ERR_EOF_TOO_SOON)
        Refuse("the file ends early");
    if (error == D_GIF_ERR_NOT_ENOUGH_MEM)
        throw std::bad_alloc();
    const char* words = GifErrorString(error);
    Refuse(std::string("the GIF file is damaged (") + (words ? words : "unknown error") + ")");
}

// The most pixels that `bytes` of LZW data can give: while the table fills, its 4096
// codes give at most 1 + 2 + ... + 4096 pixels; after that each code, of 12 bits, gives
// at most 4096.
std::uint64_t MostGifPixels(std::uint64_t bytes) { return std::uint64_t{4096} * 4097 / 2 + bytes * 8 / 12 * 4096; }

}  // namespace

RgbImage ReadGif(const std::vector<std::uint8_t>& bytes)
{
    GifSource source{bytes.data(), bytes.size(), 0};
    int error = 0;
    GifFile file(DGifOpen(&source, GifInput, &error));
    GifFileType* gif = file.gif;
    if (!gif)
        GifFailed(error);
    CheckSize(gif->SWidth, gif->SHeight);

    int transparent = -1;  // the transparent colour of the next image, from its control block
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &record) == GIF_ERROR)
            GifFailed(gif->Error);
        if (record == TERMINATE_RECORD_TYPE)
            Refuse("the GIF file has no image");
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
                GifFailed(gif->Error);
            // The graphic control block: its flags (bit 0: a transparent colour), the
            // delay and that colour.
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
                transparent = (block[1] & 1) != 0 ? block[4] : -1;
            while (block) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
                    GifFailed(gif->Error);
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE)
            continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR)
            GifFailed(gif->Error);
        const GifImageDesc& desc = gif->Image;
        const ColorMapObject* colours = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        if (!colours)
            Refuse("the GIF file has no colour table");
        CheckSize(desc.Width, desc.Height);
        if (static_cast<std::uint64_t>(desc.Width) * static_cast<std::uint64_t>(desc.Height) >
            MostGifPixels(bytes.size() - source.at))
            Refuse("the file ends early");
        // The screen, laid out once there is an image to lay on it.
        RgbImage image = Sized(gif->SWidth, gif->SHeight);
        std::memset(image.rgb.data(), 255, image.rgb.size());
        std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
        // An interlaced image sends every 8th row from 0, every 8th from 4, every 4th
        // from 2, then every 2nd from 1.
        static constexpr int kStart[] = {0, 4, 2, 1};
        static constexpr int kStep[] = {8, 8, 4, 2};
        const int passes = desc.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            const int step = desc.Interlace ? kStep[pass] : 1;
            for (int row = desc.Interlace ? kStart[pass] : 0; row < desc.Height; row += step) {
                if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR)
                    GifFailed(gif->Error);
                const long long y = static_cast<long long>(desc.Top) + row;
                if (y >= image.height)
                    continue;  // beyond the screen
                for (int x = 0; x < desc.Width; ++x) {
                    const long long at = static_cast<long long>(desc.Left) + x;
                    const int index = line[static_cast<std::size_t>(x)];
                    if (at >= image.width || index == transparent)
                        continue;
                    std::uint8_t* out = &image.rgb[(static_cast<std::size_t>(y) * image.width + at) * 3];
                    if (index < colours->ColorCount) {  // a colour past the table is black
                        const GifColorType& c = colours->Colors[index];
                        out[0] = c.Red;
                        out[1] = c.Green;
                        out[2] = c.Blue;
                    } else {
                        out[0] = out[1] = out[2] = 0;
                    }
                }
            }
        }
        return image;
    }
}

}  // namespace picture::detail
