// A document's bytes through an archive over a memory file, both ways.
#include "model/DocumentBytes.h"

#include "model/DocumentFile.h"
#include "platform/Archive.h"
#include "platform/File.h"

std::vector<BYTE> DocumentBytes(CIFSM& model)
{
    CMemFile memory;
    CArchive ar(&memory, CArchive::store);
    model.Serialize(ar);
    ar.Close();
    return memory.Data();
}

bool LoadDocumentBytes(CIFSM& model, const std::vector<BYTE>& bytes, std::string* reason)
{
    CMemFile memory(bytes);
    return LoadDocument(model, memory, reason);
}
