// The .kfc file: a fixed header, then the arithmetic-coded payload.
//
// Byte layout (multi-byte fields little-endian):
//   0  4  magic: 'K' 'F' 'C' 0x1A
//   4  1  format version, 2, or 4 when the smallest blocks are 2 x 2, or 6 with the
//         residual layer (any smallest block)
//   5  2  image width, 8..16384
//   7  2  image height, 8..16384; width x height at most limits::MaxPixels()
//   9  1  log2 of the largest block side, 5 or 6 (32 or 64 pixels)
//  10  1  log2 of the smallest block side, 2..(largest); 1 in version 4 (and
//         at most five block sizes: 32 down to 2)
//  11  1  log2 of the scale denominator S, 1..6: a scale index k stands for k / S
//  12  1  largest |k|, 1..2S (|scale| at most 2)
//  13  1  mean step q, 1..32: a mean index i stands for the gray level i q
//  14  1  isometries tried, 1 or 8
//  15  1  decoding iterations at most, 1..64
//  16  1  deblocking strength, 0 (off)..15
//  17  5  log2 of the domain lattice step of each block size, largest first, 1..(log2
//         of the block side + 1); 0 for sizes below the smallest
//  22  4  payload bytes
//  26  4  CRC-32 (the zlib polynomial) of bytes 0..25 followed by bytes 30 to the end
//  30 24  loop filter taps, signed bytes c / 256, for the offsets below; all 0 for none
//  54     payload
// Version 6 (any smallest block side, 2 x 2 included) adds the residual layer: byte 54
// is the residual step r, 1..255 (transform coefficients in steps of r / 4 gray
// levels; 0: no residual layer, as the planes of a colour file without one), and the
// range-coded symbols start at byte 55; the payload bytes (22) count from byte 54.
// The image is coded padded on the right and at the bottom to whole largest blocks by
// repeating its last column and row; decoding crops the padding off.
//
// A colour file (format version 3, or 5 when a plane is of version 4, or 7 when a plane
// has the residual layer, every plane then of version 6) holds three such planes, Y', Cb
// and Cr:
//   0 54  as above, with version 3, describing the picture's size and its Y' plane
//         (payload bytes: the Y' payload's); the CRC covers the whole file as above
//  54 45  the Cb plane's record, 99 45 the Cr plane's:
//          0  2  plane width, 2  2  plane height: each max(8, ceil(side / 2))
//          4 13  bytes 9..21 of a gray header (block sizes .. domain steps)
//         17 24  loop filter taps
//         41  4  payload bytes
// 144     the Y' payload, then the Cb payload, then the Cr payload
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Limits.h"

namespace adaptive {

inline constexpr std::uint8_t kMagic[4] = {'K', 'F', 'C', 0x1A};
inline constexpr int kVersion = 2;
// A gray file whose smallest blocks are 2 x 2; its colour kind.
inline constexpr int kFineVersion = 4;
inline constexpr int kFineColourVersion = 5;
// A gray file with the residual layer (its payload starts with the residual step); the
// colour file of three such planes.
inline constexpr int kResidualVersion = 6;
inline constexpr int kResidualColourVersion = 7;
inline constexpr std::size_t kHeaderBytes = 54;
inline constexpr std::size_t kFilterAt = 30;
// The loop filter: pixel p becomes p + sum of c_k (p[+o_k] + p[-o_k] - 2 p) / 256 over
// the 24 offsets o_k of a 7 x 7 window's upper half, row by row: (1,0) (2,0) (3,0),
// then (-3,dy)..(3,dy) for dy = 1, 2, 3.
inline constexpr int kFilterTaps = 24;
inline constexpr int kFilterReach = 3;
inline constexpr int kFilterOffsets[kFilterTaps][2] = {
    {1, 0},  {2, 0},  {3, 0},                                           //
    {-3, 1}, {-2, 1}, {-1, 1}, {0, 1}, {1, 1}, {2, 1}, {3, 1},          //
    {-3, 2}, {-2, 2}, {-1, 2}, {0, 2}, {1, 2}, {2, 2}, {3, 2},          //
    {-3, 3}, {-2, 3}, {-1, 3}, {0, 3}, {1, 3}, {2, 3}, {3, 3}};
inline constexpr int kFilterLog2 = 8;
inline constexpr int kMaxLevels = 5;
inline constexpr int kMinSide = 8;
inline constexpr int kMaxSide = limits::kMaxSide;
inline constexpr int kColourVersion = 3;
inline constexpr std::size_t kPlaneRecordBytes = 45;
inline constexpr std::size_t kColourHeaderBytes = kHeaderBytes + 2 * kPlaneRecordBytes;

inline bool IsColourVersion(int version)
{
    return version == kColourVersion || version == kFineColourVersion || version == kResidualColourVersion;
}
inline bool IsGrayVersion(int version)
{
    return version == kVersion || version == kFineVersion || version == kResidualVersion;
}

// A chroma plane's side for a picture's side: half, rounded up, and at least kMinSide
// (a plane narrower than that is coded padded by repeating its last column or row).
inline int ChromaSide(int side)
{
    const int half = (side + 1) / 2;
    return half < kMinSide ? kMinSide : half;
}

struct Parameters {
    int width = 0;
    int height = 0;
    int topLog2 = 5;
    int minLog2 = 2;
    int scaleLog2 = 3;
    int scaleMax = 8;
    int meanStep = 2;
    int isometries = 8;
    int iterations = 16;
    int deblock = 0;
    int domainStepLog2[kMaxLevels] = {};  // by level, 0 the largest blocks
    int filter[kFilterTaps] = {};         // -128..127
    int residualStep = 0;                 // 1..255 (r / 4 gray levels), 0: no residual layer

    int Levels() const { return topLog2 - minLog2 + 1; }
};

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0);

// The CRC-32 a whole file of `size` >= kHeaderBytes bytes should carry at offset 26:
// that of every byte but the four of the CRC itself.
std::uint32_t FileCrc(const std::uint8_t* file, std::size_t size);

// The parameters' own limits (those listed above), the image within the picture limits
// in force (platform/Limits.h); the reason in words when broken.
bool CheckParameters(const Parameters& p, std::string* reason);

// The version of a gray file of these parameters: 6 with the residual layer, else 4 when
// its smallest blocks are 2 x 2 (which a version 2 file cannot hold), else 2.
inline int VersionOf(const Parameters& p)
{
    return p.residualStep > 0 ? kResidualVersion : p.minLog2 < 2 ? kFineVersion : kVersion;
}

// A file's header on its own, gray or colour, for a reader that has the header and not
// yet the rest. CheckFileStart checks the magic, that the `size` bytes given hold the
// whole header (kHeaderBytes, or kColourHeaderBytes for a colour version) and the
// version; `fileBytes` is then the file's whole length by the header's payload byte
// counts. CheckHeaderFields then checks every other field of that header as decoding
// would (the picture within the limits in force); the CRC-32 needs the whole file.
bool CheckFileStart(const std::uint8_t* header, std::size_t size, std::uint64_t& fileBytes, std::string* reason);
bool CheckHeaderFields(const std::uint8_t* header, std::string* reason);

// The reason a file of `size` bytes does not have the `fileBytes` its header gives ("the
// file has 3 bytes after its payload"); empty when it has.
std::string LengthReason(std::uint64_t size, std::uint64_t fileBytes);

// Header and payload as one file.
std::vector<std::uint8_t> WriteFile(const Parameters& p, const std::vector<std::uint8_t>& payload);

// Checks the whole file (magic, version, every field, length, CRC) before anything is
// allocated; on success `p` holds the header and `payload`/`payloadSize` the payload.
bool ReadHeader(const std::vector<std::uint8_t>& file, Parameters& p, const std::uint8_t*& payload,
                std::size_t& payloadSize, std::string* reason);

// Whether the bytes start as a colour file does (magic and version 3, 5 or 7); nothing
// else is checked.
bool IsColourFile(const std::vector<std::uint8_t>& file);

// The colour file of the gray files of its Y', Cb and Cr planes, each as WriteFile
// makes it (the chroma planes ChromaSide of the Y' plane's sides): version 7 when a
// plane is of version 6 (the others then given the residual step 0), 5 when a plane is
// of version 4, else 3.
std::vector<std::uint8_t> WriteColourFile(const std::vector<std::uint8_t> (&planes)[3]);

// Checks a colour file's magic, version, length, CRC and plane sizes; on success
// `planes` holds its Y', Cb and Cr planes as gray files (their fields and payloads are
// checked when they are read as such).
bool SplitColourFile(const std::vector<std::uint8_t>& file, std::vector<std::uint8_t> (&planes)[3],
                     std::string* reason);

}  // namespace adaptive
