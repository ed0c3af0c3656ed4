#include "app/KorvaneDoc.h"

CKorvaneDoc::CKorvaneDoc() : m_pIFSM(new CIFSM) {}

CKorvaneDoc::~CKorvaneDoc()
{
    delete m_pIFSM;
}

void CKorvaneDoc::Serialize(CArchive& ar)
{
    m_pIFSM->Serialize(ar);
}

BOOL CKorvaneDoc::OnNewDocument()
{
    // The model, the options and the total error stay as they are.
    return CDocument::OnNewDocument();
}
