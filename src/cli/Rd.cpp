// The rd command: every coder at the same file sizes, as a table and an SVG plot.
#include "cli/Rd.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <thread>

#include "codecs/Codecs.h"
#include "measure/BdRate.h"
#include "coding/DecodeIteration.h"
#include "coding/Quality.h"
#include "coding/Search.h"
#include "coding/refined/RefinedSearch.h"
#include "image/BmpWrite.h"
#include "image/DibPlane.h"
#include "measure/Budget.h"
#include "measure/Measure.h"
#include "model/DocumentBytes.h"
#include "model/IFSM.h"
#include "picture/Picture.h"
#include "platform/File.h"
#include "plot/SvgPlot.h"
#if defined(KORVANE_HAVE_ADAPTIVE)
#include "adaptive/Codec.h"
#endif


namespace cli {

namespace {

// Loads every image and opens the plot file before any coding, so a bad path ends the run early.
// Each image then gets a Result from Measure: a list of byte budgets, and cells keyed by budget
// index and coder. The budget list has to be complete before the codec threads start, because they
// read it while the fractal coders fill the cells. MeanOf merges the results, and PanelOf and
// PrintSection turn them into plot and table. The plot is committed before the first table line is
// printed, so a failed run leaves the output empty.
constexpr int kParentLevel = 3;
// Both bounds are inclusive. For a 256 x 256 image 0.1 bits per pixel is 819.2 bytes and 1.5 is
// 12288, so documents of 820 to 12288 bytes become budgets.
constexpr double kLowestRate = 0.1;
// Also the right end of the plot's x axis.
constexpr double kHighestRate = 1.5;
// Bits per pixel: every tenth from 0.1 to 1.5, and the low rates 0.125 and 0.25 where
// the fractal coders are known to be strongest.
constexpr double kRates[] = {0.1, 0.125, 0.2, 0.25, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.1, 1.2, 1.3, 1.4, 1.5};

// The coders in the order of the table's rows and the plot's legend.
enum class Coder { fixedDefault, fixedRefined, adaptive, jpeg, webp, jpeg2000, avif, jxl };
constexpr Coder kCoders[] = {Coder::fixedDefault, Coder::fixedRefined, Coder::adaptive, Coder::jpeg,
                             Coder::webp,         Coder::jpeg2000,     Coder::avif,     Coder::jxl};

// The rates of the Bjontegaard delta rate, in bits per pixel.
constexpr double kBdLowest = 0.125;
constexpr double kBdHighest = 1.0;

// The row of a comparison codec.
Coder CoderOf(codecs::Codec codec)
{
    switch (codec) {
    case codecs::Codec::jpeg: return Coder::jpeg;
    case codecs::Codec::webp: return Coder::webp;
    case codecs::Codec::jpeg2000: return Coder::jpeg2000;
    case codecs::Codec::avif: return Coder::avif;
    case codecs::Codec::jxl: return Coder::jxl;
    }
    return Coder::jpeg;
}

// The comparison codec a row stands for; none for the fractal coders.
std::optional<codecs::Codec> CodecOf(Coder coder)
{
    for (const codecs::Codec codec : codecs::kCodecs)
        if (CoderOf(codec) == coder)
            return codec;
    return std::nullopt;
}

const char* TableName(Coder coder)
{
    if (const std::optional<codecs::Codec> codec = CodecOf(coder))
        return codecs::Name(*codec);
    switch (coder) {
    case Coder::fixedDefault: return "default";
    case Coder::fixedRefined: return "refined";
    default: return "adaptive";
    }
}

const char* PlotName(Coder coder)
{
    if (const std::optional<codecs::Codec> codec = CodecOf(coder))
        return codecs::PlotName(*codec);
    switch (coder) {
    case Coder::fixedDefault: return "fixed grid, default search";
    case Coder::fixedRefined: return "fixed grid, refined search";
    default: return "adaptive quadtree";
    }
}

// Keeps a coder that is not compiled in from getting a series in the plot. The table needs no such
// test, since that coder has no cells.
bool Available(Coder coder)
{
#if defined(KORVANE_HAVE_ADAPTIVE)
    (void)coder;
    return true;
#else
    return coder != Coder::adaptive;
#endif
}

bool IsFixed(Coder coder) { return coder == Coder::fixedDefault || coder == Coder::fixedRefined; }

// A file size every coder is held to: a fixed-grid document's, or a rate's.
struct Budget {
    std::string point;  // "c4": the document of child level 4; "0.25": bits per pixel
    std::size_t bytes = 0;
    int childLevel = 0;  // of the document; 0 for a rate
    double rate = 0;     // bits per pixel; 0 for a document
};

// One coder's best file within one budget; no bytes when none fits.
struct Cell {
    // A cell without bytes prints as dashes, while a cell missing from the map prints no row at
    // all.
    std::optional<std::size_t> bytes;
    // Means something only when `bytes` is set; infinite when the decoded pixels equal the
    // image's.
    double psnr = 0;
};

struct Input {
    std::string name;
    picture::GrayImage gray;
    picture::RgbImage rgb;  // in colour only
    // Null for any other size, which is how Measure knows to leave the fixed-grid coder out.
    std::unique_ptr<CDib> dib;  // the same pixels for the fixed-grid coder; 256 x 256 only
};

struct Result {
    std::vector<Budget> budgets;
    // The first half of the key is a position in `budgets`, so that list must not be reordered
    // once cells are stored.
    std::map<std::pair<std::size_t, Coder>, Cell> cells;  // by budget index and coder
    // Printed below the image's table section, each as a line starting with "# ".
    std::vector<std::string> notes;
};

// Any picture, as gray; a 256 x 256 one also as the fixed-grid coder's image. In
// colour, red, green and blue (and the gray of the same size for the sizes).
bool LoadInput(const std::string& path, bool colour, Input& input, std::string& reason)
{
    input.name = path;
    if (colour) {
        if (!picture::ReadPicture(path, input.rgb, &reason))
            return false;
        input.gray.width = input.rgb.width;
        input.gray.height = input.rgb.height;
        return true;
    }
    if (!picture::ReadGray(path, input.gray, &reason))
        return false;
    if (input.gray.width == 256 && input.gray.height == 256) {
        input.dib = std::make_unique<CDib>();
        GrayPlaneToDib(input.gray, *input.dib);
    }
    return true;
}

// The child levels whose document lies within the plotted rates, with its size.
std::vector<Budget> DocumentBudgets()
{
    std::vector<Budget> budgets;
    for (int child = kParentLevel; child <= 8; ++child) {
        CIFSM model;
        model.m_nParentLevel = kParentLevel;
        model.m_nChildLevel = child;
        // A level whose grid cannot be built is passed over; it does not fail the image.
        if (!model.RebuildGrid(nullptr))
            continue;
        // The size is taken from a model no search has filled, which spares a search for each
        // level that turns out to lie outside the rates.
        const std::size_t bytes = DocumentBytes(model).size();
        // 4096 bytes give 4096 * 8 / 65536 = 0.5 bits per pixel.
        const double bpp = double(bytes) * 8.0 / (256.0 * 256.0);
        if (bpp >= kLowestRate && bpp <= kHighestRate)
            budgets.push_back({"c" + std::to_string(child), bytes, child});
    }
    return budgets;
}

// A fixed-grid document of `target` at one child level, by one search, and the PSNR
// of its decoded image.
bool CodeFixed(const CDib& target, int childLevel, bool refined, Cell& cell, std::string& reason)
{
    CIFSM model;
    model.m_nParentLevel = kParentLevel;
    model.m_nChildLevel = childLevel;
    if (!model.RebuildGrid(&reason))
        return false;
    const SearchResult found =
        refined ? FindRefinedTransform(model, target, {}) : FindTransform(model, target, {true, true});
    if (!found.ok) {
        reason = found.reason;
        return false;
    }
    const auto decoded = DecodeFromBlack(model, kRdIterations, {}, {}, &reason);
    if (!decoded)
        return false;
    cell.bytes = DocumentBytes(model).size();
    cell.psnr = Psnr(*decoded, target);
    return true;
}

#if defined(KORVANE_HAVE_ADAPTIVE)
// The adaptive coder's file within `budget` by `encode`, measured after `decode` (gray,
// or colour with the PSNR over red, green and blue); a rate it cannot reach is a note,
// not a failure.
template <typename Image, typename EncodeFn, typename DecodeFn>
bool CodeAdaptiveWith(const Image& image, const Budget& budget, Cell& cell, std::vector<std::string>& notes,
                      std::string& reason, EncodeFn encode, DecodeFn decode)
{
    adaptive::EncodeOptions options;
    options.bpp = double(budget.bytes) * 8.0 / (double(image.width) * double(image.height));
    std::vector<std::uint8_t> file;
    std::string why;
    if (!encode(image, options, file, &why)) {
        notes.push_back("adaptive at " + budget.point + ": " + why);
        return true;
    }
    Image decoded;
    if (!decode(file, 1, decoded, &reason))
        return false;
    const std::optional<double> psnr = measure::Psnr(decoded, image);
    if (!psnr) {
        reason = "the adaptive coder decoded a different size";
        return false;
    }
    cell.bytes = file.size();
    cell.psnr = *psnr;
    return true;
}

bool CodeAdaptive(const picture::GrayImage& image, const Budget& budget, Cell& cell, std::vector<std::string>& notes,
                  std::string& reason)
{
    return CodeAdaptiveWith(image, budget, cell, notes, reason, adaptive::Encode, adaptive::Decode);
}

bool CodeAdaptiveColour(const picture::RgbImage& image, const Budget& budget, Cell& cell,
                        std::vector<std::string>& notes, std::string& reason)
{
    // EncodeColour without a tuning of its own.
    using Encode = bool (*)(const picture::RgbImage&, const adaptive::EncodeOptions&, std::vector<std::uint8_t>&,
                            std::string*);
    return CodeAdaptiveWith(image, budget, cell, notes, reason, static_cast<Encode>(adaptive::EncodeColour),
                            adaptive::DecodeColour);
}
#endif

// Every coder at every budget of one image. The comparison codecs run on threads of
// their own, one a codec, beside the fractal coders, which use every core themselves.
bool Measure(const Input& input, bool colour, Result& result, std::string& reason)
{
    const picture::GrayImage& image = input.gray;
    const bool square = input.dib != nullptr;
    if (square)
        result.budgets = DocumentBudgets();
    else if (!colour)
        result.notes.push_back("the fixed-grid coder codes 256 x 256 images only");
    const double pixels = double(image.width) * double(image.height);
    for (const double rate : kRates) {
        char point[16];
        std::snprintf(point, sizeof point, std::fabs(rate * 100 - std::round(rate * 100)) < 1e-9 ? "%.2f" : "%.3f",
                      rate);
        result.budgets.push_back({point, static_cast<std::size_t>(std::floor(rate * pixels / 8.0 + 1e-9)), 0, rate});
    }

    struct Job {
        codecs::Codec codec;
        std::vector<Cell> cells;
        std::string reason;
        bool ok = true;
    };
    std::vector<Job> jobs;
    for (codecs::Codec codec : codecs::kCodecs)
        jobs.push_back({codec, std::vector<Cell>(result.budgets.size()), {}, true});
    // Joined on every way out, an exception too.
    std::vector<std::jthread> threads;
    for (Job& job : jobs)
        threads.emplace_back([&job, &image, &input, colour, &result] {
            measure::BudgetSearch search =
                colour ? codecs::ColourSearch(job.codec, input.rgb) : codecs::Search(job.codec, image);
            for (std::size_t b = 0; b < result.budgets.size() && job.ok; ++b) {
                std::optional<measure::Point> best;
                job.ok = search.BestWithin(result.budgets[b].bytes, best, &job.reason);
                if (best)
                    job.cells[b] = {best->bytes, best->psnr};
            }
        });
    bool ok = true;
    if (square) {
        for (std::size_t b = 0; b < result.budgets.size() && ok; ++b) {
            const Budget& budget = result.budgets[b];
            if (!budget.childLevel)
                continue;
            for (Coder coder : {Coder::fixedDefault, Coder::fixedRefined})
                ok = ok && CodeFixed(*input.dib, budget.childLevel, coder == Coder::fixedRefined,
                                     result.cells[{b, coder}], reason);
        }
    }
#if defined(KORVANE_HAVE_ADAPTIVE)
    for (std::size_t b = 0; b < result.budgets.size() && ok; ++b)
        ok = colour ? CodeAdaptiveColour(input.rgb, result.budgets[b], result.cells[{b, Coder::adaptive}],
                                         result.notes, reason)
                    : CodeAdaptive(image, result.budgets[b], result.cells[{b, Coder::adaptive}], result.notes, reason);
#endif
    for (std::jthread& thread : threads)
        thread.join();
    if (!ok)
        return false;
    for (const Job& job : jobs) {
        if (!job.ok) {
            reason = job.reason;
            return false;
        }
        const Coder coder = CoderOf(job.codec);
        for (std::size_t b = 0; b < result.budgets.size(); ++b)
            result.cells[{b, coder}] = job.cells[b];
    }
    return true;
}

std::string Fixed(const char* format, double value)
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string Pad(const std::string& text, std::size_t width, bool right)
{
    // Text longer than the width is kept whole and pushes the columns after it to the right. The
    // test also keeps the unsigned subtraction from wrapping.
    const std::string fill(width > text.size() ? width - text.size() : 0, ' ');
    return right ? fill + text : text + fill;
}

// The rows of one section: a point, its budget, a coder, and what it gave.
void PrintSection(std::ostream& out, const std::string& heading, const std::vector<Budget>& budgets,
                  const std::map<std::pair<std::size_t, Coder>, Cell>& cells, double pixels)
{
    out << heading << "\n";
    // These widths have to match those of the rows below.
    out << Pad("point", 6, false) << Pad("budget", 8, true) << "  " << Pad("coder", 9, false) << Pad("bytes", 8, true)
        << Pad("bpp", 8, true) << Pad("PSNR", 8, true) << "\n";
    for (std::size_t b = 0; b < budgets.size(); ++b)
        for (Coder coder : kCoders) {
            // Looked up with find because the map is const, and because a missing entry means the
            // coder does not apply to this point.
            const auto cell = cells.find({b, coder});
            if (cell == cells.end())
                continue;
            const Cell& c = cell->second;
            out << Pad(budgets[b].point, 6, false) << Pad(std::to_string(budgets[b].bytes), 8, true) << "  "
                << Pad(TableName(coder), 9, false);
            if (c.bytes)
                out << Pad(std::to_string(*c.bytes), 8, true)
                    << Pad(Fixed("%.4f", double(*c.bytes) * 8.0 / pixels), 8, true)
                    << Pad(std::isinf(c.psnr) ? "inf" : Fixed("%.2f", c.psnr), 8, true);
            else
                out << Pad("-", 8, true) << Pad("-", 8, true) << Pad("-", 8, true);
            out << "\n";
        }
}

// The mean over the images of each point and coder that every image has; budgets in
// bytes and file sizes are the means too.
Result MeanOf(const std::vector<Result>& results)
{
    Result mean;
    const std::size_t n = results.size();
    for (std::size_t b = 0; b < results.front().budgets.size(); ++b) {
        const Budget& first = results.front().budgets[b];
        double budgetSum = 0;
        bool everywhere = true;
        for (const Result& r : results) {
            const auto it = std::find_if(r.budgets.begin(), r.budgets.end(),
                                         [&](const Budget& x) { return x.point == first.point; });
            everywhere = everywhere && it != r.budgets.end();
            if (everywhere)
                budgetSum += double(it->bytes);
        }
        if (!everywhere)
            continue;
        const std::size_t index = mean.budgets.size();
        mean.budgets.push_back(
            {first.point, static_cast<std::size_t>(std::lround(budgetSum / double(n))), first.childLevel, first.rate});
        for (Coder coder : kCoders) {
            double bytes = 0;
            double psnr = 0;
            bool all = true;
            bool any = false;
            for (const Result& r : results) {
                const auto at = std::find_if(r.budgets.begin(), r.budgets.end(),
                                             [&](const Budget& x) { return x.point == first.point; });
                const auto cell = r.cells.find({std::size_t(at - r.budgets.begin()), coder});
                if (cell == r.cells.end())
                    continue;
                any = true;
                if (!cell->second.bytes || std::isinf(cell->second.psnr)) {
                    all = false;
                    continue;
                }
                bytes += double(*cell->second.bytes);
                psnr += cell->second.psnr;
            }
            if (!any)
                continue;
            Cell& cell = mean.cells[{index, coder}];
            if (all) {
                cell.bytes = static_cast<std::size_t>(std::lround(bytes / double(n)));
                cell.psnr = psnr / double(n);
            }
        }
    }
    return mean;
}

plot::Panel PanelOf(const std::string& title, const Result& result, double pixels)
{
    plot::Panel panel;
    panel.title = title;
    for (Coder coder : kCoders) {
        if (!Available(coder))
            continue;
        plot::Series series;
        series.name = PlotName(coder);
        for (std::size_t b = 0; b < result.budgets.size(); ++b) {
            const auto cell = result.cells.find({b, coder});
            if (cell != result.cells.end() && cell->second.bytes)
                series.points.emplace_back(double(*cell->second.bytes) * 8.0 / pixels, cell->second.psnr);
        }
        if (!series.points.empty() || !IsFixed(coder))
            panel.series.push_back(std::move(series));
    }
    return panel;
}

#if defined(KORVANE_HAVE_ADAPTIVE)
// A coder's points at the rates kBdLowest..kBdHighest: the bits per pixel of each file
// and its PSNR; none where no file fits.
std::vector<measure::RatePoint> BdCurve(const Result& result, Coder coder, double pixels)
{
    std::vector<measure::RatePoint> curve;
    for (std::size_t b = 0; b < result.budgets.size(); ++b) {
        const Budget& budget = result.budgets[b];
        if (budget.childLevel || budget.rate < kBdLowest - 1e-9 || budget.rate > kBdHighest + 1e-9)
            continue;
        const auto cell = result.cells.find({b, coder});
        if (cell != result.cells.end() && cell->second.bytes)
            curve.push_back({double(*cell->second.bytes) * 8.0 / pixels, cell->second.psnr});
    }
    return curve;
}

// The adaptive coder's Bjontegaard delta rate against each comparison codec, a line an
// image and their mean over the images that have one.
void PrintBdRates(std::ostream& out, const std::vector<Input>& inputs, const std::vector<Result>& results)
{
    auto figure = [](double value) { return Fixed("%.1f", value); };
    out << "\n# bd-rate: the adaptive coder's Bjontegaard delta rate over " << Fixed("%g", kBdLowest) << "-"
        << Fixed("%g", kBdHighest) << " bpp against each coder (%; negative: fewer bits)\n";
    out << "bd-rate image";
    for (codecs::Codec codec : codecs::kCodecs)
        out << " " << codecs::Name(codec);
    out << "\n";
    double sums[std::size(codecs::kCodecs)] = {};
    int counts[std::size(codecs::kCodecs)] = {};
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const double pixels = double(inputs[i].gray.width) * double(inputs[i].gray.height);
        const std::vector<measure::RatePoint> adaptive = BdCurve(results[i], Coder::adaptive, pixels);
        out << "bd-rate " << inputs[i].name;
        for (std::size_t c = 0; c < std::size(codecs::kCodecs); ++c) {
            const std::optional<double> rate =
                measure::BdRate(BdCurve(results[i], CoderOf(codecs::kCodecs[c]), pixels), adaptive);
            out << " " << (rate ? figure(*rate) : "-");
            if (rate) {
                sums[c] += *rate;
                ++counts[c];
            }
        }
        out << "\n";
    }
    out << "bd-rate mean";
    for (std::size_t c = 0; c < std::size(codecs::kCodecs); ++c)
        out << " " << (counts[c] ? figure(sums[c] / counts[c]) : "-");
    out << "\n";
}
#endif

std::string BaseName(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Opens the plot's file before the work, so a path that cannot be written is told at
// once; nothing a reader sees changes until WritePlot commits it.
bool OpenPlot(const std::string& path, CSaveFile& file, std::string& reason)
{
    try {
        // Open fills in the error, and throwing it sends a false return and an exception from Open
        // through the same handler.
        CFileException error(CFileException::none, path);
        if (!file.Open(path, CFile::modeCreate | CFile::modeWrite, &error))
            throw error;
        return true;
    } catch (const CException& e) {
        reason = e.GetErrorMessage();
        return false;
    }
}

bool WritePlot(CSaveFile& file, const std::string& text, std::string& reason)
{
    try {
        file.Write(text.data(), static_cast<UINT>(text.size()));
        // Until this call succeeds the target path is unchanged; an exception from Write skips it.
        file.Commit();
        return true;
    } catch (const CException& e) {
        reason = e.GetErrorMessage();
        return false;
    }
}

}  // namespace

int RunRd(const std::vector<std::string>& images, bool colour, const std::string& plotPath, std::ostream& out,
          std::ostream& err)
{
    std::vector<Input> inputs(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        std::string reason;
        if (!LoadInput(images[i], colour, inputs[i], reason)) {
            err << PrintableFileName(images[i]) << ": Read error (" << reason << ")\n";
            return 1;
        }
    }
    CSaveFile plotFile;
    if (!plotPath.empty()) {
        std::string reason;
        if (!OpenPlot(plotPath, plotFile, reason)) {
            err << PrintableFileName(plotPath) << ": Write error (" << reason << ")\n";
            return 1;
        }
    }
    std::vector<Result> results(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::string reason;
        if (!Measure(inputs[i], colour, results[i], reason)) {
            err << PrintableFileName(images[i]) << ": " << reason << "\n";
            return 1;
        }
    }

    plot::Chart chart;
    chart.title = colour ? "Rate and distortion in colour" : "Rate and distortion";
    chart.xLabel = "bits per pixel";
    chart.yLabel = colour ? "PSNR over red, green and blue (dB)" : "PSNR (dB)";
    chart.xMin = 0;
    chart.xMax = kHighestRate;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const picture::GrayImage& g = inputs[i].gray;
        chart.panels.push_back(
            PanelOf(BaseName(inputs[i].name) + " (" + std::to_string(g.width) + " x " + std::to_string(g.height) + ")",
                    results[i], double(g.width) * double(g.height)));
    }
    // The mean's points are at the mean file size, in bits per pixel of the images'
    // mean size.
    Result mean;
    double meanPixels = 0;
    const std::string meanTitle = "mean of " + std::to_string(inputs.size()) + " images";
    if (inputs.size() > 1) {
        mean = MeanOf(results);
        for (const Input& input : inputs)
            meanPixels += double(input.gray.width) * double(input.gray.height) / double(inputs.size());
        chart.panels.push_back(PanelOf(meanTitle, mean, meanPixels));
    }
    if (!plotPath.empty()) {
        std::string reason;
        if (!WritePlot(plotFile, plot::RenderSvg(chart), reason)) {
            err << PrintableFileName(plotPath) << ": Write error (" << reason << ")\n";
            return 1;
        }
    }

    if (colour)
        out << "# Colour: budget: the bytes every coder's file must fit; point R: R bits per pixel.\n"
               "# Each coder gives its best PSNR over red, green and blue (dB, against the image) whose file fits the\n"
               "# budget; - where none fits.\n";
    else
        out << "# budget: the bytes every coder's file must fit; point cN: the size of the fixed-grid\n"
               "# document at child level N (parent level "
            << kParentLevel << "), decoded by " << kRdIterations
            << " iterations from black; point R: R bits per pixel.\n"
               "# Each coder gives its best PSNR (dB, against the image) whose file fits the budget; - where none fits.\n";
#if !defined(KORVANE_HAVE_ADAPTIVE)
    out << "# The adaptive coder is not built into this tool.\n";
#endif
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const picture::GrayImage& g = inputs[i].gray;
        out << "\n";
        PrintSection(
            out, "image " + inputs[i].name + " (" + std::to_string(g.width) + " x " + std::to_string(g.height) + ")",
            results[i].budgets, results[i].cells, double(g.width) * double(g.height));
        for (const std::string& note : results[i].notes)
            out << "# " << note << "\n";
    }
    if (inputs.size() > 1) {
        out << "\n";
        PrintSection(out, meanTitle, mean.budgets, mean.cells, meanPixels);
    }
#if defined(KORVANE_HAVE_ADAPTIVE)
    PrintBdRates(out, inputs, results);
#endif
    return 0;
}

}  // namespace cli
