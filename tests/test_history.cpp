// The history store: readings out of the kept files, duplicates, times across a change of
// daylight saving, the rebuild of a damaged database, skipped files, the incremental
// import, the chart's envelope, the days table's dose, and veresk-cli history over the
// same files.  Run in two zones (ctest sets TZ): Europe/Berlin has daylight saving,
// Asia/Novosibirsk has none.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <utime.h>

#include <atomic>
#include <cmath>

#include "archive/export.h"
#include "history/history.h"
#include "history/readings.h"
#include "link/codecs.h"
#include "monitor/livelog.h"
#include "cli/options.h"
#include "support/cli_support.h"

using namespace veresk;
using namespace veresk::history;

namespace {

bool InBerlin() { return qgetenv("TZ") == "Europe/Berlin"; }

qint64 Local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime).toSecsSinceEpoch();
}

// A data folder of its own, with XDG_* pointed into the scratch folder too.
struct Scratch {
    QTemporaryDir dir;
    QString data, log, archives;
    Scratch() {
        data = dir.path() + "/data";
        log = data + "/log";
        archives = data + "/archives";
        QDir().mkpath(log);
        QDir().mkpath(archives);
        qputenv("XDG_DATA_HOME", (dir.path() + "/xdg-data").toUtf8());
        qputenv("XDG_CONFIG_HOME", (dir.path() + "/xdg-config").toUtf8());
    }
};

struct LiveRow {
    qint64 time;
    float rate, dose;
};

// Rows as the live-log writer writes them, each into its local day's file (a header
// for a new file).
void WriteLive(const QString& folder, const std::vector<LiveRow>& rows) {
    for (const LiveRow& r : rows) {
        QFile f(folder + "/" + LiveLogFileName(static_cast<std::time_t>(r.time)));
        const bool fresh = !f.exists();
        ASSERT_TRUE(f.open(QIODevice::Append));
        LiveStatusValues s;
        s.DoseRate = r.rate;
        s.Dose = r.dose;
        s.Temperature = 20.5f;
        s.BatteryVoltage = 3900;
        if (fresh) f.write(LiveLogHeader());
        f.write(LiveLogRow(s, static_cast<std::time_t>(r.time)));
    }
}

// Every second from `from` to `to` (exclusive) at `rate`, dose rising with it, written
// one day file at a time.
void WriteSeconds(const QString& folder, qint64 from, qint64 to, float rate, float dose0 = 0) {
    QByteArray day;
    QString name;
    LiveStatusValues s;
    s.DoseRate = rate;
    const auto flush = [&] {
        if (name.isEmpty()) return;
        QFile f(folder + "/" + name);
        const bool fresh = !f.exists();
        ASSERT_TRUE(f.open(QIODevice::Append));
        if (fresh) f.write(LiveLogHeader());
        f.write(day);
        day.clear();
    };
    for (qint64 t = from; t < to; ++t) {
        const QString n = LiveLogFileName(static_cast<std::time_t>(t));
        if (n != name) {
            flush();
            name = n;
        }
        s.Dose = dose0 + static_cast<float>(t - from) * rate / 3600.0f;
        day += LiveLogRow(s, static_cast<std::time_t>(t));
    }
    flush();
}

struct Rec {
    int y, mo, d, h, mi, s;
    float value;
};

// An archive image: each session opened by a mark, its records after it.
ArchiveImageT Image(const std::vector<std::vector<Rec>>& sessions) {
    ArchiveImageT image{};
    int k = 0;
    for (const auto& session : sessions) {
        ++k;  // the mark
        for (const Rec& r : session) {
            uint8_t* p = image.data() + k * kArchiveRecordSize;
            EncodeDeviceFloat(r.value, p);
            p[4] = EncodeBcd(r.s);
            p[5] = EncodeBcd(r.mi);
            p[6] = EncodeBcd(r.h);
            p[7] = EncodeBcd(r.d);
            p[8] = EncodeBcd(r.mo);
            p[9] = EncodeBcd(r.y % 100);
            ++k;
        }
    }
    return image;
}

void SetMtime(const QString& path, qint64 t) {
    utimbuf times{static_cast<time_t>(t), static_cast<time_t>(t)};
    utime(QFile::encodeName(path).constData(), &times);
}

// Keeps an image as the program does: named after the local time of the download, the
// file's time that instant.
QString KeepImage(const QString& folder, const ArchiveImageT& image, qint64 when) {
    const QString path = folder + "/" + ArchiveImageFileName(static_cast<std::time_t>(when));
    EXPECT_TRUE(SaveArchiveImage(image, path));
    SetMtime(path, when);
    return path;
}

std::unique_ptr<Store> OpenStore(const QString& data) {
    QString error;
    std::unique_ptr<Store> s = Store::Open(data, &error);
    EXPECT_TRUE(s) << error.toStdString();
    return s;
}

const PeriodRow* RowOf(const std::vector<PeriodRow>& rows, QDate d) {
    for (const PeriodRow& r : rows)
        if (r.start == d) return &r;
    return nullptr;
}

QList<QByteArray> Lines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QList<QByteArray> lines = f.readAll().split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
    return lines;
}

}  // namespace

// ------------------------------------------------------------------ pure parts

TEST(HistoryParse, OffsetTimesAgainstQt) {
    for (const char* text : {"2026-12-10T14:03:27+07:00", "2025-03-30T03:00:00+02:00", "1999-12-31T23:59:59-05:30",
                             "2024-02-29T00:00:00+00:00", "2026-01-01T00:00:00Z"}) {
        const QByteArray b(text);
        const auto t = ParseOffsetTime(b.constData(), b.constData() + b.size());
        ASSERT_TRUE(t) << text;
        EXPECT_EQ(*t, QDateTime::fromString(QString::fromLatin1(b), Qt::ISODate).toSecsSinceEpoch()) << text;
    }
    for (const char* text : {"2026-13-10T14:03:27+07:00", "2025-02-29T00:00:00+00:00", "2026-12-10T24:00:00+00:00",
                             "2026-12-10T14:03:27", "2026-12-10 14:03:27+07:00", "garbage", ""}) {
        const QByteArray b(text);
        EXPECT_FALSE(ParseOffsetTime(b.constData(), b.constData() + b.size())) << text;
    }
}

TEST(HistoryParse, LiveRows) {
    struct Case {
        const char* row;
        bool ok;
        double rate;
        bool hasDose;
        double dose;
    } cases[] = {
        {"2026-12-10T14:03:27+07:00,0.15,12.5,23.5,3950,0,0,0,120\r", true, 0.15, true, 12.5},
        {"2026-12-10T14:03:27+07:00,0.15,,23.5", true, 0.15, false, 0},
        {"2026-12-10T14:03:27+07:00,abc,12.5", false, 0, false, 0},
        {"2026-12-10T14:03:27+07:00", false, 0, false, 0},
        {"time,dose_rate_usv_h,dose_usv", false, 0, false, 0},
    };
    for (const Case& c : cases) {
        LiveReading r;
        const QByteArray b(c.row);
        EXPECT_EQ(ParseLiveRow(b.constData(), b.constData() + b.size(), r), c.ok) << c.row;
        if (!c.ok) continue;
        EXPECT_DOUBLE_EQ(r.rate, c.rate);
        EXPECT_EQ(r.hasDose, c.hasDose);
        if (c.hasDose) {
            EXPECT_DOUBLE_EQ(r.dose, c.dose);
        }
    }
}

TEST(HistoryParse, ArchivePlacesAndSessionInterval) {
    const ArchiveImageT image = Image({{{25, 1, 10, 8, 0, 0, 0.1f}, {25, 1, 10, 8, 10, 0, 0.2f}, {25, 1, 10, 8, 20, 0, 0.3f},
                                        {25, 1, 10, 8, 50, 0, 0.4f}},
                                       {{25, 1, 11, 9, 0, 0, 0.5f}, {25, 1, 11, 9, 1, 0, 0.6f}}});
    const std::vector<ArchiveReading> r = ArchiveReadings(ArchiveMeasurements(image));
    ASSERT_EQ(r.size(), 6u);
    const int places[] = {0, 1, 2, 3, 0, 1};
    const int steps[] = {600, 600, 600, 600, 60, 60};  // the median step of each session
    for (size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i].place, places[i]) << i;
        EXPECT_EQ(r[i].step, steps[i]) << i;
    }
    EXPECT_EQ(r[0].wall, DaysFromCivil(2025, 1, 10) * 86400 + 8 * 3600);
    EXPECT_FLOAT_EQ(static_cast<float>(r[5].rate), 0.6f);
}

TEST(HistoryParse, DoseIsTheSumOfIncreases) {
    // 1.0 -> 1.5 -> 2.0, reset to 0, -> 0.3 -> 0.5; then a gap of 99 s to 0.7.
    Walker w(Source::LiveLog);
    Bucket b;
    const double doses[] = {1.0, 1.5, 2.0, 0.0, 0.3, 0.5};
    for (int i = 0; i < 6; ++i) w.Add(b, i, 0.1, true, doses[i], 0);
    EXPECT_NEAR(b.dose, 0.5 + 0.5 + 0.3 + 0.2, 1e-12);
    EXPECT_DOUBLE_EQ(b.cover, 6.0);  // the first reading covers its own second
    w.Add(b, 105, 0.1, true, 0.7, 0);
    EXPECT_NEAR(b.dose, 1.7, 1e-12);
    EXPECT_DOUBLE_EQ(b.cover, 7.0);  // after a gap: its own second only
    EXPECT_EQ(b.n, 7);
    EXPECT_EQ(b.first, 0);
    EXPECT_EQ(b.last, 105);

    // The archive: the rate over the covered time, each record its session's interval.
    Walker a(Source::Archive);
    Bucket e;
    a.Add(e, 0, 0.36, false, 0, 600);
    a.Add(e, 600, 0.72, false, 0, 600);
    a.Add(e, 1200, 0.36, false, 0, 600);
    EXPECT_NEAR(e.dose, (0.36 + 0.72 + 0.36) * 600 / 3600, 1e-12);
    EXPECT_EQ(e.maxTime, 600);
}

TEST(HistoryParse, EnvelopeRunsEndAtGaps) {
    const auto col = [](int index, qint64 first, qint64 last, double max, int step = 0) {
        FoundColumn f;
        f.index = index;
        f.bucket.n = 1;
        f.bucket.sum = f.bucket.min = f.bucket.max = max;
        f.bucket.first = first;
        f.bucket.last = last;
        f.bucket.step = step;
        return f;
    };
    // Live log: 2 s apart joins (empty columns between do not matter), 3 s apart is a gap.
    Envelope e = MakeEnvelope(Source::LiveLog, {col(0, 0, 0, 1), col(5, 2, 2, 2), col(9, 5, 5, 3)}, 0, 10, 10);
    ASSERT_EQ(e.runs.size(), 2u);
    EXPECT_EQ(e.runs[0].size(), 2u);
    EXPECT_EQ(e.runs[1][0].from, 9);
    EXPECT_EQ(e.runs[1][0].to, 10);
    // Archive at 600 s: 900 s joins, 901 s does not.
    e = MakeEnvelope(Source::Archive, {col(0, 0, 0, 1, 600), col(1, 900, 900, 1, 600), col(2, 1801, 1801, 1, 600)}, 0,
                     3000, 3);
    EXPECT_EQ(e.runs.size(), 2u);
}

TEST(HistoryParse, ArchiveWallTimesAcrossDaylightSaving) {
    // Read with the zone's rules for the record's own date.
    struct Case {
        int y, mo, d, h;
        qint64 berlinUtcHour;  // the UTC hour in Berlin
    } cases[] = {
        {2025, 1, 15, 12, 11},   // winter: +01:00
        {2025, 7, 15, 12, 10},   // summer: +02:00
        {2025, 3, 30, 1, 0},     // the hour before the change
        {2025, 3, 30, 3, 1},     // just after it
        {2025, 3, 30, 2, 0},     // 02:xx does not exist: read with the offset before it
        {2025, 10, 26, 2, 0},    // 02:xx twice: its first pass (+02:00)
    };
    for (const Case& c : cases) {
        const qint64 wall = DaysFromCivil(c.y, c.mo, c.d) * 86400 + c.h * 3600 + 1800;
        const qint64 utc = WallToUtc(wall, WallZone{});
        const qint64 dayUtc = DaysFromCivil(c.y, c.mo, c.d) * 86400;
        if (InBerlin()) {
            EXPECT_EQ(utc, dayUtc + c.berlinUtcHour * 3600 + 1800) << c.mo << "-" << c.d << " " << c.h;
        } else {
            // No daylight saving: every wall time is the local time it names.
            EXPECT_EQ(utc, Local(c.y, c.mo, c.d, c.h, 30)) << c.mo << "-" << c.d << " " << c.h;
        }
        WallConverter conv{WallZone{}};
        EXPECT_EQ(conv.ToUtc(wall), utc);
    }
    // A download kept in a zone of +03:00 (its name says 12:00 local at 09:00 UTC) reads
    // every record with +03:00.
    const qint64 instant = DaysFromCivil(2025, 1, 10) * 86400 + 9 * 3600;
    const WallZone z = ZoneOfDownload("2025-01-10_12-00-00.bin", instant + 2);
    ASSERT_TRUE(z.fixed);
    EXPECT_EQ(z.offset, 3 * 3600);
    EXPECT_EQ(WallToUtc(DaysFromCivil(2025, 7, 1) * 86400, z), DaysFromCivil(2025, 7, 1) * 86400 - 3 * 3600);
    // A name and time that agree with the PC's zone, or a time that tells no offset: the
    // PC's zone.
    const qint64 localNoon = Local(2025, 1, 10, 12);
    EXPECT_FALSE(ZoneOfDownload("2025-01-10_12-00-00.bin", localNoon).fixed);
    EXPECT_FALSE(ZoneOfDownload("2025-01-10_12-00-00.bin", localNoon + 3 * 86400 + 1234).fixed);
    EXPECT_FALSE(ZoneOfDownload("download.bin", localNoon).fixed);
}

// ------------------------------------------------------------------ the store

// The mixed sources: three downloads of one memory as it grew (each record in several),
// an archive export CSV of one of them, and an hour of live log over the same morning.
struct MixedFixture {
    Scratch s;
    qint64 liveFrom = 0;
    QString csvPath;
    MixedFixture() {
        const std::vector<Rec> first = {{25, 1, 10, 8, 0, 0, 0.10f},  {25, 1, 10, 8, 10, 0, 0.12f},
                                        {25, 1, 10, 8, 20, 0, 0.11f}, {25, 1, 10, 8, 30, 0, 0.13f},
                                        {25, 1, 10, 8, 40, 0, 0.10f}, {25, 1, 10, 8, 50, 0, 0.12f}};
        std::vector<Rec> grown = first;
        for (int i = 0; i < 4; ++i) grown.push_back({25, 1, 10, 9, i * 10, 0, 0.14f});
        const std::vector<Rec> second = {{25, 1, 10, 11, 0, 0, 0.2f}, {25, 1, 10, 11, 10, 0, 0.2f},
                                         {25, 1, 10, 11, 20, 0, 0.2f}};
        KeepImage(s.archives, Image({first}), Local(2025, 1, 10, 9));
        KeepImage(s.archives, Image({grown}), Local(2025, 1, 10, 9, 40));
        KeepImage(s.archives, Image({grown, second}), Local(2025, 1, 10, 12));
        csvPath = s.dir.path() + "/export.csv";
        SaveArchiveCsv(Image({grown}), csvPath);
        liveFrom = Local(2025, 1, 10, 9);
        WriteSeconds(s.log, liveFrom, liveFrom + 3600, 0.15f, 10.0f);
    }
};

TEST(HistoryStore, MixedSourcesWithOverlapsAreEachReadingOnce) {
    MixedFixture f;
    auto store = OpenStore(f.s.data);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->AddSource(f.csvPath));
    EXPECT_EQ(store->AddedSources(), QStringList{QFileInfo(f.csvPath).absoluteFilePath()});
    ImportReport r = store->Import();
    EXPECT_EQ(r.filesRead, 5);  // 3 images, 1 live-log day, 1 export
    EXPECT_EQ(r.filesSkipped, 0);
    EXPECT_EQ(r.readingsAdded, 13 + 3600);

    // Nothing new: nothing read; a live-log file rewritten as it was adds nothing.
    r = store->Import();
    EXPECT_EQ(r.filesRead, 0);
    EXPECT_EQ(r.readingsAdded, 0);
    const QString day = f.s.log + "/" + LiveLogFileName(static_cast<std::time_t>(f.liveFrom));
    SetMtime(day, f.liveFrom + 7200);
    r = store->Import();
    EXPECT_EQ(r.filesRead, 1);
    EXPECT_EQ(r.readingsAdded, 0);

    const auto days = store->Periods(Period::Day, QDate(2025, 1, 1), QDate(2025, 1, 31));
    ASSERT_EQ(days.size(), 1u);
    EXPECT_EQ(days[0].start, QDate(2025, 1, 10));
    EXPECT_EQ(days[0].readings, 3613);
    EXPECT_FLOAT_EQ(static_cast<float>(days[0].max), 0.2f);
    EXPECT_EQ(days[0].maxTime, Local(2025, 1, 10, 11));
    EXPECT_TRUE(days[0].doseEstimated);  // the hours of the archive alone are estimated

    const Extent e = store->Range();
    ASSERT_FALSE(e.empty);
    EXPECT_EQ(e.first, Local(2025, 1, 10, 8));
    EXPECT_EQ(e.last, Local(2025, 1, 10, 11, 20));

    const QString out = f.s.dir.path() + "/readings.csv";
    ASSERT_TRUE(store->ExportReadings(e.first, e.last + 1, out));
    const QList<QByteArray> lines = Lines(out);
    ASSERT_EQ(lines.size(), 1 + 3613);
    EXPECT_EQ(lines[0], "time,dose_rate_usv_h,source\r");
    EXPECT_EQ(lines[1], LocalIsoTime(static_cast<std::time_t>(e.first)) + ",0.1,archive\r");
    EXPECT_EQ(lines[7], LocalIsoTime(static_cast<std::time_t>(f.liveFrom)) + ",0.14,archive\r");
    EXPECT_EQ(lines[8], LocalIsoTime(static_cast<std::time_t>(f.liveFrom)) + ",0.15,live_log\r");
    EXPECT_EQ(lines.back(), LocalIsoTime(static_cast<std::time_t>(e.last)) + ",0.2,archive\r");
    // Every time as the live log writes it.
    for (const QByteArray& line : lines.mid(1)) {
        const QByteArray time = line.left(line.indexOf(','));
        const auto t = ParseOffsetTime(time.constData(), time.constData() + time.size());
        ASSERT_TRUE(t) << time.constData();
        EXPECT_EQ(time, LocalIsoTime(static_cast<std::time_t>(*t)));
    }
}

TEST(HistoryStore, DaysTableDoseAgainstHandComputedValues) {
    Scratch s;
    // 1 February: ten readings a second apart, the dose reset after the fifth.
    const qint64 t0 = Local(2025, 2, 1, 10);
    const float doses[] = {5.0f, 5.1f, 5.2f, 5.3f, 5.4f, 0.0f, 0.1f, 0.2f, 0.3f, 0.4f};
    std::vector<LiveRow> rows;
    for (int i = 0; i < 10; ++i) rows.push_back({t0 + i, 0.1f * static_cast<float>(i + 1), doses[i]});
    WriteLive(s.log, rows);
    // 2 February: the archive alone, three records 600 s apart.
    KeepImage(s.archives, Image({{{25, 2, 2, 12, 0, 0, 0.36f}, {25, 2, 2, 12, 10, 0, 0.72f}, {25, 2, 2, 12, 20, 0, 0.36f}}}),
              Local(2025, 2, 3, 9));
    auto store = OpenStore(s.data);
    ASSERT_TRUE(store);
    store->Import();

    const auto days = store->Periods(Period::Day, QDate(2025, 1, 30), QDate(2025, 2, 5));
    ASSERT_EQ(days.size(), 2u);
    const PeriodRow* d1 = RowOf(days, QDate(2025, 2, 1));
    ASSERT_TRUE(d1);
    EXPECT_EQ(d1->readings, 10);
    const double liveDose = (5.4 - 5.0) + (0.4 - 0.0);  // the reset adds nothing
    EXPECT_NEAR(d1->doseUsv, liveDose, 1e-5);
    EXPECT_TRUE(d1->hasDose);
    EXPECT_FALSE(d1->doseEstimated);
    EXPECT_NEAR(d1->mean, 0.55, 1e-6);
    EXPECT_NEAR(d1->max, 1.0, 1e-6);
    EXPECT_EQ(d1->maxTime, t0 + 9);
    EXPECT_NEAR(d1->min, 0.1, 1e-6);
    EXPECT_NEAR(d1->hoursCovered, 10.0 / 3600, 1e-9);

    const PeriodRow* d2 = RowOf(days, QDate(2025, 2, 2));
    ASSERT_TRUE(d2);
    EXPECT_EQ(d2->readings, 3);
    const double archiveDose = (0.36 + 0.72 + 0.36) * 600 / 3600;  // 0.24 µSv
    EXPECT_NEAR(d2->doseUsv, archiveDose, 1e-6);
    EXPECT_TRUE(d2->doseEstimated);
    EXPECT_NEAR(d2->hoursCovered, 0.5, 1e-9);
    EXPECT_EQ(d2->maxTime, Local(2025, 2, 2, 12, 10));

    // 1 and 2 February 2025 are a Saturday and a Sunday: one ISO week from 27 January.
    const auto weeks = store->Periods(Period::Week, QDate(2025, 2, 1), QDate(2025, 2, 2));
    ASSERT_EQ(weeks.size(), 1u);
    EXPECT_EQ(weeks[0].start, QDate(2025, 1, 27));
    EXPECT_EQ(weeks[0].readings, 13);
    EXPECT_NEAR(weeks[0].doseUsv, liveDose + archiveDose, 1e-5);
    EXPECT_TRUE(weeks[0].doseEstimated);
    EXPECT_NEAR(weeks[0].max, 1.0, 1e-6);
    const auto months = store->Periods(Period::Month, QDate(2025, 1, 15), QDate(2025, 3, 1));
    ASSERT_EQ(months.size(), 1u);
    EXPECT_EQ(months[0].start, QDate(2025, 2, 1));
    EXPECT_EQ(months[0].readings, 13);

    const QByteArray csv = PeriodsCsv(days, Period::Day);
    const QList<QByteArray> lines = csv.split('\n');
    EXPECT_EQ(lines[0], "day,readings,mean_usv_h,min_usv_h,max_usv_h,max_time,hours_covered,dose_usv,dose_estimated\r");
    EXPECT_EQ(lines[1], "2025-02-01,10,0.55,0.1,1," + LocalIsoTime(static_cast<std::time_t>(t0 + 9)) + ",0.00,0.8,0\r");
    EXPECT_EQ(lines[2], "2025-02-02,3,0.48,0.36,0.72," +
                            LocalIsoTime(static_cast<std::time_t>(Local(2025, 2, 2, 12, 10))) + ",0.50,0.24,1\r");
}

TEST(HistoryStore, DaylightSavingDayAndTheEnvelope) {
    Scratch s;
    // Two days over the spring change of Berlin, a reading every second, with a spike,
    // a ten-minute gap, and three days later one more hour.
    const qint64 from = Local(2025, 3, 29), to = Local(2025, 3, 31);
    const qint64 gapFrom = Local(2025, 3, 29, 12), gapTo = gapFrom + 600;
    WriteSeconds(s.log, from, gapFrom, 0.1f);
    WriteSeconds(s.log, gapTo, to, 0.1f);
    const qint64 spike = Local(2025, 3, 30, 10, 17, 23);
    {
        // The spike: replace one row's rate in its file.
        const QString path = s.log + "/" + LiveLogFileName(static_cast<std::time_t>(spike));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QByteArray all = f.readAll();
        f.close();
        const QByteArray key = LocalIsoTime(static_cast<std::time_t>(spike)) + ",0.1,";
        const qsizetype at = all.indexOf(key);
        ASSERT_GE(at, 0);
        all.replace(at, key.size(), LocalIsoTime(static_cast<std::time_t>(spike)) + ",99,");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(all);
    }
    const qint64 later = Local(2025, 4, 3, 10);
    WriteSeconds(s.log, later, later + 3600, 0.1f);

    auto store = OpenStore(s.data);
    ASSERT_TRUE(store);
    const ImportReport r = store->Import();
    const qint64 expected = (to - from - 600) + 3600;
    EXPECT_EQ(r.readingsAdded, expected);

    // The day of the change has as many readings as it has seconds (23 h in Berlin).
    const auto days = store->Periods(Period::Day, QDate(2025, 3, 29), QDate(2025, 4, 3));
    const PeriodRow* change = RowOf(days, QDate(2025, 3, 30));
    ASSERT_TRUE(change);
    EXPECT_EQ(change->readings, Local(2025, 3, 31) - Local(2025, 3, 30));
    if (InBerlin()) {
        EXPECT_EQ(change->readings, 23 * 3600);
    }
    EXPECT_NEAR(change->hoursCovered, change->readings / 3600.0, 1e-9);
    EXPECT_DOUBLE_EQ(change->max, 99);
    EXPECT_EQ(change->maxTime, spike);

    // The spike survives every zoom, in exactly one column, at a year down to seconds.
    struct Zoom {
        qint64 before, after;
        int columns;
    } zooms[] = {{200 * 86400, 165 * 86400, 1000}, {15 * 86400, 16 * 86400, 1000}, {43200, 43200, 1000},
                 {1800, 1800, 800},                {30, 30, 1000},                {5, 5, 300}};
    for (const Zoom& z : zooms) {
        const auto env = store->Columns(spike - z.before, spike + z.after, z.columns);
        ASSERT_EQ(env.size(), 1u);
        EXPECT_EQ(env[0].source, Source::LiveLog);
        int spikes = 0;
        for (const auto& run : env[0].runs)
            for (const Column& c : run) {
                // A column holds its own seconds, or whole summary hours that start in it.
                EXPECT_LE(c.count, (c.to - c.from) + 3600) << "no column holds more than it can";
                if (c.max == 99) {
                    ++spikes;
                    EXPECT_LE(c.from, spike + 60);
                    EXPECT_GE(c.to, spike - 60);
                }
            }
        EXPECT_EQ(spikes, 1) << "span " << z.before + z.after;
    }

    // Gaps are gaps: the three days always; the ten minutes once a column is narrower.
    const auto runs = [&](qint64 a, qint64 b, int columns) {
        const auto env = store->Columns(a, b, columns);
        return env.empty() ? size_t(0) : env[0].runs.size();
    };
    EXPECT_EQ(runs(from - 100 * 86400, from + 265 * 86400, 1000), 2u);  // a year
    EXPECT_EQ(runs(from, later + 86400, 1000), 3u);                      // a week
    EXPECT_EQ(runs(gapFrom - 3600, gapTo + 3600, 1000), 2u);             // two hours
    EXPECT_EQ(runs(spike - 30, spike + 30, 1000), 1u);                   // a minute: 60 readings, one line
    // Across the change of daylight saving time there is no gap: UTC goes on.
    EXPECT_EQ(runs(Local(2025, 3, 30, 1), Local(2025, 3, 30, 4), 1000), 1u);
    // The export across the change: every second once, each with the offset in force.
    const QString out = s.dir.path() + "/change.csv";
    const qint64 c0 = Local(2025, 3, 30, 1, 59), c1 = c0 + 1800;
    ASSERT_TRUE(store->ExportReadings(c0, c1, out));
    const QList<QByteArray> lines = Lines(out);
    ASSERT_EQ(lines.size(), 1 + 1800);
    for (qint64 i = 0; i < 1800; ++i)
        ASSERT_EQ(lines[static_cast<qsizetype>(i + 1)], LocalIsoTime(static_cast<std::time_t>(c0 + i)) + ",0.1,live_log\r");
    // The column counts add up to every reading, at every level.
    for (int columns : {7, 500, 1000}) {
        qint64 total = 0;
        for (const Envelope& e : store->Columns(from, later + 3600, columns))
            for (const auto& run : e.runs)
                for (const Column& c : run) total += c.count;
        EXPECT_EQ(total, expected) << columns;
    }
}

TEST(HistoryStore, GrownFileIsReadFromItsLastCompleteRow) {
    Scratch s;
    const qint64 t0 = Local(2025, 5, 6, 10);
    WriteSeconds(s.log, t0, t0 + 100, 0.2f);
    auto store = OpenStore(s.data);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->Import().readingsAdded, 100);

    const QString path = s.log + "/" + LiveLogFileName(static_cast<std::time_t>(t0));
    WriteSeconds(s.log, t0 + 100, t0 + 150, 0.2f);
    LiveStatusValues v;
    v.DoseRate = 0.3f;
    const QByteArray partial = LiveLogRow(v, static_cast<std::time_t>(t0 + 150));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(partial.left(12));  // a record still being written
    }
    ImportReport r = store->Import();
    EXPECT_EQ(r.filesRead, 1);
    EXPECT_EQ(r.readingsAdded, 50);
    EXPECT_TRUE(r.issues.empty());
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(partial.mid(12));
    }
    r = store->Import();
    EXPECT_EQ(r.readingsAdded, 1);
    EXPECT_TRUE(r.issues.empty());
    const auto days = store->Periods(Period::Day, QDate(2025, 5, 6), QDate(2025, 5, 6));
    ASSERT_EQ(days.size(), 1u);
    EXPECT_EQ(days[0].readings, 151);
    EXPECT_FLOAT_EQ(static_cast<float>(days[0].max), 0.3f);
}

TEST(HistoryStore, AnEarlierFileReadLaterJoinsTheDoseBeforeTheNextReading) {
    Scratch s;
    const qint64 day1 = Local(2025, 8, 1, 23, 59, 50), day2 = Local(2025, 8, 2, 0, 0, 30);
    std::vector<LiveRow> first, second;
    for (int i = 0; i < 10; ++i) {
        first.push_back({day1 + i, 0.2f, 1.0f + 0.01f * static_cast<float>(i)});
        second.push_back({day2 + i, 0.2f, 2.0f + 0.01f * static_cast<float>(i)});
    }
    WriteLive(s.log, second);
    auto store = OpenStore(s.data);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->Import().readingsAdded, 10);
    auto days = store->Periods(Period::Day, QDate(2025, 8, 1), QDate(2025, 8, 2));
    ASSERT_EQ(days.size(), 1u);
    EXPECT_NEAR(days[0].doseUsv, 0.09, 1e-5);
    WriteLive(s.log, first);
    EXPECT_EQ(store->Import().readingsAdded, 10);
    days = store->Periods(Period::Day, QDate(2025, 8, 1), QDate(2025, 8, 2));
    ASSERT_EQ(days.size(), 2u);
    EXPECT_NEAR(days[0].doseUsv, 0.09, 1e-5);
    // The dose received while nothing was logged shows at the next reading.
    EXPECT_NEAR(days[1].doseUsv, 0.09 + (2.0 - 1.09), 1e-5);
    // 40 s without readings: two lines.
    const auto env = store->Columns(day1 - 10, day2 + 20, 100);
    ASSERT_EQ(env.size(), 1u);
    EXPECT_EQ(env[0].runs.size(), 2u);
}

TEST(HistoryStore, CancelledImportGoesOnNextTime) {
    Scratch s;
    for (int day = 1; day <= 3; ++day) WriteSeconds(s.log, Local(2025, 6, day, 8), Local(2025, 6, day, 8) + 100, 0.2f);
    auto store = OpenStore(s.data);
    ASSERT_TRUE(store);
    std::atomic<bool> cancel{false};
    std::vector<ImportProgress> seen;
    ImportReport r = store->Import(
        [&](const ImportProgress& p) {
            seen.push_back(p);
            cancel = true;
        },
        &cancel);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.readingsAdded, 100);
    ASSERT_FALSE(seen.empty());
    EXPECT_GT(seen.front().bytesTotal, 0);
    EXPECT_TRUE(seen.front().file.endsWith("2025-06-01.csv"));
    qint64 last = 0;
    r = store->Import([&](const ImportProgress& p) { last = p.bytesDone; });
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(r.readingsAdded, 200);
    EXPECT_EQ(store->Periods(Period::Day, QDate(2025, 6, 1), QDate(2025, 6, 3)).size(), 3u);
    EXPECT_GT(last, 0);
}

TEST(HistoryStore, UnparsableFilesAreSkippedWithTheirReasonOnce) {
    Scratch s;
    const qint64 t0 = Local(2025, 1, 6, 10);
    WriteSeconds(s.log, t0, t0 + 10, 0.2f);
    {
        QFile f(s.log + "/2025-01-05.csv");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("when,what\r\n1,2\r\n");
        QFile b(s.archives + "/2025-01-05_10-00-00.bin");
        ASSERT_TRUE(b.open(QIODevice::WriteOnly));
        b.write(QByteArray(100, '\1'));
    }
    {
        // A live log with one damaged record among good ones: the good ones are read.
        QFile f(s.log + "/2025-01-07.csv");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        LiveStatusValues v;
        v.DoseRate = 0.5f;
        f.write(LiveLogHeader() + LiveLogRow(v, static_cast<std::time_t>(Local(2025, 1, 7, 1))) + "2025-01-07T0\r\n" +
                LiveLogRow(v, static_cast<std::time_t>(Local(2025, 1, 7, 2))));
    }
    auto store = OpenStore(s.data);
    ASSERT_TRUE(store);
    const ImportReport r = store->Import();
    EXPECT_EQ(r.filesSkipped, 2);
    EXPECT_EQ(r.readingsAdded, 12);
    ASSERT_EQ(r.issues.size(), 3u);
    QStringList files;
    for (const ImportIssue& i : r.issues) {
        files << QFileInfo(i.file).fileName();
        EXPECT_FALSE(i.reason.isEmpty());
    }
    files.sort();
    EXPECT_EQ(files, (QStringList{"2025-01-05.csv", "2025-01-05_10-00-00.bin", "2025-01-07.csv"}));
    // Told once: the next import does not read them again while they stay as they are.
    const ImportReport again = store->Import();
    EXPECT_TRUE(again.issues.empty());
    EXPECT_EQ(again.filesRead + again.filesSkipped, 0);
}

// A record far longer than any the live log writes (a damaged file, garbage after its
// header) is no reading as soon as it is that long: the import does not hold it whole in
// memory waiting for its line end, and goes on after it when the file grows.
TEST(HistoryStore, AnOverlongRecordIsNoReadingEvenWithoutItsLineEnd) {
    Scratch s;
    const QString path = s.log + "/2025-02-02.csv";
    LiveStatusValues v;
    v.DoseRate = 0.3f;
    const QByteArray head = LiveLogHeader() + LiveLogRow(v, static_cast<std::time_t>(Local(2025, 2, 2, 1)));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(head + QByteArray(1 << 20, 'x'));
    }
    auto store = OpenStore(s.data);
    ASSERT_TRUE(store);
    ImportReport r = store->Import();
    EXPECT_EQ(r.readingsAdded, 1);
    ASSERT_EQ(r.issues.size(), 1u);
    EXPECT_EQ(r.issues[0].file, path);
    EXPECT_TRUE(r.issues[0].reason.contains(QString::number(head.size()))) << r.issues[0].reason.toStdString();
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("xx\r\n" + LiveLogRow(v, static_cast<std::time_t>(Local(2025, 2, 2, 2))));
    }
    r = store->Import();
    EXPECT_EQ(r.readingsAdded, 1);
    EXPECT_TRUE(r.issues.empty());
    EXPECT_EQ(store->Periods(Period::Day, QDate(2025, 2, 2), QDate(2025, 2, 2)).at(0).readings, 2);
}

// A file with the archive export's header but far larger than one memory's export is
// skipped with its reason, not read into memory whole.
TEST(HistoryStore, AnArchiveExportLargerThanAMemorysIsSkipped) {
    Scratch s;
    const QString path = s.dir.path() + "/huge-export.csv";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray rows = "session,record,time,dose_rate_usv_h\r\n";
        while (rows.size() <= (4 << 20)) rows += "1,1,2025-02-02T10:00:00,0.1\r\n";
        f.write(rows);
    }
    auto store = OpenStore(s.data);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->AddSource(path));
    const ImportReport r = store->Import();
    EXPECT_EQ(r.filesSkipped, 1);
    EXPECT_EQ(r.readingsAdded, 0);
    ASSERT_EQ(r.issues.size(), 1u);
    EXPECT_EQ(r.issues[0].file, path);
}

TEST(HistoryStore, DamagedOrOlderDatabaseIsRebuilt) {
    MixedFixture f;
    const QString db = f.s.data + "/history.sqlite";
    {
        auto store = OpenStore(f.s.data);
        ASSERT_TRUE(store);
        EXPECT_FALSE(store->Import().rebuilt);
    }
    const auto setClean = [&](int clean) {
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open(db.toUtf8().constData(), &h), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(h, QByteArray("UPDATE meta SET clean=" + QByteArray::number(clean)).constData(), nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(h);
    };
    {
        // An import that did not finish, on a sound database: checked, kept.
        setClean(0);
        auto store = OpenStore(f.s.data);
        ASSERT_TRUE(store);
        const ImportReport r = store->Import();
        EXPECT_FALSE(r.rebuilt);
        EXPECT_EQ(r.readingsAdded, 0);
    }
    enum class Damage { Garbage, Truncated, Layout, Page };
    for (Damage damage : {Damage::Garbage, Damage::Truncated, Damage::Layout, Damage::Page}) {
        SCOPED_TRACE(static_cast<int>(damage));
        if (damage == Damage::Garbage) {
            QFile file(db);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(5000, 'x'));
        } else if (damage == Damage::Truncated) {
            ASSERT_TRUE(QFile::resize(db, QFileInfo(db).size() / 2));
        } else if (damage == Damage::Layout) {
            sqlite3* h = nullptr;
            ASSERT_EQ(sqlite3_open(db.toUtf8().constData(), &h), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(h, "PRAGMA user_version=99", nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(h);
        } else {
            // A page in the middle overwritten during an import that did not finish.
            setClean(0);
            QFile file(db);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_GT(file.size(), 8 * 4096);
            file.seek(5 * 4096);
            file.write(QByteArray(4096, '\xA5'));
        }
        auto store = OpenStore(f.s.data);
        ASSERT_TRUE(store);
        const ImportReport r = store->Import();
        EXPECT_TRUE(r.rebuilt);
        EXPECT_EQ(r.readingsAdded, 10 + 3 + 3600);  // the export CSV was not added here
        EXPECT_EQ(store->Periods(Period::Day, QDate(2025, 1, 10), QDate(2025, 1, 10)).at(0).readings, 3613);
    }
}

// A reader opened beside an import (mend false) never deletes or creates the file: a
// database of another layout, or none, is left to the import to rebuild.
TEST(HistoryStore, AReaderOpensOnlyASoundDatabase) {
    Scratch s;
    const qint64 t0 = Local(2025, 1, 6, 10);
    WriteSeconds(s.log, t0, t0 + 10, 0.2f);
    const QString db = s.data + "/history.sqlite";
    QString error;
    EXPECT_FALSE(Store::Open(s.data, &error, false));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFile::exists(db));
    {
        auto store = OpenStore(s.data);
        ASSERT_TRUE(store);
        store->Import();
    }
    {
        auto reader = Store::Open(s.data, &error, false);
        ASSERT_TRUE(reader) << error.toStdString();
        EXPECT_EQ(reader->Periods(Period::Day, QDate(2025, 1, 6), QDate(2025, 1, 6)).at(0).readings, 10);
    }
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.toUtf8().constData(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h, "PRAGMA user_version=99", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(h);
    EXPECT_FALSE(Store::Open(s.data, &error, false));
    ASSERT_EQ(sqlite3_open(db.toUtf8().constData(), &h), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(h, "SELECT count(*) FROM live", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 10) << "the reader rebuilt the file";
    sqlite3_finalize(st);
    sqlite3_close(h);
}

// An export that meets a damaged page fails and writes no file; it never hands over the
// readings before the damage as if they were all.
TEST(HistoryStore, AnExportThatCannotReadTheDatabaseFails) {
    Scratch s;
    const qint64 t0 = Local(2025, 1, 6, 0);
    WriteSeconds(s.log, t0, t0 + 86400, 0.2f);
    const QString db = s.data + "/history.sqlite";
    {
        auto store = OpenStore(s.data);
        ASSERT_TRUE(store);
        store->Import();
    }
    {
        QFile file(db);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_GT(file.size(), 64 * 4096);
        for (qint64 at = 40 * 4096; at + 4096 <= file.size(); at += 4096 * 8) {
            file.seek(at);
            file.write(QByteArray(4096, '\xA5'));
        }
    }
    auto store = OpenStore(s.data);
    ASSERT_TRUE(store);
    const QString csv = s.dir.path() + "/out.csv";
    QString error;
    EXPECT_FALSE(store->ExportReadings(t0, t0 + 86400, csv, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFile::exists(csv));
}

TEST(HistoryStore, DataFolderThatCannotHoldTheDatabase) {
    Scratch s;
    QFile blocker(s.dir.path() + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QString error;
    EXPECT_FALSE(Store::Open(s.dir.path() + "/file/data", &error));
    EXPECT_FALSE(error.isEmpty());
}

// A database that cannot be written (its disk full) takes no file as read: the
// readings it could not keep are read again by the next import once there is room.
TEST(HistoryStore, FullDiskLosesNoReadings) {
    Scratch s;
    const QString mountPoint = s.dir.path() + "/small";
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    ASSERT_EQ(QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=256k", "tmpfs", mountPoint}), 0);
    struct Unmount {
        QString at;
        ~Unmount() { QProcess::execute("umount", {at}); }
    } unmount{mountPoint};
    // The live log outside, the database on the small disk.
    const qint64 t0 = Local(2025, 3, 3, 0);
    WriteSeconds(s.log, t0, t0 + 2 * 86400, 0.2f);
    const QString data = mountPoint + "/data";
    {
        auto store = OpenStore(data);
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->AddSource(s.log));
        const ImportReport r = store->Import();
        EXPECT_TRUE(r.failed) << "the disk never filled up";
        ASSERT_FALSE(r.issues.empty());
        EXPECT_EQ(r.issues.back().file, data + "/history.sqlite");
        // What it tells was kept is what the database holds.
        qint64 held = 0;
        for (const PeriodRow& row : store->Periods(Period::Day, QDate(2025, 3, 3), QDate(2025, 3, 4)))
            held += row.readings;
        EXPECT_EQ(r.readingsAdded, held);
        EXPECT_LT(held, 2 * 86400);
    }
    {
        // veresk-cli tells it with the file error's exit code.
        const auto cli = veresk::testing::RunCli({"history", "--data-dir", data, "import"});
        EXPECT_EQ(cli.exitCode, 4) << cli.out.toStdString();
        EXPECT_TRUE(cli.err.contains("history.sqlite")) << cli.err.toStdString();
    }
    ASSERT_EQ(QProcess::execute("mount", {"-o", "remount,size=64m", mountPoint}), 0);
    auto store = OpenStore(data);
    ASSERT_TRUE(store);
    const ImportReport r = store->Import();
    EXPECT_FALSE(r.failed);
    EXPECT_TRUE(r.issues.empty());
    qint64 readings = 0;
    for (const PeriodRow& row : store->Periods(Period::Day, QDate(2025, 3, 3), QDate(2025, 3, 4)))
        readings += row.readings;
    EXPECT_EQ(readings, 2 * 86400);
}

// ------------------------------------------------------------------ veresk-cli history

TEST(HistoryCli, CommandLines) {
    struct Good {
        QStringList args;
        QString action, dataDir, from, to, csv;
        bool json;
    } good[] = {
        {{"history", "import"}, "import", "", "", "", "", false},
        {{"history", "--data-dir", "/d", "import"}, "import", "/d", "", "", "", false},
        {{"history", "days", "--data-dir=/d", "--json"}, "days", "/d", "", "", "", true},
        {{"history", "days", "--from", "2025-01-01", "--to", "2025-01-01"}, "days", "", "2025-01-01", "2025-01-01", "", false},
        {{"history", "export", "--from", "2025-01-01", "--to", "2025-02-01", "--csv", "o.csv"},
         "export", "", "2025-01-01", "2025-02-01", "o.csv", false},
    };
    for (const Good& g : good) {
        const cli::ParseResult r = cli::ParseCommandLine(g.args);
        EXPECT_TRUE(r.error.isEmpty()) << g.args.join(' ').toStdString() << ": " << r.error.toStdString();
        EXPECT_EQ(r.options.command, cli::Command::History);
        EXPECT_EQ(r.options.historyAction, g.action);
        EXPECT_EQ(r.options.dataDir, g.dataDir);
        EXPECT_EQ(r.options.from, g.from);
        EXPECT_EQ(r.options.to, g.to);
        EXPECT_EQ(r.options.csv, g.csv);
        EXPECT_EQ(r.options.json, g.json);
    }
    const QStringList bad[] = {
        {"history"},
        {"history", "import", "days"},
        {"history", "import", "--port", "3"},
        {"history", "days", "--to", "2025-02-30"},
        {"history", "import", "--json"},
        {"history", "export", "--from", "2025-01-01", "--to", "2025-01-02"},
        {"history", "days", "--data-dir"},
        {"status", "--data-dir", "/d"},
        {"log", "--csv-dir", "/d", "--from", "2025-01-01"},
    };
    for (const QStringList& b : bad)
        EXPECT_FALSE(cli::ParseCommandLine(b).error.isEmpty()) << b.join(' ').toStdString();
    EXPECT_TRUE(cli::UsageText(cli::Command::None).contains("history"));
    EXPECT_TRUE(cli::UsageText(cli::Command::History).contains("export --from"));
}

TEST(HistoryCli, ImportDaysAndExportOverTheFixtures) {
    MixedFixture f;
    using veresk::testing::RunCli;
    auto r = RunCli({"history", "--data-dir", f.s.data, "import"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("new readings: 3613")) << r.out.toStdString();
    EXPECT_FALSE(r.err.contains('%')) << "no progress line off a terminal";
    r = RunCli({"history", "--data-dir", f.s.data, "import"});
    EXPECT_TRUE(r.out.contains("new readings: 0")) << r.out.toStdString();

    r = RunCli({"history", "--data-dir", f.s.data, "days", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonArray days = QJsonDocument::fromJson(r.out.toUtf8()).array();
    ASSERT_EQ(days.size(), 1);
    const QJsonObject d = days[0].toObject();
    EXPECT_EQ(d["date"].toString(), "2025-01-10");
    EXPECT_EQ(d["readings"].toInt(), 3613);
    EXPECT_TRUE(d["dose_estimated"].toBool());
    // The live hour's dose: 0.15 µSv/h for 3599 s of increases, in single precision.
    auto store = OpenStore(f.s.data);
    const auto rows = store->Periods(Period::Day, QDate(2025, 1, 10), QDate(2025, 1, 10));
    EXPECT_DOUBLE_EQ(d["dose_usv"].toDouble(), rows.at(0).doseUsv);
    EXPECT_EQ(d["max_time"].toString(), QString::fromLatin1(LocalIsoTime(static_cast<std::time_t>(Local(2025, 1, 10, 11)))));

    r = RunCli({"history", "--data-dir", f.s.data, "days", "--from", "2025-01-11"});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.count('\n'), 1) << "the header alone";
    r = RunCli({"history", "--data-dir", f.s.data, "days"});
    EXPECT_TRUE(r.out.contains("2025-01-10      3613")) << r.out.toStdString();

    const QString csv = f.s.dir.path() + "/out.csv";
    r = RunCli({"history", "--data-dir", f.s.data, "export", "--from", "2025-01-10", "--to", "2025-01-10", "--csv", csv});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(Lines(csv).size(), 1 + 3613);

    // Usage errors (1) and a file error (4).
    for (const QStringList& bad : {QStringList{"history"}, QStringList{"history", "purge"},
                                   QStringList{"history", "import", "--from", "2025-01-01"},
                                   QStringList{"history", "days", "--from", "10.01.2025"},
                                   QStringList{"history", "days", "--csv", csv},
                                   QStringList{"history", "export", "--from", "2025-01-10", "--csv", csv},
                                   QStringList{"history", "days", "--from", "2025-02-01", "--to", "2025-01-01"}}) {
        r = RunCli(bad);
        EXPECT_EQ(r.exitCode, 1) << bad.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains("Usage: veresk-cli history")) << r.err.toStdString();
    }
    r = RunCli({"history", "--data-dir", f.s.data, "export", "--from", "2025-01-10", "--to", "2025-01-10", "--csv",
                f.s.dir.path() + "/no/such/folder/out.csv"});
    EXPECT_EQ(r.exitCode, 4);
    r = RunCli({"history", "--data-dir", csv + "/data", "import"});
    EXPECT_EQ(r.exitCode, 4);
}

TEST(HistoryCli, WithoutDataDirTheProgramsDataFolder) {
    Scratch s;  // XDG_DATA_HOME in the scratch folder
    const QString own = s.dir.path() + "/xdg-data/veresk/log";
    ASSERT_TRUE(QDir().mkpath(own));
    WriteSeconds(own, Local(2025, 9, 1, 12), Local(2025, 9, 1, 12) + 30, 0.3f);
    const auto r = veresk::testing::RunCli({"history", "import"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("new readings: 30")) << r.out.toStdString();
    EXPECT_TRUE(QFile::exists(s.dir.path() + "/xdg-data/veresk/history.sqlite"));
}
