// The codec table and the search for the best file within a byte budget.
#include "codecs/Codecs.h"

#include <algorithm>

#include "codecs/CodecImpl.h"

namespace codecs {

namespace {

bool Codeable(const picture::GrayImage& image, std::string* reason)
{
    if (!detail::SizeFits(image.width, image.height) ||
        image.pixels.size() != std::size_t(image.width) * std::size_t(image.height))
        return Fail(reason, "not a gray image of 1.." + std::to_string(limits::kMaxSide) + " pixels a side");
    return true;
}

}  // namespace

const char* Name(Codec codec)
{
    switch (codec) {
    case Codec::jpeg: return "jpeg";
    case Codec::webp: return "webp";
    case Codec::jpeg2000: return "jpeg2000";
    }
    return "?";
}

QualityRange Qualities(Codec codec, const picture::GrayImage& image)
{
    switch (codec) {
    case Codec::jpeg: return {1, 100};
    case Codec::webp: return {0, 100};
    case Codec::jpeg2000: return {1, std::max(1, image.width * image.height)};
    }
    return {};
}

bool Encode(Codec codec, const picture::GrayImage& image, int quality, std::vector<std::uint8_t>& file,
            std::string* reason)
{
    if (!Codeable(image, reason))
        return false;
    const QualityRange range = Qualities(codec, image);
    quality = std::clamp(quality, range.lowest, range.highest);
    switch (codec) {
    case Codec::jpeg: return detail::EncodeJpeg(image, quality, file, reason);
    case Codec::webp: return detail::EncodeWebp(image, quality, file, reason);
    case Codec::jpeg2000: return detail::EncodeJpeg2000(image, quality, file, reason);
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
    }
    return Fail(reason, "unknown codec");
}

measure::BudgetSearch Search(Codec codec, const picture::GrayImage& image)
{
    const QualityRange range = Qualities(codec, image);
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

measure::BudgetSearch ColourJpegSearch(const picture::RgbImage& image)
{
    return measure::SearchPair(
        1, 100, image,
        [&image](int quality, std::vector<std::uint8_t>& file, std::string* reason) {
            return EncodeColourJpeg(image, quality, file, reason);
        },
        DecodeColourJpeg, "colour jpeg");
}

}  // namespace codecs
