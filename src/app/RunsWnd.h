// The "Runs" window: every search of the session in a table, copied as CSV by its
// button or by Edit > Copy while the window is active.
#pragma once

#include <vector>

#include "app/SearchRun.h"
#include "app/ToolWindow.h"

class QPushButton;
class QTableWidget;

class CRunsWnd : public CToolWindow {
public:
    CRunsWnd();

    void SetRuns(const std::vector<SearchRun>& runs);
    // Puts the table on the clipboard as CSV (and as plain text).
    void CopyCsv() const;

    QTableWidget* Table() const { return m_pTable; }
    QPushButton* CopyButton() const { return m_pCopy; }

private:
    QTableWidget* m_pTable;
    QPushButton* m_pCopy;
    std::vector<SearchRun> m_runs;
};
