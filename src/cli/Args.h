// The command line of korvane-cli: a small hand-written parser from the argument list
// (without the program name) to one command with its options, or a usage error.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "coding/DecodeIteration.h"
#include "coding/Engine.h"
#include "picture/Picture.h"

namespace cli {

enum class Command {
    Help, Version, Encode, New, Decode, Info, Flip, Average, Text, Psnr, Demo, CompareSearch, Import, ErrorMap, Rd,
    Compress, Decompress
};

// How import fits a picture into the 256 x 256 square.
enum class ImportFit { crop, scale };
// What errormap shows.
enum class MapMeasure { pixel, iterateBlocks, collageBlocks };

// The iteration limit of decode --until-converged when --iterations is not given is
// kConvergeLimit (coding/DecodeIteration.h), the desktop's Apply Until Converged's too.
// The most iterations --iterations takes: far more than any transform needs to
// converge, and few enough to end in minutes.
inline constexpr int kMaxIterations = 100000;


struct Options {
    Command command = Command::Help;
    std::vector<std::string> inputs;  // positional arguments, in order
    std::string output;               // -o; for demo the folder, "demo-out" by default
    int parentLevel = 3;
    int childLevel = 5;
    bool bestParent = false;
    bool bestOrientation = false;
    bool refined = false;  // encode --refined
    std::string start;   // decode --start
    std::string target;  // decode and errormap --target
    int iterations = 8;  // decode and errormap --iterations
    bool iterationsGiven = false;
    bool untilConverged = false;  // decode --until-converged
    ImportFit fit = ImportFit::crop;             // import --fit
    MapMeasure measure = MapMeasure::pixel;      // errormap --per-block, --collage
    int threads = 0;     // encode and decode --threads; 0: every core
    Engine engine = Engine::Fast;  // encode and decode --engine
    double bpp = 0;       // compress --bpp; 0: by quality
    double quality = 50;  // compress --quality
    bool colour = false;  // compress --colour
    int scale = 1;        // decompress --scale
    std::optional<picture::FileFormat> format;  // decompress, import and errormap --format; else by name
    long long maxPixels = 0;  // --max-pixels; 0: the limit in force
};

struct ParseResult {
    bool ok = false;
    Options options;    // meaningful when ok
    std::string error;  // one sentence when !ok
};

// Never throws for any input.
ParseResult ParseArgs(const std::vector<std::string>& args);

// The largest thread count --threads accepts: four per core, at least 4 and at most
// 1024. A larger team only waits for itself, and the threading runtime cannot start
// tens of thousands of threads.
int MaxThreads();

// The full usage text, ending with a newline.
std::string UsageText();

}  // namespace cli
