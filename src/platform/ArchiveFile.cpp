// Storing and loading through an archive over a named file, the reason in words on failure.
#include "platform/ArchiveFile.h"

// Both functions run the caller's `serialize` on an archive over a file and turn a CException
// raised on the way into false plus its message. Other exception types pass through to the caller,
// and `reason` may be null.
bool LoadFromFile(const std::string& path, const std::function<void(CArchive&)>& serialize, std::string* reason)
{
    try {
        CFile file;
        CFileException error(CFileException::none, path);
        if (!file.Open(path, CFile::modeRead, &error))
            throw error;
        CArchive ar(&file, CArchive::load);
        serialize(ar);
        return true;
    } catch (const CException& e) {
        if (reason)
            *reason = e.GetErrorMessage();
        return false;
    }
}

bool SaveToFile(const std::string& path, const std::function<void(CArchive&)>& serialize, std::string* reason)
{
    try {
        CSaveFile file;
        CFileException error(CFileException::none, path);
        if (!file.Open(path, CFile::modeCreate | CFile::modeWrite, &error))
            throw error;
        CArchive ar(&file, CArchive::store);
        serialize(ar);
        // Close empties the archive's buffer into the file, so it has to run before Commit. An
        // error here still reaches the catch below.
        ar.Close();
        file.Commit();
        return true;
    } catch (const CException& e) {
        if (reason)
            *reason = e.GetErrorMessage();
        return false;
    }
}
