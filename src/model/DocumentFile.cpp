#include "model/DocumentFile.h"

bool LoadDocument(CIFSM& model, const std::string& path, std::string* reason)
{
    try {
        CFile file;
        CFileException error(CFileException::none, path);
        if (!file.Open(path, CFile::modeRead, &error))
            throw error;
        CArchive ar(&file, CArchive::load);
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
    try {
        CSaveFile file;
        CFileException error(CFileException::none, path);
        if (!file.Open(path, CFile::modeCreate | CFile::modeWrite, &error))
            throw error;
        CArchive ar(&file, CArchive::store);
        model.Serialize(ar);
        ar.Close();
        file.Commit();
        return true;
    } catch (const CException& e) {
        if (reason)
            *reason = e.GetErrorMessage();
        return false;
    }
}
