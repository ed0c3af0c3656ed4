// The SVG line chart: layout, nice ticks, polylines, legend.
#include "plot/SvgPlot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

namespace plot {

namespace {

// Colours that stay apart for the colour-blind (Okabe and Ito's set) and on paper.
constexpr const char* kColours[] = {"#0072B2", "#D55E00", "#009E73", "#CC79A7",
                                    "#E69F00", "#56B4E9", "#000000", "#999999"};
// Colour indexes wrap at this count, so a ninth series starts again with the first colour.
constexpr int kColourCount = sizeof kColours / sizeof kColours[0];

// Sizes are in SVG user units. The margins below leave a plot area of 420 - 56 - 16 = 348 by 300 -
// 30 - 46 = 224.
constexpr double kPanelWidth = 420;
constexpr double kPanelHeight = 300;
constexpr double kLeft = 56;  // room for the y ticks and label
constexpr double kRight = 16;
constexpr double kTop = 30;       // room for the panel's title
constexpr double kBottom = 46;    // room for the x ticks and label
constexpr double kChartTop = 34;  // room for the chart's title
constexpr double kLegendRow = 20;

std::string Number(double value, int decimals = 1)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// A step of 1, 2, 2.5 or 5 times a power of ten that cuts `span` into about `parts`.
double NiceStep(double span, int parts)
{
    // Written as a negation so that NaN is caught together with zero and negative spans, none of
    // which has a usable logarithm.
    if (!(span > 0))
        return 1;
    // A span of 44 in 6 parts gives 7.33 and a power of 1; none of 1, 2, 2.5 and 5 reaches that,
    // so the step is 10. A span of 10 gives 1.67 and the step 2.
    const double rough = span / parts;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (double m : {1.0, 2.0, 2.5, 5.0})
        if (m * power >= rough)
            return m * power;
    return 10 * power;
}

// Decimals that show every tick of `step` apart.
int DecimalsFor(double step)
{
    int decimals = 0;
    // A step of 2.5 needs one decimal, because 25 is whole, and 0.25 needs two. The tolerance
    // absorbs binary rounding, and the limit of 6 ends the loop for steps that never come out
    // whole.
    while (decimals < 6 &&
           std::fabs(step * std::pow(10.0, decimals) - std::round(step * std::pow(10.0, decimals))) > 1e-9)
        ++decimals;
    return decimals;
}

// The slack keeps points that rounding puts a hair outside the range. NaN fails both comparisons
// and so counts as outside.
bool Inside(const Chart& chart, double x) { return x >= chart.xMin - 1e-12 && x <= chart.xMax + 1e-12; }

// One marker shape a series, so the lines stay told apart without colour.
std::string Marker(int index, double x, double y, const char* colour)
{
    const std::string cx = Number(x, 2);
    const std::string cy = Number(y, 2);
    // Shapes repeat after four series and colours after eight, so series 0 and 4 share the circle
    // but differ in colour.
    switch (index % 4) {
    case 0: return "<circle cx=\"" + cx + "\" cy=\"" + cy + "\" r=\"3\" fill=\"" + colour + "\"/>";
    case 1:
        return "<rect x=\"" + Number(x - 3, 2) + "\" y=\"" + Number(y - 3, 2) + "\" width=\"6\" height=\"6\" fill=\"" +
               colour + "\"/>";
    case 2:
        return "<polygon points=\"" + Number(x, 2) + "," + Number(y - 4, 2) + " " + Number(x + 4, 2) + "," +
               Number(y + 3, 2) + " " + Number(x - 4, 2) + "," + Number(y + 3, 2) + "\" fill=\"" + colour + "\"/>";
    default:
        return "<circle cx=\"" + cx + "\" cy=\"" + cy + "\" r=\"3\" fill=\"white\" stroke=\"" + colour +
               "\" stroke-width=\"1.5\"/>";
    }
}

}  // namespace

std::string EscapeXml(const std::string& text)
{
    // Both quote characters are replaced too, so the result fits in attribute values as well as in
    // element text. Other bytes pass unchanged, which leaves UTF-8 sequences whole.
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

// A first pass over all panels settles the styles and the common y range, which must be known
// before any point is placed. The markup is then appended in painting order, later elements
// covering earlier ones.
std::string RenderSvg(const Chart& chart)
{
    // Series names in order of first appearance give colours and markers.
    std::map<std::string, int> style;
    std::vector<std::string> names;
    double yLow = std::numeric_limits<double>::infinity();
    double yHigh = -yLow;
    for (const Panel& panel : chart.panels)
        for (const Series& series : panel.series) {
            // The index is the number of names seen before, and emplace leaves a known name alone,
            // so a series keeps its colour and marker in every panel.
            if (style.emplace(series.name, int(names.size())).second)
                names.push_back(series.name);
            for (const auto& [x, y] : series.points)
                if (Inside(chart, x) && std::isfinite(y)) {
                    // Only points that will be drawn widen the range, so a value outside the x
                    // range does not flatten the curves.
                    yLow = std::min(yLow, y);
                    yHigh = std::max(yHigh, y);
                }
        }
    // Without a drawable point the limits are still infinite and reversed; 0 to 1 then gives the
    // empty panels an ordinary axis.
    if (!(yLow <= yHigh)) {
        yLow = 0;
        yHigh = 1;
    }
    // The limits move outward to whole steps: data from 3 to 47 gives a step of 10 and an axis
    // from 0 to 50. The floor of 1e-9 keeps the step small but positive for flat data.
    const double yStep = NiceStep(std::max(yHigh - yLow, 1e-9), 6);
    yLow = std::floor(yLow / yStep) * yStep;
    // When all values sit on one multiple of the step, both limits would coincide; the extra step
    // gives py a height to divide by.
    yHigh = std::max(std::ceil(yHigh / yStep) * yStep, yLow + yStep);
    const double xStep = NiceStep(chart.xMax - chart.xMin, 7);

    // No more columns than panels, and at least one even for an empty chart, since the row count
    // and the panel positions divide by it.
    const int columns = std::max(1, std::min<int>(chart.columns, int(std::max<std::size_t>(chart.panels.size(), 1))));
    // Rounds up: 5 panels in 2 columns take 3 rows.
    const int rows = int((chart.panels.size() + columns - 1) / columns);
    const double legendHeight = kLegendRow * double(names.size()) + 10;
    const double width = columns * kPanelWidth;
    const double height = kChartTop + rows * kPanelHeight + legendHeight;

    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Number(width, 0) + "\" height=\"" +
           Number(height, 0) + "\" viewBox=\"0 0 " + Number(width, 0) + " " + Number(height, 0) +
           "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += "<text x=\"" + Number(width / 2, 0) + "\" y=\"22\" text-anchor=\"middle\" font-size=\"15\">" +
           EscapeXml(chart.title) + "</text>\n";

    for (std::size_t p = 0; p < chart.panels.size(); ++p) {
        const Panel& panel = chart.panels[p];
        // Panels fill row by row: with 2 columns, panel 3 has its corner at x 420 and y 34 + 300 =
        // 334.
        const double ox = double(p % columns) * kPanelWidth;
        const double oy = kChartTop + double(p / columns) * kPanelHeight;
        const double left = ox + kLeft;
        const double right = ox + kPanelWidth - kRight;
        const double top = oy + kTop;
        const double bottom = oy + kPanelHeight - kBottom;
        auto px = [&](double x) { return left + (x - chart.xMin) / (chart.xMax - chart.xMin) * (right - left); };
        // SVG's y grows downward, so values are measured up from the bottom edge: yLow lands on
        // bottom and yHigh on top.
        auto py = [&](double y) { return bottom - (y - yLow) / (yHigh - yLow) * (bottom - top); };

        svg += "<g>\n";
        svg += "<text x=\"" + Number((left + right) / 2, 1) + "\" y=\"" + Number(oy + 18, 1) +
               "\" text-anchor=\"middle\" font-weight=\"bold\">" + EscapeXml(panel.title) + "</text>\n";
        // Grid lines and ticks.
        const int xDecimals = DecimalsFor(xStep);
        // Each tick is computed as a multiple of the step, so rounding errors do not add up along
        // the axis. With xMin 0.3 and a step of 0.25 the first k is 2, at 0.5; the small offsets
        // keep ticks that fall on either end.
        for (long k = std::lround(std::ceil(chart.xMin / xStep - 1e-9)); k * xStep <= chart.xMax + 1e-9; ++k) {
            const double t = k * xStep;
            const std::string x = Number(px(t), 2);
            svg += "<line x1=\"" + x + "\" y1=\"" + Number(top, 2) + "\" x2=\"" + x + "\" y2=\"" + Number(bottom, 2) +
                   "\" stroke=\"#e4e4e4\"/>\n";
            svg += "<text x=\"" + x + "\" y=\"" + Number(bottom + 16, 2) + "\" text-anchor=\"middle\">" +
                   Number(t, xDecimals) + "</text>\n";
        }
        const int yDecimals = DecimalsFor(yStep);
        // yLow is already a multiple of the step, so rounding recovers its whole number. The slack
        // scales with the step, keeping the top tick for small ranges without admitting another.
        for (long k = std::lround(yLow / yStep); k * yStep <= yHigh + yStep * 1e-6; ++k) {
            const double t = k * yStep;
            const std::string y = Number(py(t), 2);
            svg += "<line x1=\"" + Number(left, 2) + "\" y1=\"" + y + "\" x2=\"" + Number(right, 2) + "\" y2=\"" + y +
                   "\" stroke=\"#e4e4e4\"/>\n";
            svg += "<text x=\"" + Number(left - 6, 2) + "\" y=\"" + Number(py(t) + 4, 2) + "\" text-anchor=\"end\">" +
                   Number(t, yDecimals) + "</text>\n";
        }
        svg += "<rect x=\"" + Number(left, 2) + "\" y=\"" + Number(top, 2) + "\" width=\"" + Number(right - left, 2) +
               "\" height=\"" + Number(bottom - top, 2) + "\" fill=\"none\" stroke=\"#444\"/>\n";
        svg += "<text x=\"" + Number((left + right) / 2, 1) + "\" y=\"" + Number(bottom + 34, 1) +
               "\" text-anchor=\"middle\">" + EscapeXml(chart.xLabel) + "</text>\n";
        // The text has no x or y of its own: it is moved to the margin first and then turned about
        // that point, so it reads upward.
        svg += "<text transform=\"translate(" + Number(ox + 16, 1) + "," + Number((top + bottom) / 2, 1) +
               ") rotate(-90)\" text-anchor=\"middle\">" + EscapeXml(chart.yLabel) + "</text>\n";

        for (const Series& series : panel.series) {
            std::vector<std::pair<double, double>> points;
            // A skipped point leaves no gap: the line joins its neighbours directly.
            for (const auto& point : series.points)
                if (Inside(chart, point.first) && std::isfinite(point.second))
                    points.push_back(point);
            // A series with nothing to draw here still keeps its colour and its legend row.
            if (points.empty())
                continue;
            // The polyline follows list order, so points are sorted by x; those with equal x keep
            // the order they were given in.
            std::stable_sort(points.begin(), points.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            // The first pass entered every series name, so this lookup never adds one.
            const int index = style[series.name];
            const char* colour = kColours[index % kColourCount];
            std::string list;
            for (const auto& [x, y] : points)
                list += (list.empty() ? "" : " ") + Number(px(x), 2) + "," + Number(py(y), 2);
            svg += "<polyline data-series=\"" + EscapeXml(series.name) + "\" points=\"" + list +
                   "\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"1.8\"/>\n";
            // Markers come after the line so that they cover it; the white-filled ring would
            // otherwise show the line through its middle.
            for (const auto& [x, y] : points)
                svg += Marker(index, px(x), py(y), colour) + "\n";
        }
        svg += "</g>\n";
    }

    // The legend, one row a series, under the panels.
    const double legendTop = kChartTop + rows * kPanelHeight + 4;
    // A name's position here equals its index in the style map, which is why the row shows the
    // same colour and marker as the curves.
    for (std::size_t i = 0; i < names.size(); ++i) {
        const double y = legendTop + kLegendRow * double(i) + 10;
        const char* colour = kColours[i % kColourCount];
        svg += "<g data-legend=\"" + EscapeXml(names[i]) + "\">";
        svg += "<line x1=\"" + Number(kLeft, 1) + "\" y1=\"" + Number(y, 1) + "\" x2=\"" + Number(kLeft + 30, 1) +
               "\" y2=\"" + Number(y, 1) + "\" stroke=\"" + colour + "\" stroke-width=\"1.8\"/>";
        svg += Marker(int(i), kLeft + 15, y, colour);
        svg += "<text x=\"" + Number(kLeft + 38, 1) + "\" y=\"" + Number(y + 4, 1) + "\">" + EscapeXml(names[i]) +
               "</text></g>\n";
    }
    svg += "</svg>\n";
    return svg;
}

}  // namespace plot
