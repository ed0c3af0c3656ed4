// CSaveFile: a temporary file beside the target, made the target only when complete.
#include "platform/File.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<bool> g_bUnnamedTemporaries{true};

mode_t CreationMode()
{
    // The mode an ordinary create would give: 0666 less the process umask.
    static const mode_t mask = [] {
        mode_t m = ::umask(022);
        ::umask(m);
        return m;
    }();
    return 0666 & ~mask;
}

std::string FolderOf(const std::string& path)
{
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string BaseOf(const std::string& path)
{
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---------------------------------------------------------------------------------
// Named temporary files that exist right now, so that SIGINT, SIGTERM and SIGHUP can
// remove them before the process ends. The handler only reads the table and calls
// unlink, sigaction and raise, which are safe inside a signal handler.

constexpr int kTempSlots = 64;
constexpr std::size_t kTempNameBytes = 4096;

struct TempSlot {
    std::atomic<int> state{0};  // 0 free, 1 being filled, 2 names a live file
    char name[kTempNameBytes] = {};
};

// All zeros from the start, without code that runs at start-up: a table filled in
// by a constructor would touch each of its pages in every run of the program.
constinit TempSlot g_temps[kTempSlots];

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// While a file is written over in place, or a temporary file gets or loses its name, the
// cleanup signals are held for the whole process: whichever thread the kernel hands one
// to, the handler only records it, and the end of the last hold ends the process for it.
// g_holdState counts the holds; kEnding marks a process that the handler is ending, after
// which no hold begins.
constexpr int kEnding = 1 << 30;
constinit std::atomic<int> g_holdState{0};
constinit std::atomic<int> g_pendingSignal{0};

void RemoveTemporaries()
{
    for (TempSlot& slot : g_temps)
        if (slot.state.load(std::memory_order_acquire) == 2)
            ::unlink(slot.name);
}

// Ends the process the way `sig` would have without the handler.
[[noreturn]] void EndBySignal(int sig)
{
    RemoveTemporaries();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
    // Blocked here while the handler runs, the raised signal waits for the unblocking.
    ::raise(sig);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::_exit(128 + sig);
}

// Ends the process for a recorded signal, unless a hold is on or the process is being
// ended already. The recording and the end of a hold may race: both call this after
// their own step, and the one that takes the signal out of g_pendingSignal ends it.
void EndIfPending()
{
    for (;;) {
        if (g_holdState.load() != 0)
            return;
        const int sig = g_pendingSignal.exchange(0);
        if (sig == 0)
            return;
        int free = 0;
        if (g_holdState.compare_exchange_strong(free, kEnding))
            EndBySignal(sig);
        // A hold began in between: its end delivers the signal. It may have ended
        // already, so look once more.
        int none = 0;
        g_pendingSignal.compare_exchange_strong(none, sig);
    }
}

extern "C" void OnCleanupSignal(int sig)
{
    const int savedErrno = errno;
    int none = 0;
    g_pendingSignal.compare_exchange_strong(none, sig);  // the first one counts
    EndIfPending();
    errno = savedErrno;
}

void InstallCleanupHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (int sig : kCleanupSignals) {
            struct sigaction old {};
            // A signal the program ignores or handles itself is left to the program.
            if (::sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)
                continue;
            struct sigaction action {};
            action.sa_handler = OnCleanupSignal;
            sigemptyset(&action.sa_mask);
            for (int other : kCleanupSignals)
                sigaddset(&action.sa_mask, other);
            // Not reset at the first signal: a second one while a hold is on must find the
            // handler too. A held signal returns to the call it interrupted.
            action.sa_flags = SA_RESTART;
            ::sigaction(sig, &action, nullptr);
        }
    });
}

// Holds the cleanup signals back while it lives (see g_holdState).
class SignalsHeld {
public:
    SignalsHeld()
    {
        InstallCleanupHandlers();
        int state = g_holdState.load();
        do {
            while (state & kEnding)
                ::pause();  // a signal is ending the process at this moment
        } while (!g_holdState.compare_exchange_weak(state, state + 1));
    }
    ~SignalsHeld()
    {
        g_holdState.fetch_sub(1);
        EndIfPending();
    }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
};

bool SignalPending()
{
    return g_pendingSignal.load() != 0;
}

int RegisterTemporary(const std::string& name)
{
    if (name.size() >= kTempNameBytes)
        return -1;
    InstallCleanupHandlers();
    for (int i = 0; i < kTempSlots; ++i) {
        int expected = 0;
        if (g_temps[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(g_temps[i].name, name.c_str(), name.size() + 1);
            g_temps[i].state.store(2, std::memory_order_release);
            return i;
        }
    }
    return -1;  // more live saves than slots: this one is not removed on a signal
}

void UnregisterTemporary(int& slot)
{
    if (slot >= 0)
        g_temps[slot].state.store(0, std::memory_order_release);
    slot = -1;
}

// ---------------------------------------------------------------------------------
// Named temporary files that a SIGKILL or a crash left behind. Each one was marked before
// it could be left: a write lock on its open file (an open-file-description lock, which
// the kernel drops when the process ends, and which the process's own other opens of the
// file do not release), then the attribute CSaveFile::kTemporaryAttribute holding the base
// name of its target. The next save of that target removes a file of the temporary names'
// pattern that carries the attribute and whose lock is gone.

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    // Closes now, returning what close returned.
    int Close()
    {
        const int rc = ::close(m_fd);
        m_fd = -1;
        return rc;
    }

private:
    int m_fd;
};

// Marks `fd`, a temporary file for the target named `base`; false when the file system
// has no locks or attributes for it, and such a file is never taken for a stray.
bool MarkTemporary(int fd, const std::string& base)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0 &&
           ::fsetxattr(fd, CSaveFile::kTemporaryAttribute, base.data(), base.size(), 0) == 0;
}

void Unmark(int fd)
{
    (void)::fremovexattr(fd, CSaveFile::kTemporaryAttribute);
}

// The hidden name's beginning, to which 6 letters or digits are added: a long base name
// is shortened so that the whole stays within the 255 bytes a folder entry may have.
std::string TemporaryStem(const std::string& base)
{
    return "." + base.substr(0, 200) + ".";
}

bool IsTemporaryName(const std::string& name, const std::string& stem)
{
    if (name.size() != stem.size() + 6 || name.compare(0, stem.size(), stem) != 0)
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(stem.size()), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// Whether `name` in the folder is a temporary file of a save of `base` that ended without
// removing it: a regular file of this user (or of the target's owner, which a temporary
// file made by root gets), marked for that target and not locked.
bool IsStrayTemporary(int folder, const std::string& name, const std::string& base, uid_t targetOwner)
{
    const Descriptor fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_uid != ::geteuid() && st.st_uid != targetOwner))
        return false;
    char value[256];
    const ssize_t size = ::fgetxattr(fd.get(), CSaveFile::kTemporaryAttribute, value, sizeof value);
    if (size != static_cast<ssize_t>(base.size()) || std::memcmp(value, base.data(), base.size()) != 0)
        return false;
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd.get(), F_OFD_GETLK, &lock) != 0 || lock.l_type != F_UNLCK)
        return false;
    struct stat now {};
    return ::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
           now.st_ino == st.st_ino;
}

void RemoveStrayTemporaries(const std::string& folderPath, const std::string& base, uid_t targetOwner)
{
    const int folder = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    DIR* entries = ::fdopendir(folder);
    if (!entries) {
        ::close(folder);
        return;
    }
    const std::string stem = TemporaryStem(base);
    std::vector<std::string> strays;
    while (const dirent* entry = ::readdir(entries)) {
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN)
            continue;
        const std::string name = entry->d_name;
        if (IsTemporaryName(name, stem) && IsStrayTemporary(folder, name, base, targetOwner))
            strays.push_back(name);
    }
    for (const std::string& name : strays)
        ::unlinkat(folder, name.c_str(), 0);
    ::closedir(entries);
}

// ---------------------------------------------------------------------------------

// The descriptor that `path` names -- "-" (standard output), /dev/stdout, /dev/fd/N,
// /proc/self/fd/N, or a chain of links that ends at one of these -- or -1.
int DescriptorNamed(const std::string& path)
{
    if (path == "-")
        return 1;
    const auto number = [](const std::string& p, const std::string& prefix) {
        if (p.compare(0, prefix.size(), prefix) != 0 || p.size() == prefix.size() || p.size() > prefix.size() + 9)
            return -1;
        int n = 0;
        for (std::size_t i = prefix.size(); i < p.size(); ++i) {
            if (p[i] < '0' || p[i] > '9')
                return -1;
            n = n * 10 + (p[i] - '0');
        }
        return n;
    };
    const std::string ownProc = "/proc/" + std::to_string(::getpid()) + "/fd/";
    std::string hop = path;
    for (int links = 0; links < 40; ++links) {
        const std::string p = std::filesystem::path(hop).lexically_normal().string();
        if (p == "/dev/stdin")
            return 0;
        if (p == "/dev/stdout")
            return 1;
        if (p == "/dev/stderr")
            return 2;
        for (const std::string& prefix : {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
                                          std::string("/proc/thread-self/fd/"), ownProc})
            if (int n = number(p, prefix); n >= 0)
                return n;
        char next[kTempNameBytes];
        const ssize_t n = ::readlink(p.c_str(), next, sizeof next);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof next)
            return -1;
        const std::string target(next, static_cast<std::size_t>(n));
        hop = target[0] == '/' ? target : FolderOf(p) + "/" + target;
    }
    return -1;
}

std::string RandomSuffix()
{
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6];
    // A few bytes from the kernel's generator, which has them at once. Should it refuse,
    // the clock, the process and a count stand in: a name already taken is only tried again.
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        static std::atomic<std::uint64_t> count{0};
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        std::uint64_t v = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                          (static_cast<std::uint64_t>(::getpid()) << 40) ^ (count++ * 0x9E3779B97F4A7C15u);
        for (unsigned char& b : bytes) {
            v = v * 6364136223846793005u + 1442695040888963407u;
            b = static_cast<unsigned char>(v >> 56);
        }
    }
    std::string s(sizeof bytes, 'x');
    for (std::size_t i = 0; i < sizeof bytes; ++i)
        s[i] = kChars[bytes[i] % (sizeof kChars - 1)];
    return s;
}

void SyncFolder(const std::string& folder)
{
    // The new name is on the disk only once the folder is; a failure here loses nothing.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

CFileException Error(const std::string& path, int err)
{
    return CFileException(FileCauseFromErrno(err), path, err);
}

// A new temporary file in `folder` for the target named `base`: unnamed where the file
// system has such files, else a hidden `.BASE.XXXXXX`, registered for removal at a signal
// and marked as this program's. The descriptor, with `name` empty for an unnamed file;
// -1 with errno set when no file can be made.
int CreateTemporary(const std::string& folder, const std::string& base, mode_t mode, std::string& name, int& slot)
{
    name.clear();
    slot = -1;
    if (g_bUnnamedTemporaries) {
        const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
            return fd;
    }
    std::string path = folder + "/" + TemporaryStem(base) + "XXXXXX";
    int fd = -1;
    int err = 0;
    {
        SignalsHeld held;
        fd = ::mkostemp(path.data(), O_CLOEXEC);
        err = errno;
        if (fd >= 0)
            slot = RegisterTemporary(path);
    }
    if (fd < 0) {
        errno = err;
        return -1;
    }
    MarkTemporary(fd, base);
    ::fchmod(fd, mode);
    name = path;
    return fd;
}

// Gives `fd` the name `name`, failing with EEXIST where a file has it already; 0, or -1
// with errno set.
int LinkTo(int fd, const std::string& name)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    int rc = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
    if (rc != 0 && errno == ENOENT)  // no /proc: the call needs more privilege, but try
        rc = ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
    return rc;
}

// Gives the unnamed temporary file `fd` a hidden name beside the target, marked and
// registered; 0 or the errno.
int GiveHiddenName(int fd, const std::string& target, std::string& name, int& slot)
{
    const std::string base = BaseOf(target);
    MarkTemporary(fd, base);
    const std::string stem = FolderOf(target) + "/" + TemporaryStem(base);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = stem + RandomSuffix();
        SignalsHeld held;
        int registered = RegisterTemporary(candidate);
        if (LinkTo(fd, candidate) == 0) {
            name = candidate;
            slot = registered;
            return 0;
        }
        const int err = errno;
        UnregisterTemporary(registered);
        if (err != EEXIST)
            return err;
    }
    return EEXIST;
}

// Copies the first `length` bytes of `in` over those of `out`; 0 or the errno.
int CopyBytes(int in, int out, off_t length)
{
    std::vector<char> chunk(std::size_t(1) << 20);
    for (off_t at = 0; at < length;) {
        const std::size_t want = static_cast<std::size_t>(std::min<off_t>(length - at, off_t(chunk.size())));
        const ssize_t got = ::pread(in, chunk.data(), want, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got < 0 ? errno : EIO;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::pwrite(out, chunk.data() + done, static_cast<std::size_t>(got - done), at + done);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return put < 0 ? errno : EIO;
            done += put;
        }
        at += got;
    }
    return 0;
}

// The name of a backup of `target`: `TARGET~`, and where that is taken `TARGET.~1~`,
// `TARGET.~2~` and so on.
std::string BackupName(const std::string& target, int number)
{
    return number == 0 ? target + "~" : target + ".~" + std::to_string(number) + "~";
}

// The old bytes of a file written over in place, in a file beside it that lives for the
// copy. Until it has its name it is a temporary file like any other; once named it is
// removed when the object goes, unless kept.
struct Backup {
    Descriptor fd;
    std::string hidden;  // the temporary name, while there is one
    int slot = -1;
    std::string name;  // the backup's own name, once it has one
    bool keep = false;

    Backup(int descriptor, std::string temporary, int registered)
        : fd(descriptor), hidden(std::move(temporary)), slot(registered) {}
    ~Backup()
    {
        DropHiddenName();
        if (!keep && !name.empty())
            ::unlink(name.c_str());
    }
    Backup(const Backup&) = delete;
    Backup& operator=(const Backup&) = delete;

    void DropHiddenName()
    {
        if (!hidden.empty())
            ::unlink(hidden.c_str());
        UnregisterTemporary(slot);
        hidden.clear();
    }

    // Names the backup beside `target`, never in place of another file; 0 or the errno.
    int Name(const std::string& target)
    {
        for (int number = 0; number < 1000; ++number) {
            const std::string candidate = BackupName(target, number);
            if (LinkTo(fd.get(), candidate) == 0) {
                name = candidate;
                DropHiddenName();
                Unmark(fd.get());
                return 0;
            }
            if (errno != EEXIST)
                return errno;
        }
        return EEXIST;
    }
};

}  // namespace

void CSaveFile::UseUnnamedTemporaries(bool use)
{
    g_bUnnamedTemporaries = use;
}

CSaveFile::~CSaveFile()
{
    Close();
}

BOOL CSaveFile::Open(const std::string& path, UINT flags, CFileException* error)
{
    Close();
    m_strFileName = path;
    m_strTargetName = path;
    m_nFlags = flags;
    m_method = Method::replace;
    m_bExisted = false;
    m_bBlockDevice = false;
    m_bPrepared = false;
    m_bCommitted = false;
    try {
        if (const int fd = DescriptorNamed(path); fd >= 0) {
            // Whatever the program printed before comes first.
            std::fflush(fd == 1 ? stdout : fd == 2 ? stderr : nullptr);
            m_hFile = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
            if (m_hFile < 0)
                throw Error(path, errno);
            m_method = Method::direct;
            m_bExisted = true;
            return TRUE;
        }

        struct stat target {};
        if (::stat(path.c_str(), &target) != 0) {
            const int err = errno;
            struct stat link {};
            if (err == ENOENT && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
                throw CFileException(CFileException::danglingLink, path);
            if (err != ENOENT)
                throw Error(path, err);
            // A new file.
            RemoveStrayTemporaries(FolderOf(path), BaseOf(path), ::geteuid());
            OpenTemporary(FolderOf(path), BaseOf(path), 0600);
            ::fchmod(m_hFile, CreationMode());
            return TRUE;
        }
        m_bExisted = true;
        if (S_ISDIR(target.st_mode))
            throw CFileException(CFileException::badPath, path, EISDIR);
        if (!S_ISREG(target.st_mode)) {
            // A device, a FIFO or a socket takes the bytes as they come.
            m_hFile = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            if (m_hFile < 0)
                throw Error(path, errno);
            m_method = Method::direct;
            m_bBlockDevice = S_ISBLK(target.st_mode);
            return TRUE;
        }

        // A regular file. A symbolic link stays a link: the file it names is replaced.
        if (char* resolved = ::realpath(path.c_str(), nullptr)) {
            m_strTargetName = resolved;
            std::free(resolved);
        } else {
            throw Error(path, errno);
        }
        if ((target.st_mode & 0222) == 0)
            throw CFileException(CFileException::readOnly, path);
        // A file that may not be written is not replaced either, although its folder
        // would allow the rename.
        if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
            throw Error(path, errno);
        struct statx attributes {};
        if (::statx(AT_FDCWD, m_strTargetName.c_str(), 0, STATX_BASIC_STATS, &attributes) == 0) {
            if (attributes.stx_attributes_mask & attributes.stx_attributes & STATX_ATTR_IMMUTABLE)
                throw CFileException(CFileException::immutable, path);
            if (attributes.stx_attributes_mask & attributes.stx_attributes & STATX_ATTR_APPEND)
                throw CFileException(CFileException::appendOnly, path);
        }

        RemoveStrayTemporaries(FolderOf(m_strTargetName), BaseOf(m_strTargetName), target.st_uid);
        OpenTemporary(FolderOf(m_strTargetName), BaseOf(m_strTargetName), 0600);
        // A second name elsewhere would keep the old bytes: write over the file itself.
        m_method = target.st_nlink > 1 ? Method::overwrite : Method::replace;
        if (m_method == Method::replace) {
            struct stat temp {};
            if (::fstat(m_hFile, &temp) != 0)
                throw Error(path, errno);
            if ((temp.st_uid != target.st_uid || temp.st_gid != target.st_gid) &&
                ::fchown(m_hFile, target.st_uid, target.st_gid) != 0) {
                const int err = errno;
                if (err != EPERM && err != EINVAL)
                    throw Error(path, err);
                // A new file cannot have that owner: write over the file itself.
                m_method = Method::overwrite;
            }
        }
        if (m_method == Method::replace)
            ::fchmod(m_hFile, target.st_mode & 07777);  // after fchown, which clears set-id bits
        return TRUE;
    } catch (const CFileException& e) {
        Close();
        if (error)
            *error = e;
        return FALSE;
    }
}

void CSaveFile::OpenTemporary(const std::string& folder, const std::string& base, mode_t mode)
{
    std::string name;
    int slot = -1;
    const int fd = CreateTemporary(folder, base, mode, name, slot);
    if (fd < 0)
        throw Error(m_strFileName, errno);
    m_hFile = fd;
    m_strTempName = name;
    m_nTempSlot = slot;
    m_bUnnamed = name.empty();
}

void CSaveFile::NameTemporary()
{
    if (const int err = GiveHiddenName(m_hFile, m_strTargetName, m_strTempName, m_nTempSlot))
        throw Error(m_strFileName, err);
    m_bUnnamed = false;
}

void CSaveFile::Fail(int err)
{
    Close();
    throw Error(m_strFileName, err);
}

void CSaveFile::Prepare()
{
    if (m_bPrepared)
        return;
    if (m_hFile < 0)
        throw CFileException(CFileException::notOpen, m_strFileName);
    // A FIFO, a terminal or a character device has nothing to flush.
    if ((m_method != Method::direct || m_bBlockDevice) && ::fsync(m_hFile) != 0 && errno != EINVAL &&
        errno != EROFS)
        Fail(errno);
    m_bPrepared = true;
}

void CSaveFile::Commit()
{
    Prepare();
    Publish();
}

void CSaveFile::Publish()
{
    if (m_bCommitted)
        return;
    Prepare();
    if (m_method == Method::direct) {
        const int rc = ::close(m_hFile);
        m_hFile = -1;
        if (rc != 0 && errno != EINTR)
            Fail(errno);
        m_bCommitted = true;
        return;
    }
    if (m_method == Method::overwrite) {
        CopyOverTarget();
        return;
    }

    if (m_bUnnamed && !m_bExisted) {
        // A new file takes its name in one step; nothing stands between.
        int rc = LinkTo(m_hFile, m_strTargetName);
        if (rc == 0) {
            m_bUnnamed = false;
            rc = ::close(m_hFile);
            m_hFile = -1;
            if (rc != 0 && errno != EINTR) {
                const int err = errno;
                ::unlink(m_strTargetName.c_str());
                Fail(err);
            }
            m_bCommitted = true;
            SyncFolder(FolderOf(m_strTargetName));
            return;
        }
        if (errno != EEXIST)
            Fail(errno);
        // Someone created the file meanwhile: replace it as any other.
    }
    if (m_bUnnamed) {
        try {
            NameTemporary();
        } catch (const CFileException&) {
            Close();
            throw;
        }
    }
    // The lock that tells a live temporary file from a stray stays until the rename.
    const Descriptor marked(::fcntl(m_hFile, F_DUPFD_CLOEXEC, 3));
    const int rc = ::close(m_hFile);
    m_hFile = -1;
    if (rc != 0 && errno != EINTR)
        Fail(errno);
    if (::rename(m_strTempName.c_str(), m_strTargetName.c_str()) != 0)
        Fail(errno);
    UnregisterTemporary(m_nTempSlot);
    m_strTempName.clear();
    m_bCommitted = true;
    if (marked.get() >= 0)
        Unmark(marked.get());
    SyncFolder(FolderOf(m_strTargetName));
}

void CSaveFile::CopyOverTarget()
{
    Descriptor out(::open(m_strTargetName.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (out.get() < 0)
        Fail(errno);
    struct stat old {};
    struct stat temp {};
    if (::fstat(out.get(), &old) != 0 || ::fstat(m_hFile, &temp) != 0)
        Fail(errno);
    const off_t length = temp.st_size;
    // Until the first byte is written over the old ones, any refusal keeps the file
    // as it was: check the file size limit, make the backup and reserve the space first.
    const auto refuse = [&](int err) {
        CFileException failure = Error(m_strFileName, err);
        failure.m_strNote = "no backup of the old content could be made for writing the file in place; it is unchanged";
        Close();
        throw failure;
    };
    rlimit limit {};
    const bool limited = ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
    if (limited && static_cast<rlim_t>(length) > limit.rlim_cur)
        Fail(EFBIG);
    if (limited && static_cast<rlim_t>(old.st_size) > limit.rlim_cur)
        refuse(EFBIG);

    // The old bytes go to a file of their own beside the target, on the disk before the
    // target changes, so that a SIGKILL, a crash or a power cut during the copy leaves
    // them; the copy removes the backup when it is done. The hold is declared first so
    // that it ends after the backup is gone.
    std::optional<SignalsHeld> held;
    std::optional<Backup> backup;
    {
        const std::string folder = FolderOf(m_strTargetName);
        std::string hidden;
        int slot = -1;
        const int fd = CreateTemporary(folder, BaseOf(m_strTargetName), 0600, hidden, slot);
        if (fd < 0)
            refuse(errno);
        backup.emplace(fd, hidden, slot);
        const Descriptor in(::open(m_strTargetName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
        if (in.get() < 0)
            refuse(errno);
        if (const int err = CopyBytes(in.get(), fd, old.st_size))
            refuse(err);
        // Readable by whoever could read the file; its owner's where that may be given.
        (void)::fchown(fd, old.st_uid, old.st_gid);
        ::fchmod(fd, old.st_mode & 0666);
        if (::fsync(fd) != 0 && errno != EINVAL)
            refuse(errno);
        // From here until the target is whole again SIGINT, SIGTERM and SIGHUP wait.
        held.emplace();
        if (const int err = backup->Name(m_strTargetName))
            refuse(err);
        SyncFolder(folder);
    }
    // A signal that came before the first byte changed ends the process at once, with the
    // target as it was.
    if (SignalPending())
        Fail(EINTR);
    if (length > old.st_size && ::fallocate(out.get(), FALLOC_FL_KEEP_SIZE, 0, length) != 0 &&
        (errno == ENOSPC || errno == EDQUOT || errno == EFBIG))
        Fail(errno);

    int err = CopyBytes(m_hFile, out.get(), length);
    if (err == 0 && ::ftruncate(out.get(), length) != 0)
        err = errno;
    if (err == 0 && ::fsync(out.get()) != 0 && errno != EINVAL)
        err = errno;
    if (out.Close() != 0 && err == 0 && errno != EINTR)
        err = errno;
    if (err == 0) {
        Close();  // the temporary file is no longer needed, nor the backup
        m_bCommitted = true;
        return;
    }

    // The file holds some of the new bytes: keep the old and the complete new copy where
    // the user finds them.
    CFileException failure = Error(m_strFileName, err);
    backup->keep = true;
    failure.m_strNote = "the old content is kept in " + backup->name;
    try {
        if (m_bUnnamed)
            NameTemporary();
        Unmark(m_hFile);  // the user's file now, never taken for a stray
        failure.m_strNote += ", the new content in " + m_strTempName;
        UnregisterTemporary(m_nTempSlot);
        m_strTempName.clear();
    } catch (const CFileException&) {
    }
    Close();
    throw failure;
}

void CSaveFile::Close()
{
    // The name goes before the descriptor, which holds the lock that marks the file live.
    if (!m_bCommitted && !m_strTempName.empty())
        ::unlink(m_strTempName.c_str());
    CFile::Close();
    UnregisterTemporary(m_nTempSlot);
    m_strTempName.clear();
    m_bUnnamed = false;
}

void CommitAll(const std::vector<CSaveFile*>& files)
{
    for (CSaveFile* file : files)
        file->Prepare();

    // What each target holds now, ready to be put back.
    std::vector<std::unique_ptr<CSaveFile>> backups(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        CSaveFile& file = *files[i];
        if (file.GetMethod() == CSaveFile::Method::direct || !file.TargetExisted())
            continue;
        CFileException error(CFileException::none, file.GetFilePath());
        CFile old;
        auto backup = std::make_unique<CSaveFile>();
        if (!old.Open(file.GetTargetPath(), CFile::modeRead, &error) ||
            !backup->Open(file.GetFilePath(), CFile::modeWrite, &error)) {
            error.m_strFileName = file.GetFilePath();
            throw error;
        }
        std::vector<char> chunk(1 << 16);
        while (UINT got = old.Read(chunk.data(), static_cast<UINT>(chunk.size())))
            backup->Write(chunk.data(), got);
        backup->Prepare();
        backups[i] = std::move(backup);
    }

    for (std::size_t i = 0; i < files.size(); ++i) {
        try {
            files[i]->Publish();
        } catch (CFileException& failure) {
            // Put back, newest first, every target already changed; a file written over
            // in place may have been changed by the failed attempt too.
            std::vector<std::string> changed;
            const std::size_t last = files[i]->GetMethod() == CSaveFile::Method::overwrite ? i + 1 : i;
            for (std::size_t j = last; j-- > 0;) {
                CSaveFile& file = *files[j];
                if (file.GetMethod() == CSaveFile::Method::direct)
                    continue;
                bool restored = true;
                if (backups[j]) {
                    try {
                        backups[j]->Publish();
                    } catch (const CException&) {
                        restored = false;
                    }
                } else if (::unlink(file.GetTargetPath().c_str()) != 0 && errno != ENOENT) {
                    restored = false;
                }
                if (!restored)
                    changed.insert(changed.begin(), BaseOf(file.GetFilePath()));
            }
            if (!changed.empty()) {
                std::string list;
                for (const std::string& name : changed)
                    list += (list.empty() ? "" : ", ") + name;
                failure.m_strNote += (failure.m_strNote.empty() ? "" : "; ") + list +
                                     (changed.size() == 1 ? " is new" : " are new") +
                                     ", the other files are as they were";
            }
            throw;
        }
    }
}

bool NamesStandardOutput(const std::string& path)
{
    return DescriptorNamed(path) == 1;
}

bool SaveBytes(const std::string& path, const void* data, std::size_t size, std::string* reason)
{
    const std::span<const BYTE> piece[] = {{static_cast<const BYTE*>(data), size}};
    return SaveBytes(path, piece, reason);
}

bool SaveBytes(const std::string& path, std::span<const std::span<const BYTE>> pieces, std::string* reason)
{
    try {
        CSaveFile file;
        CFileException error(CFileException::none, path);
        if (!file.Open(path, CFile::modeWrite, &error))
            throw error;
        for (const std::span<const BYTE> piece : pieces)
            file.Write(piece.data(), static_cast<UINT>(piece.size()));
        file.Commit();
        return true;
    } catch (const CException& e) {
        if (reason)
            *reason = e.GetErrorMessage();
        return false;
    }
}
