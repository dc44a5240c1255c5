// SPDX-License-Identifier: MIT
#include "time_chart.h"

#include <QCategoryAxis>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QGraphicsItem>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QScatterSeries>
#include <QValueAxis>

#include <algorithm>
#include <cstdlib>
#include <array>
#include <limits>

namespace utility {

namespace {

// Where marks sit on their hidden 0..1 axis: along the top of the plot.
constexpr double kMarkHeight = 0.95;
// As many as the Event page keeps lines.
constexpr std::size_t kMaxMarks = 100;

// For kinds without a colour of their own, in the order they first appear.
const std::array<QColor, 4> kMarkColours = {QColor(Qt::red), QColor(Qt::darkMagenta),
                                            QColor(Qt::darkYellow), QColor(Qt::darkCyan)};
// Marks closer in time than this share of the window (about a mark's width
// on the plot) are drawn one below the other, so that none hides another;
// the rows reach down the plot's height, room for a burst of every kind
// twice over (an alarm frame may carry all four).
constexpr qint64 kSameTimeShare = 50;
constexpr double kMarkStep = 0.09;
constexpr int kMarkRows = 10;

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

TimeChart::TimeChart(const QString& title, std::chrono::milliseconds window,
                     std::chrono::milliseconds gap, QWidget* parent)
    : QChartView(new QChart, parent), window_(window.count()), gap_(gap.count()),
      time_(new QDateTimeAxis), left_(new QValueAxis), markAxis_(new QValueAxis)
{
    QChart* plot = chart();
    plot->setTitle(title);
    plot->setMargins(QMargins(2, 2, 2, 2));
    plot->legend()->setAlignment(Qt::AlignRight);
    time_->setFormat(QStringLiteral("hh:mm:ss"));
    time_->setTickCount(6);
    time_->setTitleText(QStringLiteral("Local time"));
    plot->addAxis(time_, Qt::AlignBottom);
    left_->setLabelFormat(QStringLiteral("%g"));
    plot->addAxis(left_, Qt::AlignLeft);
    markAxis_->setRange(0, 1);
    markAxis_->setVisible(false);
    plot->addAxis(markAxis_, Qt::AlignRight);

    setRenderHint(QPainter::Antialiasing);
    advance(QDateTime::currentMSecsSinceEpoch());
}

int TimeChart::addLine(const QString& name, Axis axis)
{
    if (axis == Axis::Right && right_ == nullptr) {
        right_ = new QCategoryAxis;
        right_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
        chart()->addAxis(right_, Qt::AlignRight);
    }
    lines_.push_back({name, axis == Axis::Left, {}});
    newSegment(lines_.back());
    return static_cast<int>(lines_.size()) - 1;
}

// Every piece after the first takes the first one's pen and stays out of
// the legend.
QLineSeries* TimeChart::newSegment(Line& line)
{
    auto* segment = new QLineSeries;
    segment->setName(line.name);
    chart()->addSeries(segment);
    segment->attachAxis(time_);
    segment->attachAxis(line.onLeft ? static_cast<QAbstractAxis*>(left_) : right_);
    if (!line.segments.empty()) {
        segment->setPen(line.segments.front()->pen());
        for (QLegendMarker* marker : chart()->legend()->markers(segment))
            marker->setVisible(false);
    }
    line.segments.push_back(segment);
    return segment;
}

void TimeChart::setLeftTitle(const QString& title)
{
    left_->setTitleText(title);
}

void TimeChart::setRightAxis(const QString& title, double min, double max,
                             const std::vector<std::pair<QString, double>>& labels)
{
    if (right_ == nullptr)
        return;
    right_->setTitleText(title);
    right_->setStartValue(min);
    for (const auto& [label, value] : labels)
        right_->append(label, value);
    right_->setRange(min, max);
}

void TimeChart::append(int index, qint64 time, double value)
{
    Line& line = lines_[static_cast<std::size_t>(index)];
    QLineSeries* last = line.segments.back();
    if (last->count() > 0 && time - static_cast<qint64>(last->at(last->count() - 1).x()) > gap_)
        last = newSegment(line);
    last->append(static_cast<qreal>(time), value);
}

QScatterSeries* TimeChart::markSeries(const QString& kind)
{
    auto found = marks_.find(kind);
    if (found != marks_.end())
        return found->second;
    auto* series = new QScatterSeries;
    series->setName(kind);
    series->setMarkerShape(QScatterSeries::MarkerShapeTriangle);
    series->setMarkerSize(9);
    const auto own = markColours_.find(kind);
    series->setColor(own != markColours_.end() ? own->second
                                               : kMarkColours[marks_.size() % kMarkColours.size()]);
    chart()->addSeries(series);
    series->attachAxis(time_);
    series->attachAxis(markAxis_);
    for (QLegendMarker* marker : chart()->legend()->markers(series))
        marker->setVisible(marksInLegend_);
    marks_.emplace(kind, series);
    return series;
}

void TimeChart::mark(qint64 time, const QString& text)
{
    // An alarm storm would bury the plot; the newest marks are what counts.
    if (markOrder_.size() >= kMaxMarks) {
        marks_.at(markOrder_.front().second)->remove(0);
        markOrder_.pop_front();
    }
    const qint64 near = std::max<qint64>(1, window_ / kSameTimeShare);
    int row = 0;
    for (const auto& [other, kind] : markOrder_)
        row += std::abs(other - time) < near ? 1 : 0;
    markSeries(text)->append(static_cast<qreal>(time), kMarkHeight - kMarkStep * (row % kMarkRows));
    markOrder_.emplace_back(time, text);
}

void TimeChart::advance(qint64 now)
{
    const qint64 oldest = now - window_;
    for (Line& line : lines_) {
        for (QLineSeries* segment : line.segments)
            dropBefore(segment, oldest);
        // Emptied pieces go, but the first keeps the line's legend entry
        // and the last takes the next point.
        for (std::size_t i = line.segments.size(); i-- > 1;) {
            if (line.segments[i]->count() == 0 && i + 1 < line.segments.size()) {
                chart()->removeSeries(line.segments[i]);
                delete line.segments[i];
                line.segments.erase(line.segments.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
    for (auto& [kind, series] : marks_)
        dropBefore(series, oldest);
    while (!markOrder_.empty() && markOrder_.front().first < oldest)
        markOrder_.pop_front();
    time_->setRange(QDateTime::fromMSecsSinceEpoch(oldest), QDateTime::fromMSecsSinceEpoch(now));
    rescaleLeft();
}

// The left axis follows the values in the window, with a little room above
// and below so a dip or a peak is not drawn on the frame.
void TimeChart::rescaleLeft()
{
    double low = std::numeric_limits<double>::max();
    double high = std::numeric_limits<double>::lowest();
    for (const Line& line : lines_) {
        if (!line.onLeft)
            continue;
        for (const QLineSeries* segment : line.segments) {
            for (const QPointF& p : segment->points()) {
                low = std::min(low, p.y());
                high = std::max(high, p.y());
            }
        }
    }
    if (low > high)
        return;
    const double room = std::max(0.1, (high - low) * 0.1);
    left_->setRange(low - room, high + room);
    // Ticks at round values (13.6, 13.8 V; 0.5, 1 g), not at fifths of the range.
    left_->setTickCount(5);
    left_->applyNiceNumbers();
}

int TimeChart::pointCount(int line) const
{
    int count = 0;
    for (const QLineSeries* segment : lines_[static_cast<std::size_t>(line)].segments)
        count += segment->count();
    return count;
}

int TimeChart::segmentCount(int line) const
{
    int count = 0;
    for (const QLineSeries* segment : lines_[static_cast<std::size_t>(line)].segments)
        count += segment->count() > 0 ? 1 : 0;
    return count;
}

int TimeChart::markCount() const
{
    return static_cast<int>(markOrder_.size());
}

QStringList TimeChart::markKinds() const
{
    QStringList kinds;
    for (const auto& [kind, series] : marks_) {
        if (series->count() > 0)
            kinds << kind;
    }
    return kinds;
}

void TimeChart::setMarkColour(const QString& kind, const QColor& colour)
{
    markColours_[kind] = colour;
}

void TimeChart::setMarksInLegend(bool shown)
{
    marksInLegend_ = shown;
}

QColor TimeChart::markColour(const QString& kind) const
{
    const auto found = marks_.find(kind);
    return found != marks_.end() ? found->second->color() : QColor();
}

std::vector<QPointF> TimeChart::markPoints() const
{
    std::vector<QPointF> points;
    for (const auto& [kind, series] : marks_) {
        const QList<QPointF> shown = series->points();
        points.insert(points.end(), shown.begin(), shown.end());
    }
    return points;
}

std::vector<double> TimeChart::leftTicks() const
{
    std::vector<double> ticks;
    const int count = left_->tickCount();
    for (int i = 0; i < count; ++i)
        ticks.push_back(left_->min() + (left_->max() - left_->min()) * i / (count - 1));
    return ticks;
}

bool TimeChart::legendFits() const
{
    // The legend clips what it has no room for: every entry it draws must lie
    // within it, whole.
    const QLegend* legend = chart()->legend();
    const QRectF room = legend->sceneBoundingRect().adjusted(-0.5, -0.5, 0.5, 0.5);
    const QList<QGraphicsItem*> top = legend->childItems();
    std::vector<const QGraphicsItem*> items(top.begin(), top.end());
    while (!items.empty()) {
        const QGraphicsItem* item = items.back();
        items.pop_back();
        if (!item->isVisible())
            continue;
        const auto children = item->childItems();
        if (children.isEmpty() && !room.contains(item->sceneBoundingRect()))
            return false;
        items.insert(items.end(), children.begin(), children.end());
    }
    return true;
}

QString TimeChart::leftTitle() const
{
    return left_->titleText();
}

QString TimeChart::rightTitle() const
{
    return right_ != nullptr ? right_->titleText() : QString();
}

std::vector<TimeChart::Row> TimeChart::rows(bool withMarks) const
{
    std::vector<Row> rows;
    for (const Line& line : lines_) {
        for (const QLineSeries* segment : line.segments) {
            for (const QPointF& p : segment->points())
                rows.push_back({static_cast<qint64>(p.x()), line.name, QString::number(p.y(), 'g', 10)});
        }
    }
    if (withMarks) {
        for (const auto& [time, kind] : markOrder_)
            rows.push_back({time, QStringLiteral("Alarm"), kind});
    }
    return rows;
}

}  // namespace utility
