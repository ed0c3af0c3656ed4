// The tool's commands: each loads its inputs, works, and writes its outputs whole.
#include "cli/Commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "adaptive/Format.h"
#include "cli/AdaptiveCommands.h"
#include "cli/CompareSearch.h"
#include "cli/Rd.h"
#include "coding/DecodeIteration.h"
#include "coding/ErrorMap.h"
#include "coding/Quality.h"
#include "coding/QualityText.h"
#include "coding/Search.h"
#include "coding/refined/RefinedSearch.h"
#include "image/BmpWrite.h"
#include "image/Dib.h"
#include "image/DibPlane.h"
#include "image/ImageLoad.h"
#include "image/TargetOps.h"
#include "model/DocumentBytes.h"
#include "model/DocumentFile.h"
#include "model/IFSM.h"
#include "picture/Picture.h"
#include "platform/File.h"
#include "platform/Limits.h"
#include "platform/SamplesFolder.h"
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace cli {

namespace {

// One byte per pixel, so the same 65536 serves both as the image size in bytes and as the pixel
// count in the bits-per-pixel lines: a document of 8192 bytes gives 8192 * 8 / 65536 = 1.0 bit per
// pixel.
constexpr int kImageBytes = 256 * 256;
// Demo sizes its decoding run, its iterate files and its PSNR table by this number, and indexes
// its vectors up to it, so all of them change together.
constexpr int kDemoIterations = 10;

// Every failure ends a command with one line naming the file; a name that would break
// the line or drive the terminal is shown quoted and escaped.
int Report(const std::string& file, const std::string& what)
{
    std::fprintf(stderr, "%s: %s\n", PrintableFileName(file).c_str(), what.c_str());
    // The result is always 1, the failure exit status, so a command can end with `return
    // Report(...)`; helpers that return bool ignore it.
    return 1;
}

// Returns Report's 1, so a command can pass the result straight on as its exit status.
int ReadError(const std::string& file, const std::string& reason) { return Report(file, "Read error (" + reason + ")"); }
int WriteError(const std::string& file, const std::string& reason) { return Report(file, "Write error (" + reason + ")"); }

// Opens an input named on the command line for reading, "-" being standard input;
// reports and returns false when that fails.
bool OpenInput(const std::string& path, CFile& file)
{
    // Carries the path from the start; after a failed open the message for the user is taken from
    // this object.
    CFileException error(CFileException::none, path);
    const BOOL opened =
        path == "-" ? file.OpenStandardInput(path, &error) : file.Open(path, CFile::modeRead, &error);
    if (!opened)
        ReadError(path, error.GetErrorMessage());
    return opened;
}

// A file whose first bytes were read to look at them: Read hands those out again
// before the rest, so a loader still sees the file from its start.
class RewoundFile : public CFile {
public:
    RewoundFile(CFile& file, std::vector<BYTE> head) : m_file(file), m_head(std::move(head)) {}

    UINT Read(void* buffer, UINT count) override
    {
        const std::size_t fromHead = std::min<std::size_t>(count, m_head.size() - m_headAt);
        std::copy_n(m_head.begin() + std::ptrdiff_t(m_headAt), fromHead, static_cast<BYTE*>(buffer));
        m_headAt += fromHead;
        if (fromHead == count)
            return count;
        return UINT(fromHead) + m_file.Read(static_cast<BYTE*>(buffer) + fromHead, count - UINT(fromHead));
    }
    std::uint64_t GetLength() const override { return m_file.GetLength(); }
    bool IsOpen() const override { return m_file.IsOpen(); }

private:
    CFile& m_file;
    std::vector<BYTE> m_head;
    std::size_t m_headAt = 0;
};

// Whether `head`, a file's first bytes, begins a compressed picture (.kfc).
bool IsCompressedPicture(std::span<const BYTE> head)
{
    return head.size() >= std::size(adaptive::kMagic) &&
           std::equal(std::begin(adaptive::kMagic), std::end(adaptive::kMagic), head.begin());
}

// Loads a document named on the command line; reports and returns false otherwise.
// `bytes` receives the size of the file read. A compressed picture is refused as what
// it is, rather than by the first document field it fails.
bool LoadDocumentInput(const std::string& path, CIFSM& model, std::uint64_t* bytes = nullptr,
                       bool tellCompressedPicture = false)
{
    CFile opened;
    if (!OpenInput(path, opened))
        return false;
    std::string reason;
    try {
        std::vector<BYTE> head(std::size(adaptive::kMagic));
        head.resize(tellCompressedPicture ? opened.Read(head.data(), UINT(head.size())) : 0);
        if (IsCompressedPicture(head)) {
            Report(path, "a compressed picture (.kfc), not a transform document: open it with decompress");
            return false;
        }
        RewoundFile file(opened, std::move(head));
        if (LoadDocument(model, file, &reason)) {
            if (bytes)
                *bytes = file.GetLength();
            return true;
        }
    } catch (const CException& e) {
        reason = e.GetErrorMessage();
    }
    ReadError(path, reason);
    return false;
}

// Loads a BMP that the coder can work on; reports and returns false otherwise.
bool LoadImage(const std::string& path, CDib& image)
{
    CFile file;
    if (!OpenInput(path, file))
        return false;
    std::string reason;
    // A file that cannot be read gets the "Read error (...)" wording, while one that was read but
    // does not suit the coder is reported with its bare reason. Both cases then fall out of the
    // switch to the false below.
    switch (LoadCodingImage(image, file, &reason)) {
    case CodingImageLoad::loaded: return true;
    case CodingImageLoad::unreadable: ReadError(path, reason); break;
    case CodingImageLoad::unsuitable: Report(path, reason); break;
    }
    return false;
}

// Where a command prints its lines: standard output, unless the output file goes there.
std::FILE* LinesStream(const Options& opt)
{
    return NamesStandardOutput(opt.output) ? stderr : stdout;
}

// Reports its own failure, so callers only turn false into exit status 1 and must not print a
// second line.
bool SaveImage(const CDib& image, const std::string& path)
{
    std::string reason;
    if (SaveGrayBmp(image, path, &reason))
        return true;
    WriteError(path, reason);
    return false;
}

// A new model of the levels asked for; null, with the reason printed, when they are
// out of range.
std::unique_ptr<CIFSM> BuildModel(const Options& opt)
{
    std::string reason;
    if (CIFSM::ValidLevels(opt.parentLevel, opt.childLevel, &reason))
        return std::make_unique<CIFSM>(opt.parentLevel, opt.childLevel);
    std::fprintf(stderr, "korvane-cli: %s\n", reason.c_str());
    return nullptr;
}


// `count` iterations of `model` from `image`, which then holds the last iterate; a
// refused iteration is reported against the document `docName`.
bool Iterate(const CIFSM& model, std::unique_ptr<CDib>& image, int count, const std::string& docName,
             const IterateCallback& each = {}, const DecodeOptions& options = {})
{
    std::string reason;
    if (DecodeIterations(model, image, count, each, options, &reason))
        return true;
    Report(docName, reason);
    return false;
}

// The extensions an output of `command` may have, in the order the messages give them.
std::vector<std::pair<const char*, picture::FileFormat>> OutputNames(Command command)
{
    using F = picture::FileFormat;
    if (command == Command::Import)
        return {{".bmp", F::bmp}, {".png", F::png}, {".pgm", F::pgm}};
    return {{".png", F::png}, {".bmp", F::bmp}, {".ppm", F::ppm}};
}

// The format an import or errormap writes: --format, else the output's extension, else
// (no extension, or standard output) `fallback`. An extension the command does not
// write is refused, reported against the output.
bool ChooseOutputFormat(const Options& opt, picture::FileFormat fallback, picture::FileFormat& format)
{
    if (opt.format) {
        format = *opt.format;
        return true;
    }
    const std::string ext = picture::Extension(opt.output);
    if (ext.empty() || NamesStandardOutput(opt.output)) {
        format = fallback;
        return true;
    }
    std::string list;
    const auto names = OutputNames(opt.command);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (ext == names[i].first) {
            format = names[i].second;
            return true;
        }
        list += std::string(i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i].first;
    }
    Report(opt.output, "the name ends in " + ext + ", and " + (opt.command == Command::Import ? "import" : "errormap") +
                           " writes " + list + " (or --format)");
    return false;
}

int Encode(const Options& opt)
{
    const std::string& targetPath = opt.inputs[0];
    SearchOptions search;
    search.findBestParent = opt.bestParent;
    search.findBestOrientation = opt.bestOrientation;
    search.engine = opt.engine;
    search.threads = opt.threads;
    CDib target;
    if (!LoadImage(targetPath, target))
        return 1;
    const std::unique_ptr<CIFSM> built = BuildModel(opt);
    if (!built)
        return 1;
    CIFSM& model = *built;
    SearchResult result;
    if (opt.refined) {
        RefinedOptions refined;
        refined.threads = opt.threads;
        result = FindRefinedTransform(model, target, refined);
    } else {
        result = FindTransform(model, target, search);
    }
    if (!result.ok)
        return Report(targetPath, result.reason);
    std::string reason;
    if (!SaveDocument(model, opt.output, &reason))
        return WriteError(opt.output, reason);
    std::FILE* lines = LinesStream(opt);
    std::fprintf(lines, "%s\n", FormatTotalError(result.totalError).c_str());
    std::fprintf(lines, "total_error %.9g\n", static_cast<double>(result.totalError));
    return 0;
}

int New(const Options& opt)
{
    const std::unique_ptr<CIFSM> model = BuildModel(opt);
    if (!model)
        return 1;
    std::string reason;
    if (!SaveDocument(*model, opt.output, &reason))
        return WriteError(opt.output, reason);
    return 0;
}

// The inputs of the commands that iterate a document: the document, the starter
// image (--start, or black) and the target (--target, when given); reports and returns
// false when one cannot be loaded.
bool LoadIterationInputs(const Options& opt, CIFSM& model, std::unique_ptr<CDib>& start, CDib& target)
{
    if (!LoadDocumentInput(opt.inputs[0], model))
        return false;
    start = std::make_unique<CDib>();
    // An empty --start means a black starter. A named one goes through LoadImage, so it must meet
    // the same demands as an image to be encoded.
    if (opt.start.empty())
        MakeBlankImage(*start);
    else if (!LoadImage(opt.start, *start))
        return false;
    // Without --target this succeeds and leaves `target` as the caller constructed it, so a caller
    // must check opt.target, or have it guaranteed, before using that image.
    return opt.target.empty() || LoadImage(opt.target, target);
}

int Decode(const Options& opt)
{
    const std::string& docPath = opt.inputs[0];
    CIFSM model(0, 0);  // one entry: the document loaded replaces the model whole
    std::unique_ptr<CDib> start;
    CDib target;
    if (!LoadIterationInputs(opt, model, start, target))
        return 1;

    std::function<void(int, const CDib&)> each;
    if (!opt.target.empty())
        each = [&, lines = LinesStream(opt)](int i, const CDib& image) {
            std::fprintf(lines, "iteration %d psnr %s\n", i, FormatPsnr(Psnr(image, target), 4).c_str());
        };
    if (opt.untilConverged) {
        const int limit = opt.iterationsGiven ? opt.iterations : kConvergeLimit;
        std::string reason;
        const ConvergeResult r = DecodeUntilConverged(model, start, limit, each, {opt.engine, opt.threads}, &reason);
        if (!r.ok)
            return Report(docPath, reason);
        if (!SaveImage(*start, opt.output))
            return 1;
        if (r.converged)
            std::fprintf(LinesStream(opt), "converged after %d iterations (the last changed no pixel)\n", r.iterations);
        else
            std::fprintf(LinesStream(opt), "not converged: stopped at the limit of %d iterations\n", limit);
        return 0;
    }
    if (!Iterate(model, start, opt.iterations, docPath, each, {opt.engine, opt.threads}))
        return 1;
    return SaveImage(*start, opt.output) ? 0 : 1;
}

int Import(const Options& opt)
{
    const std::string& inPath = opt.inputs[0];
    picture::FileFormat format = picture::FileFormat::bmp;
    if (!ChooseOutputFormat(opt, picture::FileFormat::bmp, format))
        return 1;
    picture::GrayImage gray;
    std::string reason;
    if (!picture::ReadGray(inPath, gray, &reason))
        return ReadError(inPath, reason);
    const picture::GrayImage square =
        picture::FitSquare(gray, 256, opt.fit == ImportFit::crop ? picture::Fit::crop : picture::Fit::scale);
    if (format != picture::FileFormat::bmp) {
        if (!picture::WriteGray(opt.output, square, format, &reason))
            return WriteError(opt.output, reason);
        return 0;
    }
    CDib image;
    GrayPlaneToDib(square, image);
    return SaveImage(image, opt.output) ? 0 : 1;
}

int ErrorMapCommand(const Options& opt)
{
    const std::string& docPath = opt.inputs[0];
    picture::FileFormat format = picture::FileFormat::png;
    if (!ChooseOutputFormat(opt, picture::FileFormat::png, format))
        return 1;
    CIFSM model(0, 0);  // one entry: the document loaded replaces the model whole
    std::unique_ptr<CDib> start;
    CDib target;  // the parser makes sure errormap has one
    if (!LoadIterationInputs(opt, model, start, target))
        return 1;

    ErrorMeasure measure = ErrorMeasure::pixel;
    if (opt.measure == MapMeasure::iterateBlocks)
        measure = ErrorMeasure::iterate;
    else if (opt.measure == MapMeasure::collageBlocks)
        measure = ErrorMeasure::collage;
    const bool iterate = measure != ErrorMeasure::collage;
    if (iterate && !Iterate(model, start, opt.iterations, docPath, {}, {opt.engine, opt.threads}))
        return 1;
    ErrorMap map;
    std::string reason;
    if (!MakeErrorMap(model, target, iterate ? start.get() : nullptr, measure, map, &reason))
        return Report(docPath, reason);
    if (!picture::WriteRgb(opt.output, DrawErrorMapWithScale(map), format, &reason))
        return WriteError(opt.output, reason);
    std::fprintf(LinesStream(opt), "scale %.9g %.9g %s\n", map.scale.low, map.scale.high, ErrorMeasureName(measure));
    return 0;
}

int Info(const Options& opt)
{
    const std::string& docPath = opt.inputs[0];
    CIFSM model(0, 0);  // one entry: the document loaded replaces the model whole
    std::uint64_t bytes = 0;
    if (!LoadDocumentInput(docPath, model, &bytes, true))
        return 1;
    const std::uintmax_t size = bytes;

    std::map<int, int> codes;
    for (const auto& m : model.m_mappings)
        ++codes[m->m_nOrientation];

    std::printf("levels: parent %d, child %d\n", model.m_nParentLevel, model.m_nChildLevel);
    std::printf("parent grid: %d x %d blocks of %d x %d pixels\n", model.m_nParentCols, model.m_nParentRows,
                model.m_nParentBlockW, model.m_nParentBlockH);
    std::printf("child grid: %d x %d blocks of %d x %d pixels\n", model.m_nChildCols, model.m_nChildRows,
                model.m_nChildBlockW, model.m_nChildBlockH);
    std::printf("shrink factor: %d\n", model.m_nShrinkX);
    std::printf("entries: %d\n", model.GetMappingCount());
    std::printf("file size: %ju bytes\n", size);
    std::printf("bits per pixel: %.4f\n", static_cast<double>(size) * 8.0 / kImageBytes);
    for (const auto& [code, count] : codes)
        std::printf("orientation %d: %d\n", code, count);
    return 0;
}

// Shared by Flip, Average and Text, told apart by opt.command. Text ends early because it writes
// characters and not a BMP; the other two change `image` in place and then save it.
int ImageOperation(const Options& opt)
{
    const std::string& inPath = opt.inputs[0];
    CDib image;
    if (!LoadImage(inPath, image))
        return 1;
    std::string reason;
    if (opt.command == Command::Text) {
        if (!SaveAsText(image, opt.output, &reason))
            return WriteError(opt.output, reason);
        return 0;
    }
    // Anything that is not Flip is averaged here, so a further command routed to this function
    // needs a branch of its own before this line.
    const bool done = opt.command == Command::Flip ? FlipHorizontal(image, &reason) : Average(image, &reason);
    if (!done)
        return Report(inPath, reason);
    return SaveImage(image, opt.output) ? 0 : 1;
}

int PsnrCommand(const Options& opt)
{
    CDib a;
    CDib b;
    // The || stops at the first image that fails, so the user sees one error line even when both
    // files are bad.
    if (!LoadImage(opt.inputs[0], a) || !LoadImage(opt.inputs[1], b))
        return 1;
    std::printf("%s\n", FormatPsnr(Psnr(a, b), 4).c_str());
    return 0;
}

int Demo(const Options& opt, const std::string& programPath)
{
    const std::string samplePath = (fs::path(FindSamplesFolder(programPath)) / "camera.bmp").string();
    CDib target;
    if (!LoadImage(samplePath, target))
        return 1;
    CIFSM model;
    const SearchResult result = FindTransform(model, target, {true, true});
    if (!result.ok)
        return Report(samplePath, result.reason);

    // Everything is computed before the first file is written.
    auto black = std::make_unique<CDib>();
    MakeBlankImage(*black);
    std::vector<std::unique_ptr<CDib>> iterates;
    std::vector<double> psnr;
    auto keep = [&](int, const CDib& image) {
        auto copy = std::make_unique<CDib>();
        MakeBlankImage(*copy);
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
                copy->PutPixel(x, y, static_cast<int>(image.PixelAt(x, y)));
        psnr.push_back(Psnr(image, target));
        iterates.push_back(std::move(copy));
    };
    if (!Iterate(model, black, kDemoIterations, samplePath, keep))
        return 1;
    const std::size_t docBytes = DocumentBytes(model).size();

    const fs::path dir = opt.output;
    std::error_code ec;
    const bool existed = fs::is_directory(dir, ec);
    // Another process may create the folder at the same moment: that is no failure
    // (but only a folder made here is removed again when the demo fails).
    const bool created = !existed && fs::create_directories(dir, ec);
    if (!existed && !created && !fs::is_directory(dir)) {
        if (!ec && fs::exists(dir))
            return WriteError(opt.output, "not a folder");
        const int err = ec ? ec.value() : ENOTDIR;
        return WriteError(opt.output, CFileException(FileCauseFromErrno(err), opt.output, err).GetErrorMessage());
    }

    // Every file goes to a temporary file beside it first; only when all of them are
    // written do they become their targets, all together or none of them, so a failure
    // on the way leaves the files of an earlier run as they were.
    std::vector<std::unique_ptr<CSaveFile>> staged;
    auto stage = [&](const std::string& path, const std::vector<BYTE>& bytes) {
        auto file = std::make_unique<CSaveFile>();
        try {
            CFileException error(CFileException::none, path);
            if (!file->Open(path, CFile::modeCreate | CFile::modeWrite, &error))
                throw error;
            file->Write(bytes.data(), static_cast<UINT>(bytes.size()));
        } catch (const CException& e) {
            WriteError(path, e.GetErrorMessage());
            return false;
        }
        staged.push_back(std::move(file));
        return true;
    };
    auto abandon = [&] {
        staged.clear();
        if (created)
            fs::remove(dir, ec);  // only while it is still empty
    };
    for (int i = 0; i < kDemoIterations; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "iterate-%02d.bmp", i + 1);
        if (!stage((dir / name).string(), EncodeGrayBmp(*iterates[i]))) {
            abandon();
            return 1;
        }
    }
    if (!stage((dir / "camera.ifs").string(), DocumentBytes(model))) {
        abandon();
        return 1;
    }
    std::vector<CSaveFile*> files;
    for (auto& file : staged)
        files.push_back(file.get());
    try {
        CommitAll(files);
    } catch (const CFileException& e) {
        WriteError(e.m_strFileName, e.GetErrorMessage());
        abandon();
        return 1;
    } catch (const CException& e) {
        WriteError(opt.output, e.GetErrorMessage());
        abandon();
        return 1;
    }

    std::printf("Korvane demo: %s\n", samplePath.c_str());
    std::printf("search: parent level %d, child level %d, best parent and best orientation on\n",
                model.m_nParentLevel, model.m_nChildLevel);
    std::printf("%s\n", FormatTotalError(result.totalError).c_str());
    std::printf("\n");
    std::printf("iteration  PSNR (dB)\n");
    for (int i = 0; i < kDemoIterations; ++i)
        std::printf("%9d  %9s\n", i + 1, FormatPsnr(psnr[i], 4).c_str());
    std::printf("\n");
    std::printf("document bytes     %zu\n", docBytes);
    std::printf("image bytes        %d\n", kImageBytes);
    std::printf("compression ratio  %.2f : 1\n", static_cast<double>(kImageBytes) / static_cast<double>(docBytes));
    std::printf("bits per pixel     %.4f\n", static_cast<double>(docBytes) * 8.0 / kImageBytes);
    std::printf("\n");
    std::printf("wrote iterate-01.bmp .. iterate-%02d.bmp and camera.ifs into %s\n", kDemoIterations,
                opt.output.c_str());
    return 0;
}


int Dispatch(const Options& opt, const std::string& programPath)
{
    switch (opt.command) {
    case Command::Encode: return Encode(opt);
    case Command::New: return New(opt);
    case Command::Decode: return Decode(opt);
    case Command::Info: return Info(opt);
    case Command::Flip:
    case Command::Average:
    case Command::Text: return ImageOperation(opt);
    case Command::Psnr: return PsnrCommand(opt);
    case Command::Demo: return Demo(opt, programPath);
    case Command::CompareSearch: return RunCompareSearch(opt.inputs, std::cout, std::cerr);
    case Command::Import: return Import(opt);
    case Command::ErrorMap: return ErrorMapCommand(opt);
    case Command::Rd: return RunRd(opt.inputs, opt.colour, opt.output, NamesStandardOutput(opt.output) ? std::cerr : std::cout, std::cerr);
    case Command::Compress: return Compress(opt);
    case Command::Decompress: return Decompress(opt);
    case Command::Help:
    case Command::Version: break;
    }
    return 0;
}

// The file a command works on: its first input, else its output, else the sample
// that demo codes.
std::string Subject(const Options& opt, const std::string& programPath)
{
    // The order matters for demo: its output is a folder, so the sample must be chosen before the
    // fallback to opt.output.
    if (!opt.inputs.empty())
        return opt.inputs.front();
    if (opt.command == Command::Demo)
        return (fs::path(FindSamplesFolder(programPath)) / "camera.bmp").string();
    return opt.output;
}

// A thread that could not be started for want of memory or of the resources that
// threads take from it.
bool OutOfResources(const std::system_error& e)
{
    // Compares with the portable std::errc conditions and not raw numbers;
    // resource_unavailable_try_again is what std::thread throws when the system refuses another
    // thread.
    return e.code() == std::errc::not_enough_memory || e.code() == std::errc::resource_unavailable_try_again;
}

// Whether `a` and `b` name the same regular file (the same device and inode: through
// hard or symbolic links too).
bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa {};
    struct stat sb {};
    return a != "-" && b != "-" && ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 &&
           S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A command whose output is one of its own inputs would replace the input by its result
// (and then read nothing): refused before anything is read.
bool OutputIsAnInput(const Options& opt)
{
    if (opt.output.empty() || opt.command == Command::Demo)
        return false;
    std::vector<std::string> inputs = opt.inputs;
    for (const std::string* other : {&opt.start, &opt.target})
        if (!other->empty())
            inputs.push_back(*other);
    for (const std::string& input : inputs)
        if (SameFile(input, opt.output)) {
            Report(opt.output, input == opt.output ? std::string("the output is the same file as the input")
                                                   : "the output is the same file as the input " +
                                                         PrintableFileName(input));
            return true;
        }
    return false;
}

}  // namespace

int RunCommand(const Options& opt, const std::string& programPath)
{
    if (opt.maxPixels > 0)
        limits::LowerMaxPixels(opt.maxPixels);
    if (OutputIsAnInput(opt))
        return 1;

    // Running out of memory ends a command like any other failure: one line, and
    // nothing written, since every output is written whole only after it is complete.
    try {
        return Dispatch(opt, programPath);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    } catch (const CMemoryException&) {
    } catch (const std::system_error& e) {
        if (!OutOfResources(e))
            throw;
    }
    return Report(Subject(opt, programPath), "not enough memory");
}

}  // namespace cli
