// The Transform Statistics panel: how many child blocks use each orientation code, the
// distributions of contrast and brightness, and how many child blocks each parent block
// feeds, as a small heat map over the parent grid.
#pragma once

#include <QString>
#include <QWidget>
#include <vector>

#include "coding/BlockInspect.h"

class BarChart;
class FeedMap;
class QLabel;

class StatisticsPanel : public QWidget {
public:
    explicit StatisticsPanel(QWidget* parent);

    void Show(const TransformStatistics& statistics);
    // While a search writes the transform the panel keeps what it showed and says so.
    void ShowBusy();
    const TransformStatistics& Shown() const { return m_shown; }

    // One bar of a chart: its label and its count.
    struct Bar {
        QString label;
        int count = 0;
    };
    // The bars of the orientation chart: codes 0 to 7 always, then any other code in use.
    static std::vector<Bar> OrientationBars(const TransformStatistics& statistics);
    // The bars of a histogram, labelled by the left edges of their bins.
    static std::vector<Bar> HistogramBars(const Histogram& histogram, int decimals);

private:
    TransformStatistics m_shown;
    QLabel* m_pState = nullptr;
    BarChart* m_pOrientations = nullptr;
    BarChart* m_pContrast = nullptr;
    BarChart* m_pBrightness = nullptr;
    FeedMap* m_pFeeds = nullptr;
};
