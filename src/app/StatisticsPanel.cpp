/*
 * Draws the statistics of a transform as three bar charts and a heat map. StatisticsPanel::Show
 * turns a TransformStatistics into bars and feed counts and hands them to the BarChart and FeedMap
 * widgets, which keep their own copies and paint from those whenever Qt asks. Set on either widget
 * only stores data and requests a repaint, so the drawing happens later, in paintEvent. ShowBusy
 * changes the state line and leaves the charts as they were.
 */
#include "app/StatisticsPanel.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "coding/ColourMap.h"

// Vertical bars scaled to the largest count, the count above each bar, labels below
// (every label when they fit, else the two ends of the range).
class BarChart : public QWidget {
public:
    explicit BarChart(QWidget* parent) : QWidget(parent) { setMinimumSize(260, 120); }

    // `low` and `high` are the texts for the two ends of the range when the bar labels do not fit;
    // left empty, the first and last bar labels stand in.
    void Set(std::vector<StatisticsPanel::Bar> bars, QString low = {}, QString high = {})
    {
        m_bars = std::move(bars);
        m_low = std::move(low);
        m_high = std::move(high);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        if (m_bars.empty())
            return;
        const QFontMetrics metrics = p.fontMetrics();
        const int labelHeight = metrics.height();
        const int top = labelHeight + 2;
        const int bottom = height() - labelHeight - 2;
        const int n = static_cast<int>(m_bars.size());
        const double slot = static_cast<double>(width()) / n;
        // Starts at 1 so that a chart whose counts are all zero does not divide by zero below.
        int most = 1;
        for (const auto& bar : m_bars)
            most = std::max(most, bar.count);
        // One label that is too wide switches off the text of every bar, counts included; the
        // chart then shows the range and the largest count instead.
        bool labelsFit = true;
        for (const auto& bar : m_bars)
            labelsFit = labelsFit && metrics.horizontalAdvance(bar.label) + 2 <= slot;
        p.setPen(Qt::black);
        for (int i = 0; i < n; ++i) {
            const auto& bar = m_bars[static_cast<std::size_t>(i)];
            // Edges come from the fractional slot, so rounding does not add up across the chart.
            // With 8 bars in 260 pixels the slot is 32.5: bar 0 runs from 1 to 31 and bar 1 from
            // 33 to 64.
            const int left = static_cast<int>(i * slot) + 1;
            const int right = static_cast<int>((i + 1) * slot) - 1;
            const int h = static_cast<int>(static_cast<double>(bottom - top) * bar.count / most);
            p.fillRect(QRect(left, bottom - h, std::max(1, right - left), h), QColor(70, 110, 180));
            if (bar.count > 0 && labelsFit)
                p.drawText(QRect(left - 10, bottom - h - labelHeight, right - left + 20, labelHeight),
                           Qt::AlignHCenter | Qt::AlignBottom, QString::number(bar.count));
            if (labelsFit)
                p.drawText(QRect(left - 20, bottom + 2, right - left + 40, labelHeight), Qt::AlignHCenter | Qt::AlignTop,
                           bar.label);
        }
        if (!labelsFit) {
            const QRect below(0, bottom + 2, width(), labelHeight);
            p.drawText(below, Qt::AlignLeft | Qt::AlignTop, m_low.isEmpty() ? m_bars.front().label : m_low);
            p.drawText(below, Qt::AlignRight | Qt::AlignTop, m_high.isEmpty() ? m_bars.back().label : m_high);
            p.drawText(QRect(0, 0, width(), labelHeight), Qt::AlignLeft, QString("largest bin %1").arg(most));
        }
        p.fillRect(QRect(0, bottom, width(), 1), Qt::black);
    }

private:
    std::vector<StatisticsPanel::Bar> m_bars;
    QString m_low;
    QString m_high;
};

// The parent grid, each block coloured by how many child blocks it feeds (viridis,
// dark for none, yellow for the most), with the scale beside it.
class FeedMap : public QWidget {
public:
    explicit FeedMap(QWidget* parent) : QWidget(parent) { setMinimumSize(260, 140); }

    void Set(const TransformStatistics& s)
    {
        m_columns = s.parentColumns;
        m_rows = s.parentRows;
        m_feeds = s.feeds;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // Before the first Set there is nothing to draw. The size test also protects the indexing
        // below and max_element, whose result must not be dereferenced for an empty list.
        if (m_columns <= 0 || m_rows <= 0 || m_feeds.size() != static_cast<std::size_t>(m_columns) * m_rows)
            return;
        const ColourMapTable& colours = ViridisColours();
        const int most = std::max(1, *std::max_element(m_feeds.begin(), m_feeds.end()));
        // Square blocks sized by the longer grid side, after 90 pixels of width are set aside for
        // the scale and its numbers. At 260 x 140 with a 16 x 16 grid: min(136, 170) / 16 = 8.
        const int side = std::max(1, std::min(height() - 4, width() - 90) / std::max(m_columns, m_rows));
        auto colour = [&](int count) {
            // Maps 0..most to 0..255; with `most` at 12, a count of 3 gives 765 / 12 = 63.
            const RgbColour& c = colours[static_cast<std::size_t>(count * 255 / most)];
            return QColor(c.r, c.g, c.b);
        };
        for (int row = 0; row < m_rows; ++row)
            for (int column = 0; column < m_columns; ++column)
                p.fillRect(QRect(column * side, row * side, side, side),
                           colour(m_feeds[static_cast<std::size_t>(row) * m_columns + column]));
        // The scale: from none at the bottom to the most at the top.
        const int x = m_columns * side + 12;
        const int h = m_rows * side;
        // Row 0 gets `most` and row h - 1 gets 0; the max keeps a map one pixel high from dividing
        // by zero.
        for (int y = 0; y < h; ++y)
            p.fillRect(QRect(x, y, 14, 1), colour(most - (y * most) / std::max(1, h - 1)));
        p.setPen(Qt::black);
        const QFontMetrics metrics = p.fontMetrics();
        p.drawText(QPoint(x + 18, metrics.ascent()), QString::number(most));
        p.drawText(QPoint(x + 18, h), "0");
    }

private:
    int m_columns = 0;
    int m_rows = 0;
    std::vector<int> m_feeds;
};

namespace {

// BarChart and FeedMap cannot join this unnamed namespace, since the header forward-declares them
// as global classes.
QLabel* Heading(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

}  // namespace

StatisticsPanel::StatisticsPanel(QWidget* parent) : QWidget(parent, Qt::Tool)
{
    setObjectName("transformStatistics");
    setWindowTitle("Transform Statistics");
    auto* layout = new QGridLayout(this);
    m_pState = new QLabel(this);
    layout->addWidget(m_pState, 0, 0, 1, 2);
    m_pOrientations = new BarChart(this);
    m_pContrast = new BarChart(this);
    m_pBrightness = new BarChart(this);
    m_pFeeds = new FeedMap(this);
    layout->addWidget(Heading("Orientation codes", this), 1, 0);
    layout->addWidget(m_pOrientations, 2, 0);
    layout->addWidget(Heading("Child blocks fed by each parent block", this), 1, 1);
    layout->addWidget(m_pFeeds, 2, 1);
    layout->addWidget(Heading("Contrast", this), 3, 0);
    layout->addWidget(m_pContrast, 4, 0);
    layout->addWidget(Heading("Brightness", this), 3, 1);
    layout->addWidget(m_pBrightness, 4, 1);
}

std::vector<StatisticsPanel::Bar> StatisticsPanel::OrientationBars(const TransformStatistics& s)
{
    std::vector<Bar> bars;
    for (int code = 0; code < 8; ++code) {
        const auto it = s.orientations.find(code);
        bars.push_back({QString::number(code), it == s.orientations.end() ? 0 : it->second});
    }
    // Counts of 5 for code 0 and 2 for code 9 give nine bars: codes 0 to 7, seven of them zero,
    // and then 9.
    for (const auto& [code, count] : s.orientations)
        if (code < 0 || code > 7)
            bars.push_back({QString::number(code), count});
    return bars;
}

std::vector<StatisticsPanel::Bar> StatisticsPanel::HistogramBars(const Histogram& h, int decimals)
{
    std::vector<Bar> bars;
    for (std::size_t i = 0; i < h.counts.size(); ++i)
        bars.push_back({QString::number(h.low + h.width * static_cast<double>(i), 'f', decimals), h.counts[i]});
    return bars;
}

void StatisticsPanel::Show(const TransformStatistics& s)
{
    m_shown = s;
    int blocks = 0;
    for (const auto& entry : s.orientations)
        blocks += entry.second;
    m_pState->setText(QString("%1 child blocks, %2 x %3 parent blocks").arg(blocks).arg(s.parentColumns).arg(s.parentRows));
    m_pOrientations->Set(OrientationBars(s));
    // The right edge of the last bin, which HistogramBars does not label: low 0, width 0.25 and 8
    // bins end at 2.00, while the last label is 1.75.
    auto high = [](const Histogram& h, int decimals) {
        return QString::number(h.low + h.width * static_cast<double>(h.counts.size()), 'f', decimals);
    };
    m_pContrast->Set(HistogramBars(s.contrast, 2), QString::number(s.contrast.low, 'f', 2), high(s.contrast, 2));
    m_pBrightness->Set(HistogramBars(s.brightness, 0), QString::number(s.brightness.low, 'f', 0), high(s.brightness, 0));
    m_pFeeds->Set(s);
}

void StatisticsPanel::ShowBusy()
{
    // The next Show overwrites this text; m_shown keeps the old figures until then.
    m_pState->setText("A search is writing the transform; the counts follow when it ends.");
}
