// CArchive: little-endian integers stored to and loaded from a CFile through a buffer.
#include "platform/Archive.h"

#include <cstring>

namespace {
// Gathers small values in one buffer so that the file sees large reads and writes. When storing,
// the buffer holds bytes not yet written; when loading, the unread bytes lie between m_nPos and
// m_nFill.
constexpr std::size_t kBufferSize = 64 * 1024;
}

CArchive::CArchive(CFile* file, Mode mode) : m_pFile(file), m_nMode(mode)
{
    m_buffer.reserve(kBufferSize);
}

// An exception must not leave a destructor, so a failed last write goes unreported here; calling
// Close first lets the caller see it.
CArchive::~CArchive()
{
    if (m_pFile && IsStoring()) {
        try {
            Flush();
        } catch (const CException&) {
        }
    }
}

CArchive& CArchive::Put(const void* bytes, unsigned size)
{
    const auto* p = static_cast<const BYTE*>(bytes);
    m_buffer.insert(m_buffer.end(), p, p + size);
    if (m_buffer.size() >= kBufferSize)
        Flush();
    return *this;
}

void CArchive::Fill()
{
    // Keep the unread tail, then top the buffer up from the file.
    std::size_t left = m_nFill - m_nPos;
    // The tail can overlap its new place, hence memmove.
    if (left && m_nPos)
        std::memmove(m_buffer.data(), m_buffer.data() + m_nPos, left);
    m_buffer.resize(kBufferSize);
    m_nPos = 0;
    m_nFill = left;
    while (!m_bEof && m_nFill < kBufferSize) {
        UINT n = m_pFile->Read(m_buffer.data() + m_nFill, static_cast<UINT>(kBufferSize - m_nFill));
        if (n == 0)
            m_bEof = true;
        m_nFill += n;
    }
}

// Delivers all `size` bytes or throws; one call can take at most kBufferSize, the most Fill
// gathers.
CArchive& CArchive::Get(void* bytes, unsigned size)
{
    if (m_nFill - m_nPos < size) {
        Fill();
        if (m_nFill - m_nPos < size)
            throw CArchiveException(CArchiveException::endOfFile);
    }
    std::memcpy(bytes, m_buffer.data() + m_nPos, size);
    m_nPos += size;
    return *this;
}

void CArchive::Flush()
{
    if (!m_pFile || !IsStoring() || m_buffer.empty())
        return;
    m_pFile->Write(m_buffer.data(), static_cast<UINT>(m_buffer.size()));
    m_buffer.clear();
}

void CArchive::Close()
{
    Flush();
    m_pFile = nullptr;
}
