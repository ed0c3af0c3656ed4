#include "platform/File.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CFileException::Cause FileCauseFromErrno(int err)
{
    switch (err) {
    case ENOENT: return CFileException::fileNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return CFileException::accessDenied;
    case ENAMETOOLONG:
    case ENOTDIR:
    case EISDIR: return CFileException::badPath;
    case ENOSPC:
    case EDQUOT: return CFileException::diskFull;
    default: return CFileException::genericIO;
    }
}

CFile::~CFile()
{
    if (m_hFile >= 0)
        ::close(m_hFile);
}

BOOL CFile::Open(const std::string& path, UINT flags, CFileException* error)
{
    Close();
    m_strFileName = path;
    m_nFlags = flags;
    int oflags = O_CLOEXEC;
    if (flags & modeReadWrite)
        oflags |= O_RDWR;
    else if (flags & modeWrite)
        oflags |= O_WRONLY;
    else
        oflags |= O_RDONLY;
    if (flags & modeCreate)
        oflags |= O_CREAT | O_TRUNC;
    int fd = ::open(path.c_str(), oflags, 0666);
    if (fd >= 0 && (oflags & O_ACCMODE) == O_RDONLY) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(fd);
            fd = -1;
            errno = EISDIR;
        }
    }
    if (fd < 0) {
        int err = errno;
        if (error)
            *error = CFileException(FileCauseFromErrno(err), path, err);
        return FALSE;
    }
    m_hFile = fd;
    return TRUE;
}

UINT CFile::Read(void* buffer, UINT count)
{
    if (m_hFile < 0)
        throw CFileException(CFileException::notOpen, m_strFileName);
    auto* out = static_cast<BYTE*>(buffer);
    UINT done = 0;
    while (done < count) {
        ssize_t n = ::read(m_hFile, out + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            throw CFileException(FileCauseFromErrno(err), m_strFileName, err);
        }
        if (n == 0)
            break;
        done += static_cast<UINT>(n);
    }
    return done;
}

void CFile::Write(const void* buffer, UINT count)
{
    if (m_hFile < 0)
        throw CFileException(CFileException::notOpen, m_strFileName);
    const auto* in = static_cast<const BYTE*>(buffer);
    UINT done = 0;
    while (done < count) {
        ssize_t n = ::write(m_hFile, in + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            throw CFileException(FileCauseFromErrno(err), m_strFileName, err);
        }
        done += static_cast<UINT>(n);
    }
}

std::uint64_t CFile::GetLength() const
{
    if (m_hFile < 0)
        throw CFileException(CFileException::notOpen, m_strFileName);
    struct stat st {};
    if (::fstat(m_hFile, &st) != 0) {
        int err = errno;
        throw CFileException(FileCauseFromErrno(err), m_strFileName, err);
    }
    return static_cast<std::uint64_t>(st.st_size);
}

void CFile::Flush()
{
    if (m_hFile >= 0 && ::fsync(m_hFile) != 0 && errno != EINVAL && errno != EROFS) {
        int err = errno;
        throw CFileException(FileCauseFromErrno(err), m_strFileName, err);
    }
}

void CFile::Close()
{
    if (m_hFile >= 0) {
        ::close(m_hFile);
        m_hFile = -1;
    }
}

void CFile::WriteString(const std::string& text)
{
    if (!(m_nFlags & typeText)) {
        Write(text.data(), static_cast<UINT>(text.size()));
        return;
    }
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    Write(out.data(), static_cast<UINT>(out.size()));
}

CMemFile::CMemFile(const void* data, std::size_t size)
    : m_data(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + size)
{
}

UINT CMemFile::Read(void* buffer, UINT count)
{
    std::size_t left = m_data.size() - m_nPosition;
    std::size_t n = count < left ? count : left;
    if (n)
        std::memcpy(buffer, m_data.data() + m_nPosition, n);
    m_nPosition += n;
    return static_cast<UINT>(n);
}

void CMemFile::Write(const void* buffer, UINT count)
{
    if (count == 0)
        return;
    const auto* in = static_cast<const BYTE*>(buffer);
    if (m_nPosition + count > m_data.size())
        m_data.resize(m_nPosition + count);
    std::memcpy(m_data.data() + m_nPosition, in, count);
    m_nPosition += count;
}
