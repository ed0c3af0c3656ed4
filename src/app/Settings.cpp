// Reading and writing the kept search options and grid.
#include "app/Settings.h"

#include <QSettings>

#include "app/KorvaneDoc.h"

namespace {

// The application's profile, where the recent files are kept.
class Profile : public QSettings {
public:
    // AfxGetApp may return null, so each name has a fallback and the profile can be opened without
    // an application object.
    Profile()
        : QSettings(QString::fromStdString(AfxGetApp() ? AfxGetApp()->m_pszRegistryKey : std::string()),
                    QString::fromStdString(AfxGetApp() ? AfxGetApp()->m_pszAppName : std::string("Korvane")))
    {
    }
};

}  // namespace

// The two options are taken even when `grid` is false; the levels are used only as a pair.
void LoadSearchSettings(CKorvaneDoc& doc, bool grid)
{
    Profile settings;
    settings.beginGroup("Settings");
    bool ok = false;
    const int bestParent = settings.value("FindBestParent").toInt(&ok);
    // `ok` is false for a missing or non-numeric value, and a number such as 2 is refused too, so
    // the document keeps its own setting.
    if (ok && (bestParent == 0 || bestParent == 1))
        doc.m_bFindBestParent = bestParent;
    const int bestOrientation = settings.value("FindBestOrientation").toInt(&ok);
    if (ok && (bestOrientation == 0 || bestOrientation == 1))
        doc.m_bFindBestOrientation = bestOrientation;
    bool parentOk = false;
    bool childOk = false;
    const int parent = settings.value("ParentLevel").toInt(&parentOk);
    const int child = settings.value("ChildLevel").toInt(&childOk);
    settings.endGroup();
    CIFSM& model = *doc.m_pIFSM;
    if (!grid || !parentOk || !childOk || parent >= child || !CIFSM::ValidLevels(parent, child))
        return;
    // RebuildGrid replaces the transform, so an unchanged grid returns early and the document
    // keeps the one it has.
    if (parent == model.m_nParentLevel && child == model.m_nChildLevel)
        return;
    model.m_nParentLevel = parent;
    model.m_nChildLevel = child;
    model.RebuildGrid();  // a refusal puts the levels back
}

void SaveSearchSettings(const CKorvaneDoc& doc)
{
    Profile settings;
    settings.beginGroup("Settings");
    // Any nonzero flag is stored as 1, because LoadSearchSettings accepts just 0 and 1.
    settings.setValue("FindBestParent", int(doc.m_bFindBestParent != 0));
    settings.setValue("FindBestOrientation", int(doc.m_bFindBestOrientation != 0));
    settings.setValue("ParentLevel", int(doc.m_pIFSM->m_nParentLevel));
    settings.setValue("ChildLevel", int(doc.m_pIFSM->m_nChildLevel));
    settings.endGroup();
}
