// CFile over an operating-system file (or standard input, or a pipe) and CMemFile over bytes.
#include "platform/File.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Gives files, standard input, pipes and blocks of memory one way of reading and writing, and
// makes file names printable. Open and OpenStandardInput pass descriptors for reading to
// TakeInput, which leaves a regular file on disk and reads anything else whole into m_buffer;
// m_bBuffered then tells Read and GetLength which source to use. Failing to open gives FALSE and
// fills `error` when wanted, while later failures throw. In both cases the errno value is sorted
// into a cause here, with genericIO for the rest.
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
    // Drops an earlier descriptor and its buffered bytes, so one object can be opened again.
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
    // An existing file loses its contents at the open itself, before anything is written.
    if (flags & modeCreate)
        oflags |= O_CREAT | O_TRUNC;
    int fd = ::open(path.c_str(), oflags, 0666);
    // The access mode is compared under its mask because O_RDONLY is not a bit that can be tested.
    // TakeInput owns the descriptor from here on and closes it on failure.
    if (fd >= 0 && (oflags & O_ACCMODE) == O_RDONLY)
        return TakeInput(fd, error);
    if (fd < 0) {
        // Saved first, since building the exception may change errno.
        int err = errno;
        if (error)
            *error = CFileException(FileCauseFromErrno(err), path, err);
        return FALSE;
    }
    m_hFile = fd;
    return TRUE;
}

BOOL CFile::OpenStandardInput(const std::string& name, CFileException* error)
{
    Close();
    m_strFileName = name;
    m_nFlags = modeRead;
    // A duplicate is used so that Close leaves the real standard input open. Its number is 3 or
    // more, clear of the three standard streams.
    const int fd = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) {
        const int err = errno;
        if (error)
            *error = CFileException(FileCauseFromErrno(err), name, err);
        return FALSE;
    }
    return TakeInput(fd, error);
}

// A descriptor opened for reading: a regular file is read from as it is; a folder is
// refused; anything else is read to its end now, because it cannot seek or tell its size.
BOOL CFile::TakeInput(int fd, CFileException* error)
{
    // m_hFile is not set until the end, so after a failure the object stays closed. `err` is
    // passed by value and survives the close.
    auto fail = [&](CFileException::Cause cause, int err) {
        ::close(fd);
        m_buffer = {};
        m_bBuffered = false;
        if (error)
            *error = CFileException(cause, m_strFileName, err);
        return FALSE;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail(FileCauseFromErrno(errno), errno);
    // Opening a folder for reading succeeds, so it has to be caught here.
    if (S_ISDIR(st.st_mode))
        return fail(FileCauseFromErrno(EISDIR), EISDIR);
    if (!S_ISREG(st.st_mode)) {
        try {
            std::vector<BYTE> data;
            std::size_t size = 0;
            for (;;) {
                // Keeps at least 65536 bytes free for each read. Growth is by half once that is
                // more: 196608 becomes 294912.
                if (data.size() - size < 65536)
                    data.resize(data.size() + std::max<std::size_t>(65536, data.size() / 2));
                const ssize_t n = ::read(fd, data.data() + size, data.size() - size);
                if (n < 0) {
                    if (errno == EINTR)
                        continue;
                    return fail(FileCauseFromErrno(errno), errno);
                }
                if (n == 0)
                    break;
                size += static_cast<std::size_t>(n);
                // Tested after each read, so an endless stream stops soon after the limit; exactly
                // kMaxStreamBytes is still accepted.
                if (size > kMaxStreamBytes)
                    return fail(CFileException::inputTooLarge, 0);
            }
            // Cuts off the unused tail, because the buffer's size serves as the input's length.
            data.resize(size);
            m_buffer = std::move(data);
        } catch (const std::bad_alloc&) {
            return fail(CFileException::genericIO, ENOMEM);
        }
        m_bBuffered = true;
        m_nBufferPosition = 0;
    }
    // Kept even when all bytes are buffered, as a descriptor of 0 or more is what marks the file
    // as open.
    m_hFile = fd;
    return TRUE;
}

UINT CFile::Read(void* buffer, UINT count)
{
    if (m_hFile < 0)
        throw CFileException(CFileException::notOpen, m_strFileName);
    if (m_bBuffered) {
        const std::size_t n = std::min<std::size_t>(count, m_buffer.size() - m_nBufferPosition);
        if (n)
            std::memcpy(buffer, m_buffer.data() + m_nBufferPosition, n);
        m_nBufferPosition += n;
        return static_cast<UINT>(n);
    }
    auto* out = static_cast<BYTE*>(buffer);
    UINT done = 0;
    // The system may deliver less than asked, so reading goes on until `count` is reached or the
    // file ends. A short result therefore means the end of the file.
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
    // Continues after a partial write. When it throws, earlier bytes may already be in the file.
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
    // fstat does not give the content's length for a pipe, so the buffered size answers.
    if (m_bBuffered)
        return m_buffer.size();
    struct stat st {};
    if (::fstat(m_hFile, &st) != 0) {
        int err = errno;
        throw CFileException(FileCauseFromErrno(err), m_strFileName, err);
    }
    return static_cast<std::uint64_t>(st.st_size);
}

void CFile::Flush()
{
    // EINVAL comes from descriptors that cannot be synchronised, such as pipes, and is no failure
    // here. A closed file is passed over silently.
    if (m_hFile >= 0 && ::fsync(m_hFile) != 0 && errno != EINVAL && errno != EROFS) {
        int err = errno;
        throw CFileException(FileCauseFromErrno(err), m_strFileName, err);
    }
}

void CFile::Close()
{
    if (m_hFile >= 0) {
        ::close(m_hFile);
        // Makes a second Close, or the destructor after it, do nothing.
        m_hFile = -1;
    }
    m_bBuffered = false;
    m_buffer = {};
    m_nBufferPosition = 0;
}

void CFile::WriteString(const std::string& text)
{
    // With typeText each newline gets a carriage return before it: "a\nb\n" grows from 4 to 6
    // bytes.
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
    // Bytes over existing ones are copied; the rest is appended (never zeroed first).
    const std::size_t over = std::min<std::size_t>(count, m_data.size() - m_nPosition);
    // With 10 bytes held and the position at 8, writing 5 replaces 2 and appends 3, leaving 13
    // bytes and the position at 13.
    if (over)
        std::memcpy(m_data.data() + m_nPosition, in, over);
    m_data.insert(m_data.end(), in + over, in + count);
    m_nPosition += count;
}

namespace {

// The length of the UTF-8 sequence at `s` (at most `left` bytes), or 0 when it is not a
// valid one: overlong forms, surrogates and code points above U+10FFFF are invalid.
std::size_t Utf8Length(const unsigned char* s, std::size_t left, unsigned& code)
{
    const unsigned c = s[0];
    std::size_t n = 0;
    unsigned min = 0;
    if (c < 0x80) {
        code = c;
        // Lead bytes C0 and C1 could only start overlong forms, so two-byte sequences begin at C2.
        // C3 A9 gives 3 * 64 + 41 = E9 in hex.
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        n = 2, code = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, code = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, code = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (n > left)
        return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (s[i] & 0x3F);
    }
    // Catches what the lead byte lets through: E0 80 80 is overlong, ED A0 80 is the surrogate
    // D800, and F4 90 80 80 is 110000, beyond the last code point.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return n;
}

}  // namespace

std::string PrintableFileName(const std::string& name)
{
    const auto* s = reinterpret_cast<const unsigned char*>(name.data());
    std::string out = "\"";
    bool escaped = false;
    for (std::size_t i = 0; i < name.size();) {
        unsigned code = 0;
        const std::size_t n = Utf8Length(s + i, name.size() - i, code);
        // An invalid sequence is tested first, because `code` may then hold a partial value. 80 to
        // 9F are control characters too.
        const bool control = n == 0 || code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0);
        if (!control) {
            // Does not set `escaped`, since these two need a backslash only inside quotes: a name
            // with a quote but no control character comes back unchanged.
            if (code == '\\' || code == '"')
                out += '\\';
            out.append(name, i, n);
            i += n;
            continue;
        }
        escaped = true;
        // Only one byte of an invalid sequence is escaped, and decoding starts again at the next.
        // A valid control character is escaped whole: C2 85 becomes \xc2\x85.
        const std::size_t bytes = n == 0 ? 1 : n;
        for (std::size_t k = 0; k < bytes; ++k, ++i) {
            switch (s[i]) {
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", s[i]);
                out += hex;
            }
            }
        }
    }
    if (!escaped)
        return name;
    return out + '"';
}
