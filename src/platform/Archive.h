// A byte stream over a CFile in one direction: storing writes little-endian integers,
// loading reads them back and raises CArchiveException(endOfFile) when the file runs
// out before a value is complete.
#pragma once

#include <cstdint>
#include <vector>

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

private:
    CArchive& Put(const void* bytes, unsigned size);  // host order is little-endian
    CArchive& Get(void* bytes, unsigned size);
    void Fill();

    CFile* m_pFile;
    Mode m_nMode;
    std::vector<BYTE> m_buffer;
    std::size_t m_nPos = 0;   // loading: next unread byte of m_buffer
    std::size_t m_nFill = 0;  // loading: bytes held in m_buffer
    bool m_bEof = false;
};
