// The history window: opened from "Вид", its chart drawn per pixel column (a spike
// survives every zoom, a gap is never bridged), the table's rows zooming the chart, the
// exports, the import on its worker thread and its cancel button, both languages.  The
// data folder is a scratch XDG_DATA_HOME holding histories written as the program writes
// them; the file dialogs are answered by the test.
#include <gtest/gtest.h>

#include <QFile>
#include <QElapsedTimer>
#include <QImage>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <sqlite3.h>

#include "monitor/timeaxis.h"
#include "shell/history_chart.h"
#include "shell/history_window.h"
#include "support/data_files.h"
#include "support/gui_fixture.h"
#include "support/history_fixture.h"

using namespace veresk;
using namespace veresk::testing;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

// ---------------------------------------------------------------- time labels

qint64 WallMs(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return QDate(1970, 1, 1).daysTo(QDate(y, mo, d)) * 86400000LL + (h * 3600LL + mi * 60 + s) * 1000;
}

TEST(HistoryTicks, StepAndFormatFollowTheSpan) {
    const auto sevenish = [](const QString&) { return 7; };
    struct Case {
        qint64 lo, hi;
        const char* format;
        qint64 step;  // ms between ticks; 0: not checked (months, years)
    } cases[] = {
        {WallMs(2026, 3, 1, 12, 0, 0), WallMs(2026, 3, 1, 12, 0, 10), "hh:mm:ss", 2000},
        {WallMs(2026, 3, 1, 12, 0, 0), WallMs(2026, 3, 1, 12, 1, 0), "hh:mm:ss", 10000},
        {WallMs(2026, 3, 1, 12, 0, 0), WallMs(2026, 3, 1, 13, 0, 0), "hh:mm", 600000},
        {WallMs(2026, 3, 1), WallMs(2026, 3, 2), "hh:mm", 4 * 3600000LL},  // the end is the next day's
        {WallMs(2026, 3, 1), WallMs(2026, 3, 2, 6, 0, 1), "dd.MM hh:mm", 6 * 3600000LL},  // 00:00 twice
        {WallMs(2026, 3, 1), WallMs(2026, 3, 3), "dd.MM hh:mm", 12 * 3600000LL},
        {WallMs(2026, 3, 1), WallMs(2026, 3, 8), "dd.MM", 86400000LL},
        {WallMs(2026, 3, 1), WallMs(2026, 3, 9), "dd.MM", 2 * 86400000LL},
        {WallMs(2026, 1, 1), WallMs(2026, 12, 31), "MM.yyyy", 0},
        {WallMs(2016, 1, 1), WallMs(2026, 12, 31), "yyyy", 0},
    };
    for (const Case& c : cases) {
        const WallTicks t = StepTicks(c.lo, c.hi, sevenish);
        SCOPED_TRACE(WallLabel(c.lo, "dd.MM.yyyy hh:mm:ss").toStdString() + " .. " +
                     WallLabel(c.hi, "dd.MM.yyyy hh:mm:ss").toStdString());
        EXPECT_EQ(t.format, QString::fromLatin1(c.format));
        ASSERT_GE(t.at.size(), 2u);
        EXPECT_LE(t.at.size(), 7u);
        QSet<QString> labels;
        for (qint64 at : t.at) {
            EXPECT_GE(at, c.lo);
            EXPECT_LT(at, c.hi);
            labels.insert(WallLabel(at, t.format));
        }
        EXPECT_EQ(labels.size(), static_cast<int>(t.at.size())) << "a label repeats";
        if (c.step) {
            for (size_t i = 1; i < t.at.size(); ++i) EXPECT_EQ(t.at[i] - t.at[i - 1], c.step);
        }
    }
}

TEST(HistoryTicks, MonthsStartOnTheFirstAndWeeksOnMonday) {
    const auto few = [](const QString&) { return 5; };
    const WallTicks months = StepTicks(WallMs(2025, 11, 20), WallMs(2026, 3, 10), few);
    ASSERT_FALSE(months.at.empty());
    for (qint64 at : months.at) EXPECT_EQ(WallLabel(at, "dd hh:mm"), "01 00:00");
    const WallTicks weeks = StepTicks(WallMs(2026, 3, 1), WallMs(2026, 3, 29), few);
    ASSERT_FALSE(weeks.at.empty());
    for (qint64 at : weeks.at) EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(at, Qt::UTC).date().dayOfWeek(), 1);
    // Wide labels leave room for fewer ticks: a larger step.
    const WallTicks narrow = StepTicks(WallMs(2026, 3, 1), WallMs(2026, 3, 2), [](const QString&) { return 3; });
    EXPECT_LE(narrow.at.size(), 3u);
}

// ---------------------------------------------------------------- the chart

struct Reading {
    qint64 t;
    double v;
    history::Source source;
};

// The columns as the store defines them: equal columns over [from, to); per source, the
// readings in each split into runs where two readings lie more than `gap` seconds apart.
std::vector<history::Envelope> ColumnsOf(const std::vector<Reading>& readings, qint64 gap, qint64 from, qint64 to,
                                         int columns) {
    std::vector<history::Envelope> out;
    for (history::Source source : {history::Source::Archive, history::Source::LiveLog}) {
        history::Envelope env;
        env.source = source;
        qint64 last = std::numeric_limits<qint64>::min();
        history::Column* col = nullptr;
        for (const Reading& r : readings) {
            if (r.source != source || r.t < from || r.t >= to) continue;
            const int i = static_cast<int>((r.t - from) * columns / (to - from));
            const qint64 cf = from + (to - from) * i / columns, ct = from + (to - from) * (i + 1) / columns;
            if (env.runs.empty() || r.t - last > gap) env.runs.emplace_back(), col = nullptr;
            if (!col || col->from != cf) {
                env.runs.back().push_back({cf, ct, 0, r.v, r.v, 0});
                col = &env.runs.back().back();
            }
            col->min = std::min(col->min, r.v);
            col->max = std::max(col->max, r.v);
            col->mean = (col->mean * col->count + r.v) / (col->count + 1);
            ++col->count;
            last = r.t;
        }
        if (!env.runs.empty()) out.push_back(std::move(env));
    }
    return out;
}

bool IsColour(QRgb px, const QColor& c) {
    // The band is the colour over white at some alpha: same hue order, not grey.
    const int r = qRed(px), g = qGreen(px), b = qBlue(px);
    if (std::abs(r - g) < 12 && std::abs(g - b) < 12) return false;  // white, grey, black
    return (c.red() > c.blue()) == (r > b);
}

// The topmost plot row holding a pixel of `source`'s colour in pixel column x, or -1.
int TopOf(const QImage& img, const QRect& plot, int x, history::Source source) {
    for (int y = plot.top() + 1; y < plot.bottom(); ++y)
        if (IsColour(img.pixel(x, y), HistoryChart::ColourOf(source))) return y;
    return -1;
}

class ChartTest : public ::testing::Test {
protected:
    std::vector<Reading> readings;
    HistoryChart chart;
    qint64 gap = 90;
    void SetUp() override {
        chart.resize(900, 360);
        chart.SetSource([this](qint64 f, qint64 t, int n) { return ColumnsOf(readings, gap, f, t, n); });
    }
    void SetData() {
        history::Extent e;
        e.empty = readings.empty();
        if (!e.empty) e.first = readings.front().t, e.last = readings.back().t;
        chart.SetExtent(e);
    }
    QImage Draw() { return chart.grab().toImage(); }
};

TEST_F(ChartTest, AOneSecondSpikeSurvivesEveryZoom) {
    // A year of readings every minute, and one second of 5 uSv/h in the middle of it.
    const qint64 start = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
    for (qint64 t = start; t < start + 365 * 86400LL; t += 60) readings.push_back({t, QuietRate(t), history::Source::LiveLog});
    const qint64 spike = start + 200 * 86400LL + 12 * 3600 + 30;
    auto at = std::lower_bound(readings.begin(), readings.end(), spike, [](const Reading& r, qint64 t) { return r.t < t; });
    readings.insert(at, {spike, 5.0, history::Source::LiveLog});
    gap = 90;
    SetData();
    for (qint64 span : {400 * 86400LL, 30 * 86400LL, 86400LL, 3600LL, 60LL, 10LL}) {
        SCOPED_TRACE(span);
        chart.ShowRange(spike - span / 3, spike - span / 3 + span);
        const QImage img = Draw();
        double highest = 0;
        for (const auto& env : chart.Drawn())
            for (const auto& run : env.runs)
                for (const auto& c : run) highest = std::max(highest, c.max);
        EXPECT_EQ(highest, 5.0);
        const QRect plot = chart.PlotRect();
        const int x = static_cast<int>(std::floor(chart.XOf(static_cast<double>(spike))));
        // The spike's column reaches the top fifth of the plot; its neighbours far away do not.
        int top = -1;
        for (int dx = -2; dx <= 2 && top < 0; ++dx) {
            const int y = TopOf(img, plot, x + dx, history::Source::LiveLog);
            if (y >= 0 && y < plot.top() + plot.height() / 5) top = y;
        }
        EXPECT_GE(top, 0) << "the spike is not drawn near the top";
        if (span >= 3600) {
            const int far = TopOf(img, plot, static_cast<int>(chart.XOf(static_cast<double>(spike + span / 4))), history::Source::LiveLog);
            EXPECT_GT(far, plot.top() + plot.height() / 2) << "quiet readings are drawn too high";
        }
    }
}

TEST_F(ChartTest, AGapIsNeverBridged) {
    // Two hours of readings every second, two hours of nothing, two hours again; the
    // archive holds a stretch of its own in the gap's first half.
    const qint64 start = QDateTime(QDate(2026, 5, 4), QTime(6, 0), Qt::UTC).toSecsSinceEpoch();
    for (qint64 t = start; t < start + 7200; ++t) readings.push_back({t, 0.15, history::Source::LiveLog});
    for (qint64 t = start + 7200 + 600; t < start + 7200 + 3000; t += 10) readings.push_back({t, 0.3, history::Source::Archive});
    for (qint64 t = start + 14400; t < start + 21600; ++t) readings.push_back({t, 0.15, history::Source::LiveLog});
    std::sort(readings.begin(), readings.end(), [](const Reading& a, const Reading& b) { return a.t < b.t; });
    gap = 20;
    SetData();
    chart.ShowAll();
    const QImage img = Draw();
    const QRect plot = chart.PlotRect();
    int live = 0;
    for (const auto& env : chart.Drawn())
        if (env.source == history::Source::LiveLog) live = static_cast<int>(env.runs.size());
    EXPECT_EQ(live, 2);
    // Inside the gap no pixel column holds the live log's colour; on either side they do.
    for (qint64 t = start + 7200 + 120; t < start + 14400 - 120; t += 120) {
        const int x = static_cast<int>(std::floor(chart.XOf(static_cast<double>(t))));
        EXPECT_EQ(TopOf(img, plot, x, history::Source::LiveLog), -1) << "a line crosses the gap at x " << x;
    }
    for (qint64 t : {start + 600, start + 18000})
        EXPECT_GE(TopOf(img, plot, static_cast<int>(chart.XOf(static_cast<double>(t))), history::Source::LiveLog), 0);
    // The archive stretch is drawn in its own colour, within the gap.
    EXPECT_GE(TopOf(img, plot, static_cast<int>(chart.XOf(static_cast<double>(start + 7200 + 1800))), history::Source::Archive), 0);
}

TEST_F(ChartTest, WheelKeysDragAndDoubleClickMoveTheView) {
    const qint64 start = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
    for (qint64 t = start; t < start + 10 * 86400LL; t += 60) readings.push_back({t, 0.1, history::Source::LiveLog});
    SetData();
    chart.show();
    chart.ShowAll();
    const qint64 allFrom = chart.ViewFrom(), allTo = chart.ViewTo();
    EXPECT_LE(allFrom, start);
    EXPECT_GE(allTo, start + 10 * 86400LL - 60);
    // Zooming in many times stops at the least span; zooming out again reaches everything.
    for (int i = 0; i < 80; ++i) QTest::keyClick(&chart, Qt::Key_Plus);
    EXPECT_LE(chart.ViewTo() - chart.ViewFrom(), HistoryChart::kLeastSpan + 1);
    const qint64 before = chart.ViewFrom();
    QTest::keyClick(&chart, Qt::Key_Right);
    EXPECT_GT(chart.ViewFrom(), before);
    const QPoint mid = chart.PlotRect().center();
    QTest::mousePress(&chart, Qt::LeftButton, {}, mid);
    QMouseEvent move(QEvent::MouseMove, QPointF(mid + QPoint(200, 0)), chart.mapToGlobal(QPointF(mid + QPoint(200, 0))),
                     Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(&chart, &move);
    QTest::mouseRelease(&chart, Qt::LeftButton, {}, mid + QPoint(200, 0));
    EXPECT_LT(chart.ViewFrom(), before) << "dragging right shows earlier times";
    QTest::mouseDClick(&chart, Qt::LeftButton, {}, mid);
    EXPECT_EQ(chart.ViewFrom(), allFrom);
    EXPECT_EQ(chart.ViewTo(), allTo);
    QWheelEvent wheel(QPointF(mid), chart.mapToGlobal(QPointF(mid)), {}, {0, 120}, Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&chart, &wheel);
    EXPECT_LT(chart.ViewTo() - chart.ViewFrom(), allTo - allFrom);
}

// ---------------------------------------------------------------- the window

class HistoryWindowTest : public GuiTest {
protected:
    QTemporaryDir out;
    void SetUp() override {
        GuiTest::SetUp();
        SetHistoryDialogSeam(nullptr);
    }
    void TearDown() override {
        SetHistoryDialogSeam(nullptr);
        GuiTest::TearDown();
    }
    QString LogFolder() const { return xdg.DataFolder() + "/log"; }
    // The main window without a device, and the history window opened from its menu
    // with its first import done.
    THistoryWindow* Open() {
        CreateForms();
        Form1->show();
        Form1->N23->trigger();
        THistoryWindow* w = Form1->HistoryWindow;
        if (!w) return nullptr;
        WaitForImport(w);
        return w;
    }
    static void WaitForImport(THistoryWindow* w) {
        if (!w->Importing()) return;
        QSignalSpy done(w, &THistoryWindow::ImportFinished);
        done.wait(120000);
    }
};

TEST_F(HistoryWindowTest, TheViewMenuOpensAResizableWindowShowingTheHistory) {
    const std::time_t from = LocalTime(2026, 3, 10, 0, 0, 0);
    ASSERT_TRUE(WriteLiveLog(LogFolder(), from, 3 * 1440, 60));
    CreateForms();
    Form1->show();
    EXPECT_EQ(Form1->N23->text(), U("История…"));
    EXPECT_TRUE(Form1->Mview->actions().contains(Form1->N23));
    EXPECT_EQ(Form1->HistoryWindow, nullptr);
    Form1->N23->trigger();
    THistoryWindow* w = Form1->HistoryWindow;
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->isWindow());
    EXPECT_NE(w->minimumSize(), w->maximumSize()) << "the window can be resized";
    EXPECT_EQ(w->windowTitle(), U("История"));
    WaitForImport(w);
    EXPECT_FALSE(w->LastReport().cancelled);
    EXPECT_EQ(w->LastReport().filesRead, 3);
    EXPECT_TRUE(w->Progress->isHidden());
    // Everything is shown: three days in the table, the chart over all of them.
    EXPECT_EQ(w->Table->rowCount(), 3);
    EXPECT_LE(w->Chart->ViewFrom(), static_cast<qint64>(from));
    EXPECT_GE(w->Chart->ViewTo(), static_cast<qint64>(from) + 3 * 86400 - 60);
    w->Chart->grab();
    EXPECT_FALSE(w->Chart->Drawn().empty());
    // Opening it again brings the same window forward.
    Form1->N23->trigger();
    EXPECT_EQ(Form1->HistoryWindow, w);
}

TEST_F(HistoryWindowTest, TheStoresColumnsKeepASpikeAndLeaveAGap) {
    // A live log every second from 06:00 to 12:00 with a second of 3 uSv/h at 07:30:07,
    // nothing from 09:00 to 10:00.
    const std::time_t six = LocalTime(2026, 9, 15, 6, 0, 0), spike = six + 5407;
    auto rate = [spike](std::time_t t) { return t == spike ? 3.0f : 0.125f; };
    ASSERT_TRUE(WriteLiveLog(LogFolder(), six, 3 * 3600, 1, rate));
    ASSERT_TRUE(WriteLiveLog(LogFolder(), six + 4 * 3600, 2 * 3600, 1, rate, 1.0));
    THistoryWindow* w = Open();
    ASSERT_NE(w, nullptr);
    HistoryChart* chart = w->Chart;
    auto highest = [&] {
        double top = 0;
        for (const auto& env : chart->Drawn())
            for (const auto& run : env.runs)
                for (const auto& c : run) top = std::max(top, c.max);
        return top;
    };
    for (qint64 span : {86400LL * 400, 6 * 3600LL, 3600LL, 60LL, 10LL}) {
        SCOPED_TRACE(span);
        if (span > 86400) {
            chart->ShowAll();
        } else {
            chart->ShowRange(spike - span / 2, spike - span / 2 + span);
        }
        const QImage img = chart->grab().toImage();
        EXPECT_EQ(highest(), 3.0);
        const QRect plot = chart->PlotRect();
        const int x = static_cast<int>(std::floor(chart->XOf(static_cast<double>(spike))));
        int top = plot.bottom();
        for (int dx = -2; dx <= 2; ++dx) {
            const int y = TopOf(img, plot, x + dx, history::Source::LiveLog);
            if (y >= 0) top = std::min(top, y);
        }
        EXPECT_LT(top, plot.top() + plot.height() / 5) << "the spike is not drawn near the top";
        // The pointer over it tells its value and time.
        const QString tip = chart->HoverText(chart->XOf(static_cast<double>(spike)) + 0.5);
        EXPECT_TRUE(tip.contains(U("Журнал")) && tip.contains("3.000")) << tip.toStdString();
        if (span <= 60) {
            EXPECT_TRUE(tip.contains("07:30:07")) << tip.toStdString();
        }
    }
    // Everything: two runs, nothing drawn in the hour between them.
    chart->ShowRange(six - 600, six + 6 * 3600 + 600);
    const QImage img = chart->grab().toImage();
    ASSERT_EQ(chart->Drawn().size(), 1u);
    EXPECT_EQ(chart->Drawn()[0].runs.size(), 2u);
    for (const auto& run : chart->Drawn()[0].runs)
        for (const auto& c : run)
            EXPECT_TRUE(c.from < six + 3 * 3600 || c.to > six + 4 * 3600) << "a column inside the gap";
    const QRect plot = chart->PlotRect();
    for (qint64 t = six + 3 * 3600 + 120; t < six + 4 * 3600 - 120; t += 60)
        EXPECT_EQ(TopOf(img, plot, static_cast<int>(std::floor(chart->XOf(static_cast<double>(t)))), history::Source::LiveLog), -1)
            << "a line crosses the gap";
}

TEST_F(HistoryWindowTest, ARowClickZoomsToThatDay) {
    for (const char* zone : {"Europe/Berlin", "Asia/Novosibirsk"}) {
        SCOPED_TRACE(zone);
        TimeZoneScope tz(zone);
        QDir(xdg.DataFolder()).removeRecursively();
        const std::time_t from = LocalTime(2026, 3, 27, 0, 0, 0);  // over Berlin's change to summer time
        ASSERT_TRUE(WriteLiveLog(LogFolder(), from, (LocalTime(2026, 3, 31, 0, 0, 0) - from) / 60, 60));
        THistoryWindow* w = Open();
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(w->Table->rowCount(), 4);
        for (int row : {0, 2}) {
            const QDate day = QDate::fromString(w->Table->item(row, 0)->text(), "dd.MM.yyyy");
            ASSERT_TRUE(day.isValid());
            const QRect r = w->Table->visualItemRect(w->Table->item(row, 1));
            QTest::mouseClick(w->Table->viewport(), Qt::LeftButton, {}, r.center());
            EXPECT_EQ(w->Chart->ViewFrom(), QDateTime(day, QTime(0, 0), Qt::LocalTime).toSecsSinceEpoch());
            EXPECT_EQ(w->Chart->ViewTo(), QDateTime(day.addDays(1), QTime(0, 0), Qt::LocalTime).toSecsSinceEpoch());
        }
        // Enter on a row, for the keyboard.
        w->Table->setCurrentCell(3, 0);
        QTest::keyClick(w->Table, Qt::Key_Return);
        const QDate fourth = QDate::fromString(w->Table->item(3, 0)->text(), "dd.MM.yyyy");
        EXPECT_EQ(w->Chart->ViewFrom(), QDateTime(fourth, QTime(0, 0), Qt::LocalTime).toSecsSinceEpoch());
        // The week view's row is a whole week.
        w->PeriodBox->setCurrentIndex(1);
        ASSERT_GE(w->Table->rowCount(), 1);
        w->ZoomToRow(0);
        const QDate monday = QDate::fromString(w->Table->item(0, 0)->text(), "dd.MM.yyyy");
        EXPECT_EQ(monday.dayOfWeek(), 1);
        EXPECT_EQ(w->Chart->ViewTo(), QDateTime(monday.addDays(7), QTime(0, 0), Qt::LocalTime).toSecsSinceEpoch());
        DestroyForms();
    }
}

TEST_F(HistoryWindowTest, TheExportsWriteTheRangeShown) {
    const std::time_t from = LocalTime(2026, 6, 1, 0, 0, 0);
    ASSERT_TRUE(WriteLiveLog(LogFolder(), from, 3 * 1440, 60));
    THistoryWindow* w = Open();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->Table->rowCount(), 3);
    w->ZoomToRow(1);  // the middle day: 1440 readings
    std::vector<HistoryDialog> asked;
    SetHistoryDialogSeam([&](HistoryDialog kind, const QString&) {
        asked.push_back(kind);
        return out.filePath(kind == HistoryDialog::ExportReadings ? "readings.csv" : "table.csv");
    });
    QTest::mouseClick(w->ExportReadingsButton, Qt::LeftButton);
    QTest::mouseClick(w->ExportTableButton, Qt::LeftButton);
    ASSERT_EQ(asked.size(), 2u);
    const QList<QByteArray> readings = ReadAll(out.filePath("readings.csv")).split('\n');
    ASSERT_GE(readings.size(), 2);
    EXPECT_EQ(readings[0], "time,dose_rate_usv_h,source\r");
    EXPECT_EQ(readings.size() - 2, 1440) << "header, 1440 rows and the empty piece after the last CR LF";
    EXPECT_TRUE(readings[1].startsWith("2026-06-02T00:00:00")) << readings[1].toStdString();
    const QList<QByteArray> table = ReadAll(out.filePath("table.csv")).split('\n');
    EXPECT_EQ(table.size() - 2, 1) << "one day shown, one row";
    EXPECT_EQ(w->StatusLabel->text(), U("Записан table.csv"));
    // A cancelled dialog writes nothing.
    SetHistoryDialogSeam([](HistoryDialog, const QString&) { return QString(); });
    QFile::remove(out.filePath("readings.csv"));
    QTest::mouseClick(w->ExportReadingsButton, Qt::LeftButton);
    EXPECT_FALSE(QFile::exists(out.filePath("readings.csv")));
}

TEST_F(HistoryWindowTest, CancelStopsTheImportAndTheNextOpeningGoesOn) {
    // Five days at a reading a second: long enough to be stopped in its course.
    const std::time_t from = LocalTime(2026, 2, 1, 0, 0, 0);
    ASSERT_TRUE(WriteLiveLog(LogFolder(), from, 5 * 86400, 1));
    CreateForms();
    Form1->show();
    Form1->N23->trigger();
    THistoryWindow* w = Form1->HistoryWindow;
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->Importing());
    EXPECT_TRUE(w->Progress->isVisible());
    EXPECT_TRUE(w->CancelButton->isVisible());
    QSignalSpy done(w, &THistoryWindow::ImportFinished);
    QTest::mouseClick(w->CancelButton, Qt::LeftButton);
    ASSERT_TRUE(done.wait(120000));
    EXPECT_TRUE(w->LastReport().cancelled);
    EXPECT_LT(w->LastReport().filesRead, 5);
    EXPECT_EQ(w->StatusLabel->text(), U("Загрузка прервана"));
    EXPECT_TRUE(w->CancelButton->isHidden());
    // Opened again, the import finishes what was left.
    w->hide();
    Form1->N23->trigger();
    WaitForImport(w);
    EXPECT_FALSE(w->LastReport().cancelled);
    EXPECT_EQ(w->Table->rowCount(), 5);
}

TEST_F(HistoryWindowTest, AWindowLeftOpenTakesInWhatTheLiveLogAdds) {
    const std::time_t from = LocalTime(2026, 4, 1, 0, 0, 0);
    ASSERT_TRUE(WriteLiveLog(LogFolder(), from, 1440, 60));
    THistoryWindow* w = Open();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->Table->rowCount(), 1);
    const QString statusBefore = w->StatusLabel->text();
    // A look with nothing new: no progress bar, the status line as it was.
    QSignalSpy done(w, &THistoryWindow::ImportFinished);
    w->FollowTimer->setInterval(50);
    w->FollowTimer->start();
    ASSERT_TRUE(done.wait(30000));
    EXPECT_EQ(w->LastReport().readingsAdded, 0);
    EXPECT_EQ(w->StatusLabel->text(), statusBefore);
    EXPECT_TRUE(w->Progress->isHidden());
    // The live log goes on into the next day while the window stays open: the next look
    // takes it in, and the chart, still showing everything, follows.
    ASSERT_TRUE(WriteLiveLog(LogFolder(), from + 86400, 60, 60));
    for (int i = 0; i < 100 && w->Table->rowCount() < 2; ++i) done.wait(300);
    EXPECT_EQ(w->Table->rowCount(), 2);
    EXPECT_GE(w->Chart->ViewTo(), static_cast<qint64>(from) + 86400 + 59 * 60);
    EXPECT_NE(w->StatusLabel->text(), statusBefore);
    // Hidden, the window looks no more.
    w->hide();
    EXPECT_FALSE(w->FollowTimer->isActive());
}

// The import rebuilds a database of an older layout while the window is open: the window
// then reads the new database, not the old one it still held open.
TEST_F(HistoryWindowTest, AfterARebuildTheWindowReadsTheNewDatabase) {
    const std::time_t from = LocalTime(2026, 4, 1, 0, 0, 0);
    ASSERT_TRUE(WriteLiveLog(LogFolder(), from, 1440, 60));
    THistoryWindow* w = Open();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->Table->rowCount(), 1);
    {
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open((xdg.DataFolder() + "/history.sqlite").toUtf8().constData(), &h), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(h, "PRAGMA user_version=0", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(h);
    }
    ASSERT_TRUE(WriteLiveLog(LogFolder(), from + 86400, 1440, 60));
    w->StartImport();
    WaitForImport(w);
    EXPECT_TRUE(w->LastReport().rebuilt);
    EXPECT_EQ(w->Table->rowCount(), 2);
}

TEST_F(HistoryWindowTest, AnAddAskedForDuringTheWindowsOwnLookIsNotLost) {
    const std::time_t from = LocalTime(2026, 4, 1, 0, 0, 0);
    ASSERT_TRUE(WriteLiveLog(LogFolder(), from, 1440, 60));
    THistoryWindow* w = Open();
    ASSERT_NE(w, nullptr);
    const QString extra = out.path() + "/station";
    ASSERT_TRUE(WriteLiveLog(extra, from + 3 * 86400, 1440, 60));
    // A quiet look is running when the person adds a folder: the add waits for it.
    QSignalSpy done(w, &THistoryWindow::ImportFinished);
    w->StartImport({}, true);
    w->StartImport({extra});
    for (int i = 0; i < 100 && done.count() < 2; ++i) done.wait(300);
    ASSERT_EQ(done.count(), 2);
    EXPECT_EQ(w->Table->rowCount(), 2);
}

TEST_F(HistoryWindowTest, PollingAndTheLiveLogGoOnWhileTheImportRuns) {
    // The device on COM3 polled and every tick logged into the data folder, while the
    // window's import waits for the database: another program holds its write lock for
    // two seconds (however fast the import itself is, it runs for that long).
    ASSERT_TRUE(WriteLiveLog(LogFolder(), LocalTime(2026, 2, 1, 0, 0, 0), 86400, 1));
    StartWithDevice();
    Form1->N23->trigger();
    THistoryWindow* w = Form1->HistoryWindow;
    ASSERT_NE(w, nullptr);
    WaitForImport(w);
    w->hide();
    ASSERT_TRUE(WriteLiveLog(LogFolder(), LocalTime(2026, 2, 2, 0, 0, 0), 86400, 1));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((xdg.DataFolder() + "/history.sqlite").toUtf8().constData(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    Form1->N22->setChecked(true);
    Form1->N22Click();
    const QString today = LogFolder() + '/' + LiveLogFileName(std::time(nullptr));
    Form1->Timer1->SetEnabled(true);
    simulator.ClearLog();
    Form1->N23->trigger();
    ASSERT_TRUE(w->Importing());
    QTest::qWait(2000);
    const bool waiting = w->Importing();
    Form1->Timer1->SetEnabled(false);
    const size_t requests = simulator.Requests().size();
    const int logged = static_cast<int>(ReadAll(today).count('\n')) - 1;  // less the header
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    WaitForImport(w);
    EXPECT_TRUE(waiting) << "the import did not wait for the lock";
    // A tick a second went on meanwhile: each asks for the status block and logs a row.
    EXPECT_GE(requests, 1u);
    EXPECT_GE(logged, 1);
    EXPECT_FALSE(w->LastReport().cancelled);
    // The two days written, and today's from the live log of this test.
    EXPECT_GE(w->Table->rowCount(), 3) << "the import went on once the lock was gone";
}

TEST_F(HistoryWindowTest, AFileThatCannotBeReadIsListedOnce) {
    ASSERT_TRUE(WriteLiveLog(LogFolder(), LocalTime(2026, 4, 1, 0, 0, 0), 1440, 60));
    WriteAll(LogFolder() + "/2026-04-02.csv", "this is no live log\r\n\x01\x02\x03");
    THistoryWindow* w = Open();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->Issues->isVisible());
    const QString first = w->Issues->toPlainText();
    EXPECT_TRUE(first.startsWith(U("Пропущен "))) << first.toStdString();
    EXPECT_TRUE(first.contains("2026-04-02.csv"));
    EXPECT_EQ(first.count('\n'), 0) << "one line";
    EXPECT_EQ(w->Table->rowCount(), 1) << "the rest was read";
    // Added afterwards: a folder with an archive export; the bad file is not listed again.
    ASSERT_TRUE(WriteArchiveCsv(out.filePath("session.csv"), QDateTime(QDate(2026, 4, 3), QTime(10, 0)), 360, 10));
    SetHistoryDialogSeam([&](HistoryDialog kind, const QString&) {
        return kind == HistoryDialog::AddFolder ? out.path() : QString();
    });
    w->AddFolderAction->trigger();
    WaitForImport(w);
    EXPECT_EQ(w->Issues->toPlainText(), first);
    EXPECT_EQ(w->Table->rowCount(), 2);
    bool archive = false;
    w->ZoomToRow(0);
    w->Chart->grab();
    for (const auto& env : w->Chart->Drawn()) archive |= env.source == history::Source::Archive;
    EXPECT_TRUE(archive) << "the added archive export is drawn as the device archive";
}

TEST_F(HistoryWindowTest, AnUnusableDataFolderIsToldInRed) {
    // The data folder's place is taken by a file: no database can be made there.
    QDir().mkpath(xdg.DataHome());
    WriteAll(xdg.DataFolder(), "not a folder");
    THistoryWindow* w = Open();
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->Importing());
    EXPECT_TRUE(w->StatusLabel->text().startsWith(U("История недоступна: "))) << w->StatusLabel->text().toStdString();
    EXPECT_TRUE(w->StatusLabel->styleSheet().contains("#c00000"));
    EXPECT_TRUE(w->Progress->isHidden());
    EXPECT_EQ(w->Table->rowCount(), 0);
    Form1->SwitchLanguage(2);
    EXPECT_TRUE(w->StatusLabel->text().startsWith("History unavailable: ")) << w->StatusLabel->text().toStdString();
}

TEST_F(HistoryWindowTest, TextsFollowTheLanguage) {
    CreateForms();
    Form1->show();
    Form1->N23->trigger();
    THistoryWindow* w = Form1->HistoryWindow;
    ASSERT_NE(w, nullptr);
    WaitForImport(w);
    struct Row {
        std::function<QString()> text;
        const char *ru, *en;
    } rows[] = {
        {[&] { return Form1->N23->text(); }, "История…", "History…"},
        {[&] { return w->windowTitle(); }, "История", "History"},
        {[&] { return w->AllButton->text(); }, "Всё", "All"},
        {[&] { return w->AddButton->text(); }, "Добавить…", "Add…"},
        {[&] { return w->AddFileAction->text(); }, "Файл…", "File…"},
        {[&] { return w->AddFolderAction->text(); }, "Папку…", "Folder…"},
        {[&] { return w->ExportReadingsButton->text(); }, "Экспорт показаний…", "Export readings…"},
        {[&] { return w->ExportTableButton->text(); }, "Экспорт таблицы…", "Export table…"},
        {[&] { return w->CancelButton->text(); }, "Отмена", "Cancel"},
        {[&] { return w->PeriodBox->itemText(2); }, "Месяц", "Month"},
        {[&] { return w->Table->horizontalHeaderItem(0)->text(); }, "Дата", "Date"},
        {[&] { return w->Table->horizontalHeaderItem(7)->text(); }, "Доза, мкЗв", "Dose, uSv"},
        {[&] { return w->Chart->accessibleName(); }, "График мощности дозы", "Dose rate chart"},
        {[&] { return w->Table->accessibleName(); }, "Таблица по периодам", "Table by period"},
        {[&] { return w->Progress->accessibleName(); }, "Ход загрузки", "Import progress"},
    };
    for (int language : {1, 2, 1}) {
        Form1->SwitchLanguage(language);
        for (const Row& r : rows) EXPECT_EQ(r.text(), U(language == 2 ? r.en : r.ru));
    }
}

// ---------------------------------------------------------------- a person's look

// Under Xvfb with VERESK_HISTORY_SHOTS set to a folder: a year of history as a person
// makes it (the live log at its one reading a second for two hours every evening, all
// of one day with a few seconds' spike, a week away; a download of the device's archive
// at ten-minute records every month, added as archive exports) in the window, saved as
// year.png, day.png and minute.png there.
TEST_F(HistoryWindowTest, DISABLED_Screenshots) {
    const QString shots = qEnvironmentVariable("VERESK_HISTORY_SHOTS");
    if (shots.isEmpty()) GTEST_SKIP();
    QDir().mkpath(shots);
    const QDate first(2025, 12, 1), last(2026, 11, 30), dense(2026, 7, 14);
    const std::time_t denseAt = LocalTime(2026, 7, 14, 0, 0, 0);
    auto rate = [denseAt](std::time_t t) {
        const double season = 0.03 * std::sin(static_cast<double>(t % 31536000) / 31536000 * 6.283185307);
        float v = QuietRate(t) + static_cast<float>(season);
        if (t >= denseAt + 12 * 3600 + 30 * 60 + 15 && t < denseAt + 12 * 3600 + 30 * 60 + 18) v = 2.4f;  // seconds
        if (t >= denseAt - 40 * 86400 + 18 * 3600 && t < denseAt - 40 * 86400 + 18 * 3600 + 1800) v = 0.9f;
        return v;
    };
    for (QDate d = first; d <= last; d = d.addDays(1)) {
        if (d > dense && d <= dense.addDays(8)) continue;  // away
        const std::time_t midnight = LocalTime(d.year(), d.month(), d.day(), 0, 0, 0);
        if (d == dense)
            ASSERT_TRUE(WriteLiveLog(LogFolder(), midnight, 86400, 1, rate));
        else
            ASSERT_TRUE(WriteLiveLog(LogFolder(), midnight + 18 * 3600, 7200, 1, rate));
    }
    for (QDate m(2025, 12, 1); m <= last; m = m.addMonths(1))
        ASSERT_TRUE(WriteArchiveCsv(out.filePath(m.toString("'archive-'yyyy-MM'.csv'")), QDateTime(m, QTime(0, 0)),
                                    3000, 600, [](std::time_t t) { return QuietRate(t) + 0.04f; }));
    CreateForms();
    Form1->show();
    Form1->N23->trigger();
    THistoryWindow* w = Form1->HistoryWindow;
    ASSERT_NE(w, nullptr);
    WaitForImport(w);
    SetHistoryDialogSeam([&](HistoryDialog, const QString&) { return out.path(); });
    w->AddFolderAction->trigger();
    WaitForImport(w);
    std::printf("import: %d files, %lld readings\n", w->LastReport().filesRead,
                static_cast<long long>(w->LastReport().readingsAdded));
    QTest::mouseDClick(w->Chart, Qt::LeftButton, {}, w->Chart->PlotRect().center());
    QTest::qWait(300);
    w->grab().save(shots + "/year.png");
    // The day: its row clicked as a person would.
    const QList<QTableWidgetItem*> found = w->Table->findItems(dense.toString("dd.MM.yyyy"), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    w->Table->scrollToItem(found[0]);
    QTest::mouseClick(w->Table->viewport(), Qt::LeftButton, {}, w->Table->visualItemRect(found[0]).center());
    QTest::qWait(300);
    w->grab().save(shots + "/day.png");
    const qint64 minute = QDateTime(dense, QTime(12, 30)).toSecsSinceEpoch();
    w->Chart->ShowRange(minute, minute + 60);
    QTest::qWait(300);
    w->grab().save(shots + "/minute.png");
    // The whole screen with the pointer's tooltip over the spike, and the year in English.
    const QPoint over(static_cast<int>(w->Chart->XOf(static_cast<double>(minute + 16))), w->Chart->PlotRect().center().y());
    QTest::mouseMove(w->Chart, over);
    QMouseEvent hover(QEvent::MouseMove, QPointF(over), w->Chart->mapToGlobal(QPointF(over)), Qt::NoButton, Qt::NoButton, {});
    QApplication::sendEvent(w->Chart, &hover);
    QTest::qWait(500);
    w->screen()->grabWindow(0).save(shots + "/minute-screen.png");
    Form1->SwitchLanguage(2);
    QTest::mouseDClick(w->Chart, Qt::LeftButton, {}, w->Chart->PlotRect().center());
    QTest::qWait(300);
    w->grab().save(shots + "/year-en.png");
}

}  // namespace
