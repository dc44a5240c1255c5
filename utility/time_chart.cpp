// SPDX-License-Identifier: MIT
#include "time_chart.h"

#include <QDateTime>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QScatterSeries>
#include <QTextStream>
#include <QValueAxis>

#include <algorithm>
#include <limits>

namespace utility {

namespace {

// Where marks sit on their hidden 0..1 axis: along the top of the plot.
constexpr double kMarkHeight = 0.95;
// As many as the Event page keeps lines.
constexpr int kMaxMarks = 100;

// Gives local time with milliseconds, the same clock the time axis shows.
QString timeText(qint64 time)
{
    return QDateTime::fromMSecsSinceEpoch(time).toString(Qt::ISODateWithMs);
}

// Quotes a field only when a comma or quote would break the row: `Pump "A", high` is written as
// `"Pump ""A"", high"`. The copy is needed because replace() edits in place.
QString csvField(const QString& text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')))
        return text;
    return QLatin1Char('"') + QString(text).replace(QStringLiteral("\""), QStringLiteral("\"\""))
           + QLatin1Char('"');
}

// Drops the points before `oldest`; points arrive in time order.
void dropBefore(QXYSeries* series, qint64 oldest)
{
    int old = 0;
    // The comparison is strict, so a point exactly at `oldest` stays. Counting first lets one call
    // remove the whole run.
    while (old < series->count() && series->at(old).x() < oldest)
        ++old;
    if (old > 0)
        series->removePoints(0, old);
}

}  // namespace

// The chart takes ownership of each axis and series added to it, so the raw pointers kept here are
// never deleted by this class.
TimeChart::TimeChart(const QString& title, std::chrono::milliseconds window, QWidget* parent)
    : QChartView(new QChart, parent), window_(window.count()), time_(new QDateTimeAxis),
      left_(new QValueAxis), markAxis_(new QValueAxis), marks_(new QScatterSeries)
{
    QChart* plot = chart();
    plot->setTitle(title);
    plot->setMargins(QMargins(2, 2, 2, 2));
    plot->legend()->setAlignment(Qt::AlignRight);
    time_->setFormat(QStringLiteral("hh:mm:ss"));
    time_->setTickCount(6);
    plot->addAxis(time_, Qt::AlignBottom);
    plot->addAxis(left_, Qt::AlignLeft);
    markAxis_->setRange(0, 1);
    markAxis_->setVisible(false);
    plot->addAxis(markAxis_, Qt::AlignRight);

    marks_->setName(QStringLiteral("Alarm"));
    marks_->setMarkerShape(QScatterSeries::MarkerShapeTriangle);
    marks_->setMarkerSize(9);
    marks_->setColor(Qt::red);
    plot->addSeries(marks_);
    // Axes can be attached only after both they and the series are in the chart.
    marks_->attachAxis(time_);
    marks_->attachAxis(markAxis_);

    setRenderHint(QPainter::Antialiasing);
    advance(QDateTime::currentMSecsSinceEpoch());
}

int TimeChart::addLine(const QString& name, Axis axis)
{
    auto* line = new QLineSeries;
    line->setName(name);
    chart()->addSeries(line);
    line->attachAxis(time_);
    // The right axis is created with the first line that needs it, so a chart with only left lines
    // shows none.
    if (axis == Axis::Right && right_ == nullptr) {
        right_ = new QValueAxis;
        chart()->addAxis(right_, Qt::AlignRight);
    }
    line->attachAxis(axis == Axis::Left ? left_ : right_);
    // lines_ and onLeft_ grow together; the returned index is valid for both.
    lines_.push_back(line);
    onLeft_.push_back(axis == Axis::Left);
    return static_cast<int>(lines_.size()) - 1;
}

void TimeChart::setRightRange(double min, double max)
{
    // Has no effect until a right line has been added, so call addLine() first.
    if (right_ != nullptr)
        right_->setRange(min, max);
}

void TimeChart::append(int line, qint64 time, double value)
{
    // `line` must come from addLine(). Trimming and rescaling wait for the next advance().
    lines_[line]->append(static_cast<qreal>(time), value);
}

void TimeChart::mark(qint64 time, const QString& text)
{
    // An alarm storm would bury the plot; the newest marks are what counts.
    if (marks_->count() >= kMaxMarks) {
        // Marks and their texts are matched by index, so both lose their first entry.
        marks_->remove(0);
        markTexts_.erase(markTexts_.begin());
    }
    marks_->append(static_cast<qreal>(time), kMarkHeight);
    markTexts_.push_back(text);
}

void TimeChart::advance(qint64 now)
{
    const qint64 oldest = now - window_;
    for (QLineSeries* line : lines_)
        dropBefore(line, oldest);
    const int before = marks_->count();
    dropBefore(marks_, oldest);
    // Drops as many texts as marks went: with 5 marks before and 3 left, the first 2 texts go.
    markTexts_.erase(markTexts_.begin(), markTexts_.begin() + (before - marks_->count()));
    time_->setRange(QDateTime::fromMSecsSinceEpoch(oldest), QDateTime::fromMSecsSinceEpoch(now));
    // Runs after the trimming, so a peak that has left the window no longer stretches the axis.
    rescaleLeft();
}

// The left axis follows the values in the window, with a little room above
// and below so a dip or a peak is not drawn on the frame.
void TimeChart::rescaleLeft()
{
    // Starting from inverted extremes, the first value sets both bounds.
    double low = std::numeric_limits<double>::max();
    double high = std::numeric_limits<double>::lowest();
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (!onLeft_[i])
            continue;
        for (const QPointF& p : lines_[i]->points()) {
            low = std::min(low, p.y());
            high = std::max(high, p.y());
        }
    }
    // Still inverted means no left line has points; the axis keeps its previous range.
    if (low > high)
        return;
    // Values from 20 to 70 give room 5 and a range of 15 to 75. The minimum of 1 keeps a flat line
    // at 20 on a range of 19 to 21 instead of an empty one.
    const double room = std::max(1.0, (high - low) * 0.1);
    left_->setRange(low - room, high + room);
}

int TimeChart::pointCount(int line) const
{
    return lines_[line]->count();
}

int TimeChart::markCount() const
{
    return marks_->count();
}

// Rows are grouped by line in the order added, with marks last, so the output as a whole is not
// sorted by time.
void TimeChart::writeCsv(QTextStream& out, bool withMarks) const
{
    for (const QLineSeries* line : lines_) {
        const QString name = csvField(line->name());
        for (const QPointF& p : line->points())
            out << timeText(static_cast<qint64>(p.x())) << ',' << name << ','
                << QString::number(p.y(), 'g', 10) << '\n';
    }
    if (!withMarks)
        return;
    for (int i = 0; i < marks_->count(); ++i)
        out << timeText(static_cast<qint64>(marks_->at(i).x())) << ",Alarm,"
            << csvField(markTexts_[static_cast<std::size_t>(i)]) << '\n';
}

}  // namespace utility
