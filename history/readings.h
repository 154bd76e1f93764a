#pragma once
// The history's pure parts: readings out of the kept files' bytes, the device's
// zone-less times placed on the UTC time line, one time bucket's summary built from
// readings, and the chart's runs cut at gaps.  No database and no files here; the store
// (history/history.cpp) feeds them and keeps what they give.
//
// A live-log row:   2026-12-10T14:03:27+07:00,0.15,12.5,...  -> UTC second, rate, dose
// An archive image or an archive export CSV: measurements with their session; a
// reading's key is its device time, its value and its place in the session (the
// measurement's index among its session's measurements), the same in every download
// that holds it.
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <unordered_map>
#include <vector>

#include "archive/export.h"
#include "history/history.h"

namespace veresk::history {

// ------------------------------------------------------------------ live log

struct LiveReading {
    qint64 time = 0;       // UTC seconds
    double rate = 0;       // µSv/h
    bool hasDose = false;  // the dose field was a number
    double dose = 0;       // accumulated dose, µSv
};

// "2026-12-10T14:03:27+07:00" (also "Z") -> UTC seconds; nothing for any other text.
std::optional<qint64> ParseOffsetTime(const char* begin, const char* end);
// One record of a live-log file without its line end; false when it is no reading
// (a wrong time, a rate that is no number).
bool ParseLiveRow(const char* begin, const char* end, LiveReading& out);
// The header record's text (without line end) of the two CSV kinds read.
bool IsLiveLogHeader(const QByteArray& line);
bool IsArchiveCsvHeader(const QByteArray& line);

// ------------------------------------------------------------------ device archive

// An archive export CSV's records (header included) back into measurements; `error`
// tells the first record that is none (the rest are still returned).
std::vector<ExportRow> ParseArchiveCsv(const QByteArray& data, QString* error);

struct ArchiveReading {
    qint64 wall = 0;  // the device's wall-clock seconds since 1970 (no zone)
    int place = 0;    // index among its session's measurements
    double rate = 0;
    int step = 0;     // the session's own recording interval, seconds (0: unknown)
};
// Measurements (in archive order, with their sessions) to readings; a measurement
// without a valid time is left out.  A session's interval is the median of the
// positive steps between its measurements.
std::vector<ArchiveReading> ArchiveReadings(const std::vector<ExportRow>& rows);

// How the device's wall clock of one download maps to UTC.  The device's clock is kept
// at the PC's local time, so by default it is read as local time of the PC's zone, with
// that zone's rules for the record's own date.  When the kept file's name (the local
// time of the download) and its modification time (the UTC instant) tell a UTC offset
// that differs from the PC zone's at that instant (a download made in another zone),
// that fixed offset is used instead.
struct WallZone {
    bool fixed = false;
    int offset = 0;  // seconds east of UTC, when fixed
};
// `fileName` as "yyyy-MM-dd_HH-mm-ss.bin" (also "…_2.bin"); mtime in UTC seconds.
WallZone ZoneOfDownload(const QString& fileName, qint64 mtimeUtc);
qint64 WallToUtc(qint64 wall, const WallZone& zone);
// The same for many readings of one download, remembering each wall-clock hour's offset
// (the zone's changes fall on whole hours).
class WallConverter {
public:
    explicit WallConverter(WallZone zone) : zone_(zone) {}
    qint64 ToUtc(qint64 wall);

private:
    WallZone zone_;
    std::unordered_map<qint64, qint64> offsets_;
};

// ------------------------------------------------------------------ summaries

// Readings farther apart than this are a gap: live log (1 s ticks, a late tick still
// joined); archive: one and a half of the session's interval.
inline constexpr qint64 kLiveInterval = 1;
inline constexpr qint64 kLiveGap = 2;
qint64 GapLimit(Source source, int step);

// One time bucket (a minute, an hour, a pixel column) of one source.
struct Bucket {
    qint64 n = 0;
    double sum = 0, min = 0, max = 0;
    qint64 maxTime = 0;
    qint64 first = 0, last = 0;  // times of the first and the last reading
    bool hasDose = false;
    double dose = 0;    // live: sum of the dose's increases; archive: rate × covered time
    double cover = 0;   // seconds covered by its readings
    int step = 0;       // archive: the largest session interval among its readings
};

// The walk over one source's readings in time order that fills the buckets: each
// reading covers the time since the one before it (up to the gap limit, else its own
// interval), and its dose is the increase of the accumulated dose since the reading
// before (never below zero: a reset counts nothing) or, in the archive, its rate times
// the time it covers.
class Walker {
public:
    explicit Walker(Source source) : source_(source) {}
    // The reading just before the first one added (for its covered time and dose).
    void SetPrevious(qint64 time, bool hasDose, double dose, int step);
    // Adds a reading to `bucket`.
    void Add(Bucket& bucket, qint64 time, double rate, bool hasDose, double dose, int step);

private:
    Source source_;
    bool havePrev_ = false;
    qint64 prevTime_ = 0;
    bool prevHasDose_ = false;
    double prevDose_ = 0;
    int prevStep_ = 0;
};
// Merges bucket b into a (a's readings all earlier or overlapping: order only matters
// for first/last).
void Merge(Bucket& a, const Bucket& b);

// A pixel column as found in the database (empty columns absent), in column order.
struct FoundColumn {
    int index = 0;
    Bucket bucket;
};
// Columns to the chart's envelope: a run ends where the time between one column's
// last reading and the next column's first is beyond the source's gap limit.
Envelope MakeEnvelope(Source source, const std::vector<FoundColumn>& found, qint64 from, qint64 to,
                      int columns);

// The day/week/month starts from `from` to `to` (inclusive) in the PC's local calendar,
// as dates, and the UTC instants they begin at (one more at the end: where the last ends).
struct PeriodBounds {
    std::vector<QDate> starts;
    std::vector<qint64> instants;
};
PeriodBounds LocalPeriods(Period period, QDate from, QDate to);

// One period's row from the buckets of the two sources that fall in it (Add once per
// bucket key, either side may be absent): a bucket's dose is the live log's when it has
// one there, else the archive's estimate; its covered time the larger of the two.
class PeriodAccumulator {
public:
    void Add(const Bucket* archive, const Bucket* live, qint64 bucketLength);
    PeriodRow Row(QDate start) const;

private:
    Bucket all_;
    bool any_ = false;
    double cover_ = 0;
    bool hasDose_ = false, estimated_ = false;
    double dose_ = 0;
};

}  // namespace veresk::history
