// A byte stream over a CFile in one direction: storing writes little-endian integers,
// loading reads them back and raises CArchiveException(endOfFile) when the file runs
// out before a value is complete.
//
// Values go through a buffer of kBufferBytes: a storing archive writes it to the file
// when it is full and on Flush or Close, a loading archive refills it from the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/File.h"

class CArchive {
public:
    enum Mode { store = 0, load = 1 };

    CArchive(CFile* file, Mode mode);
    CArchive(const CArchive&) = delete;
    CArchive& operator=(const CArchive&) = delete;
    ~CArchive();  // flushes a storing archive if Close() was not called; errors are lost

    BOOL IsStoring() const { return m_nMode == store; }
    BOOL IsLoading() const { return m_nMode == load; }
    CFile* GetFile() const { return m_pFile; }

    CArchive& operator<<(std::int8_t v) { return Put(&v, 1); }
    CArchive& operator<<(std::uint8_t v) { return Put(&v, 1); }
    CArchive& operator<<(std::int16_t v) { return Put(&v, 2); }
    CArchive& operator<<(std::uint16_t v) { return Put(&v, 2); }
    CArchive& operator<<(std::int32_t v) { return Put(&v, 4); }
    CArchive& operator<<(std::uint32_t v) { return Put(&v, 4); }

    CArchive& operator>>(std::int8_t& v) { return Get(&v, 1); }
    CArchive& operator>>(std::uint8_t& v) { return Get(&v, 1); }
    CArchive& operator>>(std::int16_t& v) { return Get(&v, 2); }
    CArchive& operator>>(std::uint16_t& v) { return Get(&v, 2); }
    CArchive& operator>>(std::int32_t& v) { return Get(&v, 4); }
    CArchive& operator>>(std::uint32_t& v) { return Get(&v, 4); }

    void Flush();  // writes buffered bytes to the file (storing only)
    void Close();  // Flush, then detach from the file

    // The buffer's size. A larger one would save a few writes of a large document, but
    // a new process pays more for touching its fresh pages than for those writes.
    static constexpr std::size_t kBufferBytes = std::size_t(64) << 10;

private:
    // Host order is little-endian: a value's bytes are its stored form.
    CArchive& Put(const void* bytes, unsigned size)
    {
        if (m_nCapacity - m_nPos < size)
            Flush();
        std::memcpy(m_pBuffer.get() + m_nPos, bytes, size);
        m_nPos += size;
        return *this;
    }
    CArchive& Get(void* bytes, unsigned size)
    {
        if (m_nFill - m_nPos < size)
            Fill(size);
        std::memcpy(bytes, m_pBuffer.get() + m_nPos, size);
        m_nPos += size;
        return *this;
    }
    void Fill(unsigned size);  // raises endOfFile when fewer than `size` bytes are left

    CFile* m_pFile;
    Mode m_nMode;
    std::unique_ptr<BYTE[]> m_pBuffer;
    std::size_t m_nCapacity = 0;
    std::size_t m_nPos = 0;   // storing: bytes held; loading: next unread byte
    std::size_t m_nFill = 0;  // loading: bytes held in the buffer
    bool m_bEof = false;
};
