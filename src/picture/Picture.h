// Pictures of any size and common file format, as 8-bit gray planes: reading, the
// conversion to gray and to the coder's 256 x 256, and writing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Plane.h"

namespace picture {

// The base's planes (platform/Plane.h) under the names the picture code has used.
using GrayImage = GrayPlane;
using RgbImage = RgbPlane;

// Reads PNG, JPEG, GIF, TIFF, WebP, PBM/PGM/PPM and BMP (every bit depth the BMP reader
// takes) by their contents, not their names; a JPEG or TIFF is turned as its recorded
// orientation says. "-" is standard input. False with a reason in words ("not a PNG,
// JPEG, GIF, TIFF, WebP, PBM, PGM, PPM or BMP file", "the file ends early", ...) and `out`
// unchanged when the file cannot be read.
bool ReadPicture(const std::string& path, RgbImage& out, std::string* reason);

// The same from the file's bytes.
bool DecodePicture(const std::vector<std::uint8_t>& bytes, RgbImage& out, std::string* reason);

// Luma by the Rec. 601 weights, 0.299 R + 0.587 G + 0.114 B in thousandths, half up;
// the weights add to 1000, so a gray pixel keeps its value.
inline std::uint8_t Luma(unsigned r, unsigned g, unsigned b)
{
    return static_cast<std::uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000);
}

// Luma of every pixel.
GrayImage ToGray(const RgbImage& image);

// Whether every pixel is gray (red, green and blue equal); true without pixels.
bool IsGray(const RgbImage& image);

// Each gray sample as three equal ones, `gray` set.
RgbImage ToRgb(const GrayImage& image);

// ReadPicture then ToGray.
bool ReadGray(const std::string& path, GrayImage& out, std::string* reason);

enum class Fit { crop, scale };
// `side` x `side`: `crop` scales the shorter side to `side` and keeps the centre;
// `scale` scales the whole image to the square (aspect not kept). Downscaling
// filters by area, upscaling by a bicubic (Catmull-Rom) kernel; a side already
// right is copied.
GrayImage FitSquare(const GrayImage& image, int side, Fit fit);

// The name's extension in lower case, with its dot (".png"); empty when the last part
// of the path has none. The writers choose their format by it.
std::string Extension(const std::string& path);

// The formats the writers write.
enum class FileFormat { png, pgm, ppm, bmp };
// The format the name's extension names (.png, .pgm, .ppm, .bmp); false for any other.
bool FormatOfName(const std::string& path, FileFormat& format);

// Writers in a given format, through the one save path: a failed write keeps the old
// file. PNG (8-bit gray or RGB, compressed once), binary PGM (P5) and PPM (P6) of 8-bit
// samples, BMP (gray: 8-bit with a 256-entry gray ramp; colour: 24 bits a pixel;
// bottom-up rows). A gray picture as PPM has three equal samples a pixel; a colour
// picture is not written as PGM.
bool WriteGray(const std::string& path, const GrayImage& image, FileFormat format, std::string* reason);
bool WriteRgb(const std::string& path, const RgbImage& image, FileFormat format, std::string* reason);

// Writers by the name's extension: gray .png, .pgm, .bmp; colour .png, .ppm, .bmp.
bool WriteGray(const std::string& path, const GrayImage& image, std::string* reason);
bool WriteRgbPng(const std::string& path, const RgbImage& image, std::string* reason);
bool WriteRgb(const std::string& path, const RgbImage& image, std::string* reason);

// The bytes of the .bmp that WriteGray writes: 8 bits a pixel, a 256-entry gray ramp,
// rows bottom-up and padded to 4 bytes, pixels at offset 1078. For 256 x 256 these are
// the bytes of every BMP the tool writes.
std::vector<std::uint8_t> EncodeGrayBmpFile(const GrayImage& image);

// The bytes of the .bmp that WriteRgb writes: 24 bits a pixel (blue, green, red), no
// palette, rows bottom-up and padded to 4 bytes, pixels at offset 54.
std::vector<std::uint8_t> EncodeRgbBmpFile(const RgbImage& image);

}  // namespace picture
