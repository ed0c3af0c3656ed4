#include "platform/File.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

}  // namespace

CSaveFile::~CSaveFile()
{
    Close();
}

BOOL CSaveFile::Open(const std::string& path, UINT flags, CFileException* error)
{
    Close();
    m_strFileName = path;
    m_nFlags = flags;
    m_bCommitted = false;

    struct stat target {};
    bool exists = ::stat(path.c_str(), &target) == 0;
    if (exists && S_ISDIR(target.st_mode)) {
        if (error)
            *error = CFileException(CFileException::badPath, path, EISDIR);
        return FALSE;
    }
    // A file that may not be written is not replaced either, although its folder
    // would allow the rename.
    if (exists && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        int err = errno;
        if (error)
            *error = CFileException(FileCauseFromErrno(err), path, err);
        return FALSE;
    }
    // A symbolic link stays a link: the file it names is the one replaced.
    m_strTargetName = path;
    struct stat link {};
    if (exists && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char* resolved = ::realpath(path.c_str(), nullptr)) {
            m_strTargetName = resolved;
            std::free(resolved);
        }
    }

    const std::string& real = m_strTargetName;
    std::string base = real.substr(real.find_last_of('/') == std::string::npos ? 0 : real.find_last_of('/') + 1);
    // The temporary name adds 8 characters to the base name; a long one is shortened so
    // that the temporary name stays within the 255 a folder entry may have.
    std::string tmpl = FolderOf(real) + "/." + base.substr(0, 200) + ".XXXXXX";
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        if (error)
            *error = CFileException(FileCauseFromErrno(err), path, err);
        return FALSE;
    }
    ::fchmod(fd, exists ? (target.st_mode & 07777) : CreationMode());
    m_hFile = fd;
    m_strTempName = tmpl;
    return TRUE;
}

void CSaveFile::Commit()
{
    if (m_hFile < 0)
        throw CFileException(CFileException::notOpen, m_strFileName);
    if (::fsync(m_hFile) != 0 && errno != EINVAL) {
        int err = errno;
        Close();
        throw CFileException(FileCauseFromErrno(err), m_strFileName, err);
    }
    if (::close(m_hFile) != 0) {
        int err = errno;
        m_hFile = -1;
        Close();
        throw CFileException(FileCauseFromErrno(err), m_strFileName, err);
    }
    m_hFile = -1;
    if (::rename(m_strTempName.c_str(), m_strTargetName.c_str()) != 0) {
        int err = errno;
        Close();
        throw CFileException(FileCauseFromErrno(err), m_strFileName, err);
    }
    m_bCommitted = true;
    m_strTempName.clear();
}

void CSaveFile::Close()
{
    CFile::Close();
    if (!m_bCommitted && !m_strTempName.empty())
        ::unlink(m_strTempName.c_str());
    m_strTempName.clear();
}
