// "Transformation Properties": the levels of the parent and child grids, changed only
// by the arrows (or the Up and Down keys in the box beside them), and the two search
// options. The members change as the user works the
// controls, so the caller reads them after OK and after Cancel alike.
#pragma once

#include <QLineEdit>
#include <QCheckBox>
#include <QToolButton>

#include "app/framework/AfxDlg.h"

// An up-down control without a buddy: only the proposed change of each press counts.
class CSpinButtonCtrl : public QWidget {
public:
    explicit CSpinButtonCtrl(QWidget* parent);
    std::function<void(int delta)> m_onDeltaPos;
    QToolButton* m_pUp;
    QToolButton* m_pDown;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class CTransformDlg : public CDialog {
public:
    explicit CTransformDlg(QWidget* parent = nullptr);

    // The finest child grid the model and the search take: 256 blocks per side.
    static constexpr int kMaxChildLevel = 8;

    BOOL OnInitDialog() override;
    bool OnOK() override;  // the data exchange from the controls

    void OnDeltaPosParentSpin(int delta);
    void OnDeltaPosChildSpin(int delta);
    void OnFindBestParentClicked();
    void OnFindBestOrientationClicked();

    int m_nChildLevel = 0;   // set by the caller
    int m_nParentLevel = 0;  // set by the caller
    QLineEdit* m_editParent;
    QLineEdit* m_editChild;
    CSpinButtonCtrl* m_spinParent;
    CSpinButtonCtrl* m_spinChild;
    long m_nChildDim = 0;
    long m_nParentDim = 0;
    BOOL m_bFindBestParent = 0;
    BOOL m_bFindBestOrientation = 0;
    QCheckBox* m_checkParent;
    QCheckBox* m_checkOrientation;
    QPushButton* m_pOk;
    QPushButton* m_pCancel;

protected:
    // Up and Down in an edit box work the arrows beside it.
    bool eventFilter(QObject* watched, QEvent* event) override;
};
