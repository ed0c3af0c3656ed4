// The core's exceptions and the words each one gives as its reason.
#include "platform/Exception.h"

#include <cstring>

namespace {

// Turns the cause held by an exception into words for the user. A specific cause has a fixed
// phrase that wins over the system error number; the file name is left out of the text.
std::string Reason(CFileException::Cause cause, int osError)
{
    switch (cause) {
    case CFileException::fileNotFound: return "no such file";
    case CFileException::accessDenied: return "permission denied";
    case CFileException::badPath: return "not a valid file path";
    case CFileException::diskFull: return "no space left on the device";
    case CFileException::endOfFile: return "the file ends early";
    case CFileException::notOpen: return "the file could not be opened";
    case CFileException::readOnly: return "the file is read-only";
    case CFileException::appendOnly: return "the file is append-only";
    case CFileException::immutable: return "the file is immutable";
    case CFileException::danglingLink: return "the symbolic link points to a file that does not exist";
    case CFileException::inputTooLarge: return "the input is larger than 64 MiB";
    // These causes say nothing specific, so the system's own text is used when there is an error
    // number: genericIO with ENOMEM, as TakeInput reports it, gives the strerror text.
    case CFileException::genericIO:
    case CFileException::none:
        break;
    }
    if (osError != 0)
        return std::strerror(osError);
    return "input/output error";
}

}  // namespace

std::string CFileException::GetErrorMessage() const
{
    std::string text = Reason(m_cause, m_lOsError);
    if (!m_strNote.empty())
        text += "; " + m_strNote;
    return text;
}

std::string CArchiveException::GetErrorMessage() const
{
    if (m_cause == endOfFile)
        return m_strDetail.empty() ? "the file ends early" : "the file ends early (" + m_strDetail + ")";
    // Causes other than endOfFile end here, where a detail replaces the general phrase instead of
    // following it in brackets.
    return m_strDetail.empty() ? "the file content is not valid" : m_strDetail;
}
