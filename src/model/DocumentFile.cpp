#include "model/DocumentFile.h"

#include "platform/ArchiveFile.h"

bool LoadDocument(CIFSM& model, const std::string& path, std::string* reason)
{
    return LoadFromFile(path, [&](CArchive& ar) { model.Serialize(ar); }, reason);
}

bool SaveDocument(CIFSM& model, const std::string& path, std::string* reason)
{
    return SaveToFile(path, [&](CArchive& ar) { model.Serialize(ar); }, reason);
}
