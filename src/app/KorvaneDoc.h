// The document: owner of the block-code model, the two search options and the state
// of a running Apply Transform or Find Transform.
#pragma once

#include <memory>

#include "app/framework/AfxWin.h"
#include "model/IFSM.h"

class CKorvaneDoc : public CDocument {
public:
    CKorvaneDoc();
    ~CKorvaneDoc() override;

    void Serialize(CArchive& ar) override;
    BOOL OnNewDocument() override;
    void OnCloseDocument() override { CDocument::OnCloseDocument(); }

    CIFSM* m_pIFSM;
    BOOL m_bFindBestParent = 0;
    BOOL m_bFindBestOrientation = 0;
    BOOL m_bBusy = 0;
    int m_nProgress = 0;
    float m_fTotalError = 0.0f;
};
