// Where a transform fails: the difference between an iterate and the target, per pixel
// or per child block, as colours of a perceptual colour map with the scale they stand
// for, and as a picture with that scale drawn beside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Plane.h"

class CDib;
class CIFSM;

enum class ErrorMeasure {
    pixel,    // |iterate - target| of each pixel
    collage,  // mean squared error of each child block of the target against its mapped parent block
    iterate,  // mean squared error of each child block of the iterate against the target's
};
// "absolute difference", "collage error (mean squared)", "iterate error (mean squared)".
const char* ErrorMeasureName(ErrorMeasure measure);

// Colour 0 stands for `low`, colour 255 for `high`.
struct ErrorScale {
    double low = 0;
    double high = 1;
};

struct ErrorMap {
    ErrorMeasure measure = ErrorMeasure::pixel;
    int width = 256;
    int height = 256;
    std::vector<double> values;       // of each pixel, rows top first; a block's value on each of its pixels
    std::vector<double> blockValues;  // of each child block in entry order (block measures only)
    ErrorScale scale;                 // from 0 to ScaleTop of the largest value
    std::vector<std::uint8_t> rgb;    // red, green, blue of each pixel, rows top first
};

// The error map of `iterate` (needed for pixel and iterate, ignored for collage)
// against `target`. False with the reason when an image is not a coding image or the
// decoding iteration refuses the model; `out` is then unchanged.
bool MakeErrorMap(const CIFSM& model, const CDib& target, const CDib* iterate, ErrorMeasure measure, ErrorMap& out,
                  std::string* reason = nullptr);

// The top of a scale that holds `largest`: the least of 1, 1.2, 1.5, 2, 2.5, 3, 4, 5,
// 6 or 8 times a power of ten that is not below it; 1 when `largest` is not positive.
double ScaleTop(double largest);
// The colour index of a value: its place from low to high, rounded, clamped to 0..255.
int ColourIndex(double value, const ErrorScale& scale);
// Five values from low to high, evenly spaced, where the scale has its ticks.
std::vector<double> ScaleTicks(const ErrorScale& scale);
// A tick's number as drawn: at most four significant digits ("%.4g").
std::string FormatScaleValue(double value);

// The map on a white ground with its scale to the right: a colour bar from low at the
// bottom to high at the top, ticks and their numbers.
RgbPlane DrawErrorMapWithScale(const ErrorMap& map);
// Where DrawErrorMapWithScale puts the map and the bar.
inline constexpr int kErrorMapMargin = 8;
inline constexpr int kScaleBarLeft = kErrorMapMargin + 256 + 12;
inline constexpr int kScaleBarWidth = 16;
