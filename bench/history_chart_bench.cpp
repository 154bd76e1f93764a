// The history window's chart, from the database to the drawn frame: the store's pixel
// columns and their painting in a 1000-pixel-wide chart, at a year, a month, a day and
// a minute, panned across the history.  A scenario run by hand; prints its figures.
//
//   veresk_history_chart_bench [data-folder]
//
// With a data folder (one holding history.sqlite, or kept downloads and live-log files)
// it is brought up to date and measured as it is.  Without one, a year is written to a
// scratch folder under /tmp that is removed at the end: the live log at a reading a
// second for two hours every evening and all of one day, as a person who plugs the
// dosimeter in now and then makes it.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "history/history.h"
#include "shell/history_chart.h"
#include "support/history_fixture.h"

using namespace veresk;

namespace {

qint64 LocalMidnight(const QDate& d) { return QDateTime(d, QTime(0, 0), Qt::LocalTime).toSecsSinceEpoch(); }

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QTemporaryDir scratch(QStringLiteral("/tmp/veresk-chart-bench-XXXXXX"));
    QString dataDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (dataDir.isEmpty()) {
        if (!scratch.isValid()) qFatal("no scratch folder");
        dataDir = scratch.path() + QStringLiteral("/data");
        const QString logDir = dataDir + QStringLiteral("/log");
        QElapsedTimer gen;
        gen.start();
        const QDate first(2025, 1, 1), full(2025, 7, 14);
        for (QDate d = first; d < first.addDays(365); d = d.addDays(1)) {
            const std::time_t midnight = static_cast<std::time_t>(LocalMidnight(d));
            const bool ok = d == full ? testing::WriteLiveLog(logDir, midnight, 86400, 1)
                                      : testing::WriteLiveLog(logDir, midnight + 18 * 3600, 7200, 1);
            if (!ok) qFatal("cannot write the live log");
        }
        std::printf("generated a year of evenings in %.1f s\n", gen.elapsed() / 1000.0);
    }
    QString error;
    std::unique_ptr<history::Store> store = history::Store::Open(dataDir, &error);
    if (!store) qFatal("open: %s", qPrintable(error));
    QElapsedTimer timer;
    timer.start();
    const history::ImportReport report = store->Import();
    std::printf("import: %.2f s, %lld readings, %d files\n", timer.nsecsElapsed() / 1e9,
                static_cast<long long>(report.readingsAdded), report.filesRead);
    const history::Extent range = store->Range();
    if (range.empty) qFatal("no readings");

    HistoryChart chart;
    chart.resize(1000 + 76, 420);  // a plot 1000 pixels wide
    chart.SetSource([&](qint64 from, qint64 to, int columns) { return store->Columns(from, to, columns); });
    chart.SetExtent(range);
    chart.SetTexts({QStringLiteral("Archive"), QStringLiteral("Live log"), QStringLiteral("-"), QStringLiteral("uSv/h"),
                    QStringLiteral("min"), QStringLiteral("mean"), QStringLiteral("max")});
    std::printf("plot width: %d px\n", chart.PlotRect().width());
    struct Zoom {
        const char* name;
        qint64 span;
    };
    for (const Zoom& z : {Zoom{"all", 0}, Zoom{"month", 31 * 86400LL}, Zoom{"day", 86400}, Zoom{"minute", 60}}) {
        std::vector<double> ms;
        for (int i = 0; i < 20; ++i) {
            if (z.span == 0) {
                chart.ShowAll();
                chart.Pan(i % 2 ? 1 : -1);  // a new frame each time
            } else {
                const qint64 from = range.first + (range.last - range.first - z.span) * i / 19;
                chart.ShowRange(from, from + z.span);
            }
            timer.restart();
            const QPixmap frame = chart.grab();  // asks the store and paints
            ms.push_back(timer.nsecsElapsed() / 1e6);
        }
        std::sort(ms.begin(), ms.end());
        std::printf("frame at %-6s: median %.2f ms, worst %.2f ms (20 pans)\n", z.name, ms[ms.size() / 2], ms.back());
    }
    return 0;
}
