// What a save finds at its path decides how it writes: a device, a FIFO or standard
// output takes the bytes in place; a regular file is replaced keeping its mode, owner
// and hard links; a link to nothing is refused. Signals and the file size limit during
// a save leave nothing behind, and the demo's files change all together or not at all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "image/TargetOps.h"
#include "model/DocumentBytes.h"
#include "model/DocumentFile.h"
#include "model/IFSM.h"
#include "platform/File.h"
#include "ToolProcess.h"
#include "support/Privileges.h"
#include "support/TestSupport.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

bool IsRoot() { return ::geteuid() == 0; }

std::vector<std::string> Entries(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::map<std::string, Bytes> Snapshot(const fs::path& dir)
{
    std::map<std::string, Bytes> files;
    for (const auto& e : fs::directory_iterator(dir))
        files[e.path().filename().string()] = test::ReadFileBytes(e.path());
    return files;
}

struct ToolResult : test::ToolRun {
    int signal = 0;  // the signal that ended it, if one did
};

struct RunOptions {
    rlim_t fileSizeLimit = RLIM_INFINITY;
    int uid = -1;  // run as this user and group (the tests run as root)
};

struct Started {
    pid_t pid = -1;
    int out = -1;  // the read end of the tool's standard output, a pipe
    int err = -1;
};

// Starts korvane-cli with its standard output into a pipe and SIGXFSZ at its default
// action, so that only the tool itself can keep a file size limit from ending it.
Started StartTool(std::vector<std::string> args, const RunOptions& options = {})
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return {};
    const int errFd = ::memfd_create("korvane-stderr", MFD_CLOEXEC);
    std::string program = KORVANE_CLI_PATH;
    std::vector<char*> argv{program.data()};
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (::dup2(pipeFds[1], 1) < 0 || ::dup2(errFd, 2) < 0)
            ::_exit(127);
        ::signal(SIGXFSZ, SIG_DFL);
        if (options.fileSizeLimit != RLIM_INFINITY && ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(127);
        const int uid = options.uid;
        if (uid >= 0 && (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, uid, uid, uid) != 0 ||
                         ::syscall(SYS_setresuid, uid, uid, uid) != 0))
            ::_exit(127);
        ::execve(program.c_str(), argv.data(), environ);
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    return {pid, pipeFds[0], errFd};
}

ToolResult FinishTool(const Started& started)
{
    ToolResult r;
    char chunk[65536];
    for (ssize_t n; (n = ::read(started.out, chunk, sizeof chunk)) > 0;)
        r.out.append(chunk, static_cast<std::size_t>(n));
    ::close(started.out);
    int status = 0;
    if (started.pid > 0 && ::waitpid(started.pid, &status, 0) == started.pid) {
        if (WIFEXITED(status))
            r.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status))
            r.signal = WTERMSIG(status);
    }
    ::lseek(started.err, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(started.err, chunk, sizeof chunk)) > 0;)
        r.err.append(chunk, static_cast<std::size_t>(n));
    ::close(started.err);
    return r;
}

ToolResult RunTool(std::vector<std::string> args, const RunOptions& options = {})
{
    return FinishTool(StartTool(std::move(args), options));
}

std::string Camera() { return test::SampleFile("camera.bmp").string(); }

std::string ReadAll(const fs::path& path)
{
    const Bytes b = test::ReadFileBytes(path);
    return std::string(b.begin(), b.end());
}

class SaveTarget : public ::testing::Test {
protected:
    void SetUp() override { ::chmod(dir.path().c_str(), 0755); }
    test::TempDir dir;
};

}  // namespace

// ---------------------------------------------------------------------------------
// Outputs that are not regular files

// A device node takes the bytes where it is, through a link too, for root and for an
// ordinary user alike; the node stays a node and nothing appears beside it. As root the
// nodes are made in the temporary folder, so the real /dev is never written.
TEST_F(SaveTarget, DeviceTakesTheBytesInPlace)
{
    const struct {
        const char* name;
        unsigned minor;  // of major 1, as /dev/null and /dev/full
        int status;
        const char* reason;
    } devices[] = {{"null", 3, 0, nullptr}, {"full", 7, 1, "no space left on the device"}};
    for (const auto& d : devices) {
        SCOPED_TRACE(d.name);
        fs::path node = fs::path("/dev") / d.name;
        if (IsRoot()) {
            node = dir / d.name;
            ASSERT_EQ(::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, d.minor)), 0) << std::strerror(errno);
            ::chmod(node.c_str(), 0666);
        }
        const fs::path link = dir / (std::string("link-to-") + d.name);
        fs::create_symlink(node, link);
        std::vector<int> users{-1};
        if (IsRoot())
            users.push_back(test::kNobody);
        for (int uid : users)
            for (const fs::path& output : {node, link}) {
                SCOPED_TRACE(output.string() + (uid >= 0 ? " as nobody" : ""));
                const ToolResult r = RunTool({"flip", Camera(), "-o", output.string()}, {RLIM_INFINITY, uid});
                EXPECT_EQ(r.status, d.status) << r.err;
                if (d.reason)
                    EXPECT_EQ(r.ErrLines(), std::vector<std::string>{output.string() + ": Write error (" + d.reason + ")"});
                else
                    EXPECT_EQ(r.err, "");
                struct stat st {};
                ASSERT_EQ(::stat(node.c_str(), &st), 0);
                EXPECT_TRUE(S_ISCHR(st.st_mode));
                EXPECT_EQ(st.st_rdev, makedev(1, d.minor));
                EXPECT_TRUE(fs::is_symlink(link));
            }
        fs::remove(link);
        if (IsRoot())
            fs::remove(node);
        EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{});
    }
}

// A FIFO is opened for writing and the reader gets exactly the bytes a file would hold.
TEST_F(SaveTarget, FifoReaderGetsTheBytes)
{
    const fs::path file = dir / "file.txt";
    ASSERT_EQ(RunTool({"text", Camera(), "-o", file.string()}).status, 0);
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::string received;
    std::thread reader([&] { received = ReadAll(fifo); });
    const ToolResult r = RunTool({"text", Camera(), "-o", fifo.string()});
    reader.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(received, ReadAll(file));
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"fifo", "file.txt"}));
}

// "-", /dev/stdout and /proc/self/fd/1 all write to standard output, here a pipe; the
// lines a command prints besides go to stderr then.
TEST_F(SaveTarget, StandardOutputNamesWriteIntoThePipe)
{
    const struct {
        std::vector<std::string> args;  // "-o" and the output are added
        std::vector<std::string> lines;
    } commands[] = {
        {{"flip", Camera()}, {}},
        {{"text", Camera()}, {}},
        {{"new"}, {}},
        {{"encode", Camera()}, {"Total Error = 459348", "total_error 459348.062"}},
    };
    for (const auto& c : commands) {
        std::vector<std::string> args = c.args;
        const fs::path file = dir / "file";
        args.insert(args.end(), {"-o", file.string()});
        const ToolResult reference = RunTool(args);
        ASSERT_EQ(reference.status, 0) << reference.err;
        for (const char* name : {"-", "/dev/stdout", "/proc/self/fd/1"}) {
            SCOPED_TRACE(c.args[0] + " -o " + name);
            args.back() = name;
            const ToolResult r = RunTool(args);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out.size(), fs::file_size(file));
            EXPECT_TRUE(r.out == ReadAll(file));
            EXPECT_EQ(r.ErrLines(), c.lines);
            EXPECT_EQ(reference.out, c.lines.empty() ? "" : c.lines[0] + "\n" + c.lines[1] + "\n");
        }
        fs::remove(file);
    }
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{});
}

TEST_F(SaveTarget, LinkToNothingIsRefused)
{
    const fs::path link = dir / "link.ifs";
    fs::create_symlink(dir / "missing.ifs", link);
    const ToolResult r = RunTool({"new", "-o", link.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.ErrLines(), std::vector<std::string>{link.string() +
                                                     ": Write error (the symbolic link points to a file that does not exist)"});
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"link.ifs"});
}

// ---------------------------------------------------------------------------------
// What a save keeps of the file it replaces

// The permission bits stay; as root, so do an owner and group that are not root's.
TEST_F(SaveTarget, ReplacedFileKeepsItsModeAndOwner)
{
    CIFSM model;
    const Bytes expected = DocumentBytes(model);
    const fs::path file = dir / "doc.ifs";
    for (mode_t mode : {0600, 0640, 0664, 0604, 0200, 0755}) {
        SCOPED_TRACE(mode);
        test::WriteFileBytes(file, Bytes(100, 'x'));
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        if (IsRoot()) {
            ASSERT_EQ(::chown(file.c_str(), test::kNobody, test::kNobody), 0);
        }
        std::string reason;
        ASSERT_TRUE(SaveDocument(model, file.string(), &reason)) << reason;
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        if (IsRoot()) {
            EXPECT_EQ(st.st_uid, static_cast<uid_t>(test::kNobody));
            EXPECT_EQ(st.st_gid, static_cast<gid_t>(test::kNobody));
        }
        ::chmod(file.c_str(), 0600);  // readable for the check, whoever runs it
        EXPECT_EQ(test::ReadFileBytes(file), expected);
        EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"doc.ifs"});
    }
}

// A file with a second name is written over in place: both names see the new bytes,
// shorter than the old ones. When the new bytes cannot all be written, both keep the old.
TEST_F(SaveTarget, HardLinksStayOneFile)
{
    CIFSM model;
    const Bytes expected = DocumentBytes(model);
    const Bytes old(expected.size() * 3, 'o');
    const fs::path a = dir / "a.ifs";
    const fs::path b = dir / "b.ifs";
    test::WriteFileBytes(a, old);
    fs::create_hard_link(a, b);
    std::string reason;
    struct stat before {};
    ASSERT_EQ(::stat(a.c_str(), &before), 0);
    {
        test::FileSizeLimit limit(expected.size() / 2);
        EXPECT_FALSE(SaveDocument(model, b.string(), &reason));
    }
    EXPECT_EQ(reason, std::strerror(EFBIG));
    EXPECT_EQ(test::ReadFileBytes(a), old);
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"a.ifs", "b.ifs"}));

    ASSERT_TRUE(SaveDocument(model, b.string(), &reason)) << reason;
    struct stat after {};
    ASSERT_EQ(::stat(a.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(test::ReadFileBytes(a), expected);
    EXPECT_EQ(test::ReadFileBytes(b), expected);
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"a.ifs", "b.ifs"}));
}

// An ordinary user may write another user's file but not give a new file that owner:
// the file is written over in place and stays the other user's.
TEST_F(SaveTarget, FileOfAnotherOwnerIsWrittenInPlace)
{
    if (!IsRoot())
        GTEST_SKIP() << "needs root to give a file to another user";
    ::chmod(dir.path().c_str(), 0777);
    const fs::path file = dir / "shared.txt";
    test::WriteFileBytes(file, Bytes(9000, 'o'));
    ::chmod(file.c_str(), 0666);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    CDib image;
    test::MakeRandomImage(image, 3);
    std::string reason;
    {
        test::AsUnprivilegedUser user;
        ASSERT_TRUE(user.Bound());
        ASSERT_TRUE(SaveAsText(image, file.string(), &reason)) << reason;
    }
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0666u);
    std::string expected;
    for (char c : TextRendering(image))
        expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(ReadAll(file), expected);
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"shared.txt"});
}

// ---------------------------------------------------------------------------------
// Limits and signals

// Under a file size limit the tool is not ended by SIGXFSZ: the write fails, the tool
// says so in one line and exits 1, the old file stays and nothing is left beside it --
// for the demo, not even its new folder.
TEST_F(SaveTarget, FileSizeLimitIsAFailedWrite)
{
    test::WriteFileBytes(dir / "old.bmp", Bytes(10, 'o'));
    test::WriteFileBytes(dir / "old.ifs", Bytes(10, 'o'));
    const auto before = Snapshot(dir.path());
    const struct {
        std::vector<std::string> args;
        std::string output;
    } commands[] = {
        {{"flip", Camera(), "-o", (dir / "old.bmp").string()}, (dir / "old.bmp").string()},
        {{"new", "-o", (dir / "old.ifs").string()}, (dir / "old.ifs").string()},
        {{"demo", "-o", (dir / "demo").string()}, (dir / "demo" / "iterate-01.bmp").string()},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.args[0]);
        const ToolResult r = RunTool(c.args, {4096});
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.ErrLines(), std::vector<std::string>{c.output + ": Write error (" + std::strerror(EFBIG) + ")"});
        EXPECT_EQ(Snapshot(dir.path()), before);
    }
}

namespace {

constexpr std::size_t kKillSaveBytes = 4u << 20;

enum Phase { kBetween = 0, kWriting = 1, kCommitting = 2 };

// The child: saves kKillSaveBytes to `target` again and again, alternating all 'a' and
// all 'b', and tells in `phase` what it is doing.
[[noreturn]] void SaveForever(const fs::path& target, bool unnamed, volatile int* phase)
{
    CSaveFile::UseUnnamedTemporaries(unnamed);
    const std::vector<char> chunk[2] = {std::vector<char>(1 << 16, 'a'), std::vector<char>(1 << 16, 'b')};
    for (int i = 0;; ++i) {
        CSaveFile f;
        *phase = kWriting;
        if (!f.Open(target.string(), CFile::modeWrite))
            ::_exit(3);
        for (std::size_t done = 0; done < kKillSaveBytes; done += chunk[0].size())
            f.Write(chunk[i % 2].data(), static_cast<UINT>(chunk[0].size()));
        *phase = kCommitting;
        f.Commit();
        *phase = kBetween;
    }
}

bool IsCompleteSave(const fs::path& file)
{
    const Bytes bytes = test::ReadFileBytes(file);
    if (bytes.size() != kKillSaveBytes)
        return false;
    return std::all_of(bytes.begin(), bytes.end(), [&](std::uint8_t c) { return c == bytes[0]; }) &&
           (bytes[0] == 'a' || bytes[0] == 'b');
}

}  // namespace

// A process that saves in a loop is ended at random moments. What the folder then holds
// is the target alone (when a save got that far), always complete. SIGINT and SIGTERM
// end the process as they would without the save, and remove a named temporary file. A
// SIGKILL gives no chance to clean up: with an unnamed temporary file nothing is left,
// except that a kill in the microseconds between the complete file getting its hidden
// name and the rename over the target leaves that complete file; a named temporary file
// stays as the kill found it. The next save of the target removes what a kill left, but
// for a named temporary file killed before it could be marked, which is empty.
TEST_F(SaveTarget, SaveEndedBySignalLeavesNothingBehind)
{
    const struct {
        const char* name;
        bool unnamed;
        int sig;
    } cases[] = {{"unnamed, SIGKILL", true, SIGKILL},
                 {"unnamed, SIGTERM", true, SIGTERM},
                 {"named, SIGINT", false, SIGINT},
                 {"named, SIGTERM", false, SIGTERM},
                 {"named, SIGKILL", false, SIGKILL}};
    auto* phase = static_cast<volatile int*>(
        ::mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(phase, MAP_FAILED);
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const fs::path target = dir / "doc.bin";
    const std::vector<char> completeSave(kKillSaveBytes, 'a');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < 12; ++round) {
            *phase = kBetween;
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0)
                SaveForever(target, c.unnamed, phase);
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
            ::kill(pid, c.sig);
            const int killedIn = *phase;
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
            EXPECT_EQ(WTERMSIG(status), c.sig);
            for (const std::string& name : Entries(dir.path())) {
                const fs::path file = dir / name;
                if (name == "doc.bin") {
                    EXPECT_TRUE(IsCompleteSave(file));
                } else {
                    const bool killedWhileNamed =
                        c.unnamed ? killedIn == kCommitting && IsCompleteSave(file) : killedIn != kBetween;
                    const bool allowed = c.sig == SIGKILL && killedWhileNamed;
                    EXPECT_TRUE(allowed) << name << " left beside the target, killed in phase " << killedIn;
                }
            }
            std::string reason;
            ASSERT_TRUE(SaveBytes(target.string(), completeSave.data(), completeSave.size(), &reason)) << reason;
            for (const std::string& name : Entries(dir.path())) {
                const fs::path file = dir / name;
                if (name == "doc.bin")
                    continue;
                // Only a kill in the microseconds between the creation of a named temporary
                // file and its mark leaves one that is not provably the save's: still empty.
                char mark[256];
                const bool unmarked = ::getxattr(file.c_str(), CSaveFile::kTemporaryAttribute, mark, sizeof mark) < 0;
                const bool unmarkedAndEmpty = unmarked && fs::file_size(file) == 0;
                EXPECT_TRUE(c.sig == SIGKILL && !c.unnamed && unmarkedAndEmpty) << name << " outlived the next save";
                fs::remove(file);
            }
        }
        fs::remove(target);
    }
    ::munmap(const_cast<int*>(phase), sizeof(int));
}

namespace {

// Saves made while it lives use unnamed temporary files, or named ones.
class TemporaryKind {
public:
    explicit TemporaryKind(bool unnamed) { CSaveFile::UseUnnamedTemporaries(unnamed); }
    ~TemporaryKind() { CSaveFile::UseUnnamedTemporaries(true); }
    TemporaryKind(const TemporaryKind&) = delete;
    TemporaryKind& operator=(const TemporaryKind&) = delete;
};

// A 256 x 256 picture compressed once for the test binary. Decompressed at scale 8 it is
// a 2048 x 2048 PGM of 4 MiB, whose copy over a file takes long enough to be caught.
struct LargePicture {
    test::TempDir dir;
    std::string kfc = (dir / "picture.kfc").string();
    Bytes decoded;  // what `decompress --scale 8` writes
    std::string failure;

    LargePicture()
    {
        ::chmod(dir.path().c_str(), 0755);
        constexpr int kSide = 256;
        const std::string header = "P5\n" + std::to_string(kSide) + " " + std::to_string(kSide) + "\n255\n";
        Bytes pgm(header.begin(), header.end());
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                pgm.push_back(
                    static_cast<std::uint8_t>(128 + 60 * std::sin(x / 37.0) * std::cos(y / 23.0) + (x * y) % 31));
        const fs::path source = dir / "picture.pgm";
        const fs::path reference = dir / "decoded.pgm";
        test::WriteFileBytes(source, pgm);
        const ToolResult coded = RunTool({"compress", source.string(), "-o", kfc, "--quality", "5"});
        const ToolResult decodedRun = RunTool({"decompress", kfc, "-o", reference.string(), "--scale", "8"});
        decoded = test::ReadFileBytes(reference);
        if (coded.status != 0 || decodedRun.status != 0 || decoded.size() < (4u << 20))
            failure = "making the input failed: " + coded.err + decodedRun.err;
        ::chmod(kfc.c_str(), 0644);
    }
};

const LargePicture& Large()
{
    static const LargePicture picture;
    return picture;
}

enum class Moment {
    copying,      // the target's first bytes have changed
    backupNamed,  // the backup has its name, the copy has not begun or just has
};

// Sends `sig` to the running tool at `moment` of its save; false when the tool ended
// first. The wait sleeps on inotify, woken by the tool's writes, at a real-time priority
// where the system allows it, and the signal goes before anything else is done (closing
// the inotify descriptor alone can take longer than the copy): on a busy machine a test
// is otherwise queued behind other work until the copy is over.
bool SignalAt(Moment moment, pid_t pid, int sig, const fs::path& target, const fs::path& backup)
{
    int policy = SCHED_OTHER;
    sched_param ordinary {};
    ::pthread_getschedparam(::pthread_self(), &policy, &ordinary);
    const sched_param urgent{::sched_get_priority_min(SCHED_FIFO)};
    const bool raised = ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &urgent) == 0;
    const int events = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    if (events >= 0) {
        ::inotify_add_watch(events, target.c_str(), IN_MODIFY);
        ::inotify_add_watch(events, backup.parent_path().c_str(), IN_CREATE);
    }
    bool seen = false;
    while (fd >= 0 && !seen) {
        if (moment == Moment::copying) {
            char start[2] = {};
            seen = ::pread(fd, start, 2, 0) == 2 && (start[0] != 'o' || start[1] != 'o');
        } else {
            seen = ::access(backup.c_str(), F_OK) == 0;
        }
        if (seen) {
            ::kill(pid, sig);
            break;
        }
        siginfo_t info {};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            break;
        pollfd ready{events, POLLIN, 0};
        ::poll(&ready, events >= 0 ? 1 : 0, 10);  // the tool's end makes no event: look again now and then
        char drained[4096];
        while (events >= 0 && ::read(events, drained, sizeof drained) > 0) {
        }
    }
    if (fd >= 0)
        ::close(fd);
    if (events >= 0)
        ::close(events);
    if (raised)
        ::pthread_setschedparam(::pthread_self(), policy, &ordinary);
    return seen;
}

}  // namespace

// A file with a second hard link, or another user's file, is written over in place, and
// a signal in the middle of that copy leaves it whole. SIGINT, SIGTERM and SIGHUP wait for
// the copy and then end the tool as they would have: the file, through either name, holds
// all the old bytes or all the new ones, and nothing is left beside it. A SIGKILL cannot
// wait: it may leave the file torn, and the backup beside it then holds the old bytes. A
// backup of the user's, out.pgm~, is never written over: the save's own takes the next name.
TEST_F(SaveTarget, SignalDuringInPlaceCopyLeavesTheFileWhole)
{
    const LargePicture& picture = Large();
    ASSERT_EQ(picture.failure, "");
    ::chmod(dir.path().c_str(), 0777);
    const Bytes old(picture.decoded.size() + 5000, 'o');
    const Bytes usersBackup(100, 'u');
    const fs::path target = dir / "out.pgm";
    const fs::path link = dir / "other.pgm";
    const struct {
        const char* name;
        int sig;
        Moment when;
        bool anotherUser;  // root's file, the tool run as nobody; else a file with a second link
        bool usersBackup;  // out.pgm~ is there already
    } cases[] = {
        {"second link, SIGINT", SIGINT, Moment::copying, false, false},
        {"second link, SIGTERM", SIGTERM, Moment::copying, false, false},
        {"second link, SIGHUP", SIGHUP, Moment::copying, false, false},
        {"second link, SIGINT as the backup is named", SIGINT, Moment::backupNamed, false, false},
        {"second link, SIGKILL", SIGKILL, Moment::copying, false, false},
        {"second link, SIGKILL, out.pgm~ taken", SIGKILL, Moment::copying, false, true},
        {"another user's file, SIGINT", SIGINT, Moment::copying, true, false},
        {"another user's file, SIGTERM", SIGTERM, Moment::copying, true, true},
        {"another user's file, SIGHUP", SIGHUP, Moment::copying, true, false},
        {"another user's file, SIGKILL", SIGKILL, Moment::copying, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.anotherUser && !IsRoot())
            continue;  // a second user needs root
        const fs::path backup = dir / (c.usersBackup ? "out.pgm.~1~" : "out.pgm~");
        std::vector<std::string> expected{"out.pgm"};
        if (!c.anotherUser)
            expected.push_back("other.pgm");
        if (c.usersBackup)
            expected.push_back("out.pgm~");
        ToolResult r;
        bool caught = false;
        // A tool that finished before the signal came proves nothing: run it again.
        for (int attempt = 0; attempt < 3 && r.signal == 0; ++attempt) {
            for (const std::string& name : Entries(dir.path()))
                fs::remove(dir / name);
            test::WriteFileBytes(target, old);
            ::chmod(target.c_str(), 0666);
            if (!c.anotherUser)
                fs::create_hard_link(target, link);
            if (c.usersBackup)
                test::WriteFileBytes(dir / "out.pgm~", usersBackup);
            const Started started = StartTool({"decompress", picture.kfc, "-o", target.string(), "--scale", "8"},
                                              {RLIM_INFINITY, c.anotherUser ? test::kNobody : -1});
            caught = SignalAt(c.when, started.pid, c.sig, target, backup);
            r = FinishTool(started);
        }
        EXPECT_TRUE(caught) << "the save was over before the signal could be sent";
        EXPECT_EQ(r.signal, c.sig) << "exit status " << r.status << ": " << r.err;
        const Bytes now = test::ReadFileBytes(target);
        const bool whole = now == old || now == picture.decoded;
        if (c.sig == SIGKILL) {
            if (!whole) {
                EXPECT_TRUE(fs::exists(backup)) << "the file is torn and its old bytes are gone";
            }
            if (fs::exists(backup)) {
                EXPECT_TRUE(test::ReadFileBytes(backup) == old) << "the backup does not hold the old bytes";
                expected.push_back(backup.filename().string());
            }
        } else {
            EXPECT_TRUE(whole) << "the file is torn: " << now.size() << " bytes";
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Entries(dir.path()), expected);
        if (!c.anotherUser) {
            EXPECT_TRUE(fs::equivalent(target, link));
            EXPECT_TRUE(test::ReadFileBytes(link) == now);
        }
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, ::geteuid());
        if (c.usersBackup) {
            EXPECT_EQ(test::ReadFileBytes(dir / "out.pgm~"), usersBackup);
        }
    }
}

// A file written in place is saved only with a backup of its old bytes beside it: when
// none can be made the save is refused, says why, and both names keep the old bytes. A
// backup already there, numbered or not, is the user's and stays as it is.
TEST_F(SaveTarget, InPlaceSaveNeedsABackup)
{
    const Bytes old(8000, 'o');
    const fs::path a = dir / "a.bin";
    const fs::path b = dir / "b.bin";
    const Bytes usersBackup(10, 'u');
    const std::string refused =
        "; no backup of the old content could be made for writing the file in place; it is unchanged";
    const struct {
        const char* name;
        rlim_t fileSizeLimit;  // while committing
        bool lockFolder;       // the folder may not be written any more once the save has begun
        bool usersBackups;     // b.bin~ and b.bin.~1~ are there
        std::string reason;    // empty: saved
    } cases[] = {
        {"file size limit below the old size", 4096, false, false, std::strerror(EFBIG) + refused},
        {"folder no longer writable", RLIM_INFINITY, true, false, "permission denied" + refused},
        {"backups of the user's there", RLIM_INFINITY, false, true, ""},
    };
    for (const auto& c : cases) {
        for (bool unnamed : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (unnamed ? "" : ", named temporary files"));
            if (c.lockFolder && !unnamed)
                continue;  // the save's own named temporary file could not be removed either
            const TemporaryKind kind(unnamed);
            test::WriteFileBytes(a, old);
            fs::create_hard_link(a, b);
            std::vector<std::string> expected{"a.bin", "b.bin"};
            if (c.usersBackups) {
                test::WriteFileBytes(dir / "b.bin~", usersBackup);
                test::WriteFileBytes(dir / "b.bin.~1~", usersBackup);
                expected = {"a.bin", "b.bin", "b.bin.~1~", "b.bin~"};
            }
            if (c.lockFolder && IsRoot()) {
                for (const fs::path& p : {dir.path(), a})
                    ASSERT_EQ(::chown(p.c_str(), test::kNobody, test::kNobody), 0);
            }
            std::string reason;
            {
                std::optional<test::AsUnprivilegedUser> user;
                if (c.lockFolder)
                    user.emplace();
                CSaveFile file;
                ASSERT_TRUE(file.Open(b.string(), CFile::modeWrite));
                ASSERT_EQ(file.GetMethod(), CSaveFile::Method::overwrite);
                file.Write("new", 3);
                if (c.lockFolder)
                    ::chmod(dir.path().c_str(), 0555);
                try {
                    test::FileSizeLimit limit(c.fileSizeLimit);
                    file.Commit();
                } catch (const CFileException& e) {
                    reason = e.GetErrorMessage();
                }
                ::chmod(dir.path().c_str(), 0755);
            }
            EXPECT_EQ(reason, c.reason);
            const Bytes now = c.reason.empty() ? Bytes{'n', 'e', 'w'} : old;
            EXPECT_EQ(test::ReadFileBytes(a), now);
            EXPECT_EQ(fs::hard_link_count(a), 2u);
            EXPECT_EQ(Entries(dir.path()), expected);
            if (c.usersBackups) {
                for (const char* name : {"b.bin~", "b.bin.~1~"})
                    EXPECT_EQ(test::ReadFileBytes(dir / name), usersBackup) << name;
            }
            for (const std::string& name : Entries(dir.path()))
                fs::remove(dir / name);
        }
    }
}

namespace {

bool MarkAsTemporary(const fs::path& file, const std::string& target)
{
    return ::lsetxattr(file.c_str(), CSaveFile::kTemporaryAttribute, target.data(), target.size(), 0) == 0;
}

}  // namespace

// A temporary file that a killed save left beside its target is removed by the next save
// of that target, as a new file or over the old one. It removes only what is provably
// such a file: the temporary names' pattern, the mark for this very target, a regular
// file of this user or of the target's owner, and no save holding it -- the temporary
// file of a save still going on stays, and that save then completes.
TEST_F(SaveTarget, NextSaveRemovesStrayTemporaries)
{
    const fs::path target = dir / "doc.bin";
    test::WriteFileBytes(dir / "probe", {});
    const bool attributes = MarkAsTemporary(dir / "probe", "doc.bin");
    fs::remove(dir / "probe");
    if (!attributes)
        GTEST_SKIP() << "the file system keeps no user attributes";
    fs::create_directory(dir / "sub");
    const struct {
        const char* name;
        const char* mark;  // the attribute's value; none when null
        bool stray;
    } files[] = {
        {".doc.bin.Ab12Cd", "doc.bin", true},
        {".doc.bin.zz9Yx0", "doc.bin", true},
        {".doc.bin.Qq11qq", nullptr, false},        // a file of the user's
        {".doc.bin.Pp22pp", "doc.bin.old", false},  // marked for another target
        {".doc.bin.Rr33rr7", "doc.bin", false},     // names of another pattern
        {".doc.bin.Ss4-4s", "doc.bin", false},
        {"doc.bin.Tt55tt", "doc.bin", false},
        {".other.bin.Uu66uu", "doc.bin", false},
        {"sub/.doc.bin.Vv77vv", "doc.bin", false},  // in another folder
    };
    for (bool targetExists : {false, true}) {
        SCOPED_TRACE(targetExists ? "over the old file" : "a new file");
        if (targetExists)
            test::WriteFileBytes(target, Bytes(10, 'o'));
        std::vector<std::string> kept{"sub"};
        for (const auto& f : files) {
            test::WriteFileBytes(dir / f.name, Bytes(f.name, f.name + std::strlen(f.name)));
            if (f.mark) {
                ASSERT_TRUE(MarkAsTemporary(dir / f.name, f.mark));
            }
            if (!f.stray && fs::path(f.name).parent_path().empty())
                kept.push_back(f.name);
        }
        // A link to a stray, a marked folder and, as root, a marked file of another user:
        // a stray where that user owns the target (root's temporary files take the
        // target's owner), the user's own file elsewhere.
        fs::create_symlink(dir / "sub/.doc.bin.Vv77vv", dir / ".doc.bin.Ww88ww");
        fs::create_directory(dir / ".doc.bin.Dd00dd");
        MarkAsTemporary(dir / ".doc.bin.Dd00dd", "doc.bin");
        kept.insert(kept.end(), {".doc.bin.Ww88ww", ".doc.bin.Dd00dd"});
        if (IsRoot()) {
            const fs::path others = dir / ".doc.bin.Oo99oo";
            test::WriteFileBytes(others, Bytes(3, 'x'));
            ASSERT_TRUE(MarkAsTemporary(others, "doc.bin"));
            ASSERT_EQ(::chown(others.c_str(), test::kNobody, test::kNobody), 0);
            if (targetExists) {
                ASSERT_EQ(::chown(target.c_str(), test::kNobody, test::kNobody), 0);
            } else {
                kept.push_back(others.filename().string());
            }
        }
        // A save going on, whose temporary file has a name.
        CSaveFile live;
        {
            const TemporaryKind kind(false);
            ASSERT_TRUE(live.Open(target.string(), CFile::modeWrite));
        }
        ASSERT_EQ(fs::path(live.GetTempPath()).parent_path(), dir.path());
        kept.push_back(fs::path(live.GetTempPath()).filename().string());

        std::string reason;
        ASSERT_TRUE(SaveBytes(target.string(), "new", 3, &reason)) << reason;
        kept.push_back("doc.bin");
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(Entries(dir.path()), kept);
        EXPECT_EQ(ReadAll(dir / "sub/.doc.bin.Vv77vv"), "sub/.doc.bin.Vv77vv");

        live.Write("live", 4);
        live.Commit();
        EXPECT_EQ(ReadAll(target), "live");
        for (const std::string& name : Entries(dir.path()))
            fs::remove_all(dir / name);
        fs::create_directory(dir / "sub");
    }
}

// ---------------------------------------------------------------------------------
// Saving several files together

// When one file cannot become its target, the files already replaced get their old
// bytes back -- a file written over in place too -- and a file that was new goes again.
TEST_F(SaveTarget, CommitAllPutsEveryFileBackWhenOneFails)
{
    const Bytes oldA(5000, 'a');
    const Bytes oldB(7000, 'b');
    const fs::path a = dir / "a.bin";
    const fs::path b = dir / "b.bin";
    const fs::path bLink = dir / "b-link.bin";
    const fs::path fresh = dir / "fresh.bin";
    const fs::path blocked = dir / "blocked.bin";
    for (bool fail : {true, false}) {
        SCOPED_TRACE(fail ? "one file fails" : "all succeed");
        test::WriteFileBytes(a, oldA);
        test::WriteFileBytes(b, oldB);
        fs::create_hard_link(b, bLink);
        CSaveFile files[4];
        const fs::path paths[4] = {a, b, fresh, blocked};
        std::vector<CSaveFile*> all;
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(files[i].Open(paths[i].string(), CFile::modeWrite));
            files[i].Write("new", 3);
            all.push_back(&files[i]);
        }
        EXPECT_EQ(files[1].GetMethod(), CSaveFile::Method::overwrite);
        if (fail) {
            // A folder that is not empty takes the last file's name.
            fs::create_directory(blocked);
            test::WriteFileBytes(blocked / "inside", oldA);
            EXPECT_THROW(CommitAll(all), CFileException);
            EXPECT_EQ(test::ReadFileBytes(a), oldA);
            EXPECT_EQ(test::ReadFileBytes(b), oldB);
            EXPECT_EQ(fs::hard_link_count(b), 2u);
            EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"a.bin", "b-link.bin", "b.bin", "blocked.bin"}));
            fs::remove_all(blocked);
        } else {
            CommitAll(all);
            for (const fs::path& p : {a, b, bLink, fresh, blocked})
                EXPECT_EQ(ReadAll(p), "new") << p;
            fs::remove(fresh);
            fs::remove(blocked);
        }
        fs::remove(bLink);
    }
}

namespace {

bool SetAppendOnly(const fs::path& file, bool on)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

const char* const kDemoFiles[] = {"iterate-01.bmp", "iterate-02.bmp", "iterate-03.bmp", "iterate-04.bmp",
                                  "iterate-05.bmp", "iterate-06.bmp", "iterate-07.bmp", "iterate-08.bmp",
                                  "iterate-09.bmp", "iterate-10.bmp", "camera.ifs"};

}  // namespace

// A file of an earlier run that cannot be replaced -- append-only, or another user's
// file that the user may not write -- leaves every file of that run as it was; another
// user's file that the user may write is written over and stays that user's.
TEST_F(SaveTarget, DemoReplacesAllFilesOrNone)
{
    if (!IsRoot())
        GTEST_SKIP() << "needs root for append-only files and a second user";
    const fs::path demo = dir / "demo";
    const struct {
        const char* name;
        bool appendOnly;
        mode_t rootFileMode;  // of iterate-06.bmp, owned by root while the rest are nobody's
        int status;
        const char* reason;
    } cases[] = {{"append-only file", true, 0666, 1, "the file is append-only"},
                 {"another user's read-only file for us", false, 0644, 1, "permission denied"},
                 {"another user's writable file", false, 0666, 0, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directory(demo);
        ::chmod(demo.c_str(), 01777);  // sticky, as /tmp
        for (const char* name : kDemoFiles) {
            test::WriteFileBytes(demo / name, Bytes(name, name + std::strlen(name)));
            ::chown((demo / name).c_str(), test::kNobody, test::kNobody);
        }
        const fs::path special = demo / "iterate-06.bmp";
        ::chown(special.c_str(), 0, 0);
        ::chmod(special.c_str(), c.rootFileMode);
        if (c.appendOnly && !SetAppendOnly(special, true)) {
            fs::remove_all(demo);
            continue;  // the file system has no append-only files
        }
        const auto before = Snapshot(demo);
        const ToolResult r = RunTool({"demo", "-o", demo.string()}, {RLIM_INFINITY, test::kNobody});
        if (c.appendOnly)
            SetAppendOnly(special, false);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.reason) {
            EXPECT_EQ(r.ErrLines(), std::vector<std::string>{special.string() + ": Write error (" + c.reason + ")"});
            EXPECT_EQ(Snapshot(demo), before);
        } else {
            EXPECT_EQ(r.err, "");
            for (const char* name : kDemoFiles)
                EXPECT_NE(test::ReadFileBytes(demo / name), before.at(name)) << name;
            struct stat st {};
            ASSERT_EQ(::stat(special.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(Entries(demo).size(), std::size(kDemoFiles));
        }
        fs::remove_all(demo);
    }
}

// Demos started together into the same new folder: the one that does not create it
// finds it made, which is no failure.
TEST_F(SaveTarget, DemosCreatingTheSameFolderTogetherAllSucceed)
{
    for (int round = 0; round < 3; ++round) {
        const fs::path demo = dir / ("demo-" + std::to_string(round));
        std::vector<Started> started;
        for (int i = 0; i < 6; ++i)
            started.push_back(StartTool({"demo", "-o", demo.string()}));
        for (const Started& s : started) {
            const ToolResult r = FinishTool(s);
            EXPECT_EQ(r.status, 0) << r.err;
        }
        EXPECT_EQ(Entries(demo).size(), std::size(kDemoFiles));
    }
}
