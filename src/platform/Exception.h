// The exception family of the core. Readers raise these inside and catch them at
// their boundary, where the reason becomes one sentence for the user.
#pragma once

#include <string>

class CException {
public:
    virtual ~CException() = default;
    // The reason in words a user understands, e.g. "the file ends early".
    virtual std::string GetErrorMessage() const = 0;
};

class CMemoryException : public CException {
public:
    std::string GetErrorMessage() const override { return "not enough memory"; }
};

class CFileException : public CException {
public:
    enum Cause {
        none,
        fileNotFound,
        accessDenied,
        badPath,
        diskFull,
        endOfFile,
        genericIO,
        notOpen,
        readOnly,     // no write bit at all: refused even where permissions do not bind
        appendOnly,   // the file system lets the file only grow
        immutable,    // the file system lets nobody change the file
        danglingLink,  // a symbolic link to a file that does not exist
        inputTooLarge  // an input read into memory is beyond the limit
    };

    CFileException(Cause cause, std::string fileName, int osError = 0)
        : m_cause(cause), m_strFileName(std::move(fileName)), m_lOsError(osError) {}
    // The reason, followed by m_strNote when there is one ("...; iterate-01.bmp is new").
    std::string GetErrorMessage() const override;

    Cause m_cause;
    std::string m_strFileName;
    int m_lOsError;
    std::string m_strNote;
};

class CArchiveException : public CException {
public:
    enum Cause { none, endOfFile, badData };

    explicit CArchiveException(Cause cause, std::string detail = {})
        : m_cause(cause), m_strDetail(std::move(detail)) {}
    std::string GetErrorMessage() const override;

    Cause m_cause;
    std::string m_strDetail;
};

// Content that is readable but not acceptable: a header that does not fit, a size
// out of range. The text says what is wrong.
class CFormatException : public CException {
public:
    explicit CFormatException(std::string reason) : m_strReason(std::move(reason)) {}
    std::string GetErrorMessage() const override { return m_strReason; }

    std::string m_strReason;
};
