// The transform document file: its exact bytes, round trips over several geometries,
// and loads that fail (short files, bad levels, bad parent blocks) without touching
// the model; saving that fails without touching the old file.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "model/DocumentBytes.h"
#include "model/DocumentFile.h"
#include "model/IFSM.h"
#include "platform/Archive.h"
#include "platform/Exception.h"
#include "platform/File.h"
#include "support/ModelState.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using test::EntryValues;
using test::ModelState;
using test::StateOf;

using Bytes = std::vector<std::uint8_t>;

// Writes the low byte first. Negative values come out in two's complement, so -1 gives FF FF.
void Put16(Bytes& b, int v)
{
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}
// The 64-bit parameter takes signed and unsigned 32-bit values alike. The low byte goes first: 500
// becomes F4 01 00 00.
void Put32(Bytes& b, std::int64_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
}
// One entry takes 2 + 2 + 1 + 4 + 2 = 11 bytes with no padding between the fields. The size and
// offset arithmetic in the tests below rests on that.
void PutEntry(Bytes& b, int domainX, int domainY, int code, std::int64_t contrast, int brightness)
{
    Put16(b, domainX);
    Put16(b, domainY);
    b.push_back(static_cast<std::uint8_t>(code & 0xFF));
    Put32(b, contrast);
    Put16(b, brightness);
}
// Overwrites in place and never grows the vector, so at + 1 must lie inside it. Poke32 needs at +
// 3 inside in the same way.
void Poke16(Bytes& b, std::size_t at, int v)
{
    b[at] = static_cast<std::uint8_t>(v & 0xFF);
    b[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}
void Poke32(Bytes& b, std::size_t at, std::int64_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}

// Loads `bytes` into `m`; empty when the load succeeded, otherwise the exception's text.
struct LoadOutcome {
    bool ok = true;
    // Set only for an archive exception whose cause is endOfFile, so a short file can be told from
    // one whose contents were refused.
    bool endOfFile = false;
    std::string message;
};
// Runs Serialize directly on an archive in memory, without the reason strings of LoadDocument.
// Only CException is turned into an outcome; another exception type would leave the function and
// fail the test.
LoadOutcome Load(CIFSM& m, const Bytes& bytes)
{
    LoadOutcome out;
    // Declared before the archive that points to it, so it is destroyed after it.
    CMemFile file(bytes);
    CArchive ar(&file, CArchive::load);
    try {
        m.Serialize(ar);
    } catch (const CException& e) {
        out.ok = false;
        out.message = e.GetErrorMessage();
        // The cast gives null for other exception types, and the && below then leaves endOfFile
        // false.
        auto* archive = dynamic_cast<const CArchiveException*>(&e);
        out.endOfFile = archive && archive->m_cause == CArchiveException::endOfFile;
    }
    return out;
}

// A model at the given levels whose entries hold arbitrary values: parent blocks
// anywhere in the grid, every orientation byte in turn, contrast and brightness over
// their whole ranges.
void MakeArbitraryModel(CIFSM& m, int parentLevel, int childLevel, std::uint32_t seed)
{
    // The levels must be set before RebuildGrid, which makes the entries for them: 4 to the power
    // of the child level, so 64 at level 3.
    m.m_nParentLevel = parentLevel;
    m.m_nChildLevel = childLevel;
    ASSERT_TRUE(m.RebuildGrid());
    // The standard fixes the output of mt19937, so a seed gives the same model on each platform.
    // Drawing the values in separate statements keeps their order fixed too.
    std::mt19937 gen(seed);
    for (int k = 0; k < m.GetMappingCount(); ++k) {
        CMapping& a = *m.m_mappings[k];
        // The remainder keeps the parent block inside the grid. A stored model with a block
        // outside it would be refused on loading.
        a.m_nDomainX = static_cast<std::int16_t>(gen() % m.m_nParentCols);
        a.m_nDomainY = static_cast<std::int16_t>(gen() % m.m_nParentRows);
        // 41 is odd, so k * 41 runs through all 256 byte values in any 256 consecutive entries.
        // Values above 127 become negative in the signed field, for example 200 becomes -56.
        a.m_nOrientation = static_cast<std::int8_t>(static_cast<std::uint8_t>(k * 41 + seed));
        m.m_glMaps[k]->m_nContrast = static_cast<std::int32_t>(gen());
        m.m_glMaps[k]->m_nBrightness = static_cast<std::int16_t>(gen() & 0xFFFF);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------
// Storing

TEST(DocumentStore, DefaultModelGivesItsExactBytes)
{
    // A new model has levels 3 and 5, hence 32 x 32 = 1024 entries and 8 + 1024 * 11 = 11272
    // bytes.
    CIFSM m;
    const Bytes bytes = DocumentBytes(m);
    ASSERT_EQ(bytes.size(), 11272u);
    const Bytes head = {0x03, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,                    // levels
                        0x00, 0x00, 0x00, 0x00, 0x00, 0xF4, 0x01, 0x00, 0x00, 0x03, 0x00,  // entry 0
                        0x00, 0x00, 0x00, 0x00, 0x00, 0xF4, 0x01, 0x00, 0x00, 0x51, 0x00}; // entry 1
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + head.size()), head);

    // Every entry: the parent block holding the child block, code 0, contrast 500 and
    // the brightness of the generator seeded with 300.
    Bytes expected;
    Put32(expected, 3);
    Put32(expected, 5);
    std::uint32_t state = 300;
    for (int k = 0; k < 1024; ++k) {
        // The generator is written out, so the expected bytes do not depend on the C library's
        // rand. The unsigned arithmetic wraps at 32 bits. From 300 the first state is 66734911,
        // its upper part 1018, and 1018 * 127 / 32768 gives brightness 3.
        state = state * 214013u + 2531011u;
        const int r = static_cast<int>((state >> 16) & 0x7FFF);
        // The grid has 32 child blocks and 8 parent blocks a side, so 4 children share a parent in
        // each direction: entry 133 is column 5, row 4, and lies in parent (1, 1). Brightness
        // ranges from 0 to 126.
        PutEntry(expected, (k % 32) / 4, (k / 32) / 4, 0, 500, r * 127 / 32768);
    }
    EXPECT_EQ(bytes, expected);

    test::TempDir dir;
    std::string reason;
    ASSERT_TRUE(SaveDocument(m, (dir / "default.kvt").string(), &reason)) << reason;
    EXPECT_EQ(test::ReadFileBytes(dir / "default.kvt"), expected);
}

// ---------------------------------------------------------------------------------
// Loading

TEST(DocumentLoad, HandWrittenFileFillsEveryFieldWithRangesFromPositions)
{
    // Levels 1 and 1: four entries of 128-pixel blocks, parent blocks given in reverse
    // order, extreme values in every field.
    Bytes b;
    Put32(b, 1);
    Put32(b, 1);
    // The code byte is signed once loaded, so 0x80 must come back as -128 and 0xFF as -1. The
    // brightness 0x8000 likewise becomes -32768.
    PutEntry(b, 1, 1, 0x80, std::numeric_limits<std::int32_t>::min(), 0x8000);
    PutEntry(b, 0, 1, 0xFF, -2, 0xFFFF);
    PutEntry(b, 1, 0, 0x7F, std::numeric_limits<std::int32_t>::max(), 0x7FFF);
    PutEntry(b, 0, 0, 0x65, 0x01020304, 0x0506);
    ASSERT_EQ(b.size(), 8u + 4 * 11);

    CIFSM m;
    const LoadOutcome out = Load(m, b);
    ASSERT_TRUE(out.ok) << out.message;
    const ModelState s = StateOf(m);
    EXPECT_EQ(s.geometry, (std::vector<int>{1, 1, 2, 2, 2, 2, 256, 256, 128, 128, 128, 128, 1, 1, 4}));
    // The third and fourth values, the child block's column and row, are not in the file. They
    // follow from the entry's position: entry 2 of a 2 x 2 grid is column 0, row 1.
    const std::vector<EntryValues> expected = {
        {1, 1, 0, 0, -128, std::numeric_limits<std::int32_t>::min(), -32768},
        {0, 1, 1, 0, -1, -2, -1},
        {1, 0, 0, 1, 127, std::numeric_limits<std::int32_t>::max(), 32767},
        {0, 0, 1, 1, 101, 0x01020304, 0x0506},
    };
    EXPECT_EQ(s.entries, expected);
    EXPECT_EQ(DocumentBytes(m), b);
}

TEST(DocumentLoad, ExtraBytesAfterTheLastEntryAreIgnored)
{
    CIFSM source;
    MakeArbitraryModel(source, 2, 4, 7);
    const Bytes exact = DocumentBytes(source);
    // The sizes lie around one entry: 11 more bytes could be read as a whole further entry and 10
    // could not. Neither may be taken for one, since the levels alone fix the entry count.
    for (std::size_t extra : {1u, 10u, 11u, 70000u}) {
        Bytes longer = exact;
        longer.resize(exact.size() + extra, 0xA5);
        CIFSM m;
        const LoadOutcome out = Load(m, longer);
        ASSERT_TRUE(out.ok) << extra << " extra bytes: " << out.message;
        EXPECT_EQ(StateOf(m), StateOf(source)) << extra << " extra bytes";
    }
}

// The pair holds the parent level and then the child level; the parent level may equal the child
// level but not exceed it.
class DocumentRoundTrip : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(DocumentRoundTrip, StoresAndLoadsEveryFieldBitForBit)
{
    const auto [parent, child] = GetParam();
    CIFSM source;
    // Child levels stay below 16, so each pair gets its own seed, for example 36 for levels 2 and
    // 4.
    MakeArbitraryModel(source, parent, child, static_cast<std::uint32_t>(parent * 16 + child));
    const Bytes bytes = DocumentBytes(source);
    // There are 4 to the power of the child level entries, from 1 at level 0 to 65536 at level 8.
    ASSERT_EQ(bytes.size(), 8u + 11u * (std::size_t{1} << (2 * child)));

    CIFSM loaded;  // starts at other levels, so the load has to replace the geometry
    // Both levels differ from those in the file in each case, so a load that kept the old grid
    // would fail the comparison.
    loaded.m_nParentLevel = parent == 3 ? 1 : 3;
    loaded.m_nChildLevel = 6;
    ASSERT_TRUE(loaded.RebuildGrid());
    const LoadOutcome out = Load(loaded, bytes);
    ASSERT_TRUE(out.ok) << out.message;
    // Comparing inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would try to print both
    // states, with up to 65536 entries.
    EXPECT_TRUE(StateOf(loaded) == StateOf(source));
    EXPECT_TRUE(DocumentBytes(loaded) == bytes);

    test::TempDir dir;
    const std::string path = (dir / "t.kvt").string();
    std::string reason;
    ASSERT_TRUE(SaveDocument(source, path, &reason)) << reason;
    CIFSM fromFile;
    ASSERT_TRUE(LoadDocument(fromFile, path, &reason)) << reason;
    EXPECT_TRUE(StateOf(fromFile) == StateOf(source));
    CIFSM fromBytes;
    ASSERT_TRUE(LoadDocumentBytes(fromBytes, bytes, &reason)) << reason;
    EXPECT_TRUE(StateOf(fromBytes) == StateOf(source));
}

// The pairs include both ends of the level range, equal levels, and one parent block over the
// finest child grid.
INSTANTIATE_TEST_SUITE_P(Geometries, DocumentRoundTrip,
                         ::testing::Values(std::pair{0, 0}, std::pair{0, 3}, std::pair{2, 4}, std::pair{3, 5},
                                           std::pair{5, 5}, std::pair{4, 7}, std::pair{0, 8},
                                           std::pair{8, 8}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique, so levels 2 and 4 become P2C4.
                             return "P" + std::to_string(info.param.first) + "C" +
                                    std::to_string(info.param.second);
                         });

// ---------------------------------------------------------------------------------
// Loads that fail

namespace {

// The kind of refusal expected, which decides whether the test looks for the end-of-file cause or
// for a word in the message.
enum class Failure { EndOfFile, Levels, Domain };

struct BadFile {
    const char* name;
    Failure failure;
    // Takes its bytes by value, so each case starts from the undamaged file and the cases do not
    // build on one another.
    std::function<Bytes(Bytes)> damage;  // turns a good levels-2-and-3 file into a bad one
};

Bytes Truncated(Bytes b, std::size_t size)
{
    b.resize(size);
    return b;
}
Bytes WithLevels(Bytes b, std::int64_t parent, std::int64_t child)
{
    Poke32(b, 0, parent);
    Poke32(b, 4, child);
    return b;
}
// Entry k's parent column (field 0) or row (field 1) set to v.
Bytes WithDomain(Bytes b, int k, int field, int v)
{
    // Skips the 8 bytes of levels, k entries of 11 bytes and the column if the row is wanted: the
    // row of entry 63 is at 8 + 693 + 2 = 703.
    Poke16(b, 8 + 11 * static_cast<std::size_t>(k) + 2 * field, v);
    return b;
}

constexpr std::size_t kGoodSize = 8 + 11 * 64;  // levels 2 and 3

// The first entry takes bytes 8 to 18: column at 8, row at 10, code at 12, contrast at 13 and
// brightness at 17. The cuts are chosen from these offsets. At parent level 2 the grid is 4 x 4,
// so 4 is the first column or row outside it. Levels 2 and 4 are valid but need 2824 bytes, so
// that file of 712 fails for its length.
const BadFile kBadFiles[] = {
    {"empty", Failure::EndOfFile, [](Bytes b) { return Truncated(b, 0); }},
    {"inside the parent level", Failure::EndOfFile, [](Bytes b) { return Truncated(b, 3); }},
    {"before the child level", Failure::EndOfFile, [](Bytes b) { return Truncated(b, 4); }},
    {"inside the child level", Failure::EndOfFile, [](Bytes b) { return Truncated(b, 7); }},
    {"levels only", Failure::EndOfFile, [](Bytes b) { return Truncated(b, 8); }},
    {"inside a parent column", Failure::EndOfFile, [](Bytes b) { return Truncated(b, 9); }},
    {"before the code", Failure::EndOfFile, [](Bytes b) { return Truncated(b, 12); }},
    {"inside the contrast", Failure::EndOfFile, [](Bytes b) { return Truncated(b, 15); }},
    {"inside the brightness", Failure::EndOfFile, [](Bytes b) { return Truncated(b, 18); }},
    {"after one entry", Failure::EndOfFile, [](Bytes b) { return Truncated(b, 19); }},
    {"one byte short", Failure::EndOfFile, [](Bytes b) { return Truncated(b, kGoodSize - 1); }},
    {"child level 9", Failure::Levels, [](Bytes b) { return WithLevels(b, 2, 9); }},
    {"both levels 9", Failure::Levels, [](Bytes b) { return WithLevels(b, 9, 9); }},
    {"negative parent level", Failure::Levels, [](Bytes b) { return WithLevels(b, -1, 3); }},
    {"parent above child", Failure::Levels, [](Bytes b) { return WithLevels(b, 3, 2); }},
    {"huge child level", Failure::Levels, [](Bytes b) { return WithLevels(b, 0, 0x7FFFFFFF); }},
    {"most negative child level", Failure::Levels, [](Bytes b) { return WithLevels(b, 0, -0x80000000LL); }},
    {"levels that need more entries than the file holds", Failure::EndOfFile,
     [](Bytes b) { return WithLevels(b, 2, 4); }},
    {"first entry's column past the grid", Failure::Domain, [](Bytes b) { return WithDomain(b, 0, 0, 4); }},
    {"last entry's row past the grid", Failure::Domain, [](Bytes b) { return WithDomain(b, 63, 1, 4); }},
    {"negative column", Failure::Domain, [](Bytes b) { return WithDomain(b, 30, 0, -1); }},
    {"largest row", Failure::Domain, [](Bytes b) { return WithDomain(b, 5, 1, 0x7FFF); }},
    {"most negative row", Failure::Domain, [](Bytes b) { return WithDomain(b, 17, 1, -0x8000); }},
};

}  // namespace

TEST(DocumentLoadFailure, EveryBadFileIsRefusedAndTheModelKept)
{
    CIFSM good;
    MakeArbitraryModel(good, 2, 3, 99);
    const Bytes goodBytes = DocumentBytes(good);
    ASSERT_EQ(goodBytes.size(), kGoodSize);

    // Its levels, 1 and 6, and its entries differ from the good file's, so even a partly applied
    // load would show in the state.
    CIFSM m;  // the model that must survive every failed load
    MakeArbitraryModel(m, 1, 6, 5);
    const ModelState before = StateOf(m);
    test::TempDir dir;

    for (const BadFile& bad : kBadFiles) {
        SCOPED_TRACE(bad.name);
        const Bytes bytes = bad.damage(goodBytes);
        const LoadOutcome out = Load(m, bytes);
        ASSERT_FALSE(out.ok);
        EXPECT_FALSE(out.message.empty());
        // Matching the kind, and not just any failure, catches a file that is refused for the
        // wrong reason.
        switch (bad.failure) {
        case Failure::EndOfFile:
            EXPECT_TRUE(out.endOfFile) << out.message;
            break;
        case Failure::Levels:
            EXPECT_FALSE(out.endOfFile);
            EXPECT_NE(out.message.find("level"), std::string::npos) << out.message;
            break;
        case Failure::Domain:
            EXPECT_FALSE(out.endOfFile);
            EXPECT_NE(out.message.find("parent"), std::string::npos) << out.message;
            break;
        }
        // The same model goes on to the next way of loading and to the next bad file, so it is
        // compared after each attempt.
        EXPECT_TRUE(StateOf(m) == before);

        test::WriteFileBytes(dir / "bad.kvt", bytes);
        std::string reason;
        EXPECT_FALSE(LoadDocument(m, (dir / "bad.kvt").string(), &reason));
        EXPECT_FALSE(reason.empty());
        EXPECT_TRUE(StateOf(m) == before);
        std::string fromBytes;
        EXPECT_FALSE(LoadDocumentBytes(m, bytes, &fromBytes));
        // The reason handed back must be the exception's own text.
        EXPECT_EQ(fromBytes, out.message);
        EXPECT_TRUE(StateOf(m) == before);
    }

    std::string reason;
    EXPECT_FALSE(LoadDocument(m, (dir / "missing.kvt").string(), &reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_TRUE(StateOf(m) == before);

    // The undamaged file still loads into the same model afterwards.
    ASSERT_TRUE(Load(m, goodBytes).ok);
    EXPECT_TRUE(StateOf(m) == StateOf(good));
}

TEST(DocumentLoadFailure, ParentBlockCheckedAgainstTheFilesOwnGrid)
{
    // Levels 0 and 8: one parent block, so only (0, 0) is valid, even though the
    // model loaded into has a larger parent grid.
    Bytes b;
    Put32(b, 0);
    Put32(b, 8);
    for (int k = 0; k < 65536; ++k)
        PutEntry(b, 0, 0, k, 1000, 0);
    // At parent level 5 this model has a 32 x 32 parent grid, in which row 1 would be valid.
    CIFSM m;
    m.m_nParentLevel = 5;
    m.m_nChildLevel = 5;
    ASSERT_TRUE(m.RebuildGrid());
    const ModelState before = StateOf(m);

    // The 65535 entries before this one are good, so the refusal comes at the very end of reading.
    // None of them may have reached the model by then.
    Poke16(b, 8 + 11 * 65535 + 2, 1);  // the very last entry names row 1
    const LoadOutcome out = Load(m, b);
    EXPECT_FALSE(out.ok);
    EXPECT_TRUE(StateOf(m) == before);

    Poke16(b, 8 + 11 * 65535 + 2, 0);
    ASSERT_TRUE(Load(m, b).ok);
    EXPECT_EQ(m.GetMappingCount(), 65536);
    // Entry 65535 is 255 * 256 + 255, the last column of the last row in the 256 x 256 child grid.
    EXPECT_EQ(m.m_mappings[65535]->m_nRangeX, 255);
    EXPECT_EQ(m.m_mappings[65535]->m_nRangeY, 255);
}

// ---------------------------------------------------------------------------------
// Saving

TEST(DocumentSave, ReplacesAnOldFileAndLeavesNothingBeside)
{
    test::TempDir dir;
    const fs::path path = dir / "t.kvt";
    // The old file is longer than the new one, which needs 8 + 11 * 256 = 2824 bytes. Overwriting
    // without replacing or cutting it would leave a tail and fail the comparison.
    test::WriteFileBytes(path, Bytes(50000, 0x11));
    CIFSM m;
    MakeArbitraryModel(m, 1, 4, 3);
    std::string reason;
    ASSERT_TRUE(SaveDocument(m, path.string(), &reason)) << reason;
    EXPECT_EQ(test::ReadFileBytes(path), DocumentBytes(m));
    // Just one entry in the folder means that no temporary or backup file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(DocumentSave, ReplacesAFileWhoseNameIsAsLongAsAFolderEntryMayBe)
{
    test::TempDir dir;
    // 255 characters is the usual limit for one name, so a temporary name made by adding something
    // to this one could not be created.
    const fs::path longName = dir / std::string(255, 'd');
    test::WriteFileBytes(longName, {'o', 'l', 'd'});
    CIFSM m;
    std::string reason;
    ASSERT_TRUE(SaveDocument(m, longName.string(), &reason)) << reason;
    EXPECT_EQ(test::ReadFileBytes(longName), DocumentBytes(m));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(DocumentSave, FailureLeavesTheOldFileIntact)
{
    test::TempDir dir;
    CIFSM m;
    const Bytes old = {'o', 'l', 'd'};

    // A path that runs through a plain file.
    const fs::path plain = dir / "plain";
    test::WriteFileBytes(plain, old);
    // A folder where the file should be.
    const fs::path folder = dir / "folder.kvt";
    fs::create_directory(folder);
    // The file inside keeps the folder from being empty and shows afterwards whether its contents
    // were touched.
    test::WriteFileBytes(folder / "inside", old);

    // A parent that is a plain file, a target that is itself a folder and a parent that does not
    // exist must each give false and a reason.
    for (const fs::path& target : {plain / "t.kvt", folder, dir / "no-such-folder" / "t.kvt"}) {
        std::string reason;
        EXPECT_FALSE(SaveDocument(m, target.string(), &reason)) << target;
        EXPECT_FALSE(reason.empty()) << target;
    }
    EXPECT_EQ(test::ReadFileBytes(plain), old);
    EXPECT_EQ(test::ReadFileBytes(folder / "inside"), old);
    // Saving does not create missing folders on the way to its target.
    EXPECT_FALSE(fs::exists(dir / "no-such-folder"));
    // Only the plain file and the folder remain, so the failed saves left no temporary file
    // either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}
