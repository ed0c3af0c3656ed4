// Files: CFile over an operating-system file, CMemFile over bytes in memory, and
// CSaveFile, which changes its target only on Commit, so a failed or abandoned save
// never damages the file that was there before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>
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

// The one way a file is saved. What Open finds at the path decides how:
// - A regular file, or no file yet: the bytes go to a temporary file in the target's
//   folder (on Linux an unnamed one, which nothing can leave behind); Commit() flushes
//   it to the disk and renames it over the target, which keeps the old file's
//   permission bits, owner and group. A file with several hard links, or whose owner
//   this process may not give to a new file, keeps its identity instead: the complete
//   new bytes are copied over it in place, and only then is the temporary file dropped.
//   Before that copy the old bytes are put on the disk in a backup beside the file,
//   NAME~ (NAME.~1~, NAME.~2~, ... where that is taken; never in place of a file), which
//   the copy removes when it is done; the save is refused, the file untouched, when the
//   backup cannot be made. SIGINT, SIGTERM and SIGHUP wait for the end of the copy and
//   then end the process as they would have; after a SIGKILL during the copy the backup
//   holds the old bytes. A file without any write bit is refused, whoever runs the program.
// - "-", /dev/stdout and other names of an open descriptor: that descriptor.
// - A device, a FIFO or a socket: written in place, never created, truncated or renamed.
// A symbolic link stays a link (the file it names is the one written); a link to
// nothing is refused. If Commit() is never reached (an exception, an early return)
// the temporary file is removed and a target file is left exactly as it was. A named
// temporary file that a SIGKILL or a crash left behind is removed by the next save of
// the same target (see kTemporaryAttribute).
class CSaveFile : public CFile {
public:
    enum class Method {
        replace,    // temporary file renamed over the target
        overwrite,  // temporary file copied over the target in place
        direct      // written straight to the device, FIFO, socket or descriptor
    };

    CSaveFile() = default;
    ~CSaveFile() override;

    // Only modeWrite and typeText are meaningful here.
    BOOL Open(const std::string& path, UINT flags, CFileException* error = nullptr) override;
    // Makes the written bytes the target file. Raises CFileException on failure, in
    // which case a target file is unchanged -- but for a copy in place that failed
    // half-way, whose note names the backup of the old bytes and the file holding the new.
    void Commit();
    void Close() override;  // abandons the temporary file unless committed

    // Commit in two steps, for saving several files together: Prepare() puts every
    // byte on the disk and changes nothing a reader sees; Publish() makes them the target.
    void Prepare();
    void Publish();

    Method GetMethod() const { return m_method; }
    // The named temporary file, empty when the temporary file has no name.
    const std::string& GetTempPath() const { return m_strTempName; }
    // Whether Open found a file (of any kind) at the path.
    bool TargetExisted() const { return m_bExisted; }
    // The file that Commit writes: the path, or the file a link there names.
    const std::string& GetTargetPath() const { return m_strTargetName; }

    // Unnamed temporary files are used wherever the file system offers them; tests
    // turn them off to exercise the named temporary files used elsewhere.
    static void UseUnnamedTemporaries(bool use);

    // The extended attribute that marks a temporary file with a name (.NAME.XXXXXX beside
    // the target NAME) as this program's, its value the target's name NAME. While the
    // save lives it holds a write lock (F_OFD_SETLK) on the file; Open removes a file of
    // that name pattern beside its target that is regular, this user's or the target
    // owner's, marked for the target and not locked. A file without the attribute is
    // never removed.
    static constexpr const char kTemporaryAttribute[] = "user.korvane.temporary";

private:
    void OpenTemporary(const std::string& folder, const std::string& base, mode_t mode);
    void NameTemporary();
    void CopyOverTarget();
    [[noreturn]] void Fail(int err);  // abandons the save and raises a CFileException for err

    Method m_method = Method::replace;
    std::string m_strTempName;
    std::string m_strTargetName;
    bool m_bExisted = false;
    bool m_bUnnamed = false;    // the temporary file has no name yet
    bool m_bBlockDevice = false;
    bool m_bPrepared = false;
    bool m_bCommitted = false;
    int m_nTempSlot = -1;       // where the named temporary file is registered for removal on a signal
};

// Commits every file or none: when one cannot be made its target, the ones already
// replaced get their previous bytes back (and files that were new are removed). Raises
// the CFileException of the failing file; if putting a file back fails too, the note
// of the exception names the files that are new.
void CommitAll(const std::vector<CSaveFile*>& files);

// Saves `size` bytes as the whole file at `path` through CSaveFile; false with the
// reason in words (the path is not part of it) and any previous file untouched when
// that fails.
bool SaveBytes(const std::string& path, const void* data, std::size_t size, std::string* reason);
// The same for a file made of several pieces, written one after the other.
bool SaveBytes(const std::string& path, std::span<const std::span<const BYTE>> pieces, std::string* reason);

// Whether `path` names this process's standard output ("-", /dev/stdout, /proc/self/fd/1).
bool NamesStandardOutput(const std::string& path);

// A file given as a path: the one-line reason for an OS error code, naming nothing.
CFileException::Cause FileCauseFromErrno(int err);

// A file name as a one-line message may show it: the name itself when it holds only
// printable characters in valid UTF-8, otherwise the name in double quotes with control
// characters, invalid bytes, backslashes and quotes escaped ("a\nb", "\x1b[1m").
std::string PrintableFileName(const std::string& name);
