/*
 * Keeps a chart of PSNR over iterations together with a one-line note. The constructor builds the
 * series, axes, view and label once and passes SetPoints an empty list, and later calls only
 * refill them. SetPoints replaces the drawn points, then fits both axes to them, then writes the
 * note about the last point, so chart and note always come from the same list.
 */
#include "app/ConvergenceWnd.h"

#include <QChart>
#include <QChartView>
#include <QLabel>
#include <QLineSeries>
#include <QValueAxis>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "coding/QualityText.h"

CConvergenceWnd::CConvergenceWnd()
{
    setWindowTitle("Convergence");
    m_pSeries = new QLineSeries;
    m_pSeries->setName("PSNR against the target");
    m_pSeries->setPointsVisible(true);
    m_pChart = new QChart;
    m_pChart->addSeries(m_pSeries);
    m_pChart->legend()->hide();
    m_pChart->setTitle("PSNR of each iterate against the target");
    m_pIterations = new QValueAxis;
    m_pIterations->setTitleText("Iteration");
    m_pIterations->setLabelFormat("%d");
    m_pPsnr = new QValueAxis;
    m_pPsnr->setTitleText("PSNR (dB)");
    m_pPsnr->setLabelFormat("%g");
    m_pChart->addAxis(m_pIterations, Qt::AlignBottom);
    m_pChart->addAxis(m_pPsnr, Qt::AlignLeft);
    // A series can be attached to an axis only once both belong to the chart, hence after
    // addSeries and addAxis.
    m_pSeries->attachAxis(m_pIterations);
    m_pSeries->attachAxis(m_pPsnr);
    m_pView = new QChartView(m_pChart);
    m_pView->setRenderHint(QPainter::Antialiasing);
    m_pNote = new QLabel;
    m_pNote->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pView, 1);
    layout->addWidget(m_pNote);
    // Comes last because it writes to the series, both axes and the note label.
    SetPoints({});
}

QString CConvergenceWnd::Note() const
{
    return m_pNote->text();
}

// Replaces everything shown. The points must be in iteration order, since the last one sets the
// length of the axis and is the one the note describes.
void CConvergenceWnd::SetPoints(const std::vector<ConvergencePoint>& points)
{
    QList<QPointF> drawn;
    int exact = 0;
    double low = INFINITY;
    double high = -INFINITY;
    for (const ConvergencePoint& p : points) {
        if (!std::isfinite(p.psnr)) {
            ++exact;
            continue;
        }
        drawn << QPointF(p.iteration, p.psnr);
        low = std::min(low, p.psnr);
        high = std::max(high, p.psnr);
    }
    m_pSeries->replace(drawn);
    // Iterations from 0, ticks at whole steps of 1, 2 or 5 times a power of ten.
    const int last = points.empty() ? 10 : std::max(points.back().iteration, 10);
    // The step grows until ten steps reach the end of the axis. For last = 37 it goes 1, 2, 5 and
    // stops as 50 >= 37; for last = 150 it goes on to 10 and 20.
    int step = 1;
    for (int decade = 1; step * 10 < last; decade *= 10)
        for (int m : {1, 2, 5})
            if (step * 10 < last)
                step = m * decade;
    m_pIterations->setRange(0, last);
    m_pIterations->setTickType(QValueAxis::TicksDynamic);
    m_pIterations->setTickAnchor(0);
    m_pIterations->setTickInterval(step);
    // With nothing finite to draw, low and high are still infinite and cannot serve as a range.
    if (drawn.isEmpty()) {
        low = 0;
        high = 40;
    }
    // Whole decibels around the points, at least two apart.
    const bool narrow = high - low < 1;
    // A span under 1 dB gets an extra decibel on both sides: 30.2 to 30.6 becomes 29 to 32, and a
    // lone point at 30 gets 29 to 31.
    low = std::floor(low) - (narrow ? 1 : 0);
    high = std::ceil(high) + (narrow ? 1 : 0);
    m_pPsnr->setRange(low, std::max(high, low + 1));
    m_pPsnr->applyNiceNumbers();

    if (points.empty()) {
        m_pNote->setText("Apply the transform to plot each iteration's PSNR against the target image.");
        return;
    }
    const ConvergencePoint& end = points.back();
    QString note = QString("Iteration %1: %2 dB").arg(end.iteration).arg(QString::fromStdString(FormatPsnr(end.psnr, 4)));
    if (points.size() > 1) {
        // Not finite when either of the two iterates equals the target; the note then leaves the
        // change out.
        const double change = end.psnr - points[points.size() - 2].psnr;
        if (std::isfinite(change))
            note += QString(", %1 dB from the one before").arg(change >= 0 ? "+" + QString::number(change, 'f', 4)
                                                                            : QString::number(change, 'f', 4));
    }
    if (exact)
        note += QString("; %1 iterate(s) equal the target (infinite PSNR, not drawn)").arg(exact);
    m_pNote->setText(note + ".");
}
