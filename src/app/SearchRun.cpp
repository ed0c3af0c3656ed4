/*
 * Turns a finished search into one record and that record into text. DescribeRun collects the
 * figures from the model and a trial decoding; RunCells formats a record as strings in the order
 * of RunColumns; RunsCsv joins those strings into lines, quoting where needed. A new column has to
 * be added at the same position in both RunColumns and RunCells.
 */
#include "app/SearchRun.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "coding/DecodeIteration.h"
#include "coding/Quality.h"
#include "coding/QualityText.h"
#include "image/Dib.h"
#include "model/DocumentBytes.h"
#include "model/IFSM.h"

namespace {

std::string Format(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The level is a power of two: level 3 gives "8 x 8".
std::string Grid(int level)
{
    const std::string n = std::to_string(1 << level);
    return n + " x " + n;
}

std::string CsvCell(const std::string& cell)
{
    // The cell "best parent, best orientation" goes on to be quoted because of its comma;
    // "default" returns unchanged.
    if (cell.find_first_of(",\"\r\n") == std::string::npos)
        return cell;
    std::string quoted = "\"";
    for (char c : cell) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

void AppendCsvLine(std::string& csv, const std::vector<std::string>& cells)
{
    for (std::size_t i = 0; i < cells.size(); ++i)
        csv += (i ? "," : "") + CsvCell(cells[i]);
    csv += "\r\n";
}

}  // namespace

// The levels, the byte count and the decoding all come from the model as it stands now, so call
// this before the grid or the transform changes again.
SearchRun DescribeRun(CIFSM& model, const CDib& target, bool bestParent, bool bestOrientation, bool refined,
                      float totalError, double seconds)
{
    SearchRun run;
    run.parentLevel = model.m_nParentLevel;
    run.childLevel = model.m_nChildLevel;
    run.bestParent = bestParent;
    run.bestOrientation = bestOrientation;
    run.refined = refined;
    run.totalError = totalError;
    run.bytes = DocumentBytes(model).size();
    run.seconds = seconds;
    const std::unique_ptr<CDib> decoded = DecodeFromBlack(model, 10);
    // Without a decoded image the value is NaN, which RunCells shows as a dash.
    run.psnr10 = decoded ? Psnr(*decoded, target) : std::nan("");
    return run;
}

const std::vector<std::string>& RunColumns()
{
    static const std::vector<std::string> columns = {
        "Run",         "Parent grid", "Child grid", "Options",   "Search", "Total error",
        "PSNR after 10 iterations (dB)", "Bytes",  "Bits per pixel", "Time (s)"};
    return columns;
}

std::vector<std::string> RunCells(const SearchRun& run, int number)
{
    std::string options;
    if (run.refined) {
        options = "every parent, every isometry";
    } else {
        if (run.bestParent)
            options = "best parent";
        if (run.bestOrientation)
            options += std::string(options.empty() ? "" : ", ") + "best orientation";
        if (options.empty())
            options = "none";
    }
    // Bits per pixel assume a 256 x 256 image: 4096 bytes give 4096 * 8 / 65536 = 0.5, shown as
    // "0.5000".
    const double pixels = 256.0 * 256.0;
    return {std::to_string(number),
            Grid(run.parentLevel),
            Grid(run.childLevel),
            options,
            run.refined ? "refined" : "default",
            Format("%.2f", run.totalError),
            std::isnan(run.psnr10) ? std::string("-") : FormatPsnr(run.psnr10, 4),
            std::to_string(run.bytes),
            Format("%.4f", static_cast<double>(run.bytes) * 8 / pixels),
            Format("%.3f", run.seconds)};
}

std::string RunsCsv(const std::vector<SearchRun>& runs)
{
    std::string csv;
    AppendCsvLine(csv, RunColumns());
    for (std::size_t i = 0; i < runs.size(); ++i)
        AppendCsvLine(csv, RunCells(runs[i], static_cast<int>(i) + 1));
    return csv;
}
