// The "Convergence" window: the PSNR of each iterate against the target, for every
// iteration applied since the starter image was loaded or the transform searched.
#pragma once

#include <QString>
#include <vector>

#include "app/ToolWindow.h"

class QChart;
class QChartView;
class QLabel;
class QLineSeries;
class QValueAxis;

struct ConvergencePoint {
    int iteration = 0;  // 1 for the first iterate
    double psnr = 0;    // in dB against the target; +infinity when they are equal
};

class CConvergenceWnd : public CToolWindow {
public:
    CConvergenceWnd();

    // Plots `points` (infinite ones are listed in the note, not drawn).
    void SetPoints(const std::vector<ConvergencePoint>& points);
    QLineSeries* Series() const { return m_pSeries; }
    QString Note() const;

private:
    QChart* m_pChart;
    QChartView* m_pView;
    QLineSeries* m_pSeries;
    QValueAxis* m_pIterations;
    QValueAxis* m_pPsnr;
    QLabel* m_pNote;
};
