// CSaveFile: a temporary file beside the target, made the target only when complete.
#include "platform/File.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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
// unlink and raise, which are safe inside a signal handler.

constexpr int kTempSlots = 64;
constexpr std::size_t kTempNameBytes = 4096;

struct TempSlot {
    std::atomic<int> state{0};  // 0 free, 1 being filled, 2 names a live file
    char name[kTempNameBytes] = {};
};

// All zeros from the start, without code that runs at start-up: a table filled in
// by a constructor would touch each of its pages in every run of the program.
constinit TempSlot g_temps[kTempSlots];

extern "C" void RemoveTemporariesAndEnd(int sig)
{
    for (TempSlot& slot : g_temps)
        if (slot.state.load(std::memory_order_acquire) == 2)
            ::unlink(slot.name);
    // The handler was installed with SA_RESETHAND | SA_NODEFER: this ends the process
    // the way the signal would have without it.
    ::raise(sig);
}

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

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
            action.sa_handler = RemoveTemporariesAndEnd;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESETHAND | SA_NODEFER;
            ::sigaction(sig, &action, nullptr);
        }
    });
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

// Holds back the cleanup signals while a temporary file gets or loses its name, so
// that the table and the folder always agree when the handler runs.
class CleanupSignalsHeld {
public:
    CleanupSignalsHeld()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : kCleanupSignals)
            sigaddset(&set, sig);
        ::pthread_sigmask(SIG_BLOCK, &set, &m_old);
    }
    ~CleanupSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &m_old, nullptr); }
    CleanupSignalsHeld(const CleanupSignalsHeld&) = delete;
    CleanupSignalsHeld& operator=(const CleanupSignalsHeld&) = delete;

private:
    sigset_t m_old;
};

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
    if (g_bUnnamedTemporaries) {
        int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (fd >= 0) {
            m_hFile = fd;
            m_bUnnamed = true;
            return;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            throw Error(m_strFileName, errno);
    }
    // The temporary name adds 8 characters to the base name; a long one is shortened so
    // that the temporary name stays within the 255 a folder entry may have.
    std::string name = folder + "/." + base.substr(0, 200) + ".XXXXXX";
    CleanupSignalsHeld held;
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        throw Error(m_strFileName, errno);
    ::fchmod(fd, mode);
    m_hFile = fd;
    m_strTempName = name;
    m_nTempSlot = RegisterTemporary(name);
}

void CSaveFile::NameTemporary()
{
    // The unnamed file gets a hidden name beside the target.
    const std::string stem = FolderOf(m_strTargetName) + "/." + BaseOf(m_strTargetName).substr(0, 200) + ".";
    const std::string self = "/proc/self/fd/" + std::to_string(m_hFile);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = stem + RandomSuffix();
        CleanupSignalsHeld held;
        const int slot = RegisterTemporary(name);
        int rc = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
        if (rc != 0 && errno == ENOENT)  // no /proc: the call needs more privilege, but try
            rc = ::linkat(m_hFile, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
        if (rc == 0) {
            m_strTempName = name;
            m_nTempSlot = slot;
            m_bUnnamed = false;
            return;
        }
        const int err = errno;
        int unused = slot;
        UnregisterTemporary(unused);
        if (err != EEXIST)
            throw Error(m_strFileName, err);
    }
    throw Error(m_strFileName, EEXIST);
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
        const std::string self = "/proc/self/fd/" + std::to_string(m_hFile);
        int rc = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, m_strTargetName.c_str(), AT_SYMLINK_FOLLOW);
        if (rc != 0 && errno == ENOENT)
            rc = ::linkat(m_hFile, "", AT_FDCWD, m_strTargetName.c_str(), AT_EMPTY_PATH);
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
    const int rc = ::close(m_hFile);
    m_hFile = -1;
    if (rc != 0 && errno != EINTR)
        Fail(errno);
    if (::rename(m_strTempName.c_str(), m_strTargetName.c_str()) != 0)
        Fail(errno);
    UnregisterTemporary(m_nTempSlot);
    m_strTempName.clear();
    m_bCommitted = true;
    SyncFolder(FolderOf(m_strTargetName));
}

void CSaveFile::CopyOverTarget()
{
    const int out = ::open(m_strTargetName.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (out < 0)
        Fail(errno);
    struct stat old {};
    struct stat temp {};
    if (::fstat(out, &old) != 0 || ::fstat(m_hFile, &temp) != 0) {
        const int err = errno;
        ::close(out);
        Fail(err);
    }
    const off_t length = temp.st_size;
    // Until the first byte is written over the old ones, any refusal keeps the file
    // as it was: check the file size limit and reserve the space before that.
    rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(length) > limit.rlim_cur) {
        ::close(out);
        Fail(EFBIG);
    }
    if (length > old.st_size && ::fallocate(out, FALLOC_FL_KEEP_SIZE, 0, length) != 0 &&
        (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
        const int err = errno;
        ::close(out);
        Fail(err);
    }

    int err = 0;
    std::vector<char> chunk(1 << 16);
    for (off_t at = 0; at < length && err == 0;) {
        const ssize_t got = ::pread(m_hFile, chunk.data(), chunk.size(), at);
        if (got <= 0) {
            err = got < 0 ? errno : EIO;
            break;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::pwrite(out, chunk.data() + done, static_cast<std::size_t>(got - done), at + done);
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                err = errno;
                break;
            }
            done += put;
        }
        at += got;
    }
    if (err == 0 && ::ftruncate(out, length) != 0)
        err = errno;
    if (err == 0 && ::fsync(out) != 0 && errno != EINVAL)
        err = errno;
    if (::close(out) != 0 && err == 0 && errno != EINTR)
        err = errno;
    if (err == 0) {
        Close();  // the temporary file is no longer needed
        m_bCommitted = true;
        return;
    }

    // The file holds part of the new bytes: keep the complete copy where the user finds it.
    CFileException failure = Error(m_strFileName, err);
    try {
        if (m_bUnnamed)
            NameTemporary();
        failure.m_strNote = "the new content is kept in " + m_strTempName;
        UnregisterTemporary(m_nTempSlot);
        m_strTempName.clear();
    } catch (const CFileException&) {
    }
    Close();
    throw failure;
}

void CSaveFile::Close()
{
    CFile::Close();
    if (!m_bCommitted && !m_strTempName.empty())
        ::unlink(m_strTempName.c_str());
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
