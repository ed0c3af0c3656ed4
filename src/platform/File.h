// Files: CFile over an operating-system file, CMemFile over bytes in memory, and
// CSaveFile, which writes beside its target and replaces the target only on Commit,
// so a failed or abandoned save never damages the file that was there before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Exception.h"
#include "platform/Types.h"

class CFile {
public:
    enum OpenFlags : UINT {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareDenyNone = 0x0040,
        modeCreate = 0x1000,
        typeText = 0x4000,  // WriteString writes each "\n" as CR LF
        typeBinary = 0x8000,
    };

    CFile() = default;
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;
    virtual ~CFile();

    // Opens `path`; returns FALSE and fills *error (when given) if that fails. Opened for
    // reading, an input that is not a regular file (a pipe, a FIFO, a terminal, a device)
    // is read to its end at once, at most kMaxStreamBytes, and then served from memory, so
    // that it has a length like a file.
    virtual BOOL Open(const std::string& path, UINT flags, CFileException* error = nullptr);
    // Opens the process's standard input for reading as Open does a path; `name` is what
    // messages call it.
    BOOL OpenStandardInput(const std::string& name, CFileException* error = nullptr);
    // Reads up to `count` bytes and returns how many arrived (fewer only at the end of
    // the file). Raises CFileException when the file is not open or reading fails.
    virtual UINT Read(void* buffer, UINT count);
    // Writes all `count` bytes or raises CFileException.
    virtual void Write(const void* buffer, UINT count);
    virtual std::uint64_t GetLength() const;
    virtual void Flush();
    virtual void Close();
    virtual bool IsOpen() const { return m_hFile >= 0; }

    // Writes text; in text mode every "\n" becomes CR LF.
    void WriteString(const std::string& text);

    const std::string& GetFilePath() const { return m_strFileName; }

protected:
    int m_hFile = -1;
    UINT m_nFlags = 0;
    std::string m_strFileName;

private:
    BOOL TakeInput(int fd, CFileException* error);

    // An input read into memory when it was opened, and the next byte Read hands out.
    bool m_bBuffered = false;
    std::vector<BYTE> m_buffer;
    std::size_t m_nBufferPosition = 0;
};

// The most a non-seekable input may bring in.
inline constexpr std::size_t kMaxStreamBytes = std::size_t(64) << 20;

class CMemFile : public CFile {
public:
    CMemFile() = default;
    explicit CMemFile(std::vector<BYTE> data) : m_data(std::move(data)) {}
    CMemFile(const void* data, std::size_t size);

    BOOL Open(const std::string&, UINT, CFileException* = nullptr) override { return TRUE; }
    UINT Read(void* buffer, UINT count) override;
    void Write(const void* buffer, UINT count) override;
    std::uint64_t GetLength() const override { return m_data.size(); }
    void Flush() override {}
    void Close() override {}
    bool IsOpen() const override { return true; }

    const std::vector<BYTE>& Data() const { return m_data; }

private:
    std::vector<BYTE> m_data;
    std::size_t m_nPosition = 0;
};

// Writes to a temporary file in the target's folder. Commit() flushes it to the disk
// and renames it over the target; if Commit() is never reached (an exception, an early
// return) the temporary file is removed and the target is left exactly as it was.
class CSaveFile : public CFile {
public:
    CSaveFile() = default;
    ~CSaveFile() override;

    // Only modeWrite and typeText are meaningful here.
    BOOL Open(const std::string& path, UINT flags, CFileException* error = nullptr) override;
    // Makes the written bytes the target file. Raises CFileException on failure, in
    // which case the target is unchanged.
    void Commit();
    void Close() override;  // abandons the temporary file unless committed

    const std::string& GetTempPath() const { return m_strTempName; }

private:
    std::string m_strTempName;
    std::string m_strTargetName;  // what Commit replaces: the path, or the file a link there names
    bool m_bCommitted = false;
};

// A file given as a path: the one-line reason for an OS error code, naming nothing.
CFileException::Cause FileCauseFromErrno(int err);

// A file name as a one-line message may show it: the name itself when it holds only
// printable characters in valid UTF-8, otherwise the name in double quotes with control
// characters, invalid bytes, backslashes and quotes escaped ("a\nb", "\x1b[1m").
std::string PrintableFileName(const std::string& name);
