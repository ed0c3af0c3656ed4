// compress: a picture to a .kfc file, with one line of figures; decompress: back.
#include "cli/AdaptiveCommands.h"

#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "adaptive/Codec.h"
#include "adaptive/Colour.h"
#include "adaptive/FileRead.h"
#include "measure/Measure.h"
#include "picture/Picture.h"
#include "platform/File.h"

namespace cli {

namespace {

int Refuse(const std::string& file, const std::string& reason)
{
    // Messages go to stderr, which leaves standard output to the figures. The 1 is the exit status
    // the usage text gives for an input or output failure.
    std::fprintf(stderr, "%s: %s\n", PrintableFileName(file).c_str(), reason.c_str());
    return 1;
}

// Writes the coded file of a `width` x `height` picture as the output, then its line
// of figures (the PSNR of a decoded picture the same as the original as 99).
int SaveWithFigures(const Options& opt, const std::vector<std::uint8_t>& file, int width, int height,
                    std::optional<double> psnr)
{
    const std::string& input = opt.inputs[0];
    if (!psnr)
        return Refuse(input, "the coded file decodes to a different size");
    std::string reason;
    if (!SaveBytes(opt.output, file.data(), file.size(), &reason))
        return Refuse(opt.output, "Write error (" + reason + ")");
    const double bpp = 8.0 * static_cast<double>(file.size()) / (static_cast<double>(width) * height);
    // With the file on standard output, the figures go to standard error.
    std::fprintf(NamesStandardOutput(opt.output) ? stderr : stdout, "bytes %zu bpp %.4f psnr %.2f\n", file.size(), bpp,
                 measure::FiniteDb(*psnr));
    return 0;
}

// The colour file of a colour picture, with the PSNR over its red, green and blue.
int CompressColour(const Options& opt, const picture::RgbImage& image, const adaptive::EncodeOptions& options)
{
    const std::string& input = opt.inputs[0];
    std::string reason;
    std::vector<std::uint8_t> file;
    if (!adaptive::EncodeColour(image, options, file, &reason))
        return Refuse(input, reason);
    picture::RgbImage decoded;
    if (!adaptive::DecodeColour(file, 1, decoded, &reason))
        return Refuse(input, "the coded file does not decode (" + reason + ")");
    return SaveWithFigures(opt, file, image.width, image.height, measure::Psnr(decoded, image));
}

}  // namespace

int Compress(const Options& opt)
{
    adaptive::EncodeOptions options;
    options.bpp = opt.bpp;
    options.quality = opt.quality;
    options.threads = opt.threads;
    const std::string& input = opt.inputs[0];
    picture::RgbImage source;
    std::string reason;
    if (!picture::ReadPicture(input, source, &reason))
        return Refuse(input, reason);
    // A gray picture is coded as gray with --colour too.
    if (opt.colour && !source.gray)
        return CompressColour(opt, source, options);
    const picture::GrayImage image = picture::ToGray(source);
    std::vector<std::uint8_t> file;
    if (!adaptive::Encode(image, options, file, &reason))
        return Refuse(input, reason);
    picture::GrayImage decoded;
    if (!adaptive::Decode(file, 1, decoded, &reason))
        return Refuse(input, "the coded file does not decode (" + reason + ")");
    return SaveWithFigures(opt, file, image.width, image.height, measure::Psnr(decoded, image));
}

int Decompress(const Options& opt)
{
    const std::string& input = opt.inputs[0];
    using F = picture::FileFormat;
    // --format, else the name's extension; standard output takes PGM or PPM.
    F format = opt.format.value_or(F::pgm);
    const bool chosen = opt.format || picture::FormatOfName(opt.output, format);
    const bool toStandardOutput = !chosen && NamesStandardOutput(opt.output);
    if (!chosen && !toStandardOutput)
        return Refuse(opt.output, "the name does not end in .png, .pgm, .ppm or .bmp (or give --format)");

    std::vector<std::uint8_t> bytes;
    std::string reason;
    bool unreadable = false;
    if (!adaptive::ReadCodedFile(input, bytes, &reason, &unreadable))
        return Refuse(input, unreadable ? "Read error (" + reason + ")" : reason);
    // A colour file as a colour PNG, PPM or BMP; as PGM its luma.
    const bool colour = adaptive::IsColour(bytes);
    if (toStandardOutput)
        format = colour ? F::ppm : F::pgm;
    if (colour && format != F::pgm) {
        picture::RgbImage image;
        if (!adaptive::DecodeColour(bytes, opt.scale, image, &reason))
            return Refuse(input, reason);
        if (!picture::WriteRgb(opt.output, image, format, &reason))
            return Refuse(opt.output, "Write error (" + reason + ")");
        return 0;
    }
    picture::GrayImage image;
    if (!adaptive::Decode(bytes, opt.scale, image, &reason))
        return Refuse(input, reason);
    if (!picture::WriteGray(opt.output, image, format, &reason))
        return Refuse(opt.output, "Write error (" + reason + ")");
    return 0;
}

}  // namespace cli
