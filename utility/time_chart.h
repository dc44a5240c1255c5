/* SPDX-License-Identifier: MIT */
#pragma once

#include <QChartView>
#include <QString>

#include <chrono>
#include <vector>

class QDateTimeAxis;
class QLineSeries;
class QScatterSeries;
class QTextStream;
class QValueAxis;

namespace utility {

// A plot of values over the last `window` of time, newest at the right, with
// events marked on the time axis. Points older than the window are dropped.
// Times are milliseconds since the epoch.
class TimeChart : public QChartView {
    Q_OBJECT

public:
    enum class Axis { Left, Right };

    TimeChart(const QString& title, std::chrono::milliseconds window, QWidget* parent = nullptr);

    // A line on the left axis (scaled to its values) or on the right one
    // (fixed range); returns its index.
    int addLine(const QString& name, Axis axis = Axis::Left);
    void setRightRange(double min, double max);

    void append(int line, qint64 time, double value);
    void mark(qint64 time, const QString& text);
    // Moves the window's right edge to `now` and drops what fell out.
    void advance(qint64 now);

    int pointCount(int line) const;
    int markCount() const;
    // One "time,series,value" row per point (and per mark, value = its text).
    void writeCsv(QTextStream& out, bool withMarks) const;

private:
    void rescaleLeft();

    qint64 window_;
    QDateTimeAxis* time_;
    QValueAxis* left_;
    QValueAxis* right_ = nullptr;
    QValueAxis* markAxis_;
    std::vector<QLineSeries*> lines_;
    std::vector<bool> onLeft_;
    QScatterSeries* marks_;
    std::vector<QString> markTexts_;
};

}  // namespace utility
