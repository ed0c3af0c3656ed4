// Line charts as SVG text: one or more panels side by side with shared axes, ticks,
// a legend, and one polyline with point markers per series.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace plot {

struct Series {
    std::string name;
    std::vector<std::pair<double, double>> points;  // (x, y), drawn in order of x
};

struct Panel {
    std::string title;
    std::vector<Series> series;
};

struct Chart {
    std::string title;
    std::string xLabel;
    std::string yLabel;
    double xMin = 0;  // points outside xMin..xMax are left out
    double xMax = 1;
    int columns = 2;  // panels a row
    std::vector<Panel> panels;
};

// The whole SVG document. The y axis spans every panel's drawn points, widened to
// whole ticks; a series keeps its colour and marker in every panel, by its name's
// first appearance. Text is escaped for XML.
std::string RenderSvg(const Chart& chart);

// "<", ">", "&", and both quotes as XML entities.
std::string EscapeXml(const std::string& text);

}  // namespace plot
