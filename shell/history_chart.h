#pragma once
// The history window's chart: dose rate over time, drawn per pixel column from what
// the store answers for that column (the lowest, highest and mean reading in it), so
// that a one-second spike within a year still reaches its height.  Each source is drawn
// run by run: where the store ends a run (a stretch without readings longer than the
// source's own interval) nothing joins the two sides.  The device archive and the live
// log have a colour each, named in a legend.
//
// The view is a time window [from, to) in UTC seconds.  The mouse wheel and the keys
// (+, -, arrows, Home) zoom and pan, dragging pans, a double click shows everything; from
// the whole history down to a few seconds.  Time labels are in local time, on whole
// steps of the wall clock, never two alike.
#include <QWidget>
#include <functional>
#include <vector>

#include "history/history.h"

namespace veresk {

class HistoryChart : public QWidget {
    Q_OBJECT
public:
    // What the chart asks for each frame: `columns` equal columns over [from, to).
    using ColumnSource = std::function<std::vector<history::Envelope>(qint64 from, qint64 to, int columns)>;

    explicit HistoryChart(QWidget* parent = nullptr);
    void SetSource(ColumnSource source);
    // The history's first and last reading: "everything" and the limits of panning.
    void SetExtent(const history::Extent& extent);
    // The legend's names of the two sources, the text drawn without any reading, the
    // value unit, and the words of the pointer's tooltip.
    struct Texts {
        QString archive, liveLog, empty, unit, min, mean, max;
    };
    void SetTexts(const Texts& texts);
    // The tooltip for the pointer at plot x: the time, and each source's column there.
    QString HoverText(double x) const;

    void ShowAll();
    // True while the view is everything (no zoom or pan since ShowAll).
    bool ShowingAll() const { return showingAll_; }
    // Shows [from, to) (UTC seconds), widened to the least span the chart zooms to.
    void ShowRange(qint64 from, qint64 to);
    // Zooms by `factor` (below 1: closer) keeping the time at plot x `anchorX` in place.
    void Zoom(double factor, double anchorX);
    void Pan(double seconds);

    qint64 ViewFrom() const;
    qint64 ViewTo() const;
    // The plot's rectangle inside the widget, and the x of a time in it.
    QRect PlotRect() const;
    double XOf(double time) const;
    // What was last drawn (the store's answer for the plot's columns).
    const std::vector<history::Envelope>& Drawn() const { return drawn_; }
    // The colours of the two sources.
    static QColor ColourOf(history::Source source);

    static constexpr qint64 kLeastSpan = 10;  // seconds across the plot at the closest zoom

signals:
    void ViewChanged(qint64 from, qint64 to);

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    void SetView(double from, double to);
    void Fetch();
    ColumnSource source_;
    history::Extent extent_;
    double from_ = 0, to_ = 3600;  // the view, UTC seconds
    std::vector<history::Envelope> drawn_;
    bool stale_ = true;
    bool showingAll_ = false;
    Texts texts_;
    bool dragging_ = false;
    double dragX_ = 0, dragFrom_ = 0, dragTo_ = 0;
};

}  // namespace veresk
