#include "platform/Exception.h"

#include <cstring>

std::string CFileException::GetErrorMessage() const
{
    switch (m_cause) {
    case fileNotFound: return "no such file";
    case accessDenied: return "permission denied";
    case badPath: return "not a valid file path";
    case diskFull: return "the disk is full";
    case endOfFile: return "the file ends early";
    case notOpen: return "the file could not be opened";
    case inputTooLarge: return "the input is larger than 64 MiB";
    case genericIO:
    case none:
        break;
    }
    if (m_lOsError != 0)
        return std::strerror(m_lOsError);
    return "input/output error";
}

std::string CArchiveException::GetErrorMessage() const
{
    if (m_cause == endOfFile)
        return m_strDetail.empty() ? "the file ends early" : "the file ends early (" + m_strDetail + ")";
    return m_strDetail.empty() ? "the file content is not valid" : m_strDetail;
}
