// Forms a document's bytes through a store archive over a memory file.
#include "model/DocumentBytes.h"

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
