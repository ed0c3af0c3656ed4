// Error maps: values per pixel or per child block, their colours and the picture with
// its scale (the numbers drawn in a small built-in 5 x 7 font).
#include "coding/ErrorMap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "coding/BlockInspect.h"
#include "coding/ColourMap.h"
#include "image/Dib.h"
#include "model/IFSM.h"

// Builds a grid of error values, colours it and draws it beside a labelled scale. MakeErrorMap
// fills the values, takes the top of the scale from the largest one and stores the scale and the
// coloured pixels in the map. DrawErrorMapWithScale needs such a finished map: it copies the
// stored colours and uses the scale to place the ticks. ColourIndex serves both, so a tick sits on
// the bar row whose colour a pixel of that value gets.
const char* ErrorMeasureName(ErrorMeasure measure)
{
    switch (measure) {
    case ErrorMeasure::pixel: return "absolute difference";
    case ErrorMeasure::collage: return "collage error (mean squared)";
    case ErrorMeasure::iterate: return "iterate error (mean squared)";
    }
    return "";
}

double ScaleTop(double largest)
{
    // The negated test also catches NaN, and log10 below needs a positive argument.
    if (!(largest > 0))
        return 1;
    constexpr double kSteps[] = {1, 1.2, 1.5, 2, 2.5, 3, 4, 5, 6, 8, 10};
    // For 37 the decade is 10, and 4 is the first step that reaches it, giving 40.
    double decade = std::pow(10.0, std::floor(std::log10(largest)));
    for (double step : kSteps)
        if (step * decade >= largest)
            return step * decade;
    return 10 * decade;
}

int ColourIndex(double value, const ErrorScale& scale)
{
    const double span = scale.high - scale.low;
    // An empty scale would divide by zero; it and an inverted one give colour 0.
    if (!(span > 0))
        return 0;
    // On a scale from 0 to 40, the value 10 falls at 63.75 and rounds to 64. Clamping comes before
    // the cast because an int cannot hold every double.
    const double place = std::floor((value - scale.low) / span * 255 + 0.5);
    return static_cast<int>(std::clamp(place, 0.0, 255.0));
}

std::vector<double> ScaleTicks(const ErrorScale& scale)
{
    std::vector<double> ticks;
    for (int i = 0; i <= 4; ++i)
        ticks.push_back(scale.low + (scale.high - scale.low) * i / 4);
    return ticks;
}

std::string FormatScaleValue(double value)
{
    char text[32];
    // Finite values print only characters that kGlyphs holds, such as 2.5 or 1e+04; another format
    // may need more glyphs.
    std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

bool MakeErrorMap(const CIFSM& model, const CDib& target, const CDib* iterate, ErrorMeasure measure, ErrorMap& out,
                  std::string* reason)
{
    auto refuse = [&](const std::string& why) {
        if (reason)
            *reason = why;
        return false;
    };
    if (!target.IsCodingImage())
        return refuse("target: " + target.CodingImageProblem());
    // Collage errors come from the model and the target alone, so a null iterate is refused only
    // for the other two.
    if (measure != ErrorMeasure::collage) {
        if (!iterate)
            return refuse("no iterate to compare with the target");
        if (!iterate->IsCodingImage())
            return refuse("iterate: " + iterate->CodingImageProblem());
    }

    // Built in a local and moved out after the last refusal, which keeps out unchanged on failure.
    ErrorMap map;
    map.measure = measure;
    map.values.assign(256 * 256, 0.0);
    if (measure == ErrorMeasure::pixel) {
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
                map.values[y * 256 + x] =
                    std::abs(static_cast<int>(iterate->PixelAt(x, y)) - static_cast<int>(target.PixelAt(x, y)));
    } else {
        // The loop that spreads the block values reads blockValues[k] for each mapping, so both
        // branches must give one value per mapping, in mapping order.
        if (measure == ErrorMeasure::collage) {
            BlockInspector inspector;
            if (!inspector.Load(model, target, reason))
                return false;
            for (const BlockError& e : inspector.CollageErrors())
                map.blockValues.push_back(e.meanSquared);
        } else {
            for (int k = 0; k < model.GetMappingCount(); ++k)
                map.blockValues.push_back(ChildBlockError(model, k, *iterate, target).meanSquared);
        }
        const int w = model.m_nChildBlockW;
        const int h = model.m_nChildBlockH;
        for (int k = 0; k < model.GetMappingCount(); ++k) {
            // Range coordinates count blocks, not pixels: with 8 x 8 blocks, range (3, 2) starts
            // at column 24 of row 16, index 16 * 256 + 24 = 4120.
            const CMapping& m = *model.m_mappings[k];
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    map.values[(m.m_nRangeY * h + y) * 256 + m.m_nRangeX * w + x] = map.blockValues[k];
        }
    }

    // When no value is above 0, ScaleTop gives 1 and every pixel takes colour 0.
    const double largest = *std::max_element(map.values.begin(), map.values.end());
    map.scale = {0, ScaleTop(largest)};
    const ColourMapTable& colours = ViridisColours();
    map.rgb.resize(map.values.size() * 3);
    for (std::size_t i = 0; i < map.values.size(); ++i) {
        const RgbColour c = colours[ColourIndex(map.values[i], map.scale)];
        map.rgb[3 * i] = c.r;
        map.rgb[3 * i + 1] = c.g;
        map.rgb[3 * i + 2] = c.b;
    }
    out = std::move(map);
    return true;
}

namespace {

// 5 x 7 glyphs, a row a byte, the leftmost pixel the highest of five bits.
struct Glyph {
    char c;
    std::uint8_t rows[7];
};
constexpr Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}}, {'e', {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E}},
};
constexpr int kGlyphAdvance = 6;
constexpr int kGlyphHeight = 7;
constexpr std::uint8_t kInk = 32;
constexpr std::uint8_t kGround = 255;

struct Canvas {
    RgbPlane& p;
    void Put(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b)
    {
        if (x < 0 || y < 0 || x >= p.width || y >= p.height)
            return;
        std::uint8_t* at = &p.rgb[(static_cast<std::size_t>(y) * p.width + x) * 3];
        at[0] = r;
        at[1] = g;
        at[2] = b;
    }
    void Ink(int x, int y) { Put(x, y, kInk, kInk, kInk); }
    void Text(int x, int y, const std::string& text)
    {
        for (char c : text) {
            // A character without a glyph leaves a blank of the same width. In a row, 0x10 >> col
            // tests the columns from the left, so 0x11 inks the two outer ones.
            for (const Glyph& g : kGlyphs)
                if (g.c == c)
                    for (int row = 0; row < kGlyphHeight; ++row)
                        for (int col = 0; col < 5; ++col)
                            if (g.rows[row] & (0x10 >> col))
                                Ink(x + col, y + row);
            x += kGlyphAdvance;
        }
    }
};

}  // namespace

RgbPlane DrawErrorMapWithScale(const ErrorMap& map)
{
    const std::vector<double> ticks = ScaleTicks(map.scale);
    std::size_t longest = 0;
    for (double t : ticks)
        longest = std::max(longest, FormatScaleValue(t).size());
    const int tickRight = kScaleBarLeft + kScaleBarWidth + 4;
    RgbPlane picture;
    // Leaves room for the longest label: on a scale from 0 to 40 that is two characters, so the
    // width is 296 + 3 + 12 + 8 = 319.
    picture.width = tickRight + 3 + static_cast<int>(longest) * kGlyphAdvance + kErrorMapMargin;
    picture.height = map.height + 2 * kErrorMapMargin;
    picture.rgb.assign(static_cast<std::size_t>(picture.width) * picture.height * 3, kGround);
    Canvas canvas{picture};

    for (int y = 0; y < map.height; ++y)
        for (int x = 0; x < map.width; ++x) {
            const std::uint8_t* c = &map.rgb[(static_cast<std::size_t>(y) * map.width + x) * 3];
            canvas.Put(kErrorMapMargin + x, kErrorMapMargin + y, c[0], c[1], c[2]);
        }

    // The bar: one colour a row, the highest at the top, framed.
    const ColourMapTable& colours = ViridisColours();
    const int top = kErrorMapMargin;
    // The bar has 256 rows, one per colour index, whatever map.height is; Put drops rows that fall
    // outside the picture.
    const int bottom = kErrorMapMargin + 255;
    for (int y = top; y <= bottom; ++y)
        for (int x = kScaleBarLeft; x < kScaleBarLeft + kScaleBarWidth; ++x) {
            const RgbColour c = colours[static_cast<std::size_t>(bottom - y)];
            canvas.Put(x, y, c.r, c.g, c.b);
        }
    for (int x = kScaleBarLeft - 1; x <= kScaleBarLeft + kScaleBarWidth; ++x) {
        canvas.Ink(x, top - 1);
        canvas.Ink(x, bottom + 1);
    }
    for (int y = top - 1; y <= bottom + 1; ++y) {
        canvas.Ink(kScaleBarLeft - 1, y);
        canvas.Ink(kScaleBarLeft + kScaleBarWidth, y);
    }
    for (double t : ticks) {
        // On a scale from 0 to 40, the tick for 10 has index 64 and lies at row 263 - 64 = 199.
        const int y = bottom - ColourIndex(t, map.scale);
        for (int x = kScaleBarLeft + kScaleBarWidth; x < tickRight; ++x)
            canvas.Ink(x, y);
        // Half of 7 rounds down to 3, so the digits span y - 3 to y + 3, centred on the tick.
        canvas.Text(tickRight + 3, y - kGlyphHeight / 2, FormatScaleValue(t));
    }
    return picture;
}
