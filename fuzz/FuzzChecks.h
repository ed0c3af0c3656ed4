// What must hold for any input bytes at all: the promises that the fuzz targets check
// and that tests/hostile_input_test.cpp checks again for every stored input. Each check
// runs one input through everything that input can reach and returns the first broken
// promise in words, or an empty string. Memory faults are left to the sanitizers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cli/Args.h"
#include "coding/DecodeIteration.h"
#include "coding/Search.h"
#include "coding/refined/RefinedSearch.h"
#include "image/BmpWrite.h"
#include "image/Dib.h"
#include "image/TargetOps.h"
#include "model/DocumentBytes.h"
#include "model/IFSM.h"
#include "platform/Archive.h"
#include "platform/File.h"
#include "platform/Limits.h"
#include "picture/Picture.h"
#include "platform/MessageBox.h"

namespace fuzzcheck {

// A reason shown to a user names what is wrong; it is never empty and never the name
// of an exception class or of a standard library error.
inline std::string CheckReasonWords(const std::string& reason)
{
    if (reason.empty())
        return "a refusal gave no reason";
    for (const char* jargon : {"Exception", "exception", "std::", "bad_alloc", "what()", "basic_string"})
        if (reason.find(jargon) != std::string::npos)
            return "a refusal reason reads like program internals: " + reason;
    return {};
}

inline bool IsEmptyBuffer(const CDib& d)
{
    return !d.m_pColorTable && !d.m_hBitmap && !d.m_pBits && !d.m_pInfo && d.m_nInfoAlloc == 0 &&
           d.m_nBitsAlloc == 0 && d.m_nImageBytes == 0 && d.m_nColors == 0 && !d.m_hPalette && d.m_nInfoBytes == 0;
}

// The text rendering's shape: 64 lines of 64 numbers 0..15, each followed by a space.
inline std::string CheckTextShape(const std::string& text)
{
    std::size_t at = 0;
    for (int line = 0; line < 64; ++line) {
        for (int n = 0; n < 64; ++n) {
            std::size_t space = text.find(' ', at);
            if (space == std::string::npos || space == at || space - at > 2)
                return "the text rendering is not 64 x 64 numbers";
            const int value = std::stoi(text.substr(at, space - at));
            if (value < 0 || value > 15)
                return "the text rendering holds a number outside 0..15";
            at = space + 1;
        }
        if (at >= text.size() || text[at] != '\n')
            return "a line of the text rendering does not end after 64 numbers";
        ++at;
    }
    return at == text.size() ? std::string() : "the text rendering has more than 64 lines";
}

// What the file's own header says, read straight from its bytes.
struct BmpFields {
    std::uint32_t offBits = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0;
};

inline BmpFields ReadFields(const std::uint8_t* data)
{
    BmpFields f;
    std::memcpy(&f.offBits, data + 10, 4);
    std::memcpy(&f.width, data + 18, 4);
    std::memcpy(&f.height, data + 22, 4);
    std::memcpy(&f.bitCount, data + 28, 2);
    std::memcpy(&f.compression, data + 30, 4);
    return f;
}

// Loads a BMP from the bytes into `dib` and checks the reader's promises: it shows no
// message; a refusal empties the buffer and gives a reason; a loaded image is in the
// one layout the program knows (uncompressed, bottom-up, a positive size, at most
// 64 MiB), and an uncompressed file's pixels are exactly the file's bytes, its rows
// turned over when they were stored top-down, none of them made up past the file's end.
inline std::string CheckBmpLoad(const std::uint8_t* data, std::size_t size, CDib& dib)
{
    int boxes = 0;
    MessageSink previous = SetMessageSink([&](const std::string&, UINT) {
        ++boxes;
        return IDOK;
    });
    CMemFile file(data, size);
    std::string reason;
    const bool loaded = dib.TryLoadBmp(file, &reason);
    SetMessageSink(std::move(previous));

    if (!loaded) {
        if (boxes != 0)
            return "a refused BMP showed a message";
        if (!IsEmptyBuffer(dib))
            return "a refused BMP left something in the buffer";
        return CheckReasonWords(reason);
    }
    if (boxes != 0)
        return "a loaded BMP showed a message";
    if (!dib.m_pInfo || !dib.m_pBits)
        return "a loaded BMP has no header or no pixels";
    if (dib.m_nImageBytes > kMaxPixelBytes)
        return "a loaded BMP holds more than 64 MiB of pixels";
    if (dib.m_pInfo->biWidth <= 0 || dib.m_pInfo->biHeight <= 0)
        return "a loaded BMP has a width or height that is not positive";
    if (40 + 4ull * static_cast<std::uint32_t>(dib.m_nColors) > dib.m_nInfoBytes)
        return "a loaded BMP's colour table does not fit its info block";
    if (dib.m_pInfo->biCompression != BI_RGB)
        return "a loaded BMP is still compressed";

    const BmpFields f = ReadFields(data);  // a loaded file holds at least both headers
    const std::uint64_t stride = (std::uint64_t(dib.m_pInfo->biWidth) * dib.m_pInfo->biBitCount + 31) / 32 * 4;
    const std::uint64_t rows = static_cast<std::uint64_t>(dib.m_pInfo->biHeight);
    if (f.compression != BI_RGB) {
        if (dib.m_pInfo->biSizeImage != dib.m_nImageBytes || dib.m_nImageBytes != stride * rows)
            return "a decompressed BMP does not say the size of its rows";
        return {};
    }
    if (f.height != dib.m_pInfo->biHeight && f.height != -dib.m_pInfo->biHeight)
        return "a loaded BMP changed its height";
    const std::uint64_t needed = std::min<std::uint64_t>(dib.m_nImageBytes, stride * rows);
    if (size < f.offBits + needed)
        return "a BMP cut inside its pixels was loaded";
    if (f.height > 0) {
        if (std::memcmp(dib.m_pBits, data + f.offBits, needed) != 0)
            return "the loaded pixels differ from the file's";
    } else if (stride > 0) {  // rows of no bytes (0 bits per pixel) can be countless
        // Byte by byte: many short rows cost no more than a few long ones.
        const std::uint8_t* pixels = data + f.offBits;
        for (std::uint64_t r = 0; r < rows; ++r) {
            const BYTE* row = dib.m_pBits + r * stride;
            const std::uint8_t* stored = pixels + (rows - 1 - r) * stride;
            for (std::uint64_t i = 0; i < stride; ++i)
                if (row[i] != stored[i])
                    return "the rows of a top-down BMP were not turned over";
        }
    }
    return {};
}

// Loads a BMP from the bytes, draws it with `draw` (when given), then runs every image
// operation, one decoding iteration and a small search on it. Operations must refuse
// exactly the images that are not 256 x 256 at 8 bits per pixel.
inline std::string CheckBmp(const std::uint8_t* data, std::size_t size,
                            const std::function<void(CDib&)>& draw = {})
{
    CDib dib;
    if (std::string broken = CheckBmpLoad(data, size, dib); !broken.empty() || !dib.m_pInfo)
        return broken;

    if (draw)
        draw(dib);

    const bool coding = dib.IsCodingImage();
    if (coding != dib.CodingImageProblem().empty())
        return "IsCodingImage and CodingImageProblem disagree";
    if (!coding)
        if (std::string r = CheckReasonWords(dib.CodingImageProblem()); !r.empty())
            return r;

    std::vector<BYTE> before;
    if (coding)
        before.assign(dib.m_pBits, dib.m_pBits + 65536);
    std::string why;
    if (FlipHorizontal(dib, &why) != coding || FlipHorizontal(dib, &why) != coding)
        return "Flip accepted an image it cannot work on, or refused a coding image";
    if (coding && std::memcmp(before.data(), dib.m_pBits, 65536) != 0)
        return "flipping twice did not give the image back";
    if (Average(dib, &why) != coding)
        return "Average accepted an image it cannot work on, or refused a coding image";
    if (coding)
        if (std::string r = CheckTextShape(TextRendering(dib)); !r.empty())
            return r;

    // Both engines: the fast one must give the plain one's bytes, refusals included.
    static const CIFSM decoder;
    CDib next;
    CDib nextFast;
    MakeBlankImage(next);
    MakeBlankImage(nextFast);
    if (decoder.Decode(dib, next, &why) != coding)
        return "Decode accepted an image it cannot work on, or refused a coding image";
    if (DecodeIteration(decoder, dib, nextFast, {Engine::Fast, 1}, &why) != coding)
        return "the fast decoding accepted an image it cannot work on, or refused a coding image";
    if (coding && std::memcmp(next.m_pBits, nextFast.m_pBits, 65536) != 0)
        return "the fast decoding differs from the plain one";

    CIFSM model;
    model.m_nParentLevel = 2;
    model.m_nChildLevel = 3;
    model.RebuildGrid();
    CIFSM modelFast;
    modelFast.m_nParentLevel = 2;
    modelFast.m_nChildLevel = 3;
    modelFast.RebuildGrid();
    const std::vector<BYTE> fresh = DocumentBytes(model);
    SearchOptions plain;
    plain.engine = Engine::Plain;
    SearchOptions fast;
    fast.engine = Engine::Fast;
    fast.threads = 1;
    const SearchResult found = FindTransform(model, dib, plain);
    const SearchResult foundFast = FindTransform(modelFast, dib, fast);
    if (found.ok != coding || foundFast.ok != coding)
        return "the search accepted an image it cannot work on, or refused a coding image";
    if (!coding) {
        if (DocumentBytes(model) != fresh || DocumentBytes(modelFast) != fresh)
            return "a refused search changed the model";
        return CheckReasonWords(found.reason);
    }
    if (DocumentBytes(model) != DocumentBytes(modelFast) ||
        std::memcmp(&found.totalError, &foundFast.totalError, sizeof(float)) != 0)
        return "the fast search differs from the plain one";
    for (const auto& m : model.m_mappings)
        if (m->m_nDomainX < 0 || m->m_nDomainX >= model.m_nParentCols || m->m_nDomainY < 0 ||
            m->m_nDomainY >= model.m_nParentRows || m->m_nOrientation != 0)
            return "the search wrote an entry outside the parent grid or with a code it did not try";
    if (!model.Decode(dib, next, &why))
        return "the searched model does not decode: " + why;
    return {};
}

// Loads a transform document from the bytes. A refused file leaves the model as it was
// and says why; a loaded one decodes, and storing it again gives the file's own bytes
// up to the end of its last entry.
inline std::string CheckDocument(const std::uint8_t* data, std::size_t size)
{
    static const std::vector<BYTE> defaultBytes = [] {
        CIFSM m;
        return DocumentBytes(m);
    }();
    CIFSM model;
    CMemFile file(data, size);
    try {
        CArchive ar(&file, CArchive::load);
        model.Serialize(ar);
    } catch (const CException& e) {
        if (DocumentBytes(model) != defaultBytes)
            return "a refused document changed the model";
        return CheckReasonWords(e.GetErrorMessage());
    }

    std::string why;
    if (!CIFSM::ValidLevels(model.m_nParentLevel, model.m_nChildLevel))
        return "a document with levels out of range was loaded";
    const int cols = 1 << model.m_nChildLevel;
    if (model.GetMappingCount() != cols * cols || model.m_glMaps.size() != model.m_mappings.size())
        return "a loaded model does not hold one entry per child block";
    if (model.m_nParentCols != 1 << model.m_nParentLevel || model.m_nChildCols != cols ||
        model.m_nShrinkX * model.m_nChildBlockW != model.m_nParentBlockW)
        return "a loaded model's geometry does not follow from its levels";
    for (int k = 0; k < model.GetMappingCount(); ++k) {
        const CMapping& m = *model.m_mappings[k];
        if (m.m_nRangeX != k % cols || m.m_nRangeY != k / cols)
            return "a loaded entry's child block does not follow from its position";
    }

    const std::vector<BYTE> again = DocumentBytes(model);
    if (again.size() > size || std::memcmp(again.data(), data, again.size()) != 0)
        return "storing a loaded document does not give back its bytes";

    CDib start;
    CDib next;
    CDib nextFast;
    MakeBlankImage(start, 77);
    MakeBlankImage(next);
    MakeBlankImage(nextFast);
    if (!model.Decode(start, next, &why) || !DecodeIteration(model, start, nextFast, {Engine::Fast, 1}, &why))
        return "a loaded document does not decode: " + why;
    if (std::memcmp(next.m_pBits, nextFast.m_pBits, 65536) != 0)
        return "the fast decoding of a loaded document differs from the plain one";
    return {};
}

// Splits the bytes at NULs into an argument list and parses it. The parser never
// throws; what it accepts is a runnable command, what it refuses it explains.
inline std::string CheckArgs(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> args;
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(std::move(current));
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    if (size > 0)
        args.push_back(std::move(current));

    cli::ParseResult parsed;
    try {
        parsed = cli::ParseArgs(args);
    } catch (...) {
        return "the argument parser threw";
    }
    if (!parsed.ok)
        return parsed.error.empty() ? "a refused command line gave no reason" : std::string();

    const cli::Options& o = parsed.options;
    using cli::Command;
    if (!CIFSM::ValidLevels(o.parentLevel, o.childLevel))
        return "an accepted command line holds levels out of range";
    if (o.iterations < 0 || o.iterations > cli::kMaxIterations)
        return "an accepted command line holds an iteration count outside 0 to the limit";
    if (o.maxPixels < 0 || o.maxPixels > limits::kMaxPixels)
        return "an accepted command line holds a pixel limit outside 1 to the largest";
    if (o.format && o.command != Command::Import && o.command != Command::ErrorMap &&
        o.command != Command::Decompress)
        return "an accepted command line holds --format for a command that writes no picture";
    if (o.threads < 0 || o.threads > cli::MaxThreads())
        return "an accepted command line holds a thread count outside 0 to the limit";
    if (o.refined && o.parentLevel > kRefinedMaxParentLevel)
        return "an accepted --refined command line holds a parent level the refined search refuses";
    if (o.untilConverged && o.command != Command::Decode)
        return "an accepted command line other than decode holds --until-converged";
    if (o.measure != cli::MapMeasure::pixel && o.command != Command::ErrorMap)
        return "an accepted command line other than errormap holds a block measure";
    if (o.fit != cli::ImportFit::crop && o.command != Command::Import)
        return "an accepted command line other than import holds --fit";
    if (o.command == Command::ErrorMap && o.target.empty())
        return "an accepted errormap has no target";
    if (o.scale < 1 || o.scale > 8 || (o.scale != 1 && o.command != Command::Decompress))
        return "an accepted command line holds a scale outside 1 to 8, or one for a command without it";
    if (!(o.bpp >= 0 && o.bpp <= 8) || !(o.quality >= 0 && o.quality <= 100))
        return "an accepted command line holds a rate outside its range";
    std::size_t wanted = 1;
    switch (o.command) {
    case Command::Help:
    case Command::Version: return {};
    case Command::CompareSearch:
        // One image or more, nothing written.
        return o.inputs.empty() ? "an accepted compare-search names no image" : std::string();
    case Command::Rd:
        // One picture or more; the plot file is optional.
        return o.inputs.empty() ? "an accepted rd names no picture" : std::string();
    case Command::New:
    case Command::Demo: wanted = 0; break;
    case Command::Psnr: wanted = 2; break;
    default: break;
    }
    if (o.inputs.size() != wanted)
        return "an accepted command line has the wrong number of files";
    const bool needsOutput = o.command != Command::Info && o.command != Command::Psnr;
    if (needsOutput && o.output.empty())
        return "an accepted command line has no output";
    return {};
}

// A picture of any format from the bytes: a refusal says why and leaves the output as
// it was; an accepted picture has a size within the limits and every pixel, says
// rightly whether it is gray, and goes through the gray conversion and both fits.
inline std::string CheckPicture(const std::uint8_t* data, std::size_t size)
{
    picture::RgbImage image{1, 1, {1, 2, 3}, false};
    std::string reason;
    bool read = false;
    try {
        read = picture::DecodePicture(std::vector<std::uint8_t>(data, data + size), image, &reason);
    } catch (...) {
        return "the picture reader threw";
    }
    if (!read) {
        if (image.width != 1 || image.rgb != std::vector<std::uint8_t>{1, 2, 3})
            return "a refused picture changed the output";
        return CheckReasonWords(reason);
    }
    if (!limits::SidesWithin(image.width, image.height))
        return "an accepted picture has a size outside 1 to 16384";
    if (image.rgb.size() != std::size_t(image.width) * image.height * 3)
        return "an accepted picture does not hold every pixel";
    bool gray = true;
    for (std::size_t i = 0; i < image.rgb.size(); i += 3)
        gray = gray && image.rgb[i] == image.rgb[i + 1] && image.rgb[i] == image.rgb[i + 2];
    if (gray != image.gray)
        return "an accepted picture says wrongly whether it is gray";
    // Small pictures only: the fits cost a pass over every pixel.
    if (std::size_t(image.width) * image.height <= 1u << 16) {
        const picture::GrayImage luma = picture::ToGray(image);
        for (picture::Fit fit : {picture::Fit::crop, picture::Fit::scale})
            if (picture::FitSquare(luma, 256, fit).pixels.size() != 65536)
                return "a fitted picture is not 256 x 256";
    }
    return {};
}

}  // namespace fuzzcheck
