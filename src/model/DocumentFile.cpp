// Reading and writing transform documents as files.
#include "model/DocumentFile.h"

#include "platform/ArchiveFile.h"

bool LoadDocument(CIFSM& model, const std::string& path, std::string* reason)
{
    // Loading and saving share Serialize, which takes its direction from the archive.
    return LoadFromFile(path, [&](CArchive& ar) { model.Serialize(ar); }, reason);
}

bool LoadDocument(CIFSM& model, CFile& file, std::string* reason)
{
    try {
        CArchive ar(&file, CArchive::load);
        // Serialize changes the model only after a complete, valid read, so the handler has
        // nothing to restore. Exceptions that are not CExceptions pass through to the caller.
        model.Serialize(ar);
        return true;
    } catch (const CException& e) {
        if (reason)
            *reason = e.GetErrorMessage();
        return false;
    }
}

bool SaveDocument(CIFSM& model, const std::string& path, std::string* reason)
{
    return SaveToFile(path, [&](CArchive& ar) { model.Serialize(ar); }, reason);
}
