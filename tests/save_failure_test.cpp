// Saving never destroys the previous file. Every writer -- the document save, the text
// export, the image save and each command of the tool that writes -- is made to fail:
// by a write that stops half-way (a file size limit, as a full disk stops it), by a
// folder that may not be written, and by an injected file that fails like a full disk.
// Each time the old file keeps its bytes, nothing is left beside it, and the reason
// is given.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ToolProcess.h"
#include "image/BmpWrite.h"
#include "image/TargetOps.h"
#include "model/DocumentFile.h"
#include "model/IFSM.h"
#include "platform/Archive.h"
#include "platform/File.h"
#include "support/Privileges.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using test::AsUnprivilegedUser;
using test::FileSizeLimit;
using test::kNobody;

using Bytes = std::vector<std::uint8_t>;

std::map<std::string, Bytes> Snapshot(const fs::path& dir)
{
    std::map<std::string, Bytes> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        files[fs::relative(e.path(), dir).string()] = e.is_regular_file() ? test::ReadFileBytes(e.path()) : Bytes{};
    return files;
}

// A folder "out" holding one old file of each kind the writers produce, readable and
// enterable by the unprivileged user.
class SaveFailure : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::chmod(dir.path().c_str(), 0755);
        fs::create_directory(out);
        for (const char* name : {"old.ifs", "old.txt", "old.bmp"})
            test::WriteFileBytes(out / name, Bytes(name, name + std::strlen(name)));
        test::MakeRandomImage(image, 5);
        test::WriteFileBytes(dir / "target.bmp", EncodeGrayBmp(image));
        ASSERT_TRUE(SaveDocument(model, (dir / "good.ifs").string(), nullptr));
        ::chmod((dir / "target.bmp").c_str(), 0644);
        ::chmod((dir / "good.ifs").c_str(), 0644);
        before = Snapshot(out);
    }

    void TearDown() override { ::chmod(out.c_str(), 0755); }
    void Lock() { ::chmod(out.c_str(), 0555); }

    test::TempDir dir;
    fs::path out = dir / "out";
    CDib image;
    CIFSM model;
    std::map<std::string, Bytes> before;
};

struct Writer {
    const char* name;
    const char* file;  // in "out"
    std::function<bool(CIFSM&, const CDib&, const std::string&, std::string*)> save;
};

const Writer kWriters[] = {
    {"document save", "old.ifs",
     [](CIFSM& m, const CDib&, const std::string& p, std::string* r) { return SaveDocument(m, p, r); }},
    {"text export", "old.txt",
     [](CIFSM&, const CDib& i, const std::string& p, std::string* r) { return SaveAsText(i, p, r); }},
    {"image save", "old.bmp",
     [](CIFSM&, const CDib& i, const std::string& p, std::string* r) { return SaveGrayBmp(i, p, r); }},
};

}  // namespace

TEST_F(SaveFailure, WriteThatStopsHalfWayKeepsTheOldFile)
{
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        std::string reason;
        bool saved = true;
        {
            FileSizeLimit limit(4096);  // each of the three files is larger
            saved = w.save(model, image, (out / w.file).string(), &reason);
        }
        EXPECT_FALSE(saved);
        EXPECT_EQ(reason, std::strerror(EFBIG));
        EXPECT_EQ(Snapshot(out), before);
    }
}

TEST_F(SaveFailure, FolderWithoutWritePermissionKeepsTheOldFile)
{
    Lock();
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        std::string reason;
        bool saved = true;
        {
            AsUnprivilegedUser user;
            if (!user.Bound())
                GTEST_SKIP() << "cannot act as an unprivileged user";
            saved = w.save(model, image, (out / w.file).string(), &reason);
        }
        EXPECT_FALSE(saved);
        EXPECT_EQ(reason, "permission denied");
        EXPECT_EQ(Snapshot(out), before);
    }
}

// A read-only file is not replaced although its folder would allow it, whoever runs
// the program; a symbolic link stays a link to the file that the save replaces.
TEST_F(SaveFailure, ReadOnlyFileStaysAndALinkStaysALink)
{
    const fs::path readOnly = out / "old.ifs";
    ::chown(out.c_str(), kNobody, kNobody);
    ::chown(readOnly.c_str(), kNobody, kNobody);
    ::chmod(readOnly.c_str(), 0444);
    for (bool unprivileged : {false, true}) {
        SCOPED_TRACE(unprivileged ? "as an unprivileged user" : "as the user running the tests");
        std::string reason;
        {
            std::optional<AsUnprivilegedUser> user;
            if (unprivileged) {
                user.emplace();
                if (!user->Bound())
                    continue;  // the first round already ran as that user
            }
            EXPECT_FALSE(SaveDocument(model, readOnly.string(), &reason));
        }
        EXPECT_EQ(reason, "the file is read-only");
        EXPECT_EQ(Snapshot(out), before);
    }

    const fs::path link = dir / "link.txt";
    fs::create_symlink(out / "old.txt", link);
    std::string reason;
    ASSERT_TRUE(SaveAsText(image, link.string(), &reason)) << reason;
    EXPECT_TRUE(fs::is_symlink(link));
    std::string expected;
    for (char c : TextRendering(image))
        expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const Bytes text = test::ReadFileBytes(out / "old.txt");
    EXPECT_EQ(std::string(text.begin(), text.end()), expected);
}

namespace {

// Takes `limit` bytes, then fails as a full disk does.
class FullDiskFile : public CSaveFile {
public:
    explicit FullDiskFile(std::size_t limit) : m_nLeft(limit) {}
    void Write(const void* buffer, UINT count) override
    {
        if (count > m_nLeft) {
            CSaveFile::Write(buffer, static_cast<UINT>(m_nLeft));
            m_nLeft = 0;
            throw CFileException(CFileException::diskFull, GetFilePath(), ENOSPC);
        }
        m_nLeft -= count;
        CSaveFile::Write(buffer, count);
    }

private:
    std::size_t m_nLeft;
};

}  // namespace

// The injected file fails inside the archive's buffer flush and inside a text write;
// the failure reaches the caller as "no space left on the device" and the temporary file goes.
TEST_F(SaveFailure, InjectedFullDiskKeepsTheOldFile)
{
    CIFSM fine;
    fine.m_nChildLevel = 8;  // 720904 bytes: the archive flushes its buffer several times
    ASSERT_TRUE(fine.RebuildGrid());
    const auto storeDocument = [&](CFile& f) {
        CArchive ar(&f, CArchive::store);
        fine.Serialize(ar);
        ar.Close();
    };
    const auto writeText = [&](CFile& f) { f.WriteString(TextRendering(image)); };
    const struct {
        std::function<void(CFile&)> write;
        std::size_t limit;
    } cases[] = {{storeDocument, 0}, {storeDocument, 100}, {storeDocument, 70000},
                 {writeText, 0}, {writeText, 100}, {writeText, 5000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        std::string reason;
        try {
            FullDiskFile file(c.limit);
            ASSERT_TRUE(file.Open((out / "old.ifs").string(), CFile::modeWrite | CFile::typeText));
            c.write(file);
            file.Commit();
        } catch (const CException& e) {
            reason = e.GetErrorMessage();
        }
        EXPECT_EQ(reason, "no space left on the device");
        EXPECT_EQ(Snapshot(out), before);
    }
}

// The tool: every command that writes, made to fail half-way and in a locked folder.
// It exits 1 with one line naming the output and the reason, and the old file stays.
TEST_F(SaveFailure, ToolKeepsTheOldFileAndSaysWhy)
{
    const std::string target = (dir / "target.bmp").string();
    const std::string doc = (dir / "good.ifs").string();
    const struct {
        std::vector<std::string> args;  // "-o" and the output are added
        const char* file;
    } commands[] = {
        {{"new"}, "old.ifs"},
        {{"encode", target}, "old.ifs"},
        {{"decode", doc, "--iterations", "2"}, "old.bmp"},
        {{"flip", target}, "old.bmp"},
        {{"average", target}, "old.bmp"},
        {{"text", target}, "old.txt"},
    };
    const struct {
        const char* name;
        const char* reason;
        bool lockFolder;
    } faults[] = {{"write stops half-way", std::strerror(EFBIG), false},
                  {"folder without write permission", "permission denied", true}};
    for (const auto& fault : faults) {
        if (fault.lockFolder)
            Lock();
        for (const auto& c : commands) {
            const std::string output = (out / c.file).string();
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"-o", output});
            SCOPED_TRACE(std::string(fault.name) + ": " + args[0]);
            test::ToolRun r;
            if (fault.lockFolder) {
                r = test::RunTool(args, ::geteuid() == 0 ? kNobody : -1);
            } else {
                FileSizeLimit limit(4096);
                r = test::RunTool(args);
            }
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.ErrLines(), std::vector<std::string>{output + ": Write error (" + fault.reason + ")"});
            EXPECT_EQ(Snapshot(out), before);
        }
    }
}

// The demo writes eleven files into its folder. When one of them cannot be written,
// the files it already replaced must still hold what the user had there before.
TEST_F(SaveFailure, DemoFailingPartWayKeepsTheOldFiles)
{
    const fs::path demo = dir / "demo";
    fs::create_directory(demo);
    for (const char* name : {"iterate-01.bmp", "iterate-02.bmp", "camera.ifs"})
        test::WriteFileBytes(demo / name, Bytes(name, name + std::strlen(name)));
    fs::create_directory(demo / "iterate-03.bmp");  // cannot be replaced by a file
    const auto old = Snapshot(demo);
    const test::ToolRun r = test::RunTool({"demo", "-o", demo.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.ErrLines().size(), 1u) << r.err;
    EXPECT_EQ(Snapshot(demo), old);
}
