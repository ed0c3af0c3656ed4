// Compressed-image (.kfc) bytes from anywhere, decoded as they are and again with their
// CRC-32 made right, so that the payload reader sees the mutations that the checksum
// would otherwise turn away. A refusal must give a reason in words and leave the image
// alone; a decoded image must have the size its header gives. Each file is decoded as
// gray and in colour, and both must agree on whether it decodes; the file reader,
// given the same bytes as a file, must refuse only what decoding refuses.
//
// Large headers: a valid file of a few hundred bytes may describe a flat image of 2^27
// pixels, and decoding it whole would only measure the memory limit that the fuzzing
// runs under (-malloc_limit_mb=65). So the pixel limit is lowered to kFuzzPixels for
// decoding and reading: a larger header goes through the header checks, which must
// refuse it before anything of its size is allocated. The payload of a header that the
// built-in limits allow is read to leaves too, straight through the payload reader,
// which grows its containers only as the payload yields blocks: each bit it decodes
// takes at least 0.0015 bits of the payload, so kLargePayloadBytes bytes yield fewer
// than 2^19 leaves (16 MB), and a payload is cut to that. Should the payload reader ever
// allocate its leaves by the header's geometry again, the stored 16384 x 8192 headers
// (fuzz/regressions/kfc) take more than the malloc limit.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "FuzzChecks.h"
#include "adaptive/Codec.h"
#include "adaptive/FileRead.h"
#include "adaptive/Format.h"
#include "adaptive/Syntax.h"
#include "platform/Limits.h"

namespace {

constexpr std::int64_t kFuzzPixels = std::int64_t{1} << 20;
constexpr std::size_t kLargePayloadBytes = 64;

std::string CheckDecode(const std::vector<std::uint8_t>& file, int scale)
{
    picture::GrayImage image{1, 1, {42}};
    picture::RgbImage colour{1, 1, {1, 2, 3}, false};
    std::string reason;
    std::string colourReason;
    const bool decoded = adaptive::Decode(file, scale, image, &reason);
    const bool colourDecoded = adaptive::DecodeColour(file, scale, colour, &colourReason);
    if (decoded != colourDecoded)
        return "a file decodes as gray but not in colour, or the other way";
    if (!decoded) {
        if (image.width != 1 || image.pixels.size() != 1 || image.pixels[0] != 42)
            return "a refused file changed the image";
        if (colour.width != 1 || colour.rgb != std::vector<std::uint8_t>{1, 2, 3})
            return "a refused file changed the colour image";
        const std::string words = fuzzcheck::CheckReasonWords(reason);
        return words.empty() ? fuzzcheck::CheckReasonWords(colourReason) : words;
    }
    const int width = (file[5] | file[6] << 8) * scale;
    const int height = (file[7] | file[8] << 8) * scale;
    if (static_cast<std::int64_t>(width) * height > limits::MaxPixels())
        return "a decoded image has more pixels than the limit";
    if (image.width != width || image.height != height ||
        image.pixels.size() != static_cast<std::size_t>(width) * height)
        return "a decoded image does not have the size its header gives";
    if (colour.width != width || colour.height != height ||
        colour.rgb.size() != static_cast<std::size_t>(width) * height * 3)
        return "a decoded colour image does not have the size its header gives";
    return {};
}

// The bytes as a regular file (in memory, no disk) read by the file reader: what it
// reads is the file, what it refuses does not decode.
std::string CheckReader(const std::vector<std::uint8_t>& file)
{
    static const int fd = ::memfd_create("kfc-fuzz", 0);
    if (fd < 0 || ::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, file.data(), file.size(), 0) != static_cast<ssize_t>(file.size()))
        return {};
    std::vector<std::uint8_t> bytes;
    std::string reason;
    if (adaptive::ReadCodedFile("/proc/self/fd/" + std::to_string(fd), bytes, &reason))
        return bytes == file ? std::string() : "the reader read other bytes than the file's";
    picture::GrayImage image;
    if (adaptive::Decode(file, 1, image, nullptr))
        return "the reader refuses a file that decodes: " + reason;
    return fuzzcheck::CheckReasonWords(reason);
}

// The payloads of a header the built-in limits allow, cut to kLargePayloadBytes, through
// the payload reader alone (only large ones: smaller ones are decoded whole).
void ReadLargePayloads(const std::vector<std::uint8_t>& file)
{
    limits::ResetMaxPixels();
    std::vector<std::uint8_t> planes[3];
    const bool colour = adaptive::IsColourFile(file);
    if (colour)
        adaptive::SplitColourFile(file, planes, nullptr);
    for (int c = 0; c < (colour ? 3 : 1); ++c) {
        const std::vector<std::uint8_t>& plane = colour ? planes[c] : file;
        adaptive::Parameters p;
        const std::uint8_t* payload = nullptr;
        std::size_t size = 0;
        if (plane.empty() || !adaptive::ReadHeader(plane, p, payload, size, nullptr) ||
            static_cast<std::int64_t>(p.width) * p.height <= kFuzzPixels)
            continue;
        std::vector<adaptive::Leaf> leaves;
        adaptive::ReadPayload(adaptive::Geometry::Of(p), p, payload, std::min(size, kLargePayloadBytes), leaves);
    }
    limits::LowerMaxPixels(kFuzzPixels);
}

std::string CheckFile(const std::vector<std::uint8_t>& file)
{
    std::string broken = CheckDecode(file, 1);
    if (broken.empty())
        broken = CheckReader(file);
    return broken;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    limits::LowerMaxPixels(kFuzzPixels);
    std::vector<std::uint8_t> file(data, data + size);
    std::string broken = CheckFile(file);
    if (broken.empty() && file.size() >= adaptive::kHeaderBytes) {
        const std::uint32_t crc = adaptive::FileCrc(file.data(), file.size());
        for (int i = 0; i < 4; ++i)
            file[26 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
        ReadLargePayloads(file);
        broken = CheckFile(file);
        if (broken.empty())
            broken = CheckDecode(file, 2);
    }
    if (!broken.empty()) {
        std::fprintf(stderr, "broken promise: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}
