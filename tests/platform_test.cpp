// The stand-in framework: archives, files, the runtime generator, truncation and the
// run-time class registry; the picture limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "image/Dib.h"
#include "platform/Archive.h"
#include "platform/Crt.h"
#include "platform/Exception.h"
#include "platform/File.h"
#include "platform/Limits.h"
#include "platform/Object.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// A file whose writes always fail, as a full disk would make them.
class FailingWriteFile : public CMemFile {
public:
    // Throws before storing a byte, so a writer that buffers first sees the failure when it
    // flushes and not when a value is put in.
    void Write(const void*, UINT) override { throw CFileException(CFileException::diskFull, "full"); }
};

// A file that hands out its bytes a few at a time, as a pipe or a slow device does.
class TrickleFile : public CMemFile {
public:
    // chunk has to be above zero: with zero, each read would return 0, which is also what CMemFile
    // returns at the end of its data.
    TrickleFile(std::vector<BYTE> data, UINT chunk) : CMemFile(std::move(data)), m_nChunk(chunk) {}
    // Returns fewer bytes than asked even though more are left, so a reader must not take a short
    // count for the end. With a chunk of 3, a request for 100 yields 3. A chunk larger than the
    // data changes nothing.
    UINT Read(void* buffer, UINT count) override { return CMemFile::Read(buffer, count < m_nChunk ? count : m_nChunk); }

private:
    UINT m_nChunk;
};

// Gives bare names, subfolders included, so that one comparison shows both what is missing and
// what was left behind.
std::vector<std::string> FolderEntries(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order. Sorting makes the result comparable with a literal
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// ---------------------------------------------------------------------------------
// CArchive

TEST(PlatformArchive, StoresEveryWidthLittleEndianAndLoadsItBack)
{
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        EXPECT_TRUE(ar.IsStoring());
        EXPECT_FALSE(ar.IsLoading());
        // The widths add up to 1 + 1 + 2 + 2 + 4 + 4 + 4 = 18 bytes with no padding or type marks
        // between them. The last value, -1000, is 0xFFFFFC18 and so ends the data as 18 FC FF FF.
        ar << std::int8_t(-2) << std::uint8_t(0xAB) << std::int16_t(-2) << std::uint16_t(0xBEEF)
           << std::int32_t(std::numeric_limits<std::int32_t>::min()) << std::uint32_t(0xDEADBEEF)
           << std::int32_t(-1000);
        // What the archive still buffers reaches the file here at the latest, before the bytes are
        // compared below.
        ar.Close();
    }
    const std::vector<BYTE> expected = {0xFE, 0xAB, 0xFE, 0xFF, 0xEF, 0xBE, 0x00, 0x00, 0x00, 0x80,
                                        0xEF, 0xBE, 0xAD, 0xDE, 0x18, 0xFC, 0xFF, 0xFF};
    EXPECT_EQ(file.Data(), expected);

    CMemFile in(file.Data());
    CArchive ar(&in, CArchive::load);
    EXPECT_TRUE(ar.IsLoading());
    std::int8_t a;
    std::uint8_t b;
    std::int16_t c;
    std::uint16_t d;
    std::int32_t e, g;
    std::uint32_t f;
    // The data carries no types, so the loads must repeat the widths and order of the stores: f
    // comes before g here, although g is declared first.
    ar >> a >> b >> c >> d >> e >> f >> g;
    EXPECT_EQ(a, -2);
    EXPECT_EQ(b, 0xAB);
    EXPECT_EQ(c, -2);
    EXPECT_EQ(d, 0xBEEF);
    EXPECT_EQ(e, std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(f, 0xDEADBEEFu);
    EXPECT_EQ(g, -1000);
}

TEST(PlatformArchive, LoadingPastTheEndRaisesEndOfFileEvenForAPartialValue)
{
    // Three bytes left: an int32 cannot be completed, an int16 and an int8 can.
    for (int width : {1, 2, 4}) {
        SCOPED_TRACE(width);
        CMemFile in(std::vector<BYTE>{1, 2, 3});
        CArchive ar(&in, CArchive::load);
        try {
            if (width == 1) {
                std::uint8_t v;
                // The first three loads use up the three bytes, and the fourth has to raise.
                ar >> v >> v >> v >> v;
            } else if (width == 2) {
                std::uint16_t v;
                // The first load takes bytes 1 and 2. The second finds a single byte and must
                // raise rather than deliver half a value.
                ar >> v >> v;
            } else {
                std::uint32_t v;
                ar >> v;
            }
            ADD_FAILURE() << "no exception";
        } catch (const CArchiveException& e) {
            // The cause is checked as well as the type, because a caller tells running out of data
            // from other archive errors by it.
            EXPECT_EQ(e.m_cause, CArchiveException::endOfFile);
            EXPECT_FALSE(e.GetErrorMessage().empty());
        }
    }

    CMemFile empty;
    CArchive ar(&empty, CArchive::load);
    std::int8_t v;
    EXPECT_THROW(ar >> v, CArchiveException);
}

TEST(PlatformArchive, RoundTripLargerThanItsBufferAndOverShortReads)
{
    // Values straddle buffer refills: an odd byte first puts every int32 off alignment.
    constexpr std::uint32_t kCount = 50000;
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        ar << std::uint8_t(7);
        // The multiplier is odd, so i times it, modulo 2^32, differs for every i. A value that is
        // lost, repeated or swapped at a refill therefore shows up as a mismatch.
        for (std::uint32_t i = 0; i < kCount; ++i)
            ar << std::uint32_t(i * 2654435761u);
    }  // the destructor flushes what Close() would have
    // One byte plus 50000 values of four bytes makes 200001. The loads below rest on this, hence
    // the ASSERT.
    ASSERT_EQ(file.Data().size(), 1 + 4 * kCount);

    // The first chunk exceeds the whole file and leaves reads as they are. The second delivers
    // three bytes at a time, fewer than one value needs.
    for (UINT chunk : {1u << 20, 3u}) {
        SCOPED_TRACE(chunk);
        TrickleFile in(file.Data(), chunk);
        CArchive ar(&in, CArchive::load);
        std::uint8_t first;
        ar >> first;
        EXPECT_EQ(first, 7);
        std::uint32_t v = 0, bad = 0;
        for (std::uint32_t i = 0; i < kCount; ++i) {
            ar >> v;
            // Counting the mismatches keeps a broken run to one failure instead of up to 50000.
            bad += v != i * 2654435761u;
        }
        EXPECT_EQ(bad, 0u);
        EXPECT_THROW(ar >> first, CArchiveException);
    }
}

TEST(PlatformArchive, WriteFailureSurfacesFromCloseButNotFromTheDestructor)
{
    FailingWriteFile file;
    {
        CArchive ar(&file, CArchive::store);
        ar << std::int32_t(1);
        // The insertion above stays outside the check, so it must not throw itself. After the
        // failed Close the destructor still runs at the end of the block, and it must not throw
        // either.
        EXPECT_THROW(ar.Close(), CFileException);
    }
    // The archive is destroyed inside the braces, so the failed flush has to be swallowed there.
    // Code that needs to know whether its data was written must therefore call Close itself.
    EXPECT_NO_THROW({
        CArchive ar(&file, CArchive::store);
        ar << std::int32_t(1);
    });
}

// ---------------------------------------------------------------------------------
// CFile, CMemFile

TEST(PlatformMemFile, ReadReturnsWhatIsLeftAndWriteExtends)
{
    CMemFile f(std::vector<BYTE>{1, 2, 3, 4, 5});
    EXPECT_EQ(f.GetLength(), 5u);
    BYTE buf[8] = {};
    EXPECT_EQ(f.Read(buf, 3), 3u);
    // Asking for 8 with 2 left is no error: the count tells how much arrived, and the next read
    // returns 0.
    EXPECT_EQ(f.Read(buf + 3, 8), 2u);
    EXPECT_EQ(f.Read(buf, 8), 0u);
    EXPECT_EQ(std::vector<BYTE>(buf, buf + 5), (std::vector<BYTE>{1, 2, 3, 4, 5}));

    CMemFile out;
    out.Write("ab", 2);
    out.Write("cde", 3);
    // An empty write must accept a null pointer and leave the length at 5.
    out.Write(nullptr, 0);
    EXPECT_EQ(out.GetLength(), 5u);
    EXPECT_EQ(std::string(out.Data().begin(), out.Data().end()), "abcde");

    // A write from inside the bytes replaces those it covers and appends the rest.
    CMemFile over(std::vector<BYTE>{'1', '2', '3', '4', '5'});
    // Reads and writes share one position, so these two bytes set where the next write starts.
    ASSERT_EQ(over.Read(buf, 2), 2u);
    over.Write("xy", 2);
    // After "xy" the bytes are 12xy5. This write covers the 5 with z and appends u and v.
    over.Write("zuv", 3);
    EXPECT_EQ(std::string(over.Data().begin(), over.Data().end()), "12xyzuv");
}

TEST(PlatformFile, OpenFailureReadOnUnopenedFileAndTextMode)
{
    test::TempDir dir;
    CFile missing;
    // Starts with the cause none, so the cause checked below can only have come from Open.
    CFileException error(CFileException::none, "");
    // A failed open is reported by the return value and the error object, not by an exception;
    // reading or writing the unopened file does throw.
    EXPECT_FALSE(missing.Open((dir / "absent.bin").string(), CFile::modeRead, &error));
    EXPECT_EQ(error.m_cause, CFileException::fileNotFound);
    EXPECT_FALSE(missing.IsOpen());
    BYTE b;
    EXPECT_THROW(missing.Read(&b, 1), CFileException);
    EXPECT_THROW(missing.Write(&b, 1), CFileException);

    CFile folder;
    // A folder is refused as well, and the error argument may be left out.
    EXPECT_FALSE(folder.Open(dir.path().string(), CFile::modeRead));

    for (UINT mode : {UINT(CFile::typeText), UINT(CFile::typeBinary)}) {
        const fs::path path = dir / "lines.txt";
        {
            CFile f;
            // Both passes use the same path. The text pass leaves 7 bytes and the binary pass
            // writes 5, so modeCreate must empty the file or two old bytes would remain at the
            // end.
            ASSERT_TRUE(f.Open(path.string(), CFile::modeCreate | CFile::modeWrite | mode));
            f.WriteString("a \nb\n");
        }
        // The writer's block has ended by now, so the file is closed before its bytes are read.
        auto bytes = test::ReadFileBytes(path);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), mode == CFile::typeText ? "a \r\nb\r\n" : "a \nb\n");

        CFile r;
        ASSERT_TRUE(r.Open(path.string(), CFile::modeRead));
        EXPECT_EQ(r.GetLength(), bytes.size());
        char buf[16] = {};
        EXPECT_EQ(r.Read(buf, sizeof buf), bytes.size());
    }
}

// ---------------------------------------------------------------------------------
// CSaveFile

class PlatformSaveFile : public ::testing::Test {
protected:
    // The test framework builds a new fixture for each test, so every test starts with its own
    // folder holding just doc.bin with the old bytes.
    void SetUp() override
    {
        target = dir / "doc.bin";
        test::WriteFileBytes(target, old);
    }
    bool TargetIsOld() const { return test::ReadFileBytes(target) == old; }

    test::TempDir dir;
    fs::path target;
    const std::vector<BYTE> old = {'o', 'l', 'd'};
};

// Runs `body` once with unnamed temporary files and once with the named ones that file
// systems without unnamed files get.
void ForBothTemporaryKinds(const std::function<void(bool unnamed)>& body)
{
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed temporary file" : "named temporary file");
        // The setting is static and outlives the body, which is why it is switched back to unnamed
        // after the loop. A failed ASSERT in the body leaves only the body, so the other pass and
        // the reset still run.
        CSaveFile::UseUnnamedTemporaries(unnamed);
        body(unnamed);
    }
    CSaveFile::UseUnnamedTemporaries(true);
}

TEST_F(PlatformSaveFile, CommitReplacesTheTargetAndLeavesNoTemporaryFile)
{
    ForBothTemporaryKinds([&](bool unnamed) {
        ::chmod(target.c_str(), 0640);
        CSaveFile f;
        ASSERT_TRUE(f.Open(target.string(), CFile::modeWrite));
        f.Write("new!", 4);
        EXPECT_TRUE(TargetIsOld()) << "the target changes only on Commit";
        // Listed while the save is still open, since Commit takes a named temporary file away.
        const std::vector<std::string> entries = FolderEntries(dir.path());
        if (unnamed) {
            EXPECT_EQ(entries, std::vector<std::string>{"doc.bin"}) << "the temporary file has no name";
            EXPECT_EQ(f.GetTempPath(), "");
        } else {
            // The temporary file must share the target's folder, because a rename replaces a file
            // in one step only within one file system.
            EXPECT_EQ(fs::path(f.GetTempPath()).parent_path(), target.parent_path());
            EXPECT_EQ(entries.size(), 2u);
        }
        f.Commit();
        EXPECT_EQ(test::ReadFileBytes(target), (std::vector<BYTE>{'n', 'e', 'w', '!'}));
        EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"doc.bin"});
        // 0640, set before the save, is read and write for the owner and read for the group. The
        // replacement must take over that mode from the old file and not bring its own.
        EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        // The second pass expects the old content again.
        test::WriteFileBytes(target, old);
    });
}

TEST_F(PlatformSaveFile, CreatesANewFileInTextMode)
{
    const fs::path fresh = dir / "fresh.txt";
    CSaveFile f;
    // No file of this name exists yet, so Open and Commit have to work without one to replace. The
    // line-end translation applies here as in CFile, and the blank before the line end stays.
    ASSERT_TRUE(f.Open(fresh.string(), CFile::modeWrite | CFile::typeText));
    f.WriteString("1 2 \n");
    f.Commit();
    auto bytes = test::ReadFileBytes(fresh);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "1 2 \r\n");
}

TEST_F(PlatformSaveFile, AbandonedSaveLeavesTheOldFileIntact)
{
    // By Close, by the destructor, and by an exception unwinding past the writer.
    {
        CSaveFile f;
        ASSERT_TRUE(f.Open(target.string(), CFile::modeWrite));
        f.Write("xxxx", 4);
        // Closing without Commit discards what was written.
        f.Close();
    }
    {
        CSaveFile f;
        ASSERT_TRUE(f.Open(target.string(), CFile::modeWrite));
        f.Write("xxxx", 4);
    }
    try {
        CSaveFile f;
        ASSERT_TRUE(f.Open(target.string(), CFile::modeWrite));
        f.Write("xxxx", 4);
        // The stack unwinds through f, whose destructor has to drop the save just as it does at
        // the end of a block.
        throw CFormatException("stop");
    } catch (const CFormatException&) {
    }
    EXPECT_TRUE(TargetIsOld());
    // Checked once after all three ways, so a temporary file left by any of them would show here.
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"doc.bin"});
}

TEST_F(PlatformSaveFile, FailedCommitRaisesAndKeepsTheTarget)
{
    ForBothTemporaryKinds([&](bool) {
        CSaveFile f;
        ASSERT_TRUE(f.Open(target.string(), CFile::modeWrite));
        f.Write("xxxx", 4);
        // A folder that is not empty takes the target's name: the rename cannot succeed.
        fs::remove(target);
        // The target is swapped while the save is open, after Open has accepted it, so the failure
        // can only come from Commit.
        fs::create_directory(target);
        test::WriteFileBytes(target / "inside", old);
        EXPECT_THROW(f.Commit(), CFileException);
        EXPECT_EQ(test::ReadFileBytes(target / "inside"), old);
        // The failed Commit must also have removed its own temporary file, named or not.
        EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"doc.bin"});
        fs::remove_all(target);
        test::WriteFileBytes(target, old);
    });

    CSaveFile never;
    // A Commit without an Open raises instead of quietly doing nothing.
    EXPECT_THROW(never.Commit(), CFileException);
}

TEST_F(PlatformSaveFile, OpenFailsForABadFolderOrAFolderAsTarget)
{
    CFileException error(CFileException::none, "");
    CSaveFile a;
    EXPECT_FALSE(a.Open((dir / "no-such-folder" / "x.bin").string(), CFile::modeWrite, &error));
    // A missing folder is reported with the same cause as a missing file.
    EXPECT_EQ(error.m_cause, CFileException::fileNotFound);
    CSaveFile b;
    EXPECT_FALSE(b.Open(dir.path().string(), CFile::modeWrite));
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"doc.bin"});
}

TEST_F(PlatformSaveFile, OpenFailsInAFolderWithoutWritePermission)
{
    // Comes first because the superuser may write into any folder, and the open below would
    // succeed.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    const fs::path locked = dir / "locked";
    fs::create_directory(locked);
    // Has to be written before the folder loses its write permission. Mode 0555 still allows the
    // final read of the file.
    test::WriteFileBytes(locked / "doc.bin", old);
    ::chmod(locked.c_str(), 0555);
    CFileException error(CFileException::none, "");
    CSaveFile f;
    // The file itself may be written. The refusal comes from the folder, in which a save needs to
    // create its new file.
    EXPECT_FALSE(f.Open((locked / "doc.bin").string(), CFile::modeWrite, &error));
    EXPECT_EQ(error.m_cause, CFileException::accessDenied);
    EXPECT_EQ(test::ReadFileBytes(locked / "doc.bin"), old);
}

// ---------------------------------------------------------------------------------
// Runtime generator and truncation

TEST(PlatformCrt, RandFollowsTheClassicSequence)
{
    CrtSrand(300);
    const int expected[] = {1018, 20977, 6537, 12471, 23035, 10168, 24596, 6071, 15959, 21200};
    for (int v : expected)
        EXPECT_EQ(CrtRand(), v);
    int last = 0;
    // Ten values are already drawn, so the loop ends on the 1000th. Checking that one value covers
    // the whole run between.
    for (int i = 10; i < 1000; ++i) {
        last = CrtRand();
        ASSERT_GE(last, 0);
        ASSERT_LE(last, 0x7FFF);
    }
    EXPECT_EQ(last, 27627);

    // Reseeding restarts the sequence; a thread that never seeds starts from seed 1.
    CrtSrand(300);
    EXPECT_EQ(CrtRand(), 1018);
    // Filled by the other thread and read only after join, so there is no race on it.
    int fresh[3] = {};
    std::thread([&] {
        for (int& v : fresh)
            v = CrtRand();
    }).join();
    EXPECT_EQ(fresh[0], 41);
    EXPECT_EQ(fresh[1], 18467);
    EXPECT_EQ(fresh[2], 6334);
    // This thread continues with the second value for seed 300. A shared state would have moved it
    // on by three draws.
    EXPECT_EQ(CrtRand(), 20977) << "another thread's use does not disturb this one";
}

TEST(PlatformCrt, TruncToInt32TruncatesTowardZeroAndGivesMinOutsideTheRange)
{
    // The least value is a proper result and also the answer for whatever does not fit, so a
    // caller cannot tell -2147483648.0 from NaN by it. The range applies after truncation:
    // 2147483647.999 still fits, 2147483648.0 does not.
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    const struct {
        double in;
        std::int32_t out;
    } cases[] = {
        {0.0, 0},
        {-0.0, 0},
        {0.999999, 0},
        {-0.999999, 0},
        {2.9, 2},
        {-2.9, -2},
        {2147483647.0, 2147483647},
        {2147483647.999, 2147483647},
        {-2147483648.0, kMin},
        {-2147483648.999, kMin},
        {2147483648.0, kMin},
        {-2147483649.0, kMin},
        {1e300, kMin},
        {-1e300, kMin},
        {std::numeric_limits<double>::infinity(), kMin},
        {-std::numeric_limits<double>::infinity(), kMin},
        {std::numeric_limits<double>::quiet_NaN(), kMin},
        {-std::numeric_limits<double>::quiet_NaN(), kMin},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TruncToInt32(c.in), c.out) << c.in;
}

// ---------------------------------------------------------------------------------
// Run-time classes

TEST(PlatformRuntimeClass, FromNameFindsRegisteredClassesAndCreatesThem)
{
    const CRuntimeClass* cls = CRuntimeClass::FromName("CDib");
    ASSERT_NE(cls, nullptr);
    // The lookup must return the very object the macro names, because classes are compared by
    // address.
    EXPECT_EQ(cls, RUNTIME_CLASS(CDib));
    EXPECT_STREQ(cls->m_lpszClassName, "CDib");
    EXPECT_TRUE(cls->IsDerivedFrom(RUNTIME_CLASS(CObject)));
    EXPECT_FALSE(RUNTIME_CLASS(CObject)->IsDerivedFrom(cls));

    // The caller owns the new object and deletes it through the base class.
    std::unique_ptr<CObject> obj(cls->CreateObject());
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->GetRuntimeClass(), RUNTIME_CLASS(CDib));
    EXPECT_TRUE(obj->IsKindOf(RUNTIME_CLASS(CObject)));
    auto* dib = dynamic_cast<CDib*>(obj.get());
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(dib->m_pInfo, nullptr);

    EXPECT_EQ(CRuntimeClass::FromName("CNoSuchClass"), nullptr);
    // Names are matched with their case.
    EXPECT_EQ(CRuntimeClass::FromName("cdib"), nullptr);
    EXPECT_EQ(CRuntimeClass::FromName(""), nullptr);
    // A class can be registered and still not be creatable; the result is then null, not an
    // exception.
    EXPECT_EQ(RUNTIME_CLASS(CObject)->CreateObject(), nullptr);
}

// The side check of every reader and coder: both sides from the least the caller takes
// to 16384, whatever the other side; PictureFits words the first rule a size breaks.
TEST(PlatformLimits, SidesAreCheckedAtBothEndsAndPicturesSayWhyTheyDoNotFit)
{
    // The least applies to both sides, so 7 x 16384 fails for a least of 8 although 7 would pass
    // for 1. The 64-bit extremes have to be refused without overflow.
    const struct {
        std::int64_t width, height, least;
        bool within;
    } sides[] = {
        {1, 1, 1, true},      {16384, 16384, 1, true}, {16385, 1, 1, false},     {1, 16385, 1, false},
        {0, 5, 1, false},     {5, -1, 1, false},       {8, 8, 8, true},          {7, 16384, 8, false},
        {16384, 7, 8, false}, {8, 16385, 8, false},    {INT64_MIN, 8, 8, false}, {INT64_MAX, 8, 8, false},
    };
    for (const auto& c : sides)
        EXPECT_EQ(limits::SidesWithin(c.width, c.height, c.least), c.within)
            << c.width << " x " << c.height << ", at least " << c.least;

    // The rules are tried in order: positive sides, then the length of a side, then the area.
    // 16385 x 2 is only 32770 pixels and fails by its side; 16384 x 8192 is exactly 134217728 and
    // still fits.
    const struct {
        std::int64_t width, height;
        const char* reason;  // null: fits
    } pictures[] = {
        {16384, 8192, nullptr},
        {0, 10, "the width or height is not positive"},
        {16385, 2, "the image is 16385 x 2 pixels, larger than 16384 on a side"},
        {16384, 8193, "the image is 16384 x 8193 pixels, more than 134217728 in all"},
    };
    // The last row holds only for the default limit, so a run with another one stops here with a
    // hint.
    ASSERT_EQ(limits::MaxPixels(), limits::kMaxPixels) << "run without " << limits::kMaxPixelsVariable;
    for (const auto& c : pictures) {
        // A picture that fits must leave the caller's text alone, and this marker shows whether it
        // did.
        std::string reason = "unchanged";
        EXPECT_EQ(limits::PictureFits(c.width, c.height, &reason, "the image"), c.reason == nullptr);
        EXPECT_EQ(reason, c.reason ? c.reason : "unchanged") << c.width << " x " << c.height;
    }
}
