// The codec table and the search for the best file within a byte budget.
#include "codecs/Codecs.h"

#include <algorithm>

#include "codecs/CodecImpl.h"

namespace codecs {

namespace {

// Checks what the encoders take on trust: they get a bare pointer and read width x height bytes
// from it, so a shorter buffer would be read past its end. A 4 x 3 image must hold exactly 12
// bytes. The limits are tested first, so the product is formed only for sides that passed them.
bool Codeable(const picture::GrayImage& image, std::string* reason)
{
    if (!detail::SizeFits(image.width, image.height) ||
        image.pixels.size() != std::size_t(image.width) * std::size_t(image.height))
        return Fail(reason, "not a gray image of 1.." + std::to_string(limits::kMaxSide) + " pixels a side");
    return true;
}

// The same test for interleaved red, green and blue, three bytes a pixel: a 4 x 3 image must hold
// exactly 36.
bool Codeable(const picture::RgbImage& image, std::string* reason)
{
    if (!detail::SizeFits(image.width, image.height) ||
        image.rgb.size() != std::size_t(image.width) * std::size_t(image.height) * 3)
        return Fail(reason, "not a colour image of 1.." + std::to_string(limits::kMaxSide) + " pixels a side");
    return true;
}

}  // namespace

// Besides naming the codec for callers, this is the label that Search and ColourSearch hand to the
// budget search. The "?" is reached only by a value outside the enumeration.
const char* Name(Codec codec)
{
    switch (codec) {
    case Codec::jpeg: return "jpeg";
    case Codec::webp: return "webp";
    case Codec::jpeg2000: return "jpeg2000";
    case Codec::avif: return "avif";
    case Codec::jxl: return "jxl";
    }
    return "?";
}

const char* PlotName(Codec codec)
{
    switch (codec) {
    case Codec::jpeg: return "JPEG";
    case Codec::webp: return "WebP";
    case Codec::jpeg2000: return "JPEG 2000";
    case Codec::avif: return "AVIF";
    case Codec::jxl: return "JPEG XL";
    }
    return "?";
}

QualityRange Qualities(Codec codec, const picture::GrayImage& image)
{
    switch (codec) {
    case Codec::jpeg: return {1, 100};
    case Codec::webp: return {0, 100};
    // Here the quality is a byte count, so the range grows with the image: 64 x 64 pixels give
    // 1..4096. The max keeps the range from turning upside down for an image without pixels, which
    // can get here because Search asks for the range before Encode checks the image; std::clamp
    // needs lowest <= highest.
    case Codec::jpeg2000: return {1, std::max(1, image.width * image.height)};
    case Codec::avif: return {0, 63};
    case Codec::jxl: return {0, detail::kJxlHighest};
    }
    return {};
}

QualityRange ColourQualities(Codec codec, const picture::RgbImage& image)
{
    switch (codec) {
    case Codec::jpeg: return {1, 100};
    case Codec::webp: return {0, 100};
    case Codec::jpeg2000: return {1, std::max(1, image.width * image.height * 3)};
    // Two scales of 64 steps laid end to end, one for each chroma format; EncodeColour takes them
    // apart again.
    case Codec::avif: return {0, 127};
    case Codec::jxl: return {0, detail::kJxlHighest};
    }
    return {};
}

bool Encode(Codec codec, const picture::GrayImage& image, int quality, std::vector<std::uint8_t>& file,
            std::string* reason)
{
    if (!Codeable(image, reason))
        return false;
    const QualityRange range = Qualities(codec, image);
    // A quality out of range is moved to the nearest end, not refused: for JPEG 0 becomes 1 and
    // 250 becomes 100.
    quality = std::clamp(quality, range.lowest, range.highest);
    switch (codec) {
    case Codec::jpeg: return detail::EncodeJpeg(image, quality, file, reason);
    case Codec::webp: return detail::EncodeWebp(image, quality, file, reason);
    case Codec::jpeg2000: return detail::EncodeJpeg2000(image, quality, file, reason);
    case Codec::avif: return detail::EncodeAvif(image, quality, file, reason);
    case Codec::jxl: return detail::EncodeJxl(image, quality, file, reason);
    }
    return Fail(reason, "unknown codec");
}

bool Decode(Codec codec, const std::vector<std::uint8_t>& file, picture::GrayImage& image, std::string* reason)
{
    if (file.empty())
        return Fail(reason, "the file is empty");
    switch (codec) {
    case Codec::jpeg: return detail::DecodeJpeg(file, image, reason);
    case Codec::webp: return detail::DecodeWebp(file, image, reason);
    case Codec::jpeg2000: return detail::DecodeJpeg2000(file, image, reason);
    case Codec::avif: return detail::DecodeAvif(file, image, reason);
    case Codec::jxl: return detail::DecodeJxl(file, image, reason);
    }
    return Fail(reason, "unknown codec");
}

bool EncodeColour(Codec codec, const picture::RgbImage& image, int quality, std::vector<std::uint8_t>& file,
                  std::string* reason)
{
    if (!Codeable(image, reason))
        return false;
    const QualityRange range = ColourQualities(codec, image);
    // Has to come before the switch, since the AVIF case splits the number and relies on it being
    // within 0..127.
    quality = std::clamp(quality, range.lowest, range.highest);
    switch (codec) {
    // This one is outside `detail` because it is public; it checks and clamps again for callers
    // such as ColourJpegSearch that do not come through here.
    case Codec::jpeg: return EncodeColourJpeg(image, quality, file, reason);
    case Codec::webp: return detail::EncodeColourWebp(image, quality, file, reason);
    case Codec::jpeg2000: return detail::EncodeColourJpeg2000(image, quality, file, reason);
    // Above 63 the chroma is kept at full size, and the remainder is the quality proper: 63 gives
    // 4:2:0 at 63, 64 gives 4:4:4 at 0, and 100 gives 4:4:4 at 36. The quality thus starts over in
    // the middle of the range.
    case Codec::avif: return detail::EncodeColourAvif(image, quality > 63, quality % 64, file, reason);
    case Codec::jxl: return detail::EncodeColourJxl(image, quality, file, reason);
    }
    return Fail(reason, "unknown codec");
}

bool DecodeColour(Codec codec, const std::vector<std::uint8_t>& file, picture::RgbImage& image, std::string* reason)
{
    if (file.empty())
        return Fail(reason, "the file is empty");
    switch (codec) {
    case Codec::jpeg: return DecodeColourJpeg(file, image, reason);
    case Codec::webp: return detail::DecodeColourWebp(file, image, reason);
    case Codec::jpeg2000: return detail::DecodeColourJpeg2000(file, image, reason);
    case Codec::avif: return detail::DecodeColourAvif(file, image, reason);
    case Codec::jxl: return detail::DecodeColourJxl(file, image, reason);
    }
    return Fail(reason, "unknown codec");
}

measure::BudgetSearch Search(Codec codec, const picture::GrayImage& image)
{
    const QualityRange range = Qualities(codec, image);
    // The search knows nothing of codecs: it gets the range and two callbacks, one from a quality
    // to a file and one from a file to an image. The encoder callback holds `image` by reference,
    // the codec by value.
    return measure::SearchPair(
        range.lowest, range.highest, image,
        [codec, &image](int quality, std::vector<std::uint8_t>& file, std::string* reason) {
            return Encode(codec, image, quality, file, reason);
        },
        [codec](const std::vector<std::uint8_t>& file, picture::GrayImage& decoded, std::string* reason) {
            return Decode(codec, file, decoded, reason);
        },
        Name(codec));
}

measure::BudgetSearch ColourSearch(Codec codec, const picture::RgbImage& image)
{
    const QualityRange range = ColourQualities(codec, image);
    // For AVIF the range covers both chroma formats, so a single search weighs them against each
    // other.
    return measure::SearchPair(
        range.lowest, range.highest, image,
        [codec, &image](int quality, std::vector<std::uint8_t>& file, std::string* reason) {
            return EncodeColour(codec, image, quality, file, reason);
        },
        [codec](const std::vector<std::uint8_t>& file, picture::RgbImage& decoded, std::string* reason) {
            return DecodeColour(codec, file, decoded, reason);
        },
        std::string("colour ") + Name(codec));
}

measure::BudgetSearch ColourJpegSearch(const picture::RgbImage& image)
{
    // The same coder, range and label as ColourSearch gives for Codec::jpeg, without the detour
    // through the switch. DecodeColourJpeg already has the callback's signature and needs no
    // lambda.
    return measure::SearchPair(
        1, 100, image,
        [&image](int quality, std::vector<std::uint8_t>& file, std::string* reason) {
            return EncodeColourJpeg(image, quality, file, reason);
        },
        DecodeColourJpeg, "colour jpeg");
}

}  // namespace codecs
