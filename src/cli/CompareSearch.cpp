// The compare-search command: the default search and the refined one side by side.
#include "cli/CompareSearch.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <utility>

#include "coding/DecodeIteration.h"
#include "coding/Quality.h"
#include "coding/Search.h"
#include "coding/refined/RefinedSearch.h"
#include "image/BmpWrite.h"
#include "model/IFSM.h"
#include "platform/File.h"

namespace {

// Must not exceed kLate, because one decode run supplies both scores. The table's title and column
// headings spell out 10 and 30 as text, so changing either constant means changing those too.
constexpr int kEarly = 10;
constexpr int kLate = 30;

struct Outcome {
    double early = 0;    // PSNR after kEarly iterations from black
    double late = 0;     // PSNR after kLate iterations
    double seconds = 0;  // time of the search alone
};

struct Row {
    std::string name;
    Outcome plain;
    Outcome refined;
};

// PSNR of the iterates kEarly and kLate of `model` from black against `target`.
bool DecodeScores(const CIFSM& model, const CDib& target, Outcome& outcome, std::string& reason)
{
    // A single run to kLate serves both figures: the callback scores the image passing through at
    // kEarly, and the returned image is the last one. On failure `reason` is filled by the decoder
    // and outcome.late is left untouched.
    const auto late = DecodeFromBlack(
        model, kLate,
        [&](int iteration, const CDib& image) {
            if (iteration == kEarly)
                outcome.early = Psnr(image, target);
        },
        {}, &reason);
    if (!late)
        return false;
    outcome.late = Psnr(*late, target);
    return true;
}

// `search` is a callable that fills the model and returns a SearchResult, so both searches go
// through the same timing and decoding.
template <typename Search>
bool Measure(const CDib& target, Search search, Outcome& outcome, std::string& reason)
{
    // A fresh model for each call, so the second search cannot start from what the first one
    // found.
    CIFSM model;
    const auto start = std::chrono::steady_clock::now();
    const SearchResult result = search(model, target);
    // Read before the result is checked or decoded, which keeps decoding out of the search time.
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result.ok) {
        reason = result.reason;
        return false;
    }
    return DecodeScores(model, target, outcome, reason);
}

std::string Format(const char* format, double value)
{
    // PSNR is infinite when the decoded image equals the target exactly.
    if (std::isinf(value))
        return "inf";
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

int RunCompareSearch(const std::vector<std::string>& images, std::ostream& out, std::ostream& err)
{
    if (images.empty()) {
        err << "compare-search: no image given\n";
        return 1;
    }
    std::vector<std::unique_ptr<CDib>> targets;
    for (const std::string& path : images) {
        auto target = std::make_unique<CDib>();
        std::string reason;
        if (!LoadBmpFile(*target, path, &reason)) {
            err << PrintableFileName(path) << ": " << reason << "\n";
            return 1;
        }
        targets.push_back(std::move(target));
    }

    std::vector<Row> rows;
    for (std::size_t i = 0; i < images.size(); ++i) {
        Row row;
        row.name = images[i];
        std::string reason;
        // The && skips the refined search once the default one fails, so `reason` belongs to the
        // step that failed.
        const bool ok =
            Measure(*targets[i],
                    [](CIFSM& model, const CDib& target) { return FindTransform(model, target, {true, true}); },
                    row.plain, reason) &&
            Measure(*targets[i],
                    [](CIFSM& model, const CDib& target) { return FindRefinedTransform(model, target, {}); },
                    row.refined, reason);
        if (!ok) {
            err << PrintableFileName(images[i]) << ": " << reason << "\n";
            return 1;
        }
        rows.push_back(row);
    }

    // Held as a Row so that the same print code serves it. The figures are means of the dB values:
    // 30 and 34 dB give 15 + 17 = 32. The division is sound because an empty image list has
    // already returned.
    Row average;
    average.name = "average";
    for (const Row& row : rows) {
        average.plain.early += row.plain.early / rows.size();
        average.plain.late += row.plain.late / rows.size();
        average.plain.seconds += row.plain.seconds / rows.size();
        average.refined.early += row.refined.early / rows.size();
        average.refined.late += row.refined.late / rows.size();
        average.refined.seconds += row.refined.seconds / rows.size();
    }

    // Starting from "average", at least 7, also covers the heading "image", so the unsigned
    // subtraction in `line` cannot wrap.
    std::size_t width = average.name.size();
    for (const Row& row : rows)
        width = std::max(width, row.name.size());
    // Right-aligns: "31.42" in 12 columns gets 7 spaces. Text wider than the column is kept whole
    // and pushes the rest along.
    auto cell = [](const std::string& text, std::size_t w) {
        return std::string(w > text.size() ? w - text.size() : 0, ' ') + text;
    };
    auto line = [&](const std::string& name, const std::vector<std::string>& cells) {
        std::string text = name + std::string(width - name.size(), ' ');
        for (const std::string& c : cells)
            text += cell(c, 12);
        out << text << "\n";
    };
    out << "PSNR in dB after 10 and 30 iterations from black; search time in seconds\n";
    line("image", {"default 10", "default 30", "default s", "refined 10", "refined 30", "refined s", "gain 10"});
    auto print = [&](const Row& row) {
        // The gain is signed: 31.50 refined against 31.20 default prints +0.30.
        line(row.name, {Format("%.2f", row.plain.early), Format("%.2f", row.plain.late),
                        Format("%.3f", row.plain.seconds), Format("%.2f", row.refined.early),
                        Format("%.2f", row.refined.late), Format("%.3f", row.refined.seconds),
                        Format("%+.2f", row.refined.early - row.plain.early)});
    };
    for (const Row& row : rows)
        print(row);
    // With one image the averages would only repeat its row.
    if (rows.size() > 1)
        print(average);
    return 0;
}
