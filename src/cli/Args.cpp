// The argument parser of korvane-cli: options, their values and the usage text.
#include "cli/Args.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "coding/refined/RefinedSearch.h"
#include "platform/Limits.h"

namespace cli {

namespace {

// Turns the argument list into one checked Options value, or one error sentence, driven by two
// tables. ParseArgs finds the command's row in kCommands, and the bit mask in that row decides
// which rows of kOptions it accepts. A chain of branches then stores each option and checks its
// value on the spot. Rules that involve several options, or the number of inputs, wait until the
// loop has ended, so the order of the options does not matter to them. The first failure ends the
// parse. Options that are accepted together share a bit.
enum OptionBit : unsigned {
    kOutput = 1u << 0,
    kLevels = 1u << 1,
    kSearchFlags = 1u << 2,
    kStart = 1u << 3,
    kIterations = 1u << 4,
    kTarget = 1u << 5,
    kEngine = 1u << 6,
    kRefined = 1u << 7,
    kUntilConverged = 1u << 8,
    kFit = 1u << 9,
    kMeasure = 1u << 10,
    kRate = 1u << 11,
    kScale = 1u << 12,
    kThreads = 1u << 13,
    kColour = 1u << 14,
    kFormat = 1u << 15,
    kMaxPixelsOption = 1u << 16,
};

// A rule's positional count meaning "one or more".
constexpr std::size_t kOneOrMore = static_cast<std::size_t>(-1);

// One command's limits. `allowed` is an OR of OptionBit values; `positionals` is an exact count
// unless it is kOneOrMore; `needsOutput` asks for an explicit -o on the command line, so a default
// name would not satisfy it.
struct CommandRule {
    std::string_view name;
    Command command;
    std::size_t positionals;
    unsigned allowed;
    bool needsOutput;
};

// A mask of 0, as for info, still leaves --help and "--", which ParseArgs handles before it looks
// at the mask. demo and rd accept -o without needing it. A new command needs a row here and a case
// in Dispatch, which otherwise returns 0 without doing anything.
constexpr CommandRule kCommands[] = {
    {"encode", Command::Encode, 1, kOutput | kLevels | kSearchFlags | kEngine | kRefined, true},
    {"new", Command::New, 0, kOutput | kLevels, true},
    {"decode", Command::Decode, 1, kOutput | kStart | kIterations | kTarget | kEngine | kUntilConverged, true},
    {"info", Command::Info, 1, 0, false},
    {"flip", Command::Flip, 1, kOutput, true},
    {"average", Command::Average, 1, kOutput, true},
    {"text", Command::Text, 1, kOutput, true},
    {"psnr", Command::Psnr, 2, 0, false},
    {"demo", Command::Demo, 0, kOutput, false},
    {"compare-search", Command::CompareSearch, kOneOrMore, 0, false},
    {"import", Command::Import, 1, kOutput | kFit | kFormat | kMaxPixelsOption, true},
    {"errormap", Command::ErrorMap, 1, kOutput | kStart | kIterations | kTarget | kEngine | kMeasure | kFormat, true},
    {"rd", Command::Rd, kOneOrMore, kOutput | kColour | kMaxPixelsOption, false},
    {"compress", Command::Compress, 1, kOutput | kRate | kThreads | kColour | kMaxPixelsOption, true},
    {"decompress", Command::Decompress, 1, kOutput | kScale | kFormat | kMaxPixelsOption, true},
};

// `bit` may hold more than one bit: an option is accepted when any of them is in the command's
// mask. `takesValue` decides whether the next argument is consumed as the value.
struct OptionRule {
    std::string_view name;
    unsigned bit;
    bool takesValue;
};

// --threads carries two bits so that encode, decode and errormap take it through kEngine along
// with --engine, while compress, which has only kThreads, takes --threads and refuses --engine.
// Every row also needs a branch in ParseArgs, or the option would be accepted and have no effect.
constexpr OptionRule kOptions[] = {
    {"-o", kOutput, true},
    {"--parent-level", kLevels, true},
    {"--child-level", kLevels, true},
    {"--best-parent", kSearchFlags, false},
    {"--best-orientation", kSearchFlags, false},
    {"--start", kStart, true},
    {"--iterations", kIterations, true},
    {"--target", kTarget, true},
    {"--threads", kEngine | kThreads, true},
    {"--engine", kEngine, true},
    {"--refined", kRefined, false},
    {"--until-converged", kUntilConverged, false},
    {"--fit", kFit, true},
    {"--per-block", kMeasure, false},
    {"--collage", kMeasure, false},
    {"--bpp", kRate, true},
    {"--quality", kRate, true},
    {"--scale", kScale, true},
    {"--colour", kColour, false},
    {"--format", kFormat, true},
    {"--max-pixels", kMaxPixelsOption, true},
};

// A --format value and the format it selects. The comparison is exact, so "png" matches and "PNG"
// does not.
struct FormatName {
    std::string_view name;
    picture::FileFormat format;
};
constexpr FormatName kFormatNames[] = {{"bmp", picture::FileFormat::bmp},
                                       {"png", picture::FileFormat::png},
                                       {"pgm", picture::FileFormat::pgm},
                                       {"ppm", picture::FileFormat::ppm}};

// The formats each command that takes --format writes, as the usage text lists them.
std::string_view FormatsOf(Command command)
{
    // Only the wording of the error message comes from here; Writes makes the decision, so the two
    // switches have to list the same formats for each command.
    switch (command) {
    case Command::Import: return "bmp, png or pgm";
    case Command::ErrorMap: return "png, bmp or ppm";
    default: return "png, bmp, pgm or ppm";
    }
}

bool Writes(Command command, picture::FileFormat format)
{
    // The commands that reach the default are those without a restriction: decompress takes all
    // four formats. OutputNames in Commands.cpp holds the same sets for import and errormap, where
    // the format comes from the file extension.
    switch (command) {
    case Command::Import: return format != picture::FileFormat::ppm;
    case Command::ErrorMap: return format != picture::FileFormat::pgm;
    default: return true;
    }
}

// A whole decimal number, optionally negative, that fits an int.
bool ParseInt(std::string_view text, int& value)
{
    // Leading spaces and a leading "+" are refused too, since from_chars accepts neither.
    if (text.empty())
        return false;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // Both tests are needed: "12x" converts without an error but stops before the end, and
    // 99999999999 reaches the end but is out of range. After "12x" `value` already holds 12, so a
    // caller must not use it when the result is false.
    return ec == std::errc() && ptr == end;
}

// A finite decimal number.
bool ParseDouble(std::string_view text, double& value)
{
    if (text.empty())
        return false;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars also reads "inf" and "nan". A NaN would pass the callers' range checks, because
    // every comparison such as `bpp <= 0` or `bpp > 8` is false for it, so it has to be stopped
    // here.
    return ec == std::errc() && ptr == end && std::isfinite(value);
}

// Builds a new result instead of reusing the one being filled, so a failed parse returns default
// options and none of the values read so far.
ParseResult Fail(std::string error)
{
    ParseResult r;
    r.error = std::move(error);
    return r;
}

bool IsHelp(std::string_view a) { return a == "--help" || a == "-h"; }

}  // namespace

ParseResult ParseArgs(const std::vector<std::string>& args)
{
    ParseResult result;
    Options& opt = result.options;
    // The code below reads args[0], so an empty list has to leave first.
    if (args.empty())
        return Fail("no command given");
    // Help as the first word ignores whatever follows it, while --version refuses further
    // arguments.
    if (IsHelp(args[0])) {
        result.ok = true;
        opt.command = Command::Help;
        return result;
    }
    if (args[0] == "--version") {
        if (args.size() > 1)
            return Fail("--version takes no arguments");
        result.ok = true;
        opt.command = Command::Version;
        return result;
    }

    const CommandRule* rule = nullptr;
    // Names must match in full; abbreviations are not tried. The loop has no break, so if two rows
    // had the same name the last would win.
    for (const CommandRule& c : kCommands)
        if (args[0] == c.name)
            rule = &c;
    if (!rule)
        return Fail("unknown command '" + args[0] + "'");
    opt.command = rule->command;
    // Set before the options are read, so that a -o given to demo replaces it.
    if (opt.command == Command::Demo)
        opt.output = "demo-out";

    // These flags record what was typed, which the values cannot show: "--quality 50" leaves the
    // same number in Options as no option at all.
    bool haveOutput = false;
    bool haveBpp = false;
    bool haveQuality = false;
    bool optionsEnded = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string_view arg = args[i];
        // An empty argument counts as positional, and testing for it first keeps arg[0] valid. A
        // lone "-" is positional as well, since it names standard input.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            opt.inputs.emplace_back(arg);
            continue;
        }
        // After "--" everything is positional, so a file called "-h" or "--scale" can still be
        // named.
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Help after a command wins over missing inputs or a missing -o, because those are checked
        // only after the loop. An error in an earlier argument is still reported first. The fresh
        // result drops the options gathered so far.
        if (IsHelp(arg)) {
            ParseResult help;
            help.ok = true;
            help.options.command = Command::Help;
            return help;
        }

        // "--name=value" is accepted for every long option that takes a value.
        std::string_view name = arg;
        std::string_view inlineValue;
        bool hasInline = false;
        // Short options have no inline form: "-o=x" is looked up whole and refused as unknown.
        if (arg.starts_with("--")) {
            // The split is at the first "=", so the value may contain more of them:
            // "--target=a=b.bmp" gives the name "--target" and the value "a=b.bmp".
            if (auto eq = arg.find('='); eq != std::string_view::npos) {
                name = arg.substr(0, eq);
                inlineValue = arg.substr(eq + 1);
                hasInline = true;
            }
        }
        const OptionRule* o = nullptr;
        for (const OptionRule& s : kOptions)
            if (name == s.name)
                o = &s;
        // An option that exists but does not belong to this command gets the same message as one
        // that does not exist at all.
        if (!o || !(rule->allowed & o->bit))
            return Fail("unknown option '" + std::string(name) + "' for " + std::string(rule->name));

        std::string value;
        if (o->takesValue) {
            if (hasInline) {
                value = inlineValue;
            } else {
                if (i + 1 >= args.size())
                    return Fail("option " + std::string(name) + " needs an argument");
                // The next argument is taken whatever it looks like, and the increment keeps the
                // loop from reading it again. So "-o -" gives the output "-", and "--quality -5"
                // reaches the range check instead of being looked up as an option.
                value = args[++i];
            }
        } else if (hasInline) {
            // "--colour=yes" ends here; without this test the "yes" would be dropped silently.
            return Fail("option " + std::string(name) + " takes no argument");
        }

        // When an option is repeated the last value stands: "--scale 2 --scale 3" gives 3. An
        // invalid earlier value still fails, since each one is checked as it is read.
        if (name == "-o") {
            opt.output = value;
            haveOutput = true;
        } else if (name == "--parent-level" || name == "--child-level") {
            int level = 0;
            // Only the number's form is checked here. The range depends on both levels, and the
            // other one may come later on the command line, so it waits until after the loop.
            if (!ParseInt(value, level))
                return Fail("level '" + value + "' is not a whole number");
            (name == "--parent-level" ? opt.parentLevel : opt.childLevel) = level;
        } else if (name == "--best-parent") {
            opt.bestParent = true;
        } else if (name == "--best-orientation") {
            opt.bestOrientation = true;
        } else if (name == "--colour") {
            opt.colour = true;
        } else if (name == "--refined") {
            opt.refined = true;
        } else if (name == "--until-converged") {
            opt.untilConverged = true;
        } else if (name == "--fit") {
            if (value == "crop")
                opt.fit = ImportFit::crop;
            else if (value == "scale")
                opt.fit = ImportFit::scale;
            else
                return Fail("fit '" + value + "' is neither crop nor scale");
        } else if (name == "--per-block") {
            // --collage wins over --per-block in either order: after it the measure is no longer
            // `pixel`, so this branch leaves it alone.
            if (opt.measure == MapMeasure::pixel)
                opt.measure = MapMeasure::iterateBlocks;
        } else if (name == "--collage") {
            opt.measure = MapMeasure::collageBlocks;
        } else if (name == "--start") {
            opt.start = value;
        } else if (name == "--target") {
            opt.target = value;
        } else if (name == "--threads") {
            if (!ParseInt(value, opt.threads))
                return Fail("thread count '" + value + "' is not a whole number");
            // 0 passes on purpose, being the default that stands for every core.
            if (opt.threads < 0)
                return Fail("the thread count must not be negative");
            if (opt.threads > MaxThreads())
                return Fail("thread count " + value + " is above the limit of " + std::to_string(MaxThreads()) +
                            " on this machine (four per core, at most 1024)");
        } else if (name == "--engine") {
            if (!ParseEngine(value, opt.engine))
                return Fail("engine '" + value + "' is neither plain nor fast");
        } else if (name == "--bpp") {
            // Zero is excluded because Options uses a bpp of 0 to mean that the quality decides.
            if (!ParseDouble(value, opt.bpp) || opt.bpp <= 0 || opt.bpp > 8)
                return Fail("bits per pixel '" + value + "' is not a number above 0 and at most 8");
            haveBpp = true;
        } else if (name == "--quality") {
            if (!ParseDouble(value, opt.quality) || opt.quality < 0 || opt.quality > 100)
                return Fail("quality '" + value + "' is not a number from 0 to 100");
            haveQuality = true;
        } else if (name == "--scale") {
            if (!ParseInt(value, opt.scale) || opt.scale < 1 || opt.scale > 8)
                return Fail("scale '" + value + "' is not a whole number from 1 to 8");
        } else if (name == "--iterations") {
            if (!ParseInt(value, opt.iterations))
                return Fail("iteration count '" + value + "' is not a whole number");
            if (opt.iterations < 0)
                return Fail("the iteration count must not be negative");
            if (opt.iterations > kMaxIterations)
                return Fail("iteration count " + value + " is above the limit of " + std::to_string(kMaxIterations));
            // Decode needs to tell a typed count from the default of 8: with --until-converged an
            // untyped count is replaced by kConvergeLimit.
            opt.iterationsGiven = true;
        } else if (name == "--format") {
            const FormatName* f = nullptr;
            for (const FormatName& n : kFormatNames)
                if (value == n.name)
                    f = &n;
            // An unknown name leaves `f` null, and the short circuit keeps it from being
            // dereferenced. A known format can fail too, such as ppm for import.
            if (!f || !Writes(opt.command, f->format))
                return Fail("format '" + value + "' is not one that " + std::string(rule->name) + " writes (" +
                            std::string(FormatsOf(opt.command)) + ")");
            opt.format = f->format;
        } else if (name == "--max-pixels") {
            // Parsed into a local because the parser takes a std::int64_t, which need not be the
            // same type as the long long in Options.
            std::int64_t pixels = 0;
            if (!limits::ParsePixelCount(value, pixels))
                return Fail("pixel count '" + value + "' is not a whole number from 1 to " +
                            std::to_string(limits::kMaxPixels));
            opt.maxPixels = pixels;
        }
        // By now the number options have refused an empty value with their own messages. This
        // catches -o, --start and --target, where an empty string would later read as "not given":
        // "--start=" would quietly decode from black. Flags are left out because their `value` is
        // always empty.
        if (o->takesValue && value.empty())
            return Fail("option " + std::string(name) + " needs a non-empty argument");
    }

    // kOneOrMore is the largest std::size_t, so it has to be singled out before the exact
    // comparison below, which no real argument list could meet.
    if (rule->positionals == kOneOrMore) {
        if (opt.inputs.empty())
            return Fail(std::string(rule->name) + " needs at least one file argument");
    } else if (opt.inputs.size() != rule->positionals)
        return Fail(std::string(rule->name) + " takes " + std::to_string(rule->positionals) +
                    " file argument" + (rule->positionals == 1 ? "" : "s") + ", got " +
                    std::to_string(opt.inputs.size()));
    if (haveBpp && haveQuality)
        return Fail("--bpp and --quality exclude each other");
    if (rule->needsOutput && !haveOutput)
        return Fail(std::string(rule->name) + " needs -o");
    // The rule table has no column for a required --target, so it is tested here; ErrorMapCommand
    // relies on it and loads its target without a check of its own.
    if (opt.command == Command::ErrorMap && opt.target.empty())
        return Fail("errormap needs --target");
    // "-" reads standard input, which can be read only once.
    int fromStdin = (opt.start == "-") + (opt.target == "-");
    // Each comparison adds 0 or 1, so "decode - --start -" counts 2 and is refused. An output of
    // "-" is not counted, since it means standard output.
    for (const std::string& input : opt.inputs)
        fromStdin += input == "-";
    if (fromStdin > 1)
        return Fail("standard input (-) can be read only once");
    // Runs for every command; those without level options pass with the defaults 3 and 5. Equal
    // levels are accepted, while "--parent-level 6" alone fails against the default child level 5.
    if (!(0 <= opt.parentLevel && opt.parentLevel <= opt.childLevel && opt.childLevel <= 8))
        return Fail("levels " + std::to_string(opt.parentLevel) + " and " + std::to_string(opt.childLevel) +
                    " are outside 0 <= parent <= child <= 8");
    if (opt.refined && opt.parentLevel > kRefinedMaxParentLevel)
        return Fail("--refined supports parent levels up to " + std::to_string(kRefinedMaxParentLevel) + ", not " +
                    std::to_string(opt.parentLevel));
    // Only values that differ from the defaults can be noticed here, so "--refined --engine fast"
    // is accepted and "--refined --engine plain" is not.
    if (opt.refined && (opt.bestParent || opt.bestOrientation || opt.engine != Engine::Fast))
        return Fail("--refined tries every parent block under all eight isometries itself; "
                    "--best-parent, --best-orientation and --engine do not apply to it");
    // Set last, so every earlier return through Fail keeps `ok` false.
    result.ok = true;
    return result;
}

int MaxThreads()
{
    constexpr int kPerCore = 4;
    constexpr int kLeast = 4;
    constexpr int kMost = 1024;
    // Capping the core count before the multiplication keeps the product at 4096 or less, so it
    // cannot overflow. With 8 cores the result is 32, with 1 it is 4, and 300 cores give 1200,
    // which is clamped to 1024.
    const int cores = std::min(ResolveThreads(0), kMost);
    return std::clamp(kPerCore * cores, kLeast, kMost);
}

// Defaults and limits are written out as plain text, among them levels 3 and 5, 8 iterations,
// quality 50 and the maximum of 100000 iterations. A change to Options, kMaxIterations or the
// tables above has to be repeated here by hand.
std::string UsageText()
{
    return "usage: korvane-cli COMMAND [ARGUMENTS]\n"
           "\n"
           "Fractal (partitioned IFS) coding of 256 x 256 gray images.\n"
           "\n"
           "  encode TARGET.bmp -o DOC [--parent-level P] [--child-level C]\n"
           "         [--best-parent] [--best-orientation] [--threads N] [--engine E] [--refined]\n"
           "      find a transform for TARGET and write it as a document; levels 3 and 5\n"
           "      and both search options off by default; prints the total error.\n"
           "      --refined runs the refined search instead (all eight isometries, exact\n"
           "      quantised fit, rounds aimed at the decoded image; the search options\n"
           "      do not apply)\n"
           "  new -o DOC [--parent-level P] [--child-level C]\n"
           "      write a freshly built transform\n"
           "  decode DOC -o OUT.bmp [--start START.bmp] [--iterations N] [--target T.bmp]\n"
           "         [--threads N] [--engine E] [--until-converged]\n"
           "      apply the transform N times (default 8) to START (default all black) and\n"
           "      write the last iterate; with --target print the PSNR of each iterate.\n"
           "      --until-converged stops at the first iteration that changes no pixel, N\n"
           "      (default 1000) being the limit, and says which of the two ended it\n"
           "  info DOC\n"
           "      levels, geometry, entries, size and orientation codes of a document\n"
           "  flip IN.bmp -o OUT.bmp      mirror left to right\n"
           "  average IN.bmp -o OUT.bmp   3 x 3 box filter\n"
           "  text IN.bmp -o OUT.txt      64 x 64 text rendering, numbers 0..15\n"
           "  psnr A.bmp B.bmp            peak signal-to-noise ratio in dB (inf if identical)\n"
           "  demo [-o DIR]               encode and decode the bundled sample, write the\n"
           "                              iterates into DIR (default demo-out)\n"
           "  compare-search IMAGE...     default and refined search on each image (default\n"
           "                              grid): PSNR after 10 and 30 iterations from\n"
           "                              black and the search times, as a table\n"
           "  import IN -o OUT.bmp [--fit crop|scale] [--format bmp|png|pgm] [--max-pixels N]\n"
           "      any PNG, JPEG, WebP, PGM, PPM or BMP picture as the 8-bit gray 256 x 256\n"
           "      BMP the other commands read: luma (Rec. 601), then the centre square\n"
           "      (crop, the default) or the whole picture (scale) resampled to 256 x 256;\n"
           "      written as the name's extension says (.bmp, .png, .pgm; BMP otherwise)\n"
           "  errormap DOC --target T.bmp -o MAP.png [--iterations N] [--start S.bmp]\n"
           "           [--per-block] [--collage] [--threads N] [--engine E] [--format png|bmp|ppm]\n"
           "      the error of the iterate after N iterations (default 8) from S (default\n"
           "      all black) against T as a colour map with its scale: per pixel, or per\n"
           "      child block (--per-block, mean squared); --collage maps each child\n"
           "      block's collage error instead (the target against its mapped parent\n"
           "      block); prints the scale. MAP: .png, .bmp or .ppm (PNG otherwise)\n"
           "  rd IMAGE... [--colour] [-o PLOT.svg] [--max-pixels N]\n"
           "      rate and distortion: the fixed-grid documents (default and refined search)\n"
           "      and the adaptive coder beside JPEG, WebP and JPEG 2000, each at its best\n"
           "      PSNR within the same file sizes (the documents' and 0.1 .. 1.5 bits per\n"
           "      pixel), as a table; -o also draws PSNR against bits per pixel as SVG.\n"
           "      IMAGE: any picture, coded as gray; the fixed grid codes 256 x 256 only\n"
           "  compress IMAGE -o OUT.kfc [--bpp B | --quality Q] [--threads N] [--colour]\n"
           "           [--max-pixels N]\n"
           "      code a picture of any size (8 to 16384 pixels a side; PNG, JPEG, WebP,\n"
           "      PGM, PPM or BMP; colour as its gray) with the adaptive fractal coder, at\n"
           "      the largest quality whose file fits B bits per pixel, or at quality Q\n"
           "      (0..100, default 50); prints bytes, bits per pixel and the PSNR of the\n"
           "      decoded image. --colour codes a colour picture in colour (Y'CbCr, chroma\n"
           "      halved each way; the PSNR over red, green and blue)\n"
           "  decompress IN.kfc -o OUT.{bmp,png,pgm,ppm} [--scale K] [--format F] [--max-pixels N]\n"
           "      decode a compressed picture, at K times its size (1..8, default 1); a\n"
           "      colour file gives a colour PNG, PPM or 24-bit BMP, and as PGM its luma.\n"
           "      -o - writes PGM (gray) or PPM (colour) to standard output; --format\n"
           "      png|bmp|pgm|ppm chooses the format whatever the name\n"
           "  --help, --version\n"
           "\n"
           "Levels must satisfy 0 <= P <= C <= 8. Images are 8-bit 256 x 256 BMP files.\n"
           "--threads N runs on N threads (0, the default: every core); --engine plain|fast\n"
           "chooses the implementation (default fast). Every output is the same for all.\n"
           "Pictures may have at most 16384 pixels a side and 134217728 (2^27) in all,\n"
           "read, decoded or written; --max-pixels N or the environment variable\n"
           "KORVANE_MAX_PIXELS=N lowers the count (the smaller holds). --iterations\n"
           "takes at most 100000.\n"
           "Exit status: 0 success, 1 input or output failure, 2 usage error.\n";
}

}  // namespace cli
