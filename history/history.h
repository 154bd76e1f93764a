#pragma once
// The history: every reading the program has kept, from the device's archive and from
// the live log, in one place and at any zoom from years down to single seconds.
//
// The kept files stay the truth.  dataDir/history.sqlite is an index over them, brought
// up to date incrementally (a file is read only when it is new or has grown since the
// last import; a grown live-log CSV from its last complete row) and rebuilt from the
// files when it is missing, damaged or of an older layout.  Deleting it loses nothing.
//
// Sources:
//   - archive images (32768 bytes, dataDir/archives/yyyy-MM-dd_HH-mm-ss.bin): the records
//     carry the device's wall clock with no zone; they are read as local time of the zone
//     in force when the image was downloaded (the file's name, else its modification time)
//   - live-log CSV (dataDir/log/YYYY-MM-DD.csv): times with their UTC offset
//   - archive export CSV (session,record,time,dose_rate_usv_h): as an archive image
// An archive record held by many downloads is one reading (same device time, value and
// place in its session); a live-log row read again adds nothing.
//
// Queries answer from the index only: per pixel column (min, max, mean of the readings in
// it, split into runs at gaps longer than the source's own interval), per day/week/month
// (readings, mean, extremes, hours covered, dose), and an export of a range.
#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace veresk::history {

enum class Source : int { Archive = 0, LiveLog = 1 };

// Time is UTC seconds since the epoch (qint64) everywhere in this API.
struct Extent { qint64 first = 0, last = 0; bool empty = true; };

// One pixel column of one source: the readings with from <= time < to.
struct Column { qint64 from = 0, to = 0; qint64 count = 0; double min = 0, max = 0, mean = 0; };

// The columns of one source, split into runs: a stretch without readings longer than
// the source's own interval ends a run (the chart draws no line across it).
struct Envelope { Source source = Source::LiveLog; std::vector<std::vector<Column>> runs; };

enum class Period { Day, Week, Month };   // local calendar: day, ISO week (Monday), month
struct PeriodRow {
    QDate start;             // local date the day/week/month starts on
    qint64 readings = 0;
    double mean = 0, min = 0, max = 0;
    qint64 maxTime = 0;      // when the maximum was read (UTC seconds)
    double hoursCovered = 0;
    bool hasDose = false;    // false: nothing to tell the dose from
    double doseUsv = 0;      // live log: sum of the accumulated dose's increases;
    bool doseEstimated = false; // archive only: dose rate integrated over covered time
};

struct ImportProgress { qint64 bytesDone = 0, bytesTotal = 0; QString file; };
struct ImportIssue { QString file, reason; };   // a file skipped, and why
struct ImportReport {
    int filesRead = 0, filesSkipped = 0; qint64 readingsAdded = 0;
    bool rebuilt = false, cancelled = false;
    bool failed = false;  // the database could not be written: the import stopped there
    std::vector<ImportIssue> issues;
};

class Database;

// The store: dataDir/history.sqlite, an index over the kept files. One Store object
// belongs to one thread; the window opens a second Store for its import thread (WAL
// lets one read while the other writes).
class Store {
public:
    // Opens or creates it; rebuilds it when damaged, unopenable or of an older layout.
    // With mend false it only opens a database that is there and sound (nothing when it
    // is not): a reader beside an import that may be rebuilding the file just then must
    // not delete or create it under the import.
    static std::unique_ptr<Store> Open(const QString& dataDir, QString* error = nullptr, bool mend = true);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    // A file or folder the person adds (archive image, live-log CSV, archive export CSV,
    // a folder of them); remembered beside the database (history-sources.txt, so that a
    // rebuild keeps it) and read by the next Import.
    bool AddSource(const QString& path, QString* error = nullptr);
    QStringList AddedSources() const;
    // Brings the index up to date: new files and files that grew since the last import.
    ImportReport Import(const std::function<void(const ImportProgress&)>& progress = {},
                        const std::atomic<bool>* cancel = nullptr);
    Extent Range() const;
    // `columns` equal time columns over [from, to); one Envelope per source that has
    // readings there, empty columns left out.  Wide columns are answered from the
    // minute, ten-minute or hour summaries: a summary goes whole to the column its start
    // falls in.
    std::vector<Envelope> Columns(qint64 from, qint64 to, int columns) const;
    // The periods of the local calendar from the one holding `from` to the one holding
    // `to` (inclusive), one row for each that has readings, in time order.
    std::vector<PeriodRow> Periods(Period period, QDate from, QDate to) const;
    // RFC 4180, UTF-8, CR LF: time,dose_rate_usv_h,source (ISO 8601 with offset).
    bool ExportReadings(qint64 from, qint64 to, const QString& csvPath, QString* error = nullptr) const;

private:
    explicit Store(std::unique_ptr<Database> db);
    std::unique_ptr<Database> db_;
};
// The days (weeks, months) table as CSV, same conventions.
QByteArray PeriodsCsv(const std::vector<PeriodRow>& rows, Period period);

}  // namespace veresk::history
