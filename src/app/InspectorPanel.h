// The Block Inspector panel: the entry of one child block (its parent block, orientation
// code and gray-level map), its collage and iterate errors, and a magnified side-by-side
// of the child block, the mapped parent block and their difference.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <map>

#include "coding/BlockInspect.h"

class QLabel;
class BlockPictures;

class InspectorPanel : public QWidget {
public:
    explicit InspectorPanel(QWidget* parent);

    // No block is pointed at; `hint` says how to point at one.
    void ShowNothing(const QString& hint);
    // The entry alone, with `why` in place of the errors and pictures (no target image).
    void ShowEntry(const BlockEntry& entry, const QString& why);
    // Everything; `iterateWhy` stands for the iterate error when the report has none.
    void ShowReport(const BlockReport& report, const QString& iterateWhy);

    // The text of one row ("Child block", "Parent block", "Orientation", "Contrast",
    // "Brightness", "Collage error", "Iterate error").
    QString Field(const QString& row) const;
    // The pictures at one pixel a block pixel: 0 the child block, 1 the mapped parent
    // block, 2 their difference (mid gray where equal, lighter where the child block
    // is brighter); null images when none is shown.
    QImage Picture(int which) const;

    // A block error as the panel writes it: the mean squared difference and the sum.
    static QString ErrorText(const BlockError& error);

    // Told when the panel is hidden, also by its own close button.
    std::function<void()> m_onHidden;

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void SetField(const QString& row, const QString& text);

    std::map<QString, QLabel*> m_fields;
    BlockPictures* m_pPictures = nullptr;
};
