// The .kfc header: writing, and the one check of every field before decoding.
#include "adaptive/Format.h"
#include "platform/Failure.h"

#include <array>
#include <cstring>

namespace adaptive {

namespace {

// Turns Parameters and a payload into a gray .kfc file and back, and packs three gray files into
// one colour file or splits it again. Header numbers are little-endian. The readers settle magic,
// version, length and CRC before the fields, so that damage is reported as damage and not as an
// odd field. Gray fields pass through ReadGrayFields and CheckParameters; a colour header reaches
// the same checks plane by plane, once PlaneHeader has rebuilt a gray header for each.
// CheckFileStart and CheckHeaderFields judge a header before its payload has been read.
std::array<std::uint32_t, 256> MakeCrcTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        // Each round takes one bit, lowest first. For n = 128 seven rounds just shift the bit down
        // to 1, and the eighth gives 0xEDB88320, so that is table[128].
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

// Overwrites two bytes already in `out`, which must reach at least to at + 2; it does not grow the
// vector. The low byte goes first (0x1234 becomes 34 12) and bits above the sixteenth are dropped.
void Put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v)
{
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v)
{
    Put16(out, at, v & 0xFFFF);
    Put16(out, at + 2, v >> 16);
}
std::uint32_t Get16(const std::uint8_t* p) { return p[0] | static_cast<std::uint32_t>(p[1]) << 8; }
std::uint32_t Get32(const std::uint8_t* p) { return Get16(p) | Get16(p + 2) << 16; }

}  // namespace

// `crc` is the result for the bytes before these: the complement on entry undoes the one on
// return, so a run over two pieces in turn equals one run over both joined.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc)
{
    static const std::array<std::uint32_t, 256> table = MakeCrcTable();
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Leaves out bytes 26..29, where the CRC itself is stored, so the value is the same before and
// after it is written. `size` must be at least 30 or the subtraction wraps; the readers test the
// length first.
std::uint32_t FileCrc(const std::uint8_t* file, std::size_t size)
{
    return Crc32(file + 30, size - 30, Crc32(file, 26));
}

namespace {

// The sides' own limits, and the picture within those in force.
bool CheckSize(int width, int height, std::string* reason)
{
    if (!limits::SidesWithin(width, height, kMinSide))
        return Fail(reason, "the image size " + std::to_string(width) + " x " + std::to_string(height) +
                                " is outside " + std::to_string(kMinSide) + ".." + std::to_string(kMaxSide) +
                                " pixels a side");
    return limits::PictureFits(width, height, reason, "the image");
}

}  // namespace

bool CheckParameters(const Parameters& p, std::string* reason)
{
    if (!CheckSize(p.width, p.height, reason))
        return false;
    // These are log2 of block sides: the largest blocks are 32 or 64 pixels, the smallest anything
    // from 2 up to the largest.
    if (p.topLog2 < 5 || p.topLog2 > 6 || p.minLog2 < 1 || p.minLog2 > p.topLog2 || p.Levels() > kMaxLevels)
        return Fail(reason, "the block sizes are not allowed");
    // The largest scale, scaleMax / 2^scaleLog2, may be at most 2: with scaleLog2 2 the limit is
    // 8, as 8 / 4 = 2. scaleLog2 is tested first, which keeps the shift in range.
    if (p.scaleLog2 < 1 || p.scaleLog2 > 6 || p.scaleMax < 1 || p.scaleMax > 2 << p.scaleLog2)
        return Fail(reason, "the scale quantiser is not allowed");
    if (p.meanStep < 1 || p.meanStep > 32)
        return Fail(reason, "the mean step is not allowed");
    if (p.isometries != 1 && p.isometries != 8)
        return Fail(reason, "the number of isometries is not 1 or 8");
    if (p.iterations < 1 || p.iterations > 64)
        return Fail(reason, "the number of decoding iterations is not allowed");
    if (p.deblock < 0 || p.deblock > 15)
        return Fail(reason, "the deblocking strength is not allowed");
    // The highest step falls by one with each level: with topLog2 5, level 0 takes 1..6 and level
    // 3 takes 1..3. Entries past the levels in use must be 0, so unused header bytes cannot vary.
    for (int l = 0; l < kMaxLevels; ++l) {
        const int step = p.domainStepLog2[l];
        const bool used = l < p.Levels();
        if (used ? step < 1 || step > p.topLog2 - l + 1 : step != 0)
            return Fail(reason, "a domain lattice step is not allowed");
    }
    return true;
}

// Writes the fields as given, without CheckParameters, and the casts cut each to its width. The
// caller must pass values within the limits, or reading the file back will refuse them or find
// others.
std::vector<std::uint8_t> WriteFile(const Parameters& p, const std::vector<std::uint8_t>& payload)
{
    std::vector<std::uint8_t> out(kHeaderBytes);
    std::memcpy(out.data(), kMagic, 4);
    out[4] = static_cast<std::uint8_t>(VersionOf(p));
    Put16(out, 5, static_cast<std::uint32_t>(p.width));
    Put16(out, 7, static_cast<std::uint32_t>(p.height));
    out[9] = static_cast<std::uint8_t>(p.topLog2);
    out[10] = static_cast<std::uint8_t>(p.minLog2);
    out[11] = static_cast<std::uint8_t>(p.scaleLog2);
    out[12] = static_cast<std::uint8_t>(p.scaleMax);
    out[13] = static_cast<std::uint8_t>(p.meanStep);
    out[14] = static_cast<std::uint8_t>(p.isometries);
    out[15] = static_cast<std::uint8_t>(p.iterations);
    out[16] = static_cast<std::uint8_t>(p.deblock);
    for (int l = 0; l < kMaxLevels; ++l)
        out[17 + l] = static_cast<std::uint8_t>(p.domainStepLog2[l]);
    // A tap is stored as a signed byte, -3 as 253, and ReadGrayFields casts it back through
    // int8_t. It must lie in -128..127 to survive the trip.
    for (int k = 0; k < kFilterTaps; ++k)
        out[kFilterAt + k] = static_cast<std::uint8_t>(static_cast<std::int8_t>(p.filter[k]));
    // The step has no header field: it goes out as the first payload byte, which Plan::FileBytes
    // counts too.
    if (p.residualStep > 0)
        out.push_back(static_cast<std::uint8_t>(p.residualStep));
    // `out` holds the header and perhaps the residual step here, so a payload of 100 bytes is
    // recorded as 100 or 101. This must come before the payload is appended, or it would be
    // counted twice.
    Put32(out, 22, static_cast<std::uint32_t>(out.size() - kHeaderBytes + payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    Put32(out, 26, FileCrc(out.data(), out.size()));
    return out;
}

namespace {

// The fields of a gray header (bytes 0..53), checked: every field's limits, the version
// that of the block sizes.
bool ReadGrayFields(const std::uint8_t* h, Parameters& p, std::string* reason)
{
    // Filled apart from `p`, so the caller's parameters stay as they were when a check fails.
    Parameters q;
    q.width = static_cast<int>(Get16(h + 5));
    q.height = static_cast<int>(Get16(h + 7));
    q.topLog2 = h[9];
    q.minLog2 = h[10];
    q.scaleLog2 = h[11];
    q.scaleMax = h[12];
    q.meanStep = h[13];
    q.isometries = h[14];
    q.iterations = h[15];
    q.deblock = h[16];
    for (int l = 0; l < kMaxLevels; ++l)
        q.domainStepLog2[l] = h[17 + l];
    for (int k = 0; k < kFilterTaps; ++k)
        q.filter[k] = static_cast<std::int8_t>(h[kFilterAt + k]);
    if (!CheckParameters(q, reason))
        return false;
    // The residual step lies in the payload, out of sight here, so a file of kResidualVersion is
    // not compared and may have either smallest block. For the other versions the block sizes must
    // lead back to the version byte.
    if (h[4] != kResidualVersion && VersionOf(q) != h[4])
        return Fail(reason, h[4] == kVersion ? "the block sizes are not allowed (2 x 2 blocks need version 4)"
                                             : "a version 4 file without 2 x 2 blocks");
    p = q;
    return true;
}

}  // namespace

// An empty string means the length is right; callers test for that. Comparing before subtracting
// keeps the unsigned difference from wrapping.
std::string LengthReason(std::uint64_t size, std::uint64_t fileBytes)
{
    const auto bytes = [](std::uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); };
    if (size < fileBytes)
        return "the file ends early (" + bytes(fileBytes - size) + " before the end of its payload)";
    if (size > fileBytes)
        return "the file has " + bytes(size - fileBytes) + " after its payload";
    return {};
}

// `payload` is set to point into `file`, so the vector must outlive it and not be resized. `p` is
// assigned at the very end, but `payload` and `payloadSize` may already have changed when the step
// check fails, so use them only after true.
bool ReadHeader(const std::vector<std::uint8_t>& file, Parameters& p, const std::uint8_t*& payload,
                std::size_t& payloadSize, std::string* reason)
{
    if (file.size() < 4 || std::memcmp(file.data(), kMagic, 4) != 0)
        return Fail(reason, "not a Korvane compressed image (.kfc) file");
    if (file.size() < kHeaderBytes)
        return Fail(reason, "the file ends inside its header");
    const std::uint8_t* h = file.data();
    if (IsColourVersion(h[4]))
        return Fail(reason, "a colour file, where a gray one is expected");
    if (!IsGrayVersion(h[4]))
        return Fail(reason, "format version " + std::to_string(h[4]) + " is not supported (only 2 to 7)");
    // Widened to 64 bits before the header is added: a size field of 0xFFFFFFFF would otherwise
    // wrap round to a total of 53 bytes.
    const std::uint32_t size = Get32(h + 22);
    const std::string length = LengthReason(file.size(), kHeaderBytes + std::uint64_t{size});
    if (!length.empty())
        return Fail(reason, length);
    if (FileCrc(h, file.size()) != Get32(h + 26))
        return Fail(reason, "the file is damaged (its CRC-32 does not match)");
    Parameters q;
    if (!ReadGrayFields(h, q, reason))
        return false;
    payload = h + kHeaderBytes;
    payloadSize = size;
    if (h[4] == kResidualVersion) {
        // The residual step leads the payload (0: no residual layer).
        if (size < 1)
            return Fail(reason, "the payload has no residual step");
        // The step is taken off the front, so a size field of 101 leaves 100 payload bytes for the
        // caller.
        q.residualStep = payload[0];
        ++payload;
        --payloadSize;
    }
    p = q;
    return true;
}

// Looks at no more than the magic and the version byte, so a true answer may still be a file cut
// short; SplitColourFile does the full checks.
bool IsColourFile(const std::vector<std::uint8_t>& file)
{
    return file.size() > 4 && std::memcmp(file.data(), kMagic, 4) == 0 && IsColourVersion(file[4]);
}

namespace {

// Where a chroma plane's record starts: plane 1 (Cb) or 2 (Cr).
std::size_t RecordAt(int plane) { return kHeaderBytes + static_cast<std::size_t>(plane - 1) * kPlaneRecordBytes; }

// Record fields: the plane's size, the header bytes 9..21, the filter taps, the payload size.
constexpr std::size_t kRecordSize = 0;
// Each offset is where the part before ends: size 0..3, fields 4..16, taps 17..40, payload size
// 41..44. Two such records of 45 bytes after the 54 of the gray header make the 144 of a colour
// one.
constexpr std::size_t kRecordFields = 4;
constexpr std::size_t kRecordFieldBytes = 13;
constexpr std::size_t kRecordFilter = 17;
constexpr std::size_t kRecordPayload = 41;

}  // namespace

// `given` are three whole gray files in the order Y', Cb, Cr, each at least a header long. Nothing
// is checked here: chroma sizes that do not match the picture come to light when the file is read.
std::vector<std::uint8_t> WriteColourFile(const std::vector<std::uint8_t> (&given)[3])
{
    // With a plane of version 6 every plane is: the others get the residual step 0 (the
    // same symbols).
    bool fine = false;
    bool residual = false;
    for (const std::vector<std::uint8_t>& plane : given) {
        fine |= plane[4] == kFineVersion;
        residual |= plane[4] == kResidualVersion;
    }
    std::vector<std::uint8_t> planes[3];
    for (int c = 0; c < 3; ++c) {
        planes[c] = given[c];
        // The added step byte belongs to the payload, so the size field grows by one with it. The
        // plane's own CRC is now out of date, which does no harm because it is not carried over.
        if (residual && planes[c][4] != kResidualVersion) {
            planes[c][4] = kResidualVersion;
            planes[c].insert(planes[c].begin() + kHeaderBytes, 0);
            Put32(planes[c], 22, Get32(planes[c].data() + 22) + 1);
        }
    }
    // The Y' header serves as the picture's, so its size field counts the Y' payload alone, not
    // all three.
    std::vector<std::uint8_t> out(planes[0].begin(), planes[0].begin() + kHeaderBytes);
    out[4] = residual ? kResidualColourVersion : fine ? kFineColourVersion : kColourVersion;
    out.resize(kColourHeaderBytes);
    for (int c = 1; c <= 2; ++c) {
        const std::uint8_t* h = planes[c].data();
        // Points into `out`, so it holds only until the payloads are appended below, which may
        // move the buffer.
        std::uint8_t* r = out.data() + RecordAt(c);
        std::memcpy(r + kRecordSize, h + 5, 4);
        std::memcpy(r + kRecordFields, h + 9, kRecordFieldBytes);
        std::memcpy(r + kRecordFilter, h + kFilterAt, kFilterTaps);
        std::memcpy(r + kRecordPayload, h + 22, 4);
    }
    // The payloads follow one another with no marks between them; the three size fields alone tell
    // where each begins.
    for (const std::vector<std::uint8_t>& plane : planes)
        out.insert(out.end(), plane.begin() + kHeaderBytes, plane.end());
    Put32(out, 26, FileCrc(out.data(), out.size()));
    return out;
}

namespace {

// The gray header (bytes 0..53, no CRC) of plane `c` of a colour header, as
// SplitColourFile gives that plane: the picture's fields for Y', a record's for Cb and
// Cr; a version 5 file's planes with 2 x 2 blocks are of version 4, a version 7 file's
// planes all of version 6.
void PlaneHeader(const std::uint8_t* h, int c, std::uint8_t (&plane)[kHeaderBytes])
{
    // For Cb and Cr the record then replaces all but the magic and the CRC bytes. Those still hold
    // the whole file's CRC, so SplitColourFile must write a new one.
    std::memcpy(plane, h, kHeaderBytes);
    if (c > 0) {
        const std::uint8_t* r = h + RecordAt(c);
        std::memcpy(&plane[5], r + kRecordSize, 4);
        std::memcpy(&plane[9], r + kRecordFields, kRecordFieldBytes);
        std::memcpy(&plane[kFilterAt], r + kRecordFilter, kFilterTaps);
        std::memcpy(&plane[22], r + kRecordPayload, 4);
    }
    // Comes after the record is copied, since plane[10] must be this plane's own minLog2. In a
    // version 5 file with minLog2 1 for Y' and 2 for Cb, Y' becomes version 4 and Cb kVersion.
    plane[4] = static_cast<std::uint8_t>(h[4] == kResidualColourVersion                 ? kResidualVersion
                                         : h[4] == kFineColourVersion && plane[10] == 1 ? kFineVersion
                                                                                        : kVersion);
}

const char* const kPlaneNames[3] = {"the Y' plane", "the Cb plane", "the Cr plane"};

// The fields of a colour header (bytes 0..143): the picture's size, the planes' sizes
// and the fields of each plane as a gray header.
bool CheckColourFields(const std::uint8_t* h, std::string* reason)
{
    const int width = static_cast<int>(Get16(h + 5));
    const int height = static_cast<int>(Get16(h + 7));
    if (!CheckSize(width, height, reason))
        return false;
    for (int c = 1; c <= 2; ++c) {
        const std::uint8_t* r = h + RecordAt(c);
        if (static_cast<int>(Get16(r)) != ChromaSide(width) || static_cast<int>(Get16(r + 2)) != ChromaSide(height))
            return Fail(reason, "the colour planes' sizes do not match the picture's");
    }
    // A version 5 file's planes are read as version 4 files (2 x 2 blocks allowed), but
    // at least one of them must have 2 x 2 blocks.
    const bool fine = h[4] == kFineColourVersion;
    if (fine && h[10] != 1 && h[RecordAt(1) + kRecordFields + 1] != 1 && h[RecordAt(2) + kRecordFields + 1] != 1)
        return Fail(reason, "a version 5 file without 2 x 2 blocks");
    for (int c = 0; c < 3; ++c) {
        std::uint8_t plane[kHeaderBytes];
        PlaneHeader(h, c, plane);
        Parameters p;
        // Kept apart so that the plane can be named in front: "the Cb plane: the mean step is not
        // allowed".
        std::string why;
        if (!ReadGrayFields(plane, p, &why))
            return Fail(reason, std::string(kPlaneNames[c]) + ": " + why);
    }
    return true;
}

// Summed in 64 bits, as three 32-bit sizes can exceed 32. Reads into both records, so `h` must
// have all kColourHeaderBytes.
std::uint64_t ColourFileBytes(const std::uint8_t* h)
{
    return kColourHeaderBytes + std::uint64_t{Get32(h + 22)} + Get32(h + RecordAt(1) + kRecordPayload) +
           Get32(h + RecordAt(2) + kRecordPayload);
}

}  // namespace

// Needs just the first `size` bytes, so a reader can learn the file's length before taking in the
// payload. `fileBytes` is set only on success.
bool CheckFileStart(const std::uint8_t* header, std::size_t size, std::uint64_t& fileBytes, std::string* reason)
{
    if (size < 4 || std::memcmp(header, kMagic, 4) != 0)
        return Fail(reason, "not a Korvane compressed image (.kfc) file");
    const bool colour = size > 4 && IsColourVersion(header[4]);
    if (size < kHeaderBytes || (colour && size < kColourHeaderBytes))
        return Fail(reason, "the file ends inside its header");
    if (!colour && !IsGrayVersion(header[4]))
        return Fail(reason, "format version " + std::to_string(header[4]) + " is not supported (only 2 to 7)");
    fileBytes = colour ? ColourFileBytes(header) : kHeaderBytes + std::uint64_t{Get32(header + 22)};
    return true;
}

// Takes no size and reads 54 or 144 bytes by the version, so CheckFileStart must have passed
// first. A version that is not a colour one is read as gray.
bool CheckHeaderFields(const std::uint8_t* header, std::string* reason)
{
    if (IsColourVersion(header[4]))
        return CheckColourFields(header, reason);
    Parameters p;
    return ReadGrayFields(header, p, reason);
}

// Each plane comes out as a gray file of its own, with a header and CRC that ReadHeader accepts.
// `planes` is left alone on failure, as the results are built aside and moved at the end.
bool SplitColourFile(const std::vector<std::uint8_t>& file, std::vector<std::uint8_t> (&planes)[3],
                     std::string* reason)
{
    if (file.size() < 4 || std::memcmp(file.data(), kMagic, 4) != 0)
        return Fail(reason, "not a Korvane compressed image (.kfc) file");
    const bool colour = file.size() > 4 && IsColourVersion(file[4]);
    if (file.size() < kHeaderBytes || (colour && file.size() < kColourHeaderBytes))
        return Fail(reason, "the file ends inside its header");
    const std::uint8_t* h = file.data();
    if (!colour)
        return Fail(reason, "not a colour file (format version " + std::to_string(h[4]) + ")");
    const std::string length = LengthReason(file.size(), ColourFileBytes(h));
    if (!length.empty())
        return Fail(reason, length);
    if (FileCrc(h, file.size()) != Get32(h + 26))
        return Fail(reason, "the file is damaged (its CRC-32 does not match)");
    if (!CheckColourFields(h, reason))
        return false;
    std::vector<std::uint8_t> out[3];
    // Payloads of 1000 and 200 bytes for Y' and Cb put the three starts at 144, 1144 and 1344. The
    // exact length check above means the last copy ends at the file's end.
    std::size_t at = kColourHeaderBytes;
    for (int c = 0; c < 3; ++c) {
        std::uint8_t header[kHeaderBytes];
        PlaneHeader(h, c, header);
        std::vector<std::uint8_t>& plane = out[c];
        const std::size_t size = Get32(header + 22);
        plane.reserve(kHeaderBytes + size);
        plane.assign(header, header + kHeaderBytes);
        plane.insert(plane.end(), h + at, h + at + size);
        at += size;
        // Done once the payload is in place, because the CRC covers it.
        Put32(plane, 26, FileCrc(plane.data(), plane.size()));
    }
    for (int c = 0; c < 3; ++c)
        planes[c] = std::move(out[c]);
    return true;
}

}  // namespace adaptive
