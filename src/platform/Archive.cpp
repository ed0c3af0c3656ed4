// CArchive: little-endian integers stored to and loaded from a CFile through a buffer.
#include "platform/Archive.h"

CArchive::CArchive(CFile* file, Mode mode)
    : m_pFile(file), m_nMode(mode),
      // Left uninitialised: only bytes that a value or the file put there are read.
      m_pBuffer(std::make_unique_for_overwrite<BYTE[]>(kBufferBytes)), m_nCapacity(kBufferBytes)
{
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

void CArchive::Fill(unsigned size)
{
    // Keep the unread tail, then top the buffer up from the file.
    const std::size_t left = m_nFill - m_nPos;
    if (left && m_nPos)
        std::memmove(m_pBuffer.get(), m_pBuffer.get() + m_nPos, left);
    m_nPos = 0;
    m_nFill = left;
    while (!m_bEof && m_nFill < m_nCapacity) {
        const UINT n = m_pFile->Read(m_pBuffer.get() + m_nFill, static_cast<UINT>(m_nCapacity - m_nFill));
        if (n == 0)
            m_bEof = true;
        m_nFill += n;
    }
    if (m_nFill < size)
        throw CArchiveException(CArchiveException::endOfFile);
}

void CArchive::Flush()
{
    if (!m_pFile || !IsStoring() || m_nPos == 0)
        return;
    m_pFile->Write(m_pBuffer.get(), static_cast<UINT>(m_nPos));
    m_nPos = 0;
}

void CArchive::Close()
{
    Flush();
    m_pFile = nullptr;
}
