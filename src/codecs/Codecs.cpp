// The codec table, PSNR, and the search for the best file within a byte budget.
#include "codecs/Codecs.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "codecs/CodecImpl.h"

namespace codecs {

using detail::Fail;

namespace {

// A range this short is coded at every quality; a longer one is searched by halving.
constexpr int kScanAll = 128;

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

double Psnr(const picture::GrayImage& a, const picture::GrayImage& b)
{
    std::uint64_t sum = 0;
    const std::size_t n = std::min(a.pixels.size(), b.pixels.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int d = int(a.pixels[i]) - int(b.pixels[i]);
        sum += std::uint64_t(d * d);
    }
    if (sum == 0)
        return std::numeric_limits<double>::infinity();
    const double mse = double(sum) / double(n);
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

RateSearch::RateSearch(Codec codec, const picture::GrayImage& image)
    : m_codec(codec), m_image(image), m_range(Qualities(codec, image))
{
}

bool RateSearch::At(int quality, Point& point, std::string* reason)
{
    quality = std::clamp(quality, m_range.lowest, m_range.highest);
    if (auto known = m_points.find(quality); known != m_points.end()) {
        point = known->second;
        return true;
    }
    std::vector<std::uint8_t> file;
    picture::GrayImage decoded;
    if (!Encode(m_codec, m_image, quality, file, reason) || !Decode(m_codec, file, decoded, reason))
        return false;
    if (decoded.width != m_image.width || decoded.height != m_image.height)
        return Fail(reason, std::string(Name(m_codec)) + " decoded a different size");
    point = Point{quality, file.size(), Psnr(decoded, m_image)};
    m_points.emplace(quality, point);
    return true;
}

bool RateSearch::BestWithin(std::size_t budget, std::optional<Point>& best, std::string* reason)
{
    best.reset();
    auto consider = [&](const Point& p) {
        if (p.bytes <= budget && (!best || p.psnr > best->psnr || (p.psnr == best->psnr && p.bytes < best->bytes)))
            best = p;
    };
    Point point;
    if (m_range.highest - m_range.lowest < kScanAll) {
        for (int q = m_range.lowest; q <= m_range.highest; ++q) {
            if (!At(q, point, reason))
                return false;
            consider(point);
        }
        return true;
    }
    // Sizes grow with the quality as a rule: halve towards the largest quality that
    // fits, and take the best of every point coded on the way and a few above it.
    int fits = m_range.lowest - 1;
    int over = m_range.highest + 1;
    while (over - fits > 1) {
        const int mid = fits + (over - fits) / 2;
        if (!At(mid, point, reason))
            return false;
        (point.bytes <= budget ? fits : over) = mid;
    }
    constexpr int kAbove = 8;
    for (int q = std::max(m_range.lowest, fits - kAbove); q <= std::min(m_range.highest, fits + kAbove); ++q) {
        if (!At(q, point, reason))
            return false;
    }
    for (const auto& [quality, known] : m_points)
        consider(known);
    return true;
}

}  // namespace codecs
