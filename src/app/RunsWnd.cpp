/*
 * Shows the finished searches as a table and puts the same figures on the clipboard. The
 * constructor builds an empty table from RunColumns; SetRuns then stores a copy of the runs and
 * refills the rows; CopyCsv later formats that copy, not the table's items. Table and CSV agree
 * because both get their text from RunCells.
 */
#include "app/RunsWnd.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

CRunsWnd::CRunsWnd()
{
    setWindowTitle("Runs");
    const std::vector<std::string>& columns = RunColumns();
    m_pTable = new QTableWidget(0, static_cast<int>(columns.size()));
    QStringList titles;
    for (const std::string& c : columns)
        titles << QString::fromStdString(c);
    m_pTable->setHorizontalHeaderLabels(titles);
    m_pTable->verticalHeader()->hide();
    m_pTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_pCopy = new QPushButton("Copy as CSV");
    QObject::connect(m_pCopy, &QPushButton::clicked, this, [this] { CopyCsv(); });
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(new QLabel("Every search since Korvane started."), 1);
    buttons->addWidget(m_pCopy);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pTable, 1);
    layout->addLayout(buttons);
}

void CRunsWnd::SetRuns(const std::vector<SearchRun>& runs)
{
    // Kept so that CopyCsv does not depend on the caller's list.
    m_runs = runs;
    m_pTable->setRowCount(static_cast<int>(runs.size()));
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const std::vector<std::string> cells = RunCells(runs[r], static_cast<int>(r) + 1);
        for (std::size_t c = 0; c < cells.size(); ++c) {
            auto* item = new QTableWidgetItem(QString::fromStdString(cells[c]));
            // Numbers line up on the right; the grid and the words on the left.
            if (c != 3 && c != 4)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // The table takes ownership of the item and deletes the one it replaces, so repeated
            // calls do not leak.
            m_pTable->setItem(static_cast<int>(r), static_cast<int>(c), item);
        }
    }
    m_pCopy->setEnabled(!runs.empty());
    if (!runs.empty())
        m_pTable->scrollToBottom();
}

void CRunsWnd::CopyCsv() const
{
    const QByteArray csv = QByteArray::fromStdString(RunsCsv(m_runs));
    auto* data = new QMimeData;
    // The same bytes are offered as CSV and as plain text, for programs that know only the latter.
    data->setData("text/csv", csv);
    data->setText(QString::fromUtf8(csv));
    // The clipboard takes ownership of the data object.
    QApplication::clipboard()->setMimeData(data);
}
