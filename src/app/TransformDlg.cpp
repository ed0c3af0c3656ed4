// The "Transformation Properties" dialog: its arrows, keys and boxes.
#include "app/TransformDlg.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QPushButton>

#include "app/Resource.h"

namespace {

// The framework's standard data-exchange check of a long in [low, high]; false (after
// telling the user, with the focus on the box) when the text is not such a number.
bool ExchangeLong(QLineEdit* edit, long low, long high, long& value)
{
    // `ok` starts as the result of the parse and is cleared by a failed range test, so both
    // failures share the focus handling below. `value` is written only on success, so a refused
    // text leaves the caller's number as it was.
    bool ok = false;
    const long parsed = edit->text().trimmed().toLong(&ok);
    if (!ok) {
        AfxMessageBox("Please enter an integer.", MB_OK | MB_ICONEXCLAMATION);
    } else if (parsed < low || parsed > high) {
        AfxMessageBox("Please enter an integer between " + std::to_string(low) + " and " + std::to_string(high) + ".",
                      MB_OK | MB_ICONEXCLAMATION);
        ok = false;
    }
    if (!ok) {
        edit->setFocus();
        edit->selectAll();
        return false;
    }
    value = parsed;
    return true;
}

}  // namespace

CSpinButtonCtrl::CSpinButtonCtrl(QWidget* parent) : QWidget(parent)
{
    m_pUp = new QToolButton(this);
    m_pDown = new QToolButton(this);
    m_pUp->setArrowType(Qt::UpArrow);
    m_pDown->setArrowType(Qt::DownArrow);
    // While an arrow is held down, clicked fires again and again, so the handler behind
    // m_onDeltaPos must check its limits on each step.
    m_pUp->setAutoRepeat(true);
    m_pDown->setAutoRepeat(true);
    // Clicking an arrow leaves the focus where it was, for instance in the edit box beside it.
    m_pUp->setFocusPolicy(Qt::NoFocus);
    m_pDown->setFocusPolicy(Qt::NoFocus);
    QObject::connect(m_pUp, &QToolButton::clicked, this, [this] {
        if (m_onDeltaPos)
            m_onDeltaPos(+1);
    });
    QObject::connect(m_pDown, &QToolButton::clicked, this, [this] {
        if (m_onDeltaPos)
            m_onDeltaPos(-1);
    });
}

void CSpinButtonCtrl::keyPressEvent(QKeyEvent* event)
{
    // Without a callback the arrow keys fall through to QWidget like other keys.
    if (event->key() == Qt::Key_Up && m_onDeltaPos)
        m_onDeltaPos(+1);
    else if (event->key() == Qt::Key_Down && m_onDeltaPos)
        m_onDeltaPos(-1);
    else
        QWidget::keyPressEvent(event);
}

CTransformDlg::CTransformDlg(QWidget* parent) : CDialog(parent)
{
    setWindowTitle("Transformation Properties");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // Sizes and positions are worked out once from the dialog's font, so the font must be settled
    // before this point.
    setFixedSize(DialogRect(font(), 0, 0, 169, 132).size());

    // Controls in template order, which is also the tab order.
    m_pOk = new QPushButton("OK", this);
    m_pOk->setGeometry(DialogRect(font(), 112, 7, 50, 14));
    m_pOk->setDefault(true);
    m_pCancel = new QPushButton("Cancel", this);
    m_pCancel->setGeometry(DialogRect(font(), 112, 24, 50, 14));
    auto* parentGroup = new QGroupBox("Dimension of parent grid", this);
    parentGroup->setGeometry(DialogRect(font(), 7, 16, 91, 27));
    m_spinParent = new CSpinButtonCtrl(this);
    m_spinParent->setObjectName("IDC_PARENT_SPIN");
    auto* childGroup = new QGroupBox("Dimension of child grid", this);
    childGroup->setGeometry(DialogRect(font(), 7, 50, 91, 27));
    m_spinChild = new CSpinButtonCtrl(this);
    m_spinChild->setObjectName("IDC_CHILD_SPIN");
    m_editParent = new QLineEdit(this);
    m_editParent->setObjectName("IDC_PARENT_EDIT");
    m_editParent->setGeometry(DialogRect(font(), 22, 25, 22, 13));
    m_editChild = new QLineEdit(this);
    m_editChild->setObjectName("IDC_CHILD_EDIT");
    m_editChild->setGeometry(DialogRect(font(), 21, 60, 22, 13));
    m_checkParent = new QCheckBox("Find best parent block", this);
    m_checkParent->setObjectName("IDC_FIND_BEST_PARENT");
    m_checkParent->setGeometry(DialogRect(font(), 16, 89, 102, 13));
    m_checkOrientation = new QCheckBox("Find best orientation", this);
    m_checkOrientation->setObjectName("IDC_FIND_BEST_ORIENTATION");
    m_checkOrientation->setGeometry(DialogRect(font(), 16, 102, 115, 17));

    const QSize spinSize = DialogRect(font(), 0, 0, 9, 13).size();
    for (CSpinButtonCtrl* spin : {m_spinParent, m_spinChild}) {
        spin->m_pUp->setGeometry(0, 0, spinSize.width(), spinSize.height() / 2);
        // The lower button takes what the halving leaves: a height of 21 splits into 10 and 11,
        // with no gap.
        spin->m_pDown->setGeometry(0, spinSize.height() / 2, spinSize.width(), spinSize.height() - spinSize.height() / 2);
    }
    m_spinParent->setGeometry(DialogRect(font(), 44, 25, 9, 13));
    m_spinChild->setGeometry(DialogRect(font(), 43, 60, 9, 13));
    // Qt stacks later children above earlier ones, and the edit boxes were made after the arrows;
    // raising keeps the arrows visible and clickable where the edges meet.
    m_spinParent->raise();
    m_spinChild->raise();

    setTabOrder(m_pOk, m_pCancel);
    setTabOrder(m_pCancel, m_editParent);
    setTabOrder(m_editParent, m_editChild);
    setTabOrder(m_editChild, m_checkParent);
    setTabOrder(m_checkParent, m_checkOrientation);

    m_spinParent->m_onDeltaPos = [this](int delta) { OnDeltaPosParentSpin(delta); };
    m_spinChild->m_onDeltaPos = [this](int delta) { OnDeltaPosChildSpin(delta); };
    // clicked comes from the user and not from setChecked, so filling in the boxes in OnInitDialog
    // does not flip the flags.
    QObject::connect(m_checkParent, &QCheckBox::clicked, this, [this] { OnFindBestParentClicked(); });
    QObject::connect(m_checkOrientation, &QCheckBox::clicked, this, [this] { OnFindBestOrientationClicked(); });
    m_editParent->installEventFilter(this);
    m_editChild->installEventFilter(this);
    QObject::connect(m_pOk, &QPushButton::clicked, this, &QDialog::accept);
    QObject::connect(m_pCancel, &QPushButton::clicked, this, &QDialog::reject);
}

BOOL CTransformDlg::OnInitDialog()
{
    // The boxes show the power of two of each level: level 4 appears as 16. Levels and flags must
    // be set before this runs.
    m_nParentDim = 1L << m_nParentLevel;
    m_editParent->setText(QString::number(m_nParentDim));
    m_nChildDim = 1L << m_nChildLevel;
    m_editChild->setText(QString::number(m_nChildDim));
    m_checkParent->setChecked(m_bFindBestParent != 0);
    m_checkOrientation->setChecked(m_bFindBestOrientation != 0);
    return TRUE;
}

void CTransformDlg::OnDeltaPosParentSpin(int delta)
{
    const int n = m_nParentLevel + delta;
    // The parent grid must stay coarser than the child grid. With parent level 3 and child level
    // 4, a step up would make them equal and is ignored, so the box keeps showing 8.
    if (n >= 0 && n < m_nChildLevel) {
        m_nParentLevel = n;
        m_nParentDim = 1L << n;
        m_editParent->setText(QString::number(m_nParentDim));
    }
}

void CTransformDlg::OnDeltaPosChildSpin(int delta)
{
    const int n = m_nChildLevel + delta;
    // The mirror of the parent's test, with kMaxChildLevel as the upper limit: at parent level 3
    // and child level 4 a step down is ignored.
    if (n <= kMaxChildLevel && n > m_nParentLevel) {
        m_nChildLevel = n;
        m_nChildDim = 1L << n;
        m_editChild->setText(QString::number(m_nChildDim));
    }
}

void CTransformDlg::OnFindBestParentClicked()
{
    // Follows the box, which toggles itself on the same click; this relies on both starting equal
    // from OnInitDialog.
    m_bFindBestParent = m_bFindBestParent ? 0 : 1;
}

void CTransformDlg::OnFindBestOrientationClicked()
{
    m_bFindBestOrientation = m_bFindBestOrientation ? 0 : 1;
}

bool CTransformDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && (watched == m_editParent || watched == m_editChild)) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            const int delta = key == Qt::Key_Up ? +1 : -1;
            if (watched == m_editParent)
                OnDeltaPosParentSpin(delta);
            else
                OnDeltaPosChildSpin(delta);
            // True ends the event here, so the box does not also act on the key; other keys go to
            // the base class.
            return true;
        }
    }
    return CDialog::eventFilter(watched, event);
}

bool CTransformDlg::OnOK()
{
    // The child box is checked first, so with two bad entries the user is told about that one and
    // the parent box is not looked at yet.
    if (!ExchangeLong(m_editChild, 2, 100000, m_nChildDim))
        return false;
    if (!ExchangeLong(m_editParent, 1, 100000, m_nParentDim))
        return false;
    // The boxes have the last word: whatever the click handlers stored is replaced by what is
    // shown.
    m_bFindBestParent = m_checkParent->isChecked() ? 1 : 0;
    m_bFindBestOrientation = m_checkOrientation->isChecked() ? 1 : 0;
    return true;
}
