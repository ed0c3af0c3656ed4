// Gray from colour and the fit to a square: luma by the Rec. 601 weights; resampling
// one axis at a time, by area when a side shrinks and by the Catmull-Rom cubic when
// it grows.
#include <algorithm>
#include <cmath>

#include "picture/Picture.h"

namespace picture {

GrayImage ToGray(const RgbImage& image)
{
    GrayImage gray;
    gray.width = image.width;
    gray.height = image.height;
    const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
    gray.pixels.resize(pixels);
    for (std::size_t i = 0; i < pixels; ++i)
        gray.pixels[i] = Luma(image.rgb[3 * i], image.rgb[3 * i + 1], image.rgb[3 * i + 2]);
    return gray;
}

bool IsGray(const RgbImage& image)
{
    for (std::size_t i = 0; i + 2 < image.rgb.size(); i += 3)
        if (image.rgb[i] != image.rgb[i + 1] || image.rgb[i + 1] != image.rgb[i + 2])
            return false;
    return true;
}

RgbImage ToRgb(const GrayImage& image)
{
    RgbImage rgb{image.width, image.height, {}, true};
    rgb.rgb.resize(image.pixels.size() * 3);
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        rgb.rgb[3 * i] = rgb.rgb[3 * i + 1] = rgb.rgb[3 * i + 2] = image.pixels[i];
    return rgb;
}

namespace {

// One output sample as a weighted sum of input samples.
struct Tap {
    int first = 0;               // index of the first input sample
    std::vector<double> weight;  // for first, first + 1, ... (already normalised)
};

// The taps that resample `n` input samples, starting at `offset`, to `m` outputs
// (n and m positive).
std::vector<Tap> Taps(int n, int m, int offset)
{
    std::vector<Tap> taps(static_cast<std::size_t>(m));
    if (n == m) {
        for (int i = 0; i < m; ++i)
            taps[i] = {offset + i, {1.0}};
        return taps;
    }
    const double ratio = static_cast<double>(n) / m;
    if (n > m) {
        // Output i covers the input interval [i n / m, (i + 1) n / m); each input sample
        // counts by the length it shares with it.
        for (int i = 0; i < m; ++i) {
            const double lo = i * ratio;
            const double hi = (i + 1) * ratio;
            const int first = static_cast<int>(std::floor(lo));
            const int last = std::min(n - 1, static_cast<int>(std::ceil(hi)) - 1);
            Tap& t = taps[i];
            t.first = offset + first;
            for (int j = first; j <= last; ++j)
                t.weight.push_back((std::min<double>(hi, j + 1) - std::max<double>(lo, j)) / ratio);
        }
        return taps;
    }
    // Catmull-Rom: the output's centre mapped into the input, four neighbours, clamped
    // at the edges (their weight goes to the edge sample).
    auto kernel = [](double x) {
        x = std::fabs(x);
        if (x < 1)
            return 1.5 * x * x * x - 2.5 * x * x + 1;
        if (x < 2)
            return -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2;
        return 0.0;
    };
    for (int i = 0; i < m; ++i) {
        const double centre = (i + 0.5) * ratio - 0.5;
        const int base = static_cast<int>(std::floor(centre));
        const int first = std::max(0, base - 1);
        const int last = std::min(n - 1, base + 2);
        Tap& t = taps[i];
        t.first = offset + first;
        t.weight.assign(static_cast<std::size_t>(last - first + 1), 0.0);
        for (int j = base - 1; j <= base + 2; ++j)
            t.weight[std::clamp(j, 0, n - 1) - first] += kernel(centre - j);
    }
    return taps;
}

std::uint8_t ToByte(double v)
{
    return static_cast<std::uint8_t>(std::clamp(std::floor(v + 0.5), 0.0, 255.0));
}

}  // namespace

GrayImage FitSquare(const GrayImage& image, int side, Fit fit)
{
    GrayImage out;
    out.width = side;
    out.height = side;
    out.pixels.assign(static_cast<std::size_t>(side) * side, 0);
    if (image.width <= 0 || image.height <= 0 || side <= 0)
        return out;
    if (image.width == side && image.height == side) {
        out.pixels = image.pixels;
        return out;
    }
    // The part of the image that fills the square: all of it, or its centred square.
    int x0 = 0;
    int y0 = 0;
    int w = image.width;
    int h = image.height;
    if (fit == Fit::crop) {
        const int s = std::min(w, h);
        x0 = (w - s) / 2;
        y0 = (h - s) / 2;
        w = h = s;
    }
    const std::vector<Tap> across = Taps(w, side, x0);
    const std::vector<Tap> down = Taps(h, side, y0);

    // Across first, for the rows the square needs.
    std::vector<double> rows(static_cast<std::size_t>(h) * side);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* in = &image.pixels[static_cast<std::size_t>(y0 + y) * image.width];
        for (int x = 0; x < side; ++x) {
            const Tap& t = across[x];
            double sum = 0;
            for (std::size_t k = 0; k < t.weight.size(); ++k)
                sum += t.weight[k] * in[t.first + static_cast<int>(k)];
            rows[static_cast<std::size_t>(y) * side + x] = sum;
        }
    }
    for (int y = 0; y < side; ++y) {
        const Tap& t = down[y];
        for (int x = 0; x < side; ++x) {
            double sum = 0;
            for (std::size_t k = 0; k < t.weight.size(); ++k)
                sum += t.weight[k] * rows[static_cast<std::size_t>(t.first - y0 + static_cast<int>(k)) * side + x];
            out.pixels[static_cast<std::size_t>(y) * side + x] = ToByte(sum);
        }
    }
    return out;
}

}  // namespace picture
