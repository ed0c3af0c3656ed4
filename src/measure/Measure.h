// How close a decoded picture is to its original: PSNR and SSIM over 8-bit samples.
//
// PSNR is 10 log10(255^2 / MSE) in dB, the mean taken over every sample, and +infinity
// for identical pictures. Where a figure must be a finite number (the line compress
// prints, the colour table, the desktop's curves) FiniteDb shows identical pictures as
// 99 dB.
//
// SSIM is the mean structural similarity of 8-bit samples (K1 = 0.01, K2 = 0.03, L = 255)
// over every 11 x 11 window that lies wholly inside the picture, weighted by a circular
// Gaussian of standard deviation 1.5; 1 for identical pictures. A picture of several
// channels gives the mean over its channels.
//
// Both refuse (give no value) two pictures whose sizes or channels differ, or a plane
// whose samples are not width x height x channels: nothing is compared in part.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace measure {

// The pictures a Plane views without a copy: a gray one with `pixels`, a colour one
// with `rgb`.
template <typename Image>
concept GrayPicture = requires(const Image& i)
{
    i.pixels.data();
    i.width + i.height;
};
template <typename Image>
concept ColourPicture = requires(const Image& i)
{
    i.rgb.data();
    i.width + i.height;
};

// A view of a picture's 8-bit samples: `width` x `height` pixels of `channels`
// interleaved samples each, rows top first with no padding. It does not own them.
struct Plane {
    std::span<const std::uint8_t> samples;
    int width = 0;
    int height = 0;
    int channels = 1;

    Plane() = default;
    Plane(std::span<const std::uint8_t> samples, int width, int height, int channels = 1)
        : samples(samples), width(width), height(height), channels(channels)
    {
    }
    // Any gray picture with `width`, `height` and a vector of `pixels`, and any colour
    // picture with the same and `rgb` (three samples a pixel).
    template <GrayPicture Image>
    Plane(const Image& image) : Plane(image.pixels, image.width, image.height, 1)
    {
    }
    template <ColourPicture Image>
    Plane(const Image& image) : Plane(image.rgb, image.width, image.height, 3)
    {
    }

    // Whether the samples are exactly width x height x channels (sides and channels
    // positive).
    bool Whole() const;
};

// Whether two planes may be compared: each whole, of one size and one number of channels.
bool Comparable(const Plane& a, const Plane& b);

// The sum of the squared differences of every sample; none when not comparable.
std::optional<std::uint64_t> SquaredError(const Plane& a, const Plane& b);

// PSNR in dB of a squared error summed over `count` samples: +infinity when `sum` is 0.
double PsnrOfSquaredError(std::uint64_t sum, std::uint64_t count);

// PSNR in dB (see above); none when not comparable.
std::optional<double> Psnr(const Plane& a, const Plane& b);

// The PSNR figure of a line of figures: 99 for identical pictures, else `db` itself.
inline constexpr double kIdenticalFigure = 99.0;
inline double FiniteDb(double db) { return std::isinf(db) ? kIdenticalFigure : db; }

// SSIM (see above); none when not comparable or when a side is shorter than the window.
inline constexpr int kSsimWindow = 11;
inline constexpr double kSsimSigma = 1.5;
std::optional<double> Ssim(const Plane& a, const Plane& b);

}  // namespace measure
