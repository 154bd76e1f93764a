/*
 * Draws dose-rate history as per-pixel-column envelopes over a view window [from_, to_) in UTC
 * seconds. Changes to the source, the extent or the view set stale_ and call update(); paintEvent
 * then calls Fetch, which asks the ColumnSource for the plot's columns and keeps the answer in
 * drawn_, which both painting and HoverText read. SetView is the one place the view changes: it
 * orders, widens and clamps the window against the extent, then emits ViewChanged. Zoom, Pan,
 * ShowRange, ShowAll and the mouse and key handlers all go through it. Time ticks come from
 * StepTicks and WallLabel, with times converted by WallOf and UtcOf.
 */
#include "shell/history_chart.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "monitor/timeaxis.h"

namespace veresk {

namespace {

// Pixel margins around the plot: the left one holds the value labels, the top one the unit and the
// legend, the bottom one the time labels.
constexpr int kLeft = 64, kRight = 12, kTop = 26, kBottom = 30;

// Rounds UTC seconds to whole milliseconds and passes them through ToWallMs, giving the scale
// StepTicks and WallLabel work in; UtcOf takes such a value back to UTC seconds.
qint64 WallOf(double utcSeconds) {
    return ToWallMs(QDateTime::fromMSecsSinceEpoch(std::llround(utcSeconds * 1000.0)));
}
double UtcOf(qint64 wallMs) { return static_cast<double>(FromWallMs(wallMs).toMSecsSinceEpoch()) / 1000.0; }

// A step of 1, 2 or 5 times a power of ten giving about `count` lines up to `top`.
double NiceStep(double top, int count) {
    // Example: top 7.35 and count 4 give raw 1.8375 and p 1; the first multiple not below raw is
    // 2, so the step is 2. The caller keeps top above zero, so the logarithm is defined.
    const double raw = top / std::max(count, 1);
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * p >= raw) return m * p;
    return 10 * p;
}

QString ValueLabel(double v, double step) {
    // Decimals follow the step: 2 gives 0, 0.2 gives 1 and 0.05 gives 2. The 1e-9 nudge keeps an
    // exact power of ten such as 0.1, whose log10 may land a hair below -1, from gaining a
    // decimal.
    const int decimals = std::clamp(static_cast<int>(-std::floor(std::log10(step) + 1e-9)), 0, 6);
    return QString::number(v, 'f', decimals);
}

}  // namespace

// StrongFocus lets keyPressEvent get the keys, and mouse tracking makes mouseMoveEvent run without
// a pressed button, which the hover tooltip needs; paintEvent fills its own background.
HistoryChart::HistoryChart(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(320, 200);
    setAutoFillBackground(false);
    setCursor(Qt::OpenHandCursor);
    setMouseTracking(true);
}

// The archive gets one colour and every other source the other.
QColor HistoryChart::ColourOf(history::Source source) {
    return source == history::Source::Archive ? QColor(0xC0, 0x50, 0x10) : QColor(0x10, 0x60, 0xC0);
}

// Only marks the data stale; the query runs in the next paintEvent.
void HistoryChart::SetSource(ColumnSource source) {
    source_ = std::move(source);
    stale_ = true;
    update();
}

// The extent changes only the limits SetView applies later, not the current view.
void HistoryChart::SetExtent(const history::Extent& extent) {
    extent_ = extent;
    stale_ = true;
    update();
}

// Texts change only what is drawn, so no refetch is needed.
void HistoryChart::SetTexts(const Texts& texts) {
    texts_ = texts;
    update();
}

QString HistoryChart::HoverText(double x) const {
    // An empty view or a pointer outside the plot gives an empty string, which mouseMoveEvent
    // takes as hiding the tooltip.
    if (to_ <= from_) return {};
    const QRect plot = PlotRect();
    if (x < plot.left() || x > plot.right()) return {};
    // Linear from plot x to time: with the plot at left 64 and 600 wide and a view 0..3600, x 364
    // gives 1800.
    const double t = from_ + (x - plot.left()) / plot.width() * (to_ - from_);
    const QString format = QStringLiteral("dd.MM.yyyy hh:mm:ss");
    QString text = QDateTime::fromMSecsSinceEpoch(std::llround(t * 1000.0)).toLocalTime().toString(format);
    for (const history::Envelope& env : drawn_) {
        // The columns drawn within two pixels of the pointer, taken together (a spike one
        // pixel wide is found without aiming at it).
        qint64 count = 0;
        double lo = 0, hi = 0, sum = 0;
        for (const auto& run : env.runs)
            for (const history::Column& c : run) {
                if (c.count == 0) continue;
                // A column counts when its span reaches into the four pixels around the pointer:
                // it is skipped if it ends left of x-2 or starts right of x+2.
                if (XOf(static_cast<double>(c.to)) < x - 2 || XOf(static_cast<double>(c.from)) > x + 2) continue;
                // The first counted column sets lo and hi outright, since count is still zero.
                lo = count ? std::min(lo, c.min) : c.min;
                hi = count ? std::max(hi, c.max) : c.max;
                // The mean is weighted by each column's reading count: means 1.0 over 3 and 2.0
                // over 1 give sum 5, count 4, mean 1.25.
                sum += c.mean * static_cast<double>(c.count);
                count += c.count;
            }
        if (count == 0) continue;
        const QString name = env.source == history::Source::Archive ? texts_.archive : texts_.liveLog;
        const auto rate = [](double v) { return QString::number(v, 'f', 3); };
        const double mean = sum / static_cast<double>(count);
        // With lowest and highest equal one value is shown in place of the min, mean and max
        // triple.
        if (lo == hi)
            text += QStringLiteral("\n%1: %2 %3").arg(name, rate(mean), texts_.unit);
        else
            text += QStringLiteral("\n%1: %2 %3, %4 %5, %6 %7 %8")
                        .arg(name, texts_.min, rate(lo), texts_.mean, rate(mean), texts_.max, rate(hi), texts_.unit);
    }
    return text;
}

// Floor and ceil make the whole-second window cover the whole fractional view.
qint64 HistoryChart::ViewFrom() const { return static_cast<qint64>(std::floor(from_)); }
qint64 HistoryChart::ViewTo() const { return static_cast<qint64>(std::ceil(to_)); }

QRect HistoryChart::PlotRect() const {
    // At least one pixel each way, so no width or height used as a divisor is zero.
    return QRect(kLeft, kTop, std::max(width() - kLeft - kRight, 1), std::max(height() - kTop - kBottom, 1));
}

double HistoryChart::XOf(double time) const {
    const QRect p = PlotRect();
    // Times outside the view map outside the plot; SetView keeps to_ above from_ by at least
    // kLeastSpan.
    return p.left() + (time - from_) / (to_ - from_) * p.width();
}

void HistoryChart::ShowAll() {
    // With no history the view is the last day up to now.
    if (extent_.empty) {
        const double now = static_cast<double>(QDateTime::currentSecsSinceEpoch());
        SetView(now - 86400, now);
        showingAll_ = true;
        return;
    }
    // A small margin on both sides, so that the first and last readings are not on the edge.
    const double span = std::max<double>(extent_.last + 1 - extent_.first, kLeastSpan);
    const double margin = span / 50;
    SetView(extent_.first - margin, extent_.last + 1 + margin);
    showingAll_ = true;
}

// Goes through SetView, so the range is widened and clamped like any other view.
void HistoryChart::ShowRange(qint64 from, qint64 to) { SetView(static_cast<double>(from), static_cast<double>(to)); }

void HistoryChart::SetView(double from, double to) {
    // Example of the widening: 100..104 has mid 102 and becomes 97..107.
    if (to < from) std::swap(from, to);
    if (to - from < kLeastSpan) {
        const double mid = (from + to) / 2;
        from = mid - kLeastSpan / 2.0;
        to = mid + kLeastSpan / 2.0;
    }
    // Not wider than everything with room to spare on either side, and not past it.
    if (!extent_.empty) {
        const double all = std::max<double>(extent_.last + 1 - extent_.first, kLeastSpan);
        // Example: one day of history, 86400 s, allows 129600 s plus 31 days.
        const double widest = all * 1.5 + 31 * 86400.0;  // a month of the table always fits
        if (to - from > widest) {
            const double mid = (from + to) / 2;
            from = mid - widest / 2;
            to = mid + widest / 2;
        }
        const double span = to - from;
        // The window may slide left only until its right edge reaches the first reading, and right
        // only until its left edge passes the last: with span 100 and first 1000, from stays at
        // 900 or later.
        const double lo = extent_.first - span, hi = extent_.last + 1 + span;  // some reading stays in view
        if (from < lo) from = lo, to = lo + span;
        if (to > hi) to = hi, from = hi - span;
    }
    showingAll_ = false;
    // An unchanged view neither refetches nor signals, though showingAll_ is already cleared.
    if (from == from_ && to == to_) return;
    from_ = from;
    to_ = to;
    stale_ = true;
    update();
    emit ViewChanged(ViewFrom(), ViewTo());
}

void HistoryChart::Zoom(double factor, double anchorX) {
    const QRect p = PlotRect();
    // f is the anchor's fraction across the plot and at the time under it; the new window keeps at
    // at the same fraction. Example: view 0..1000, anchor mid-plot, factor 0.5 gives span 500 and
    // view 250..750.
    const double f = std::clamp((anchorX - p.left()) / p.width(), 0.0, 1.0);
    const double at = from_ + f * (to_ - from_);
    double span = (to_ - from_) * factor;
    if (span < kLeastSpan) span = kLeastSpan;
    SetView(at - f * span, at - f * span + span);
}

// SetView's clamping may shorten the shift near the history's ends.
void HistoryChart::Pan(double seconds) { SetView(from_ + seconds, to_ + seconds); }

void HistoryChart::Fetch() {
    // drawn_ is emptied first, so without a source the chart draws nothing and shows its empty
    // text.
    stale_ = false;
    drawn_.clear();
    if (!source_) return;
    const qint64 from = ViewFrom(), to = ViewTo();
    // One column per pixel; never narrower than a second (the readings' own resolution).
    const int columns = static_cast<int>(std::clamp<qint64>(to - from, 1, PlotRect().width()));
    drawn_ = source_(from, to, columns);
}

void HistoryChart::resizeEvent(QResizeEvent* e) {
    // The plot width sets the column count, so a resize needs a new query.
    stale_ = true;
    QWidget::resizeEvent(e);
}

void HistoryChart::paintEvent(QPaintEvent*) {
    // Fetching here means several changes between frames cost one query.
    if (stale_) Fetch();
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    const QRect plot = PlotRect();
    p.fillRect(plot, Qt::white);
    const QFontMetrics fm(font());

    // The value scale: from zero to a little above the highest reading in view.
    double top = 0;
    for (const history::Envelope& env : drawn_)
        for (const auto& run : env.runs)
            for (const history::Column& c : run)
                if (c.count > 0) top = std::max(top, c.max);
    // With no readings, or only zero ones, the scale still runs to 1.
    if (!(top > 0)) top = 1;
    const double vstep = NiceStep(top * 1.05, std::max(plot.height() / (fm.height() * 3), 2));
    top = std::ceil(top * 1.05 / vstep) * vstep;
    // Value 0 lands just below the plot's bottom row and top at the plot's top.
    auto yOf = [&](double v) { return plot.bottom() + 1 - v / top * plot.height(); };

    // Grid and labels: the value axis.
    p.setPen(QColor(0xE4, 0xE4, 0xE4));
    // The half-step tolerance keeps the top line despite rounding in the repeated additions.
    for (double v = 0; v <= top + vstep / 2; v += vstep) p.drawLine(QPointF(plot.left(), yOf(v)), QPointF(plot.right(), yOf(v)));
    p.setPen(palette().color(QPalette::WindowText));
    for (double v = 0; v <= top + vstep / 2; v += vstep) {
        const QRectF r(0, yOf(v) - fm.height() / 2.0, kLeft - 6, fm.height());
        p.drawText(r, Qt::AlignRight | Qt::AlignVCenter, ValueLabel(v, vstep));
    }
    if (!texts_.unit.isEmpty()) p.drawText(QRect(4, 4, kLeft + 80, kTop - 6), Qt::AlignLeft | Qt::AlignVCenter, texts_.unit);

    // The time axis: whole wall-clock steps that fit and read differently.
    const qint64 wallLo = WallOf(from_), wallHi = WallOf(to_);
    // The callback tells StepTicks how many labels of a format fit: the plot width over a fixed
    // sample moment's label width plus a 24-pixel gap.
    const WallTicks ticks = StepTicks(wallLo, wallHi, [&](const QString& format) {
        const int w = fm.horizontalAdvance(QDateTime(QDate(2026, 12, 28), QTime(23, 59, 59)).toString(format));
        return std::max(plot.width() / (w + 24), 1);
    });
    for (qint64 t : ticks.at) {
        const double x = XOf(UtcOf(t));
        p.setPen(QColor(0xE4, 0xE4, 0xE4));
        p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        p.setPen(palette().color(QPalette::WindowText));
        p.drawLine(QPointF(x, plot.bottom() + 1), QPointF(x, plot.bottom() + 4));
        const QString label = WallLabel(t, ticks.format);
        const double w = fm.horizontalAdvance(label);
        // The label is centred on its tick but kept inside the widget.
        const double lx = std::clamp(x - w / 2, 0.0, width() - w);
        p.drawText(QPointF(lx, plot.bottom() + 6 + fm.ascent()), label);
    }

    // The readings, source by source and run by run, clipped to the plot.
    p.save();
    // The clip reaches a pixel past the plot so lines on its edge rows are not cut.
    p.setClipRect(plot.adjusted(0, -1, 1, 1));
    p.setRenderHint(QPainter::Antialiasing, false);
    for (const history::Envelope& env : drawn_) {
        const QColor line = ColourOf(env.source);
        QColor band = line;
        band.setAlpha(90);
        for (const auto& run : env.runs) {
            std::vector<const history::Column*> cols;
            for (const history::Column& c : run)
                if (c.count > 0) cols.push_back(&c);
            if (cols.empty()) continue;
            auto xOf = [&](const history::Column& c) {
                // A column of a second or less sits at its start, a wider one at its middle; floor
                // plus 0.5 puts x on a pixel centre so unantialiased one-pixel lines fill exactly
                // one pixel column.
                return std::floor(XOf(c.to - c.from <= 1 ? static_cast<double>(c.from) : (c.from + c.to) / 2.0)) + 0.5;
            };
            // The envelope: every column's lowest to highest reading, at least a pixel tall.
            QPolygonF upper, lower, mean;
            for (const history::Column* c : cols) {
                const double x = xOf(*c);
                upper << QPointF(x, yOf(c->max));
                lower << QPointF(x, yOf(c->min));
                mean << QPointF(x, yOf(c->mean));
            }
            p.setPen(QPen(band, 1));
            // Each column gets a vertical line from its lowest to its highest reading in the pale
            // band colour.
            for (int i = 0; i < upper.size(); ++i) p.drawLine(lower[i], upper[i]);
            if (cols.size() > 1) {
                // Columns a pixel apart are the band already; sparse ones are joined by
                // a filled band between them (filling a long jagged outline is slow and
                // adds nothing where every pixel column has its own line).
                const double spread = upper.back().x() - upper.front().x();
                // Example: 100 columns over 99 pixels are dense and need no fill; 10 columns over
                // 300 pixels are sparse and get the filled band.
                if (spread > 1.5 * static_cast<double>(upper.size() - 1)) {
                    QPolygonF band2 = upper;
                    // Upper points left to right, then lower ones right to left, close the band's
                    // outline.
                    for (int i = lower.size() - 1; i >= 0; --i) band2 << lower[i];
                    p.setPen(Qt::NoPen);
                    p.setBrush(band);
                    p.drawPolygon(band2);
                    p.setBrush(Qt::NoBrush);
                }
                QPen meanPen(line, 1);
                // The cosmetic pen stays one pixel wide; antialiasing is on only for this
                // polyline.
                meanPen.setCosmetic(true);
                p.setPen(meanPen);
                p.setRenderHint(QPainter::Antialiasing, true);
                p.drawPolyline(mean);
                p.setRenderHint(QPainter::Antialiasing, false);
            } else {
                // A lone column gets its min-max line and a dot at its mean, as there is nothing
                // to join it to.
                p.setPen(QPen(line, 1));
                p.drawLine(lower[0], upper[0]);
                p.setBrush(line);
                p.drawEllipse(mean[0], 1.5, 1.5);
                p.setBrush(Qt::NoBrush);
            }
        }
    }
    p.restore();
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(plot.adjusted(0, 0, -1, -1));
    if (hasFocus()) {  // the keys zoom and pan: show where they go
        p.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
        p.drawRect(plot.adjusted(-2, -2, 1, 1));
    }

    // Shown only when the store answered nothing, not when its envelopes merely hold no readings.
    if (drawn_.empty() && !texts_.empty.isEmpty()) {
        p.setPen(palette().color(QPalette::PlaceholderText));
        p.drawText(plot, Qt::AlignCenter, texts_.empty);
    }

    // The legend, top right: a swatch and a name per source.
    int x = width() - kRight;
    // The legend is laid out right to left: each name, then its swatch 18 pixels left of it, then
    // 16 pixels before the next entry, so the live log ends up rightmost. A source with an empty
    // name is left out.
    p.setPen(palette().color(QPalette::WindowText));
    for (auto [source, name] : {std::pair{history::Source::LiveLog, texts_.liveLog}, std::pair{history::Source::Archive, texts_.archive}}) {
        if (name.isEmpty()) continue;
        const int w = fm.horizontalAdvance(name);
        x -= w;
        p.drawText(QPoint(x, (kTop + fm.ascent() - fm.descent()) / 2), name);
        x -= 18;
        p.fillRect(QRect(x, kTop / 2 - 5, 12, 10), ColourOf(source));
        x -= 16;
    }
}

void HistoryChart::wheelEvent(QWheelEvent* e) {
    // 120 units of angle are one notch; each notch forward multiplies the span by 0.8, each notch
    // back by 1.25, about the pointer.
    const double notches = e->angleDelta().y() / 120.0;
    if (notches != 0) Zoom(std::pow(0.8, notches), e->position().x());
    e->accept();
}

void HistoryChart::keyPressEvent(QKeyEvent* e) {
    // Plus or equals halves the span and minus doubles it around the plot's centre; arrows pan a
    // tenth of the span, PageUp and PageDown a whole span. Other keys go to the base class so they
    // can propagate.
    const double span = to_ - from_;
    const double mid = PlotRect().center().x();
    switch (e->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal: Zoom(0.5, mid); break;
    case Qt::Key_Minus: Zoom(2.0, mid); break;
    case Qt::Key_Left: Pan(-span / 10); break;
    case Qt::Key_Right: Pan(span / 10); break;
    case Qt::Key_PageUp: Pan(-span); break;
    case Qt::Key_PageDown: Pan(span); break;
    case Qt::Key_Home: ShowAll(); break;
    default: QWidget::keyPressEvent(e); return;
    }
    e->accept();
}

void HistoryChart::mousePressEvent(QMouseEvent* e) {
    // Only the left button drags; other presses go to the base class.
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    dragging_ = true;
    dragX_ = e->position().x();
    // The view at the press is kept, so each move offsets from it and small moves do not
    // accumulate.
    dragFrom_ = from_;
    dragTo_ = to_;
    setCursor(Qt::ClosedHandCursor);
}

void HistoryChart::mouseMoveEvent(QMouseEvent* e) {
    if (!dragging_) {
        const QString tip = HoverText(e->position().x());
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(e->globalPosition().toPoint(), tip, this);
        return;
    }
    // Example: plot 600 wide, view 3600 s, pointer 60 pixels right of the press gives 360 s, and
    // the view moves 360 s earlier so the readings follow the pointer.
    const double seconds = (e->position().x() - dragX_) / PlotRect().width() * (dragTo_ - dragFrom_);
    SetView(dragFrom_ - seconds, dragTo_ - seconds);
}

void HistoryChart::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        // Dragging ends only on the left button, the one that started it.
        dragging_ = false;
        setCursor(Qt::OpenHandCursor);
    }
}

void HistoryChart::mouseDoubleClickEvent(QMouseEvent* e) {
    // A left double click shows the whole history.
    if (e->button() == Qt::LeftButton) ShowAll();
}

}  // namespace veresk
