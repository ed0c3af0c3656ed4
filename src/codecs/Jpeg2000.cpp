// JPEG 2000 through OpenJPEG: a J2K codestream of one 8-bit component (or three, red,
// green and blue, through the irreversible colour transform), the irreversible 9/7
// wavelet, one quality layer whose size the rate allocation aims at a number of bytes;
// coded into and decoded from memory.
#include "codecs/CodecImpl.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include <openjpeg.h>

namespace codecs::detail {

namespace {

// The bytes of a codestream being written or read, and where the library is in them.
struct MemoryStream {
    // Not owned; the vector must outlive the library's stream.
    std::vector<std::uint8_t>* bytes = nullptr;
    // May lie beyond the end after a skip or a seek: a write then grows the vector, and a read
    // reports the end.
    std::size_t position = 0;
};

// Writes at the position, not at the end, so that after a seek back the library can overwrite
// bytes already there. With 100 bytes held, 4 bytes at position 10 leave the size at 100, and 4
// bytes at position 98 make it 102. A gap left by a seek past the end is filled with zeros by the
// resize.
OPJ_SIZE_T WriteBytes(void* buffer, OPJ_SIZE_T count, void* user)
{
    auto* stream = static_cast<MemoryStream*>(user);
    std::vector<std::uint8_t>& bytes = *stream->bytes;
    if (bytes.size() < stream->position + count)
        bytes.resize(stream->position + count);
    std::memcpy(bytes.data() + stream->position, buffer, count);
    stream->position += count;
    return count;
}

OPJ_SIZE_T ReadBytes(void* buffer, OPJ_SIZE_T count, void* user)
{
    auto* stream = static_cast<MemoryStream*>(user);
    const std::size_t size = stream->bytes->size();
    // OpenJPEG takes -1, not 0, as the end of the stream. A short read comes first: with 10 bytes
    // held and the position at 8, a request for 4 returns 2, and the next one returns -1.
    if (stream->position >= size)
        return static_cast<OPJ_SIZE_T>(-1);
    const std::size_t n = std::min<std::size_t>(count, size - stream->position);
    std::memcpy(buffer, stream->bytes->data() + stream->position, n);
    stream->position += n;
    return n;
}

OPJ_OFF_T SkipBytes(OPJ_OFF_T count, void* user)
{
    auto* stream = static_cast<MemoryStream*>(user);
    // A step back past the start is refused, as the unsigned position would wrap round to a huge
    // number. A step forward is not held to the end of the data.
    if (count < 0 && static_cast<std::size_t>(-count) > stream->position)
        return -1;
    stream->position = static_cast<std::size_t>(static_cast<OPJ_OFF_T>(stream->position) + count);
    return count;
}

// Unlike SkipBytes, this takes a position counted from the start and answers with a flag, not with
// a distance.
OPJ_BOOL SeekTo(OPJ_OFF_T position, void* user)
{
    auto* stream = static_cast<MemoryStream*>(user);
    if (position < 0)
        return OPJ_FALSE;
    stream->position = static_cast<std::size_t>(position);
    return OPJ_TRUE;
}

// Keeps the library's first error message; drops its warnings and notes.
void KeepError(const char* message, void* user)
{
    auto* text = static_cast<std::string*>(user);
    // One failure can bring several messages; keeping the first gives the reason closest to the
    // cause.
    if (text->empty()) {
        *text = message;
        // OpenJPEG ends its messages with a line break, which would otherwise land inside the
        // reason that Because puts together.
        while (!text->empty() && (text->back() == '\n' || text->back() == ' '))
            text->pop_back();
    }
}
void Ignore(const char*, void*) {}

// The library's objects must go back to its own destroy functions. Holding them in unique_ptr with
// these deleters frees them on every early return below.
struct CodecDeleter {
    void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
struct ImageDeleter {
    void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};
using Codec = std::unique_ptr<opj_codec_t, CodecDeleter>;
using Stream = std::unique_ptr<opj_stream_t, StreamDeleter>;
using Image = std::unique_ptr<opj_image_t, ImageDeleter>;

// The library keeps the address of `error` and writes to it during later calls, so the string must
// live as long as the codec is in use. Both callers declare it before the codec, which makes it
// the later of the two to be destroyed.
void Listen(opj_codec_t* codec, std::string& error)
{
    opj_set_error_handler(codec, KeepError, &error);
    opj_set_warning_handler(codec, Ignore, nullptr);
    opj_set_info_handler(codec, Ignore, nullptr);
}

// Ties a library stream to `memory`, for reading or for writing. The result is null when the
// library cannot create one, and the callers test for that.
Stream MakeStream(MemoryStream& memory, bool input)
{
    Stream stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, input ? OPJ_TRUE : OPJ_FALSE));
    if (!stream)
        return stream;
    // The null is the function that would free the user data: `memory` stays with the caller.
    opj_stream_set_user_data(stream.get(), &memory, nullptr);
    if (input) {
        // The library works out from this length how many bytes are left to read; the read
        // function alone does not tell it.
        opj_stream_set_user_data_length(stream.get(), memory.bytes->size());
        opj_stream_set_read_function(stream.get(), ReadBytes);
    } else {
        opj_stream_set_write_function(stream.get(), WriteBytes);
    }
    opj_stream_set_skip_function(stream.get(), SkipBytes);
    opj_stream_set_seek_function(stream.get(), SeekTo);
    return stream;
}

std::string Because(const std::string& what, const std::string& error)
{
    return error.empty() ? what : what + ": " + error;
}

}  // namespace

namespace {

// Codes `channels` interleaved 8-bit components; three are red, green and blue, coded
// through the irreversible colour transform.
bool Compress(const std::uint8_t* samples, int width, int height, int channels, int bytes,
              std::vector<std::uint8_t>& file, std::string* reason)
{
    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    parameters.irreversible = 1;
    parameters.tcp_numlayers = 1;
    // Selects allocation by compression ratio, the mode that uses tcp_rates below.
    parameters.cp_disto_alloc = 1;
    if (channels == 3)
        parameters.tcp_mct = 1;
    const double raw = double(width) * height * channels;
    // The library wants a compression ratio, not a size: 100 x 100 gray pixels at 500 bytes give
    // 10000 / 500 = 20, and the same in colour gives 60. The max keeps the divisor from being zero
    // or negative.
    parameters.tcp_rates[0] = static_cast<float>(raw / std::max(bytes, 1));
    // As many wavelet levels as the shorter side allows, five at most.
    int resolutions = 1;
    // Counts resolutions, one more than the wavelet levels. A shorter side of 8 gives 4, 2, 1, 0
    // when shifted by 1, 2, 3, 4, so the loop stops at 4 resolutions, three levels. A side of 1
    // stays at one resolution with no wavelet step, and 32 or more reaches the cap of 6.
    while (resolutions < 6 && (std::min(width, height) >> resolutions) >= 1)
        ++resolutions;
    parameters.numresolution = resolutions;

    opj_image_cmptparm_t components[3]{};
    for (int c = 0; c < channels; ++c) {
        // A step of 1 both ways means no subsampling. Decompress accepts only this layout: 8 bits,
        // unsigned, full size.
        components[c].dx = 1;
        components[c].dy = 1;
        components[c].w = static_cast<OPJ_UINT32>(width);
        components[c].h = static_cast<OPJ_UINT32>(height);
        components[c].prec = 8;
        components[c].sgnd = 0;
    }
    Image source(opj_image_create(static_cast<OPJ_UINT32>(channels), components,
                                  channels == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY));
    if (!source)
        return Fail(reason, "JPEG 2000 coding failed: out of memory");
    // The image's extent on the reference grid, which opj_image_create does not fill in. With the
    // origin at 0 and steps of 1 it equals the width and height.
    source->x0 = 0;
    source->y0 = 0;
    source->x1 = components[0].w;
    source->y1 = components[0].h;
    const std::size_t pixels = std::size_t(width) * height;
    // Takes the interleaved samples apart into one plane per component: the green of pixel 5 is
    // samples[5 * 3 + 1], number 16, and goes to comps[1].data[5].
    for (int c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < pixels; ++i)
            source->comps[c].data[i] = samples[i * channels + c];

    std::string error;
    Codec codec(opj_create_compress(OPJ_CODEC_J2K));
    if (!codec)
        return Fail(reason, "JPEG 2000 coding failed: out of memory");
    Listen(codec.get(), error);
    std::vector<std::uint8_t> out;
    MemoryStream memory{&out, 0};
    Stream stream = MakeStream(memory, false);
    // The library needs these calls in this order, and the chain stops at the first that fails.
    // Only after opj_end_compress has written the end of the codestream and flushed the stream is
    // `out` complete.
    const bool ok = stream && opj_setup_encoder(codec.get(), &parameters, source.get()) &&
                    opj_start_compress(codec.get(), source.get(), stream.get()) &&
                    opj_encode(codec.get(), stream.get()) && opj_end_compress(codec.get(), stream.get());
    if (!ok)
        return Fail(reason, Because("JPEG 2000 coding failed", error));
    // Reached only on success, so a failure leaves the caller's `file` as it was.
    file = std::move(out);
    return true;
}

// Decodes a codestream of `channels` 8-bit full-size components into interleaved
// samples; false with the reason.
bool Decompress(const std::vector<std::uint8_t>& file, int channels, std::vector<std::uint8_t>& samples, int& width,
                int& height, std::string* reason)
{
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    std::string error;
    Codec codec(opj_create_decompress(OPJ_CODEC_J2K));
    if (!codec)
        return Fail(reason, "out of memory");
    Listen(codec.get(), error);
    // MemoryStream points to a vector it may also write to, so the const input is copied.
    std::vector<std::uint8_t> bytes = file;
    MemoryStream memory{&bytes, 0};
    Stream stream = MakeStream(memory, true);
    opj_image_t* header = nullptr;
    if (!stream || !opj_setup_decoder(codec.get(), &parameters) || !opj_read_header(stream.get(), codec.get(), &header))
        return Fail(reason, Because("not a readable JPEG 2000 codestream", error));
    // opj_read_header made this image; from here on it is freed on each way out.
    Image decoded(header);
    if (!opj_decode(codec.get(), stream.get(), decoded.get()) || !opj_end_decompress(codec.get(), stream.get()))
        return Fail(reason, Because("a damaged JPEG 2000 codestream", error));
    // Has to be tested before comps is indexed, as the loops below go by `channels` and not by the
    // file's own count.
    if (decoded->numcomps != static_cast<OPJ_UINT32>(channels))
        return Fail(reason, "a JPEG 2000 codestream of " + std::to_string(decoded->numcomps) + " components, not " +
                                (channels == 1 ? "one gray component" : "three colour components"));
    const opj_image_comp_t& plane = decoded->comps[0];
    // One pixel count, taken from the first plane, indexes all the planes further down, so each
    // must have the same size and hold data. A file with 4:2:0 chroma fails here because its steps
    // are 2.
    for (int c = 0; c < channels; ++c) {
        const opj_image_comp_t& each = decoded->comps[c];
        if (each.prec != 8 || each.sgnd || each.dx != 1 || each.dy != 1 || !each.data || each.w != plane.w ||
            each.h != plane.h)
            return Fail(reason, channels == 1
                                    ? "a JPEG 2000 codestream whose component is not 8-bit unsigned at full size"
                                    : "a JPEG 2000 codestream whose components are not 8-bit unsigned at full size");
    }
    if (!SizeFits(plane.w, plane.h))
        return Fail(reason, "a JPEG 2000 image of " + std::to_string(plane.w) + " x " + std::to_string(plane.h) +
                                " pixels, outside 1.." + std::to_string(limits::kMaxSide) + " a side");
    width = static_cast<int>(plane.w);
    height = static_cast<int>(plane.h);
    const std::size_t pixels = std::size_t(width) * height;
    samples.resize(pixels * channels);
    // The planes hold 32-bit integers. A value outside a byte is clamped, since a bare cast would
    // wrap it: 260 would turn into 4 and -3 into 253.
    for (int c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < pixels; ++i)
            samples[i * channels + c] = static_cast<std::uint8_t>(std::clamp<OPJ_INT32>(decoded->comps[c].data[i], 0, 255));
    return true;
}

}  // namespace

bool EncodeJpeg2000(const picture::GrayImage& image, int bytes, std::vector<std::uint8_t>& file, std::string* reason)
{
    return Compress(image.pixels.data(), image.width, image.height, 1, bytes, file, reason);
}

// Decodes into a local image and moves it over only on success, so `image` is unchanged after a
// failure.
bool DecodeJpeg2000(const std::vector<std::uint8_t>& file, picture::GrayImage& image, std::string* reason)
{
    picture::GrayImage out;
    if (!Decompress(file, 1, out.pixels, out.width, out.height, reason))
        return false;
    image = std::move(out);
    return true;
}

bool EncodeColourJpeg2000(const picture::RgbImage& image, int bytes, std::vector<std::uint8_t>& file,
                          std::string* reason)
{
    // With three channels the raw size behind the ratio is 3 x the pixels, which matches the top
    // of the range in ColourQualities.
    return Compress(image.rgb.data(), image.width, image.height, 3, bytes, file, reason);
}

bool DecodeColourJpeg2000(const std::vector<std::uint8_t>& file, picture::RgbImage& image, std::string* reason)
{
    picture::RgbImage out;
    if (!Decompress(file, 3, out.rgb, out.width, out.height, reason))
        return false;
    image = std::move(out);
    return true;
}

}  // namespace codecs::detail
