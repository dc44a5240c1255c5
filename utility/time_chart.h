/* SPDX-License-Identifier: MIT */
#pragma once

#include <QChartView>
#include <QColor>
#include <QPointF>
#include <QString>

#include <chrono>
#include <deque>
#include <map>
#include <utility>
#include <vector>

class QCategoryAxis;
class QDateTimeAxis;
class QLineSeries;
class QScatterSeries;
class QValueAxis;

namespace utility {

// A plot of values over the last `window` of time, newest at the right, with
// events marked along the top, one legend entry per kind of event. Points
// older than the window are dropped; a line is broken where no point came
// for longer than `gap` (page hidden, link down) rather than drawn across.
// Times are milliseconds since the epoch.
class TimeChart : public QChartView {
    Q_OBJECT

public:
    enum class Axis { Left, Right };

    // One point or mark as exported: time, series name, value text.
    struct Row {
        qint64 time;
        QString series;
        QString value;
    };

    TimeChart(const QString& title, std::chrono::milliseconds window, std::chrono::milliseconds gap,
              QWidget* parent = nullptr);

    // A line on the left axis (scaled to its values) or on the right one
    // (fixed, labelled); returns its index.
    int addLine(const QString& name, Axis axis = Axis::Left);
    void setLeftTitle(const QString& title);
    // The right axis: its title, range and labels at given values.
    void setRightAxis(const QString& title, double min, double max,
                      const std::vector<std::pair<QString, double>>& labels);

    // Marks of `kind` in `colour`, whatever order kinds come in.
    void setMarkColour(const QString& kind, const QColor& colour);
    // Whether the legend lists the kinds of marks (another plot beside this
    // one may list them for both).
    void setMarksInLegend(bool shown);

    void append(int line, qint64 time, double value);
    void mark(qint64 time, const QString& text);
    // Moves the window's right edge to `now` and drops what fell out.
    void advance(qint64 now);

    int pointCount(int line) const;
    // Pieces a line is drawn in (one more after each gap).
    int segmentCount(int line) const;
    int markCount() const;
    // Names of the kinds of marks shown (the legend's entries for them).
    QStringList markKinds() const;
    QColor markColour(const QString& kind) const;
    // Where the marks are drawn (time, height on the marks' own axis).
    std::vector<QPointF> markPoints() const;
    // The values the left axis has ticks at.
    std::vector<double> leftTicks() const;
    // The legend has the room it asks for: no entry cut off.
    bool legendFits() const;
    QString leftTitle() const;
    QString rightTitle() const;
    // Every point (and, withMarks, every mark with its text as the value).
    std::vector<Row> rows(bool withMarks) const;

private:
    struct Line {
        QString name;
        bool onLeft = true;
        std::vector<QLineSeries*> segments;
    };

    QLineSeries* newSegment(Line& line);
    QScatterSeries* markSeries(const QString& kind);
    void rescaleLeft();

    qint64 window_;
    qint64 gap_;
    QDateTimeAxis* time_;
    QValueAxis* left_;
    QCategoryAxis* right_ = nullptr;
    QValueAxis* markAxis_;
    std::vector<Line> lines_;
    std::map<QString, QScatterSeries*> marks_;
    std::map<QString, QColor> markColours_;
    bool marksInLegend_ = true;
    std::deque<std::pair<qint64, QString>> markOrder_;  // oldest first
};

}  // namespace utility
