// The decoded pictures beside which tools/crops.sh sets its crops: a gray picture coded
// by the adaptive coder within a rate's bytes (as `compress --bpp` does) and by each
// named comparison codec at its best PSNR within the same bytes (as `rd` does). Writes
// OUT/NAME.png for each coder that gives a file and prints one line a coder,
// "NAME BYTES PSNR", or "NAME - -" when no file fits; a codec this build lacks is
// said on standard error and left out. Not installed.
//   korvane-crops PICTURE BPP OUT CODEC...
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "adaptive/Codec.h"
#include "codecs/Codecs.h"
#include "measure/Budget.h"
#include "measure/Measure.h"
#include "picture/Picture.h"

namespace {

int Fail(const std::string& what, const std::string& reason)
{
    std::fprintf(stderr, "korvane-crops: %s: %s\n", what.c_str(), reason.c_str());
    return 1;
}

void Say(const char* name, std::size_t bytes, const picture::GrayImage& decoded, const picture::GrayImage& image)
{
    const std::optional<double> db = measure::Psnr(decoded, image);
    std::printf("%s %zu %.2f\n", name, bytes, db ? *db : 0.0);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: korvane-crops PICTURE BPP OUT CODEC...\n");
        return 2;
    }
    const std::string path = argv[1];
    const std::string out = argv[3];
    picture::GrayImage image;
    std::string reason;
    if (!picture::ReadGray(path, image, &reason))
        return Fail(path, reason);
    const double pixels = double(image.width) * double(image.height);
    const auto budget = static_cast<std::size_t>(std::floor(std::stod(argv[2]) * pixels / 8.0 + 1e-9));

    adaptive::EncodeOptions options;
    options.bpp = double(budget) * 8.0 / pixels;
    std::vector<std::uint8_t> file;
    picture::GrayImage decoded;
    if (adaptive::Encode(image, options, file, &reason) && file.size() <= budget) {
        if (!adaptive::Decode(file, 1, decoded, &reason))
            return Fail(path, reason);
        if (!picture::WriteGray(out + "/adaptive.png", decoded, &reason))
            return Fail(out + "/adaptive.png", reason);
        Say("adaptive", file.size(), decoded, image);
    } else {
        std::printf("adaptive - -\n");
    }

    for (int i = 4; i < argc; ++i) {
        const codecs::Codec* codec = nullptr;
        for (const codecs::Codec& c : codecs::kCodecs)
            if (std::strcmp(codecs::Name(c), argv[i]) == 0)
                codec = &c;
        if (!codec) {
            std::fprintf(stderr, "korvane-crops: %s: not a codec of this build\n", argv[i]);
            continue;
        }
        measure::BudgetSearch search = codecs::Search(*codec, image);
        std::optional<measure::Point> best;
        if (!search.BestWithin(budget, best, &reason))
            return Fail(path, reason);
        if (!best) {
            std::printf("%s - -\n", argv[i]);
            continue;
        }
        if (!codecs::Encode(*codec, image, best->quality, file, &reason) ||
            !codecs::Decode(*codec, file, decoded, &reason))
            return Fail(path, reason);
        const std::string target = out + "/" + argv[i] + ".png";
        if (!picture::WriteGray(target, decoded, &reason))
            return Fail(target, reason);
        Say(argv[i], file.size(), decoded, image);
    }
    return 0;
}
