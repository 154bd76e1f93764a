// The history at the size a person reaches: one year of live log at one reading a second
// (31.5 million rows in 365 daily files, written as the program writes them) and 100
// kept downloads of a full archive memory, in a scratch folder that is removed at the
// end.  Measures the first import, the update after one more day and one more
// download, the chart's pixel columns at a year, a month, a day and a minute, the
// days table, the peak resident memory and the database's size.  Not run by ctest:
//   veresk_history_bench [scratch-parent]   (default /tmp)
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <sqlite3.h>
#include <sys/resource.h>
#include <utime.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <random>

#include "archive/export.h"
#include "history/history.h"
#include "link/codecs.h"
#include "monitor/livelog.h"
#include "shell/csv.h"

using namespace veresk;
using namespace veresk::history;

namespace {

QString LoadText() {
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll().trimmed()) : QString();
}

long PeakRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

qint64 FolderBytes(const QString& folder, const QStringList& patterns) {
    qint64 n = 0;
    for (const QFileInfo& fi : QDir(folder).entryInfoList(patterns, QDir::Files)) n += fi.size();
    return n;
}

// One day of live log for the local date `date`, a reading each second, written as the
// live-log writer writes it (its header and LiveLogRow's text; the time text built per
// hour from LocalIsoTime, the rest per row, checked against LiveLogRow for the first).
struct LiveGenerator {
    double dose = 0;
    std::mt19937 rng{12345};
    qint64 rows = 0;

    void Day(const QString& folder, QDate date) {
        const qint64 start = date.startOfDay().toSecsSinceEpoch();
        const qint64 end = date.addDays(1).startOfDay().toSecsSinceEpoch();
        QFile f(folder + QLatin1Char('/') + LiveLogFileName(static_cast<std::time_t>(start)));
        if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(f.fileName()));
        QByteArray out = LiveLogHeader();
        out.reserve(6 << 20);
        std::uniform_real_distribution<float> noise(0.08f, 0.20f);
        QByteArray prefix, suffix, line;
        char buf[64];
        for (qint64 t = start; t < end; ++t) {
            if ((t - start) % 3600 == 0 || prefix.isEmpty()) {
                const QByteArray iso = LocalIsoTime(static_cast<std::time_t>(t));
                prefix = iso.left(14);  // "2025-01-01T00:"
                suffix = iso.mid(19);   // "+01:00"
            }
            // A one-second spike at noon of the 100th day of the year.
            float rate = noise(rng);
            if (date.dayOfYear() == 100 && (t - start) == 43200) rate = 55.5f;
            dose += rate / 3600.0;
            if (date.day() == 15 && (t - start) == 36000) dose = 0;  // a dose reset each month
            LiveStatusValues s;
            s.DoseRate = rate;
            s.Dose = static_cast<float>(dose);
            s.Temperature = 21.5f;
            s.BatteryVoltage = 3950;
            s.ArchiveFill = 120;
            const int mm = static_cast<int>((t % 3600) / 60), ss = static_cast<int>(t % 60);
            line = prefix;
            line += char('0' + mm / 10);
            line += char('0' + mm % 10);
            line += ':';
            line += char('0' + ss / 10);
            line += char('0' + ss % 10);
            line += suffix;
            line += ',';
            line.append(buf, std::to_chars(buf, buf + sizeof buf, s.DoseRate).ptr - buf);
            line += ',';
            line.append(buf, std::to_chars(buf, buf + sizeof buf, s.Dose).ptr - buf);
            line += ",21.5,3950,0,0,0,120\r\n";
            // The writer's own text for the first rows of every hour: the same bytes.
            if ((t - start) % 3600 < 2 && line != LiveLogRow(s, static_cast<std::time_t>(t)))
                qFatal("generated row differs: %s / %s", line.constData(),
                       LiveLogRow(s, static_cast<std::time_t>(t)).constData());
            out += line;
            ++rows;
            if (out.size() > (4 << 20)) {
                f.write(out);
                out.clear();
            }
        }
        f.write(out);
    }
};

// The archive: 20 times a year the memory is erased and the device records every 480 s
// in daily sessions until the memory is full (3276 records); the person downloads the
// full memory 5 times before erasing it, so each record is held by 5 downloads.
struct ArchiveGenerator {
    int downloads = 0;
    void Cycle(const QString& folder, qint64 cycleStart, int copies, qint64 downloadStart) {
        ArchiveImageT image{};
        qint64 t = cycleStart;
        std::mt19937 rng(static_cast<unsigned>(cycleStart));
        std::uniform_real_distribution<float> noise(0.08f, 0.20f);
        int k = 0;
        while (k < kArchiveRecordCount) {
            // A session mark, then a day of records at 480 s (180 records).
            k++;  // the mark: ten zero bytes
            for (int i = 0; i < 179 && k < kArchiveRecordCount; ++i, ++k) {
                uint8_t* r = image.data() + k * kArchiveRecordSize;
                EncodeDeviceFloat(noise(rng), r);
                const QDateTime local = QDateTime::fromSecsSinceEpoch(t);
                const QDate d = local.date();
                const QTime tm = local.time();
                r[4] = EncodeBcd(tm.second());
                r[5] = EncodeBcd(tm.minute());
                r[6] = EncodeBcd(tm.hour());
                r[7] = EncodeBcd(d.day());
                r[8] = EncodeBcd(d.month());
                r[9] = EncodeBcd(d.year() % 100);
                t += 480;
            }
            t += 480;
        }
        for (int c = 0; c < copies; ++c) {
            const qint64 when = downloadStart + c * 3600;
            const QString path = folder + QLatin1Char('/') + ArchiveImageFileName(static_cast<std::time_t>(when));
            if (!SaveArchiveImage(image, path)) qFatal("cannot write %s", qPrintable(path));
            utimbuf times{static_cast<time_t>(when), static_cast<time_t>(when)};
            utime(QFile::encodeName(path).constData(), &times);
            ++downloads;
        }
    }
};

struct Timing {
    double median = 0, worst = 0;
};

template <typename F>
Timing Measure(int repeats, F&& f) {
    std::vector<double> ms;
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer timer;
        timer.start();
        f(i);
        ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QString parent = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp");
    QTemporaryDir scratch(parent + QStringLiteral("/veresk-history-bench-XXXXXX"));
    if (!scratch.isValid()) qFatal("no scratch folder");
    // VERESK_BENCH_KEEP=1 keeps the year for other benchmarks (the chart's); remove it by hand.
    if (qEnvironmentVariableIsSet("VERESK_BENCH_KEEP")) scratch.setAutoRemove(false);
    const QString dataDir = scratch.path() + QStringLiteral("/data");
    const QString logDir = dataDir + QStringLiteral("/log"), archDir = dataDir + QStringLiteral("/archives");
    QDir().mkpath(logDir);
    QDir().mkpath(archDir);
    std::printf("scratch: %s  TZ=%s\n", qPrintable(scratch.path()), qgetenv("TZ").constData());
    std::printf("load before: %s\n", qPrintable(LoadText()));

    const QDate first(2025, 1, 1);
    QElapsedTimer gen;
    gen.start();
    LiveGenerator live;
    for (int d = 0; d < 365; ++d) live.Day(logDir, first.addDays(d));
    ArchiveGenerator arch;
    const qint64 yearStart = first.startOfDay().toSecsSinceEpoch();
    for (int c = 0; c < 20; ++c) {
        const qint64 cycleStart = yearStart + c * 18 * 86400;
        arch.Cycle(archDir, cycleStart, 5, cycleStart + 3276 * 480 + 7200);
    }
    const qint64 csvBytes = FolderBytes(logDir, {QStringLiteral("*.csv")});
    const qint64 binBytes = FolderBytes(archDir, {QStringLiteral("*.bin")});
    std::printf("generated: %lld live rows in 365 files (%.1f MB CSV), %d downloads (%.1f MB) in %.1f s\n",
                static_cast<long long>(live.rows), csvBytes / 1e6, arch.downloads, binBytes / 1e6,
                gen.elapsed() / 1000.0);
    std::printf("peak RSS after generating: %.1f MB\n", PeakRssKb() / 1024.0);

    // First import.
    QElapsedTimer timer;
    timer.start();
    QString error;
    std::unique_ptr<Store> store = Store::Open(dataDir, &error);
    if (!store) qFatal("open: %s", qPrintable(error));
    const double openMs = timer.nsecsElapsed() / 1e6;
    timer.restart();
    double cpu = CpuSeconds();
    ImportReport report = store->Import();
    const double importS = timer.nsecsElapsed() / 1e9;
    std::printf("first import CPU time (user+system): %.2f s\n", CpuSeconds() - cpu);
    std::printf("first import: %.2f s, %lld readings added (%.0f rows/s), %d files, %d skipped; open %.1f ms\n",
                importS, static_cast<long long>(report.readingsAdded), report.readingsAdded / importS,
                report.filesRead, report.filesSkipped, openMs);
    std::printf("load: %s\n", qPrintable(LoadText()));

    // One more day and one more download.
    live.Day(logDir, first.addDays(365));
    arch.Cycle(archDir, yearStart + 20 * 18 * 86400 - 3276 * 480, 1, yearStart + 366 * 86400);
    timer.restart();
    cpu = CpuSeconds();
    report = store->Import();
    std::printf("update (one more day + one more download): %.1f ms (CPU %.1f ms), %lld readings added, %d files\n",
                timer.nsecsElapsed() / 1e6, (CpuSeconds() - cpu) * 1e3, static_cast<long long>(report.readingsAdded),
                report.filesRead);
    timer.restart();
    report = store->Import();
    std::printf("update with nothing new: %.1f ms\n", timer.nsecsElapsed() / 1e6);

    // A second store as the window opens it (the check on opening).
    timer.restart();
    std::unique_ptr<Store> reader = Store::Open(dataDir, &error);
    std::printf("open of the full database (opening checks): %.1f ms\n", timer.nsecsElapsed() / 1e6);

    const Extent range = reader->Range();
    const int px = 1000;
    struct Zoom {
        const char* name;
        qint64 span;
    };
    for (const Zoom& z : {Zoom{"year", 366 * 86400LL}, Zoom{"month", 31 * 86400LL}, Zoom{"day", 86400},
                          Zoom{"minute", 60}}) {
        qint64 columns = 0, drawn = 0;
        bool spikeSeen = false;
        const Timing t = Measure(20, [&](int i) {
            // Pans across the year; for the year itself the whole history.
            const qint64 from = z.span >= 366 * 86400LL ? range.first
                                                         : range.first + (range.last - range.first - z.span) * i / 19;
            const std::vector<Envelope> env = reader->Columns(from, from + z.span, px);
            for (const Envelope& e : env)
                for (const auto& run : e.runs) {
                    drawn += static_cast<qint64>(run.size());
                    for (const Column& c : run) spikeSeen = spikeSeen || c.max > 50;
                }
            columns = drawn;
        });
        std::printf("Columns(%d px) at %-6s: median %.2f ms, worst %.2f ms (%lld columns drawn over 20 pans%s)\n", px,
                    z.name, t.median, t.worst, static_cast<long long>(columns), spikeSeen ? ", spike seen" : "");
    }
    for (auto [p, name] : {std::pair{Period::Day, "Day"}, std::pair{Period::Week, "Week"},
                           std::pair{Period::Month, "Month"}}) {
        size_t n = 0;
        const Timing t = Measure(5, [&](int) { n = reader->Periods(p, first, first.addDays(365)).size(); });
        std::printf("Periods(%s) for the year: median %.2f ms, worst %.2f ms (%zu rows)\n", name, t.median, t.worst,
                    n);
    }
    timer.restart();
    reader->ExportReadings(range.first, range.first + 86400, scratch.path() + QStringLiteral("/day.csv"), &error);
    std::printf("export of one day: %.1f ms\n", timer.nsecsElapsed() / 1e6);

    reader.reset();
    // An import after one that did not finish: the full check of the database first.
    {
        sqlite3* h = nullptr;
        sqlite3_open((dataDir + QStringLiteral("/history.sqlite")).toUtf8().constData(), &h);
        sqlite3_busy_timeout(h, 10000);
        sqlite3_exec(h, "UPDATE meta SET clean = 0", nullptr, nullptr, nullptr);
        sqlite3_close(h);
    }
    timer.restart();
    report = store->Import();
    std::printf("import after one that did not finish (PRAGMA integrity_check, nothing new): %.1f s, rebuilt: %s\n",
                timer.nsecsElapsed() / 1e9, report.rebuilt ? "yes" : "no");
    store.reset();
    const qint64 dbBytes = FolderBytes(dataDir, {QStringLiteral("history.sqlite*")});
    const qint64 csvNow = FolderBytes(logDir, {QStringLiteral("*.csv")});
    const qint64 binNow = FolderBytes(archDir, {QStringLiteral("*.bin")});
    std::printf("database: %.1f MB; live-log CSV %.1f MB: %.3f x; with the downloads (%.1f MB): %.3f x\n",
                dbBytes / 1e6, csvNow / 1e6, double(dbBytes) / double(csvNow), binNow / 1e6,
                double(dbBytes) / double(csvNow + binNow));
    std::printf("peak RSS: %.1f MB\n", PeakRssKb() / 1024.0);
    std::printf("load after: %s\n", qPrintable(LoadText()));
    return 0;
}
