// The colour table of the adaptive coder: for each picture and rate, the colour file's
// bytes and PSNR over red, green and blue, and colour JPEG (4:2:0, optimised Huffman
// tables) at its best PSNR within the same bytes; and, with --offsets, the chroma
// quality offsets tried one by one. Not installed; tools/colour-table.sh runs it.
// --cr-delta D codes Cr at D more than the offset Cb has.
//   korvane-colour-rd [--offsets A,B,...] [--cr-delta D] [--rates R,S,...] PICTURE...
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "adaptive/Colour.h"
#include "codecs/Codecs.h"
#include "measure/Budget.h"
#include "measure/Measure.h"
#include "picture/Picture.h"

namespace {

std::vector<double> Numbers(const std::string& text)
{
    std::vector<double> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        out.push_back(std::stod(item));
    return out;
}

// The PSNR over red, green and blue as the table prints it: 99 for identical pictures.
double Figure(const picture::RgbImage& decoded, const picture::RgbImage& image)
{
    const std::optional<double> db = measure::Psnr(decoded, image);
    if (!db) {
        std::fprintf(stderr, "a decoded picture of a different size\n");
        std::exit(1);
    }
    return measure::FiniteDb(*db);
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<double> offsets;
    double crDelta = 0;
    std::vector<double> rates = {0.5, 1, 2};
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--offsets" && i + 1 < argc)
            offsets = Numbers(argv[++i]);
        else if (arg == "--cr-delta" && i + 1 < argc)
            crDelta = std::stod(argv[++i]);
        else if (arg == "--rates" && i + 1 < argc)
            rates = Numbers(argv[++i]);
        else
            names.push_back(arg);
    }
    if (names.empty()) {
        std::fprintf(stderr, "usage: korvane-colour-rd [--offsets A,B,...] [--cr-delta D] [--rates R,S,...] PICTURE...\n");
        return 2;
    }
    const bool tuning = !offsets.empty();
    if (!tuning) {
        offsets = {adaptive::ColourTuning{}.cbOffset};
        crDelta = adaptive::ColourTuning{}.crOffset - adaptive::ColourTuning{}.cbOffset;
    }
    if (tuning)
        std::printf("%-16s %5s %7s %8s %8s\n", "picture", "bpp", "offset", "bytes", "psnr");
    else
        std::printf("%-16s %5s %8s %8s %8s %8s %8s\n", "picture", "bpp", "bytes", "psnr", "jpeg", "psnr", "gain");
    for (const std::string& name : names) {
        picture::RgbImage image;
        std::string reason;
        if (!picture::ReadPicture(name, image, &reason)) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), reason.c_str());
            return 1;
        }
        const std::string shortName = name.substr(name.find_last_of('/') + 1);
        // Colour JPEG at its best PSNR within each colour file's bytes.
        measure::BudgetSearch jpeg = codecs::ColourJpegSearch(image);
        if (!tuning) {
            // What the conversion alone keeps: Y'CbCr 4:2:0 and back, uncoded.
            const adaptive::ColourPlanes planes = adaptive::ToPlanes(image);
            const picture::RgbImage back = adaptive::FromPlanes(planes.luma, planes.chroma[0], planes.chroma[1]);
            std::printf("%-16s %5s %8s %8.2f  (Y'CbCr 4:2:0 and back, uncoded)\n", shortName.c_str(), "-", "-",
                        Figure(back, image));
        }
        for (double bpp : rates) {
            for (double offset : offsets) {
                adaptive::EncodeOptions options;
                options.bpp = bpp;
                adaptive::ColourTuning t;
                t.cbOffset = offset;
                t.crOffset = offset + crDelta;
                std::vector<std::uint8_t> file;
                picture::RgbImage decoded;
                if (!adaptive::EncodeColour(image, options, t, file, &reason) ||
                    !adaptive::DecodeColour(file, 1, decoded, &reason)) {
                    std::fprintf(stderr, "%s at %g bpp: %s\n", name.c_str(), bpp, reason.c_str());
                    return 1;
                }
                const double psnr = Figure(decoded, image);
                if (tuning) {
                    std::printf("%-16s %5.2f %7.2f %8zu %8.2f\n", shortName.c_str(), bpp, offset, file.size(), psnr);
                    continue;
                }
                std::optional<measure::Point> best;
                if (!jpeg.BestWithin(file.size(), best, &reason)) {
                    std::fprintf(stderr, "JPEG: %s\n", reason.c_str());
                    return 1;
                }
                if (best) {
                    const double jpegPsnr = measure::FiniteDb(best->psnr);
                    std::printf("%-16s %5.2f %8zu %8.2f %8zu %8.2f %+8.2f\n", shortName.c_str(), bpp, file.size(), psnr,
                                best->bytes, jpegPsnr, psnr - jpegPsnr);
                } else {
                    std::printf("%-16s %5.2f %8zu %8.2f %8s %8s\n", shortName.c_str(), bpp, file.size(), psnr, "-", "-");
                }
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
